// The commands of the quillora tool over the library front.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillora::cli {

// One command-line argument: as the system passed it (bytes on POSIX, UTF-16
// on Windows), so that file names reach the file system unchanged, and as
// text for options, values and messages.
struct TCliArg {
  std::filesystem::path::string_type Native;
  std::u16string Text;
};

// Runs the tool with the arguments after the program name and returns the
// exit code: 0 when every file succeeded, 1 when a file failed, 2 on a usage
// error.
int RunQuillora(const std::vector<TCliArg>& args);

}  // namespace quillora::cli
