// The options window: the extensions the shell extension handles, with the
// About page and its update check; the removal of every registration; the
// automatic update check.
#pragma once

namespace quillora::app {

// Shows the window until it closes; installerMode: every extension ticked,
// centred, no About page, no way out but OK. The program's exit code.
int RunOptionsWindow(bool installerMode);
// Gives up every extension without a window: 0 when done, 1 without
// administrator rights or when a registry operation failed.
int UninstallAllExtensions();
// Starts the update check in the background when it is due (automatic
// checks on, last check more than five days ago); a newer version is
// offered in a question once the answer is there, nothing else is shown.
void StartAutomaticUpdateCheck();

}  // namespace quillora::app
