// The thumbnail handler's sizes, decoding and shrinking, on real files.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UnitThumbnailProvider.h"
#include "vtnMusicFilesLibrary.h"

using namespace quillora;
using namespace quillora::shellext;
using namespace quillora::test;

namespace {

// Builds w * h pixels of three bytes each, in the order r, g, b.
TRgbImage Solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  TRgbImage image;
  image.Width = w;
  image.Height = h;
  for (std::uint32_t i = 0; i < w * h; ++i) image.Pixels.insert(image.Pixels.end(), {r, g, b});
  return image;
}

TEST(ThumbnailSize, ShrinksTheLongerSideToTheEdge) {
  struct Case {
    std::uint32_t W, H, Edge, ExpectW, ExpectH;
  };
  // The longer side becomes Edge and the other side is scaled in proportion: 300x301 at 300 gives
  // 300 * 300 / 301 = 299.0, so 299x300. Images smaller than the edge stay as they are (200x150).
  // A non-empty side never drops below 1, even at edge 0, while 0x0 stays 0x0. Low fractions go
  // down: 2x5 at 3 gives 3 * 2 / 5 = 1.2, so 1.
  const Case cases[] = {
      {600, 600, 256, 256, 256}, {1000, 500, 256, 256, 128}, {500, 1000, 256, 128, 256},
      {200, 150, 256, 200, 150}, {1001, 3, 256, 256, 1},     {300, 301, 300, 299, 300},
      {300, 300, 300, 300, 300}, {300, 300, 96, 96, 96},     {5000, 1, 16, 16, 1},
      {3, 5000, 1, 1, 1},        {10, 10, 0, 1, 1},          {0, 0, 256, 0, 0},
      {2, 5, 3, 1, 3},           {4, 5, 3, 2, 3},            {10, 25, 3, 1, 3},
  };
  for (const auto& c : cases) {
    auto [w, h] = ThumbnailSize(c.W, c.H, c.Edge);
    EXPECT_EQ(w, c.ExpectW) << c.W << "x" << c.H << " at " << c.Edge;
    EXPECT_EQ(h, c.ExpectH) << c.W << "x" << c.H << " at " << c.Edge;
  }
  // Halves go to the even neighbour.
  EXPECT_EQ(ThumbnailSize(8, 3, 4).second, 2u);  // 4 x 3 / 8 = 1.5 -> 2
  EXPECT_EQ(ThumbnailSize(8, 7, 4).second, 4u);  // 4 x 7 / 8 = 3.5 -> 4
  EXPECT_EQ(ThumbnailSize(8, 5, 4).second, 2u);  // 4 x 5 / 8 = 2.5 -> 2
}

TEST(ThumbnailDecode, EveryCoverKindAndTheAverage) {
  // Left half red, right half blue: the shrunk middle column mixes them.
  TRgbImage halves = Solid(300, 300, 255, 0, 0);
  for (std::uint32_t y = 0; y < 300; ++y)
    for (std::uint32_t x = 150; x < 300; ++x) {
      // The pixel offset is (y * 300 + x) * 3; red goes to 0 and blue to 255 for the right half.
      std::uint8_t* p = &halves.Pixels[(y * 300 + x) * 3];
      p[0] = 0;
      p[2] = 255;
    }
  for (TImageFormat format : {TImageFormat::Jpeg, TImageFormat::Png, TImageFormat::Gif, TImageFormat::Bmp}) {
    // Quality 95 is passed for every format; since JPEG is lossy, the colour checks below use
    // thresholds instead of exact values.
    const TBytes bytes = EncodeImage(halves, format, 95);
    TRgbImage thumb = CoverToThumbnail(bytes, 96);
    ASSERT_EQ(thumb.Width, 96u) << int(format);
    ASSERT_EQ(thumb.Height, 96u);
    ASSERT_EQ(thumb.Pixels.size(), 96u * 96 * 3);
    // Row 48, columns 10 and 85 lie well away from the blended middle column.
    const std::uint8_t* left = &thumb.Pixels[(48 * 96 + 10) * 3];
    const std::uint8_t* right = &thumb.Pixels[(48 * 96 + 85) * 3];
    EXPECT_GT(left[0], 200) << int(format);
    EXPECT_LT(left[2], 60) << int(format);
    EXPECT_GT(right[2], 200) << int(format);
    // Never enlarged.
    TRgbImage same = CoverToThumbnail(bytes, 1000);
    EXPECT_EQ(same.Width, 300u);
  }
  // A BM prefix alone does not make a bitmap: decoding throws instead of returning an image.
  EXPECT_ANY_THROW(CoverToThumbnail(Bytes("BM this is not a bitmap at all"), 96));
  EXPECT_ANY_THROW(CoverToThumbnail(Bytes("neither JPEG nor anything else"), 96));
}

TEST(ThumbnailFromFile, CoverOrNothing) {
  TempDir dir;
  fs::path song = dir / "cover.mp3";
  fs::copy_file(SourcePath("samples/sample.mp3"), song);
  TFileTagData d;
  ASSERT_TRUE(LoadTagsFromFile(d, song, nullptr, true));
  // A 1000x500 PNG becomes the cover, so a 256 thumbnail must be 256x128.
  TBytes png = EncodeImage(Solid(1000, 500, 10, 200, 30), TImageFormat::Png, 0);
  ASSERT_TRUE(SaveTagsToFile(d, song, &png));
  TRgbImage picture;
  ASSERT_EQ(MakeThumbnail(song, 256, picture), kS_OK);
  EXPECT_EQ(picture.Width, 256u);
  EXPECT_EQ(picture.Height, 128u);
  // Pixels[1] is the green byte of the first pixel; the tolerance of 2 allows for resampling.
  EXPECT_NEAR(picture.Pixels[1], 200, 2);

  TBytes notABitmap = Bytes("BM but then nothing a bitmap reader can use");
  notABitmap.resize(200, 0x41);
  ASSERT_TRUE(SaveTagsToFile(d, song, &notABitmap));
  // An undecodable cover gives kS_FALSE, not an exception, just like no cover, a missing file or a
  // file that is not audio below.
  EXPECT_EQ(MakeThumbnail(song, 256, picture), kS_FALSE);

  TBytes none;
  ASSERT_TRUE(SaveTagsToFile(d, song, &none));
  EXPECT_EQ(MakeThumbnail(song, 256, picture), kS_FALSE);
  EXPECT_EQ(MakeThumbnail(dir / "missing.mp3", 256, picture), kS_FALSE);
  WriteBytes(dir / "text.txt", Bytes("hello"));
  EXPECT_EQ(MakeThumbnail(dir / "text.txt", 256, picture), kS_FALSE);
}

}  // namespace
