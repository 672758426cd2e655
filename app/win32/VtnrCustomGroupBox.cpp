/*
 * Keeps a check box and a group box, both children of the same parent, in step. Create makes the
 * two controls and stores the plain caption. Every call that moves the box or shows or hides the
 * check box ends in UpdateCaption, which places the check box at a DPI-scaled offset from the
 * stored box position, sizes it from the box font and pads the box text so the caption clears it.
 * Enable and show calls pass the box's state on to the check box only while FShowCheckBox is set.
 */
#include "VtnrCustomGroupBox.h"

#include "../VtnrCustomGroupBox.h"
#include "UnitWin32Ui.h"

namespace quillora::app {

namespace {
// The check box's side: the font's height, a little taller so the box sits
// whole on the frame line.
int CheckSide(HWND box) {
  HDC dc = GetDC(box);
  // Falls back to 13 pixels when no device context is available or the metrics call fails.
  int side = 13;
  if (dc) {
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics = {};
    // For example, a font with tmHeight 16 gives a side of 20.
    if (GetTextMetricsW(dc, &metrics)) side = metrics.tmHeight + 4;
    SelectObject(dc, old);
    ReleaseDC(box, dc);
  }
  return side;
}

}  // namespace

void TVtnrCheckGroupBox::Create(HWND parent, int boxId, int checkId, const std::wstring& caption, HFONT font) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  FCheckBox = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(checkId)), instance, nullptr);
  FBox = CreateWindowExW(0, L"BUTTON", caption.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_GROUPBOX, 0,
                         0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(boxId)), instance, nullptr);
  SendMessageW(FCheckBox, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageW(FBox, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // The unpadded caption is kept so that UpdateCaption can pad it afresh each time, while the
  // window text holds only the padded form.
  FCaption = caption;
  UpdateCaption();
}

void TVtnrCheckGroupBox::SetBounds(int x, int y, int width, int height) {
  // The check box is placed from FX and FY, not from the window's position, so they must be stored
  // before UpdateCaption runs.
  FX = x;
  FY = y;
  MoveWindow(FBox, x, y, width, height, TRUE);
  UpdateCaption();
}

void TVtnrCheckGroupBox::UpdateCaption() {
  // Calls made before Create do nothing.
  if (!FBox) return;
  int side = CheckSide(FBox);
  UINT dpi = WindowDpi(FBox);
  if (FShowCheckBox)
    MoveWindow(FCheckBox, FX + Scale(kGroupCheckBoxLeft, dpi), FY + Scale(kGroupCheckBoxTop, dpi), side, side, TRUE);
  // Spaces at least as wide as the check box, in the box's own font.
  std::wstring text = W(CheckGroupBoxCaption(U(FCaption), FShowCheckBox, side, TextWidth(FBox, L" ")));
  SetWindowTextW(FBox, text.c_str());
  // The check box follows the box's own WS_VISIBLE style, so a hidden box keeps its check box
  // hidden.
  ShowWindow(FCheckBox, FShowCheckBox && (GetWindowLongW(FBox, GWL_STYLE) & WS_VISIBLE) ? SW_SHOW : SW_HIDE);
  InvalidateRect(FBox, nullptr, TRUE);
}

void TVtnrCheckGroupBox::SetShowCheckBox(bool show) {
  FShowCheckBox = show;
  EnableWindow(FCheckBox, show && IsWindowEnabled(FBox));
  UpdateCaption();
}

bool TVtnrCheckGroupBox::Checked() const { return SendMessageW(FCheckBox, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TVtnrCheckGroupBox::SetChecked(bool checked) {
  SendMessageW(FCheckBox, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TVtnrCheckGroupBox::SetEnabled(bool enabled) {
  EnableWindow(FBox, enabled);
  EnableWindow(FCheckBox, enabled && FShowCheckBox);
}

void TVtnrCheckGroupBox::SetVisible(bool visible) {
  ShowWindow(FBox, visible ? SW_SHOW : SW_HIDE);
  ShowWindow(FCheckBox, visible && FShowCheckBox ? SW_SHOW : SW_HIDE);
}

}  // namespace quillora::app
