// The windows of the editor program that the tag editor does not own: the
// options window, the renamer and the removal of every registration. The
// program entry calls these; each returns the program's exit code.
#pragma once

#include <string>
#include <vector>

namespace quillora::app {

int ShowOptionsWindow(bool installerMode);
int ShowRenameWindow(const std::vector<std::wstring>& files);
int UninstallAllFromCommandLine();
// The automatic update check, for the tag editor to start when it is shown:
// runs in the background when due and asks only when a newer version exists.
void StartAutomaticUpdateCheck();

}  // namespace quillora::app
