// The program entry of QuilloraApp.exe: records where the program lives
// (AppExeName), reads the command line and the context menu's list file,
// and opens the one window they ask for.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "UnitFormTagEditorWindow.h"
#include "UnitOtherWindows.h"
#include "UnitProgramEntry.h"
#include "UnitQuilloraTextConstants.h"
#include "UnitWindowHelpers.h"
#include "vtnErrors.h"
#include "vtnPlatformFile.h"
#include "vtnRegistry.h"

using namespace quillora;
using namespace quillora::app;

namespace {

// Returns the arguments after the program name, since index 0 is skipped, each widened character
// by character into a u16string; if the command line cannot be parsed, the list is simply empty.
std::vector<std::u16string> CommandLineParameters() {
  std::vector<std::u16string> params;
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return params;
  for (int i = 1; i < count; ++i) {
    std::wstring arg = args[i];
    params.emplace_back(arg.begin(), arg.end());
  }
  // CommandLineToArgvW returns one block that LocalFree releases; every argument has already been
  // copied out.
  LocalFree(args);
  return params;
}

}  // namespace

// The damaged-file message format and the window registrations are set up before PrepareStart
// chooses a window, so they are ready for whichever window opens; each branch's return value
// becomes the process exit code.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  SetDamagedFileMessageFormat(kAppDamagedFileMessage);
  InitTagEditorWindows();
  WriteAppExeName(SystemRegistry(), std::filesystem::path(ProgramFileName()));

  TStartRequest request = PrepareStart(CommandLineParameters(), GetTempDirectory());
  switch (request.Window) {
    case TStartWindow::Options:
      return ShowOptionsWindow(request.InstallerMode);
    case TStartWindow::Renamer: {
      std::vector<std::wstring> files;
      for (const auto& file : request.Files) files.push_back(file.wstring());
      return ShowRenameWindow(files);
    }
    case TStartWindow::Uninstall:
      return UninstallAllFromCommandLine();
    case TStartWindow::None:
      return 0;
    case TStartWindow::TagEditor:
    case TStartWindow::TagEditorMulti: {
      TTagEditorStart start;
      start.FilesList = request.Files;
      start.MultiFilesFlag = request.Window == TStartWindow::TagEditorMulti;
      // With an empty file list, WorkingFileName stays empty.
      if (!start.FilesList.empty()) start.WorkingFileName = start.FilesList.front();
      // Without a created main window nothing would post the quit message, so exit with 1 instead
      // of entering the loop.
      if (!CreateTagEditorWindow(start, true)) return 1;
      return RunMessageLoop();
    }
  }
  // Reached only for a Window value that no case lists.
  return 0;
}
