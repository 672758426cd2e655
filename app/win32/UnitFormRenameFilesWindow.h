// The renamer window.
#pragma once

#include <string>
#include <vector>

namespace quillora::app {

// Shows the renamer for the files until it closes; the program's exit code.
int RunRenameWindow(const std::vector<std::wstring>& files);

}  // namespace quillora::app
