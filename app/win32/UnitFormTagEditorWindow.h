// The tag editor window: every field of the tag record on five pages, for
// one file at a time or for many files at once, with the cover art box and
// the lyrics page. Plain Win32: a dialog made from an empty in-memory
// template whose standard controls are all direct children of the window.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "UnitFormTagEditor.h"

namespace quillora::app {

// What the window asks the user besides the library's own error messages:
// questions and file dialogs. Tests install their own answers.
class ITagEditorDialogs : public IEditorPrompt {
 public:
  // AskYesNo (IEditorPrompt): a question with Yes and No; true for Yes.
  // An open or save dialog; the empty path when the user cancels. filter is
  // in the "name|pattern" form of the window's texts.
  virtual std::wstring OpenFile(HWND owner, const std::wstring& title, const std::wstring& filter,
                                const std::wstring& folder) = 0;
  virtual std::wstring SaveFile(HWND owner, const std::wstring& title, const std::wstring& filter,
                                const std::wstring& folder, const std::wstring& proposedName) = 0;
  // Opens a web link with the system's default handler.
  virtual void OpenLink(const std::wstring& url) = 0;
};
// The dialogs in use (message boxes and the common file dialogs unless
// replaced); the pointer is not owned, null restores the default.
ITagEditorDialogs& TagEditorDialogs();
void SetTagEditorDialogs(ITagEditorDialogs* dialogs);

struct TTagEditorStart {
  std::vector<std::filesystem::path> FilesList;
  bool MultiFilesFlag = false;
  std::filesystem::path WorkingFileName;  // single-file mode: the file shown first
};

// Registers the clipboard formats and the common controls once per process.
void InitTagEditorWindows();
// Creates and shows the window (it places itself at the mouse within the
// work area). mainWindow: closing it ends the message loop (PostQuitMessage).
HWND CreateTagEditorWindow(const TTagEditorStart& start, bool mainWindow);
// Runs the message loop (with dialog keyboard handling) until the main
// window closes; the exit code of the program.
int RunMessageLoop();
// Dialog keyboard handling for a message of any tag editor window; true
// when the message was handled.
bool TagEditorIsDialogMessage(MSG& message);
// The drop target registered on the cover box of a tag editor window (not
// AddRef'ed), or null; for tests, which drag without a mouse.
IDropTarget* TagEditorDropTarget(HWND editor);

}  // namespace quillora::app
