// The program entry's doors to the options window, the renamer and the
// removal of every registration.
#include "UnitOtherWindows.h"

#include "UnitFormOptionsWindow.h"
#include "UnitFormRenameFilesWindow.h"

namespace quillora::app {

int ShowOptionsWindow(bool installerMode) { return RunOptionsWindow(installerMode); }

int ShowRenameWindow(const std::vector<std::wstring>& files) { return RunRenameWindow(files); }

int UninstallAllFromCommandLine() { return UninstallAllExtensions(); }

}  // namespace quillora::app
