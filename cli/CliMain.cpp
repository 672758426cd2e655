// Entry point of the quillora command-line tool: turns the platform's
// arguments into file names and texts and runs the command.
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#endif

#include "CliCommands.h"
#include "CliConsole.h"
#include "vtnStringsUtils.h"

using quillora::cli::TCliArg;

int main(int argc, char** argv) {
  quillora::cli::PrepareConsole();
  std::vector<TCliArg> args;
#ifdef _WIN32
  // The narrow argv of the C runtime is in the ANSI code page and loses
  // every character outside it; the wide command line keeps them all.
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 1; i < count; ++i) {
      std::wstring w = wide[i];
      args.push_back({w, std::u16string(w.begin(), w.end())});
    }
    LocalFree(wide);
  }
  // One COM apartment for the whole run: the image codecs then only join it
  // instead of setting COM up and tearing it down for every picture. The
  // process ends without tearing it down.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
#else
  // File names are bytes; texts given on the command line are taken as UTF-8.
  for (int i = 1; i < argc; ++i) {
    std::string bytes = argv[i];
    args.push_back({bytes, quillora::Utf8ToUtf16(bytes)});
  }
#endif
  int code = quillora::cli::RunQuillora(args);
  quillora::cli::FlushOut();
  return code;
}
