/*
 * Reads, edits and writes the ID3v2 tag at the start of an MPEG audio file, and always writes it
 * back as version 2.3. LinkToFile reads the leading tag into a buffer, and LoadOwnedBuffer parses
 * the frames of versions 2.2, 2.3 or 2.4. Along the way it undoes unsynchronisation and
 * compression and converts identifiers and encodings to version 2.3 forms. AddFrame sorts each
 * frame into typed collections (text, URL, user text and URL, comments, popularimeters, one lyrics
 * frame) or keeps it as a raw data frame; large raw bodies point into the read buffer, and a
 * shared owner keeps that buffer alive. The mapping accessors edit these collections, and
 * SaveToStream serialises them. SaveToFile overwrites the old tag's bytes when they have room, or
 * else rewrites the file through a temporary copy; both it and RemoveTagFromFile need a LinkToFile
 * first and can also change the ID3v1 tag at the file's end.
 */
#include "vtnTagID3v2Class.h"

#include <zlib.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "vtnAnsiCodePage.h"
#include "vtnBytes.h"
#include "vtnCoverArt.h"
#include "vtnErrors.h"
#include "vtnPlatformFile.h"
#include "vtnScratchBytes.h"
#include "vtnTagData.h"
#include "vtnTagID3v1.h"
#include "vtnTagID3v2Convert.h"
#include "vtnUnitFileUtils.h"

namespace quillora {

namespace {

// The fixed tag header and the version 2.4 footer are both ten bytes; the footer is recognised by
// its leading "3DI".
constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kFooterSize = 10;

// Header flags.
constexpr std::uint8_t kTagUnsynchronised = 0x80;
// Bit 0x40 of the header flags means an extended header in versions 2.3 and 2.4 but compression in
// version 2.2, so the code checks the major version before reading it either way.
constexpr std::uint8_t kTagExtendedHeader = 0x40;
constexpr std::uint8_t kTag22Compressed = 0x40;
constexpr std::uint8_t kTagFooter = 0x10;

// Format flags of version 2.4 frame headers (second byte).
constexpr std::uint8_t k24Grouped = 0x40;
// These are the version 2.4 bit positions, which differ from the version 2.3 kFrameFlag values, so
// LoadFrames24 maps them before it keeps a frame as stored.
constexpr std::uint8_t k24Compressed = 0x08;
constexpr std::uint8_t k24Encrypted = 0x04;
constexpr std::uint8_t k24Unsynchronised = 0x02;
constexpr std::uint8_t k24DataLength = 0x01;

// Flags of a frame built or rewritten by this codec: no status bit and no format bit.
constexpr TFlags kNoFlags = {0, 0};

// MPEG audio frames, told apart from tag data the way a decoder finds its
// stream: a valid frame header, and another at the end of that frame with
// the same version, layer and sample rate, and a third after it.
struct TMpegHeader {
  // Raw bit fields of the header, kept so that consecutive frames can be compared; Length is the
  // whole frame in bytes, header included.
  int Version = 0, Layer = 0, SampleRateIndex = 0;
  std::size_t Length = 0;
};

// Reads one MPEG audio frame header from the 4 bytes at p, which must all be readable. There is no
// result on a missing sync or on any reserved field value. The length formula is the standard one:
// an MPEG-1 Layer III frame at 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes by
// integer division, or 418 with the padding bit set.
std::optional<TMpegHeader> MpegHeaderAt(const std::uint8_t* p) {
  static const int kBitRates[2][3][16] = {
      // MPEG-1: Layer I, II, III
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
      // MPEG-2 and 2.5: Layer I, II, III
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
  static const int kSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  // The sync word is 0xFF followed by the top three bits of the next byte set, i.e. eleven set
  // bits.
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  TMpegHeader h;
  h.Version = (p[1] >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  h.Layer = (p[1] >> 1) & 3;    // 1 Layer III, 2 Layer II, 3 Layer I, 0 reserved
  h.SampleRateIndex = (p[2] >> 2) & 3;
  const int bitRateIndex = p[2] >> 4;
  // Refuses the reserved version, layer and sample-rate values, the free and bad bit-rate indexes
  // 0 and 15, and the reserved emphasis value 2, so every header kept has a positive bit rate and
  // sample rate.
  if (h.Version == 1 || h.Layer == 0 || h.SampleRateIndex == 3 || bitRateIndex == 0 || bitRateIndex == 15 ||
      (p[3] & 3) == 2)
    return std::nullopt;
  const int layerIndex = 3 - h.Layer;  // 0 Layer I, 1 Layer II, 2 Layer III
  // Version 3 (MPEG-1) reads the first half of the table, while MPEG-2 and 2.5 share the second
  // half; the table values are in kbit/s, hence the factor 1000.
  const long long bitRate = kBitRates[h.Version == 3 ? 0 : 1][layerIndex][bitRateIndex] * 1000LL;
  const long long sampleRate = kSampleRates[h.Version][h.SampleRateIndex];
  const int padding = (p[2] >> 1) & 1;
  if (layerIndex == 0)
    h.Length = static_cast<std::size_t>((12 * bitRate / sampleRate + padding) * 4);
  else if (layerIndex == 2 && h.Version != 3)
    h.Length = static_cast<std::size_t>(72 * bitRate / sampleRate + padding);
  else
    h.Length = static_cast<std::size_t>(144 * bitRate / sampleRate + padding);
  return h;
}

// Tries every byte offset as a first header and accepts it only when two more headers with the
// same version, layer and sample-rate index follow, each at the end of the previous frame. A lone
// pair of bytes that happens to look like a header inside tag text is thus not enough.
bool HoldsMpegFrames(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 4 <= size; ++i) {
    const auto first = MpegHeaderAt(data + i);
    if (!first) continue;
    std::size_t at = i;
    TMpegHeader h = *first;
    int found = 1;
    while (found < 3) {
      // Length is never zero, because bit-rate index 0 is refused, so each step moves forward; the
      // walk stops once a header would run past size.
      at += h.Length;
      if (at + 4 > size) break;
      const auto next = MpegHeaderAt(data + at);
      if (!next || next->Version != first->Version || next->Layer != first->Layer ||
          next->SampleRateIndex != first->SampleRateIndex)
        break;
      h = *next;
      ++found;
    }
    if (found == 3) return true;
  }
  return false;
}

// Text encodings of ID3v2 frames.
constexpr std::uint8_t kEncLatin1 = 0, kEncUtf16 = 1, kEncUtf16BE = 2, kEncUtf8 = 3;

// Appends raw bytes of text or of a view, with no terminator and no conversion.
void Append(TBytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void Append(TBytes& out, TByteView b) { out.insert(out.end(), b.begin(), b.end()); }
// FF FE, the byte-order mark of little-endian UTF-16, which matches what AppendUtf16 writes.
void AppendBom(TBytes& out) {
  out.push_back(0xFF);
  out.push_back(0xFE);
}
// Writes each UTF-16 unit as little-endian, low byte first, with no mark and no terminator.
void AppendUtf16(TBytes& out, std::u16string_view s) {
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}
void AppendUtf16WithBom(TBytes& out, std::u16string_view s) {
  AppendBom(out);
  AppendUtf16(out, s);
}

// Returns the bytes [from, to) unchanged as a std::string; the result is empty when from is not
// below to.
std::string ByteString(TByteView b, std::size_t from, std::size_t to) {
  if (from >= to) return {};
  return std::string(reinterpret_cast<const char*>(b.data() + from), to - from);
}

bool IsWideEncoding(std::uint8_t enc) { return enc == kEncUtf16 || enc == kEncUtf16BE; }

// UTF-16 or UTF-8 bytes as text; UTF-16 follows its byte-order mark, else
// little-endian for encoding 1 and big-endian for encoding 2.
std::u16string DecodeUnicode(std::uint8_t enc, const std::uint8_t* p, std::size_t n) {
  // A UTF-8 byte-order mark (EF BB BF) is skipped before the conversion, so it never appears in
  // the text.
  if (enc == kEncUtf8) {
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
      p += 3;
      n -= 3;
    }
    return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(p), n));
  }
  bool bigEndian = enc == kEncUtf16BE;
  // A byte-order mark overrides what the encoding byte says and is removed from the text; with no
  // mark, encoding 1 is read little-endian and encoding 2 big-endian.
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    bigEndian = false;
    p += 2;
    n -= 2;
  } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    bigEndian = true;
    p += 2;
    n -= 2;
  }
  return Utf16FromBytes(p, n, bigEndian);
}

// The offset of the terminator of a string that starts at `from`: one 00
// byte for single-byte and UTF-8 texts, a 00 00 pair at an even distance
// from the start for UTF-16. npos when there is none before `to`.
std::size_t FindTerminator(TByteView b, std::size_t from, std::size_t to, std::uint8_t enc) {
  // Pairs are checked only at even distances from `from`, so the high byte of one UTF-16 unit and
  // the low byte of the next never form a terminator; when to - from is odd, the last byte is
  // never checked.
  if (IsWideEncoding(enc)) {
    for (std::size_t i = from; i + 1 < to; i += 2)
      if (b[i] == 0 && b[i + 1] == 0) return i;
    return std::string::npos;
  }
  for (std::size_t i = from; i < to; ++i)
    if (b[i] == 0) return i;
  return std::string::npos;
}

// The terminator is two bytes for UTF-16 and one byte for Latin-1 and UTF-8.
std::size_t TerminatorSize(std::uint8_t enc) { return IsWideEncoding(enc) ? 2 : 1; }

template <class S>
void StripTrailingZeros(S& s) {
  while (!s.empty() && s.back() == 0) s.pop_back();
}

// Encoding bytes above 3 are read as Latin-1, so every decoder below sees one of the four defined
// values.
std::uint8_t ValidEncoding(std::uint8_t enc) { return enc <= kEncUtf8 ? enc : kEncLatin1; }

// A description and a value, each in the frame's kind.
struct TDescValue {
  // Only the Iso pair or only the Uni pair is filled, depending on the frame's encoding;
  // SplitDescValue may also mix an Uni description with an Iso value.
  std::string IsoDesc, IsoValue;
  std::u16string UniDesc, UniValue;
};

// Splits b[from..] into a terminated description and the value after it;
// without a terminator the whole rest is the description.
TDescValue SplitDescValue(TByteView b, std::size_t from, std::uint8_t enc, bool valueIsSingleByte = false) {
  TDescValue r;
  std::size_t term = FindTerminator(b, from, b.size(), enc);
  std::size_t descEnd = term == std::string::npos ? b.size() : term;
  // Without a terminator, valueStart equals the body size, so the value comes out empty.
  std::size_t valueStart = term == std::string::npos ? b.size() : term + TerminatorSize(enc);
  if (enc == kEncLatin1) {
    r.IsoDesc = ByteString(b, from, descEnd);
  } else {
    r.UniDesc = DecodeUnicode(enc, b.data() + from, descEnd - from);
    StripTrailingZeros(r.UniDesc);
  }
  // valueIsSingleByte serves WXXX: its URL is always single-byte, whatever encoding the
  // description uses.
  if (enc == kEncLatin1 || valueIsSingleByte) {
    r.IsoValue = ByteString(b, valueStart, b.size());
    StripTrailingZeros(r.IsoValue);
  } else {
    r.UniValue = DecodeUnicode(enc, b.data() + valueStart, b.size() - valueStart);
    StripTrailingZeros(r.UniValue);
  }
  return r;
}

// Description, terminator and value, as written by this codec.
void AppendDescValue(TBytes& out, bool isUnicode, const std::string& isoDesc, const std::string& isoValue,
                     const std::u16string& uniDesc, const std::u16string& uniValue) {
  // In Unicode, the description and the value each get their own byte-order mark, a 00 00 pair
  // separates them, and the value has no terminator; in Latin-1, a single 00 separates them.
  if (isUnicode) {
    AppendUtf16WithBom(out, uniDesc);
    out.push_back(0);
    out.push_back(0);
    AppendUtf16WithBom(out, uniValue);
  } else {
    Append(out, isoDesc);
    out.push_back(0);
    Append(out, isoValue);
  }
}

// Reverses unsynchronisation into out, which has room for n bytes and may
// be p itself: a 00 that directly follows an FF is dropped. Returns the
// length.
std::size_t DeunsynchroniseInto(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
  // Works in place because the write cursor o never gets ahead of the read cursor p: each step
  // copies only bytes already passed over.
  std::uint8_t* o = out;
  const std::uint8_t* const end = p + n;
  while (p < end) {
    const void* ff = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
    const std::uint8_t* stop = ff ? static_cast<const std::uint8_t*>(ff) + 1 : end;
    if (o != p) std::memmove(o, p, static_cast<std::size_t>(stop - p));
    o += stop - p;
    p = stop;
    // Only a 00 directly after an FF is dropped. For example FF 00 E0 becomes FF E0 (length 2),
    // while FF 00 00 becomes FF 00, because the second 00 no longer follows an FF.
    if (ff && p < end && *p == 0) ++p;
  }
  return static_cast<std::size_t>(o - out);
}

// Inflates a zlib stream. expectedSize < 0 when the frame does not tell it.
// No result when the data is not a complete zlib stream or would inflate
// beyond what deflate can reach from this input.
std::optional<TBytes> Inflate(const std::uint8_t* in, std::size_t inSize, std::int64_t expectedSize) {
  // An empty input can hold no zlib stream.
  if (inSize == 0) return std::nullopt;
  // Deflate cannot compress better than about 1:1032.
  const std::int64_t reachable = static_cast<std::int64_t>(inSize) * 1032 + 1024;
  // limit caps the output at what deflate can reach from inSize bytes and at the largest tag; a
  // declared size above that is refused at once, before any memory is allocated.
  std::int64_t limit = std::min<std::int64_t>(reachable, kMaxID3v2TagSize);
  if (expectedSize > limit) return std::nullopt;
  // A declared size, when given, becomes the exact ceiling, so a stream that inflates beyond it
  // fails.
  if (expectedSize >= 0) limit = expectedSize;
  // The buffer starts small and doubles. For 100 input bytes with no declared size, the limit is
  // 100 * 1032 + 1024 = 104224 bytes, and the buffer starts at 400 bytes, then grows to 800, 1600
  // and so on, never past that limit.
  TBytes out(static_cast<std::size_t>(std::min<std::int64_t>(limit, std::max<std::int64_t>(inSize * 4, 256))));
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(inSize);
  int rc = Z_OK;
  for (;;) {
    // total_out counts all bytes produced so far, so each pass resumes writing right after them,
    // also after a resize has moved the buffer.
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    // A full output buffer is grown, unless it already reached limit, in which case the stream is
    // wider than the frame allows and is refused.
    if (zs.avail_out == 0) {
      if (static_cast<std::int64_t>(out.size()) >= limit) {
        rc = Z_DATA_ERROR;  // more output than the frame allows
        break;
      }
      out.resize(static_cast<std::size_t>(std::min<std::int64_t>(limit, static_cast<std::int64_t>(out.size()) * 2)));
    } else if (rc == Z_BUF_ERROR) {
      break;  // input ended before the stream did
    }
  }
  const std::size_t produced = zs.total_out;
  inflateEnd(&zs);
  // Only a stream that reached its end counts; a truncated or corrupt stream gives no result even
  // if some bytes were produced.
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

// Frame identifiers consist only of capital ASCII letters and digits.
bool IsValidFrameIdChar(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsValidFrameId(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!IsValidFrameIdChar(p[i])) return false;
  return true;
}

// Frame identifiers of versions 2.3 and 2.4, for telling how a 2.4 tag
// stored its frame sizes.
bool IsKnownFrameId(const std::uint8_t* p) {
  static constexpr std::string_view kKnown =
      "AENC APIC ASPI COMM COMR ENCR EQU2 EQUA ETCO GEOB GRID IPLS LINK MCDI MLLT OWNE PRIV PCNT POPM POSS "
      "RBUF RVA2 RVAD RVRB SEEK SIGN SYLT SYTC TALB TBPM TCMP TCOM TCON TCOP TDAT TDEN TDLY TDOR TDRC TDRL "
      "TDTG TENC TEXT TFLT TIME TIPL TIT1 TIT2 TIT3 TKEY TLAN TLEN TMCL TMED TMOO TOAL TOFN TOLY TOPE TORY "
      "TOWN TPE1 TPE2 TPE3 TPE4 TPOS TPRO TPUB TRCK TRDA TRSN TRSO TSIZ TSO2 TSOA TSOC TSOP TSOT TSRC TSSE "
      "TSST TXXX TYER UFID USER USLT WCOM WCOP WOAF WOAR WOAS WORS WPAY WPUB WXXX ";
  // Each entry is four letters plus a space, hence the step of 5; the trailing space in the string
  // lets the last entry pass the i + 4 < size test.
  for (std::size_t i = 0; i + 4 < kKnown.size(); i += 5)
    if (std::memcmp(kKnown.data() + i, p, 4) == 0) return true;
  return false;
}

// Version 2.2 identifiers and their version 2.3 equivalents.
const char* FrameId22To23(std::string_view id) {
  // A linear search over about eighty pairs, keyed by the exact three-letter identifier; a null
  // result means the frame has no version 2.3 equivalent and is skipped by LoadFrames22.
  static constexpr std::pair<std::string_view, const char*> kTable[] = {
      {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"}, {"EQU", "EQUA"},
      {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"PIC", "APIC"}, {"POP", "POPM"},
      {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"},
      {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"},
      {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"},
      {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"},
      {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"},
      {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"},
      {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"},
      {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"},
      {"WXX", "WXXX"},
      // Frames that later writers added to version 2.2 tags.
      {"TCP", "TCMP"}, {"TCT", "TCAT"}, {"TID", "TGID"}, {"TDR", "TDRL"}, {"TDS", "TDES"}, {"WFD", "WFED"},
      {"PCS", "PCST"}, {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"}, {"TSP", "TSOP"}, {"TST", "TSOT"},
      {"GP1", "GRP1"}, {"MVN", "MVNM"}, {"MVI", "MVIN"}};
  for (const auto& [from, to] : kTable)
    if (from == id) return to;
  return nullptr;
}

// Bodies this large stay in the buffer the tag is read from: pictures and
// other binary frames, which a load would otherwise hold twice.
constexpr std::size_t kBodyLeftInPlace = 4096;

// A frame body converted for version 2.3 on reading: Head followed by the
// original bytes from RestFrom on (the binary end, left where it is).
struct TConverted23 {
  // Head is owned and complete in itself; the frame's full body is Head followed by the source
  // bytes from RestFrom to the end.
  TBytes Head;
  std::size_t RestFrom = 0;
};

// Version 2.2 picture: encoding, 3-letter image format, picture type,
// description, image. Version 2.3 wants a MIME type in place of the format.
// The rest is the image; it is in the head too when the description has no
// end, or when a 00 byte in the format would end the MIME type early.
std::optional<TConverted23> ConvertPICToAPIC(TByteView pic) {
  // The body needs at least the encoding byte, the three format bytes and the picture-type byte.
  if (pic.size() < 5) return std::nullopt;
  TConverted23 apic;
  // The description starts at offset 5 and is searched with the picture's own encoding, so a
  // UTF-16 description ends at an aligned 00 00 pair.
  const std::size_t descEnd = FindTerminator(pic, 5, pic.size(), pic[0]);
  const bool formatHasZero = std::memchr(pic.data() + 1, 0, 3) != nullptr;
  // RestFrom points just after the description's terminator, or to the end of the body, which
  // pulls the whole image into the head.
  apic.RestFrom = descEnd == std::string::npos || formatHasZero ? pic.size() : descEnd + TerminatorSize(pic[0]);
  TBytes& head = apic.Head;
  // The head is the body up to RestFrom with the 3-byte format replaced by "image/", the format
  // and a 00, i.e. 7 bytes longer: 1 + 6 + 3 + 1 + (RestFrom - 4) = RestFrom + 7.
  head.reserve(apic.RestFrom + 7);
  head.push_back(pic[0]);
  Append(head, "image/");
  head.insert(head.end(), pic.begin() + 1, pic.begin() + 4);
  head.push_back(0);
  head.insert(head.end(), pic.begin() + 4, pic.begin() + static_cast<std::ptrdiff_t>(apic.RestFrom));
  return apic;
}

// Frames this codec keeps as data frames whose texts carry an encoding
// byte: version 2.3 knows only encodings 0 and 1, so UTF-8 and big-endian
// UTF-16 texts are converted to UTF-16 with a byte-order mark. No result
// when the body needs no change or does not hold its layout (it is then
// kept as it is).

std::optional<TConverted23> ConvertToVersion23Encoding(TByteView body, const TBodyPart (&layout)[4]) {
  // Only encodings 2 (big-endian UTF-16) and 3 (UTF-8) need a change; Latin-1 and encoding 1
  // bodies are returned as no result and kept as they are.
  if (body.empty() || (body[0] != kEncUtf16BE && body[0] != kEncUtf8)) return std::nullopt;
  const std::uint8_t enc = body[0];
  // The converted body always starts with encoding 1, and every text written after it carries an
  // FF FE mark.
  TBytes out{kEncUtf16};
  auto converted = [&](std::size_t restFrom) { return TConverted23{std::move(out), restFrom}; };
  std::size_t p = 1;
  auto appendText = [&](std::size_t from, std::size_t to, bool terminate) {
    AppendUtf16WithBom(out, DecodeUnicode(enc, body.data() + from, to - from));
    if (terminate) {
      out.push_back(0);
      out.push_back(0);
    }
  };
  // The layout is walked in order, with p marking how far the source body has been consumed; a
  // part whose bytes are missing gives no result, so the frame is then kept unchanged.
  for (TBodyPart part : layout) {
    switch (part) {
      case TBodyPart::End:
        return converted(body.size());
      // Latin-1 parts such as a MIME type are copied together with their 00 terminator and are
      // never re-encoded.
      case TBodyPart::Latin1Z: {
        std::size_t t = FindTerminator(body, p, body.size(), kEncLatin1);
        if (t == std::string::npos) return std::nullopt;
        out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(p), body.begin() + static_cast<std::ptrdiff_t>(t + 1));
        p = t + 1;
        break;
      }
      case TBodyPart::Fixed1:
      case TBodyPart::Fixed3: {
        std::size_t n = part == TBodyPart::Fixed1 ? 1 : 3;
        if (p + n > body.size()) return std::nullopt;
        out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(p), body.begin() + static_cast<std::ptrdiff_t>(p + n));
        p += n;
        break;
      }
      // A terminated text is re-encoded and given a 00 00 terminator; the source terminator's
      // width depends on the original encoding (1 byte for UTF-8, 2 for UTF-16).
      case TBodyPart::TextZ: {
        std::size_t t = FindTerminator(body, p, body.size(), enc);
        if (t == std::string::npos) return std::nullopt;
        appendText(p, t, true);
        p = t + TerminatorSize(enc);
        break;
      }
      // The last text may lack a terminator, and anything after a terminator it has is not kept.
      case TBodyPart::TextRest: {
        std::size_t t = FindTerminator(body, p, body.size(), enc);
        appendText(p, t == std::string::npos ? body.size() : t, false);
        p = body.size();
        break;
      }
      // A list of texts runs to the end of the body; each text, including an unterminated last
      // one, gets a 00 00 after it in the output.
      case TBodyPart::TextList:
        while (p < body.size()) {
          std::size_t t = FindTerminator(body, p, body.size(), enc);
          if (t == std::string::npos) {
            appendText(p, body.size(), true);
            p = body.size();
          } else {
            appendText(p, t, true);
            p = t + TerminatorSize(enc);
          }
        }
        break;
      // Rest ends the conversion: the bytes from p on are binary and stay in place as the
      // converted frame's tail.
      case TBodyPart::Rest:
        return converted(p);
    }
  }
  return converted(body.size());
}

// The body of a data frame as version 2.3 keeps it, when it differs.
std::optional<TConverted23> ConvertDataFrameTo23(std::string_view id, TByteView body) {
  // Only identifiers with a TextEncoding rule in vtnTagID3v2Convert are converted; every other
  // frame keeps its body.
  const T23ConversionRule* rule = Find23Conversion(id);
  if (!rule || rule->Kind != T23Conversion::TextEncoding) return std::nullopt;
  return ConvertToVersion23Encoding(body, rule->Layout);
}

// Where an APIC body's parts are: picture type and the start of the image.
struct TPictureLayout {
  int PictureType = -1;
  std::size_t ImageStart = 0;
};

// APIC layout: encoding, Latin-1 MIME type with a 00, picture-type byte, description with a
// terminator in the frame's encoding, then the image. There is no result if any terminator or the
// type byte is missing.
std::optional<TPictureLayout> ParsePicture(TByteView b) {
  if (b.size() < 2) return std::nullopt;
  const std::uint8_t enc = ValidEncoding(b[0]);
  std::size_t mimeEnd = FindTerminator(b, 1, b.size(), kEncLatin1);
  // The MIME terminator must be followed by at least the picture-type byte.
  if (mimeEnd == std::string::npos || mimeEnd + 1 >= b.size()) return std::nullopt;
  TPictureLayout r;
  r.PictureType = b[mimeEnd + 1];
  std::size_t descStart = mimeEnd + 2;
  std::size_t descEnd = FindTerminator(b, descStart, b.size(), enc);
  if (descEnd == std::string::npos) return std::nullopt;
  r.ImageStart = descEnd + TerminatorSize(enc);
  return r;
}

// Only APIC frames whose bytes are not compressed or encrypted count as pictures.
bool IsPicture(const TDataFrame& f) { return f.HasId("APIC") && f.IsPlain(); }

// The picture type and the image of a readable picture frame.
struct TPictureOfFrame {
  int PictureType = -1;
  TByteView Image;
};

// The picture layout is parsed from the first non-empty piece of the body. A frame in one piece
// gives the image as the rest of that piece; a frame in two pieces must have its head end exactly
// where the image starts, and the image is then the whole tail.
std::optional<TPictureOfFrame> PictureOf(const TDataFrame& f) {
  if (!IsPicture(f)) return std::nullopt;
  // A body in two pieces has the whole picture header in its head.
  const TByteView first = f.Head().empty() ? f.Tail() : f.Head();
  auto layout = ParsePicture(first);
  if (!layout) return std::nullopt;
  if (f.Head().empty() || f.Tail().empty()) return TPictureOfFrame{layout->PictureType, first.subspan(layout->ImageStart)};
  if (layout->ImageStart != first.size()) return std::nullopt;
  return TPictureOfFrame{layout->PictureType, f.Tail()};
}

// The 8-byte owner text of the mood PRIV frame, its 00 terminator included; the mood text follows
// it as UTF-16 without a mark.
constexpr std::string_view kMoodOwner("WM/Mood\0", 8);

// A mood frame needs at least one byte after the owner.
bool IsMoodFrame(const TDataFrame& f) {
  return f.HasId("PRIV") && f.IsPlain() && f.Data().size() > kMoodOwner.size() &&
         std::memcmp(f.Data().data(), kMoodOwner.data(), kMoodOwner.size()) == 0;
}

// True for an empty string and for one made only of spaces and control bytes (values up to 32).
bool IsBlankBytes(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 32) return false;
  return true;
}

// Trims bytes with values up to 32 from both ends; used to compare popularimeter e-mail fields.
std::string TrimBytes(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// Writes a version 2.3 frame header: the 4-byte identifier, a plain big-endian 32-bit size of body
// and tail together, and the two flag bytes; then the body and the tail.
void AppendFrame(TBytes& out, const TFrameId& id, const TFlags& flags, TByteView body, TByteView tail = {}) {
  Append(out, std::string_view(id.data(), 4));
  AppendBE(out, body.size() + tail.size(), 4);
  out.push_back(flags[0]);
  out.push_back(flags[1]);
  Append(out, body);
  Append(out, tail);
}

// Typed frames write bodies they built themselves, so no format flag may
// describe them as compressed, encrypted or grouped.
TFlags PlainFlags(const TFlags& flags) {
  // The status byte is kept and only the three format bits are cleared.
  return {flags[0], static_cast<std::uint8_t>(flags[1] & ~(kFrameFlagCompressed | kFrameFlagEncrypted | kFrameFlagGrouped))};
}

// Status flags of a version 2.4 frame header in version 2.3 positions.
std::uint8_t StatusFlags24To23(std::uint8_t status) { return static_cast<std::uint8_t>((status << 1) & 0xE0); }

// The four size bytes must each have the top bit clear; otherwise the whole load is refused with
// ETagError.
std::int64_t TagSizeField(const std::uint8_t* header) {
  if (!IsSyncSafe32(header + 6)) throw ETagError(u"The ID3v2 tag header gives an invalid tag size.");
  return DecodeSyncSafe(header + 6);
}

}  // namespace

// ---------------------------------------------------------------------------
// Identifiers and sizes

TFrameId MakeFrameId(std::string_view id) {
  // Shorter identifiers are padded with spaces, so "PIC" becomes "PIC " and never equals a
  // four-letter identifier.
  TFrameId r{' ', ' ', ' ', ' '};
  for (std::size_t i = 0; i < 4 && i < id.size(); ++i) r[i] = id[i];
  return r;
}

std::string FrameIdText(const TFrameId& id) { return std::string(id.data(), 4); }

namespace {
// Counts one more frame read from a tag; refuses a tag of more than kMaxID3v2Frames.
void CountFrame(std::size_t& count) {
  // The counter is raised before the check, so the (kMaxID3v2Frames + 1)th frame is the first one
  // refused.
  if (++count > kMaxID3v2Frames)
    throw ETagError(u"The ID3v2 tag holds more than " + IntToStr(static_cast<long long>(kMaxID3v2Frames)) +
                    u" frames; it is taken for damage.");
}
}  // namespace

std::uint32_t DecodeSyncSafe(const std::uint8_t* b) { return SyncSafe32(b); }

// Refuses negative sizes and sizes above kMaxID3v2TagSize before writing, so no out-of-range size
// is ever encoded.
void EncodeSyncSafe(std::int64_t value, std::uint8_t* out) {
  if (value < 0 || value > kMaxID3v2TagSize)
    throw ETagError(u"The ID3v2 tag would reach 256 MiB, more than the format can hold; nothing was written.");
  PutSyncSafe32(out, static_cast<std::uint32_t>(value));
}

// ---------------------------------------------------------------------------
// Frames

TDataFrame::TDataFrame(const TFrameId& frameId, const TFlags& flags, TBytes data)
    : PropFlags(flags), PropFrameId(frameId), PropData(std::move(data)) {}

// tail is a view into a buffer held alive by keeper; the frame's body is PropData followed by that
// tail.
TDataFrame::TDataFrame(const TFrameId& frameId, const TFlags& flags, TBytes head, TByteView tail,
                       std::shared_ptr<const void> keeper)
    : PropFlags(flags), PropFrameId(frameId), PropData(std::move(head)), FTail(tail), FKeeper(std::move(keeper)) {}

// An identifier of any length other than four never matches.
bool TDataFrame::HasId(std::string_view id) const {
  return id.size() == 4 && std::memcmp(PropFrameId.data(), id.data(), 4) == 0;
}

// The stored body is the URL's bytes, with no terminator.
TURLFrame::TURLFrame(const TFrameId& frameId, const TFlags& flags, std::string url)
    : TDataFrame(frameId, flags, TBytes(url.begin(), url.end())), PropURL(std::move(url)) {}

// Builds the WXXX body: encoding byte, description with its terminator (00 00 after an FF FE mark
// in Unicode, 00 in Latin-1), then the URL in single bytes with no terminator.
TWXXXFrame::TWXXXFrame(const TFlags& flags, std::string url, bool isUnicode, std::string isoDescription,
                       std::u16string unicodeDescription)
    : PropISODescription(std::move(isoDescription)),
      PropUnicodeDescription(std::move(unicodeDescription)),
      PropIsUnicode(isUnicode) {
  PropFrameId = MakeFrameId("WXXX");
  PropFlags = flags;
  PropURL = std::move(url);
  PropData.push_back(isUnicode ? kEncUtf16 : kEncLatin1);
  if (isUnicode) {
    AppendUtf16WithBom(PropData, PropUnicodeDescription);
    PropData.push_back(0);
    PropData.push_back(0);
  } else {
    Append(PropData, PropISODescription);
    PropData.push_back(0);
  }
  Append(PropData, PropURL);
}

// Checks only the description of the frame's own kind; the other field is not looked at.
bool TWXXXFrame::HasEmptyDescription() const {
  return PropIsUnicode ? PropUnicodeDescription.empty() : PropISODescription.empty();
}

// The body is the encoding byte and the text with no terminator; a Unicode text gets an FF FE
// mark.
TTextFrame::TTextFrame(const TFrameId& frameId, const TFlags& flags, bool isUnicode, std::string isoText,
                       std::u16string unicodeText)
    : PropIsUnicode(isUnicode), PropISOText(std::move(isoText)), PropUnicodeText(std::move(unicodeText)) {
  PropFrameId = frameId;
  PropFlags = flags;
  PropData.push_back(isUnicode ? kEncUtf16 : kEncLatin1);
  if (isUnicode)
    AppendUtf16WithBom(PropData, PropUnicodeText);
  else
    Append(PropData, PropISOText);
}

// Latin-1 text is converted through the ANSI code page on each call.
std::u16string TTextFrame::Text() const { return PropIsUnicode ? PropUnicodeText : AnsiToUnicode(PropISOText); }

// The body is the encoding byte followed by description and value, as written by AppendDescValue.
TTXXXFrame::TTXXXFrame(const TFlags& flags, bool isUnicode, std::string isoDescription, std::string isoText,
                       std::u16string unicodeDescription, std::u16string unicodeText)
    : PropISODescription(std::move(isoDescription)), PropUnicodeDescription(std::move(unicodeDescription)) {
  PropFrameId = MakeFrameId("TXXX");
  PropFlags = flags;
  PropIsUnicode = isUnicode;
  PropISOText = std::move(isoText);
  PropUnicodeText = std::move(unicodeText);
  PropData.push_back(isUnicode ? kEncUtf16 : kEncLatin1);
  AppendDescValue(PropData, isUnicode, PropISODescription, PropISOText, PropUnicodeDescription, PropUnicodeText);
}

std::u16string TTXXXFrame::Description() const {
  return PropIsUnicode ? PropUnicodeDescription : AnsiToUnicode(PropISODescription);
}

// Body layout: e-mail as single bytes, a 00, the rating byte, then the counter bytes as given.
TPOPMFrame::TPOPMFrame(const TFlags& flags, std::string emailToUser, std::uint8_t rating, TBytes counter)
    : FEmailToUser(std::move(emailToUser)), FRating(rating), FCounter(std::move(counter)) {
  PropFrameId = MakeFrameId("POPM");
  PropFlags = flags;
  Append(PropData, FEmailToUser);
  PropData.push_back(0);
  PropData.push_back(FRating);
  Append(PropData, FCounter);
}

// A counter counts as a play count when any of its bytes is non-zero; an empty or all-zero counter
// does not.
bool TPOPMFrame::HasPlayCount() const {
  for (std::uint8_t b : FCounter)
    if (b != 0) return true;
  return false;
}

TCommFrame::TCommFrame(const TFlags& flags, const TLanguage& language, bool isUnicode, std::string isoShortContent,
                       std::string isoContent, std::u16string unicodeShortContent, std::u16string unicodeContent)
    : PropIsUnicode(isUnicode),
      PropLanguage(language),
      PropISOShortContent(std::move(isoShortContent)),
      PropISOContent(std::move(isoContent)),
      PropUnicodeShortContent(std::move(unicodeShortContent)),
      PropUnicodeContent(std::move(unicodeContent)) {
  PropFrameId = MakeFrameId("COMM");
  PropFlags = flags;
  // Encoding byte and language, written as one piece.
  PropData = {static_cast<std::uint8_t>(isUnicode ? kEncUtf16 : kEncLatin1),
              static_cast<std::uint8_t>(PropLanguage[0]), static_cast<std::uint8_t>(PropLanguage[1]),
              static_cast<std::uint8_t>(PropLanguage[2])};
  // The short content is the description and the content is the text, laid out after the 4 leading
  // bytes.
  AppendDescValue(PropData, isUnicode, PropISOShortContent, PropISOContent, PropUnicodeShortContent,
                  PropUnicodeContent);
}

// Returns the field of the frame's own kind, converting Latin-1 through the ANSI code page.
std::u16string TCommFrame::Description() const {
  return PropIsUnicode ? PropUnicodeShortContent : AnsiToUnicode(PropISOShortContent);
}
std::u16string TCommFrame::Text() const {
  return PropIsUnicode ? PropUnicodeContent : AnsiToUnicode(PropISOContent);
}

// ---------------------------------------------------------------------------
// Collections

void TDataFrames::AddItem(const TFrameId& frameId, const TFlags& flags, TBytes data, int itemIndex) {
  // A negative or out-of-range index appends; a valid index puts the frame at that position, which
  // lets a replaced frame return to its old place.
  TDataFrame frame(frameId, flags, std::move(data));
  if (itemIndex < 0 || static_cast<std::size_t>(itemIndex) >= FItems.size())
    Append(std::move(frame));
  else
    Insert(static_cast<std::size_t>(itemIndex), std::move(frame));
}

// The new frame keeps a view of tail plus keeper; it is always appended.
void TDataFrames::AddItem(const TFrameId& frameId, const TFlags& flags, TBytes head, TByteView tail,
                          std::shared_ptr<const void> keeper) {
  Append(TDataFrame(frameId, flags, std::move(head), tail, std::move(keeper)));
}

// Returns the position of the first frame with the identifier, or -1.
int TDataFrames::IndexOf(std::string_view id) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].HasId(id)) return static_cast<int>(i);
  return -1;
}

// While a tag is being read, duplicates are all kept; outside reading, a new frame replaces the
// first one with the same identifier in its place.
void TURLFrames::AddItem(const TFrameId& frameId, const TFlags& flags, std::string url) {
  TURLFrame frame(frameId, flags, std::move(url));
  if (!FReading)
    for (auto& item : FItems)
      if (item.FrameId() == frameId) {
        item = std::move(frame);
        return;
      }
  Append(std::move(frame));
}

// Removes every URL frame with the identifier.
void TURLFrames::DeleteAll(std::string_view id) {
  DeleteIf([&](const TURLFrame& f) { return f.HasId(id); });
}

// Frames are matched by kind (Unicode or not) plus description; outside reading, a match is
// replaced where it stands.
void TWXXXFrames::AddItem(const TFlags& flags, std::string url, bool isUnicode, std::string isoDescription,
                          std::u16string unicodeDescription) {
  TWXXXFrame frame(flags, std::move(url), isUnicode, std::move(isoDescription), std::move(unicodeDescription));
  if (!FReading)
    for (auto& item : FItems)
      if (item.IsUnicode() == isUnicode && (isUnicode ? item.UnicodeDescription() == frame.UnicodeDescription()
                                                      : item.ISODescription() == frame.ISODescription())) {
        item = std::move(frame);
        return;
      }
  Append(std::move(frame));
}

// TPE2 is replaced in place or appended. Any other identifier drops every frame of that identifier
// and goes first, also while reading, so of several frames with one identifier only the last one
// read remains, and later identifiers come before earlier ones.
void TTextFrames::AddItem(const TFrameId& frameId, const TFlags& flags, bool isUnicode, std::string isoText,
                          std::u16string unicodeText) {
  TTextFrame frame(frameId, flags, isUnicode, std::move(isoText), std::move(unicodeText));
  if (frame.HasId("TPE2")) {
    for (auto& item : FItems)
      if (item.HasId("TPE2")) {
        item = std::move(frame);
        return;
      }
    Append(std::move(frame));
    return;
  }
  DeleteIf([&](const TTextFrame& f) { return f.FrameId() == frameId; });
  Insert(0, std::move(frame));
}

// Returns a pointer into the collection, valid until the collection changes, or null.
const TTextFrame* TTextFrames::Find(std::string_view id) const {
  for (const auto& item : FItems)
    if (item.HasId(id)) return &item;
  return nullptr;
}

// Unlike URL frames, a match on kind and description is replaced during reading too, so the last
// TXXX read with a description wins.
void TTXXXFrames::AddItem(const TFlags& flags, bool isUnicode, std::string isoDescription, std::string isoText,
                          std::u16string unicodeDescription, std::u16string unicodeText) {
  TTXXXFrame frame(flags, isUnicode, std::move(isoDescription), std::move(isoText), std::move(unicodeDescription),
                   std::move(unicodeText));
  for (auto& item : FItems)
    if (item.IsUnicode() == isUnicode && (isUnicode ? item.UnicodeDescription() == frame.UnicodeDescription()
                                                    : item.ISODescription() == frame.ISODescription())) {
      item = std::move(frame);
      return;
    }
  Append(std::move(frame));
}

// Outside reading, e-mails are compared after trimming; a match keeps its own stored e-mail, gets
// the new rating and keeps its counter unless that counter is empty.
void TPOPMFrames::AddItem(std::string emailToUser, std::uint8_t rating, TBytes counter) {
  if (!FReading) {
    const std::string email = TrimBytes(emailToUser);
    for (auto& item : FItems)
      if (TrimBytes(item.EmailToUser()) == email) {
        TBytes keep = item.Counter().empty() ? std::move(counter) : item.Counter();
        item = TPOPMFrame(kNoFlags, item.EmailToUser(), rating, std::move(keep));
        return;
      }
  }
  Append(TPOPMFrame(kNoFlags, std::move(emailToUser), rating, std::move(counter)));
}

// Rebuilds every frame with the new rating, keeping e-mail and counter, and clears any frame
// flags.
void TPOPMFrames::SetRatingOfAll(std::uint8_t rating) {
  for (auto& item : FItems) item = TPOPMFrame(kNoFlags, item.EmailToUser(), rating, item.Counter());
}

// A comment's key is its kind plus description; the language also counts while reading, but not
// when a comment is set.
void TCommFrames::AddItem(const TFlags& flags, const TLanguage& language, bool isUnicode, std::string isoShortContent,
                          std::string isoContent, std::u16string unicodeShortContent, std::u16string unicodeContent) {
  auto sameKindAndDescription = [&](const TCommFrame& item) {
    return item.IsUnicode() == isUnicode && (isUnicode ? item.UnicodeShortContent() == unicodeShortContent
                                                       : item.ISOShortContent() == isoShortContent);
  };
  if (FReading) {
    // One comment per language and description: the first one read wins.
    for (const auto& item : FItems)
      if (sameKindAndDescription(item) && item.Language() == language) return;
    Append(TCommFrame(flags, language, isUnicode, std::move(isoShortContent), std::move(isoContent),
                      std::move(unicodeShortContent), std::move(unicodeContent)));
    return;
  }
  // When set, a comment replaces the first one with the same kind and description but keeps that
  // comment's language, so the language argument counts only for a new comment.
  for (auto& item : FItems)
    if (sameKindAndDescription(item)) {
      item = TCommFrame(flags, item.Language(), isUnicode, std::move(isoShortContent), std::move(isoContent),
                        std::move(unicodeShortContent), std::move(unicodeContent));
      return;
    }
  // A new comment goes first, ahead of the comments read from the file.
  Insert(0, TCommFrame(flags, language, isUnicode, std::move(isoShortContent), std::move(isoContent),
                       std::move(unicodeShortContent), std::move(unicodeContent)));
}

// ---------------------------------------------------------------------------
// The tag

void TID3v2Tag::Clear() {
  // Resets everything a load fills; FReadable goes back to true, so only a failed load marks a tag
  // unreadable.
  FDataFrames.Clear();
  FURLFrames.Clear();
  FTextFrames.Clear();
  FPOPMFrames.Clear();
  FCommFrames.Clear();
  FTXXXFrames.Clear();
  FWXXXFrames.Clear();
  FUnsycLyricsFrame = TUnsycLyricsFrame();
  PropStrVersion.clear();
  PropTagExists = false;
  PropV2_4Tag = false;
  PropInitialSize = 0;
  PropPadding = 0;
  PropFlags = 0;
  PropFileName.clear();
  FMajorVersion = 0;
  FRevision = 0;
  FHasFooter = false;
  FReadable = true;
  FAudioInside = false;
  FHeader = {};
  FPeople.clear();
  FPeopleUnicode = false;
}

// The flag is passed on to each collection, whose AddItem behaves differently while reading.
void TID3v2Tag::SetReading(bool reading) {
  FNowReadingTagFlag = reading;
  FDataFrames.SetNowReading(reading);
  FURLFrames.SetNowReading(reading);
  FTextFrames.SetNowReading(reading);
  FPOPMFrames.SetNowReading(reading);
  FCommFrames.SetNowReading(reading);
  FTXXXFrames.SetNowReading(reading);
  FWXXXFrames.SetNowReading(reading);
}

// The tag's whole span in the file: 10 header bytes, the declared size and a footer when present.
// For example, a declared 4000 gives 4010, or 4020 with a footer.
std::int64_t TID3v2Tag::TagSizeInFile() const {
  if (!PropTagExists) return 0;
  return static_cast<std::int64_t>(kHeaderSize) + PropInitialSize + (FHasFooter ? kFooterSize : 0);
}

void TID3v2Tag::LoadFromStream(const TBytes& stream) { LoadFromStream(stream.data(), stream.size()); }

// Only the tag's bytes are copied: at most header, declared size and footer, so for a stream of 1
// MiB with a declared size of 4000 only 4020 bytes are copied.
void TID3v2Tag::LoadFromStream(const std::uint8_t* data, std::size_t size) {
  // Reading works on a copy of the tag's own bytes.
  std::size_t tagBytes = size;
  // A stream that does not start with "ID3" is copied whole; LoadOwnedBuffer then leaves the tag
  // empty.
  if (size >= kHeaderSize && std::memcmp(data, "ID3", 3) == 0)
    tagBytes = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(size),
                               static_cast<std::int64_t>(kHeaderSize + kFooterSize) + TagSizeField(data)));
  // The copy is owned by a shared buffer that large kept frames can keep referring to after the
  // load.
  auto copy = std::make_shared<TScratchBytes>();
  std::uint8_t* bytes = copy->Reserve(tagBytes);
  if (tagBytes > 0) std::memcpy(bytes, data, tagBytes);
  LoadOwnedBuffer(bytes, tagBytes, std::move(copy));
}

// The moved-in bytes become the read buffer themselves, with no copy.
void TID3v2Tag::LoadFromStream(TBytes&& stream) {
  auto owned = std::make_shared<TBytes>(std::move(stream));
  LoadOwnedBuffer(owned->data(), owned->size(), owned);
}

// Parses a tag from a buffer it may change: unsynchronised bytes are restored in place, so callers
// must not need the original bytes afterwards.
void TID3v2Tag::LoadOwnedBuffer(std::uint8_t* data, std::size_t size, std::shared_ptr<const void> keeper) {
  Clear();
  // Sets the collections to reading and holds the buffer during the load; the destructor undoes
  // both even when a damaged tag throws halfway.
  struct TReadingScope {
    TID3v2Tag& Tag;
    TReadingScope(TID3v2Tag& tag, std::shared_ptr<const void> buffer) : Tag(tag) {
      Tag.SetReading(true);
      Tag.FReadBuffer = std::move(buffer);
    }
    ~TReadingScope() {
      Tag.SetReading(false);
      Tag.FReadBuffer.reset();
    }
  } scope(*this, std::move(keeper));

  // Without an "ID3" header the tag stays cleared and PropTagExists stays false.
  if (size < kHeaderSize || std::memcmp(data, "ID3", 3) != 0) return;
  std::copy(data, data + kHeaderSize, FHeader.begin());
  PropTagExists = true;
  FMajorVersion = data[3];
  FRevision = data[4];
  PropFlags = data[5];
  // Only the major version is shown, e.g. "ID3v2.3".
  PropStrVersion = u"ID3v2." + IntToStr(FMajorVersion);
  PropV2_4Tag = FMajorVersion == 4;
  PropInitialSize = TagSizeField(data);
  // A major version outside 2 to 4 keeps the header but is marked unreadable, which makes
  // CheckWritable refuse to rewrite or remove it.
  if (FMajorVersion < 2 || FMajorVersion > 4) {
    FReadable = false;
    return;
  }
  // The frame area is the declared size clipped to the bytes actually present, so a truncated tag
  // still reads what it has.
  const std::size_t available = size - kHeaderSize;
  const std::size_t areaSize = static_cast<std::size_t>(std::min<std::int64_t>(PropInitialSize, available));
  // A footer counts only for version 2.4 with its flag set, when the whole declared area is
  // present, with 10 more bytes after it that start with "3DI".
  FHasFooter = FMajorVersion == 4 && (PropFlags & kTagFooter) && available >= areaSize + kFooterSize &&
               areaSize == static_cast<std::size_t>(PropInitialSize) &&
               std::memcmp(data + kHeaderSize + areaSize, "3DI", 3) == 0;
  // The frames are read where they lie; a version 2.2 or 2.3 tag that is
  // unsynchronised as a whole is first restored in place (it only shrinks).
  std::uint8_t* frames = data + kHeaderSize;
  std::size_t framesSize = areaSize;
  // Whole-tag unsynchronisation is undone here for versions 2.2 and 2.3 only; version 2.4 applies
  // it per frame in LoadFrames24, and a compressed version 2.2 tag is refused below anyway.
  if (FMajorVersion < 4 && (PropFlags & kTagUnsynchronised) && !(FMajorVersion == 2 && (PropFlags & kTag22Compressed)))
    framesSize = DeunsynchroniseInto(frames, areaSize, frames);
  switch (FMajorVersion) {
    case 2: {
      if (PropFlags & kTag22Compressed) {
        // No compression scheme was ever defined for these tags.
        FReadable = false;
        return;
      }
      LoadFrames22(frames, framesSize);
      break;
    }
    case 3: {
      std::size_t pos = 0;
      // The version 2.3 extended-header size does not include its own 4-byte size field, hence pos
      // = 4 + extSize.
      if (PropFlags & kTagExtendedHeader) {
        if (framesSize < 4) throw ETagError(u"The extended header of the ID3v2 tag is damaged.");
        std::uint32_t extSize = BE32(frames);
        if (extSize > framesSize - 4) throw ETagError(u"The extended header of the ID3v2 tag is damaged.");
        pos = 4 + extSize;
      }
      LoadFrames23(frames, framesSize, pos);
      break;
    }
    case 4: {
      std::size_t pos = 0;
      // The version 2.4 extended-header size is sync-safe and includes itself, so it is at least 6
      // and at most the area.
      if (PropFlags & kTagExtendedHeader) {
        if (framesSize < 4 || !IsSyncSafe32(frames))
          throw ETagError(u"The extended header of the ID3v2 tag is damaged.");
        std::uint32_t extSize = DecodeSyncSafe(frames);
        if (extSize < 6 || extSize > framesSize) throw ETagError(u"The extended header of the ID3v2 tag is damaged.");
        pos = extSize;
      }
      LoadFrames24(frames, framesSize, pos, (PropFlags & kTagUnsynchronised) != 0);
      break;
    }
  }
  // People from TIPL, TMCL and IPLS frames, collected during the walk, become one IPLS frame.
  if (!FPeople.empty()) AddPeopleList(FPeople, FPeopleUnicode);
  FPeople.clear();
  // Padding is what remains between the declared size and the size the kept frames will have when
  // written. It can be negative when conversions grew the frames: a declared 4000 with 4200 bytes
  // of frames gives -200, and WritePadding writes none.
  PropPadding = PropInitialSize - NewSize();
}

// Version 2.2 frames have a 6-byte header: a 3-letter identifier and a 3-byte big-endian size,
// with no flags.
void TID3v2Tag::LoadFrames22(const std::uint8_t* area, std::size_t areaSize) {
  std::size_t pos = 0, frames = 0;
  while (pos + 6 <= areaSize) {
    const std::uint8_t* h = area + pos;
    // A zero byte where an identifier should start marks the padding, which ends the frames.
    if (h[0] == 0) break;
    const std::size_t size = BE24(h + 3);
    // A frame running past the area ends the walk, and the frames before it are kept.
    if (size > areaSize - pos - 6) break;
    // Counted before the identifier is checked, so skipped frames also count toward the limit.
    CountFrame(frames);
    const std::uint8_t* body = h + 6;
    pos += 6 + size;
    if (!IsValidFrameId(h, 3)) continue;
    const std::string_view id22(reinterpret_cast<const char*>(h), 3);
    const char* id23 = FrameId22To23(id22);
    if (!id23) continue;  // no version 2.3 equivalent (LNK, CRM, unknown)
    if (id22 == "PIC") {
      const TByteView pic(body, size);
      auto apic = ConvertPICToAPIC(pic);
      if (!apic) continue;
      // Encodings 0 and 1 are valid in version 2.3 and keep the image where it lies; for other
      // encodings the body is joined into one piece, so the data-frame path of AddFrame sees all
      // of it.
      if (body[0] <= kEncUtf16) {
        KeepInPieces(MakeFrameId(id23), kNoFlags, std::move(apic->Head), pic.subspan(apic->RestFrom), true);
      } else {
        // Texts in an encoding version 2.3 lacks are converted as well.
        Append(apic->Head, pic.subspan(apic->RestFrom));
        AddFrame(MakeFrameId(id23), kNoFlags, std::move(apic->Head));
      }
      continue;
    }
    AddFrame(MakeFrameId(id23), kNoFlags, TByteView(body, size));
  }
}

// Version 2.3 frames have a 10-byte header: identifier, a plain big-endian 32-bit size and two
// flag bytes; pos starts after any extended header.
void TID3v2Tag::LoadFrames23(const std::uint8_t* area, std::size_t areaSize, std::size_t pos) {
  std::size_t frames = 0;
  while (pos + 10 <= areaSize) {
    const std::uint8_t* h = area + pos;
    if (h[0] == 0) break;
    const std::uint32_t size = BE32(h + 4);
    if (size > areaSize - pos - 10) break;
    CountFrame(frames);
    const TFrameId id = MakeFrameId(std::string_view(reinterpret_cast<const char*>(h), 4));
    const TFlags flags = {h[8], h[9]};
    const std::uint8_t* body = h + 10;
    pos += 10 + size;
    if (!IsValidFrameId(h, 4)) continue;

    const std::uint8_t format = flags[1];
    // A frame with no format flags is handed on as it lies in the buffer.
    if ((format & (kFrameFlagCompressed | kFrameFlagEncrypted | kFrameFlagGrouped)) == 0) {
      AddFrame(id, flags, TByteView(body, size));
      continue;
    }
    // An encrypted frame is not inspected further, even if it is also compressed or grouped.
    if (format & kFrameFlagEncrypted) {
      // Kept exactly as stored, with the flags that describe it.
      FDataFrames.AddItem(id, flags, TBytes(body, body + size));
      continue;
    }
    std::size_t offset = 0;
    std::int64_t expected = -1;
    // A compressed body starts with its 4-byte decompressed size, and a group byte may follow it;
    // both are skipped before inflating.
    if (format & kFrameFlagCompressed) {
      if (size < 4) continue;
      expected = BE32(body);
      offset = 4;
    }
    if (format & kFrameFlagGrouped) {
      if (size < offset + 1) continue;
      offset += 1;
    }
    if (format & kFrameFlagCompressed) {
      // A body that does not inflate is kept raw with its original flags, so it is written back
      // exactly as it was read.
      auto inflated = Inflate(body + offset, size - offset, expected);
      if (!inflated) {
        FDataFrames.AddItem(id, flags, TBytes(body, body + size));
        continue;
      }
      // The inflated body is plain now, so the format flags are cleared and the status flags are
      // kept.
      AddFrame(id, PlainFlags(flags), std::move(*inflated));
      continue;
    }
    // Only grouped: the group byte is dropped and the rest is read as a plain body.
    AddFrame(id, PlainFlags(flags), TByteView(body + offset, size - offset));
  }
}

namespace {

// How far a walk over the frames of a version 2.4 tag gets when it reads the
// sizes one way: how many known frame ids it meets and whether it ends
// cleanly (at the end of the tag or in padding that runs to the end).
struct TSizeWalk {
  int Known = 0;
  bool Clean = false;
};

// Walks the frame headers, reading the sizes one way, without checking identifiers or stopping at
// unknown ones. A size that does not fit, or a size field that is not sync-safe in sync-safe mode,
// ends the walk as not clean.
TSizeWalk WalkFrames(const std::uint8_t* area, std::size_t areaSize, std::size_t pos, bool syncSafe) {
  TSizeWalk w;
  while (pos + 10 <= areaSize) {
    const std::uint8_t* h = area + pos;
    if (h[0] == 0) break;
    if (syncSafe && !IsSyncSafe32(h + 4)) return w;
    const std::uint32_t size = syncSafe ? DecodeSyncSafe(h + 4) : BE32(h + 4);
    if (size > areaSize - pos - 10) return w;
    if (IsKnownFrameId(h)) ++w.Known;
    pos += 10 + size;
  }
  // Clean means every byte from where the walk stopped to the area's end is zero, which includes
  // stopping exactly at the end.
  w.Clean = std::all_of(area + std::min(pos, areaSize), area + areaSize, [](std::uint8_t b) { return b == 0; });
  return w;
}

// Some writers stored plain 32-bit frame sizes in version 2.4 tags. The
// plain reading wins when it finds more known frames, or as many and only
// it ends cleanly.
bool HasSyncSafeFrameSizes(const std::uint8_t* area, std::size_t areaSize, std::size_t pos) {
  // Ties go to sync-safe sizes. For example, with 5 known frames each way, plain sizes win only if
  // their walk ends cleanly and the sync-safe walk does not; with 6 known frames against 5, plain
  // sizes win outright.
  TSizeWalk syncSafe = WalkFrames(area, areaSize, pos, true);
  TSizeWalk plain = WalkFrames(area, areaSize, pos, false);
  if (plain.Known > syncSafe.Known) return false;
  if (plain.Known == syncSafe.Known && plain.Clean && !syncSafe.Clean) return false;
  return true;
}

struct TTextBody {
  bool IsUnicode = false;
  std::string Iso;
  std::u16string Uni;
};

// The values of a text frame from `from` on, each ended by a terminator
// (the last one may have none; UTF-16 values each carry their own
// byte-order mark), joined by "/".
TTextBody DecodeTextValues(TByteView body, std::size_t from, std::uint8_t enc) {
  // Any encoding other than Latin-1 is decoded to UTF-16, so UTF-8 texts are also marked Unicode.
  TTextBody t;
  t.IsUnicode = enc != kEncLatin1;
  std::vector<std::pair<std::size_t, std::size_t>> values;
  for (std::size_t p = from; p < body.size();) {
    std::size_t end = FindTerminator(body, p, body.size(), enc);
    if (end == std::string::npos) end = body.size();
    values.emplace_back(p, end);
    // After an unterminated last value, p equals the size and the loop ends.
    p = end == body.size() ? end : end + TerminatorSize(enc);
  }
  while (!values.empty() && values.back().first == values.back().second) values.pop_back();
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto [b, e] = values[i];
    if (t.IsUnicode) {
      if (i > 0) t.Uni += u'/';
      std::u16string v = DecodeUnicode(enc, body.data() + b, e - b);
      StripTrailingZeros(v);
      t.Uni += v;
    } else {
      if (i > 0) t.Iso += '/';
      t.Iso += ByteString(body, b, e);
    }
  }
  return t;
}

// The body must hold at least its encoding byte; AddFrame returns early for empty bodies before
// calling this.
TTextBody DecodeTextBody(TByteView body) { return DecodeTextValues(body, 1, ValidEncoding(body[0])); }

// The strings of a people list (TIPL, TMCL, IPLS): zero-terminated texts.
void ReadPeopleList(TByteView body, std::vector<std::u16string>& people, bool& unicode) {
  // Each terminated text adds one entry, so names and roles alternate as they are stored; an empty
  // text between terminators adds an empty entry.
  if (body.empty()) return;
  const std::uint8_t enc = ValidEncoding(body[0]);
  // unicode only ever turns on, so one Unicode people frame makes the combined IPLS Unicode.
  if (enc != kEncLatin1) unicode = true;
  std::size_t p = 1;
  while (p < body.size()) {
    std::size_t t = FindTerminator(body, p, body.size(), enc);
    std::size_t end = t == std::string::npos ? body.size() : t;
    if (enc == kEncLatin1)
      people.push_back(AnsiToUnicode(ByteString(body, p, end)));
    else
      people.push_back(DecodeUnicode(enc, body.data() + p, end - p));
    p = t == std::string::npos ? body.size() : t + TerminatorSize(enc);
  }
}

}  // namespace

// Reads version 2.4 frames in place; area is writable because unsynchronised bodies are restored
// where they lie.
void TID3v2Tag::LoadFrames24(std::uint8_t* area, std::size_t areaSize, std::size_t pos, bool tagUnsynchronised) {
  // Chosen once for the whole tag, before any body is changed in place.
  const bool syncSafe = HasSyncSafeFrameSizes(area, areaSize, pos);
  std::size_t frames = 0;
  while (pos + 10 <= areaSize) {
    const std::uint8_t* h = area + pos;
    if (h[0] == 0) break;
    // Even in sync-safe mode, a size field with a high bit set is read as plain.
    const std::uint32_t size = syncSafe && IsSyncSafe32(h + 4) ? DecodeSyncSafe(h + 4) : BE32(h + 4);
    if (size > areaSize - pos - 10) break;
    CountFrame(frames);
    const TFrameId id = MakeFrameId(std::string_view(reinterpret_cast<const char*>(h), 4));
    const std::uint8_t status = h[8];
    const std::uint8_t format = h[9];
    std::uint8_t* raw = area + pos + 10;
    pos += 10 + size;
    if (!IsValidFrameId(h, 4)) continue;

    // An unsynchronised body is restored where it lies: it only shrinks,
    // and the frames after it are not touched.
    const std::uint8_t* data = raw;
    std::size_t dataSize = size;
    // Tag-wide unsynchronisation in version 2.4 applies to each frame body, so it is undone here
    // per frame, together with the frame's own flag.
    if (tagUnsynchronised || (format & k24Unsynchronised)) dataSize = DeunsynchroniseInto(raw, size, raw);
    // What the format flags put before the body: group byte, encryption
    // method, data length.
    std::size_t offset = 0;
    std::uint8_t group = 0, method = 0;
    std::int64_t dataLength = -1;
    // In version 2.4, the optional prefix bytes come in this order: group byte, encryption method,
    // 4-byte data length; a body too short for them skips the frame.
    if (format & k24Grouped) {
      if (dataSize < offset + 1) continue;
      group = data[offset++];
    }
    if (format & k24Encrypted) {
      if (dataSize < offset + 1) continue;
      method = data[offset++];
    }
    if (format & k24DataLength) {
      if (dataSize < offset + 4) continue;
      // A data length that is not sync-safe stays -1, as if absent, so a compressed body then
      // inflates with no declared size.
      if (IsSyncSafe32(data + offset)) dataLength = DecodeSyncSafe(data + offset);
      offset += 4;
    }
    const std::uint8_t* payload = data + offset;
    const std::size_t payloadSize = dataSize - offset;
    const bool compressed = (format & k24Compressed) != 0;

    // A body this codec cannot turn into content is kept as it is, under
    // version 2.3 flags that describe it; without its size a compressed
    // body cannot be described and is dropped.
    auto keepAsStored = [&](bool encrypted) {
      // Rebuilds the version 2.3 layout of a flagged body: decompressed size, then encryption
      // method, then group byte, then the stored bytes. The flags are mapped to their version 2.3
      // bits and the status bits are shifted, e.g. 0x40 becomes 0x80.
      if (compressed && dataLength < 0) return;
      TBytes body;
      if (compressed) AppendBE(body, static_cast<std::uint32_t>(dataLength), 4);
      if (encrypted) body.push_back(method);
      if (format & k24Grouped) body.push_back(group);
      body.insert(body.end(), payload, payload + payloadSize);
      TFlags flags = {StatusFlags24To23(status),
                      static_cast<std::uint8_t>((compressed ? kFrameFlagCompressed : 0) |
                                                (encrypted ? kFrameFlagEncrypted : 0) |
                                                ((format & k24Grouped) ? kFrameFlagGrouped : 0))};
      FDataFrames.AddItem(id, flags, std::move(body));
    };
    // An encrypted body cannot be decoded and is kept as stored.
    if (format & k24Encrypted) {
      keepAsStored(true);
      continue;
    }
    if (compressed) {
      auto inflated = Inflate(payload, payloadSize, dataLength);
      if (!inflated) {
        keepAsStored(false);
        continue;
      }
      // Frames that could be decoded lose all flags, status bits included.
      AddFrame(id, kNoFlags, std::move(*inflated));
      continue;
    }

    AddFrame(id, kNoFlags, TByteView(payload, payloadSize));
  }
}

// Skipped when an IPLS data frame is already kept, so one stored IPLS is never joined by a second.
void TID3v2Tag::AddPeopleList(const std::vector<std::u16string>& people, bool unicode) {
  if (FDataFrames.IndexOf("IPLS") >= 0) return;
  // Latin-1 entries are converted back through the ANSI code page; every entry, the last one
  // included, is terminated.
  TBytes body{unicode ? kEncUtf16 : kEncLatin1};
  for (const auto& person : people) {
    if (unicode) {
      AppendUtf16WithBom(body, person);
      body.push_back(0);
      body.push_back(0);
    } else {
      Append(body, UnicodeToAnsi(person));
      body.push_back(0);
    }
  }
  FDataFrames.AddItem(MakeFrameId("IPLS"), kNoFlags, std::move(body));
}

void TID3v2Tag::AddFrame(const TFrameId& frameId, const TFlags& flags, TByteView body, TBytes* owned) {
  // An empty body holds no encoding byte or content, so the frame is dropped.
  if (body.empty()) return;
  TFrameId id = frameId;
  std::string sid = FrameIdText(id);

  // Frames that version 2.3 does not have (vtnTagID3v2Convert.cpp).
  if (const T23ConversionRule* rule = Find23Conversion(sid)) {
    // Rules from vtnTagID3v2Convert decide how a frame without a version 2.3 form is treated:
    // dropped, merged into the people list, renamed, cut to a year, or re-encoded later as a data
    // frame.
    switch (rule->Kind) {
      case T23Conversion::Drop:
        return;
      case T23Conversion::PeopleList:
        ReadPeopleList(body, FPeople, FPeopleUnicode);
        return;
      case T23Conversion::Rename:
        id = MakeFrameId(rule->Id23);
        sid = rule->Id23;
        break;
      case T23Conversion::YearOnly: {
        TTextBody t = DecodeTextBody(body);
        // A value starting with four digits is cut to them, so "2004-05-06" becomes "2004"; any
        // other value is kept whole.
        auto yearOf = [](auto s) {
          bool year =
              s.size() >= 4 && std::all_of(s.begin(), s.begin() + 4, [](auto c) { return c >= '0' && c <= '9'; });
          return year ? s.substr(0, 4) : s;
        };
        FTextFrames.AddItem(MakeFrameId(rule->Id23), flags, t.IsUnicode, yearOf(t.Iso), yearOf(t.Uni));
        return;
      }
      case T23Conversion::TextEncoding:
        break;  // where the body is kept as a data frame (ConvertDataFrameTo23)
    }
  }

  // TXXX: description, terminator, then one or more values, which are joined with "/" by
  // DecodeTextValues.
  if (sid == "TXXX") {
    const std::uint8_t enc = ValidEncoding(body[0]);
    TDescValue dv = SplitDescValue(body, 1, enc);
    const std::size_t term = FindTerminator(body, 1, body.size(), enc);
    if (term != std::string::npos) {
      // Its value may hold several values, as text frames do.
      TTextBody values = DecodeTextValues(body, term + TerminatorSize(enc), enc);
      dv.IsoValue = std::move(values.Iso);
      dv.UniValue = std::move(values.Uni);
    }
    FTXXXFrames.AddItem(flags, enc != kEncLatin1, std::move(dv.IsoDesc), std::move(dv.IsoValue),
                        std::move(dv.UniDesc), std::move(dv.UniValue));
  } else if (sid[0] == 'T') {
    // Every other identifier starting with T is a text frame, including renamed ones such as
    // version 2.4 frames mapped to version 2.3 identifiers.
    TTextBody t = DecodeTextBody(body);
    FTextFrames.AddItem(id, flags, t.IsUnicode, std::move(t.Iso), std::move(t.Uni));
  } else if (sid == "WXXX") {
    // WXXX: description in the frame's encoding, then the URL in single bytes.
    const std::uint8_t enc = ValidEncoding(body[0]);
    TDescValue dv = SplitDescValue(body, 1, enc, /*valueIsSingleByte=*/true);
    FWXXXFrames.AddItem(flags, std::move(dv.IsoValue), enc != kEncLatin1, std::move(dv.IsoDesc),
                        std::move(dv.UniDesc));
  } else if (sid[0] == 'W') {
    // Other W frames hold only a URL; trailing zero bytes are stripped.
    std::string url = ByteString(body, 0, body.size());
    StripTrailingZeros(url);
    FURLFrames.AddItem(id, flags, std::move(url));
  } else if (sid == "COMM") {
    // A comment body too short for encoding, language and any text still adds an empty English
    // comment.
    if (body.size() < 5) {
      FCommFrames.AddItem(flags, kLanguageEnglish, false, "", "", u"", u"");
      return;
    }
    const std::uint8_t enc = ValidEncoding(body[0]);
    const TLanguage language = {static_cast<char>(body[1]), static_cast<char>(body[2]), static_cast<char>(body[3])};
    TDescValue dv = SplitDescValue(body, 4, enc);
    FCommFrames.AddItem(flags, language, enc != kEncLatin1, std::move(dv.IsoDesc), std::move(dv.IsoValue),
                        std::move(dv.UniDesc), std::move(dv.UniValue));
  } else if (sid == "POPM") {
    // POPM: e-mail up to its 00, then the rating byte and the counter bytes to the end; with no
    // terminator, the whole body is the e-mail and the rating is 0.
    std::size_t t = FindTerminator(body, 0, body.size(), kEncLatin1);
    std::string email = ByteString(body, 0, t == std::string::npos ? body.size() : t);
    std::uint8_t rating = 0;
    TBytes counter;
    if (t != std::string::npos && t + 1 < body.size()) {
      rating = body[t + 1];
      counter.assign(body.begin() + static_cast<std::ptrdiff_t>(t + 2), body.end());
    }
    FPOPMFrames.AddItem(std::move(email), rating, std::move(counter));
  } else if (sid == "USLT") {
    // A lyrics body needs encoding, language and at least one more byte.
    if (body.size() < 5) return;
    // Only the first lyrics frame with text becomes the editable field; later ones are kept as
    // data frames.
    if (FUnsycLyricsFrame.FrameExists) {
      KeepDataFrame(id, sid, flags, body, owned);
      return;
    }
    const std::uint8_t enc = ValidEncoding(body[0]);
    const TLanguage language = {static_cast<char>(body[1]), static_cast<char>(body[2]), static_cast<char>(body[3])};
    TDescValue dv = SplitDescValue(body, 4, enc);
    // A frame without lyrics is not the lyrics: it is kept as it is, and a
    // later frame with lyrics gives the field (a save of the empty field
    // would otherwise drop it and bring the later one forward).
    const bool blank = enc != kEncLatin1 ? IsBlank(dv.UniValue)
                                         : std::all_of(dv.IsoValue.begin(), dv.IsoValue.end(),
                                                       [](char c) { return static_cast<unsigned char>(c) <= 32; });
    if (blank) {
      KeepDataFrame(id, sid, flags, body, owned);
      return;
    }
    AddUnsycLyricsFrame(flags, language, enc != kEncLatin1, std::move(dv.IsoDesc), std::move(dv.IsoValue),
                        std::move(dv.UniDesc), std::move(dv.UniValue));
  } else {
    KeepDataFrame(id, sid, flags, body, owned);
  }
}

// Keeps a frame as raw data. A body that needs version 2.3 re-encoding is stored as converted head
// plus original tail; owned, when given, holds the body's bytes and is moved into the frame
// without a copy.
void TID3v2Tag::KeepDataFrame(const TFrameId& id, std::string_view sid, const TFlags& flags, TByteView body,
                              TBytes* owned) {
  if (auto converted = ConvertDataFrameTo23(sid, body))
    KeepInPieces(id, flags, std::move(converted->Head), body.subspan(converted->RestFrom), !owned);
  else if (owned)
    FDataFrames.AddItem(id, flags, std::move(*owned));
  else
    KeepInPieces(id, flags, TBytes(), body, true);
}

void TID3v2Tag::KeepInPieces(const TFrameId& id, const TFlags& flags, TBytes head, TByteView rest,
                             bool restIsInReadBuffer) {
  // Only tails from the read buffer, of kBodyLeftInPlace bytes or more, are referenced, and only
  // while a load holds FReadBuffer; anything else is copied into the head.
  if (restIsInReadBuffer && FReadBuffer && rest.size() >= kBodyLeftInPlace) {
    FDataFrames.AddItem(id, flags, std::move(head), rest, FReadBuffer);
  } else {
    Append(head, rest);
    FDataFrames.AddItem(id, flags, std::move(head));
  }
}

// Fills the single lyrics field and builds its version 2.3 body: encoding byte, 3-byte language,
// then description and lyrics as laid out by AppendDescValue.
void TID3v2Tag::AddUnsycLyricsFrame(const TFlags& flags, const TLanguage& language, bool isUnicode,
                                    std::string isoShortContent, std::string isoContent,
                                    std::u16string unicodeShortContent, std::u16string unicodeContent) {
  TUnsycLyricsFrame& l = FUnsycLyricsFrame;
  l.FrameExists = true;
  l.TextEncoding = isUnicode ? kEncUtf16 : kEncLatin1;
  l.Flags = flags;
  l.Language = language;
  l.IsUnicode = isUnicode;
  l.ContentDescriptor = std::move(isoShortContent);
  l.Lyrics = std::move(isoContent);
  l.UnicodeContentDescriptor = std::move(unicodeShortContent);
  l.UnicodeLyrics = std::move(unicodeContent);
  l.WriteData.clear();
  l.WriteData.push_back(l.TextEncoding);
  l.WriteData.insert(l.WriteData.end(), l.Language.begin(), l.Language.end());
  AppendDescValue(l.WriteData, isUnicode, l.ContentDescriptor, l.Lyrics, l.UnicodeContentDescriptor, l.UnicodeLyrics);
}

// The size of all frames as SaveToStream writes them: each body plus its 10-byte header, without
// the tag header and padding.
std::int64_t TID3v2Tag::NewSize() const {
  std::int64_t size = 0;
  auto add = [&](const auto& collection) {
    for (const auto& f : collection) size += static_cast<std::int64_t>(f.Size()) + 10;
  };
  add(FTextFrames);
  add(FPOPMFrames);
  add(FURLFrames);
  add(FWXXXFrames);
  add(FTXXXFrames);
  add(FCommFrames);
  add(FDataFrames);
  if (FUnsycLyricsFrame.FrameExists) size += static_cast<std::int64_t>(FUnsycLyricsFrame.WriteData.size()) + 10;
  return size;
}

// Drops frames with no content before a save; whitespace and control bytes count as no content.
void TID3v2Tag::RemoveBlankFrames() {
  FURLFrames.DeleteIf([](const TURLFrame& f) { return IsBlankBytes(f.URL()); });
  FWXXXFrames.DeleteIf([](const TWXXXFrame& f) { return IsBlankBytes(f.URL()); });
  FTextFrames.DeleteIf([](const TTextFrame& f) { return IsBlankBytes(f.ISOText()) && IsBlank(f.UnicodeText()); });
  FTXXXFrames.DeleteIf([](const TTXXXFrame& f) { return IsBlankBytes(f.ISOText()) && IsBlank(f.UnicodeText()); });
  // A popularimeter without rating still carries its play count.
  FPOPMFrames.DeleteIf([](const TPOPMFrame& f) { return f.Rating() == 0 && !f.HasPlayCount(); });
  FCommFrames.DeleteIf(
      [](const TCommFrame& f) { return IsBlankBytes(f.ISOContent()) && IsBlank(f.UnicodeContent()); });
  // A tag always keeps at least one comment: when none is left, an empty English one is added, so
  // every save writes a COMM frame.
  if (FCommFrames.Empty()) FCommFrames.AddItem(kNoFlags, kLanguageEnglish, false, "", "", u"", u"");
  // Blank lyrics are only marked absent, so the field's other values stay in place.
  if (FUnsycLyricsFrame.FrameExists &&
      (FUnsycLyricsFrame.IsUnicode ? IsBlank(FUnsycLyricsFrame.UnicodeLyrics) : IsBlankBytes(FUnsycLyricsFrame.Lyrics)))
    FUnsycLyricsFrame.FrameExists = false;
}

// Serialises the tag as version 2.3 with no padding: header, then the frames grouped by kind in a
// fixed order, lyrics next, and raw data frames last.
void TID3v2Tag::SaveToStream(TBytes& stream) {
  RemoveBlankFrames();
  // A tag the load would refuse is not written.
  const std::size_t frames = FTextFrames.Count() + FPOPMFrames.Count() + FURLFrames.Count() + FWXXXFrames.Count() +
                             FTXXXFrames.Count() + FCommFrames.Count() + FDataFrames.Count() +
                             (FUnsycLyricsFrame.FrameExists ? 1 : 0);
  // The frame limit of the load is enforced here too, so no file is written that this codec would
  // refuse to read back.
  if (frames > kMaxID3v2Frames)
    throw ETagError(u"The ID3v2 tag would hold more than " + IntToStr(static_cast<long long>(kMaxID3v2Frames)) +
                    u" frames.");
  const std::int64_t size = NewSize();
  std::uint8_t sizeBytes[4];
  // Throws before stream is cleared, so on failure the caller's stream keeps its old content.
  EncodeSyncSafe(size, sizeBytes);
  stream.clear();
  stream.reserve(static_cast<std::size_t>(kHeaderSize + size));
  // "ID3", major version 3, revision 0, no flags, followed by the sync-safe size.
  Append(stream, std::string_view("ID3\x03\x00\x00", 6));
  stream.insert(stream.end(), sizeBytes, sizeBytes + 4);
  for (const auto& f : FTextFrames) AppendFrame(stream, f.FrameId(), PlainFlags(f.Flags()), f.Data());
  for (const auto& f : FPOPMFrames) AppendFrame(stream, f.FrameId(), PlainFlags(f.Flags()), f.Data());
  for (const auto& f : FURLFrames) AppendFrame(stream, f.FrameId(), PlainFlags(f.Flags()), f.Data());
  for (const auto& f : FWXXXFrames) AppendFrame(stream, f.FrameId(), PlainFlags(f.Flags()), f.Data());
  for (const auto& f : FTXXXFrames) AppendFrame(stream, f.FrameId(), PlainFlags(f.Flags()), f.Data());
  for (const auto& f : FCommFrames) AppendFrame(stream, f.FrameId(), PlainFlags(f.Flags()), f.Data());
  if (FUnsycLyricsFrame.FrameExists)
    AppendFrame(stream, MakeFrameId("USLT"), PlainFlags(FUnsycLyricsFrame.Flags), FUnsycLyricsFrame.WriteData);
  // Raw frames keep their stored flags, since their bodies may still be compressed, encrypted or
  // grouped.
  for (const auto& f : FDataFrames) AppendFrame(stream, f.FrameId(), f.Flags(), f.Head(), f.Tail());
}

// Expects stream to be exactly the output of SaveToStream; it rewrites the size field to frames
// plus padding and appends that many zero bytes.
void TID3v2Tag::WritePadding(TBytes& stream) const {
  if (PropPadding <= 0) return;
  const std::int64_t frames = static_cast<std::int64_t>(stream.size()) - static_cast<std::int64_t>(kHeaderSize);
  EncodeSyncSafe(frames + PropPadding, stream.data() + 6);
  stream.resize(stream.size() + static_cast<std::size_t>(PropPadding), 0);
}

void TID3v2Tag::LinkToFile(const std::filesystem::path& fileName) {
  Clear();
  // The file is read with sharing of both reads and writes allowed; CheckFileUnchanged later
  // guards a save against changes made in between.
  TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
  const std::int64_t fileSize = file.Size();
  if (fileSize < static_cast<std::int64_t>(kHeaderSize))
    throw ETagError(u"The file is too short for an MPEG audio file (" + IntToStr(fileSize) + u" bytes).");
  std::uint8_t header[kHeaderSize];
  file.ReadExact(header, kHeaderSize);
  if (std::memcmp(header, "ID3", 3) == 0) {
    const std::int64_t size = TagSizeField(header);
    // A tag declaring more bytes than the file holds is refused before anything is read.
    if (static_cast<std::int64_t>(kHeaderSize) + size > fileSize)
      throw ETagError(u"The ID3v2 tag announces " + IntToStr(size) + u" bytes, more than the file holds.");
    std::int64_t toRead = static_cast<std::int64_t>(kHeaderSize) + size;
    // The footer is read only for version 2.4 with its flag set, when those 10 bytes exist in the
    // file.
    if (header[3] == 4 && (header[5] & kTagFooter) && toRead + static_cast<std::int64_t>(kFooterSize) <= fileSize)
      toRead += kFooterSize;
    auto buffer = std::make_shared<TScratchBytes>();
    const std::size_t tagSize = static_cast<std::size_t>(toRead);
    std::uint8_t* tag = buffer->Reserve(tagSize);
    file.Seek(0, TSeekOrigin::Begin);
    file.ReadExact(tag, tagSize);
    // A tag that claims the rest of the file (all of it, or all but an
    // ID3v1 tag) is the whole file only when no audio lies inside it.
    bool claimsTheRest = toRead == fileSize;
    // Exactly 128 bytes after the tag counts as "the rest" only when they start with "TAG", i.e.
    // form an ID3v1 tag.
    if (fileSize - toRead == 128) {
      std::uint8_t v1[3] = {};
      file.Seek(toRead, TSeekOrigin::Begin);
      claimsTheRest = file.Read(v1, 3) == 3 && std::memcmp(v1, "TAG", 3) == 0;
    }
    file.Close();
    // Looked for before reading, which may restore unsynchronised bytes in place.
    const bool audioInside = claimsTheRest && HoldsMpegFrames(tag + kHeaderSize, tagSize - kHeaderSize);
    LoadOwnedBuffer(tag, tagSize, std::move(buffer));
    FAudioInside = audioInside;
  }
  // Set even when the file has no ID3v2 tag, so a save can still add one.
  PropFileName = fileName;
}

// Must run before any write; a file without a tag passes both checks.
void TID3v2Tag::CheckWritable() const {
  if (PropTagExists && !FReadable)
    throw ETagError(u"The ID3v2." + IntToStr(FMajorVersion) + u"." + IntToStr(FRevision) +
                    u" tag of this file cannot be read, so it is neither rewritten nor removed.");
  if (PropTagExists && FAudioInside)
    throw ETagError(
        u"The ID3v2 tag of this file claims the whole file, yet MPEG audio frames lie inside it: "
        u"rewriting or removing the tag would lose the audio, so it is neither rewritten nor removed.");
}

// The file must still start with the header bytes seen at load time and be at least as long as the
// tag, or, when there was no tag, must still have none; otherwise the save throws before writing.
void TID3v2Tag::CheckFileUnchanged(TFile& file) const {
  std::uint8_t header[kHeaderSize] = {};
  file.Seek(0, TSeekOrigin::Begin);
  const std::size_t n = file.Read(header, kHeaderSize);
  const bool hasTag = n == kHeaderSize && std::memcmp(header, "ID3", 3) == 0;
  const bool same = PropTagExists ? hasTag && std::equal(FHeader.begin(), FHeader.end(), header) &&
                                        file.Size() >= TagSizeInFile()
                                  : !hasTag;
  if (!same)
    throw ETagError(u"The file was changed by another program while its tag was being saved; nothing was written.");
}

namespace {

// An ID3v1 tag is always the last 128 bytes of a file.
constexpr std::int64_t kId3v1Size = 128;

// Where the ID3v1 tag at the end of a file starts, or -1 when it has none
// after its leading tag of leadingSize bytes.
std::int64_t Id3v1Start(TFile& file, std::int64_t leadingSize) {
  // The 128 bytes must lie wholly after the leading tag, so tag bytes inside the ID3v2 area never
  // count as an ID3v1 tag.
  const std::int64_t size = file.Size();
  if (size - kId3v1Size < leadingSize) return -1;
  std::uint8_t last[kId3v1Size];
  file.Seek(size - kId3v1Size, TSeekOrigin::Begin);
  file.ReadExact(last, sizeof last);
  return IsId3v1Tag(last) ? size - kId3v1Size : -1;
}

// The ID3v1 change of an in-place write: nothing (null), a cut (empty) or
// the new tag over the old one or after the end.
void AddId3v1Change(TFile& file, std::int64_t leadingSize, const TBytes* id3v1, std::vector<TFilePatch>& patches,
                    std::int64_t& newSize) {
  // newSize comes in as the file's current length and leaves as its length after the change.
  if (!id3v1) return;
  const std::int64_t start = Id3v1Start(file, leadingSize);
  if (id3v1->empty()) {
    if (start >= 0) newSize = start;
    return;
  }
  // A new ID3v1 tag overwrites an old one in place, or is written at the current end when there is
  // none.
  const std::int64_t at = start >= 0 ? start : newSize;
  patches.push_back({at, *id3v1});
  newSize = at + static_cast<std::int64_t>(id3v1->size());
}

// The rest of a rewritten file after its leading tag: the old content from
// leadingSize on, with the ID3v1 change at its end.
void CopyRestWithId3v1(TFile& oldContent, TFile& newFile, std::int64_t leadingSize, const TBytes* id3v1) {
  // With an ID3v1 change requested, the copy stops before any old ID3v1 tag; otherwise it runs to
  // the file's end, keeping an old ID3v1 tag.
  std::int64_t end = oldContent.Size();
  if (id3v1) {
    const std::int64_t start = Id3v1Start(oldContent, leadingSize);
    if (start >= 0) end = start;
  }
  oldContent.Seek(leadingSize, TSeekOrigin::Begin);
  newFile.CopyFrom(oldContent, end - leadingSize);
  if (id3v1 && !id3v1->empty()) newFile.Write(id3v1->data(), id3v1->size());
}

}  // namespace

// Returns false only when no file is linked; refusals and write failures throw.
bool TID3v2Tag::SaveToFile(const TBytes* id3v1) {
  if (PropFileName.empty()) return false;
  CheckWritable();
  TBytes tag;
  SaveToStream(tag);
  // NewSize equals the frame bytes SaveToStream just wrote, since RemoveBlankFrames ran inside it.
  const std::int64_t newSize = NewSize();
  // The padding option is in KiB; a negative value counts as 0.
  const std::int64_t maxPadding = std::max<std::int64_t>(WriteTagsOptions.MaxPaddingSize, 0) * 1024;
  const std::int64_t oldSize = TagSizeInFile();

  if (PropTagExists) {
    // In place: the new tag and its padding take exactly the old tag's
    // bytes (header, frames, padding and footer).
    const std::int64_t room = oldSize - static_cast<std::int64_t>(kHeaderSize) - newSize;
    // The in-place write is skipped when the option to rewrite files with large padding is on and
    // the room reaches the maximum padding.
    if (room >= 0 && !(WriteTagsOptions.OwervriteFileWithBigPadding && room >= maxPadding) &&
        newSize + room <= kMaxID3v2TagSize) {
      PropPadding = room;
      WritePadding(tag);
      TFile file = TFile::Open(PropFileName, TFileMode::ReadWrite, TFileShare::Read);
      CheckFileUnchanged(file);
      std::int64_t fileSize = file.Size();
      std::vector<TFilePatch> patches;
      // The new tag plus padding covers exactly the old span from offset 0, so the audio behind it
      // never moves.
      patches.push_back({0, std::move(tag)});
      AddId3v1Change(file, oldSize, id3v1, patches, fileSize);
      WriteFileInPlace(file, PropFileName, std::move(patches), fileSize);
      return true;
    }
  }

  // Padding is half the frames' size, clamped to 1024..2048 bytes and then to the maximum padding.
  // For example, 1000 bytes of frames give 1024, 3000 give 1500, 10000 give 2048; with a maximum
  // of 0 KiB there is no padding.
  PropPadding = std::min<std::int64_t>(std::max<std::int64_t>(std::min<std::int64_t>(newSize / 2, 2048), 1024),
                                       maxPadding);
  // Keeps frames plus padding within the largest encodable tag size.
  PropPadding = std::min(PropPadding, kMaxID3v2TagSize - newSize);
  WritePadding(tag);
  // The new file is the tag followed by everything after the old span; with no old tag, oldSize is
  // 0 and the whole old file follows.
  RewriteFileThroughTemp(PropFileName, [&](TFile& oldContent, TFile& newFile) {
    CheckFileUnchanged(oldContent);
    newFile.Write(tag.data(), tag.size());
    CopyRestWithId3v1(oldContent, newFile, oldSize, id3v1);
  });
  return true;
}

// Returns true only when an ID3v2 tag was removed; an ID3v1-only removal returns false.
bool TID3v2Tag::RemoveTagFromFile(bool removeId3v1) {
  if (PropFileName.empty()) return false;
  const TBytes cut;
  const TBytes* id3v1 = removeId3v1 ? &cut : nullptr;
  if (!PropTagExists) {
    TId3v1Tag v1;
    // The ID3v1 tag is looked for only when its removal was asked for; otherwise v1.TagExist stays
    // unset and nothing is written.
    if (removeId3v1) ReadID3v1Tag(PropFileName, v1);
    if (v1.TagExist) {
      TFile file = TFile::Open(PropFileName, TFileMode::ReadWrite, TFileShare::Read);
      CheckFileUnchanged(file);
      std::int64_t size = file.Size();
      std::vector<TFilePatch> patches;
      AddId3v1Change(file, 0, id3v1, patches, size);
      WriteFileInPlace(file, PropFileName, std::move(patches), size);
    }
    return false;
  }
  CheckWritable();
  const std::int64_t oldSize = TagSizeInFile();
  RewriteFileThroughTemp(PropFileName, [&](TFile& oldContent, TFile& newFile) {
    CheckFileUnchanged(oldContent);
    CopyRestWithId3v1(oldContent, newFile, oldSize, id3v1);
  });
  return true;
}

// ---------------------------------------------------------------------------
// Pictures, mood, podcast, texts for the mapping

int TID3v2Tag::DecodeAPIC_ToStream(int numberOfDataFrame, TBytes* coverStream) const {
  // Returns the picture type, or -1 when the index is out of range or the frame is not a readable
  // picture.
  if (numberOfDataFrame < 0 || static_cast<std::size_t>(numberOfDataFrame) >= FDataFrames.Count()) return -1;
  const TDataFrame& f = FDataFrames.GetItem(static_cast<std::size_t>(numberOfDataFrame));
  const auto picture = PictureOf(f);
  if (!picture) return -1;
  if (coverStream) coverStream->assign(picture->Image.begin(), picture->Image.end());
  return picture->PictureType;
}

// A picture without image bytes is never the one shown: a save that passes
// back the (empty) cover then leaves it alone, and shows no other.
int TID3v2Tag::ShownPictureIndex() const {
  // Prefers the first picture of type 3 (the front cover in ID3v2) that has image bytes, else the
  // first picture with image bytes, else -1.
  int first = -1;
  for (std::size_t i = 0; i < FDataFrames.Count(); ++i) {
    const TDataFrame& f = FDataFrames.GetItem(i);
    const auto picture = PictureOf(f);
    if (!picture || picture->Image.empty()) continue;
    if (picture->PictureType == 3) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

// An empty image removes the shown picture only, leaving other pictures.
void TID3v2Tag::EncodeFileToAPIC(const TBytes& imageStream, bool markCoverArtAsFront) {
  const int shown = ShownPictureIndex();
  if (imageStream.empty()) {
    if (shown >= 0) FDataFrames.Delete(static_cast<std::size_t>(shown));
    return;
  }
  // Replaces the shown picture, or else the first APIC frame, even one that cannot be read or
  // holds no image.
  const int target = shown >= 0 ? shown : FDataFrames.IndexOf("APIC");
  // A replaced front cover stays a front cover even when markCoverArtAsFront is false.
  const bool replacesFront = target >= 0 && DecodeAPIC_ToStream(target, nullptr) == 3;
  TBytes body{kEncLatin1};
  Append(body, Utf16ToLatin1(GetCoverImageMimeType(imageStream)));
  body.push_back(0);
  // Body: Latin-1 encoding, the MIME type found from the image bytes, a 00, picture type 3 or 0,
  // an empty description's 00, then the image.
  body.push_back(markCoverArtAsFront || replacesFront ? 3 : 0);
  body.push_back(0);  // empty description
  Append(body, imageStream);
  if (target >= 0) FDataFrames.Delete(static_cast<std::size_t>(target));
  // The new frame takes the removed frame's index; with target -1 it is appended.
  FDataFrames.AddItem(MakeFrameId("APIC"), kNoFlags, std::move(body), target);
}

// Returns the first mood frame's text, read as little-endian UTF-16 after the owner, with trailing
// characters trimmed by TrimRight.
std::u16string TID3v2Tag::WMPMood() const {
  for (const auto& f : FDataFrames)
    if (IsMoodFrame(f))
      return TrimRight(Utf16FromBytes(f.Data().data() + kMoodOwner.size(), f.Data().size() - kMoodOwner.size(), false));
  return {};
}

void TID3v2Tag::SetWMPMood(std::u16string_view mood) {
  // One mood frame at most, where the first one was, so that what is read
  // afterwards is what was set.
  int first = -1;
  // The first mood frame's position is found before all mood frames are deleted, so the new one
  // can take that position.
  for (std::size_t i = 0; i < FDataFrames.Count() && first < 0; ++i)
    if (IsMoodFrame(FDataFrames.GetItem(i))) first = static_cast<int>(i);
  FDataFrames.DeleteIf([](const TDataFrame& f) { return IsMoodFrame(f); });
  if (IsBlank(mood)) return;
  TBytes body(kMoodOwner.begin(), kMoodOwner.end());
  AppendUtf16(body, mood);
  body.push_back(0);
  body.push_back(0);
  // With no earlier mood frame, first is -1 and the frame is appended.
  FDataFrames.AddItem(MakeFrameId("PRIV"), kNoFlags, std::move(body), first);
}

bool TID3v2Tag::GetPodcast() const { return FDataFrames.IndexOf("PCST") >= 0; }

void TID3v2Tag::SetPodcast(bool value) {
  if (!value) {
    FDataFrames.DeleteIf([](const TDataFrame& f) { return f.HasId("PCST"); });
  } else if (!GetPodcast()) {
    // The podcast flag is a PCST frame whose body is four zero bytes; no second frame is added
    // when one exists.
    FDataFrames.AddItem(MakeFrameId("PCST"), kNoFlags, TBytes(4, 0));
  }
}

// Every match is visited, so the last matching frame wins, and a Latin-1 match overrides a Unicode
// one when both searches run.
std::u16string TID3v2Tag::GetTXXXText(std::u16string_view description, bool searchUnicode, bool searchISO) const {
  std::u16string result;
  if (searchUnicode)
    for (const auto& f : FTXXXFrames)
      if (f.IsUnicode() && f.UnicodeDescription() == description) result = TrimRight(f.UnicodeText());
  if (searchISO)
    for (const auto& f : FTXXXFrames)
      if (!f.IsUnicode() && AnsiToUnicode(f.ISODescription()) == description)
        result = TrimRight(AnsiToUnicode(f.ISOText()));
  return result;
}

// Only the first Unicode comment with the description is looked at; when its text is blank, the
// first Latin-1 comment with that description is used instead.
std::u16string TID3v2Tag::GetCOMMText(std::u16string_view description) const {
  for (const auto& f : FCommFrames)
    if (f.IsUnicode() && f.UnicodeShortContent() == description) {
      std::u16string text = TrimRight(f.UnicodeContent());
      if (!text.empty()) return text;
      break;
    }
  for (const auto& f : FCommFrames)
    if (!f.IsUnicode() && AnsiToUnicode(f.ISOShortContent()) == description)
      return TrimRight(AnsiToUnicode(f.ISOContent()));
  return {};
}

}  // namespace quillora
