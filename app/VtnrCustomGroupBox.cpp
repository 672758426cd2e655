/*
 * Builds a check group box's caption, padding its front with spaces wide enough to leave room for
 * the check box.
 */
#include "VtnrCustomGroupBox.h"

#include "vtnStringsUtils.h"

namespace quillora::app {

std::u16string CheckGroupBoxCaption(std::u16string_view caption, bool showCheckBox, int checkBoxWidth,
                                    int spaceWidth) {
  std::u16string text = TrimLeft(caption);
  if (!showCheckBox) return text;
  if (spaceWidth <= 0) spaceWidth = 1;
  // The count is rounded up: a check box 13 pixels wide with spaces of 4 pixels gives 4 spaces (16
  // pixels).
  int spaces = checkBoxWidth <= 0 ? 0 : (checkBoxWidth + spaceWidth - 1) / spaceWidth;
  return std::u16string(static_cast<std::size_t>(spaces), u' ') + text;
}

}  // namespace quillora::app
