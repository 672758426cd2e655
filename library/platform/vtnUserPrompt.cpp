/*
 * Keeps the process-wide prompt in an atomic pointer; while none is set, GetUserPrompt falls back
 * to a static default built on first use, which prints to standard error outside Windows.
 */
#include "vtnUserPrompt.h"

#include <atomic>
#include <cstdio>

#include "vtnStringsUtils.h"

namespace quillora {

TPromptAnswer TStderrPrompt::ShowError(const std::u16string& text, bool) {
  std::string utf8 = Utf16ToUtf8(text);
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i)
    if (!(utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) out.push_back(utf8[i]);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  return TPromptAnswer::Ok;
}

namespace {

IUserPrompt& DefaultPrompt() {
#ifdef _WIN32
  static TMessageBoxPrompt prompt;
#else
  static TStderrPrompt prompt;
#endif
  return prompt;
}

std::atomic<IUserPrompt*> gPrompt{nullptr};

}  // namespace

IUserPrompt& GetUserPrompt() {
  IUserPrompt* p = gPrompt.load();
  return p ? *p : DefaultPrompt();
}

// Passing nullptr brings back the default; the caller keeps the prompt alive while it is set.
void SetUserPrompt(IUserPrompt* prompt) { gPrompt.store(prompt); }

}  // namespace quillora
