#include "vtnFPropertiesMpegAudio.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "vtnBytes.h"
#include "vtnPlatformFile.h"

namespace quillora {

namespace {

// Version ids: 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1.
constexpr std::uint8_t kVersionMpeg1 = 3;
constexpr std::uint8_t kLayerIII = 1, kLayerII = 2, kLayerI = 3;
constexpr std::uint8_t kModeMono = 3;

// Bit rates in kbit/s by BitRateID 0 to 15 (0 and 15 are not bit rates).
constexpr int kBitRatesMpeg1[4][16] = {
    {},  // reserved layer
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // Layer II
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // Layer I
};
// MPEG-2, shared by MPEG-2.5.
constexpr int kBitRatesMpeg2[4][16] = {
    {},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
};
constexpr int kSampleRates[4][4] = {
    {11025, 12000, 8000, 0},  // MPEG-2.5
    {0, 0, 0, 0},             // reserved
    {22050, 24000, 16000, 0},  // MPEG-2
    {44100, 48000, 32000, 0},  // MPEG-1
};

constexpr const char16_t* kVersionTexts[4] = {u"MPEG 2.5", u"MPEG ?", u"MPEG 2", u"MPEG 1"};
constexpr const char16_t* kLayerTexts[4] = {u"Layer ?", u"Layer III", u"Layer II", u"Layer I"};
constexpr const char16_t* kModeTexts[5] = {u"Stereo", u"Joint Stereo", u"Dual Channel", u"Mono", u"Unknown"};
constexpr const char16_t* kEmphasisTexts[4] = {u"None", u"50/15 ms", u"Unknown", u"CCIT J.17"};
constexpr const char16_t* kEncoderTexts[7] = {u"Unknown", u"Xing", u"FhG", u"LAME", u"Blade", u"GoGo", u"Shine"};

constexpr int kMaxLeadingTags = 64;

// Tags after the audio: APEv2 footers (32 bytes: "APETAGEX", version, size
// of the items and the footer, item count, flags), Lyrics3 version 2 (a
// 6-digit size of the block from "LYRICSBEGIN" on, then "LYRICS200") and
// Lyrics3 version 1 (at most 5100 bytes between "LYRICSBEGIN" and
// "LYRICSEND"). Files rarely carry more than two; the count keeps damaged
// ones from costing many reads.
constexpr int kMaxTrailingTags = 8;
constexpr std::int64_t kApeFooterSize = 32;
constexpr std::uint32_t kApeHasHeader = 0x80000000u;
constexpr std::int64_t kLyricsEndSize = 15;  // the 6-digit size and the 9-byte end mark
constexpr std::int64_t kLyricsBeginSize = 11;
constexpr std::int64_t kLyrics3v1Longest = kLyricsBeginSize + 5100 + 9;

// Bytes per frame for each bit of bit rate per sample: samples per frame / 8.
int Coefficient(const TMpegFrameData& f) {
  switch (f.LayerID) {
    case kLayerI: return 48;
    case kLayerII: return 144;
    case kLayerIII: return f.VersionID == kVersionMpeg1 ? 144 : 72;
    default: return 0;
  }
}

// Offset of a Xing, Info or VBRI header from the frame start: behind the
// side information.
std::size_t VbrHeaderOffset(const TMpegFrameData& f) {
  const bool mono = f.ModeID == kModeMono;
  return f.VersionID == kVersionMpeg1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
}

int PaddingSize(const TMpegFrameData& f) {
  if (!f.PaddingBit) return 0;
  return f.LayerID == kLayerI ? 4 : 1;
}

// n / d rounded to the nearest integer, halves to even; d > 0.
std::int64_t RoundDiv(std::int64_t n, std::int64_t d) {
  std::int64_t q = n / d, r = n % d;
  if (r < 0) {
    r += d;
    --q;
  }
  if (2 * r > d || (2 * r == d && (q & 1) != 0)) ++q;
  return q;
}

std::int32_t ClampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t LittleEndian32(const std::uint8_t* p) { return LE32(p); }

std::int32_t BigEndian32(const std::uint8_t* p) { return static_cast<std::int32_t>(BE32(p)); }

// A window with zeros beyond its end, so reads just past it need no checks.
class TWindowView {
 public:
  explicit TWindowView(const std::uint8_t* data) : FData(data) {}
  std::uint8_t At(std::size_t k) const { return k < kMpegWindowSize ? FData[k] : 0; }
  std::array<std::uint8_t, 4> Four(std::size_t k) const { return {At(k), At(k + 1), At(k + 2), At(k + 3)}; }
  bool Matches(std::size_t k, const char* text) const {
    for (std::size_t j = 0; text[j] != 0; ++j)
      if (At(k + j) != static_cast<std::uint8_t>(text[j])) return false;
    return true;
  }

 private:
  const std::uint8_t* FData;
};

}  // namespace

bool IsValidFrameHeader(const std::uint8_t* p) {
  return p[0] == 0xFF && p[1] >= 0xE0 && ((p[1] >> 3) & 3) != 1 && ((p[1] >> 1) & 3) != 0 && p[2] < 0xF0 &&
         p[2] > 0x0F && ((p[2] >> 2) & 3) != 3 && (p[3] & 3) != 2;
}

TMpegFrameData DecodeFrameHeader(const std::uint8_t* p) {
  TMpegFrameData f;
  std::memcpy(f.Data.data(), p, 4);
  f.VersionID = (p[1] >> 3) & 3;
  f.LayerID = (p[1] >> 1) & 3;
  f.ProtectionBit = (p[1] & 1) == 0;
  f.BitRateID = p[2] >> 4;
  f.SampleRateID = (p[2] >> 2) & 3;
  f.PaddingBit = (p[2] & 2) != 0;
  f.PrivateBit = (p[2] & 1) != 0;
  f.ModeID = p[3] >> 6;
  f.ModeExtensionID = (p[3] >> 4) & 3;
  f.CopyrightBit = (p[3] & 8) != 0;
  f.OriginalBit = (p[3] & 4) != 0;
  f.EmphasisID = p[3] & 3;
  return f;
}

int MpegTableBitRate(const TMpegFrameData& f) {
  if (f.VersionID > 3 || f.VersionID == 1 || f.LayerID > 3 || f.BitRateID > 15) return 0;
  return f.VersionID == kVersionMpeg1 ? kBitRatesMpeg1[f.LayerID][f.BitRateID]
                                      : kBitRatesMpeg2[f.LayerID][f.BitRateID];
}

int MpegTableSampleRate(const TMpegFrameData& f) {
  if (f.VersionID > 3 || f.SampleRateID > 3) return 0;
  return kSampleRates[f.VersionID][f.SampleRateID];
}

int GetFrameLength(const TMpegFrameData& f) {
  const std::int64_t bitRate = MpegTableBitRate(f), sampleRate = MpegTableSampleRate(f);
  if (bitRate == 0 || sampleRate == 0) return 0;
  // Layer I frames are counted in slots of four bytes: the length is
  // truncated to whole slots before the padding slot is added.
  if (f.LayerID == kLayerI) return static_cast<int>(12 * bitRate * 1000 / sampleRate * 4) + PaddingSize(f);
  return static_cast<int>(Coefficient(f) * bitRate * 1000 / sampleRate) + PaddingSize(f);
}

std::int64_t LeadingID3v2Size(TFile& file, std::int64_t fileSize, std::int64_t* bytesRead,
                              std::int64_t* claimedEnd) {
  if (claimedEnd) *claimedEnd = 0;
  std::int64_t total = 0;
  for (int n = 0; n < kMaxLeadingTags && fileSize - total >= 10; ++n) {
    std::uint8_t h[10];
    file.Seek(total, TSeekOrigin::Begin);
    std::size_t got = file.Read(h, sizeof h);
    if (bytesRead) *bytesRead += static_cast<std::int64_t>(got);
    if (got < sizeof h || h[0] != 'I' || h[1] != 'D' || h[2] != '3') break;
    // The size bytes are taken as they are, as the tag reader takes them.
    std::int64_t size = (std::int64_t(h[6]) << 21) + (std::int64_t(h[7]) << 14) + (std::int64_t(h[8]) << 7) + h[9];
    size += 10;
    if (h[3] == 4 && (h[5] & 0x10) != 0 && size + 10 <= fileSize - total) {
      std::uint8_t footer[3];
      file.Seek(total + size, TSeekOrigin::Begin);
      const std::size_t n = file.Read(footer, sizeof footer);
      if (bytesRead) *bytesRead += static_cast<std::int64_t>(n);
      if (n == sizeof footer && std::memcmp(footer, "3DI", 3) == 0) size += 10;
    }
    // A tag that reaches the end leaves no audio: its size is not believed.
    if (size >= fileSize - total) {
      if (claimedEnd) *claimedEnd = total + size;
      break;
    }
    total += size;
  }
  return total;
}

void TMPEGaudio::Reset() {
  FID3v2Size = 0;
  FFileLength = 0;
  FVendorID.clear();
  FVBR = TMpegVBRData();
  FAudioEnd = 0;
  FInfoFrames = 0;
  FFrame = TMpegFrameData();
  FFrame.VersionID = 1;
  FFrame.SampleRateID = 3;
  FFrame.ModeID = 4;
  FFrame.ModeExtensionID = 4;
  FFrame.EmphasisID = 2;
}

void TMPEGaudio::ReadVBRHeader(const std::uint8_t* window, std::size_t frameStart, const TMpegFrameData& frame) {
  FVBR = TMpegVBRData();
  const TWindowView w(window);
  const std::size_t p = frameStart + VbrHeaderOffset(frame);
  auto be32 = [&](std::size_t k) { return BigEndian32(w.Four(k).data()); };
  if (w.Matches(p, "Xing")) {
    FVBR.Found = true;
    FVBR.ID = "Xing";
    FVBR.Frames = be32(p + 8);
    FVBR.Bytes = be32(p + 12);
    FVBR.Scale = w.At(p + 119);
    for (std::size_t k = 120; k < 128; ++k) FVBR.VendorID.push_back(static_cast<char16_t>(w.At(p + k)));
  } else if (w.Matches(p, "VBRI")) {
    FVBR.Found = true;
    FVBR.ID = "VBRI";
    FVBR.Scale = w.At(p + 9);
    FVBR.Bytes = be32(p + 10);
    FVBR.Frames = be32(p + 14);
  }
}

bool TMPEGaudio::FramesFollow(const std::uint8_t* window, std::size_t size, std::size_t at) {
  const TMpegFrameData first = DecodeFrameHeader(window + at);
  for (int found = 1; found < 3; ++found) {
    const int length = GetFrameLength(DecodeFrameHeader(window + at));
    if (length <= 0) return false;
    at += static_cast<std::size_t>(length);
    if (at + 4 > size || !IsValidFrameHeader(window + at)) return false;
    const TMpegFrameData next = DecodeFrameHeader(window + at);
    if (next.VersionID != first.VersionID || next.LayerID != first.LayerID ||
        next.SampleRateID != first.SampleRateID)
      return false;
  }
  return true;
}

bool TMPEGaudio::FindFrame(const std::uint8_t* window) {
  const TWindowView w(window);
  for (std::size_t i = 0; i <= kMpegLastSearchOffset; ++i) {
    if (!IsValidFrameHeader(window + i)) continue;
    TMpegFrameData frame = DecodeFrameHeader(window + i);
    ReadVBRHeader(window, i, frame);
    const int length = GetFrameLength(frame);
    if (length <= 0) continue;
    const auto next = w.Four(i + static_cast<std::size_t>(length));
    if (!IsValidFrameHeader(next.data()) && !FVBR.Found) continue;
    frame.Found = true;
    frame.Position = static_cast<std::int32_t>(i);
    frame.Size = static_cast<std::uint16_t>(length);
    frame.Xing = true;
    for (std::size_t k = 4; k < 10; ++k) frame.Xing = frame.Xing && w.At(i + k) == 0;
    FFrame = frame;
    // The Info header has the Xing layout; its frame count is used only
    // when its flags say the count is there.
    const std::size_t info = i + VbrHeaderOffset(frame);
    FInfoFrames = 0;
    if (!FVBR.Found && w.Matches(info, "Info") && (w.At(info + 7) & 1) != 0)
      FInfoFrames = std::max<std::int32_t>(0, BigEndian32(w.Four(info + 8).data()));
    return true;
  }
  return false;
}

std::size_t TMPEGaudio::ReadWindow(TFile& file, std::int64_t offset, std::size_t size, std::uint8_t* window) {
  std::memset(window, 0, kMpegWindowSize);
  size = std::min(size, kMpegWindowSize);
  if (offset < 0 || offset >= FFileLength) return 0;
  file.Seek(offset, TSeekOrigin::Begin);
  std::size_t got = file.Read(window, size);
  FBytesRead += static_cast<std::int64_t>(got);
  return got;
}

bool TMPEGaudio::ReadAt(TFile& file, std::int64_t offset, std::uint8_t* out, std::int64_t size) {
  if (offset < 0 || size < 0 || offset + size > FFileLength) return false;
  file.Seek(offset, TSeekOrigin::Begin);
  const std::size_t got = file.Read(out, static_cast<std::size_t>(size));
  FBytesRead += static_cast<std::int64_t>(got);
  return static_cast<std::int64_t>(got) == size;
}

std::int64_t TMPEGaudio::FindAudioEnd(TFile& file) {
  // No tag reaches back into the leading ID3v2 tags.
  const std::int64_t start = FID3v2Size;
  std::int64_t end = FFileLength;
  std::uint8_t b[kApeFooterSize];
  {
    std::uint8_t last[128];
    if (end - start >= 128 && ReadAt(file, end - 128, last, sizeof last) && IsId3v1Tag(last)) end -= 128;
  }
  bool lyrics3v1Seen = false;
  for (int n = 0; n < kMaxTrailingTags; ++n) {
    const std::int64_t room = end - start;
    if (room >= kApeFooterSize && ReadAt(file, end - kApeFooterSize, b, kApeFooterSize) &&
        std::memcmp(b, "APETAGEX", 8) == 0) {
      std::int64_t size = LittleEndian32(b + 12);
      if ((LittleEndian32(b + 20) & kApeHasHeader) != 0) size += kApeFooterSize;
      // A size that cannot hold the footer or reaches past the audio is not believed.
      if (size < kApeFooterSize || size > room) break;
      end -= size;
      continue;
    }
    if (room < kLyricsEndSize + kLyricsBeginSize || !ReadAt(file, end - kLyricsEndSize, b, kLyricsEndSize)) break;
    if (std::memcmp(b + 6, "LYRICS200", 9) == 0) {
      std::int64_t size = 0;
      for (int k = 0; k < 6; ++k) {
        if (b[k] < '0' || b[k] > '9') return end;
        size = size * 10 + (b[k] - '0');
      }
      const std::int64_t begin = end - kLyricsEndSize - size;
      if (size < kLyricsBeginSize || begin < start || !ReadAt(file, begin, b, kLyricsBeginSize) ||
          std::memcmp(b, "LYRICSBEGIN", kLyricsBeginSize) != 0)
        break;
      end = begin;
      continue;
    }
    if (std::memcmp(b + 6, "LYRICSEND", 9) == 0 && !lyrics3v1Seen) {
      lyrics3v1Seen = true;
      const std::int64_t span = std::min(kLyrics3v1Longest, room);
      std::vector<std::uint8_t> block(static_cast<std::size_t>(span));
      if (!ReadAt(file, end - span, block.data(), static_cast<std::int64_t>(block.size()))) break;
      // The lyrics never hold the two marks: the last start mark is the tag's.
      static constexpr char kBegin[] = "LYRICSBEGIN";
      const auto last = block.end() - 9;
      const auto found = std::find_end(block.begin(), last, kBegin, kBegin + kLyricsBeginSize);
      if (found == last) break;
      end -= span - (found - block.begin());
      continue;
    }
    break;
  }
  return end;
}

void TMPEGaudio::FindVendorAtEnd(TFile& file) {
  // The tags after the audio are left out: their texts (a cover) are not audio.
  const std::int64_t end = FAudioEnd;
  // The window never reaches back into the ID3v2 tags: their texts are not audio.
  const std::int64_t start = std::max(FID3v2Size, end - static_cast<std::int64_t>(kMpegWindowSize));
  if (end - start < 4) return;
  std::vector<std::uint8_t> window(kMpegWindowSize);
  const std::size_t n = ReadWindow(file, start, static_cast<std::size_t>(end - start), window.data());
  for (std::size_t k = n >= 4 ? n - 4 + 1 : 0; k-- > 0;) {
    const std::uint8_t* p = window.data() + k;
    if (std::memcmp(p, "LAME", 4) == 0) {
      FVendorID = u"LAME";
      for (std::size_t j = k + 4; j < std::min(n, k + 8); ++j) FVendorID.push_back(static_cast<char16_t>(window[j]));
      return;
    }
    if (std::memcmp(p, "GOGO", 4) == 0) {
      FVendorID = u"GOGO";
      return;
    }
  }
}

bool TMPEGaudio::ReadFromFile(const std::filesystem::path& fileName) {
  Reset();
  FBytesRead = 0;
  TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
  FFileLength = file.Size();
  FID3v2Size = LeadingID3v2Size(file, FFileLength, &FBytesRead, &FClaimedTagEnd);

  // Frames are looked for in the audio only: the tags at the end (ID3v1,
  // APE, Lyrics3) hold texts, which may look like frames, and a save
  // rewrites them.
  FAudioEnd = FindAudioEnd(file);
  auto audioFrom = [&](std::int64_t offset) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(FAudioEnd - offset, 0, static_cast<std::int64_t>(kMpegWindowSize)));
  };
  std::vector<std::uint8_t> window(kMpegWindowSize);
  const std::size_t got = ReadWindow(file, FID3v2Size, audioFrom(FID3v2Size), window.data());
  FindFrame(window.data());
  if (FClaimedTagEnd > 0) {
    // A tag claims the whole file: what looks like a frame inside it is
    // audio only when more frames follow it, as the tag reader decides too;
    // otherwise the file is all tag, and has no audio to search.
    if (FFrame.Found && FID3v2Size + FFrame.Position < FClaimedTagEnd &&
        !FramesFollow(window.data(), got, static_cast<std::size_t>(FFrame.Position)))
      FFrame = TMpegFrameData();
    if (!FFrame.Found) {
      Reset();
      return true;
    }
  }
  if (!FFrame.Found && got == kMpegWindowSize) {
    // The middle of the audio, not of the file: a large tag (a cover) must
    // never be searched for frames.
    const std::int64_t middle = FID3v2Size + (FAudioEnd - FID3v2Size) / 2;
    ReadWindow(file, middle, audioFrom(middle), window.data());
    FindFrame(window.data());
  }
  if (FFrame.Found && !FVBR.Found) FindVendorAtEnd(file);
  if (!FFrame.Found) Reset();
  return true;
}

std::u16string TMPEGaudio::Version() const { return kVersionTexts[FFrame.VersionID & 3]; }
std::u16string TMPEGaudio::Layer() const { return kLayerTexts[FFrame.LayerID & 3]; }
std::u16string TMPEGaudio::ChannelMode() const { return kModeTexts[std::min<int>(FFrame.ModeID, 4)]; }
std::u16string TMPEGaudio::Emphasis() const { return kEmphasisTexts[FFrame.EmphasisID & 3]; }

int TMPEGaudio::SampleRate() const { return MpegTableSampleRate(FFrame); }

bool TMPEGaudio::HasVBRFrames() const { return FFrame.Found && FVBR.Found && FVBR.Frames > 0; }

std::int64_t TMPEGaudio::AudioLength() const {
  return std::max<std::int64_t>(0, FAudioEnd - FID3v2Size - FFrame.Position);
}

int TMPEGaudio::BitRate() const {
  if (!HasVBRFrames()) return MpegTableBitRate(FFrame);
  const std::int64_t coefficient = Coefficient(FFrame);
  if (coefficient == 0) return 0;
  // A byte count the header does not give (or cannot hold) is the audio length.
  const std::int64_t bytes = FVBR.Bytes > 0 ? FVBR.Bytes : FAudioEnd - FID3v2Size;
  const std::int64_t frames = FVBR.Frames;
  // (bytes / frames - padding) * sample rate / coefficient / 1000, exactly.
  const std::int64_t n = (bytes - PaddingSize(FFrame) * frames) * MpegTableSampleRate(FFrame);
  return ClampToInt32(RoundDiv(n, frames * coefficient * 1000));
}

std::int32_t TMPEGaudio::Frames() const {
  if (!FFrame.Found) return 0;
  if (FVBR.Found) return std::max<std::int32_t>(0, FVBR.Frames);
  if (FInfoFrames > 0) return FInfoFrames;
  const int length = GetFrameLength(FFrame);
  if (length <= 0) return 0;
  return ClampToInt32(RoundDiv(AudioLength(), length));
}

std::int32_t TMPEGaudio::Duration() const {
  if (!FFrame.Found) return 0;
  // A frame count from a Xing, VBRI or Info header is exact; the length
  // of the audio is only an estimate.
  const std::int32_t frames = HasVBRFrames() ? FVBR.Frames : FInfoFrames;
  if (frames > 0) {
    const std::int64_t sampleRate = MpegTableSampleRate(FFrame);
    if (sampleRate == 0) return 0;
    return ClampToInt32(RoundDiv(std::int64_t(Coefficient(FFrame)) * 8 * frames, sampleRate));
  }
  const std::int64_t bitRate = MpegTableBitRate(FFrame);
  if (bitRate == 0) return 0;
  return ClampToInt32(RoundDiv(AudioLength() * 8, bitRate * 1000));
}

int TMPEGaudio::EncoderID() const {
  if (!FFrame.Found) return 0;
  auto startsWith = [](const std::u16string& s, std::u16string_view prefix) { return s.starts_with(prefix); };
  if (FVBR.Found) {
    if (FVBR.ID == "VBRI") return 2;
    if (startsWith(FVBR.VendorID, u"LAME")) return 3;
    if (startsWith(FVBR.VendorID, u"GOGO") || startsWith(FVBR.VendorID, u"MPGE")) return 5;
    return 1;
  }
  const TMpegFrameData& f = FFrame;
  int id = f.OriginalBit && f.ProtectionBit ? 3 : 2;
  if (MpegTableBitRate(f) <= 160 && f.ModeID == 0) id = 4;
  if (f.CopyrightBit && f.OriginalBit && !f.ProtectionBit) id = 1;
  if (f.Xing && f.OriginalBit) id = 1;
  if (f.ModeID == 2 && f.ProtectionBit) id = 6;
  if (startsWith(FVendorID, u"GOGO")) id = 5;
  if (startsWith(FVendorID, u"LAME")) id = 3;
  return id;
}

std::u16string TMPEGaudio::Encoder() const {
  const int id = EncoderID();
  std::u16string text = kEncoderTexts[id];
  if (id != 3) return text;
  const std::u16string& mark = FVendorID.empty() ? FVBR.VendorID : FVendorID;
  auto digit = [&](std::size_t k) { return mark[k] >= u'0' && mark[k] <= u'9'; };
  if (mark.size() >= 8 && digit(4) && mark[5] == u'.' && digit(6) && digit(7)) text += u" " + mark.substr(4, 4);
  return text;
}

bool TMPEGaudio::Valid() const {
  if (!FFrame.Found || Duration() < 1) return false;
  if (FVBR.Found) return true;
  const int bitRate = BitRate();
  return bitRate > 7 && bitRate < 449;
}

}  // namespace quillora
