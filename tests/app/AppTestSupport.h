// Helpers shared by the editor program's tests.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "UnitFormTagEditor.h"

namespace quillora::app::test {

// Answers the editor's yes/no questions from a script (no when it runs out)
// and keeps the questions asked.
class Answers final : public IEditorPrompt {
 public:
  explicit Answers(std::deque<bool> answers) : FAnswers(std::move(answers)) {}
  bool AskYesNo(const std::u16string& text) override {
    Asked.push_back(text);
    if (FAnswers.empty()) return false;
    bool a = FAnswers.front();
    FAnswers.pop_front();
    return a;
  }
  std::vector<std::u16string> Asked;

 private:
  std::deque<bool> FAnswers;
};

}  // namespace quillora::app::test
