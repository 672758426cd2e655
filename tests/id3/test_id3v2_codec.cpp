// The ID3v2 codec on byte buffers: reading versions 2.2, 2.3 and 2.4 with
// their encodings, unsynchronisation, extended headers, footers and frame
// format flags; conversion to version 2.3; damaged tags.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "TestSupport.h"
#include "test_id3v2_builders.h"
#include "vtnAnsiCodePage.h"
#include "vtnErrors.h"
#include "vtnTagData.h"
#include "vtnTagID3v2.h"

using namespace quillora;
using namespace quillora::test;
using namespace quillora::id3test;

namespace {

// Fixture for the codec tests. SetUp pins the ANSI code page to 1252 so that every text conversion
// that depends on it sees one fixed page. TearDown restores the page that was current when the
// fixture was built.
class ID3v2Codec : public ::testing::Test {
 protected:
  void SetUp() override { SetAnsiCodePage(1252); }
  // FSavedCodePage is set by its initialiser when gtest constructs the fixture, which happens
  // before SetUp changes the page. Restoring it here returns the process to the page it had before
  // the test.
  void TearDown() override { SetAnsiCodePage(FSavedCodePage); }

  // Returns a fresh tag read from the buffer. Any ETagError from LoadFromStream propagates to the
  // caller, which the damaged-tag tests rely on.
  static TID3v2Tag Load(const TBytes& bytes) {
    TID3v2Tag tag;
    tag.LoadFromStream(bytes);
    return tag;
  }
  // Runs GetTagData on a freshly loaded tag. A null cover means the caller wants no picture bytes.
  static TFileTagData Fields(const TBytes& bytes, TBytes* cover = nullptr) {
    TFileTagData d;
    Load(bytes).GetTagData(d, cover);
    return d;
  }
  // Loads and writes again: the version 2.3 tag the codec makes of the bytes.
  static TWrittenTag Resaved(const TBytes& bytes) {
    TID3v2Tag tag = Load(bytes);
    TBytes out;
    // SaveToStream writes version 2.3 with no padding, as
    // SaveToStreamWritesVersion23WithoutPadding checks, so ReadWrittenTag sees only the converted
    // frames.
    tag.SaveToStream(out);
    return ReadWrittenTag(out);
  }

  unsigned FSavedCodePage = GetAnsiCodePage();
};

// Fits in the single-byte code page and is used only with encoding 0. kChinese needs Unicode and
// is used only with encodings 1 to 3.
const std::u16string kAccented = u"Café crème";
const std::u16string kChinese = u"月亮代表我的心";

}  // namespace

TEST_F(ID3v2Codec, ReadsEveryTextEncodingOfEveryVersion) {
  // One row per version and encoding byte. Version 2.2 rows stop at encoding 1, while 2.3 and 2.4
  // rows also cover encodings 2 and 3.
  struct Case {
    int major;
    int enc;
    std::u16string text;
  } cases[] = {
      {2, 0, kAccented}, {2, 1, kChinese},  {3, 0, kAccented}, {3, 1, kChinese}, {3, 2, kChinese},
      {3, 3, kChinese},  {4, 0, kAccented}, {4, 1, kChinese},  {4, 2, kChinese}, {4, 3, kChinese},
  };
  for (const Case& c : cases) {
    // The trace names the version and encoding in any failure raised inside this iteration.
    SCOPED_TRACE(testing::Message() << "version 2." << c.major << " encoding " << c.enc);
    TBytes frames;
    // Each version has its own frame header builder: three-letter ids for 2.2, four-letter ids for
    // 2.3 and 2.4. Title and comment carry the same text, so both frame kinds are checked for each
    // encoding.
    if (c.major == 2)
      frames = Cat({Frame22("TT2", TextBody(c.enc, c.text)), Frame22("COM", CommBody(c.enc, "eng", u"", c.text))});
    else if (c.major == 3)
      frames = Cat({Frame23("TIT2", TextBody(c.enc, c.text)), Frame23("COMM", CommBody(c.enc, "eng", u"", c.text))});
    else
      frames = Cat({Frame24("TIT2", TextBody(c.enc, c.text)), Frame24("COMM", CommBody(c.enc, "eng", u"", c.text))});
    // The tag is built with 20 bytes of padding after the frames, so the reader must stop at the
    // zero bytes and not take them for a frame.
    TFileTagData d = Fields(Tag(c.major, frames, 20));
    EXPECT_TRUE(d.TagExists);
    // The reported version is "ID3v2." followed by the major number, for example "ID3v2.3" for
    // major 3.
    EXPECT_EQ(d.FileProperties.TagVersion, u"ID3v2." + IntToStr(c.major));
    EXPECT_EQ(d.Title, c.text);
    EXPECT_EQ(d.Comment, c.text);
  }
  // UTF-16 with a big-endian byte-order mark, and text with a terminator.
  TBytes frames = Cat({Frame23("TIT2", Cat({{1}, Utf16BEWithBom(kChinese), {0, 0}})),
                       Frame23("TALB", Cat({TextBody(0, u"Album"), {0}}))});
  // The title uses encoding 1 with a big-endian byte-order mark and a trailing 00 00, and the
  // album ends in a single zero. Both must come back without their terminators.
  TFileTagData d = Fields(Tag(3, frames));
  EXPECT_EQ(d.Title, kChinese);
  EXPECT_EQ(d.Album, u"Album");
}

TEST_F(ID3v2Codec, TextFramesWithSeveralValuesJoinThemWithSlashes) {
  // The encoding 0 and 3 values are separated by one zero byte. TPE1 also ends with a zero and
  // TCOM does not, and both must give two values: a trailing terminator adds no empty third value.
  TBytes frames = Cat({Frame24("TPE1", Cat({TextBody(3, u"Ann"), {0}, Encoded(3, u"Bob"), {0}})),
                       Frame24("TCOM", Cat({TextBody(0, u"Cy"), {0}, Encoded(0, u"Di")}))});
  TFileTagData d = Fields(Tag(4, frames));
  EXPECT_EQ(d.Artist, u"Ann/Bob");
  EXPECT_EQ(d.Composer, u"Cy/Di");

  // Each UTF-16 value has its own byte-order mark, in either order.
  frames = Cat({Frame24("TPE1", Cat({TextBody(1, u"Ann"), {0, 0}, Utf16BEWithBom(u"Bob"), {0, 0}})),
                Frame24("TXXX", Cat({DescValueBody(1, u"EpisodeID", u"one"), {0, 0}, Encoded(1, u"two")}))});
  // In UTF-16 the separator is 00 00. The TXXX whose description is "EpisodeID" fills d.EpisodeID,
  // so its two values "one" and "two" must join as "one/two".
  d = Fields(Tag(4, frames));
  EXPECT_EQ(d.Artist, u"Ann/Bob");
  EXPECT_EQ(d.EpisodeID, u"one/two");
}

TEST_F(ID3v2Codec, Utf16DescriptionsEndAtTheFirstAlignedDoubleZero) {
  // "A" followed by U+0100 puts 00 00 at an odd offset in both byte orders:
  // LE 41 00 00 01, BE 00 41 01 00 | 00 42.
  const std::u16string desc = u"A\u0100B";
  // Arbitrary picture bytes. The 3 expected from DecodeAPIC_ToStream later is the picture type
  // passed to ApicBody.
  const TBytes image = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  // Encoding 1 is UTF-16 with a byte-order mark and encoding 2 is UTF-16BE. The odd-offset 00 00
  // appears in both.
  for (int enc : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "encoding " << enc);
    // Every frame kind that has a description must split at the even-aligned 00 00. Splitting at
    // the odd one would cut the description after "A" and push its remaining bytes into the
    // content, text, URL, lyrics or image.
    TBytes frames = Cat({
        Frame23("COMM", CommBody(enc, "eng", desc, u"comment text")),
        Frame23("TXXX", DescValueBody(enc, desc, u"user text")),
        Frame23("WXXX", WxxxBody(enc, desc, "http://example.com/x")),
        Frame23("USLT", CommBody(enc, "eng", desc, u"la la")),
        Frame23("APIC", ApicBody(enc, "image/jpeg", 3, desc, image)),
    });
    TID3v2Tag tag = Load(Tag(3, frames));
    ASSERT_EQ(tag.CommFrames().Count(), 1u);
    EXPECT_EQ(tag.CommFrames().GetItem(0).UnicodeShortContent(), desc);
    EXPECT_EQ(tag.CommFrames().GetItem(0).UnicodeContent(), u"comment text");
    ASSERT_EQ(tag.TXXXFrames().Count(), 1u);
    EXPECT_EQ(tag.TXXXFrames().GetItem(0).UnicodeDescription(), desc);
    EXPECT_EQ(tag.TXXXFrames().GetItem(0).UnicodeText(), u"user text");
    ASSERT_EQ(tag.WXXXFrames().Count(), 1u);
    EXPECT_EQ(tag.WXXXFrames().GetItem(0).UnicodeDescription(), desc);
    EXPECT_EQ(tag.WXXXFrames().GetItem(0).URL(), "http://example.com/x");
    // Unsynchronised lyrics are held as a single frame, not as a list like the comment, TXXX and
    // WXXX frames.
    EXPECT_EQ(tag.UnsycLyricsFrame().UnicodeContentDescriptor, desc);
    EXPECT_EQ(tag.UnsycLyricsFrame().UnicodeLyrics, u"la la");
    TBytes cover;
    EXPECT_EQ(tag.DecodeAPIC_ToStream(0, &cover), 3);
    EXPECT_EQ(cover, image);
  }
}

TEST_F(ID3v2Codec, UnsynchronisedTagsAndFramesAreRestored) {
  // Bytes that unsynchronisation changes: FF E0, FF 00, FF 00 00, FF at the
  // end; a picture large enough to be read where it lies, its bytes restored
  // in the buffer read.
  TBytes image = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0x00, 0x00, 0x12};
  // A fixed seed gives the same image on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  // About a third of the bytes are FF and the rest are drawn from 00, 70, E0 and 50. For example 3
  // * 0x70 = 0x150, which the cast cuts to 0x50. This yields many FF E0 and FF 00 pairs that
  // unsynchronisation must escape.
  for (int i = 0; i < 20000; ++i) image.push_back(random() % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(random() % 4 * 0x70));
  // The image ends in FF, so the escape needed after a final FF is exercised too.
  image.insert(image.end(), {0xFF, 0xFF, 0xF1, 0xFF});
  const TBytes apic = ApicBody(0, "image/jpeg", 3, u"", image);
  // U+00FF becomes the byte FF in encoding 0, so the text frame is changed by unsynchronisation as
  // well.
  const TBytes title = TextBody(0, u"\u00ffTitle\u00ff");
  struct Case {
    const char* what;
    TBytes tag;
  } cases[] = {
      {"2.2, whole tag", Tag(2, Unsynchronise(Cat({Frame22("TT2", title), Frame22("PIC", Cat({{0}, B("JPG"), {3, 0}, image}))})),
                             0, 0x80)},
      {"2.3, whole tag", Tag(3, Unsynchronise(Cat({Frame23("TIT2", title), Frame23("APIC", apic)})), 0, 0x80)},
      {"2.4, frame flag", Tag(4, Cat({Frame24("TIT2", Unsynchronise(title), 0, 0x02),
                                      Frame24("APIC", Unsynchronise(apic), 0, 0x02)}))},
      {"2.4, tag flag", Tag(4, Cat({Frame24("TIT2", Unsynchronise(title), 0, 0x02), Frame24("APIC", Unsynchronise(apic), 0, 0x02)}),
                            0, 0x80)},
  };
  // Cases cover the whole-tag header flag 0x80 in 2.2 and 2.3 and the 2.4 frame flag 0x02. In the
  // last case the tag flag and frame flags are both set, but the bodies are unsynchronised only
  // once. Each case must give back the original title and image.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes cover;
    TFileTagData d = Fields(c.tag, &cover);
    EXPECT_EQ(d.Title, u"\u00ffTitle\u00ff");
    EXPECT_EQ(cover, image);
  }
}

TEST_F(ID3v2Codec, LargeBodiesReadInPlaceOutliveTheBufferAndTheTagTheyWereReadFrom) {
  // The picture is large enough to be read where it lies in the buffer, per the test name.
  TBytes image(60000);
  // A pattern that does not repeat with a short period, so a shifted or stale read shows as a
  // mismatch. For example, i = 251 gives 1757 + 1 = 1758, which is stored as 222.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const TBytes apic = ApicBody(0, "image/jpeg", 3, u"", image);
  const TBytes priv = Cat({B("owner"), {0}, TBytes(9000, 0x5A)});
  // Version 2.4 texts in UTF-8 and UTF-16BE become UTF-16 with a byte-order
  // mark; the image and the object stay where they are.
  const TBytes object(5000, 0x33);
  // A version 2.4 GEOB in encoding 2: MIME type, zero, file name, terminator, description,
  // terminator, object. geob23 is the same object as the save is expected to write it, in encoding
  // 1.
  const TBytes geob24 = Cat({{2}, B("application/x-a"), {0}, Encoded(2, u"fé.bin"), Terminator(2),
                             Encoded(2, u"Objét"), Terminator(2), object});
  const TBytes geob23 = Cat({{1}, B("application/x-a"), {0}, Encoded(1, u"fé.bin"), Terminator(1),
                             Encoded(1, u"Objét"), Terminator(1), object});
  struct Case {
    const char* what;
    TBytes tag;
    TBytes apic, priv, geob;  // the bodies a save writes
  } cases[] = {
      {"2.3", Tag(3, Cat({Frame23("TIT2", TextBody(0, u"Title")), Frame23("APIC", apic), Frame23("PRIV", priv)}), 100),
       apic, priv, {}},
      {"2.4, texts converted",
       Tag(4, Cat({Frame24("TIT2", TextBody(3, u"Title")), Frame24("APIC", ApicBody(3, "image/jpeg", 3, u"Désc", image)),
                   Frame24("PRIV", priv), Frame24("GEOB", geob24)})),
       ApicBody(1, "image/jpeg", 3, u"Désc", image), priv, geob23},
      // A version 2.2 picture gets a version 2.3 header; its image stays.
      {"2.2", Tag(2, Cat({Frame22("TT2", TextBody(0, u"Title")),
                          Frame22("PIC", Cat({{1}, B("JPG"), {3}, Encoded(1, u"Désc"), Terminator(1), image}))})),
       ApicBody(1, "image/JPG", 3, u"Désc", image), {}, {}},
  };
  // Each case runs twice: once with the buffer moved into the tag and once with it copied.
  for (const Case& c : cases)
  for (bool moved : {false, true}) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(moved ? "buffer handed over" : "buffer copied");
    // Optional so the copy can be assigned inside the scope below and still be used after the
    // source bytes and the original tag are destroyed.
    std::optional<TID3v2Tag> copy;
    {
      TBytes bytes = c.tag;
      TID3v2Tag tag;
      if (moved) {
        tag.LoadFromStream(std::move(bytes));
      } else {
        tag.LoadFromStream(bytes);
        // After a copying load, the caller's buffer is overwritten with EE. Any data the tag still
        // read from that buffer would no longer match the image.
        std::fill(bytes.begin(), bytes.end(), 0xEE);
      }
      // The copy is taken before the original reloads a different tag. Anything the copy shared
      // with the original would then show "Another" data or be gone when the scope ends.
      copy = tag;
      tag.LoadFromStream(Tag(3, Frame23("TIT2", TextBody(0, u"Another"))));
    }
    TBytes cover;
    // ShownPictureIndex selects the picture to decode. The call returns the picture type, 3.
    EXPECT_EQ(copy->DecodeAPIC_ToStream(copy->ShownPictureIndex(), &cover), 3);
    EXPECT_EQ(cover, image);
    TBytes out;
    copy->SaveToStream(out);
    // The save writes a 10-byte header and no padding, so NewSize covers exactly the frames. This
    // holds in all three cases.
    EXPECT_EQ(copy->NewSize() + 10, static_cast<std::int64_t>(out.size()));
    const TWrittenTag written = ReadWrittenTag(out);
    ASSERT_NE(written.First("APIC"), nullptr);
    EXPECT_EQ(written.First("APIC")->Body, c.apic);
    // The version 2.2 case has no PRIV or GEOB, so its empty expectations skip these checks.
    if (!c.priv.empty()) {
      ASSERT_NE(written.First("PRIV"), nullptr);
      EXPECT_EQ(written.First("PRIV")->Body, c.priv);
    }
    if (!c.geob.empty()) {
      ASSERT_NE(written.First("GEOB"), nullptr);
      EXPECT_EQ(written.First("GEOB")->Body, c.geob);
    }
  }
}

TEST_F(ID3v2Codec, ExtendedHeadersAreSkippedAndTheirSizesChecked) {
  const TBytes frames = Frame23("TIT2", TextBody(0, u"After the extended header"));
  // Version 2.3: the size excludes itself; version 2.4: a syncsafe size that includes itself.
  const TBytes ext23 = Cat({Be32(6), {0, 0}, Be32(0)});
  const TBytes ext24 = Cat({SyncSafe(6), {1, 0}});
  // The header flag 0x40 announces the extended header. The title must be found after it and after
  // the 10 bytes of padding.
  EXPECT_EQ(Fields(Tag(3, frames, 10, 0x40, 0, ext23)).Title, u"After the extended header");
  EXPECT_EQ(Fields(Tag(4, Frame24("TIT2", TextBody(0, u"After the extended header")), 10, 0x40, 0, ext24)).Title,
            u"After the extended header");

  // The damaged extended headers, in order: a size far beyond the tag; only two bytes, too short
  // to hold a size; a 2.4 size of 3, smaller than its own 6 fixed bytes; a size of 100000, beyond
  // the tag; and a first size byte 0x80, which is not syncsafe.
  const TBytes damaged[] = {
      Tag(3, frames, 0, 0x40, 0, Cat({Be32(0x7FFFFFF0), {0, 0}})),
      Tag(3, {}, 0, 0x40, 0, {0, 0}),
      Tag(4, frames, 0, 0x40, 0, Cat({SyncSafe(3), {1, 0}})),
      Tag(4, frames, 0, 0x40, 0, Cat({SyncSafe(100000), {1, 0}})),
      Tag(4, frames, 0, 0x40, 0, Cat({{0x80, 0, 0, 6}, {1, 0}})),
  };
  // Each one must fail with ETagError rather than load frames from the wrong offset.
  for (const TBytes& tag : damaged) {
    TID3v2Tag t;
    EXPECT_THROW(t.LoadFromStream(tag), ETagError);
  }
}

TEST_F(ID3v2Codec, AFooterTagIsReadToItsLastFrame) {
  const TBytes frames = Cat({Frame24("TIT2", TextBody(3, u"Title")), Frame24("TPE1", TextBody(3, u"Last frame"))});
  // Flag 0x10 plus footer=true gives a 2.4 tag followed by its footer, with no padding.
  const TBytes tag = Tag(4, frames, 0, 0x10, 0, {}, /*footer=*/true);
  // Audio follows the tag, so the reader must stop at the footer and not treat audio bytes as
  // frames.
  TID3v2Tag t = Load(Cat({tag, Mp3Audio(1)}));
  EXPECT_TRUE(t.HasFooter());
  // The size in the file includes the footer, since it equals the whole built tag.
  EXPECT_EQ(t.TagSizeInFile(), static_cast<std::int64_t>(tag.size()));
  TFileTagData d;
  t.GetTagData(d, nullptr);
  EXPECT_EQ(d.Title, u"Title");
  EXPECT_EQ(d.Artist, u"Last frame");

  // The footer flag without a footer after the tag area claims nothing of the audio.
  TBytes noFooter = Tag(4, frames, 0, 0x10);
  // Here the flag is set but no footer bytes follow. The tag size stays header plus frames, and
  // the bytes after it remain audio.
  TID3v2Tag u = Load(Cat({noFooter, Mp3Audio(1)}));
  EXPECT_FALSE(u.HasFooter());
  EXPECT_EQ(u.TagSizeInFile(), static_cast<std::int64_t>(noFooter.size()));
}

TEST_F(ID3v2Codec, CompressedFramesAreInflatedAndWrittenPlain) {
  // A long repeating text, so that Deflate makes the stored body smaller than the plain one.
  const std::u16string title = u"Compressed title, long enough to be worth compressing, compressed title";
  const TBytes body = TextBody(1, title);
  const TBytes z = Deflate(body);
  // The flag values follow the frame formats. In 2.3, 0x80 is compression and 0x20 grouping, and
  // the group byte comes after the 4-byte size. In 2.4, 0x08 is compression, 0x01 data length,
  // 0x40 grouping and 0x02 unsynchronisation, and the group byte comes before the syncsafe length.
  // The 0x0B case unsynchronises the length together with the data.
  struct Case {
    const char* what;
    TBytes tag;
  } cases[] = {
      {"2.3 compressed", Tag(3, Frame23("TIT2", Cat({Be32(static_cast<std::uint32_t>(body.size())), z}), 0, 0x80))},
      {"2.3 compressed and grouped",
       Tag(3, Frame23("TIT2", Cat({Be32(static_cast<std::uint32_t>(body.size())), {0x42}, z}), 0, 0xA0))},
      {"2.4 compressed with data length",
       Tag(4, Frame24("TIT2", Cat({SyncSafe(static_cast<std::uint32_t>(body.size())), z}), 0, 0x09))},
      {"2.4 grouped, compressed, data length",
       Tag(4, Frame24("TIT2", Cat({{0x42}, SyncSafe(static_cast<std::uint32_t>(body.size())), z}), 0, 0x49))},
      {"2.4 compressed without data length", Tag(4, Frame24("TIT2", z, 0, 0x08))},
      {"2.4 compressed and unsynchronised",
       Tag(4, Frame24("TIT2", Unsynchronise(Cat({SyncSafe(static_cast<std::uint32_t>(body.size())), z})), 0, 0x0B))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every layout must inflate to the same title.
    EXPECT_EQ(Fields(c.tag).Title, title);
    TWrittenTag w = Resaved(c.tag);
    ASSERT_NE(w.First("TIT2"), nullptr);
    // The written frame carries no format flags and a plain body: a resave never writes
    // compression.
    EXPECT_EQ(w.First("TIT2")->Flags[1], 0);
    EXPECT_EQ(w.First("TIT2")->Body, body);
  }
}

TEST_F(ID3v2Codec, FramesThatCannotBeInflatedAreKeptAsStoredUnderFlagsThatDescribeThem) {
  // Bytes that cannot be inflated, per the test name.
  const TBytes garbage = {0x78, 0x9C, 1, 2, 3, 4, 5};
  // Version 2.3: kept byte for byte with its own flags.
  TBytes stored23 = Cat({Be32(100), garbage});
  TWrittenTag w = Resaved(Tag(3, Frame23("GEOB", stored23, 0, 0x80)));
  ASSERT_NE(w.First("GEOB"), nullptr);
  // The 2.3 compression flag stays set, so the stored bytes still describe themselves.
  EXPECT_EQ(w.First("GEOB")->Flags[1], 0x80);
  EXPECT_EQ(w.First("GEOB")->Body, stored23);

  // Version 2.4: the data length becomes the decompressed size of a 2.3 frame.
  w = Resaved(Tag(4, Frame24("GEOB", Cat({SyncSafe(100), garbage}), 0, 0x09)));
  ASSERT_NE(w.First("GEOB"), nullptr);
  EXPECT_EQ(w.First("GEOB")->Flags[1], 0x80);
  EXPECT_EQ(w.First("GEOB")->Body, Cat({Be32(100), garbage}));

  // Encrypted: the method byte and group byte go where version 2.3 puts them.
  w = Resaved(Tag(4, Frame24("PRIV", Cat({{0x42, 0x81}, B("secret")}), 0x40, 0x44)));
  ASSERT_NE(w.First("PRIV"), nullptr);
  EXPECT_EQ(w.First("PRIV")->Flags[0], 0x80);
  EXPECT_EQ(w.First("PRIV")->Flags[1], 0x60);
  EXPECT_EQ(w.First("PRIV")->Body, Cat({{0x81, 0x42}, B("secret")}));

  // A compressed body without its size cannot be described in version 2.3 and is left out.
  w = Resaved(Tag(4, Cat({Frame24("GEOB", garbage, 0, 0x08), Frame24("TIT2", TextBody(0, u"kept"))})));
  EXPECT_EQ(w.First("GEOB"), nullptr);
  EXPECT_NE(w.First("TIT2"), nullptr);
}

TEST_F(ID3v2Codec, FrameSizesOfVersion24TagsAreReadTheWayTheWriterStoredThem) {
  const std::u16string longText(300, u'x');
  const TBytes image(700, 0x55);
  struct Case {
    const char* what;
    TBytes tag;
    // Defaults give the long title and 700-byte cover used by most cases. The first case overrides
    // both.
    std::u16string title = std::u16string(300, u'x');
    TBytes cover = TBytes(700, 0x55);
  } cases[] = {
      // 300 = 00 00 01 2C reads as 172 when taken for syncsafe: both readings
      // meet the same frames, only the plain one ends at the end of the tag.
      {"plain sizes, only the last frame big",
       Tag(4, Cat({Frame24("TPE1", TextBody(0, u"Artist"), 0, 0, false), Frame24("TIT2", TextBody(0, u"short"), 0, 0, false),
                   Frame24("APIC", ApicBody(0, "image/png", 3, u"", TBytes(286, 0x55)), 0, 0, false)})),
       u"short", TBytes(286, 0x55)},
      {"plain sizes, big frame in the middle",
       Tag(4, Cat({Frame24("TIT2", TextBody(0, longText), 0, 0, false), Frame24("TPE1", TextBody(0, u"Artist"), 0, 0, false),
                   Frame24("APIC", ApicBody(0, "image/png", 3, u"", image), 0, 0, false)}))},
      {"plain sizes, big frame last",
       Tag(4, Cat({Frame24("TPE1", TextBody(0, u"Artist"), 0, 0, false), Frame24("TIT2", TextBody(0, longText), 0, 0, false),
                   Frame24("APIC", ApicBody(0, "image/png", 3, u"", image), 0, 0, false)}))},
      {"syncsafe sizes, big frame last, much padding",
       Tag(4, Cat({Frame24("TPE1", TextBody(0, u"Artist"), 0, 0), Frame24("TIT2", TextBody(0, longText)),
                   Frame24("APIC", ApicBody(0, "image/png", 3, u"", image))}),
           4000)},
  };
  // Frame24's false argument writes plain sizes in place of syncsafe ones. Every case must yield
  // the same three frames, whichever size form was stored and wherever the big frame sits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes cover;
    TFileTagData d = Fields(c.tag, &cover);
    EXPECT_EQ(d.Title, c.title);
    EXPECT_EQ(d.Artist, u"Artist");
    EXPECT_EQ(cover, c.cover);
  }
}

TEST_F(ID3v2Codec, Version24OnlyFramesAreConvertedOrKept) {
  TBytes frames = Cat({
      Frame24("TIT2", TextBody(3, u"Title")),
      Frame24("TSOP", TextBody(3, u"Artist, The")),
      Frame24("TSOA", TextBody(3, u"Album sort")),
      Frame24("TSOT", TextBody(3, u"Title sort")),
      Frame24("TDRC", TextBody(3, u"2019-12-06")),
      Frame24("TDOR", TextBody(3, u"1987-05-01")),
      Frame24("TIPL", Cat({TextBody(3, u"producer"), {0}, Encoded(3, u"Zoë")})),
      Frame24("TMCL", Cat({TextBody(0, u"piano"), {0}, Encoded(0, u"Ann"), {0}})),
      Frame24("TMOO", TextBody(3, u"calm")),
      Frame24("RVA2", Cat({B("track"), {0, 1, 0xFF, 0xF0, 0}})),
      Frame24("ASPI", TBytes(12, 1)),
      Frame24("SEEK", Be32(5000)),
  });
  // Read directly, the 2.4 sort frames map to the Sorting fields and TDRC fills Year with the full
  // date.
  TFileTagData d = Fields(Tag(4, frames));
  EXPECT_EQ(d.Sorting.Artist, u"Artist, The");
  EXPECT_EQ(d.Sorting.Album, u"Album sort");
  EXPECT_EQ(d.Sorting.Title, u"Title sort");
  EXPECT_EQ(d.Year, u"2019-12-06");  // the front cuts it to the year

  // The resave writes version 2.3. TDRC and TDOR become TYER and TORY, TIPL and TMCL merge into
  // IPLS, and ASPI and SEEK are dropped. The sort frames, TMOO and RVA2 are still written.
  TWrittenTag w = Resaved(Tag(4, frames));
  EXPECT_EQ(w.Major, 3);
  for (const char* gone : {"TDRC", "TDOR", "TIPL", "TMCL", "ASPI", "SEEK"}) EXPECT_EQ(w.First(gone), nullptr) << gone;
  for (const char* kept : {"TSOP", "TSOA", "TSOT", "TYER", "TORY", "TMOO", "RVA2", "IPLS"})
    EXPECT_NE(w.First(kept), nullptr) << kept;
  // TORY keeps only the year of "1987-05-01" and is rewritten in encoding 1.
  EXPECT_EQ(w.First("TORY")->Body, TextBody(1, u"1987"));
  EXPECT_EQ(w.First("TMOO")->Body, TextBody(1, u"calm"));
  // IPLS is written in encoding 1. The TIPL pairs come first, then the TMCL pairs, each string
  // ending in 00 00.
  EXPECT_EQ(w.First("IPLS")->Body, Cat({{1}, Encoded(1, u"producer"), {0, 0}, Encoded(1, u"Zoë"), {0, 0},
                                        Encoded(1, u"piano"), {0, 0}, Encoded(1, u"Ann"), {0, 0}}));
  // RVA2 is copied byte for byte.
  EXPECT_EQ(w.First("RVA2")->Body, Cat({B("track"), {0, 1, 0xFF, 0xF0, 0}}));
}

TEST_F(ID3v2Codec, Version22FramesBecomeTheirVersion23Equivalents) {
  const TBytes image = {0x89, 'P', 'N', 'G', 1, 2, 3};
  TBytes frames = Cat({
      Frame22("TT2", TextBody(0, u"Title")),
      Frame22("TP1", TextBody(1, u"Artist")),
      Frame22("TPB", TextBody(0, u"Label")),
      Frame22("TOA", TextBody(0, u"Original artist")),
      Frame22("TXT", TextBody(0, u"Lyricist")),
      Frame22("TRC", TextBody(0, u"ISRC123")),
      Frame22("TS2", TextBody(0, u"Album artist sort")),
      Frame22("TCP", TextBody(0, u"1")),
      Frame22("TSS", TextBody(0, u"encoder settings")),
      Frame22("COM", CommBody(0, "eng", u"", u"comment")),
      Frame22("ULT", CommBody(1, "eng", u"", u"lyrics")),
      Frame22("POP", PopmBody("someone@example.com", 196, {0, 0, 0, 7})),
      Frame22("CNT", Be32(42)),
      Frame22("TXX", DescValueBody(0, u"EpisodeID", u"ep-7")),
      Frame22("WXX", WxxxBody(0, u"", "http://example.com/")),
      Frame22("WAR", B("http://artist.example.com/")),
      Frame22("UFI", Cat({B("owner"), {0}, B("id")})),
      Frame22("PCS", TBytes(4, 0)),
      Frame22("PIC", Cat({{1}, B("PNG"), {3}, Encoded(1, u"cover"), {0, 0}, image})),
      Frame22("LNK", Cat({B("XYZ"), B("http://x"), {0}})),
      Frame22("ZZZ", B("unknown")),
  });
  TBytes cover;
  // The 2.2 frames are read through the same fields as their 2.3 counterparts: TS2 as the
  // album-artist sort, TCP "1" as a compilation, and TXX with description "EpisodeID" as
  // EpisodeID.
  TFileTagData d = Fields(Tag(2, frames), &cover);
  EXPECT_EQ(d.Title, u"Title");
  EXPECT_EQ(d.Artist, u"Artist");
  EXPECT_EQ(d.LabelTitle, u"Label");
  EXPECT_EQ(d.OrigArtist, u"Original artist");
  EXPECT_EQ(d.Lyricist, u"Lyricist");
  EXPECT_EQ(d.ISRC, u"ISRC123");
  EXPECT_EQ(d.Sorting.AlbumArtist, u"Album artist sort");
  EXPECT_TRUE(d.PartOfACompilation);
  EXPECT_EQ(d.Comment, u"comment");
  EXPECT_EQ(d.Lyrics, u"lyrics");
  // A POP rating byte of 196 is reported as Rating 4.
  EXPECT_EQ(d.Rating, 4);
  EXPECT_EQ(d.EpisodeID, u"ep-7");
  EXPECT_EQ(d.URL, u"http://example.com/");
  EXPECT_EQ(d.ArtistPage, u"http://artist.example.com/");
  // A PCS frame with four zero bytes sets Podcast.
  EXPECT_TRUE(d.Podcast);
  EXPECT_EQ(cover, image);

  TWrittenTag w = Resaved(Tag(2, frames));
  EXPECT_EQ(w.Major, 3);
  // No three-letter id is left in the saved tag.
  for (const auto& f : w.Frames) EXPECT_EQ(f.Id.size(), 4u);
  for (const char* id : {"TIT2", "TPE1", "TPUB", "TOPE", "TEXT", "TSRC", "TSO2", "TCMP", "TSSE", "COMM", "USLT", "POPM",
                         "PCNT", "TXXX", "WXXX", "WOAR", "UFID", "PCST", "APIC"})
    EXPECT_NE(w.First(id), nullptr) << id;
  EXPECT_EQ(w.First("POPM")->Body, PopmBody("someone@example.com", 196, {0, 0, 0, 7}));
  EXPECT_EQ(w.First("PCNT")->Body, Be32(42));
  // The three-letter image format "PNG" becomes the MIME type "image/PNG" with its zero
  // terminator, followed by picture type 3.
  EXPECT_EQ(w.First("APIC")->Body, Cat({{1}, B("image/PNG"), {0, 3}, Encoded(1, u"cover"), {0, 0}, image}));
  // LNK has no converted form in the save.
  EXPECT_EQ(w.First("LINK"), nullptr);
}

TEST_F(ID3v2Codec, UnknownRevisionsAreReadAndUnknownVersionsAreNotTouched) {
  // The fifth Tag argument sets the revision byte. Revisions 1 and 7 are still read as their major
  // version.
  EXPECT_EQ(Fields(Tag(3, Frame23("TIT2", TextBody(0, u"rev 1")), 0, 0, 1)).Title, u"rev 1");
  EXPECT_EQ(Fields(Tag(4, Frame24("TIT2", TextBody(3, u"rev 7")), 0, 0, 7)).Title, u"rev 7");

  // Majors outside 2 to 4 are recognised as tags, so TagExists is true. But they are not read: no
  // frames load, and only the version string is reported.
  for (int major : {0, 1, 5, 255}) {
    TID3v2Tag tag = Load(Tag(major, Frame23("TIT2", TextBody(0, u"unknown"))));
    EXPECT_TRUE(tag.TagExists());
    EXPECT_FALSE(tag.IsReadable());
    EXPECT_EQ(tag.TextFrames().Count(), 0u);
    EXPECT_EQ(tag.StrVersion(), u"ID3v2." + IntToStr(major));
  }
  // A compressed version 2.2 tag has no defined layout either.
  EXPECT_FALSE(Load(Tag(2, Frame22("TT2", TextBody(0, u"x")), 0, 0x40)).IsReadable());
}

TEST_F(ID3v2Codec, RepeatedFramesThatTheFormatAllowsAreKept) {
  TBytes frames = Cat({
      Frame23("COMM", CommBody(1, "eng", u"", u"English comment")),
      Frame23("COMM", CommBody(1, "fra", u"", u"Commentaire")),
      Frame23("COMM", CommBody(1, "eng", u"", u"same language and description: ignored")),
      Frame23("WCOM", B("http://shop-one.example.com/")),
      Frame23("WCOM", B("http://shop-two.example.com/")),
      Frame23("WOAR", B("http://first-artist.example.com/")),
      Frame23("WOAR", B("http://second-artist.example.com/")),
  });
  // COMM frames with the same language and description collapse to the first one read. The French
  // comment differs in language and is kept.
  TID3v2Tag tag = Load(Tag(3, frames));
  ASSERT_EQ(tag.CommFrames().Count(), 2u);
  EXPECT_EQ(tag.CommFrames().GetItem(0).UnicodeContent(), u"English comment");
  EXPECT_EQ(tag.CommFrames().GetItem(1).UnicodeContent(), u"Commentaire");
  // All four URL frames are kept: WCOM and WOAR may repeat.
  EXPECT_EQ(tag.URLFrames().Count(), 4u);

  // The resave keeps the two COMM frames and writes repeated URL frames in their original order.
  TWrittenTag w = Resaved(Tag(3, frames));
  EXPECT_EQ(w.All("COMM").size(), 2u);
  ASSERT_EQ(w.All("WCOM").size(), 2u);
  EXPECT_EQ(w.All("WCOM")[1]->Body, B("http://shop-two.example.com/"));
  ASSERT_EQ(w.All("WOAR").size(), 2u);
  EXPECT_EQ(w.All("WOAR")[1]->Body, B("http://second-artist.example.com/"));
}

TEST_F(ID3v2Codec, BlankFramesAreDroppedButAPlayCountIsKept) {
  TBytes frames = Cat({
      Frame23("TIT2", TextBody(0, u"  ")),
      Frame23("TALB", TextBody(0, u"Album")),
      Frame23("POPM", PopmBody("player-a", 0, {0, 0, 0, 12})),
      Frame23("POPM", PopmBody("player-b", 0)),
      Frame23("POPM", PopmBody("player-c", 0, {0, 0, 0, 0})),
      Frame23("WOAF", B(" ")),
      Frame23("TXXX", DescValueBody(0, u"empty", u"")),
  });
  // The whitespace-only TIT2, the blank WOAF and the TXXX with an empty value are dropped. Of the
  // POPM frames with rating 0, only player-a survives, because it has a non-zero counter of 12.
  // player-b has no counter and player-c a counter of zero.
  TWrittenTag w = Resaved(Tag(3, frames));
  ASSERT_EQ(w.Ids(), (std::vector<std::string>{"TALB", "POPM", "COMM"}));
  EXPECT_EQ(w.First("POPM")->Body, PopmBody("player-a", 0, {0, 0, 0, 12}));
  // Without any comment left the tag gets one empty English comment.
  EXPECT_EQ(w.First("COMM")->Body, Cat({{0}, B("eng"), {0}}));
}

TEST_F(ID3v2Codec, SaveToStreamWritesVersion23WithoutPadding) {
  // The tag is read from version 2.4 with 500 bytes of padding. Its encoding 3 text is rewritten
  // in encoding 1, so the padding is measured against the converted frame size.
  TID3v2Tag tag = Load(Tag(4, Frame24("TIT2", TextBody(3, u"Noël")), 500));
  // Padding of the tag read: its size less the frames as they will be written.
  EXPECT_EQ(tag.Padding(), static_cast<std::int64_t>(TextBody(3, u"Noël").size() + 500) -
                               static_cast<std::int64_t>(TextBody(1, u"Noël").size()));
  TBytes out;
  tag.SaveToStream(out);
  TWrittenTag w = ReadWrittenTag(out);
  EXPECT_EQ(w.Major, 3);
  // Bytes 4 and 5 of the written header are the revision and the header flags. Both are zero, so
  // there is no unsynchronisation, extended header or footer.
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[5], 0);
  // The written tag ends exactly at the end of the output, since there is no padding.
  EXPECT_EQ(w.TotalSize, out.size());
  EXPECT_EQ(w.Padding, 0u);
  EXPECT_EQ(w.First("TIT2")->Body, TextBody(1, u"Noël"));

  // A buffer without a tag gives an empty tag.
  TID3v2Tag none = Load(Mp3Audio(1));
  // Audio without an "ID3" header gives a tag that does not exist and an empty version string.
  EXPECT_FALSE(none.TagExists());
  EXPECT_EQ(none.StrVersion(), u"");
}

TEST_F(ID3v2Codec, TagsOf256MiBCannotBeWritten) {
  std::uint8_t b[4];
  // The limit itself round-trips through four syncsafe bytes. One byte more, or 2^32, must throw
  // ETagError rather than wrap into a smaller size.
  EXPECT_NO_THROW(EncodeSyncSafe(kMaxID3v2TagSize, b));
  EXPECT_EQ(DecodeSyncSafe(b), static_cast<std::uint32_t>(kMaxID3v2TagSize));
  EXPECT_THROW(EncodeSyncSafe(kMaxID3v2TagSize + 1, b), ETagError);
  EXPECT_THROW(EncodeSyncSafe(std::int64_t{1} << 32, b), ETagError);
}

TEST_F(ID3v2Codec, DamagedTagsNeverCrashAndFailOnlyWithATagError) {
  const TBytes image(300, 0xAB);
  // Encoding 1 text that is later deflated, giving compressed frames in the 2.3 and 2.4 samples.
  const TBytes body = TextBody(1, u"compressed text compressed text compressed text");
  // Three samples that set many of the features at once. The 2.2 sample has padding. The 2.3
  // sample is unsynchronised (0xC0) with an extended header and a compressed TALB. The 2.4 sample
  // has an extended header and a footer (0x50), a frame-unsynchronised title, and a grouped,
  // compressed TALB with data length.
  const TBytes samples[] = {
      Tag(2, Cat({Frame22("TT2", TextBody(1, u"title")), Frame22("COM", CommBody(1, "eng", u"d", u"t")),
                  Frame22("PIC", Cat({{0}, B("JPG"), {3, 0}, image})), Frame22("POP", PopmBody("a", 5))}),
          8),
      Tag(3, Unsynchronise(Cat({Frame23("TIT2", TextBody(1, u"title")), Frame23("TXXX", DescValueBody(1, u"a", u"b")),
                                Frame23("APIC", ApicBody(1, "image/jpeg", 3, u"d", image)),
                                Frame23("TALB", Cat({Be32(static_cast<std::uint32_t>(body.size())), Deflate(body)}), 0, 0x80)})),
          16, 0xC0, 0, Cat({Be32(6), {0, 0}, Be32(16)})),
      Tag(4, Cat({Frame24("TIT2", TextBody(3, u"title"), 0, 0x02), Frame24("WXXX", WxxxBody(2, u"x", "http://a")),
                  Frame24("TALB", Cat({{7}, SyncSafe(static_cast<std::uint32_t>(body.size())), Deflate(body)}), 0, 0x49),
                  Frame24("USLT", CommBody(1, "eng", u"", u"lyrics")), Frame24("TIPL", TextBody(3, u"a"))}),
          8, 0x50, 0, Cat({SyncSafe(6), {1, 0}}), true),
  };
  // Runs the whole chain of load, field read, save and reload. Only ETagError is caught, so any
  // other exception escapes and fails the test, and a crash stops the run.
  auto loadIsSafe = [](const TBytes& bytes) {
    try {
      TID3v2Tag tag;
      tag.LoadFromStream(bytes);
      TFileTagData d;
      TBytes cover;
      tag.GetTagData(d, &cover);
      TBytes out;
      tag.SaveToStream(out);
      TID3v2Tag again;
      again.LoadFromStream(out);
    } catch (const ETagError&) {
    }
  };
  // A fixed seed repeats the same mutations on every run.
  std::mt19937 random(20240611);
  for (const TBytes& sample : samples) {
    // Every prefix, from the empty buffer to the full sample, checks truncation at each byte.
    for (std::size_t n = 0; n <= sample.size(); ++n) loadIsSafe(TBytes(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(n)));
    // Each round changes one to four bytes of a fresh copy. The change is a random value, FF, or a
    // flipped top bit; the last two hit what unsynchronisation and syncsafe sizes depend on.
    for (int round = 0; round < 3000; ++round) {
      TBytes bytes = sample;
      int changes = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < changes; ++i) {
        // The samples are never empty, so the modulo has a non-zero divisor.
        std::size_t at = random() % bytes.size();
        switch (random() % 3) {
          case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
          case 1: bytes[at] = 0xFF; break;
          default: bytes[at] ^= 0x80; break;
        }
      }
      loadIsSafe(bytes);
    }
  }

  // Sizes far beyond the data: the frame is not read, nothing huge is allocated.
  TBytes hugeFrame = Tag(3, Cat({Frame23("TIT2", TextBody(0, u"ok")), B("TALB"), Be32(0xFFFFFFF0), {0, 0}, B("x")}));
  // The TALB size of 0xFFFFFFF0 runs past the tag, so that frame is skipped. The TIT2 before it is
  // still read.
  EXPECT_EQ(Fields(hugeFrame).Title, u"ok");
  TBytes hugeLength =
      Tag(4, Frame24("TALB", Cat({{0x7F, 0x7F, 0x7F, 0x7F}, Deflate(TBytes(1000, 0))}), 0, 0x09));
  EXPECT_NO_THROW(Load(hugeLength));
  // The top bit of the first header size byte is set, which is not a syncsafe size, so the load
  // fails with ETagError.
  TBytes badHeaderSize = Cat({B("ID3"), {3, 0, 0}, {0x80, 0, 0, 0x10}, TBytes(16, 0)});
  TID3v2Tag t;
  EXPECT_THROW(t.LoadFromStream(badHeaderSize), ETagError);
}
