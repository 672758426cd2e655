#include "vtnErrors.h"

#include "vtnStringsUtils.h"

namespace quillora {

ETagError::ETagError(std::u16string message) : FMessage(std::move(message)), FUtf8(Utf16ToUtf8(FMessage)) {}

std::u16string ExceptionMessage(const std::exception& e) {
  if (auto* tagError = dynamic_cast<const ETagError*>(&e)) return tagError->Message();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return u"Out of memory";
  return Utf8ToUtf16(e.what());
}

}  // namespace quillora
