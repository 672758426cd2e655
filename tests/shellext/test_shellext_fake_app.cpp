// Stands in for the editor program in the context menu tests: writes its
// command line (UTF-16LE) to the file named by QUILLORA_FAKE_APP_OUT.
#include <windows.h>

int wmain() {
  wchar_t out[1024];
  if (GetEnvironmentVariableW(L"QUILLORA_FAKE_APP_OUT", out, 1024) == 0) return 1;
  const wchar_t* line = GetCommandLineW();
  wchar_t temp[1040];
  lstrcpyW(temp, out);
  lstrcatW(temp, L".part");
  HANDLE file = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(file);
  return MoveFileW(temp, out) ? 0 : 1;
}
