// What the renamer and the options window share: a dialog from an empty
// in-memory template, controls placed in 96-DPI units, the placement at the
// mouse, the program icon, the administrator test and the system's bitness.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace quillora::app {

// An empty dialog template (no controls; they are created at WM_INITDIALOG).
std::vector<WORD> EmptyDialogTemplate(DWORD style, DWORD exStyle);

// Creates a child control at a place given for 96 DPI, with the given
// font; returns it.
HWND AddControl(HWND parent, int id, const wchar_t* className, const std::wstring& text, DWORD style,
                DWORD exStyle, int x, int y, int width, int height, UINT dpi, HFONT font);
// Gives the dialog a client area of the given 96-DPI size and puts it at
// the mouse within the work area (or in the middle of it).
void SizeAndPlace(HWND dialog, int clientWidth, int clientHeight, UINT dpi, bool centre);
// The program's icon, large and small, on the window.
void SetProgramIcon(HWND window);

// Whether the process runs with administrator rights (a member of the
// built-in Administrators group, elevated). QUILLORA_ASSUME_NOT_ADMIN=1
// makes it say no, for tests (Wine always says yes).
bool IsUserAdmin();
// A 64-bit Windows (also when this is a 32-bit program on it).
bool Is64BitSystem();
// The running program's full path.
std::wstring ProgramFileName();

}  // namespace quillora::app
