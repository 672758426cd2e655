// The options window, the renamer and the removal of every registration are
// not part of this build yet: the user is told so, and -u fails.
#include "UnitOtherWindows.h"

#include <windows.h>

namespace quillora::app {

namespace {
void NotAvailable(const wchar_t* what) {
  std::wstring text = what;
  text += L" is not available in this build of Quillora.";
  MessageBoxW(nullptr, text.c_str(), L"Quillora 2.3.6", MB_OK | MB_ICONINFORMATION);
}
}  // namespace

int ShowOptionsWindow(bool installerMode) {
  NotAvailable(L"The options window");
  return 0;
}

int ShowRenameWindow(const std::vector<std::wstring>& files) {
  NotAvailable(L"The renamer");
  return 0;
}

int UninstallAllFromCommandLine() {
  NotAvailable(L"Removing the registrations");
  return 1;
}

}  // namespace quillora::app
