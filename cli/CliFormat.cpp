/*
 * Builds the tool's printed text from a TFileTagData record. TagDataToJson and TagDataListing both
 * walk the table from TagDataFields(), reading each field through ConstAddress as the C++ type its
 * Kind names. Names of the form "Group.Member" are split at the first dot, so the JSON nests each
 * group in its own object, while the listing prints the top-level and Sorting fields and then
 * formats the stream and cover properties by hand. All UTF-16 text reaches UTF-8 through
 * NextCodePoint and AppendUtf8, and Printable keeps control characters out of the terminal.
 */
#include "CliFormat.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "vtnStringsUtils.h"

namespace quillora::cli {

namespace {

// The encoding is chosen by range. For example, U+00E9 is below 0x800, so it becomes
// 0xC0|(0xE9>>6)=0xC3 followed by 0x80|(0xE9&0x3F)=0xA9. NextCodePoint never returns more than
// 0x10FFFF, so the four-byte branch is enough.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point at s[i], advancing i past it; lone surrogates give U+FFFD.
char32_t NextCodePoint(std::u16string_view s, std::size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF) {
    // A high surrogate followed by a low one combines into one code point; for example, D83D DE00
    // gives 0x10000+(0x3D<<10)+0x200=0x1F600. A high surrogate without a low one yields U+FFFD and
    // leaves the next unit unread.
    if (i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    return 0xFFFD;
  }
  if (c >= 0xDC00 && c <= 0xDFFF) return 0xFFFD;
  return c;
}

// The caller must pick the T that matches field.Kind, because the cast is not checked.
template <typename T>
const T& FieldRef(const TFieldInfo& field, const TFileTagData& tagData) {
  return *static_cast<const T*>(field.ConstAddress(tagData));
}

// The part of a field name after its group ("Sorting.Artist" -> "Artist"),
// and the group ("Sorting"; empty for top-level fields).
std::string_view GroupOf(std::string_view name) {
  // The split is at the first dot, so "A.B.C" has group "A" and member "B.C".
  auto dot = name.find('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
}
std::string_view MemberOf(std::string_view name) {
  auto dot = name.find('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

void AppendJsonValue(std::string& out, const TFieldInfo& field, const TFileTagData& tagData) {
  switch (field.Kind) {
    case TFieldKind::Text:
      AppendJsonString(out, FieldRef<std::u16string>(field, tagData));
      break;
    case TFieldKind::Boolean:
      out += FieldRef<bool>(field, tagData) ? "true" : "false";
      break;
    case TFieldKind::Integer:
      out += std::to_string(FieldRef<std::int32_t>(field, tagData));
      break;
    case TFieldKind::Int64:
      out += std::to_string(FieldRef<std::int64_t>(field, tagData));
      break;
    case TFieldKind::Cardinal:
      out += std::to_string(FieldRef<std::uint32_t>(field, tagData));
      break;
    case TFieldKind::ImageType:
      out += '"';
      out += CoverImageTypeName(FieldRef<TCoverImageType>(field, tagData));
      out += '"';
      break;
  }
}

void AppendKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;  // field names are plain ASCII
  out += "\":";
}

struct TListingLine {
  std::string Label;
  std::u16string Value;
};

// The digits from to_string are ASCII, so the Latin-1 conversion is exact. Taking long long lets
// both uint32 and int64 values pass through unchanged.
std::u16string Number(long long v) { return Latin1ToUtf16(std::to_string(v)); }

}  // namespace

// The check works on UTF-16 units, so surrogates (0xD800 and up) pass untouched, while CR, LF and
// ESC all become U+FFFD.
std::u16string Printable(std::u16string_view s) {
  // C0 controls, DEL and the C1 range.
  std::u16string r(s);
  for (char16_t& c : r) {
    if (c == u'\t') continue;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = 0xFFFD;
  }
  return r;
}

std::u16string OneLine(std::u16string_view message) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  std::u16string r;
  std::size_t pos = 0;
  // The loop runs while pos <= size so that the text after the last break is handled too. Tracing
  // "a \r\n b\n": the parts are "a", an empty part between CR and LF, "b", and an empty tail.
  // Empty parts are skipped, which gives "a b".
  while (pos <= message.size()) {
    std::size_t brk = message.find_first_of(u"\r\n", pos);
    if (brk == std::u16string_view::npos) brk = message.size();
    std::u16string_view line = message.substr(pos, brk - pos);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (!line.empty()) {
      if (!r.empty()) r += u' ';
      r += line;
    }
    pos = brk + 1;
  }
  return r;
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  // The reservation is only a lower bound, since each UTF-16 unit turns into at least one byte.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) AppendUtf8(out, NextCodePoint(s, i));
  return out;
}

void AppendJsonString(std::string& out, std::u16string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = NextCodePoint(s, i);
    if (c == u'"') {
      out += "\\\"";
    } else if (c == u'\\') {
      out += "\\\\";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      AppendUtf8(out, c);
    }
  }
  out += '"';
}

std::string TagDataToJson(std::u16string_view file, bool ok, const std::optional<std::u16string>& error,
                          const TFileTagData& tagData) {
  std::string out = "{";
  AppendKey(out, "file");
  AppendJsonString(out, file);
  out += ',';
  AppendKey(out, "ok");
  out += ok ? "true" : "false";
  out += ',';
  AppendKey(out, "error");
  if (error)
    AppendJsonString(out, *error);
  else
    out += "null";

  const auto& fields = TagDataFields();
  for (const TFieldInfo& field : fields) {
    // This first pass writes only fields that belong to no group, so the top-level keys come
    // before any nested object.
    if (!GroupOf(field.Name).empty()) continue;
    out += ',';
    AppendKey(out, field.Name);
    AppendJsonValue(out, field, tagData);
  }

  // The nested groups follow in the order in which the record holds them.
  std::vector<std::string_view> groups;
  for (const TFieldInfo& field : fields) {
    std::string_view group = GroupOf(field.Name);
    // A group name is recorded only when it differs from the one before, and each group's pass
    // below then scans the whole table for its members.
    if (!group.empty() && (groups.empty() || groups.back() != group)) groups.push_back(group);
  }
  for (std::string_view group : groups) {
    out += ',';
    AppendKey(out, group);
    out += '{';
    bool first = true;
    for (const TFieldInfo& field : fields) {
      if (GroupOf(field.Name) != group) continue;
      if (!first) out += ',';
      first = false;
      AppendKey(out, MemberOf(field.Name));
      AppendJsonValue(out, field, tagData);
    }
    out += '}';
  }
  out += '}';
  return out;
}

const char* ImageTypeLabel(TCoverImageType type) {
  switch (type) {
    case citJpeg: return "JPEG";
    case citPng: return "PNG";
    case citBmp: return "BMP";
    case citGif: return "GIF";
    default: return "unknown";
  }
}

std::string TagDataListing(std::u16string_view file, const TFileTagData& tagData) {
  std::vector<TListingLine> lines;
  auto add = [&](std::string label, std::u16string value) {
    lines.push_back({std::move(label), std::move(value)});
  };

  const auto& fields = TagDataFields();
  // Tag fields: the top-level ones, then the sort names.
  for (std::string_view group : {std::string_view(), std::string_view("Sorting")}) {
    for (const TFieldInfo& field : fields) {
      if (GroupOf(field.Name) != group) continue;
      std::string label = field.Name;
      switch (field.Kind) {
        case TFieldKind::Text: {
          const auto& text = FieldRef<std::u16string>(field, tagData);
          if (!text.empty()) add(label, text);
          break;
        }
        case TFieldKind::Boolean:
          if (FieldRef<bool>(field, tagData)) add(label, u"yes");
          break;
        case TFieldKind::Integer: {
          std::int32_t v = FieldRef<std::int32_t>(field, tagData);
          // Zero numbers, false flags and empty texts are left out, and ImageType fields are never
          // listed, so only set values appear.
          if (v == 0) break;
          std::u16string text = Number(v);
          if (label == "VideoKind") text += u" (" + VideoKindCaption(v) + u")";
          add(label, text);
          break;
        }
        case TFieldKind::Int64:
          if (auto v = FieldRef<std::int64_t>(field, tagData)) add(label, Number(v));
          break;
        case TFieldKind::Cardinal:
          if (auto v = FieldRef<std::uint32_t>(field, tagData)) add(label, Number(v));
          break;
        case TFieldKind::ImageType:
          break;
      }
    }
  }

  // Stream properties, with their units.
  const TFileProperties& p = tagData.FileProperties;
  // Each property is listed only when it is non-empty or non-zero, and numbers carry their unit.
  // For example, a Bitrate of 320 with IsVBR set reads "320 kbit/s (VBR)".
  if (!p.TagVersion.empty()) add("TagVersion", p.TagVersion);
  if (p.Duration != 0) add("Duration", FormatDuration(p.Duration));
  if (p.Bitrate != 0) add("Bitrate", Number(p.Bitrate) + u" kbit/s" + (p.IsVBR ? u" (VBR)" : u""));
  if (p.Samplerate != 0) add("Samplerate", Number(p.Samplerate) + u" Hz");
  if (!p.Channels.empty()) add("Channels", p.Channels);
  if (p.BitDepth != 0) add("BitDepth", Number(p.BitDepth) + u" bit");
  if (!p.Encoder.empty()) add("Encoder", p.Encoder);
  if (!p.AdditionalPropertyName.empty() || !p.AdditionalPropertyData.empty())
    add("StreamInfo", p.AdditionalPropertyName + p.AdditionalPropertyData);
  if (p.FileSize != 0) add("FileSize", FormatFileSize(p.FileSize));

  const TCoverImageProperties& c = tagData.CoverImageProperties;
  if (c.IsExists) {
    std::u16string cover = Latin1ToUtf16(ImageTypeLabel(c.ImageType));
    // The dimensions are shown when either one is non-zero, while the file size is always
    // appended.
    if (c.Width != 0 || c.Heigth != 0) cover += u", " + Number(c.Width) + u" x " + Number(c.Heigth);
    cover += u", " + FormatFileSize(c.FileSize);
    add("Cover", cover);
  }

  // The width is that of the longest label. With "Title" and "Samplerate", width is 10, and "
  // Title:" gets 6 spaces, so values start at column 14. The indent of 2+10+2=14 puts continuation
  // lines in that same column.
  std::size_t width = 0;
  for (const auto& line : lines) width = std::max(width, line.Label.size());
  const std::string indent(2 + width + 2, ' ');

  // The file name goes through Printable too, so a name with control characters cannot steer the
  // terminal.
  std::string out = ToUtf8(Printable(file));
  out += '\n';
  for (const auto& line : lines) {
    out += "  ";
    out += line.Label;
    out += ':';
    out.append(width - line.Label.size() + 1, ' ');
    // One output line per line of the value, whatever its line breaks.
    std::u16string_view v = line.Value;
    bool firstLine = true;
    while (true) {
      // The value is split before Printable runs, so CR and LF become real line breaks instead of
      // U+FFFD; CR LF counts as one break.
      std::size_t brk = v.find_first_of(u"\r\n");
      std::u16string_view part = v.substr(0, brk);
      if (!firstLine) out += indent;
      out += ToUtf8(Printable(part));
      out += '\n';
      firstLine = false;
      if (brk == std::u16string_view::npos) break;
      std::size_t next = brk + 1;
      if (v[brk] == u'\r' && next < v.size() && v[next] == u'\n') ++next;
      v = v.substr(next);
      // An empty line in the middle, as in "a\n\nb", is still printed, as the indent alone.
      if (v.empty()) break;  // a final line break adds no empty line
    }
  }
  return out;
}

}  // namespace quillora::cli
