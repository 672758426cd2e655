/* Starts "QuilloraApp.exe -i" (the options window in installer mode, which an
   interactive installation opens), waits for its window and clicks OK, as a
   user does: every extension is ticked in that mode, so every one is chosen.
   Exits with 0 when the program applied the choice and ended with 0. The
   installer test uses it to have extensions chosen before it uninstalls. */
#include <windows.h>
#include <stdio.h>

enum { kIdOk = 218 };

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fputs("usage: choose_extensions QUILLORAAPP_EXE WINDOW_CAPTION\n", stderr);
    return 2;
  }
  static wchar_t line[4096];
  if (_snwprintf(line, 4095, L"\"%ls\" -i", argv[1]) < 0) {
    fputs("choose_extensions: the path is too long\n", stderr);
    return 2;
  }
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "choose_extensions: the program cannot be started (error %lu)\n", GetLastError());
    return 1;
  }
  HWND window = NULL;
  for (int i = 0; i < 600 && !window; ++i) {
    HWND found = FindWindowW(L"#32770", argv[2]);
    if (found && IsWindowVisible(found))
      window = found;
    else if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
      break;
  }
  int result = 1;
  if (!window) {
    fputs("choose_extensions: the options window did not appear\n", stderr);
  } else {
    // Another process's button is clicked through its WM_COMMAND (Wine does
    // not click it for a BM_CLICK from another process).
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(kIdOk, BN_CLICKED), (LPARAM)GetDlgItem(window, kIdOk));
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
      fputs("choose_extensions: the program did not end after OK\n", stderr);
    else if (!GetExitCodeProcess(process.hProcess, &code) || code != 0)
      fprintf(stderr, "choose_extensions: the program ended with %lu\n", code);
    else
      result = 0;
  }
  if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 99);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}
