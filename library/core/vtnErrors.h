// Exceptions of the tag library. Every failure below the front is an
// exception that carries a UTF-16 message text; the front catches them,
// keeps the message and turns them into a false result.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quillora {

class ETagError : public std::exception {
 public:
  explicit ETagError(std::u16string message);
  // A message that wraps a reason in the text of a message box (the
  // damaged-file text, say): programs that show no boxes print the reason.
  ETagError(std::u16string message, std::u16string reason);
  const std::u16string& Message() const noexcept { return FMessage; }
  // The reason as the routine that failed gave it; the message when nothing wraps it.
  const std::u16string& Reason() const noexcept { return FHasReason ? FReason : FMessage; }
  const char* what() const noexcept override { return FUtf8.c_str(); }

 private:
  std::u16string FMessage;
  std::u16string FReason;
  bool FHasReason = false;
  std::string FUtf8;
};

// The message of any exception as UTF-16 (UTF-8 what() texts are decoded).
std::u16string ExceptionMessage(const std::exception& e);
// The reason of any exception: ETagError::Reason, else the message.
std::u16string ExceptionReason(const std::exception& e);

// The damaged-file message that format routines raise, formatted with the
// caught message and the file name (as FileNameText gives it). Each program
// sets its own text at start-up; the default is the editor's.
void SetDamagedFileMessageFormat(std::u16string format);
std::u16string FormatDamagedFileMessage(std::u16string_view message, std::u16string_view fileName);
// The error a format routine raises for an exception it caught: the
// damaged-file message, with the caught exception's reason as its reason.
ETagError DamagedFileError(const std::exception& caught, std::u16string_view fileName);

}  // namespace quillora
