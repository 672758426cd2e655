// Cover image helpers of the front (type, MIME type, header sizes, resizing)
// and the image codecs and scaler beneath them. The same cases run on the
// portable codecs and on the Windows Imaging Component.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "TestSupport.h"
#include "vtnCoverArt.h"
#include "vtnErrors.h"
#include "vtnImageCodec.h"

namespace quillora {
namespace {

using test::ReadBytes;
using test::SourcePath;

// Channels are plain ints rather than bytes, so ColourNear can subtract them without wrapping and
// tables can write colours as braced integers. MakeImage narrows them to bytes when it stores a
// pixel, so callers keep each channel within 0 to 255.
struct TRgb {
  int R, G, B;
};

// Lets gtest print a colour as "(R,G,B)". ColourNear's failure messages use it to show the pixel
// it found next to the one it expected.
std::ostream& operator<<(std::ostream& os, const TRgb& c) {
  return os << "(" << c.R << "," << c.G << "," << c.B << ")";
}

// Red, green, blue and white are the four quadrant colours of Quadrants. Black joins white, red
// and blue in the bitmap palette kBmpColours.
const TRgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kBlack{0, 0, 0};

// Reads a sample image from tests/data/images under the source tree. Tests that depend on the
// bytes being there assert that the result is not empty before they use it.
TBytes Fixture(const std::string& name) { return ReadBytes(SourcePath("tests/data/images/" + name)); }

// Pixels are stored row by row, three bytes per pixel in R, G, B order, at offset (y * width + x)
// * 3. For example, 37 x 23 gives 2553 bytes. The size is computed in size_t so a large width
// times height does not wrap in 32 bits. The callback is called once for each pixel, top row
// first, left to right, and tests that draw random colours rely on that order.
TRgbImage MakeImage(std::uint32_t width, std::uint32_t height, const std::function<TRgb(std::uint32_t, std::uint32_t)>& at) {
  TRgbImage image;
  image.Width = width;
  image.Height = height;
  image.Pixels.resize(std::size_t(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const TRgb c = at(x, y);
      // This uses the same row-major offset that PixelAt and the pixel-by-pixel checks read back.
      std::uint8_t* p = &image.Pixels[(std::size_t(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(c.R);
      p[1] = static_cast<std::uint8_t>(c.G);
      p[2] = static_cast<std::uint8_t>(c.B);
    }
  return image;
}

// Four flat quadrants: red, green / blue, white.
TRgbImage Quadrants(std::uint32_t width, std::uint32_t height) {
  // The split is at width / 2 and height / 2 with integer division. For width 37, columns 0 to 17
  // are red or blue and columns 18 to 36 are green or white. For height 23, the bottom half starts
  // at row 11.
  return MakeImage(width, height, [=](std::uint32_t x, std::uint32_t y) {
    const bool right = x >= width / 2, bottom = y >= height / 2;
    return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
  });
}

// Nothing is bounds-checked here. ColourNear checks the coordinates first, and the other callers
// stay within sizes they have just asserted.
TRgb PixelAt(const TRgbImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.Pixels[(std::size_t(y) * image.Width + x) * 3];
  return {p[0], p[1], p[2]};
}

::testing::AssertionResult ColourNear(const TRgbImage& image, std::uint32_t x, std::uint32_t y, TRgb expected,
                                      int tolerance) {
  // A decode that came out smaller than expected fails with a message here, instead of reading
  // past the end of Pixels.
  if (x >= image.Width || y >= image.Height)
    return ::testing::AssertionFailure() << "(" << x << "," << y << ") lies outside the image";
  const TRgb c = PixelAt(image, x, y);
  // The tolerance applies to each channel on its own and is inclusive. With tolerance 12, (243,
  // 12, 0) still counts as red.
  if (std::abs(c.R - expected.R) <= tolerance && std::abs(c.G - expected.G) <= tolerance &&
      std::abs(c.B - expected.B) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << c << ", expected " << expected
                                       << " +-" << tolerance;
}

// For the 37 x 23 images used in the codec tests, the samples fall at (9,5), (27,5), (9,17) and
// (27,17). Each of these is several pixels away from the split at column 18 and row 11.
void ExpectQuadrants(const TRgbImage& image, int tolerance) {
  const std::uint32_t w = image.Width, h = image.Height;
  // Sample the middle of each quadrant, away from the edges a lossy codec blurs.
  EXPECT_TRUE(ColourNear(image, w / 4, h / 4, kRed, tolerance));
  EXPECT_TRUE(ColourNear(image, 3 * w / 4, h / 4, kGreen, tolerance));
  EXPECT_TRUE(ColourNear(image, w / 4, 3 * h / 4, kBlue, tolerance));
  EXPECT_TRUE(ColourNear(image, 3 * w / 4, 3 * h / 4, kWhite, tolerance));
}

// The caller must pass a size no larger than bytes.size(). The copy is exactly that long, so a
// reader that goes one byte too far touches memory outside the vector's allocation.
TBytes Prefix(const TBytes& bytes, std::size_t size) {
  return TBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// Appends the parts in the order given. Together with the byte helpers below, it builds image
// headers field by field.
TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Keeps only the low 16 bits, least significant byte first. Le16(60000) gives 0x60, 0xEA, and
// higher bits are dropped without notice.
TBytes Le16(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
TBytes Le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
// Big-endian forms, which the PNG and JPEG headers need. Be16 also drops everything above 16 bits.
TBytes Be16(std::uint32_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
TBytes Be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }

// A bitwise CRC-32 in its reflected form, starting from all ones and inverted at the end.
// PngHeader needs it because each PNG chunk ends with this checksum over its type and data.
std::uint32_t Crc32(const TBytes& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : data) {
    crc ^= b;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise. The constant is
    // therefore XORed in only after a 1 bit is shifted out, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG signature and header chunk (with a correct checksum), nothing more.
TBytes PngHeader(std::uint32_t width, std::uint32_t height) {
  // The IHDR body holds width and height, then bit depth 8 and colour type 2 (8-bit truecolour),
  // then zero compression, filter and interlace bytes. That is 17 bytes counting the type.
  const TBytes body = Concat({test::Bytes("IHDR"), Be32(width), Be32(height), {8, 2, 0, 0, 0}});
  // Signature (8 bytes), length 13, body (17) and CRC (4) make 33 bytes. The length counts only
  // the data after the type, and the CRC covers type and data but not the length.
  return Concat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Be32(13), body, Be32(Crc32(body))});
}

// The frame header of a JPEG tells whether it is baseline (C0) or progressive (C2).
int JpegFrameMarker(const TBytes& jpeg) {
  // Starts just past the start-of-image marker and walks segment by segment. It stops at the first
  // byte that is not 0xFF, so it suits only the well-formed output of the encoder, and it returns
  // -1 if no frame marker is found first.
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const int marker = jpeg[i + 1];
    // C4 is the Huffman-table segment, and C8 and CC are also segments rather than frames. Every
    // other marker from C0 to CF is a frame header, and its second byte tells baseline (C0) from
    // progressive (C2).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return marker;
    // The two-byte length counts itself but not the marker. The next marker is therefore at i + 2
    // + length.
    i += 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
  }
  return -1;
}

// Wine's imaging component writes every JPEG with one fixed quality.
bool RunningUnderWine() {
#ifdef _WIN32
  // Wine's ntdll exports wine_get_version and Windows' ntdll does not. Finding that export is
  // enough to tell the two apart; the module handle needs no release.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

// ------------------------------------------------------------ type and MIME

TEST(CoverImageType, FirstBytesDecideTypeAndMime) {
  // Each case gives a stream and the type and MIME type expected for it. Unknown streams are
  // expected to report image/jpeg as their MIME type.
  struct TCase {
    const char* Name;
    TBytes Stream;
    TCoverImageType Type;
    const char16_t* Mime;
  };
  // Pads the magic bytes with zeros to an exact length. The table shows that length matters: a
  // JPEG or GIF signature in 9 bytes reads as unknown, while in 10 bytes it is recognised.
  auto padded = [](TBytes head, std::size_t size) {
    head.resize(size, 0);
    return head;
  };
  // Recognition is case-sensitive (a lower-case "png" is unknown). A RIFF/WEBP stream is not one
  // of the four types and falls back to unknown.
  const TCase cases[] = {
      {"empty", {}, citUnknown, u"image/jpeg"},
      {"jpeg of 10 bytes", padded({0xFF, 0xD8, 0xFF}, 10), citJpeg, u"image/jpeg"},
      {"jpeg of 9 bytes", padded({0xFF, 0xD8, 0xFF}, 9), citUnknown, u"image/jpeg"},
      {"jpeg without third FF", padded({0xFF, 0xD8, 0x00}, 20), citUnknown, u"image/jpeg"},
      {"png", padded({0x89, 'P', 'N', 'G'}, 10), citPng, u"image/png"},
      {"png of 25 bytes", padded({0x89, 'P', 'N', 'G'}, 25), citPng, u"image/png"},
      {"png in lower case", padded({0x89, 'p', 'n', 'g'}, 10), citUnknown, u"image/jpeg"},
      {"gif", padded({'G', 'I', 'F', '8', '9', 'a'}, 10), citGif, u"image/gif"},
      {"gif of 9 bytes", padded({'G', 'I', 'F', '8', '9', 'a'}, 9), citUnknown, u"image/jpeg"},
      {"bmp", padded({'B', 'M'}, 10), citBmp, u"image/bmp"},
      {"riff", test::Bytes("RIFF....WEBPVP8 "), citUnknown, u"image/jpeg"},
      {"nine bytes of anything", test::Bytes("123456789"), citUnknown, u"image/jpeg"},
  };
  // SCOPED_TRACE puts the case name on any failure inside the loop, since the two expectations
  // alone do not say which row failed.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The type and the MIME type are expected to agree for every row: when the type is unknown,
    // the MIME type is image/jpeg.
    EXPECT_EQ(GetCoverImageType(c.Stream), c.Type);
    EXPECT_EQ(GetCoverImageMimeType(c.Stream), std::u16string(c.Mime));
  }
}

// ------------------------------------------------------------ header sizes

struct TFixtureInfo {
  const char* File;
  TCoverImageType Type;
  TImageFormat Format;
  std::uint32_t Width, Height;
};

// These widths and heights must match the files in tests/data/images. The table is shared by the
// header test, the prefix-and-damage test and the decoder robustness test, so a new fixture added
// here is run through all three.
const TFixtureInfo kFixtures[] = {
    {"progressive.jpg", citJpeg, TImageFormat::Jpeg, 64, 48},
    {"cmyk.jpg", citJpeg, TImageFormat::Jpeg, 40, 30},
    {"gray.jpg", citJpeg, TImageFormat::Jpeg, 16, 8},
    {"alpha.png", citPng, TImageFormat::Png, 32, 16},
    {"gray16.png", citPng, TImageFormat::Png, 16, 8},
    {"graya.png", citPng, TImageFormat::Png, 16, 8},
    {"rgba16.png", citPng, TImageFormat::Png, 16, 8},
    {"interlaced.png", citPng, TImageFormat::Png, 9, 16},
    {"transparent.gif", citGif, TImageFormat::Gif, 20, 10},
    {"interlaced.gif", citGif, TImageFormat::Gif, 8, 16},
    {"rgb24.bmp", citBmp, TImageFormat::Bmp, 30, 20},
};

// Each fixture is checked three ways: its type, the size read from its header, and the properties
// record built from the whole stream.
TEST(CoverImageSize, ReadsTheHeadersOfRealFiles) {
  for (const TFixtureInfo& f : kFixtures) {
    SCOPED_TRACE(f.File);
    const TBytes bytes = Fixture(f.File);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(GetCoverImageType(bytes), f.Type);
    // The sizes start at 1 rather than 0. A reader that left them untouched would then show up as
    // a wrong size rather than pass by accident.
    std::uint32_t w = 1, h = 1;
    GetCoverImageSize(bytes, f.Type, w, h);
    EXPECT_EQ(w, f.Width);
    EXPECT_EQ(h, f.Height);

    TCoverImageProperties props;
    // The properties take the stream by pointer because a null pointer is allowed and means no
    // cover (see FilledFromTheStream). The height field is spelled Heigth in
    // TCoverImageProperties.
    FillCoverImageProperties(&bytes, props);
    EXPECT_TRUE(props.IsExists);
    EXPECT_EQ(props.ImageType, f.Type);
    EXPECT_EQ(props.FileSize, bytes.size());
    EXPECT_EQ(props.Width, f.Width);
    EXPECT_EQ(props.Heigth, f.Height);
  }
}

TEST(CoverImageSize, ReadsWhatOurEncodersWrite) {
  // The odd sizes 37 x 23 catch a width and a height that are swapped or rounded to even.
  const TRgbImage image = Quadrants(37, 23);
  const std::pair<TImageFormat, TCoverImageType> formats[] = {{TImageFormat::Jpeg, citJpeg},
                                                              {TImageFormat::Png, citPng},
                                                              {TImageFormat::Gif, citGif},
                                                              {TImageFormat::Bmp, citBmp}};
  // The size read from the header of each format the encoder writes must give back the same 37 x
  // 23.
  for (auto [format, type] : formats) {
    SCOPED_TRACE(static_cast<int>(type));
    const TBytes bytes = EncodeImage(image, format, 80);
    EXPECT_EQ(GetCoverImageType(bytes), type);
    std::uint32_t w = 0, h = 0;
    GetCoverImageSize(bytes, type, w, h);
    EXPECT_EQ(w, 37u);
    EXPECT_EQ(h, 23u);
  }
}

TEST(CoverImageSize, FollowsTheHeaderRules) {
  struct TCase {
    const char* Name;
    TBytes Stream;
    TCoverImageType Type;
    std::uint32_t Width, Height;
  };
  // A baseline frame header holds precision 8, then height 300, then width 400, then zero bytes
  // for the rest. Height comes first in the header, so the expected size is 400 x 300.
  const TBytes sof0 = Concat({{0xFF, 0xC0}, Be16(17), {8}, Be16(300), Be16(400), TBytes(12, 0)});
  // An APP0 segment that the reader has to skip, using its length of 16 (the two length bytes,
  // "JFIF" and ten zeros).
  const TBytes app0 = Concat({{0xFF, 0xE0}, Be16(16), test::Bytes("JFIF"), TBytes(10, 0)});
  // The 14-byte file header is "BM" plus 12 zeros. It is followed by a 40-byte information header
  // with width -10 and height INT32_MIN, 54 bytes in all. The absolute value of INT32_MIN is
  // 0x80000000, which fits only as unsigned. Cutting one byte leaves 53 bytes and yields 0 x 0.
  TBytes bmpHeader = Concat({test::Bytes("BM"), TBytes(12, 0), Le32(40), Le32(0xFFFFFFF6u) /* -10 */,
                             Le32(0x80000000u) /* INT32_MIN */, TBytes(28, 0)});
  // A global colour table full of image separators must be skipped.
  const TBytes gif = Concat({test::Bytes("GIF89a"), Le16(99), Le16(99), {0x81, 0, 0}, TBytes(12, 0x2C),
                             {0x21, 0xFE, 1, 'x', 0}, {0x2C}, Le16(1), Le16(2), Le16(33), Le16(44), {0, 0x3B}});
  // Several rows pass the type explicitly, so the size reader is run with the type it is given
  // even when recognition would say otherwise. The last two rows show that the type alone picks
  // the reader.
  const TCase cases[] = {
      {"jpeg after an APP0 segment", Concat({{0xFF, 0xD8}, app0, sof0}), citJpeg, 400, 300},
      {"jpeg with a fill byte", Concat({{0xFF, 0xD8, 0xFF, 0xFF}, sof0}), citJpeg, 400, 300},
      {"jpeg with a restart marker, which skips one byte", Concat({{0xFF, 0xD8, 0xFF, 0xD0, 0x00}, sof0}), citJpeg,
       400, 300},
      {"jpeg of 8 bytes", {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 1}, citJpeg, 0, 0},
      {"jpeg with a segment length below 2", Concat({{0xFF, 0xD8, 0xFF, 0xE1, 0, 0}, TBytes(20, 0xFF)}), citJpeg, 0, 0},
      {"jpeg with a segment running past the end", Concat({{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0}, TBytes(20, 0)}),
       citJpeg, 0, 0},
      {"jpeg frame header cut short", Concat({{0xFF, 0xD8}, app0, {0xFF, 0xC0, 0, 17, 8, 1}}), citJpeg, 0, 0},
      {"png takes the low halves", PngHeader(0x00012345, 0x00020010), citPng, 0x2345, 0x0010},
      {"png of 25 bytes", Prefix(PngHeader(640, 480), 25), citPng, 0, 0},
      {"bmp takes absolute values", bmpHeader, citBmp, 10, 0x80000000u},
      {"bmp information header cut short", Prefix(bmpHeader, bmpHeader.size() - 1), citBmp, 0, 0},
      {"gif skips the global colour table", gif, citGif, 33, 44},
      {"gif without an image", Prefix(gif, 30), citGif, 0, 0},
      {"unknown type has no reader", Concat({{0xFF, 0xD8}, app0, sof0}), citUnknown, 0, 0},
      {"wrong type for the data", PngHeader(640, 480), citJpeg, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The sizes start at 7, so a row that expects 0 x 0 proves the reader wrote zeros rather than
    // leaving the values alone.
    std::uint32_t w = 7, h = 7;
    GetCoverImageSize(c.Stream, c.Type, w, h);
    EXPECT_EQ(w, c.Width);
    EXPECT_EQ(h, c.Height);
  }
}

// The frame header is found as a decoder finds it: every kind of frame,
// any number of fill bytes before a marker, stray bytes between segments;
// a scan or the end of the image before any frame ends the search. (The
// reader once knew only C0 to C3 and one fill byte, so the size of a huge
// picture of another kind went unseen and it was decoded at full size.)
TEST(CoverImageSize, FindsTheJpegFrameHeaderAsADecoderDoes) {
  // An APP0 and a Huffman-table segment sit between the start of the image and the frame header.
  // The search has to step over both by their lengths.
  const TBytes app0 = Concat({{0xFF, 0xE0}, Be16(16), test::Bytes("JFIF"), TBytes(10, 0)});
  const TBytes dht = Concat({{0xFF, 0xC4}, Be16(20), TBytes(18, 0x11)});
  // Builds a frame header of any kind with height 4112 first and width 15624 second. A correct
  // reader therefore reports 15624 x 4112.
  auto frame = [](std::uint8_t marker) {
    return Concat({{0xFF, marker}, Be16(17), {8}, Be16(4112), Be16(15624), TBytes(12, 0)});
  };
  // Every marker from C0 to CF that is a frame. C4, C8 and CC are left out because they are
  // segments, as the table below also checks.
  for (std::uint8_t m = 0xC0; m <= 0xCF; ++m) {
    if (m == 0xC4 || m == 0xC8 || m == 0xCC) continue;
    SCOPED_TRACE(testing::Message() << "marker " << std::hex << int(m));
    std::uint32_t w = 0, h = 0;
    GetCoverImageSize(Concat({{0xFF, 0xD8}, app0, dht, frame(m)}), citJpeg, w, h);
    EXPECT_EQ(w, 15624u);
    EXPECT_EQ(h, 4112u);
  }
  struct TCase {
    const char* Name;
    TBytes Stream;
    std::uint32_t Width, Height;
  };
  // Fill bytes, stray non-marker bytes and standalone markers (stuffed zero, restart) must be
  // stepped over. A start-of-scan or end-of-image marker met before any frame ends the search with
  // 0 x 0, even though a frame follows.
  const TCase cases[] = {
      {"two fill bytes", Concat({{0xFF, 0xD8}, app0, {0xFF, 0xFF}, frame(0xC5)}), 15624, 4112},
      {"five fill bytes after the start", Concat({{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, frame(0xC0)}), 15624,
       4112},
      {"stray bytes between segments", Concat({{0xFF, 0xD8}, app0, {0x12, 0x00, 0x34}, frame(0xC9)}), 15624, 4112},
      {"a stuffed zero and a restart marker", Concat({{0xFF, 0xD8, 0xFF, 0x00, 0xFF, 0xD3}, frame(0xC2)}), 15624, 4112},
      {"C8 and CC are segments, not frames",
       Concat({{0xFF, 0xD8, 0xFF, 0xC8}, Be16(6), Be16(9), Be16(9), {0xFF, 0xCC}, Be16(4), {1, 2}, frame(0xCF)}),
       15624, 4112},
      {"a scan before any frame", Concat({{0xFF, 0xD8}, app0, {0xFF, 0xDA}, Be16(8), TBytes(6, 0), frame(0xC0)}), 0,
       0},
      {"the end of the image before any frame", Concat({{0xFF, 0xD8}, app0, {0xFF, 0xD9}, frame(0xC0)}), 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The sizes start at 7 again, so the two rows that expect 0 x 0 prove the sizes were cleared.
    std::uint32_t w = 7, h = 7;
    GetCoverImageSize(c.Stream, citJpeg, w, h);
    EXPECT_EQ(w, c.Width);
    EXPECT_EQ(h, c.Height);
  }

  // What our encoder writes, with its frame marker made each other kind and
  // fill bytes before every marker, reads the same.
  TBytes jpeg = EncodeImage(Quadrants(37, 23), TImageFormat::Jpeg, 80);
  // The copy starts after the start-of-image marker. Before each marker (0xFF followed by a byte
  // other than 00 or FF), three more 0xFF bytes go in, so the marker ends up preceded by four 0xFF
  // bytes.
  TBytes filled = {0xFF, 0xD8};
  for (std::size_t i = 2; i < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && i + 1 < jpeg.size() && jpeg[i + 1] != 0x00 && jpeg[i + 1] != 0xFF) {
      filled.insert(filled.end(), {0xFF, 0xFF, 0xFF});
      // Past the first scan only entropy-coded data and the end follow.
      if (jpeg[i + 1] == 0xDA) {
        // From the first scan on, the rest is copied unchanged, marker included. The break skips
        // the push below, so the 0xFF at i is not added twice.
        filled.insert(filled.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(i), jpeg.end());
        break;
      }
    }
    filled.push_back(jpeg[i]);
  }
  // Each other frame kind is put in place of the encoder's C0 in the filled copy. The search
  // matches the last 0xFF of the run of fill bytes, so the change lands on the marker byte itself.
  for (std::uint8_t m : {0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF}) {
    SCOPED_TRACE(testing::Message() << "marker " << std::hex << int(m));
    TBytes kind = filled;
    bool patched = false;
    for (std::size_t i = 0; i + 1 < kind.size() && !patched; ++i)
      if (kind[i] == 0xFF && kind[i + 1] == 0xC0) kind[i + 1] = m, patched = true;
    ASSERT_TRUE(patched);
    std::uint32_t w = 0, h = 0;
    GetCoverImageSize(kind, citJpeg, w, h);
    EXPECT_EQ(w, 37u);
    EXPECT_EQ(h, 23u);
  }
}

// Every prefix of every fixture and of damaged copies, read as every type:
// the readers must stay inside the buffer (AddressSanitizer watches) and end.
TEST(CoverImageSize, StaysInsideTruncatedAndDamagedData) {
  // A fixed seed makes every run damage the same bytes, so a failure here can be reproduced.
  std::mt19937 random(1234);
  const TCoverImageType types[] = {citJpeg, citPng, citGif, citBmp, citUnknown};
  for (const TFixtureInfo& f : kFixtures) {
    SCOPED_TRACE(f.File);
    const TBytes whole = Fixture(f.File);
    std::vector<TBytes> variants{whole};
    for (int i = 0; i < 20; ++i) {
      TBytes damaged = whole;
      // Four random positions in each copy get random values; a position may be hit twice. Twenty
      // such copies plus the intact file make 21 variants per fixture.
      for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
      variants.push_back(damaged);
    }
    for (const TBytes& v : variants)
      for (std::size_t n = 0; n <= v.size(); ++n) {
        const TBytes prefix = Prefix(v, n);  // allocated to the exact size
        for (TCoverImageType t : types) {
          std::uint32_t w = 0, h = 0;
          // The sizes are not checked. What counts is that each reader stays inside the exact-size
          // prefix and returns, for every type, including types that do not match the data.
          GetCoverImageSize(prefix, t, w, h);
        }
        TCoverImageProperties props;
        FillCoverImageProperties(&prefix, props);
        // The cover exists exactly when the stream has at least one byte, whatever those bytes
        // are.
        EXPECT_EQ(props.IsExists, n > 0);
      }
  }
}

TEST(CoverImageProperties, FilledFromTheStream) {
  TCoverImageProperties props;
  props.IsExists = true;
  props.ImageType = citPng;
  // All fields are set to non-zero values first. This shows that a null stream resets every one of
  // them rather than leaving them as they were.
  props.FileSize = props.Width = props.Heigth = 5;
  FillCoverImageProperties(nullptr, props);
  EXPECT_FALSE(props.IsExists);
  EXPECT_EQ(props.ImageType, citUnknown);
  EXPECT_EQ(props.FileSize, 0u);
  EXPECT_EQ(props.Width, 0u);
  EXPECT_EQ(props.Heigth, 0u);

  props.IsExists = true;
  props.Width = 5;
  const TBytes empty;
  // An empty stream counts as no cover, just like a null pointer, and clears the width that was
  // set beforehand.
  FillCoverImageProperties(&empty, props);
  EXPECT_FALSE(props.IsExists);
  EXPECT_EQ(props.Width, 0u);

  const TBytes nine = test::Bytes("123456789");
  // Nine bytes of unknown content do exist: the size is recorded, while the type stays unknown and
  // both sizes are 0.
  FillCoverImageProperties(&nine, props);
  EXPECT_TRUE(props.IsExists);
  EXPECT_EQ(props.ImageType, citUnknown);
  EXPECT_EQ(props.FileSize, 9u);
  EXPECT_EQ(props.Width, 0u);
  EXPECT_EQ(props.Heigth, 0u);

  // A PNG signature cut to 25 bytes is recognised as a PNG but gives no size, matching the 25-byte
  // row of FollowsTheHeaderRules.
  const TBytes png25 = Prefix(PngHeader(64, 32), 25);
  FillCoverImageProperties(&png25, props);
  EXPECT_TRUE(props.IsExists);
  EXPECT_EQ(props.ImageType, citPng);
  EXPECT_EQ(props.FileSize, 25u);
  EXPECT_EQ(props.Width, 0u);
  EXPECT_EQ(props.Heigth, 0u);
}

// ------------------------------------------------------------ scaler

TEST(ImageScale, AveragesTheCoveredAreaExactly) {
  // One row of three pixels into two: each target pixel covers one and a
  // half source pixels.
  TRgbImage row = MakeImage(3, 1, [](std::uint32_t x, std::uint32_t) {
    // Red is 0, 90, 180 and green is 255, 165, 75, so the two channels check the averaging in
    // opposite directions. Blue is constant and must stay 7 exactly.
    const int v = int(x) * 90;
    return TRgb{v, 255 - v, 7};
  });
  TRgbImage two = ScaleImageAreaAverage(row, 2, 1);
  ASSERT_EQ(two.Width, 2u);
  ASSERT_EQ(two.Height, 1u);
  // Green in the first pixel is (255 + 165/2) / 1.5 = 225. In the second it is (165/2 + 75) / 1.5
  // = 105. Tolerance 0 demands the exact rounded value.
  EXPECT_TRUE(ColourNear(two, 0, 0, {30, 225, 7}, 0));    // (0 + 90/2) / 1.5
  EXPECT_TRUE(ColourNear(two, 1, 0, {150, 105, 7}, 0));   // (90/2 + 180) / 1.5

  // 4 x 2 into 2 x 1: plain 2 x 2 blocks.
  TRgbImage block = MakeImage(4, 2, [](std::uint32_t x, std::uint32_t y) {
    // The left block averages (0 + 10 + 20 + 30) / 4 = 15. The right block sums to 401.
    const int v[2][4] = {{0, 10, 100, 200}, {20, 30, 50, 51}};
    return TRgb{v[y][x], 0, 255};
  });
  TRgbImage half = ScaleImageAreaAverage(block, 2, 1);
  EXPECT_TRUE(ColourNear(half, 0, 0, {15, 0, 255}, 0));
  EXPECT_TRUE(ColourNear(half, 1, 0, {100, 0, 255}, 0));  // 401 / 4 = 100.25

  // Rounding to nearest: 1 and 2 average to 1.5, which rounds up.
  TRgbImage pair = MakeImage(2, 1, [](std::uint32_t x, std::uint32_t) { return TRgb{int(x) + 1, 0, 0}; });
  // This pins rounding of the averaged value to the nearest integer, with an exact half going up.
  EXPECT_TRUE(ColourNear(ScaleImageAreaAverage(pair, 1, 1), 0, 0, {2, 0, 0}, 0));
}

// Compares the scaler against a brute-force integral: each target pixel is the overlap-weighted
// mean of every source pixel. This covers shrinking, enlarging and keeping one side the same.
TEST(ImageScale, MatchesTheAreaIntegralOnOddSizes) {
  std::mt19937 random(99);
  // Each entry is source width, source height, target width, target height. 3 x 3 into 5 x 4
  // enlarges; 10 x 3 into 10 x 1 shrinks only the height.
  const std::array<std::uint32_t, 4> sizes[] = {{7, 5, 3, 2}, {13, 11, 5, 7}, {10, 3, 10, 1}, {5, 9, 4, 9}, {3, 3, 5, 4}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " -> " + std::to_string(s[2]) + "x" +
                 std::to_string(s[3]));
    const TRgbImage source = MakeImage(s[0], s[1], [&](std::uint32_t, std::uint32_t) {
      return TRgb{int(random() % 256), int(random() % 256), int(random() % 256)};
    });
    const TRgbImage scaled = ScaleImageAreaAverage(source, s[2], s[3]);
    ASSERT_EQ(scaled.Width, s[2]);
    ASSERT_EQ(scaled.Height, s[3]);
    ASSERT_EQ(scaled.Pixels.size(), std::size_t(s[2]) * s[3] * 3);
    // fx and fy are the number of source pixels covered by one target pixel along each axis. For 7
    // into 3, fx is about 2.333.
    const double fx = double(s[0]) / s[2], fy = double(s[1]) / s[3];
    for (std::uint32_t ty = 0; ty < s[3]; ++ty)
      for (std::uint32_t tx = 0; tx < s[2]; ++tx)
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          for (std::uint32_t sy = 0; sy < s[1]; ++sy)
            for (std::uint32_t sx = 0; sx < s[0]; ++sx) {
              // The overlap between source column [sx, sx+1) and the target's span [tx*fx,
              // (tx+1)*fx), clamped at zero. With 7 into 3, target 1 spans [2.333, 4.667), so
              // source columns 2, 3 and 4 weigh 0.667, 1 and 0.667.
              const double ox = std::max(0.0, std::min(sx + 1.0, (tx + 1) * fx) - std::max(double(sx), tx * fx));
              const double oy = std::max(0.0, std::min(sy + 1.0, (ty + 1) * fy) - std::max(double(sy), ty * fy));
              sum += ox * oy * source.Pixels[(std::size_t(sy) * s[0] + sx) * 3 + c];
            }
          // The target's area in source pixels is fx times fy. Dividing by it turns the weighted
          // sum into the exact mean.
          const double exact = sum / (fx * fy);
          const int got = scaled.Pixels[(std::size_t(ty) * s[2] + tx) * 3 + c];
          // Correct rounding of the exact mean is never more than 0.5 away. The 1e-9 allows for
          // floating-point error in the reference sum.
          EXPECT_LE(std::abs(got - exact), 0.5 + 1e-9) << "at " << tx << "," << ty << " channel " << c;
        }
  }
}

TEST(ImageScale, EdgeCases) {
  const TRgbImage image = Quadrants(6, 4);
  const TRgbImage same = ScaleImageAreaAverage(image, 6, 4);
  // Scaling to the same size must reproduce the pixels byte for byte, with no averaging drift.
  EXPECT_EQ(same.Pixels, image.Pixels);
  // A zero target width or height gives an empty picture rather than an error.
  EXPECT_TRUE(ScaleImageAreaAverage(image, 0, 4).Pixels.empty());
  EXPECT_TRUE(ScaleImageAreaAverage(image, 3, 0).Pixels.empty());

  const TRgbImage flat = MakeImage(97, 61, [](std::uint32_t, std::uint32_t) { return TRgb{12, 200, 99}; });
  // A flat colour must stay exactly flat when shrunk by odd factors (97 to 13, 61 to 7). A
  // rounding bias would show up as a shifted channel.
  const TRgbImage small = ScaleImageAreaAverage(flat, 13, 7);
  for (std::uint32_t y = 0; y < 7; ++y)
    for (std::uint32_t x = 0; x < 13; ++x) ASSERT_TRUE(ColourNear(small, x, y, {12, 200, 99}, 0));

  TRgbImage broken = image;
  // A pixel buffer one byte short of width * height * 3 is refused with ETagError instead of being
  // read past its end.
  broken.Pixels.pop_back();
  EXPECT_THROW(ScaleImageAreaAverage(broken, 3, 2), ETagError);
}

// ------------------------------------------------------------ codecs

TEST(ImageCodec, RoundTripsEveryFormat) {
  const TRgbImage image = Quadrants(37, 23);
  struct TCase {
    TImageFormat Format;
    int Tolerance;
  };
  // The tolerance depends on the format. JPEG is lossy (32), GIF goes through a palette (8), and
  // PNG and BMP must come back exactly (0).
  const TCase cases[] = {{TImageFormat::Jpeg, 32}, {TImageFormat::Png, 0}, {TImageFormat::Gif, 8}, {TImageFormat::Bmp, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Format));
    const TBytes bytes = EncodeImage(image, c.Format, 90);
    const TRgbImage back = DecodeImage(bytes.data(), bytes.size(), c.Format);
    ASSERT_EQ(back.Width, 37u);
    ASSERT_EQ(back.Height, 23u);
    ASSERT_EQ(back.Pixels.size(), 37u * 23u * 3u);
    ExpectQuadrants(back, c.Tolerance);
    // Only the lossless formats are compared byte for byte with the source.
    if (c.Tolerance == 0) {
      EXPECT_EQ(back.Pixels, image.Pixels);
    }
  }
}

// A JPEG far larger than the box is decoded at a reduced scale, but never
// below the image fitted into the box, and with its colours; other formats
// and images within the box come at their own size.
TEST(ImageCodec, DecodesForABoxNoSmallerThanTheBox) {
  struct TCase {
    std::uint32_t Width, Height, Edge;
    // On platforms other than Windows the expected scaled size is the smallest eighth-step scale
    // that still covers the box. Windows is expected to return the full image instead.
    std::uint32_t ScaledWidth, ScaledHeight;  // libjpeg-turbo: the smallest n/8 that covers the box
  };
  const TCase cases[] = {
      {2000, 1000, 256, 500, 250},   // 1/8 gives 250 x 125: short of 256
      {2000, 1000, 250, 250, 125},   // 1/8 exactly
      {2000, 1000, 100, 250, 125},   // no smaller scale than 1/8
      {2000, 1000, 1000, 1000, 500},
      {2000, 1000, 1999, 2000, 1000},  // 7/8 is 1750: the full size
      {2000, 1000, 2000, 2000, 1000},  // fits already
      {1000, 2000, 256, 250, 500},     // portrait: the longer side decides
      {808, 600, 101, 101, 75},        // 1/8: 101 x 75, the short side's share of 101 is 75.0
      {808, 601, 101, 101, 76},        // 601 * 101 / 808 = 75.1 needs 76 rows; 1/8 gives 76 (601 / 8 rounded up)
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " into " + std::to_string(c.Edge));
    // The quadrant picture is encoded at quality 90 and then decoded for a square box of side
    // Edge.
    const TRgbImage image = Quadrants(c.Width, c.Height);
    const TBytes jpeg = EncodeImage(image, TImageFormat::Jpeg, 90);
    std::uint32_t fullWidth = 0, fullHeight = 0;
    // The full size is always reported through the two pointers, whatever scale the pixels come
    // at.
    const TRgbImage box = DecodeImageForBox(jpeg.data(), jpeg.size(), TImageFormat::Jpeg, c.Edge, &fullWidth, &fullHeight);
    EXPECT_EQ(fullWidth, c.Width);
    EXPECT_EQ(fullHeight, c.Height);
    ASSERT_EQ(box.Pixels.size(), std::size_t(box.Width) * box.Height * 3);
    // Never below the fitted box, whatever the decoder offers.
    const std::uint32_t longer = std::max(c.Width, c.Height);
    // The side of the fitted box, rounded up. For 808 x 601 into 101: needW = 101 and needH = (101
    // * 601 + 807) / 808 = 76. For 808 x 600 the same sum gives 75.
    const std::uint64_t needW = c.Width >= c.Height ? std::min(c.Edge, c.Width) : (std::uint64_t(c.Edge) * c.Width + longer - 1) / longer;
    const std::uint64_t needH = c.Height > c.Width ? std::min(c.Edge, c.Height) : (std::uint64_t(c.Edge) * c.Height + longer - 1) / longer;
    // A box larger than the picture cannot require more than the picture itself. The minimum with
    // the full size covers cases such as 2000 x 1000 into 2000.
    EXPECT_GE(box.Width, std::min<std::uint64_t>(needW, c.Width));
    EXPECT_GE(box.Height, std::min<std::uint64_t>(needH, c.Height));
#ifdef _WIN32
    // The expected size differs by platform, but the lower bound above holds on both.
    EXPECT_EQ(box.Width, c.Width);  // the Windows codecs decode the whole image
    EXPECT_EQ(box.Height, c.Height);
#else
    EXPECT_EQ(box.Width, c.ScaledWidth);
    EXPECT_EQ(box.Height, c.ScaledHeight);
#endif
    // The colours must survive the reduced decode, sampled in each quadrant.
    ExpectQuadrants(box, 32);
    // The thumbnail from the reduced decode matches the one from the full decode.
    const std::uint32_t tw = std::min<std::uint32_t>(box.Width, static_cast<std::uint32_t>(needW));
    const std::uint32_t th = std::min<std::uint32_t>(box.Height, static_cast<std::uint32_t>(needH));
    const TRgbImage viaBox = ScaleImageAreaAverage(box, tw, th);
    const TRgbImage full = DecodeImage(jpeg.data(), jpeg.size(), TImageFormat::Jpeg);
    const TRgbImage viaFull = ScaleImageAreaAverage(full, tw, th);
    ASSERT_EQ(viaBox.Pixels.size(), viaFull.Pixels.size());
    long long sum = 0;
    for (std::size_t i = 0; i < viaBox.Pixels.size(); ++i) {
      const int d = std::abs(int(viaBox.Pixels[i]) - int(viaFull.Pixels[i]));
      sum += d;
    }
    // The mean absolute difference per channel between the two thumbnails may be at most 2. Single
    // pixels may differ more at the colour edges.
    EXPECT_LE(double(sum) / double(viaBox.Pixels.size()), 2.0);
    ExpectQuadrants(viaBox, 32);
  }
  // Other formats: the whole image.
  const TRgbImage image = Quadrants(600, 300);
  // PNG and the other non-JPEG formats are decoded whole whatever the box. The 600 x 300 picture
  // comes back exact despite the 64-pixel box.
  const TBytes png = EncodeImage(image, TImageFormat::Png, 0);
  std::uint32_t w = 0, h = 0;
  const TRgbImage decoded = DecodeImageForBox(png.data(), png.size(), TImageFormat::Png, 64, &w, &h);
  EXPECT_EQ(decoded.Width, 600u);
  EXPECT_EQ(decoded.Height, 300u);
  EXPECT_EQ(w, 600u);
  EXPECT_EQ(h, 300u);
  EXPECT_EQ(decoded.Pixels, image.Pixels);
  // Damaged data fails as DecodeImage does.
  const TBytes garbage(100, 0x5A);
  // Called without the size pointers. Undecodable data throws ETagError here just as DecodeImage
  // does.
  EXPECT_THROW(DecodeImageForBox(garbage.data(), garbage.size(), TImageFormat::Jpeg, 64), ETagError);
}

TEST(ImageCodec, JpegOutputIsBaselineWithTheGivenQuality) {
  std::mt19937 random(7);
  // Random noise compresses poorly, so the quality setting shows up clearly in the output size.
  const TRgbImage noisy = MakeImage(64, 64, [&](std::uint32_t, std::uint32_t) {
    return TRgb{int(random() % 256), int(random() % 256), int(random() % 256)};
  });
  const TBytes low = EncodeImage(noisy, TImageFormat::Jpeg, 10);
  const TBytes high = EncodeImage(noisy, TImageFormat::Jpeg, 95);
  // Both qualities must produce a baseline frame (C0), never a progressive one.
  EXPECT_EQ(JpegFrameMarker(low), 0xC0);
  EXPECT_EQ(JpegFrameMarker(high), 0xC0);
  if (RunningUnderWine()) GTEST_SKIP() << "Wine ignores the JPEG quality";
  // The size comparison is skipped under Wine, which ignores the quality. Elsewhere, quality 10
  // must come out at less than half the size of quality 95.
  EXPECT_LT(low.size() * 2, high.size());
}

TEST(ImageCodec, EncoderRefusesAnEmptyImage) {
  TRgbImage empty;
  // An image with no pixels is refused, and so is one whose buffer (5 bytes) does not match 4 x 4
  // x 3.
  EXPECT_THROW(EncodeImage(empty, TImageFormat::Png, 80), ETagError);
  TRgbImage mismatched = Quadrants(4, 4);
  mismatched.Pixels.resize(5);
  EXPECT_THROW(EncodeImage(mismatched, TImageFormat::Jpeg, 80), ETagError);
}

TEST(ImageCodec, DecodesTheFixtures) {
  struct TSample {
    std::uint32_t X, Y;
    TRgb Colour;
    int Tolerance;
  };
  struct TCase {
    const char* File;
    TImageFormat Format;
    std::uint32_t Width, Height;
    std::vector<TSample> Samples;
  };
  // Each fixture gets its size and a few sampled colours with their own tolerances. Transparent
  // pixels are expected composed onto white.
  const TCase cases[] = {
      {"progressive.jpg", TImageFormat::Jpeg, 64, 48, {{8, 24, kRed, 10}, {56, 24, kBlue, 10}}},
      {"cmyk.jpg", TImageFormat::Jpeg, 40, 30, {{5, 15, {255, 255, 0}, 12}, {35, 15, {64, 64, 64}, 12}}},
      {"gray.jpg", TImageFormat::Jpeg, 16, 8, {{2, 4, {30, 30, 30}, 8}, {13, 4, {200, 200, 200}, 8}}},
      // Opaque red, half-transparent black and fully transparent, on white.
      {"alpha.png", TImageFormat::Png, 32, 16, {{4, 8, kRed, 0}, {19, 8, {128, 128, 128}, 2}, {28, 8, kWhite, 0}}},
      // 16-bit grey, 8-bit grey with alpha, 16-bit colour with alpha.
      {"gray16.png", TImageFormat::Png, 16, 8, {{3, 3, {40, 40, 40}, 1}, {12, 3, {220, 220, 220}, 1}}},
      {"graya.png", TImageFormat::Png, 16, 8, {{3, 3, {40, 40, 40}, 1}, {12, 3, kWhite, 0}}},
      {"rgba16.png", TImageFormat::Png, 16, 8, {{3, 3, kRed, 1}, {12, 3, kWhite, 1}}},
      {"interlaced.png",
       TImageFormat::Png,
       9,
       16,
       {{0, 3, kRed, 0}, {8, 4, kGreen, 0}, {5, 7, kGreen, 0}, {3, 8, kBlue, 0}, {1, 11, kBlue, 0}, {8, 15, kWhite, 0}}},
      {"transparent.gif", TImageFormat::Gif, 20, 10, {{3, 5, kGreen, 0}, {15, 5, kWhite, 0}}},
      // Rows stored in four passes; bands of four rows.
      {"interlaced.gif",
       TImageFormat::Gif,
       8,
       16,
       {{0, 3, kRed, 0}, {0, 4, kGreen, 0}, {7, 7, kGreen, 0}, {3, 8, kBlue, 0}, {0, 11, kBlue, 0}, {0, 12, kWhite, 0}}},
      // Stored bottom-up: the first stored rows are the blue bottom half.
      {"rgb24.bmp", TImageFormat::Bmp, 30, 20, {{15, 3, kRed, 0}, {15, 16, kBlue, 0}, {29, 19, kBlue, 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const TBytes bytes = Fixture(c.File);
    const TRgbImage image = DecodeImage(bytes.data(), bytes.size(), c.Format);
    ASSERT_EQ(image.Width, c.Width);
    ASSERT_EQ(image.Height, c.Height);
    ASSERT_EQ(image.Pixels.size(), std::size_t(c.Width) * c.Height * 3);
    // Samples are checked with EXPECT rather than ASSERT, so every wrong colour in a fixture is
    // reported, not only the first.
    for (const TSample& s : c.Samples) EXPECT_TRUE(ColourNear(image, s.X, s.Y, s.Colour, s.Tolerance));
  }
}

// Bitmaps in the layouts found in the wild, built byte by byte.
struct TBmpLayout {
  const char* Name;
  std::uint32_t HeaderSize;  // 12, 40 or 124
  std::uint16_t Bits;
  std::uint32_t Compression;  // 0 = RGB, 1 and 2 = run-length coded, 3 = bit fields
  // Written as a negative height in the 40- and 124-byte headers. The 12-byte core header has no
  // place for it, and its entries here are bottom-up.
  bool TopDown;
  // Used for 16-bit and 32-bit layouts with compression 3. A fourth mask adds alpha, which makes
  // the pixel at (1,1) transparent.
  std::vector<std::uint32_t> Masks;  // red, green, blue[, alpha]
};

// Palette order. Layouts with two colours use only black and white.
const TRgb kBmpColours[4] = {kBlack, kWhite, kRed, kBlue};
// Width 5 is odd, so rows need padding at every depth. At 24 bits, for example, a row of 15 bytes
// is padded to 16.
constexpr std::uint32_t kBmpWidth = 5, kBmpHeight = 3;

// Rows 0 and 2 differ for two colours as well as four, so a flip shows.
int BmpColourIndex(std::uint32_t x, std::uint32_t y, int colours) { return int(x + y * (y + 1) / 2) % colours; }

std::uint32_t PackMasked(TRgb c, const std::vector<std::uint32_t>& masks, int alpha) {
  // Finds the mask's lowest set bit and scales 0 to 255 down to the field's range with integer
  // division. For mask 0x07E0, shift is 5 and max is 63, so 255 becomes 63. Only 0 and 255 map
  // exactly, which is why the palette uses only those values.
  auto put = [](int value, std::uint32_t mask) -> std::uint32_t {
    if (!mask) return 0;
    unsigned shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const std::uint32_t max = mask >> shift;
    return (std::uint32_t(value) * max / 255) << shift;
  };
  std::uint32_t v = put(c.R, masks[0]) | put(c.G, masks[1]) | put(c.B, masks[2]);
  // Alpha is stored only when a fourth mask is given. Otherwise the alpha argument is dropped.
  if (masks.size() > 3) v |= put(alpha, masks[3]);
  return v;
}

// The pixel at (1,1) is fully transparent where the layout has alpha.
TBytes BuildBmp(const TBmpLayout& l) {
  const bool indexed = l.Bits <= 8;
  // One bit gives two colours. Four and eight bits both use the first four colours, so the
  // palettes stay small.
  const int colours = indexed ? std::min(4, 1 << l.Bits) : 4;
  TBytes header;
  if (l.HeaderSize == 12) {
    // The 12-byte core header: size, 16-bit width and height, one plane, and the bit count. It has
    // no compression field and no colour count.
    header = Concat({Le32(12), Le16(kBmpWidth), Le16(kBmpHeight), Le16(1), Le16(l.Bits)});
  } else {
    const std::int32_t height = l.TopDown ? -std::int32_t(kBmpHeight) : std::int32_t(kBmpHeight);
    // The 40-byte information header. The colour count matches the palette written below for
    // indexed layouts and is 0 otherwise.
    header = Concat({Le32(l.HeaderSize), Le32(kBmpWidth), Le32(std::uint32_t(height)), Le16(1), Le16(l.Bits),
                     Le32(l.Compression), Le32(0), Le32(2835), Le32(2835), Le32(indexed ? colours : 0), Le32(0)});
    if (l.HeaderSize > 40) {
      // In the 124-byte header the four masks follow right after the first 40 bytes. Masks that
      // are not given are written as 0.
      for (std::size_t i = 0; i < 4; ++i) {
        const TBytes m = Le32(i < l.Masks.size() ? l.Masks[i] : 0);
        header.insert(header.end(), m.begin(), m.end());
      }
      header.resize(l.HeaderSize, 0);
      header[56] = 'B';  // colour space "sRGB", stored backwards
      header[57] = 'G';
      header[58] = 'R';
      header[59] = 's';
    } else if (l.Compression == 3) {
      // With a 40-byte header, three masks follow the header directly. The builder counts them as
      // header bytes, so the pixel offset below includes them.
      for (std::size_t i = 0; i < 3; ++i) {
        const TBytes m = Le32(l.Masks[i]);
        header.insert(header.end(), m.begin(), m.end());
      }
    }
  }
  TBytes palette;
  if (indexed)
    for (int i = 0; i < colours; ++i) {
      const TRgb c = kBmpColours[i];
      // Palette entries are stored blue, green, red. The 40-byte and 124-byte layouts add a
      // fourth, reserved byte; the core header does not.
      palette.insert(palette.end(), {std::uint8_t(c.B), std::uint8_t(c.G), std::uint8_t(c.R)});
      if (l.HeaderSize != 12) palette.push_back(0);
    }
  // The old core header has no colour count: its table is always full.
  if (indexed && l.HeaderSize == 12) palette.resize(std::size_t(3) << l.Bits, 0);
  // Each row is padded to a multiple of 4 bytes. Five pixels take 4 bytes at 1 and 4 bits, 8 bytes
  // at 8 bits, 12 at 16 bits, 16 at 24 bits and 20 at 32 bits.
  const std::size_t stride = (kBmpWidth * l.Bits + 31) / 32 * 4;
  TBytes pixels(stride * kBmpHeight, 0);
  for (std::uint32_t row = 0; row < kBmpHeight; ++row) {
    // Bottom-up layouts store the bottom picture row first, so stored row 0 holds y = 2.
    const std::uint32_t y = l.TopDown ? row : kBmpHeight - 1 - row;
    std::uint8_t* p = &pixels[row * stride];
    for (std::uint32_t x = 0; x < kBmpWidth; ++x) {
      const int index = BmpColourIndex(x, y, colours);
      const TRgb c = kBmpColours[index];
      const int alpha = (x == 1 && y == 1) ? 0 : 255;
      switch (l.Bits) {
        case 1:
        case 4:
        case 8:
          // Indexes are packed with the most significant bits first. At 4 bits, x = 0 takes the
          // high nibble (shift 4) and x = 1 the low one (shift 0). At 1 bit, x = 3 goes to shift
          // 4.
          p[x * l.Bits / 8] |= std::uint8_t(index << (8 - l.Bits - (x * l.Bits) % 8));
          break;
        case 16: {
          // Without bit fields, 16-bit pixels use the 5-5-5 layout given here. Three masks mean
          // the alpha argument is dropped.
          const std::vector<std::uint32_t> m = l.Compression == 3 ? l.Masks : std::vector<std::uint32_t>{0x7C00, 0x3E0, 0x1F};
          const TBytes v = Le16(PackMasked(c, m, alpha));
          std::copy(v.begin(), v.end(), p + x * 2);
          break;
        }
        case 24:
          p[x * 3] = std::uint8_t(c.B);
          p[x * 3 + 1] = std::uint8_t(c.G);
          p[x * 3 + 2] = std::uint8_t(c.R);
          break;
        case 32: {
          // Without bit fields the fourth byte is unused, whatever it holds.
          const TBytes v = l.Compression == 3 ? Le32(PackMasked(c, l.Masks, alpha))
                                              : TBytes{std::uint8_t(c.B), std::uint8_t(c.G), std::uint8_t(c.R), 0x00};
          std::copy(v.begin(), v.end(), p + x * 4);
          break;
        }
      }
    }
  }
  // Run-length layouts replace the plain rows built above. The code always writes the bottom row
  // first, and both run-length entries in the table are bottom-up.
  if (l.Compression == 1 || l.Compression == 2) {
    // Run-length codes, bottom row first: that row as one literal run
    // (padded to an even length), the others as runs of one pixel each.
    const bool four = l.Compression == 2;
    pixels.clear();
    for (std::uint32_t row = 0; row < kBmpHeight; ++row) {
      const std::uint32_t y = kBmpHeight - 1 - row;
      if (row == 0) {
        // A zero byte followed by a count starts an absolute run of that many pixels, here all
        // five pixels of the bottom row.
        pixels.insert(pixels.end(), {0, std::uint8_t(kBmpWidth)});
        TBytes literal;
        for (std::uint32_t x = 0; x < kBmpWidth; ++x) {
          const std::uint8_t index = std::uint8_t(BmpColourIndex(x, y, colours));
          if (!four) literal.push_back(index);
          else if (x % 2 == 0) literal.push_back(std::uint8_t(index << 4));
          else literal.back() |= index;
        }
        // The absolute run is padded to an even number of bytes. At 4 bits, five pixels pack into
        // 3 bytes and are padded to 4.
        if (literal.size() % 2) literal.push_back(0);
        pixels.insert(pixels.end(), literal.begin(), literal.end());
      } else {
        for (std::uint32_t x = 0; x < kBmpWidth; ++x) {
          const std::uint8_t index = std::uint8_t(BmpColourIndex(x, y, colours));
          // An encoded run of one pixel. At 4 bits the byte holds two alternating nibbles, so both
          // are set to the same index.
          pixels.insert(pixels.end(), {1, four ? std::uint8_t(index << 4 | index) : index});
        }
      }
      // The escape {0, 0} ends a line. After the last row {0, 1} ends the bitmap instead.
      pixels.insert(pixels.end(), {0, std::uint8_t(row + 1 < kBmpHeight ? 0 : 1)});  // end of line, of bitmap
    }
  }
  // The pixel offset is the 14-byte file header, plus the information header with any masks, plus
  // the palette.
  const std::uint32_t offset = static_cast<std::uint32_t>(14 + header.size() + palette.size());
  // The file size field, then both reserved 16-bit fields written together as one zero Le32, then
  // the pixel offset.
  return Concat({test::Bytes("BM"), Le32(offset + static_cast<std::uint32_t>(pixels.size())), Le32(0), Le32(offset),
                 header, palette, pixels});
}

// Covers every depth, both row orders, both run-length forms, 5-5-5 and 5-6-5, bit fields with and
// without alpha, and the core header. BuildBmp's run-length code assumes a bottom-up layout.
const TBmpLayout kBmpLayouts[] = {
    {"1 bit", 40, 1, 0, false, {}},
    {"4 bits", 40, 4, 0, false, {}},
    {"8 bits", 40, 8, 0, false, {}},
    {"8 bits top-down", 40, 8, 0, true, {}},
    {"8 bits run-length coded", 40, 8, 1, false, {}},
    {"4 bits run-length coded", 40, 4, 2, false, {}},
    {"16 bits 5-5-5", 40, 16, 0, false, {}},
    {"16 bits 5-6-5 bit fields", 40, 16, 3, false, {0xF800, 0x07E0, 0x001F}},
    {"24 bits", 40, 24, 0, false, {}},
    {"24 bits top-down", 40, 24, 0, true, {}},
    {"32 bits top-down", 40, 32, 0, true, {}},
    {"32 bits bit fields", 40, 32, 3, false, {0xFF0000, 0xFF00, 0xFF}},
    {"32 bits version 5 header with alpha, top-down", 124, 32, 3, true, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    {"core header 8 bits", 12, 8, 0, false, {}},
    {"core header 24 bits", 12, 24, 0, false, {}},
};

TEST(ImageCodec, DecodesBitmapLayouts) {
  for (const TBmpLayout& l : kBmpLayouts) {
    SCOPED_TRACE(l.Name);
    const TBytes bytes = BuildBmp(l);
    std::uint32_t w = 0, h = 0;
    if (l.HeaderSize != 12) {  // the header reader knows only the 40-byte layout
      GetCoverImageSize(bytes, citBmp, w, h);
      EXPECT_EQ(w, kBmpWidth);
      EXPECT_EQ(h, kBmpHeight);
    }
    // Every pixel is then compared exactly. This catches flips, wrong palette order, packing
    // errors, wrong masks and padding that was not skipped.
    const TRgbImage image = DecodeImage(bytes.data(), bytes.size(), TImageFormat::Bmp);
    ASSERT_EQ(image.Width, kBmpWidth);
    ASSERT_EQ(image.Height, kBmpHeight);
    // The same colour count as BuildBmp, so the expected indexes match what was written.
    const int colours = l.Bits <= 8 ? std::min(4, 1 << l.Bits) : 4;
    const bool alpha = l.Masks.size() > 3;
    for (std::uint32_t y = 0; y < kBmpHeight; ++y)
      for (std::uint32_t x = 0; x < kBmpWidth; ++x) {
        // The transparent pixel is expected as white, composed onto white in the same way as the
        // PNG and GIF fixtures.
        const TRgb expected = alpha && x == 1 && y == 1 ? kWhite : kBmpColours[BmpColourIndex(x, y, colours)];
        EXPECT_TRUE(ColourNear(image, x, y, expected, 0));
      }
  }
}

TEST(ImageCodec, RefusesDamagedData) {
  const TBytes garbage = test::Bytes("this is not an image at all, not even close");
  for (TImageFormat f : {TImageFormat::Jpeg, TImageFormat::Png, TImageFormat::Gif, TImageFormat::Bmp}) {
    SCOPED_TRACE(static_cast<int>(f));
    // A zero length must throw as well, even though the pointer points at readable bytes.
    EXPECT_THROW(DecodeImage(garbage.data(), garbage.size(), f), ETagError);
    EXPECT_THROW(DecodeImage(garbage.data(), 0, f), ETagError);
  }
  // A PNG decoded as a JPEG and the other way round.
  const TBytes png = Fixture("alpha.png");
  // A valid image of one format passed to the decoder of another must fail with ETagError rather
  // than produce a picture.
  EXPECT_THROW(DecodeImage(png.data(), png.size(), TImageFormat::Jpeg), ETagError);
  const TBytes jpeg = Fixture("progressive.jpg");
  EXPECT_THROW(DecodeImage(jpeg.data(), jpeg.size(), TImageFormat::Png), ETagError);
}

// Headers that announce huge pictures are refused before the pixels are
// allocated.
TEST(ImageCodec, RefusesHugeImages) {
  // A 40-byte bitmap header claiming 40000 x 40000 at 24 bits, followed by only 64 bytes of data.
  // It must be refused from the header alone.
  const TBytes bmp = Concat({test::Bytes("BM"), Le32(0), Le32(0), Le32(54), Le32(40), Le32(40000), Le32(40000), Le16(1),
                             Le16(24), Le32(0), Le32(0), Le32(0), Le32(0), Le32(0), Le32(0), TBytes(64, 0)});
  EXPECT_THROW(DecodeImage(bmp.data(), bmp.size(), TImageFormat::Bmp), ETagError);

  // A valid PNG header for 30000 x 30000 followed straight by IEND, with no image data at all.
  const TBytes png = Concat({PngHeader(30000, 30000), Be32(0), test::Bytes("IEND"), Be32(Crc32(test::Bytes("IEND")))});
  EXPECT_THROW(DecodeImage(png.data(), png.size(), TImageFormat::Png), ETagError);

  // Both the logical screen and the image descriptor claim 60000 x 60000, with a small global
  // colour table and a tiny data block.
  const TBytes gif = Concat({test::Bytes("GIF89a"), Le16(60000), Le16(60000), {0x80, 0, 0}, TBytes(6, 0), {0x2C},
                             Le16(0), Le16(0), Le16(60000), Le16(60000), {0, 2, 2, 0x4C, 0x01, 0, 0x3B}});
  EXPECT_THROW(DecodeImage(gif.data(), gif.size(), TImageFormat::Gif), ETagError);

  // A JPEG whose frame header claims 60000 x 60000 (more than the pixel cap).
  TBytes jpeg = EncodeImage(Quadrants(16, 16), TImageFormat::Jpeg, 80);
  // The height sits at i + 5 and i + 6 and the width at i + 7 and i + 8 of the baseline frame
  // header. The bound i + 9 keeps all four writes inside the buffer.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 0xEA;  // 0xEA60 = 60000
      jpeg[i + 6] = 0x60;
      jpeg[i + 7] = 0xEA;
      jpeg[i + 8] = 0x60;
      break;
    }
  EXPECT_THROW(DecodeImage(jpeg.data(), jpeg.size(), TImageFormat::Jpeg), ETagError);
}

// Builds about 40 evenly spaced prefixes: the step is 1 + size / 40, so a 400-byte file is cut at
// 1, 12, 23 and so on. It also builds 40 copies with three random bytes overwritten. Any exception
// type other than ETagError escapes and fails the test.
void CheckDamagedCopiesDecodeOrFail(const TBytes& whole, TImageFormat format, std::mt19937& random) {
  std::vector<TBytes> variants;
  for (std::size_t n = 1; n < whole.size(); n += 1 + whole.size() / 40) variants.push_back(Prefix(whole, n));
  for (int i = 0; i < 40; ++i) {
    TBytes damaged = whole;
    for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    variants.push_back(damaged);
  }
  for (const TBytes& v : variants) {
    try {
      // A decode that succeeds must be non-empty in width, within kMaxDecodedSide on both sides,
      // and have exactly width * height * 3 bytes of pixels.
      const TRgbImage image = DecodeImage(v.data(), v.size(), format);
      EXPECT_GT(image.Width, 0u);
      EXPECT_LE(image.Width, kMaxDecodedSide);
      EXPECT_LE(image.Height, kMaxDecodedSide);
      EXPECT_EQ(image.Pixels.size(), std::size_t(image.Width) * image.Height * 3);
    } catch (const ETagError& e) {
      // A failure must carry a message, not merely the right exception type.
      EXPECT_FALSE(e.Message().empty());
    }
  }
}

// Cut and damaged copies of every fixture and bitmap layout either decode
// to a consistent picture or fail with our error; nothing else may happen.
TEST(ImageCodec, SurvivesTruncatedAndDamagedFiles) {
  // One generator is shared by all fixtures and layouts in a fixed order. The damage therefore
  // depends on the earlier file sizes, but it repeats from run to run.
  std::mt19937 random(4321);
  for (const TFixtureInfo& f : kFixtures) {
    SCOPED_TRACE(f.File);
    CheckDamagedCopiesDecodeOrFail(Fixture(f.File), f.Format, random);
  }
  for (const TBmpLayout& l : kBmpLayouts) {
    SCOPED_TRACE(l.Name);
    CheckDamagedCopiesDecodeOrFail(BuildBmp(l), TImageFormat::Bmp, random);
  }
}

// ------------------------------------------------------------ resizing

struct TDecoded {
  // Pairs the type read from the first bytes with the decoded picture, so a resize test can check
  // both the format and the size in one step.
  TCoverImageType Type;
  TRgbImage Image;
};

// Decodes a stream with the format its first bytes suggest. An unknown type is tried as a JPEG,
// which then fails with ETagError.
TDecoded DecodeStream(const TBytes& stream) {
  const TCoverImageType type = GetCoverImageType(stream);
  TImageFormat format = TImageFormat::Jpeg;
  if (type == citPng) format = TImageFormat::Png;
  if (type == citGif) format = TImageFormat::Gif;
  if (type == citBmp) format = TImageFormat::Bmp;
  return {type, DecodeImage(stream.data(), stream.size(), format)};
}

TEST(ResizeCoverArt, ShrinksABigJpegToFitTheBox) {
  TBytes stream = EncodeImage(Quadrants(1200, 900), TImageFormat::Jpeg, 90);
  // Returns true because the stream changed. The 1200 x 900 picture fits 600 as 600 x 450, and the
  // result must be a baseline JPEG.
  ASSERT_TRUE(ResizeCoverArt(stream, 600, 70, false));
  const TDecoded d = DecodeStream(stream);
  EXPECT_EQ(d.Type, citJpeg);
  EXPECT_EQ(d.Image.Width, 600u);
  EXPECT_EQ(d.Image.Height, 450u);
  EXPECT_EQ(JpegFrameMarker(stream), 0xC0);
  // Large flat quadrants survive area averaging and quality 70 within 12. This is tighter than the
  // 32 allowed for the decoder alone.
  ExpectQuadrants(d.Image, 12);
}

TEST(ResizeCoverArt, KeepsTheAspectRatioRoundingHalvesToEven) {
  struct TCase {
    std::uint32_t Width, Height;
    int Max;
    std::uint32_t NewWidth, NewHeight;
  };
  // The longer side becomes Max, and the shorter side is scaled and rounded with halves going to
  // the even neighbour. For example, 12 x 1600 gives 12 * 600 / 1600 = 4.5, which becomes 4; 20 x
  // 1600 gives 7.5, which becomes 8. The shorter side never drops below 1.
  const TCase cases[] = {
      {1000, 700, 600, 600, 420},
      {700, 1000, 600, 420, 600},
      {601, 601, 600, 600, 600},
      {601, 600, 600, 600, 599},  // 599.0017
      {12, 1600, 600, 4, 600},    // 4.5 rounds to 4
      {1600, 12, 600, 600, 4},
      {20, 1600, 600, 8, 600},    // 7.5 rounds to 8
      {1, 2000, 600, 1, 600},     // 0.3 would be no pixel at all
      {2000, 1, 600, 600, 1},
      {3, 700, 600, 3, 600},      // 2.57
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    // Lossless PNG sources keep the PNG format, so only the size is under test.
    TBytes stream = EncodeImage(Quadrants(c.Width, c.Height), TImageFormat::Png, 0);
    ASSERT_TRUE(ResizeCoverArt(stream, c.Max, 70, false));
    const TDecoded d = DecodeStream(stream);
    EXPECT_EQ(d.Type, citPng);
    EXPECT_EQ(d.Image.Width, c.NewWidth);
    EXPECT_EQ(d.Image.Height, c.NewHeight);
  }
}

TEST(ResizeCoverArt, KeepsTheFormatOfBigImages) {
  const std::pair<TImageFormat, TCoverImageType> formats[] = {
      {TImageFormat::Png, citPng}, {TImageFormat::Gif, citGif}, {TImageFormat::Bmp, citBmp}};
  for (auto [format, type] : formats) {
    SCOPED_TRACE(static_cast<int>(type));
    // Each format shrinks 80 x 40 into a box of 20 and keeps its own type: PNG, GIF and BMP are
    // not turned into JPEG unless that is asked for.
    TBytes stream = EncodeImage(Quadrants(80, 40), format, 0);
    ASSERT_TRUE(ResizeCoverArt(stream, 20, 70, false));
    const TDecoded d = DecodeStream(stream);
    EXPECT_EQ(d.Type, type);
    EXPECT_EQ(d.Image.Width, 20u);
    EXPECT_EQ(d.Image.Height, 10u);
    ExpectQuadrants(d.Image, 8);
  }
}

TEST(ResizeCoverArt, ConvertsToJpegOnRequest) {
  const TBytes png = EncodeImage(Quadrants(100, 80), TImageFormat::Png, 0);

  TBytes untouched = png;
  // A picture already inside the box, with no conversion asked for, returns false and keeps its
  // bytes.
  EXPECT_FALSE(ResizeCoverArt(untouched, 600, 70, false));
  EXPECT_EQ(untouched, png);

  TBytes converted = png;
  // Conversion alone, at the original 100 x 80, still counts as a change and yields a baseline
  // JPEG.
  ASSERT_TRUE(ResizeCoverArt(converted, 600, 90, true));
  TDecoded d = DecodeStream(converted);
  EXPECT_EQ(d.Type, citJpeg);
  EXPECT_EQ(d.Image.Width, 100u);
  EXPECT_EQ(d.Image.Height, 80u);
  EXPECT_EQ(JpegFrameMarker(converted), 0xC0);
  ExpectQuadrants(d.Image, 12);

  // Big and converted: scaled as well.
  TBytes both = png;
  ASSERT_TRUE(ResizeCoverArt(both, 50, 90, true));
  d = DecodeStream(both);
  EXPECT_EQ(d.Type, citJpeg);
  EXPECT_EQ(d.Image.Width, 50u);
  EXPECT_EQ(d.Image.Height, 40u);

  // A small JPEG needs nothing, even with conversion asked for.
  const TBytes jpeg = Fixture("progressive.jpg");
  TBytes small = jpeg;
  // A JPEG that already fits needs neither scaling nor conversion, so it is left byte for byte.
  EXPECT_FALSE(ResizeCoverArt(small, 600, 70, true));
  EXPECT_EQ(small, jpeg);

  // The fixtures with transparency become JPEGs composed on white.
  TBytes gif = Fixture("transparent.gif");
  ASSERT_TRUE(ResizeCoverArt(gif, 600, 95, true));
  d = DecodeStream(gif);
  EXPECT_EQ(d.Type, citJpeg);
  // The green opaque part keeps its colour, and the transparent part comes out white once
  // converted.
  EXPECT_TRUE(ColourNear(d.Image, 2, 5, kGreen, 12));
  EXPECT_TRUE(ColourNear(d.Image, 17, 5, kWhite, 12));
}

TEST(ResizeCoverArt, LeavesUndecodableStreamsAlone) {
  struct TCase {
    const char* Name;
    TBytes Stream;
  };
  const TBytes jpeg = EncodeImage(Quadrants(64, 64), TImageFormat::Jpeg, 80);
  // Every stream here either has no recognised type or fails to decode. The box of 10 is small
  // enough that any decodable picture would have needed scaling.
  const TCase cases[] = {
      {"empty", {}},
      {"nine bytes", test::Bytes("123456789")},
      {"png signature then garbage", Concat({PngHeader(800, 800), TBytes(100, 0x55)})},
      {"gif signature then garbage", Concat({test::Bytes("GIF89a"), TBytes(100, 0x55)})},
      {"bmp signature then garbage", Concat({test::Bytes("BM"), TBytes(100, 0x55)})},
      {"jpeg cut after its header", Prefix(jpeg, 40)},
      {"text", test::Bytes("just some words, long enough to look like something")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool toJpeg : {false, true}) {
      TBytes stream = c.Stream;
      // Both with and without conversion, the result is false and the stream is left exactly as it
      // was.
      EXPECT_FALSE(ResizeCoverArt(stream, 10, 70, toJpeg));
      EXPECT_EQ(stream, c.Stream);
    }
  }
}

TEST(ResizeCoverArt, ABoxWithoutRoomChangesNothing) {
  const TBytes png = EncodeImage(Quadrants(30, 20), TImageFormat::Png, 0);
  // A box of 0 or less leaves no room for any picture. The call returns false and leaves the
  // stream alone, even with conversion asked for.
  for (int max : {0, -5}) {
    TBytes stream = png;
    EXPECT_FALSE(ResizeCoverArt(stream, max, 70, true));
    EXPECT_EQ(stream, png);
  }
}

}  // namespace
}  // namespace quillora
