// Standard output and error of the command-line tool: UTF-8 bytes on every
// platform. On Windows a console gets UTF-16 through WriteConsoleW instead
// (the C runtime's wide printing stops at the first non-ASCII character
// under some hosts), and pipes and files get the UTF-8 bytes unchanged.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillora::cli {

// Sets up the streams once at start: the user's locale on POSIX systems,
// binary mode on Windows (so "\n" stays "\n" in pipes and files).
void PrepareConsole();

void WriteOut(std::string_view utf8);
void WriteErr(std::string_view utf8);
// Raw bytes to standard output, never converted.
void WriteOutBytes(const std::uint8_t* data, std::size_t size);
void FlushOut();

}  // namespace quillora::cli
