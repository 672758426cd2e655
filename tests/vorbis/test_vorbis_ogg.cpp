// Ogg pages: checksums, lacing, the comment packet re-paged, renumbering
// that touches only the edited stream, bytes after the last page, damaged
// pages, and the Vorbis, Opus and Speex header packets.
#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <map>

#include "TestSupport.h"
#include "vtnErrors.h"
#include "vtnFileFlac.h"
#include "vtnFileOgg.h"
#include "vtnFileOpus.h"
#include "vtnFileSpeex.h"
#include "vtnFormatRoutines.h"
#include "vtnPlatformFile.h"

using namespace quillora;
using namespace quillora::test;

namespace {

// Offset is where the page starts in the file; Bytes is the whole page: header, segment table and
// body.
struct Page {
  std::size_t Offset;
  TOggHeader Header;
  TBytes Bytes;
};

// Splits a file into its pages, checking each checksum; whatever follows the
// last page is returned in rest.
std::vector<Page> Pages(const TBytes& file, TBytes* rest = nullptr) {
  std::vector<Page> pages;
  std::size_t pos = 0;
  // Stops once less than a header is left, which also ends the loop at the end of the file.
  while (file.size() - pos >= kOggHeaderSize) {
    TOggHeader h;
    // Bytes that do not parse as a page header end the scan and are left for rest.
    if (!ParseOggHeader(file.data() + pos, h)) break;
    // Checks that the segment table fits before reading it, then adds each lacing value to get the
    // body length.
    std::size_t size = kOggHeaderSize + h.Segments;
    if (pos + size > file.size()) break;
    for (int i = 0; i < h.Segments; ++i) size += file[pos + kOggHeaderSize + i];
    if (pos + size > file.size()) break;
    TBytes bytes(file.begin() + pos, file.begin() + pos + size);
    // Recomputes the checksum on a copy; a page whose stored checksum differs from the recomputed
    // one fails the check.
    TBytes check = bytes;
    SetOggPageChecksum(check.data(), check.size());
    EXPECT_EQ(check, bytes) << "checksum of the page at " << pos;
    pages.push_back({pos, h, std::move(bytes)});
    pos += size;
  }
  if (rest) rest->assign(file.begin() + pos, file.end());
  return pages;
}

// Checks each serial on its own, so chained or interleaved streams are each expected to count 0,
// 1, 2 and so on. A beginning-of-stream page (flag 2) restarts its serial at 0, and operator[]
// gives 0 for a serial not seen before.
void ExpectConsecutiveNumbers(const std::vector<Page>& pages) {
  std::map<std::uint32_t, std::uint32_t> next;
  for (const auto& p : pages) {
    if (p.Header.TypeFlag & 2) next[p.Header.Serial] = 0;
    EXPECT_EQ(p.Header.PageNumber, next[p.Header.Serial]) << "serial " << p.Header.Serial;
    next[p.Header.Serial] = p.Header.PageNumber + 1;
  }
}

void PutPageNumber(TBytes& page, std::uint32_t number) {
  // Bytes 18–21 hold the page number in little-endian order; the checksum is recomputed because it
  // covers them.
  for (int i = 0; i < 4; ++i) page[18 + i] = static_cast<std::uint8_t>(number >> (8 * i));
  SetOggPageChecksum(page.data(), page.size());
}

TBytes Page1(std::uint32_t serial, const TBytes& packet) {
  // Builds one page at number 0 and marks it as beginning of stream in byte 5, which the checksum
  // then has to cover.
  TBytes p = BuildOggPages({packet}, serial, 0, 0, 0)[0];
  p[5] = 2;
  SetOggPageChecksum(p.data(), p.size());
  return p;
}

TBytes OpusHead(int channels) {
  // Only the channel count at byte 9 varies; the other bytes stay fixed in every test.
  TBytes h = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, std::uint8_t(channels), 0x38, 1, 0x80, 0xBB, 0, 0, 0, 0, 0};
  return h;
}

// Writes the OpusTags magic, then a comment body built in Ogg style, then any extra bytes. The
// Opus test uses those extra bytes for data after the comments.
TBytes OpusTags(std::initializer_list<std::pair<const char*, const char16_t*>> fields, const TBytes& extra = {}) {
  TVorbisComments c(true);
  c.Vendor = "enc";
  for (const auto& [n, v] : fields) c.Fields.push_back({n, v});
  TBytes t = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  const TBytes body = c.Build();
  t.insert(t.end(), body.begin(), body.end());
  t.insert(t.end(), extra.begin(), extra.end());
  return t;
}

TBytes Audio(std::uint32_t serial, std::uint32_t pageNumber, std::uint64_t granule, std::uint8_t seed,
             std::uint8_t flags = 0) {
  // The packet bytes run seed, seed+1 and so on, so pages with different seeds differ. flags is
  // passed to the page builder, and 4 marks the end of stream.
  TBytes packet(300);
  for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(seed + i);
  TBytes p = BuildOggPages({packet}, serial, pageNumber, granule, flags)[0];
  return p;
}

// Each test gets its own temporary directory; Copy takes a sample from the test data, and Write
// stores built bytes.
class OggFiles : public ::testing::Test {
 protected:
  fs::path Copy(const char* sample, const char* name) {
    const fs::path p = FDir / name;
    fs::copy_file(SourcePath(std::string("tests/data/vorbis/") + sample), p);
    return p;
  }
  fs::path Write(const TBytes& content, const char* name) {
    const fs::path p = FDir / name;
    WriteBytes(p, content);
    return p;
  }
  TempDir FDir;
};

TEST(OggPages, ChecksumsOfRealPagesAndLacing) {
  for (const char* f : {"tagged.ogg", "tagged.opus", "tagged.spx"}) {
    const auto pages = Pages(ReadBytes(SourcePath(std::string("tests/data/vorbis/") + f)));
    EXPECT_GE(pages.size(), 3u) << f;
    // The real samples have checksums that match and page numbers that run without gaps.
    ExpectConsecutiveNumbers(pages);
  }
  struct Case {
    std::size_t size;
    std::vector<std::uint8_t> lacing;
  };
  // 510 is exactly 2×255, so a 0 has to end the packet; 255 likewise needs 255,0; an empty packet
  // is a single 0; 300 is 255 plus 45.
  for (const Case& k : {Case{510, {255, 255, 0}}, Case{255, {255, 0}}, Case{0, {0}}, Case{300, {255, 45}}}) {
    std::vector<std::uint8_t> lacing;
    AppendLacing(lacing, k.size);
    EXPECT_EQ(lacing, k.lacing) << k.size;
  }
  // A packet of more than 255 segments continues on a second page marked as continued.
  const auto pages = BuildOggPages({TBytes(70000, 'x')}, 7, 1, 0, 0);
  ASSERT_EQ(pages.size(), 2u);
  // Byte 5 of the second page is 1, the continued-packet flag.
  EXPECT_EQ(pages[1][5], 1);
  EXPECT_EQ(std::memcmp(pages[0].data() + 6, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), 0);  // no packet ends on it
}

TEST_F(OggFiles, GrowingTheCommentRenumbersOnlyTheEditedStreamAndKeepsWhatFollows) {
  // A chained file: the Vorbis link, then an Opus link, then bytes that are not pages.
  TBytes file = ReadBytes(SourcePath("tests/data/vorbis/tagged.ogg"));
  const TBytes secondLink = ReadBytes(SourcePath("tests/data/vorbis/tagged.opus"));
  const std::string trailer = "TRAILING BYTES THAT ARE NOT A PAGE";
  // The pages of the Vorbis link alone, taken before the Opus link and the trailer are appended.
  const auto before = Pages(file);
  file.insert(file.end(), secondLink.begin(), secondLink.end());
  file.insert(file.end(), trailer.begin(), trailer.end());
  const fs::path p = Write(file, "chain.ogg");

  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadOggTags(d, p, cover));
  // 70000 characters push the comment packet over more pages than before, so every page after it
  // in this link has to be renumbered.
  d.Lyrics = std::u16string(70000, u'l');
  ASSERT_TRUE(SaveOggTags(d, p, nullptr));

  TBytes rest;
  const TBytes saved = ReadBytes(p);
  const auto after = Pages(saved, &rest);
  ExpectConsecutiveNumbers(after);
  // The bytes after the last page are kept exactly.
  EXPECT_EQ(rest, TBytes(trailer.begin(), trailer.end()));
  // The Opus link is byte for byte as it was.
  ASSERT_GE(saved.size(), secondLink.size() + trailer.size());
  EXPECT_TRUE(std::equal(secondLink.begin(), secondLink.end(), saved.end() - trailer.size() - secondLink.size()));
  // The audio pages of the Vorbis link keep their bodies and granules; only number and checksum change.
  TOGGFile ogg;
  ASSERT_TRUE(ogg.LoadFromFile(p));
  const std::size_t newHeaderPages = static_cast<std::size_t>(ogg.HeaderPackets().RegionPages);
  // Removes the Opus pages and the new header pages from the saved count to get the audio pages,
  // then subtracts these from the old count. For example, 11 − 3 − 6 = 2 audio pages, so 5 old
  // pages leave 3 header pages.
  const std::size_t oldHeaderPages = before.size() - (after.size() - Pages(secondLink).size() - newHeaderPages);
  EXPECT_GT(newHeaderPages, oldHeaderPages);
  // Page i of the old file is now at i − old + new, and its number grows by the same amount.
  for (std::size_t i = oldHeaderPages + 1; i < before.size(); ++i) {
    const auto& o = before[i];
    const auto& n = after[i - oldHeaderPages + newHeaderPages];
    EXPECT_EQ(n.Header.AbsolutePosition, o.Header.AbsolutePosition);
    EXPECT_EQ(n.Header.PageNumber, o.Header.PageNumber + newHeaderPages - oldHeaderPages);
    // Bytes 0–25 hold the number and checksum that change, so the segment table and body are
    // compared from byte 26.
    EXPECT_TRUE(std::equal(o.Bytes.begin() + 26, o.Bytes.end(), n.Bytes.begin() + 26));
  }
  TFileTagData back;
  ASSERT_TRUE(LoadOggTags(back, p, cover));
  EXPECT_EQ(back.Lyrics, d.Lyrics);
  // The sample's joined artist survives the rewrite.
  EXPECT_EQ(back.Artist, u"A/B");
}

TEST_F(OggFiles, KeepingThePageCountLeavesTheAudioBytesAlone) {
  const fs::path p = Copy("tagged.ogg", "song.ogg");
  const TBytes original = ReadBytes(p);
  // Loaded before the save so that RegionEnd gives where the audio started in the original file.
  TOGGFile ogg;
  ASSERT_TRUE(ogg.LoadFromFile(p));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadOggTags(d, p, cover));
  d.Title = u"x";
  ASSERT_TRUE(SaveOggTags(d, p, nullptr));
  const TBytes saved = ReadBytes(p);
  const std::size_t audioStart = static_cast<std::size_t>(ogg.HeaderPackets().RegionEnd);
  const std::size_t audioSize = original.size() - audioStart;
  ASSERT_GE(saved.size(), audioSize);
  // The header region can change length, so the audio is compared against the tail of the saved
  // file.
  EXPECT_TRUE(std::equal(original.begin() + audioStart, original.end(), saved.end() - audioSize));
}

TEST_F(OggFiles, MultiplexedPagesInsideTheHeaderStayUntouched) {
  const std::uint32_t a = 0x1111, b = 0x2222;
  // Stream b's beginning page and an audio page of b sit inside stream a's header region.
  const TBytes foreignBos = Page1(b, TBytes(40, 'b'));
  TBytes foreign2 = Audio(b, 1, 10, 50);
  TBytes file = Page1(a, OpusHead(6));
  file.insert(file.end(), foreignBos.begin(), foreignBos.end());
  const TBytes tags = BuildOggPages({OpusTags({{"TITLE", u"t"}})}, a, 1, 0, 0)[0];
  file.insert(file.end(), tags.begin(), tags.end());
  file.insert(file.end(), foreign2.begin(), foreign2.end());
  // Audio page of stream a with granule 96000, marked end of stream; the loader reports a duration
  // of 2 for it.
  const TBytes audio = Audio(a, 2, 96000, 7, 4);
  file.insert(file.end(), audio.begin(), audio.end());
  const fs::path p = Write(file, "mux.opus");

  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadOpusTags(d, p, cover));
  EXPECT_EQ(d.Title, u"t");
  EXPECT_EQ(d.FileProperties.Channels, u"6");
  EXPECT_EQ(d.FileProperties.Duration, 2);
  // 80000 characters need more than 255 segments, so the comment packet now takes two pages.
  d.Comment = std::u16string(80000, u'c');
  ASSERT_TRUE(SaveOpusTags(d, p, nullptr));

  const auto pages = Pages(ReadBytes(p));
  ExpectConsecutiveNumbers(pages);
  std::vector<TBytes> foreign;
  for (const auto& pg : pages)
    if (pg.Header.Serial == b) foreign.push_back(pg.Bytes);
  // Stream b's pages come back byte for byte and in the same order.
  EXPECT_EQ(foreign, (std::vector<TBytes>{foreignBos, foreign2}));
  EXPECT_EQ(pages.back().Header.Serial, a);
  // Stream a is now numbered 0 (head), 1–2 (comments), 3 (audio), and its granule is kept.
  EXPECT_EQ(pages.back().Header.PageNumber, 3u);
  EXPECT_EQ(pages.back().Header.AbsolutePosition, 96000u);
  TFileTagData back;
  ASSERT_TRUE(LoadOpusTags(back, p, cover));
  EXPECT_EQ(back.Comment, d.Comment);
}

TEST_F(OggFiles, OpusDataAfterTheCommentsIsKeptOnlyWhenMarked) {
  struct Case {
    TBytes extra;
    TBytes expected;
  };
  const TBytes kept = {0x01, 'k', 'e', 'e', 'p'};
  // Extra bytes starting with 0x01 are kept unchanged. 512 zero bytes, or none, leave the packet
  // ending in a single 1 byte.
  for (const Case& k : {Case{kept, kept}, Case{TBytes(512, 0), TBytes{1}}, Case{{}, TBytes{1}}}) {
    TBytes file = Page1(5, OpusHead(2));
    const TBytes tags = BuildOggPages({OpusTags({{"TITLE", u"t"}}, k.extra)}, 5, 1, 0, 0)[0];
    file.insert(file.end(), tags.begin(), tags.end());
    const TBytes audio = Audio(5, 2, 48000, 1, 4);
    file.insert(file.end(), audio.begin(), audio.end());
    const fs::path p = Write(file, "x.opus");
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadOpusTags(d, p, cover));
    d.Title = u"new";
    ASSERT_TRUE(SaveOpusTags(d, p, nullptr));
    TOpusFile opus;
    ASSERT_TRUE(opus.LoadFromFile(p));
    // Packet 1 is the comment packet, which follows the head.
    const auto& packet = opus.HeaderPackets().Packets[1];
    ASSERT_GE(packet.size(), k.expected.size());
    EXPECT_TRUE(std::equal(k.expected.begin(), k.expected.end(), packet.end() - k.expected.size()));
    EXPECT_EQ(opus.GetStringAttributeByID(u"TITLE"), u"new");
  }
}

// The comment packet of an Ogg file is held to the same limit of comments
// as a FLAC block.
TEST_F(OggFiles, TooManyCommentsAreRefusedAndTheFileKept) {
  // The magic is followed by a vendor length of zero, then a count one past the limit and a zero
  // length for every comment.
  TBytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0};
  const std::size_t count = kMaxVorbisComments + 1;
  for (int i = 0; i < 4; ++i) tags.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  tags.resize(tags.size() + 4 * count, 0);
  TBytes file = Page1(5, OpusHead(2));
  // This packet runs over several pages, so the audio page is numbered after all of them.
  const auto pages = BuildOggPages({tags}, 5, 1, 0, 0);
  for (const auto& page : pages) file.insert(file.end(), page.begin(), page.end());
  const TBytes audio = Audio(5, static_cast<std::uint32_t>(1 + pages.size()), 48000, 1, 4);
  file.insert(file.end(), audio.begin(), audio.end());
  const fs::path p = Write(file, "x.opus");
  TFileTagData d;
  TBytes cover;
  try {
    LoadOpusTags(d, p, cover);
    ADD_FAILURE() << "loaded";
  } catch (const ETagError& e) {
    // Only the start of the reason is matched, since the text that follows it is not fixed here.
    EXPECT_EQ(e.Reason().find(u"The comment list holds 16385 comments"), 0u) << Utf16ToUtf8(e.Reason());
  }
  d.Title = u"t";
  // The save is refused as well, and the file stays byte for byte as it was written.
  EXPECT_THROW(SaveOpusTags(d, p, nullptr), ETagError);
  EXPECT_EQ(ReadBytes(p), file);
}

TEST_F(OggFiles, SpeexDurationAndBitrate) {
  TVorbisComments c(true);
  c.Vendor = "v";
  c.Fields.push_back({"ARTIST", u"s"});
  struct Case {
    std::uint64_t granule;
    std::uint32_t rate;
    int duration;
  };
  // A granule position near 2^64 over 1 Hz is clamped into the field.
  for (const Case& k : {Case{160000, 16000, 10}, Case{0, 16000, 0}, Case{~std::uint64_t{1}, 1, INT32_MAX},
                        Case{~std::uint64_t{1}, 16000, INT32_MAX}}) {
    SCOPED_TRACE(k.granule);
    // The head has the magic in bytes 0–7 and the rate in bytes 36–39 (little-endian), and a 1 in
    // byte 48 reads back as "mono".
    TBytes head(80, 0);
    std::memcpy(head.data(), "Speex   ", 8);
    for (int i = 0; i < 4; ++i) head[36 + i] = static_cast<std::uint8_t>(k.rate >> (8 * i));
    head[48] = 1;
    TBytes file = Page1(9, head);
    const TBytes comments = BuildOggPages({c.Build()}, 9, 1, 0, 0)[0];
    file.insert(file.end(), comments.begin(), comments.end());
    const TBytes audio = Audio(9, 2, k.granule, 3, 4);
    file.insert(file.end(), audio.begin(), audio.end());
    const fs::path p = Write(file, "s.spx");
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadSpeexTags(d, p, cover));
    EXPECT_EQ(d.Artist, u"s");
    EXPECT_EQ(d.FileProperties.Channels, u"mono");
    EXPECT_EQ(d.FileProperties.Samplerate, static_cast<std::int32_t>(k.rate));
    EXPECT_EQ(d.FileProperties.Duration, k.duration);
    // A duration of 0 or a clamped duration leaves the bitrate at 0.
    if (k.duration == 0 || k.duration == INT32_MAX) {
      EXPECT_EQ(d.FileProperties.Bitrate, 0);
    }
    // Removing the tags empties the fields but keeps the vendor string.
    ASSERT_TRUE(RemoveSpeexTags(p));
    TSpeexFile speex;
    ASSERT_TRUE(speex.LoadFromFile(p));
    EXPECT_TRUE(speex.Comments().Fields.empty());
    EXPECT_EQ(speex.Comments().Vendor, "v");
  }
}

// The last granule position near 2^64 over a sample rate of 1 Hz: the
// duration is clamped into its field, not wrapped or cast out of range.
TEST_F(OggFiles, VorbisDurationOfAHugeGranuleIsClamped) {
  TBytes file = ReadBytes(SourcePath("tests/data/vorbis/tagged.ogg"));
  const std::vector<Page> pages = Pages(file);
  ASSERT_GE(pages.size(), 2u);
  const Page& first = pages.front();
  // The sample rate sits at bytes 12–15 of the Vorbis ID packet, after the type byte, "vorbis" and
  // the version. It is set to 1, and the first page's checksum is redone.
  const std::size_t rate = first.Offset + kOggHeaderSize + first.Header.Segments + 12;
  file[rate] = 1;
  file[rate + 1] = file[rate + 2] = file[rate + 3] = 0;
  SetOggPageChecksum(file.data() + first.Offset, first.Bytes.size());
  const Page& last = pages.back();
  ASSERT_EQ(last.Header.Serial, first.Header.Serial);
  // Bytes 6–13 of the last page become 0xFE followed by seven 0xFF, which is 2^64−2 in
  // little-endian order; its checksum is redone too.
  for (int i = 0; i < 8; ++i) file[last.Offset + 6 + i] = i == 0 ? 0xFE : 0xFF;
  SetOggPageChecksum(file.data() + last.Offset, last.Bytes.size());
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadOggTags(d, Write(file, "huge.ogg"), cover));
  EXPECT_EQ(d.FileProperties.Samplerate, 1);
  EXPECT_EQ(d.FileProperties.Duration, INT32_MAX);
}

TEST_F(OggFiles, VorbisDurationFallsBackWhenTheLastPageIsFarFromTheEnd) {
  TBytes file = ReadBytes(SourcePath("tests/data/vorbis/tagged.ogg"));
  // 13000 zero bytes after the last page keep the loader from finding that page near the end, so
  // no sample count is read.
  file.insert(file.end(), 13000, 0);
  TOGGFile ogg;
  ASSERT_TRUE(ogg.LoadFromFile(Write(file, "far.ogg")));
  EXPECT_EQ(ogg.Samples(), 0u);
  ASSERT_GT(ogg.NominalBitrate(), 0);
  // The duration then comes from the file size: size × 8 / nominal bitrate, rounded. For example,
  // 20000 bytes at 128000 give 1.25, so 1.
  EXPECT_EQ(ogg.OGGFileProperties().Duration,
            std::llround(double(file.size()) * 8 / ogg.NominalBitrate()));
}

TEST_F(OggFiles, DamagedFilesGiveClearErrorsAndStayUntouched) {
  const TBytes good = ReadBytes(SourcePath("tests/data/vorbis/tagged.ogg"));
  const auto pages = Pages(good);
  struct Case {
    const char* what;
    TBytes file;
    const char16_t* message;
  };
  std::vector<Case> cases;
  // The file is cut 40 bytes into the comment page.
  cases.push_back({"truncated in the comment page", TBytes(good.begin(), good.begin() + pages[1].Offset + 40),
                   u"Error in OGG frame"});
  TBytes notOgg = good;
  notOgg[0] = 'X';
  cases.push_back({"no page", notOgg, u"Error in OGG frame"});
  TBytes badSecond = good;
  // Changes the second byte of the comment page's capture pattern.
  badSecond[pages[1].Offset + 1] = 'X';
  cases.push_back({"second page not a page", badSecond, u"Error in OGG frame"});
  TBytes badSegments = good;
  // Byte 26 is the segment count. The checksum is fixed after the change, so only the table's
  // length is wrong.
  badSegments[pages[1].Offset + 26] = 255;  // segment table runs over the following pages
  SetOggPageChecksum(badSegments.data() + pages[1].Offset, pages[1].Bytes.size());
  // An empty expected text matches any message, since find of "" returns 0.
  cases.push_back({"segment table", badSegments, u""});
  TBytes notVorbis = good;
  // Changes the first letter of "vorbis" in the ID packet.
  notVorbis[pages[0].Offset + kOggHeaderSize + pages[0].Header.Segments + 1] = 'X';
  cases.push_back({"not vorbis", notVorbis, u"Error in vorbis stream"});
  // Replaces the first page with a 31-byte packet and keeps the rest of the file.
  TBytes longId = Page1(pages[0].Header.Serial, TBytes(31, 1));
  longId.insert(longId.end(), good.begin() + pages[1].Offset, good.end());
  cases.push_back({"first page not 30 bytes", longId, u"Error in OGG frame"});
  TBytes hugeVendor = good;
  // The vendor length is bytes 7–10 of the comment packet, and byte 10 is its most significant
  // byte.
  hugeVendor[pages[1].Offset + kOggHeaderSize + pages[1].Header.Segments + 10] = 0x7F;
  cases.push_back({"vendor length", hugeVendor, u""});

  for (const auto& k : cases) {
    const fs::path p = Write(k.file, "bad.ogg");
    TFileTagData d;
    TBytes cover;
    try {
      LoadOggTags(d, p, cover);
      ADD_FAILURE() << k.what;
    } catch (const ETagError& e) {
      EXPECT_NE(e.Message().find(k.message), std::u16string::npos) << k.what;
    }
    // Each damaged file is also refused on save, and the byte check below shows the save left it
    // unchanged.
    EXPECT_THROW(SaveOggTags(d, p, nullptr), ETagError) << k.what;
    EXPECT_EQ(ReadBytes(p), k.file) << k.what;
  }
  TOGGFile unloaded;
  // Saving a TOGGFile that has loaded nothing throws.
  EXPECT_THROW(unloaded.SaveToFile(FDir / "none.ogg"), ETagError);
}

TEST_F(OggFiles, RealFilesLoadAndCoversFollowTheStyleRules) {
  const TBytes png = ReadBytes(SourcePath("tests/data/vorbis/c.png"));
  for (const char* f : {"tagged.ogg", "tagged.opus", "tagged.spx"}) {
    const fs::path p = Copy(f, f);
    TFileTagData d;
    TBytes cover;
    // Resets the record and the buffer first, so a later load cannot pass on values from an
    // earlier one. The loader is chosen by the file extension.
    auto load = [&]() {
      d = TFileTagData();
      cover.clear();
      return fs::path(f).extension() == ".ogg"    ? LoadOggTags(d, p, cover)
             : fs::path(f).extension() == ".opus" ? LoadOpusTags(d, p, cover)
                                                  : LoadSpeexTags(d, p, cover);
    };
    auto save = [&](TBytes* c) {
      return fs::path(f).extension() == ".ogg"    ? SaveOggTags(d, p, c)
             : fs::path(f).extension() == ".opus" ? SaveOpusTags(d, p, c)
                                                  : SaveSpeexTags(d, p, c);
    };
    ASSERT_TRUE(load()) << f;
    EXPECT_EQ(d.Artist, u"A/B") << f;
    // All three samples hold the same tags and cover, so one set of expectations serves every
    // format.
    EXPECT_EQ(d.Title, u"T\u00EFtle") << f;
    EXPECT_EQ(d.TrackNr, u"3/12") << f;
    EXPECT_EQ(d.FileProperties.Duration, 1) << f;
    EXPECT_EQ(d.FileProperties.BitDepth, 16) << f;
    EXPECT_EQ(cover, png) << f;
    // A save without a stream keeps the picture comment exactly (style and type).
    ASSERT_TRUE(save(nullptr)) << f;
    ASSERT_TRUE(load());
    EXPECT_EQ(cover, png) << f;
    // An empty stream removes the shown cover.
    TBytes none;
    ASSERT_TRUE(save(&none)) << f;
    ASSERT_TRUE(load());
    EXPECT_FALSE(d.CoverImageProperties.IsExists) << f;
    EXPECT_TRUE(cover.empty()) << f;
  }
}

}  // namespace

namespace {

// Files past 2 GiB, made sparse: the audio in between is a hole that is never read.
TEST(LargeFiles, FlacAndOggBeyondTwoGigabytes) {
  TempDir dir;
  // 2^31 + 123457 bytes: offsets past this point do not fit in a signed 32-bit value.
  const std::int64_t big = (std::int64_t(1) << 31) + 123457;

  // FLAC: the section is written in place, the size and the last bytes stay.
  TVorbisComments c(false);
  c.Vendor = "v";
  const TBytes body = c.Build();
  // The FLAC marker, then a STREAMINFO block header with length 34.
  TBytes flac = {'f', 'L', 'a', 'C', 0, 0, 0, 34};
  TBytes info(34, 0);
  info[10] = 0x0A;  // 44100 Hz, 2 channels, 16 bits
  info[11] = 0xC4;
  info[12] = 0x42;
  info[13] = 0xF0;
  info[14] = 0x7F;  // about 12 hours of samples
  flac.insert(flac.end(), info.begin(), info.end());
  // Vorbis comment block (type 4). Only the lowest length byte is set, so the body must stay under
  // 256 bytes.
  flac.insert(flac.end(), {4, 0, 0, std::uint8_t(body.size())});
  flac.insert(flac.end(), body.begin(), body.end());
  // A last-block padding header (0x81) for 1024 bytes, then those zero bytes.
  flac.insert(flac.end(), {0x81, 0, 4, 0});
  flac.resize(flac.size() + 1024, 0);
  const fs::path f = dir / "big.flac";
  WriteBytes(f, flac);
  {
    TFile file = TFile::Open(f, TFileMode::ReadWrite);
    // Extends the file without writing the bytes in between, then puts "TAIL" in its last 4 bytes.
    file.SetSize(big);
    file.Seek(big - 4, TSeekOrigin::Begin);
    file.Write("TAIL", 4);
  }
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadFlacTags(d, f, cover));
  EXPECT_EQ(d.FileProperties.FileSize, big);
  EXPECT_GT(d.FileProperties.Bitrate, 0);
  d.Title = u"big";
  ASSERT_TRUE(SaveFlacTags(d, f, nullptr));
  // The size is unchanged, so the edit was written over the existing bytes.
  EXPECT_EQ(std::int64_t(fs::file_size(f)), big);
  {
    TFile file = TFile::Open(f, TFileMode::Read);
    char tail[4];
    file.Seek(big - 4, TSeekOrigin::Begin);
    file.ReadExact(tail, 4);
    EXPECT_EQ(std::string(tail, 4), "TAIL");
  }
  TFileTagData back;
  ASSERT_TRUE(LoadFlacTags(back, f, cover));
  EXPECT_EQ(back.Title, u"big");

  // Ogg: the last page lies past 2 GiB; its granule position gives the duration.
  TBytes ogg = ReadBytes(SourcePath("tests/data/vorbis/tagged.ogg"));
  const auto pages = Pages(ogg);
  TBytes last = pages.back().Bytes;
  // A duration of 300000 from this granule requires the sample to run at 8000 Hz.
  const std::uint64_t granule = std::uint64_t(8000) * 300000;
  for (int i = 0; i < 8; ++i) last[6 + i] = static_cast<std::uint8_t>(granule >> (8 * i));
  // The page number follows the sample's last page, and PutPageNumber recomputes the checksum,
  // which also covers the new granule.
  PutPageNumber(last, pages.back().Header.PageNumber + 1);
  const fs::path o = dir / "big.ogg";
  WriteBytes(o, ogg);
  {
    TFile file = TFile::Open(o, TFileMode::ReadWrite);
    file.SetSize(big);
    // The copied page lands right at 2^31 + 123457, after a hole, and past the sample's own last
    // page.
    file.Seek(big, TSeekOrigin::Begin);
    file.Write(last.data(), last.size());
  }
  TOGGFile vorbis;
  ASSERT_TRUE(vorbis.LoadFromFile(o));
  EXPECT_EQ(vorbis.Samples(), granule);
  EXPECT_EQ(vorbis.OGGFileProperties().Duration, 300000);
  // The file size is the hole plus the appended page.
  EXPECT_EQ(vorbis.OGGFileProperties().FileSize, big + std::int64_t(last.size()));
}

}  // namespace
