// A group box with a check box on its frame line (the cover art box). Both
// are standard controls and children of the same window: the check box sits
// at x = 8, y = -2 of the box, as wide as it is high, and the caption gets
// leading spaces at least as wide as the check box so the two never overlap.
#pragma once

#include <windows.h>

#include <string>

namespace quillora::app {

class TVtnrCheckGroupBox {
 public:
  // Creates the check box and the group box (in that order, so the check box
  // lies above the box's frame) with the given ids; the check box is no tab stop.
  void Create(HWND parent, int boxId, int checkId, const std::wstring& caption, HFONT font);
  // Places the box; the check box follows it.
  void SetBounds(int x, int y, int width, int height);
  void SetShowCheckBox(bool show);
  bool ShowCheckBox() const { return FShowCheckBox; }
  bool Checked() const;
  void SetChecked(bool checked);
  void SetEnabled(bool enabled);
  void SetVisible(bool visible);
  HWND Box() const { return FBox; }
  HWND CheckBox() const { return FCheckBox; }

 private:
  void UpdateCaption();

  HWND FBox = nullptr;
  HWND FCheckBox = nullptr;
  std::wstring FCaption;
  bool FShowCheckBox = true;
  int FX = 0, FY = 0;
};

}  // namespace quillora::app
