/* Loads a DLL and keeps it loaded until its standard input ends, as Explorer
   keeps a shell extension loaded: the installer test checks that installing
   over and uninstalling an installation whose DLL is in use never fails. */
#include <windows.h>
#include <stdio.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fputs("usage: hold_library DLL\n", stderr);
    return 2;
  }
  HMODULE module = LoadLibraryW(argv[1]);
  if (!module) {
    fprintf(stderr, "hold_library: the DLL cannot be loaded (error %lu)\n", GetLastError());
    return 1;
  }
  puts("loaded");
  fflush(stdout);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
  }
  FreeLibrary(module);
  return 0;
}
