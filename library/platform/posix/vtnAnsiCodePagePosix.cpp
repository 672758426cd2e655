// Code page conversions through iconv.
#include <cerrno>
#include <iconv.h>

#include <string>

#include "vtnAnsiCodePagePlatform.h"
#include "vtnErrors.h"
#include "vtnStringsUtils.h"

namespace quillora {

namespace {

// Maps a Windows code page number to an iconv encoding name. The ISO range maps by offset, so
// 28591 gives "ISO-8859-1" and 28605 gives "ISO-8859-15". Any other number becomes "CP" followed
// by the number, so 1251 gives "CP1251".
std::string IconvName(unsigned codePage) {
  switch (codePage) {
    case 936: return "GBK";
    case 54936: return "GB18030";
    case 950: return "BIG5";
    case 932: return "CP932";
    case 949: return "CP949";
    case 65001: return "UTF-8";
    default:
      if (codePage >= 28591 && codePage <= 28606) return "ISO-8859-" + std::to_string(codePage - 28590);
      return "CP" + std::to_string(codePage);
  }
}

// Owns one iconv descriptor and closes it on destruction. A failed iconv_open leaves (iconv_t)-1,
// which Valid reports and the destructor never closes.
class TIconv {
 public:
  TIconv(const char* to, const char* from) : FHandle(iconv_open(to, from)) {}
  ~TIconv() {
    if (Valid()) iconv_close(FHandle);
  }
  bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return FHandle; }

 private:
  iconv_t FHandle;
};

}  // namespace

unsigned PlatformDefaultAnsiCodePage() { return 1252; }

std::u16string PlatformAnsiDecode(unsigned codePage, std::string_view bytes) {
  TIconv cd("UTF-16LE", IconvName(codePage).c_str());
  // Without a converter for the code page, each byte is taken as Latin-1.
  if (!cd.Valid()) return Latin1ToUtf16(bytes);
  std::u16string out;
  // Room for four output bytes per input byte plus eight. The buffer is refilled from its start on
  // every pass.
  std::string buffer(bytes.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    std::size_t r = iconv(cd.Get(), &in, &inLeft, &outPtr, &outLeft);
    // Whatever iconv wrote is appended before its result is examined, so a partial conversion
    // keeps its output.
    out += Utf16FromBytes(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size() - outLeft, false);
    if (r == static_cast<std::size_t>(-1)) {
      // E2BIG only means the buffer filled up, so the loop runs again with the buffer empty.
      if (errno == E2BIG) continue;
      // An invalid or incomplete sequence: one replacement, skip one byte.
      out.push_back(0xFFFD);
      ++in;
      --inLeft;
      iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string PlatformAnsiEncode(unsigned codePage, std::u16string_view text) {
  TIconv cd(IconvName(codePage).c_str(), "UTF-16LE");
  if (!cd.Valid()) return Utf16ToLatin1(text);
  std::string out;
  char buffer[16];
  for (std::size_t i = 0; i < text.size();) {
    // A high surrogate followed by another unit is sent as a pair. A high surrogate in last place
    // goes alone.
    std::size_t n = (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) ? 2 : 1;
    std::string unit = Utf16ToBytes(text.substr(i, n), false);
    char* in = unit.data();
    std::size_t inLeft = unit.size();
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    // Input left over counts as a failure, as does an error return.
    if (iconv(cd.Get(), &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
      out.push_back('?');
      iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    } else {
      out.append(buffer, sizeof buffer - outLeft);
    }
    i += n;
  }
  return out;
}

}  // namespace quillora
