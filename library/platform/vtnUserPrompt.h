// How the library shows an error to the user: a message box with OK, or OK
// and Retry. Programs choose the implementation at start-up: the Windows
// deliverables a message box, the command-line tool standard error (it
// never waits), tests a scripted one.
#pragma once

#include <string>

namespace quillora {

enum class TPromptAnswer { Ok, Retry };

class IUserPrompt {
 public:
  virtual ~IUserPrompt() = default;
  virtual TPromptAnswer ShowError(const std::u16string& text, bool offerRetry) = 0;
};

// Prints the text to standard error as UTF-8 and answers Ok.
class TStderrPrompt final : public IUserPrompt {
 public:
  TPromptAnswer ShowError(const std::u16string& text, bool offerRetry) override;
};

#ifdef _WIN32
// MessageBoxW with an error icon: OK, or Retry and Cancel.
class TMessageBoxPrompt final : public IUserPrompt {
 public:
  TPromptAnswer ShowError(const std::u16string& text, bool offerRetry) override;
};
#endif

// The prompt in use; the default is the message box on Windows and
// standard error elsewhere. The pointer is not owned.
IUserPrompt& GetUserPrompt();
void SetUserPrompt(IUserPrompt* prompt);

}  // namespace quillora
