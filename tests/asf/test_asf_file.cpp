// The ASF header codec: what a load decodes, where a save puts the header
// (in place or through a rewrite) and what it keeps, the attribute setters,
// and damaged headers that must neither crash nor be regenerated short.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "test_asf_builders.h"
#include "vtnErrors.h"
#include "vtnFileAsf.h"
#include "vtnPlatformFile.h"
#include "vtnTagData.h"

using namespace quillora;
using namespace quillora::test;
using namespace quillora::test::asf;

namespace {

// Writes bytes to name inside dir, replacing any earlier content, so the loop tests can reuse
// "a.wma" for each input.
fs::path Write(const TempDir& dir, const TBytes& bytes, const char* name = "a.wma") {
  fs::path p = dir / name;
  WriteBytes(p, bytes);
  return p;
}

// Copies the global WriteTagsOptions on construction and restores them on destruction. An option
// changed by one test case is then undone even when an ASSERT leaves the test early.
struct TOptionsGuard {
  TWriteTagsOptions Saved = WriteTagsOptions;
  ~TOptionsGuard() { WriteTagsOptions = Saved; }
};

TBytes AfterHeader(const TBytes& f) { return AfterHeaderOf(f); }

// Runs f and returns the message of any std::exception it throws. "(no error)" contains none of
// the expected refusal texts, so a find on it fails when nothing was thrown.
std::u16string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return ExceptionMessage(e);
  }
  return u"(no error)";
}

}  // namespace

TEST(AsfLoad, NotAnAsfFileDoesNotLoadAndDecodesNothing) {
  TempDir dir;
  // An empty file, a RIFF/WAVE start and 29 zero bytes, one byte fewer than the 30 bytes the
  // header object's own fields take. Each must fail to load, decode no attributes, refuse to save
  // and leave the file byte-identical.
  for (const TBytes& bytes : {TBytes(), Bytes("RIFF....WAVEfmt "), TBytes(29, 0)}) {
    const auto name = Write(dir, bytes);
    TASFFile asf;
    EXPECT_FALSE(asf.LoadFromFile(name));
    EXPECT_TRUE(asf.ExtContentDescriptorObjects().empty());
    EXPECT_FALSE(asf.SaveToFile());
    EXPECT_EQ(ReadBytes(name), bytes);
  }
}

TEST(AsfLoad, DecodesTheDescriptionsTheLibraryAndTheStream) {
  TempDir dir;
  TAsfLayout s;
  // In TAudio order: 6 channels, 48000 samples a second, 24000 bytes a second, 24 bits and flags
  // 0x8001.
  s.Audio = {6, 48000, 24000, 24, 0x8001};
  s.Objects = {Obj(kAsfContentDescriptionObject, CdData(u"T", u"A", u"C", u"D", u"R")),
               Ecd({Str(u"WM/AlbumTitle", u"Alb"), DWord(u"WM/TrackNumber", 7), Bin(u"Blob", {1, 2, 3})}),
               HeaderExt({Ml({Bin(u"WM/Picture", {9, 9})})}, 10)};
  const auto name = Write(dir, Asf(s));
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  EXPECT_TRUE(asf.HeaderReadWhole());
  EXPECT_TRUE(asf.DescriptionsReadWhole());
  // The lookup ignores case and surrounding spaces ("title", " wm/albumtitle "), and the text
  // comes back with its stored 0 character.
  EXPECT_EQ(asf.GetStringAttributeByID(u"title"), std::u16string(u"T\0", 2));
  EXPECT_EQ(asf.GetStringAttributeByID(u"RATING"), std::u16string(u"R\0", 2));
  EXPECT_EQ(asf.GetStringAttributeByID(u" wm/albumtitle "), std::u16string(u"Alb\0", 4));
  // A track number stored as a number reads as its text.
  EXPECT_EQ(asf.GetStringAttributeByID(u"WM/TrackNumber"), u"7");
  // A byte-array entry reads as an empty text.
  EXPECT_EQ(asf.GetStringAttributeByID(u"Blob"), u"");  // not a string
  ASSERT_EQ(asf.MetadataLibraryObjects().size(), 1u);
  EXPECT_EQ(asf.MetadataLibraryObjects()[0].Data, (TBytes{9, 9}));
  EXPECT_EQ(asf.AudioMediaTypeSpecificData().NumberOfChannels, 6);
  EXPECT_EQ(asf.AudioMediaTypeSpecificData().SamplePerSecond, 48000u);
  EXPECT_EQ(asf.StreamPropertiesObjectData().Flags, 0x8001);
  EXPECT_EQ(asf.FilePropertiesObjectData().PlayDuration, 30'000'000u);
  // The loaded size matches the size on disk, which the builder also wrote into File Properties.
  EXPECT_EQ(asf.FileSize(), static_cast<std::int64_t>(fs::file_size(name)));
}

TEST(AsfSave, TextsAreTerminatedAndTheirLengthsCountBytes) {
  TempDir dir;
  const auto name = Write(dir, Asf({}));
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  // Title goes to the Content Description and WM/Composer to the Extended Content Description; the
  // checks below read each from its own object.
  asf.SetStringAttributeByID(u"Title", u"abc");
  asf.SetStringAttributeByID(u"WM/Composer", u"Zoë");
  ASSERT_TRUE(asf.SaveToFile());
  const TReadFile f = ReadAsf(ReadBytes(name));
  const TReadObject* cd = Find(f.Header, kAsfContentDescriptionObject);
  ASSERT_NE(cd, nullptr);
  // The ten bytes of five 2-byte lengths come first, then only the title's 8 bytes.
  EXPECT_EQ(LE16(cd->Data.data()), 8);      // "abc" and its 0 character
  EXPECT_EQ(LE16(cd->Data.data() + 2), 0);  // an empty text has no bytes
  EXPECT_EQ(cd->Data.size(), 10u + 8u);
  EXPECT_EQ(TBytes(cd->Data.begin() + 10, cd->Data.end()), W(u"abc"));
  const auto ecd = EcdOf(f);
  ASSERT_EQ(ecd.size(), 1u);
  EXPECT_EQ(ecd[0].Name, u"WM/Composer");
  EXPECT_EQ(ecd[0].Value, W(u"Zoë"));
}

// With several entries of one name the setter changes the one the getter
// reads, the first; an empty text deletes them all.
TEST(AsfAttributes, TheSetterChangesTheEntryTheGetterReads) {
  TempDir dir;
  TAsfLayout s;
  // The first and third entries differ only in case, so both match "WM/Genre"; the entry named
  // Other sits between them.
  s.Objects = {Ecd({Str(u"WM/Genre", u"Jazz"), Str(u"Other", u"x"), Str(u"wm/genre", u"Blues")})};
  const auto name = Write(dir, Asf(s));
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  asf.SetStringAttributeByID(u"WM/Genre", u"Rock");
  EXPECT_EQ(asf.GetStringAttributeByID(u"WM/Genre"), std::u16string(u"Rock\0", 5));
  ASSERT_TRUE(asf.SaveToFile());
  auto ecd = EcdOf(ReadAsf(ReadBytes(name)));
  ASSERT_EQ(ecd.size(), 3u);
  EXPECT_EQ(StrOf(ecd[0]), u"Rock");
  // The third entry is left as it was; only the first, the one the getter reads, has changed.
  EXPECT_EQ(StrOf(ecd[2]), u"Blues");

  ASSERT_TRUE(asf.LoadFromFile(name));
  // Spaces alone count as an empty text, and the upper-case name still matches, so both genre
  // entries go.
  asf.SetStringAttributeByID(u"WM/GENRE", u"  ");
  ASSERT_TRUE(asf.SaveToFile());
  ecd = EcdOf(ReadAsf(ReadBytes(name)));
  ASSERT_EQ(ecd.size(), 1u);
  EXPECT_EQ(ecd[0].Name, u"Other");
}

TEST(AsfAttributes, TypedSettersAndTheirLimits) {
  TempDir dir;
  TAsfLayout s;
  s.Objects = {Ecd({DWord(u"WM/TrackNumber", 3)})};
  const auto name = Write(dir, Asf(s));
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  asf.SetDWordAttributeByID(u"WM/SharedUserRating", 75);
  // Exactly kAsfMaxEntryValue bytes is accepted; one byte more throws, and that failed call leaves
  // the earlier value in place, as ecd[2] shows.
  asf.SetByteArrayAttributeByID(u"Blob", TBytes(kAsfMaxEntryValue, 1));
  EXPECT_NE(ErrorOf([&] { asf.SetByteArrayAttributeByID(u"Blob", TBytes(kAsfMaxEntryValue + 1, 1)); })
                .find(u"Can't write more than 64k of data into wma frame."),
            std::u16string::npos);
  // The Metadata Library setter takes 100000 bytes, which is past the 2-byte length of the list.
  asf.SetMetadataLibraryByteArrayAttributeByID(u"Big", TBytes(100000, 2));
  ASSERT_TRUE(asf.SaveToFile());
  const TReadFile f = ReadAsf(ReadBytes(name));
  const auto ecd = EcdOf(f);
  // Three entries: the track number, the rating and Blob, in that order.
  ASSERT_EQ(ecd.size(), 3u);
  // The track number read as a text is written back as one.
  EXPECT_EQ(ecd[0].Type, kAsfUnicode);
  EXPECT_EQ(StrOf(ecd[0]), u"3");
  EXPECT_EQ(ecd[1].Type, kAsfDWord);
  EXPECT_EQ(ecd[1].Value, LE(75, 4));
  EXPECT_EQ(ecd[2].Value.size(), kAsfMaxEntryValue);
  const auto ml = MlOf(f);
  ASSERT_EQ(ml.size(), 1u);
  EXPECT_EQ(ml[0].Value.size(), 100000u);
}

// --- Where the header goes ----------------------------------------------------

TEST(AsfSave, TheFirstSaveRewritesWithPaddingAndTheNextOnesFitInPlace) {
  TempDir dir;
  const TBytes original = Asf({});
  const auto name = Write(dir, original);
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  asf.SetStringAttributeByID(u"Title", u"One");
  // The file has no padding, so this save is a rewrite. It gets a Header Extension with 1025 bytes
  // of padding, while the bytes after the header are copied unchanged.
  ASSERT_TRUE(asf.SaveToFile());
  const TBytes first = ReadBytes(name);
  TReadFile f = ReadAsf(first);
  const TReadObject* padding = Find(f.Extension, kAsfPaddingObject);
  ASSERT_NE(padding, nullptr);
  EXPECT_EQ(padding->Data.size(), 1025u);
  EXPECT_EQ(AfterHeader(first), AfterHeader(original));
  // The File Properties size follows the file.
  EXPECT_EQ(LE64(Find(f.Header, kAsfFilePropertiesObject)->Data.data() + 16), first.size());

  ASSERT_TRUE(asf.LoadFromFile(name));
  // "One" is 3 characters and this title is 26, so the header needs 46 more bytes. These come out
  // of the padding, 1025 - 46 = 979, and the file keeps its size.
  asf.SetStringAttributeByID(u"Title", u"A longer title than before");
  ASSERT_TRUE(asf.SaveToFile());
  const TBytes second = ReadBytes(name);
  EXPECT_EQ(second.size(), first.size());
  f = ReadAsf(second);
  EXPECT_EQ(Find(f.Extension, kAsfPaddingObject)->Data.size(), 1025u - 46u);  // 23 more characters
  EXPECT_EQ(AfterHeader(second), AfterHeader(original));
}

struct TPaddingCase {
  const char* Name;
  std::size_t OldPadding;    // data bytes of the padding the file has
  std::int64_t Grow;         // characters added to the title
  bool OverwriteBigPadding;
  bool InPlace;
  std::size_t NewPadding;
};

class AsfPadding : public ::testing::TestWithParam<TPaddingCase> {};

// The file holds a title of 4 characters, an empty attribute list and OldPadding bytes of padding.
// Growing the title by Grow characters adds 2 * Grow bytes. An unchanged file size shows the
// header was written in place. After either kind of save, the extension holds a padding object of
// NewPadding bytes.
TEST_P(AsfPadding, InPlaceOnlyWhenTheNewHeaderIsSmallerAndThePaddingNotTooBig) {
  const TPaddingCase& c = GetParam();
  TOptionsGuard guard;
  WriteTagsOptions.OwervriteFileWithBigPadding = c.OverwriteBigPadding;
  TempDir dir;
  TAsfLayout s;
  s.Objects = {Cd(u"abcd"), Ecd({}), HeaderExt({}, c.OldPadding)};
  const TBytes original = Asf(s);
  const auto name = Write(dir, original);
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  asf.SetStringAttributeByID(u"Title", std::u16string(static_cast<std::size_t>(4 + c.Grow), u'x'));
  ASSERT_TRUE(asf.SaveToFile());
  const TBytes saved = ReadBytes(name);
  const TReadFile f = ReadAsf(saved);
  EXPECT_EQ(saved.size() == original.size(), c.InPlace);
  EXPECT_EQ(Find(f.Extension, kAsfPaddingObject)->Data.size(), c.NewPadding);
  EXPECT_EQ(AfterHeader(saved), AfterHeader(original));
}

// The limit applies to the padding left after the change: 307220 - 20 = 307200 forces a rewrite,
// 307219 - 20 = 307199 stays. With OwervriteFileWithBigPadding false, even 400000 - 20 bytes are
// kept in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsfPadding,
    ::testing::Values(
        // The title grows by 2 bytes a character. Rebuilt with 1 byte of
        // padding, the header is smaller than before only while the old
        // padding of n bytes exceeds the growth + 1; what is left over
        // becomes the padding.
        TPaddingCase{"Fits", 100, 10, true, true, 100 - 20},
        // Rebuilt size with one byte of padding equals the old size: rewrite.
        TPaddingCase{"ExactlyFullIsRewritten", 41, 20, true, false, 1025},
        TPaddingCase{"SmallestInPlace", 42, 20, true, true, 2},
        // 300 KiB of padding or more is given back by a rewrite.
        TPaddingCase{"TooMuchPaddingIsGivenBack", 307200 + 20, 10, true, false, 1025},
        TPaddingCase{"JustBelowTheLimitStays", 307200 + 19, 10, true, true, 307199},
        TPaddingCase{"BigPaddingKeptWhenAllowed", 400000, 10, false, true, 400000 - 20}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(AsfSave, TheRewritePutsTheFileIdIntoTheDataAndIndexObjects) {
  TempDir dir;
  TAsfLayout s;
  const TBytes original = Asf(s);
  TBytes damagedIds = original;
  // Other File IDs in the Data Object and the Simple Index Object.
  const TReadFile before = ReadAsf(original);
  // Offset + 24 is the first data byte, the start of the File ID in both the Data Object and the
  // Simple Index. Flipping it leaves every size intact.
  for (const auto& o : before.After) damagedIds[o.Offset + 24] ^= 0xFF;
  const auto name = Write(dir, damagedIds);
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  // No padding, so this save rewrites the file and passes over the objects after the header.
  asf.SetStringAttributeByID(u"Title", u"x");
  ASSERT_TRUE(asf.SaveToFile());
  const TBytes saved = ReadBytes(name);
  const TReadFile f = ReadAsf(saved);
  ASSERT_EQ(f.After.size(), 2u);
  for (const auto& o : f.After) EXPECT_EQ(TBytes(o.Data.begin(), o.Data.begin() + 16), ID(kFileID));
  // Only the File ID changes; the rest of the Data Object is copied byte for byte.
  EXPECT_EQ(TBytes(f.After[0].Data.begin() + 16, f.After[0].Data.end()),
            TBytes(before.After[0].Data.begin() + 16, before.After[0].Data.end()));
}

// A Data Object of size 0 (or one running past the end) stops the File ID
// walk; the rest of the file is copied as it is.
TEST(AsfSave, ADataObjectOfSizeZeroStopsTheFileIdWalk) {
  TempDir dir;
  // 0 and 2^40, a size far past the end of a file of a few kilobytes.
  for (std::uint64_t sizeField : {std::uint64_t{0}, std::uint64_t{1} << 40}) {
    TAsfLayout s;
    s.DataSizeField = sizeField;
    const TBytes original = Asf(s);
    const auto name = Write(dir, original);
    TASFFile asf;
    ASSERT_TRUE(asf.LoadFromFile(name));
    asf.SetStringAttributeByID(u"Title", u"x");
    ASSERT_TRUE(asf.SaveToFile());
    // Even with the File ID walk stopped, the save succeeds and the bytes from the header's end on
    // stay identical.
    EXPECT_EQ(AfterHeader(ReadBytes(name)), AfterHeader(original));
  }
}

// Without a Header Extension a save makes one, so that padding and the
// Metadata Library have their place; a picture over 64 KiB is kept.
TEST(AsfSave, AFileWithoutHeaderExtensionGetsOneAndKeepsALargeValue) {
  TempDir dir;
  TAsfLayout s;
  s.Objects = {Ecd({Str(u"WM/Year", u"1999")})};
  const TBytes original = Asf(s);
  const auto name = Write(dir, original);
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  // The precondition for this test: the built file has no Header Extension.
  ASSERT_FALSE(asf.HasHeaderExtension());
  // 70000 bytes is more than a 2-byte length can record, so only the Metadata Library inside an
  // extension can hold it.
  asf.SetMetadataLibraryByteArrayAttributeByID(u"WM/Picture", TBytes(70000, 5));
  ASSERT_TRUE(asf.SaveToFile());
  const TReadFile f = ReadAsf(ReadBytes(name));
  EXPECT_EQ(CountOf(f.Header, kAsfHeaderExtensionObject), 1u);
  const TReadObject* ext = Find(f.Header, kAsfHeaderExtensionObject);
  // The created extension starts with the reserved GUID, as the builder's extension does.
  EXPECT_EQ(TBytes(ext->Data.begin(), ext->Data.begin() + 16), ID(kAsfReserved1));
  const auto ml = MlOf(f);
  ASSERT_EQ(ml.size(), 1u);
  EXPECT_EQ(ml[0].Value, TBytes(70000, 5));
  EXPECT_EQ(AfterHeader(ReadBytes(name)), AfterHeader(original));
}

TEST(AsfSave, ObjectsItDoesNotKnowAreKeptByteForByteInTheirOrder) {
  TempDir dir;
  const TObjectID unknown = ObjectIDOf("11111111-2222-3333-4444-555555555555");
  const TObjectID nestedUnknown = ObjectIDOf("66666666-2222-3333-4444-555555555555");
  TAsfLayout s;
  // An unknown top-level object, an unknown object nested before the library in an extension with
  // 5 bytes of padding, and a separate top-level padding object of 9 bytes.
  s.Objects = {Obj(unknown, Fill(33)), Ecd({Str(u"A", u"1")}),
               HeaderExt({Obj(nestedUnknown, Fill(17)), Ml({Bin(u"L", {7})})}, 5), Obj(kAsfPaddingObject, TBytes(9, 0))};
  const auto name = Write(dir, Asf(s));
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  asf.SetStringAttributeByID(u"B", u"2");
  ASSERT_TRUE(asf.SaveToFile());
  const TReadFile f = ReadAsf(ReadBytes(name));
  ASSERT_NE(Find(f.Header, unknown), nullptr);
  EXPECT_EQ(Find(f.Header, unknown)->Data, Fill(33));
  EXPECT_EQ(Find(f.Extension, nestedUnknown)->Data, Fill(17));
  // The top-level padding keeps its 9 bytes after the save.
  EXPECT_EQ(Find(f.Header, kAsfPaddingObject)->Data, TBytes(9, 0));
  ASSERT_EQ(MlOf(f).size(), 1u);
  const auto ecd = EcdOf(f);
  ASSERT_EQ(ecd.size(), 2u);
  // The new entry is added after the existing one.
  EXPECT_EQ(ecd[1].Name, u"B");
  // The objects keep their order: the unknown object before the descriptions.
  EXPECT_LT(Find(f.Header, unknown)->Offset, Find(f.Header, kAsfExtendedContentDescriptionObject)->Offset);
}

// --- Damaged headers ---------------------------------------------------------

struct TDamageCase {
  const char* Name;
  std::function<TBytes()> Build;
  bool Loads;          // LoadFromFile is true
  const char16_t* SaveRefusal;  // part of the save's message
};

class AsfDamage : public ::testing::TestWithParam<TDamageCase> {};

// A case that loads must refuse the save with an error. In every case the file must stay
// byte-identical, so damage is never written back into a shorter header.
TEST_P(AsfDamage, IsReadAsFarAsItGoesAndNeverSavedShort) {
  const TDamageCase& c = GetParam();
  TempDir dir;
  const TBytes bytes = c.Build();
  const auto name = Write(dir, bytes);
  TASFFile asf;
  bool loaded = false;
  // Load errors are caught as well, so the test can report the message when the load result is not
  // the expected one.
  const std::u16string loadError = ErrorOf([&] { loaded = asf.LoadFromFile(name); });
  EXPECT_EQ(loaded, c.Loads) << Utf16ToUtf8(loadError);
  if (loaded) {
    asf.SetStringAttributeByID(u"Title", u"new");
    const std::u16string error = ErrorOf([&] { asf.SaveToFile(); });
    EXPECT_NE(error.find(c.SaveRefusal), std::u16string::npos) << Utf16ToUtf8(error);
  }
  EXPECT_EQ(ReadBytes(name), bytes);
}

namespace {

// Overwrites the 8-byte header size at file offset 16 and leaves everything else.
TBytes WithHeaderSize(TBytes f, std::uint64_t size) {
  PutLE(f.data() + 16, size, 8);
  return f;
}
// Overwrites the 4-byte object count at file offset 24.
TBytes WithCount(TBytes f, std::uint32_t count) {
  PutLE(f.data() + 24, count, 4);
  return f;
}
TBytes EcdWithEntryRunningPastTheEnd() {
  TBytes d = EcdData({Str(u"WM/Year", u"1999"), Str(u"WM/Genre", u"Pop")});
  // The last value, "Pop" with its 0 character, is 8 bytes and its 2-byte length comes just before
  // it, so the length field starts 10 bytes from the end. 4000 bytes would run far past the
  // object.
  PutLE(d.data() + d.size() - 10, 4000, 2);  // the last value's length
  TAsfLayout s;
  s.Objects = {Obj(kAsfExtendedContentDescriptionObject, d)};
  return Asf(s);
}
TBytes MlWithRecordRunningPastTheEnd() {
  TBytes d = MlData({Bin(u"A", {1, 2, 3})});
  // The first record starts after the 2-byte count, and its 4-byte value length lies 8 bytes into
  // the fixed fields.
  PutLE(d.data() + 2 + 8, 0xFFFFFFF0u, 4);
  TAsfLayout s;
  s.Objects = {HeaderExt({Obj(kAsfMetadataLibraryObject, d)})};
  return Asf(s);
}
TBytes CdWithLengthRunningPastTheEnd() {
  TBytes d = CdData(u"Title", u"Author");
  // Offset 2 is the author's length, the second of the five. 200 bytes reach beyond the texts that
  // follow.
  PutLE(d.data() + 2, 200, 2);
  TAsfLayout s;
  s.Objects = {Obj(kAsfContentDescriptionObject, d)};
  return Asf(s);
}
TBytes EcdWithBytesAfterItsEntries() {
  TAsfLayout s;
  // Three extra bytes after a complete entry list.
  s.Objects = {Obj(kAsfExtendedContentDescriptionObject, Cat({EcdData({Str(u"A", u"1")}), TBytes{0, 0, 0}}))};
  return Asf(s);
}
TBytes SubObjectOfSize(std::uint64_t size) {
  TAsfLayout s;
  // An unknown object after the attribute list, with its own size field replaced by size.
  s.Objects = {Ecd({Str(u"A", u"1")}), Obj(ObjectIDOf("11111111-2222-3333-4444-555555555555"), Fill(8), size)};
  return Asf(s);
}
TBytes HeaderExtensionWithWrongDataSize() {
  TBytes ext = HeaderExt({Ml({Bin(u"A", {1})})});
  // The extension's inner-size field at data offset 18, after the 24-byte object header, set to
  // 5000 instead of the real list size.
  PutLE(ext.data() + 24 + 18, 5000, 4);
  TAsfLayout s;
  s.Objects = {ext};
  return Asf(s);
}
TBytes NestedObjectRunningPastItsExtension() {
  TBytes ext = HeaderExt({Ml({Bin(u"A", {1})})});
  // The size field of the first nested object: object header 24, extension fields 22, then that
  // object's 16 GUID bytes.
  PutLE(ext.data() + 24 + 22 + 16, 9999, 8);
  TAsfLayout s;
  s.Objects = {ext};
  return Asf(s);
}

// The refusal texts are matched as parts of the save's message.
constexpr char16_t kDamagedList[] = u"An attribute list of this file is damaged";
constexpr char16_t kDamagedHeader[] = u"The ASF header of this file is damaged";

}  // namespace

// A header size past the end of the file or below 30 blocks the load. Broken object sizes, counts
// and extension sizes load but refuse the save with the header message; broken attribute lists
// refuse it with the list message.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsfDamage,
    ::testing::Values(
        TDamageCase{"HeaderPastTheEnd", [] { return WithHeaderSize(Asf({}), 1 << 20); }, false, u""},
        TDamageCase{"HeaderSmallerThanItsOwnFields", [] { return WithHeaderSize(Asf({}), 29); }, false, u""},
        TDamageCase{"FewerObjectsThanCounted", [] { return WithCount(Asf({}), 9); }, true, kDamagedHeader},
        TDamageCase{"MoreObjectsThanCounted", [] { return WithCount(Asf({}), 1); }, true, kDamagedHeader},
        TDamageCase{"SubObjectOfSizeZero", [] { return SubObjectOfSize(0); }, true, kDamagedHeader},
        TDamageCase{"SubObjectBelowItsHeader", [] { return SubObjectOfSize(23); }, true, kDamagedHeader},
        TDamageCase{"SubObjectPastTheHeader", [] { return SubObjectOfSize(5000); }, true, kDamagedHeader},
        TDamageCase{"ExtensionDataSizeWrong", HeaderExtensionWithWrongDataSize, true, kDamagedHeader},
        TDamageCase{"NestedObjectPastItsExtension", NestedObjectRunningPastItsExtension, true, kDamagedHeader},
        TDamageCase{"EntryPastTheEnd", EcdWithEntryRunningPastTheEnd, true, kDamagedList},
        TDamageCase{"BytesAfterTheEntries", EcdWithBytesAfterItsEntries, true, kDamagedList},
        TDamageCase{"LibraryRecordPastTheEnd", MlWithRecordRunningPastTheEnd, true, kDamagedList},
        TDamageCase{"ContentDescriptionPastTheEnd", CdWithLengthRunningPastTheEnd, true, kDamagedList}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(AsfDamage, TheEntriesBeforeTheDamageAreRead) {
  TempDir dir;
  const auto name = Write(dir, EcdWithEntryRunningPastTheEnd());
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  // Reading stopped at the damaged entry, so the descriptions were not read whole.
  EXPECT_FALSE(asf.DescriptionsReadWhole());
  EXPECT_EQ(asf.GetStringAttributeByID(u"WM/Year"), std::u16string(u"1999\0", 5));
  // The entry whose value runs past the end is not kept.
  EXPECT_EQ(asf.GetStringAttributeByID(u"WM/Genre"), u"");
}

// Removing every attribute loses nothing that could not be read, so a
// damaged list does not stand in its way.
TEST(AsfDamage, ADamagedListCanStillBeRemovedWhole) {
  TempDir dir;
  const auto name = Write(dir, EcdWithEntryRunningPastTheEnd());
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  // Removing everything changes nothing that was read, so the save that follows is accepted.
  asf.RemoveAllAttributes();
  ASSERT_TRUE(asf.SaveToFile());
  ASSERT_TRUE(asf.LoadFromFile(name));
  // The new header's descriptions read whole again.
  EXPECT_TRUE(asf.DescriptionsReadWhole());
  EXPECT_TRUE(asf.ExtContentDescriptorObjects().empty());
}

// --- Pictures ------------------------------------------------------------------

TEST(AsfPicture, EncodesAndDecodesAndRefusesLengthsPastTheEnd) {
  const TBytes image = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  const TBytes value = EncodeAsfPicture(4, u"image/jpeg", u"back", image);
  // One type byte, a 4-byte image length, the terminated MIME type, the terminated description,
  // then the image; 7 is the size of image.
  EXPECT_EQ(value, Cat({TBytes{4}, LE(7, 4), W(u"image/jpeg"), W(u"back"), image}));
  TAsfPicture p;
  ASSERT_TRUE(DecodeAsfPicture(value, p));
  EXPECT_EQ(p.PictureType, 4);
  EXPECT_EQ(p.MimeType, u"image/jpeg");
  EXPECT_EQ(p.Description, u"back");
  EXPECT_EQ(p.Data, image);

  TBytes longer = value;
  // Claims 8 image bytes when 7 follow.
  PutLE(longer.data() + 1, 8, 4);
  EXPECT_FALSE(DecodeAsfPicture(longer, p));
  EXPECT_FALSE(DecodeAsfPicture(TBytes(value.begin(), value.begin() + 12), p));  // no end of the MIME type
  // Three bytes are too few for the type byte and the 4-byte length.
  EXPECT_FALSE(DecodeAsfPicture(TBytes{3, 0, 0}, p));
}

// Replacing the cover replaces the picture a load shows and keeps the
// others; a value over 65535 bytes goes into the Metadata Library.
TEST(AsfPicture, ReplacingTheCoverKeepsTheOtherPictures) {
  TempDir dir;
  const TBytes front = EncodeAsfPicture(3, u"image/jpeg", u"", {0xFF, 0xD8, 0xFF, 1});
  const TBytes back = EncodeAsfPicture(4, u"image/jpeg", u"", {0xFF, 0xD8, 0xFF, 2});
  TAsfLayout s;
  // Front cover, a text entry and a back cover, at indexes 0, 1 and 2.
  s.Objects = {Ecd({Bin(u"WM/Picture", front), Str(u"X", u"1"), Bin(u"WM/Picture", back)})};
  const auto name = Write(dir, Asf(s));
  const TBytes newFront = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 9, 9, 9};

  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  // With an empty MIME type, the one written is derived from the image bytes: the PNG start of
  // newFront gives "image/png", while the 0xFF 0xD8 0xFF start of huge gives "image/jpeg".
  asf.EncodePictureToAsfTag(3, u"", newFront);
  ASSERT_TRUE(asf.SaveToFile());
  auto ecd = EcdOf(ReadAsf(ReadBytes(name)));
  ASSERT_EQ(ecd.size(), 3u);
  // The front cover is replaced at its own index, and the back cover stays at index 2.
  EXPECT_EQ(ecd[0].Value, EncodeAsfPicture(3, u"image/png", u"", newFront));
  EXPECT_EQ(ecd[2].Value, back);

  // Too large for the list: the new cover goes to the library, first, and
  // the back cover follows it there, so a load still shows the new cover.
  const TBytes huge = Cat({TBytes{0xFF, 0xD8, 0xFF}, Fill(70000)});
  ASSERT_TRUE(asf.LoadFromFile(name));
  asf.EncodePictureToAsfTag(3, u"", huge);
  ASSERT_TRUE(asf.SaveToFile());
  const TReadFile f = ReadAsf(ReadBytes(name));
  ecd = EcdOf(f);
  // Only the text entry X stays in the list.
  ASSERT_EQ(ecd.size(), 1u);
  const auto ml = MlOf(f);
  ASSERT_EQ(ml.size(), 2u);
  EXPECT_EQ(ml[0].Value, EncodeAsfPicture(3, u"image/jpeg", u"", huge));
  EXPECT_EQ(ml[1].Value, back);
  ASSERT_TRUE(asf.LoadFromFile(name));
  TAsfPicture shown;
  ASSERT_TRUE(asf.ShownPicture(shown));
  EXPECT_EQ(shown.Data, huge);

  // An empty image removes the shown picture alone.
  asf.EncodePictureToAsfTag(3, u"", {});
  ASSERT_TRUE(asf.SaveToFile());
  ASSERT_TRUE(asf.LoadFromFile(name));
  ASSERT_TRUE(asf.ShownPicture(shown));
  // With the type 3 picture removed, the back cover, type 4, is the one a load shows.
  EXPECT_EQ(shown.PictureType, 4);
}

TEST(AsfPicture, AValueOf65535BytesStaysInTheListAndOneMoreGoesToTheLibrary) {
  TempDir dir;
  // The encoded size with no image. The image below is made so that the whole value is exactly
  // valueSize bytes.
  const std::size_t overhead = EncodeAsfPicture(3, u"image/jpeg", u"", {}).size();
  // kAsfMaxEntryValue bytes must stay in the list, and one byte more must move to the library.
  for (std::size_t valueSize : {kAsfMaxEntryValue, kAsfMaxEntryValue + 1}) {
    const auto name = Write(dir, Asf({}));
    TASFFile asf;
    ASSERT_TRUE(asf.LoadFromFile(name));
    TBytes image = Cat({TBytes{0xFF, 0xD8, 0xFF}, Fill(valueSize - overhead - 3)});
    asf.EncodePictureToAsfTag(3, u"", image);
    ASSERT_TRUE(asf.SaveToFile());
    const TReadFile f = ReadAsf(ReadBytes(name));
    const bool inList = valueSize <= kAsfMaxEntryValue;
    EXPECT_EQ(EcdOf(f).size(), inList ? 1u : 0u);
    EXPECT_EQ(MlOf(f).size(), inList ? 0u : 1u);
  }
}

// --- Attribute names for an editor --------------------------------------------

TEST(AsfAttributeNames, DisplayNamesAndEditorKinds) {
  const struct {
    const char16_t* Attribute;
    bool Known;
    const char* Name;
    TAtributeEditorType Editor;
  } cases[] = {
      {u"wm/genre", true, "Genre", TAtributeEditorType::AED_Combo},
      {u"WM/AlbumCoverURL", true, "Album cover URL", TAtributeEditorType::AED_Text},
      {u"WM/TrackNumber", true, "Track number", TAtributeEditorType::AED_Text},
      {u"WM/ISRC", true, "ISRC", TAtributeEditorType::AED_Text},
      {u" WM/Lyrics ", true, "Lyrics", TAtributeEditorType::AED_Memo},
      {u"WM/WMADRCPeakReference", true, "DRC peak reference", TAtributeEditorType::AED_Text},
      {u"WM/BeatsPerMinute", true, "Beats per minute", TAtributeEditorType::AED_Text},
      {u"WM/CodedBy", true, "Encoded by", TAtributeEditorType::AED_Text},
      {u"rating", true, "Rating", TAtributeEditorType::AED_Text},
      {u"WM/Unknown", false, "", TAtributeEditorType::AED_Text},
  };
  for (const auto& c : cases) {
    // Both outputs are preset to values no case expects. This shows the call writes them even for
    // an unknown name, where the name becomes empty and the editor AED_Text.
    std::string name = "left over";
    TAtributeEditorType editor = TAtributeEditorType::AED_Custom;
    EXPECT_EQ(GetAtributeName(name, editor, c.Attribute), c.Known) << c.Name;
    EXPECT_EQ(name, c.Name);
    EXPECT_EQ(editor, c.Editor) << c.Name;
  }
}

// A file beyond 4 GiB (sparse: its media data are never read).
TEST(AsfLarge, AFileBeyondFourGibibytesLoadsAndSavesInPlace) {
  TempDir dir;
  TAsfLayout s;
  s.Objects = {Ecd({}), HeaderExt({}, 2000)};
  s.SimpleIndex = false;
  // 5 GiB + 123 bytes, past 2^32, so a 32-bit file size would give a wrong value.
  const std::uint64_t size = (std::uint64_t{5} << 30) + 123;
  const TBytes head = Asf(s);
  const auto name = Write(dir, head);
  // Extends the file with zeros after the built bytes.
  fs::resize_file(name, size);
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  EXPECT_EQ(asf.FileSize(), static_cast<std::int64_t>(size));
  asf.SetStringAttributeByID(u"Title", u"Long");
  ASSERT_TRUE(asf.SaveToFile());
  // The 2000 bytes of padding take the longer title, so the file keeps its size and the save stays
  // in place.
  EXPECT_EQ(fs::file_size(name), size);
  ASSERT_TRUE(asf.LoadFromFile(name));
  EXPECT_EQ(asf.GetStringAttributeByID(u"Title"), std::u16string(u"Long\0", 5));
}
