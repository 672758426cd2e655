/*
 * Converts lyrics between file bytes and the editor's UTF-16 text, reads and writes lyrics files,
 * and strips leading blanks from lines. Loading reads the whole file under a size cap and picks a
 * decoding from a leading byte order mark. CleanText then turns every line break into CR LF.
 * Saving uses the system code page when the text survives it and UTF-8 with a mark otherwise, and
 * leaves the overwrite question to WriteFileAsked. RemoveLeadingSpaces passes its input through
 * CleanText first, so it only has to split on CR LF.
 */
#include "UnitCoverArtPanel.h"

#include "UnitEditorCoverBox.h"
#include "UnitFormTagEditor.h"
#include "vtnAnsiCodePage.h"
#include "vtnErrors.h"
#include "vtnPlatformFile.h"

namespace quillora::app {

namespace fs = std::filesystem;

namespace {

// Every kind of line break (CR LF, LF, CR) as CR LF, null characters dropped.
std::u16string CleanText(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == 0) continue;
    if (c == u'\r') {
      out += u"\r\n";
      // A CR followed by an LF is one break, so the LF is skipped: "a\r\nb" stays "a\r\nb" and
      // does not become "a\r\n\r\nb".
      if (i + 1 < s.size() && s[i + 1] == u'\n') ++i;
    } else if (c == u'\n') {
      out += u"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool StartsLikeByteOrderMark(const std::string& b) {
  // The bytes are compared as unsigned, because a signed char could never equal 0xEF.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return true;
  if (b.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) return true;
  return false;
}

}  // namespace

std::u16string LyricsFromFileBytes(const TBytes& bytes) {
  const std::uint8_t* d = bytes.data();
  const std::size_t n = bytes.size();
  std::u16string text;
  // The mark is removed before decoding; for example, EF BB BF 61 gives "a".
  if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF)
    text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(d + 3), n - 3));
  else if (n >= 2 && d[0] == 0xFF && d[1] == 0xFE)
    text = Utf16FromBytes(d + 2, n - 2, false);
  else if (n >= 2 && d[0] == 0xFE && d[1] == 0xFF)
    text = Utf16FromBytes(d + 2, n - 2, true);
  else
    text = AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(d), n));
  return CleanText(text);
}

TBytes LyricsToFileBytes(std::u16string_view text) {
  std::string ansi = UnicodeToAnsi(text);
  // The round trip checks that converting to the code page and back loses nothing. Code-page bytes
  // that begin like FF FE would be read back as UTF-16 on the next load, so such text also goes to
  // UTF-8.
  if (AnsiToUnicode(ansi) == text && !StartsLikeByteOrderMark(ansi)) return TBytes(ansi.begin(), ansi.end());
  std::string utf8 = Utf16ToUtf8(text);
  // This mark makes LyricsFromFileBytes choose UTF-8 when the file is loaded again.
  TBytes bytes{0xEF, 0xBB, 0xBF};
  bytes.insert(bytes.end(), utf8.begin(), utf8.end());
  return bytes;
}

std::u16string LoadLyricsFile(const fs::path& file) {
  TFile f = TFile::Open(ToLongPath(file), TFileMode::Read, TFileShare::ReadWrite);
  std::int64_t size = f.Size();
  // A negative size is refused with the same error as an oversized file.
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxLyricsFileSize)
    throw ETagError(u"The file is too large for lyrics: " + FileNameText(file));
  TBytes bytes(static_cast<std::size_t>(size));
  // An empty file skips the read and decodes to an empty text.
  if (!bytes.empty()) f.ReadExact(bytes.data(), bytes.size());
  return LyricsFromFileBytes(bytes);
}

fs::path LyricsSaveName(const fs::path& chosen) {
  std::u16string text = FileNameText(chosen);
  // Only the last four characters are compared, so "song.TXT" is kept, while "song.text" becomes
  // "song.text.txt".
  if (text.size() >= 4 && UpperCaseAscii(text.substr(text.size() - 4)) == u".TXT") return chosen;
  return PathOfText(text + u".txt");
}

bool SaveLyricsFile(const fs::path& chosen, std::u16string_view text, IEditorPrompt& prompt) {
  return WriteFileAsked(LyricsSaveName(chosen), LyricsToFileBytes(text), prompt);
}

std::u16string RemoveLeadingSpaces(std::u16string_view text) {
  std::u16string clean = CleanText(text);
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  while (start < clean.size()) {
    std::size_t end = clean.find(u"\r\n", start);
    if (end == std::u16string::npos) end = clean.size();
    lines.push_back(clean.substr(start, end - start));
    // This skips the CR LF. After a trailing break, start moves past the end, so no empty last
    // line is added; for example, "a\r\n" gives the single line "a".
    start = end + 2;
  }
  const bool endsWithBreak = clean.size() >= 2 && clean.compare(clean.size() - 2, 2, u"\r\n") == 0;
  std::size_t first = 0;
  while (first < lines.size() && IsBlank(lines[first])) ++first;
  // Input that is all blank, including empty input, gives an empty text, and any trailing break is
  // dropped too.
  if (first == lines.size()) return u"";
  std::u16string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += u"\r\n";
    out += TrimLeft(lines[i]);
  }
  if (endsWithBreak) out += u"\r\n";
  return out;
}

}  // namespace quillora::app
