/*
 * Turns any caught exception into UTF-16 message and reason texts. Builds the damaged-file error
 * from a settable format with two %s slots, the message first and the file name second.
 */
#include "vtnErrors.h"

#include "vtnStringsUtils.h"

namespace quillora {

namespace {

std::u16string gDamagedFileMessageFormat = u"不支持的格式或文件已损坏! \r\n错误：  %s \r\n文件：  %s";

}  // namespace

ETagError::ETagError(std::u16string message) : FMessage(std::move(message)), FUtf8(Utf16ToUtf8(FMessage)) {}

ETagError::ETagError(std::u16string message, std::u16string reason)
    : FMessage(std::move(message)), FReason(std::move(reason)), FHasReason(true), FUtf8(Utf16ToUtf8(FMessage)) {}

std::u16string ExceptionMessage(const std::exception& e) {
  if (auto* tagError = dynamic_cast<const ETagError*>(&e)) return tagError->Message();
  // std::bad_alloc gets a fixed text instead of its implementation-defined what() text.
  if (dynamic_cast<const std::bad_alloc*>(&e)) return u"Out of memory";
  return Utf8ToUtf16(e.what());
}

std::u16string ExceptionReason(const std::exception& e) {
  if (auto* tagError = dynamic_cast<const ETagError*>(&e)) return tagError->Reason();
  return ExceptionMessage(e);
}

void SetDamagedFileMessageFormat(std::u16string format) { gDamagedFileMessageFormat = std::move(format); }

std::u16string FormatDamagedFileMessage(std::u16string_view message, std::u16string_view fileName) {
  return FormatText(gDamagedFileMessageFormat, {message, fileName});
}

ETagError DamagedFileError(const std::exception& caught, std::u16string_view fileName) {
  // ExceptionReason returns a wrapped error's own reason, so wrapping a DamagedFileError again
  // keeps the innermost reason while the message gains another layer.
  return ETagError(FormatDamagedFileMessage(ExceptionMessage(caught), fileName), ExceptionReason(caught));
}

}  // namespace quillora
