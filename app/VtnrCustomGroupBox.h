// The check group box's rules, without the window: where its check box sits
// on the frame and how the caption makes room for it.
#pragma once

#include <string>
#include <string_view>

namespace quillora::app {

// The check box's place on the frame line, in pixels from the box's corner.
constexpr int kGroupCheckBoxLeft = 8;
constexpr int kGroupCheckBoxTop = -2;

// The caption shown: with the check box, its leading blanks replaced by as
// many spaces as make at least checkBoxWidth pixels (each spaceWidth wide);
// without it, the caption with its leading blanks removed. A spaceWidth of
// 0 or less counts as 1.
std::u16string CheckGroupBoxCaption(std::u16string_view caption, bool showCheckBox, int checkBoxWidth, int spaceWidth);

}  // namespace quillora::app
