/*
 * Writes UTF-8 text to standard output and error. On Windows, PrepareConsole puts both streams in
 * binary mode and records whether each one is an interactive console. Write then flushes the C
 * stream and sends console text through WriteConsoleW as UTF-16, and goes back to fwrite when that
 * path returns false. PrepareConsole has to run before the first write, because until then both
 * flags are false and everything goes through fwrite. On POSIX, PrepareConsole only sets the
 * user's locale, and every write is plain fwrite.
 */
#include "CliConsole.h"

#include <clocale>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace quillora::cli {

namespace {

#ifdef _WIN32
// True when the stream is an interactive console rather than a pipe or file.
bool IsConsole(DWORD stdHandle) {
  DWORD mode;
  HANDLE h = GetStdHandle(stdHandle);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// The conversion runs twice: the first call only measures how many wide characters are needed, and
// the second fills the buffer. The loop is there because WriteConsoleW may accept fewer characters
// than it was given. A zero count is treated as failure, so the loop cannot spin forever.
bool WriteConsoleUtf8(DWORD stdHandle, std::string_view utf8) {
  if (utf8.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  HANDLE h = GetStdHandle(stdHandle);
  const wchar_t* p = w.data();
  DWORD left = static_cast<DWORD>(w.size());
  while (left > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(h, p, left, &written, nullptr) || written == 0) return false;
    p += written;
    left -= written;
  }
  return true;
}

// These flags are set only by PrepareConsole and are read by Write to choose between the console
// and fwrite.
bool GOutIsConsole = false;
bool GErrIsConsole = false;
#endif

void Write(FILE* stream, std::string_view utf8) {
#ifdef _WIN32
  bool console = stream == stdout ? GOutIsConsole : GErrIsConsole;
  if (console) {
    // Flushing first makes anything already buffered in the C stream appear before the text
    // written straight to the console, so the output keeps its order.
    std::fflush(stream);
    if (WriteConsoleUtf8(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, utf8)) return;
  }
#endif
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

}  // namespace

void PrepareConsole() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  GOutIsConsole = IsConsole(STD_OUTPUT_HANDLE);
  GErrIsConsole = IsConsole(STD_ERROR_HANDLE);
#else
  std::setlocale(LC_ALL, "");
#endif
}

void WriteOut(std::string_view utf8) { Write(stdout, utf8); }

void WriteErr(std::string_view utf8) { Write(stderr, utf8); }

// This bypasses the console path even when standard output is a console, so the bytes arrive
// exactly as given.
void WriteOutBytes(const std::uint8_t* data, std::size_t size) { std::fwrite(data, 1, size, stdout); }

void FlushOut() { std::fflush(stdout); }

}  // namespace quillora::cli
