/*
 * Shows a task-modal error box with no owner window. Only a Retry click gives Retry; OK, Cancel
 * and closing the box all give Ok.
 */
#include <windows.h>

#include "vtnUserPrompt.h"

namespace quillora {

TPromptAnswer TMessageBoxPrompt::ShowError(const std::u16string& text, bool offerRetry) {
  UINT type = MB_ICONERROR | MB_TASKMODAL | (offerRetry ? MB_RETRYCANCEL : MB_OK);
  int answer = MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()), L"Quillora", type);
  return answer == IDRETRY ? TPromptAnswer::Retry : TPromptAnswer::Ok;
}

}  // namespace quillora
