// The ID3v2 tag in memory: typed frame collections, read from tags of
// versions 2.2, 2.3 and 2.4 and written back as version 2.3, on byte
// buffers (for containers that carry a tag in a chunk) or at the start of a
// file (MPEG audio).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vtnStringsUtils.h"

namespace quillora {

struct TFileTagData;
class TFile;

// The four identifier characters as stored ("TIT2").
using TFrameId = std::array<char, 4>;
// The two flag bytes of a version 2.3 frame header.
using TFlags = std::array<std::uint8_t, 2>;
// Bytes of a frame body, wherever they are kept.
using TByteView = std::span<const std::uint8_t>;
// An ISO-639-2 language code ("eng").
using TLanguage = std::array<char, 3>;

TFrameId MakeFrameId(std::string_view id);
std::string FrameIdText(const TFrameId& id);
inline constexpr TLanguage kLanguageEnglish = {'e', 'n', 'g'};

// Bits of the second flag byte of a version 2.3 frame header. A frame that
// keeps one of them holds its body exactly as the tag stored it.
inline constexpr std::uint8_t kFrameFlagCompressed = 0x80;
inline constexpr std::uint8_t kFrameFlagEncrypted = 0x40;
inline constexpr std::uint8_t kFrameFlagGrouped = 0x20;

// The largest tag an ID3v2 header can describe: its size is a 28-bit number.
inline constexpr std::int64_t kMaxID3v2TagSize = (std::int64_t{1} << 28) - 1;
// Real tags hold tens of frames, a few hundred at most. A tag of more is
// taken for damage: frames of the same kind are matched against each other
// as they are read, so the work grows with the square of their number.
inline constexpr std::size_t kMaxID3v2Frames = 4096;

// Sizes in tag headers: four 7-bit groups, most significant first.
std::uint32_t DecodeSyncSafe(const std::uint8_t* b);
// Refuses (ETagError) a value that does not fit in 28 bits.
void EncodeSyncSafe(std::int64_t value, std::uint8_t* out);

// Texts called "single-byte" below are stored as the bytes of the tag (the
// system's ANSI code page when shown); Unicode texts are UTF-16.

class TDataFrame {
 public:
  TDataFrame() = default;
  TDataFrame(const TFrameId& frameId, const TFlags& flags, TBytes data);
  // A body whose end (tail, all of it when head is empty) stays in the
  // buffer the tag was read from, which keeper holds for as long as the
  // frame needs it: a cover is not copied twice.
  TDataFrame(const TFrameId& frameId, const TFlags& flags, TBytes head, TByteView tail,
             std::shared_ptr<const void> keeper);

  const TFrameId& FrameId() const { return PropFrameId; }
  const TFlags& Flags() const { return PropFlags; }
  // The body is Head() followed by Tail().
  TByteView Head() const { return PropData; }
  TByteView Tail() const { return FTail; }
  std::size_t Size() const { return PropData.size() + FTail.size(); }
  // The body when it is in one piece, else empty (only a picture or object
  // frame whose texts were converted on reading is in two).
  TByteView Data() const { return FTail.empty() ? TByteView(PropData) : PropData.empty() ? FTail : TByteView(); }
  bool HasId(std::string_view id) const;
  // The body is the frame's content as such (not compressed, encrypted or
  // preceded by a group byte).
  bool IsPlain() const { return (PropFlags[1] & (kFrameFlagCompressed | kFrameFlagEncrypted | kFrameFlagGrouped)) == 0; }

 protected:
  TFlags PropFlags{};
  TFrameId PropFrameId{};
  TBytes PropData;
  TByteView FTail;
  std::shared_ptr<const void> FKeeper;  // holds the bytes FTail views
};

class TURLFrame : public TDataFrame {
 public:
  TURLFrame() = default;
  TURLFrame(const TFrameId& frameId, const TFlags& flags, std::string url);
  const std::string& URL() const { return PropURL; }

 protected:
  std::string PropURL;
};

class TWXXXFrame : public TURLFrame {
 public:
  TWXXXFrame() = default;
  TWXXXFrame(const TFlags& flags, std::string url, bool isUnicode, std::string isoDescription,
             std::u16string unicodeDescription);
  bool IsUnicode() const { return PropIsUnicode; }
  const std::string& ISODescription() const { return PropISODescription; }
  const std::u16string& UnicodeDescription() const { return PropUnicodeDescription; }
  bool HasEmptyDescription() const;

 private:
  std::string PropISODescription;
  std::u16string PropUnicodeDescription;
  bool PropIsUnicode = false;
};

class TTextFrame : public TDataFrame {
 public:
  TTextFrame() = default;
  TTextFrame(const TFrameId& frameId, const TFlags& flags, bool isUnicode, std::string isoText,
             std::u16string unicodeText);
  bool IsUnicode() const { return PropIsUnicode; }
  const std::string& ISOText() const { return PropISOText; }
  const std::u16string& UnicodeText() const { return PropUnicodeText; }
  // The text in its own kind, as UTF-16.
  std::u16string Text() const;

 protected:
  bool PropIsUnicode = false;
  std::string PropISOText;
  std::u16string PropUnicodeText;
};

class TTXXXFrame : public TTextFrame {
 public:
  TTXXXFrame() = default;
  TTXXXFrame(const TFlags& flags, bool isUnicode, std::string isoDescription, std::string isoText,
             std::u16string unicodeDescription, std::u16string unicodeText);
  const std::string& ISODescription() const { return PropISODescription; }
  const std::u16string& UnicodeDescription() const { return PropUnicodeDescription; }
  std::u16string Description() const;

 private:
  std::string PropISODescription;
  std::u16string PropUnicodeDescription;
};

class TPOPMFrame : public TDataFrame {
 public:
  TPOPMFrame() = default;
  TPOPMFrame(const TFlags& flags, std::string emailToUser, std::uint8_t rating, TBytes counter);
  const std::string& EmailToUser() const { return FEmailToUser; }
  std::uint8_t Rating() const { return FRating; }
  const TBytes& Counter() const { return FCounter; }
  // The counter holds a play count other than zero.
  bool HasPlayCount() const;

 private:
  std::string FEmailToUser;
  std::uint8_t FRating = 0;
  TBytes FCounter;
};

class TCommFrame : public TDataFrame {
 public:
  TCommFrame() = default;
  TCommFrame(const TFlags& flags, const TLanguage& language, bool isUnicode, std::string isoShortContent,
             std::string isoContent, std::u16string unicodeShortContent, std::u16string unicodeContent);
  bool IsUnicode() const { return PropIsUnicode; }
  const TLanguage& Language() const { return PropLanguage; }
  const std::string& ISOShortContent() const { return PropISOShortContent; }
  const std::string& ISOContent() const { return PropISOContent; }
  const std::u16string& UnicodeShortContent() const { return PropUnicodeShortContent; }
  const std::u16string& UnicodeContent() const { return PropUnicodeContent; }
  // Description and text in the frame's own kind, as UTF-16.
  std::u16string Description() const;
  std::u16string Text() const;

 private:
  bool PropIsUnicode = false;
  TLanguage PropLanguage = kLanguageEnglish;
  std::string PropISOShortContent;
  std::string PropISOContent;
  std::u16string PropUnicodeShortContent;
  std::u16string PropUnicodeContent;
};

// The one unsynchronised-lyrics frame a tag keeps as such (later ones are
// data frames).
struct TUnsycLyricsFrame {
  bool FrameExists = false;
  std::uint8_t TextEncoding = 0;
  TFlags Flags{};
  TLanguage Language = kLanguageEnglish;
  bool IsUnicode = false;
  std::string ContentDescriptor;
  std::string Lyrics;
  std::u16string UnicodeContentDescriptor;
  std::u16string UnicodeLyrics;
  TBytes WriteData;  // the frame body to write
};

// An ordered collection of frames of one kind. While a tag is being read
// the collections know it, so that repeated frames are kept as the file
// has them.
template <class TFrame>
class TFrameCollection {
 public:
  std::size_t Count() const { return FItems.size(); }
  bool Empty() const { return FItems.empty(); }
  const TFrame& GetItem(std::size_t index) const { return FItems.at(index); }
  void SetItem(std::size_t index, TFrame frame) { FItems.at(index) = std::move(frame); }
  void Delete(std::size_t index) { FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index)); }
  void Insert(std::size_t index, TFrame frame) {
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(std::min(index, FItems.size())), std::move(frame));
  }
  void Append(TFrame frame) { FItems.push_back(std::move(frame)); }
  void Clear() { FItems.clear(); }
  // Deletes every item for which pred is true.
  template <class Pred>
  void DeleteIf(Pred pred) {
    std::erase_if(FItems, pred);
  }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  const std::vector<TFrame>& Items() const { return FItems; }
  bool NowReading() const { return FReading; }
  void SetNowReading(bool reading) { FReading = reading; }

 protected:
  std::vector<TFrame> FItems;
  bool FReading = false;
};

class TDataFrames : public TFrameCollection<TDataFrame> {
 public:
  // Appended when itemIndex < 0 or beyond the end, else inserted there.
  void AddItem(const TFrameId& frameId, const TFlags& flags, TBytes data, int itemIndex = -1);
  // Appends a frame whose body, but for its head, stays in a buffer that
  // keeper holds.
  void AddItem(const TFrameId& frameId, const TFlags& flags, TBytes head, TByteView tail,
               std::shared_ptr<const void> keeper);
  // Index of the first frame with that id, or -1.
  int IndexOf(std::string_view id) const;
};

class TURLFrames : public TFrameCollection<TURLFrame> {
 public:
  // The first frame with that id gets the URL (a new one is appended
  // without). While reading, every frame is appended.
  void AddItem(const TFrameId& frameId, const TFlags& flags, std::string url);
  void DeleteAll(std::string_view id);
};

class TWXXXFrames : public TFrameCollection<TWXXXFrame> {
 public:
  // The first frame with the same kind and an equal description gets the
  // values (a new one is appended without). While reading, every frame is
  // appended.
  void AddItem(const TFlags& flags, std::string url, bool isUnicode, std::string isoDescription,
               std::u16string unicodeDescription);
};

class TTextFrames : public TFrameCollection<TTextFrame> {
 public:
  // "TPE2": the first such frame gets the values; any other id: every frame
  // of that id is replaced by one new frame at the front.
  void AddItem(const TFrameId& frameId, const TFlags& flags, bool isUnicode, std::string isoText,
               std::u16string unicodeText);
  // The first frame with that id, or null.
  const TTextFrame* Find(std::string_view id) const;
};

class TTXXXFrames : public TFrameCollection<TTXXXFrame> {
 public:
  // The first frame with the same kind and an equal description gets the
  // values; a new one is appended without.
  void AddItem(const TFlags& flags, bool isUnicode, std::string isoDescription, std::string isoText,
               std::u16string unicodeDescription, std::u16string unicodeText);
};

class TPOPMFrames : public TFrameCollection<TPOPMFrame> {
 public:
  // The first frame whose e-mail equals it (both trimmed) gets the rating
  // (flags 0; the counter only when it had none); a new one is appended
  // without. While reading, every frame is appended.
  void AddItem(std::string emailToUser, std::uint8_t rating, TBytes counter);
  void SetRatingOfAll(std::uint8_t rating);
};

class TCommFrames : public TFrameCollection<TCommFrame> {
 public:
  // The first frame of the same kind and an equal description gets the
  // values (its language stays); a new one is inserted at the front. While
  // reading, a frame that repeats kind, description and language of an
  // earlier one is ignored, and every other frame is appended.
  void AddItem(const TFlags& flags, const TLanguage& language, bool isUnicode, std::string isoShortContent,
               std::string isoContent, std::u16string unicodeShortContent, std::u16string unicodeContent);
};

class TID3v2Tag {
 public:
  // Empties every collection and the lyrics record and forgets the tag read.
  void Clear();
  // Replaces the content with the tag at the start of the buffer. A buffer
  // without "ID3" at its start gives an empty tag (TagExists false). Raises
  // ETagError when the tag's structure is damaged beyond reading.
  void LoadFromStream(const TBytes& stream);
  void LoadFromStream(const std::uint8_t* data, std::size_t size);
  // The same, taking the buffer: large frame bodies stay in it, uncopied.
  void LoadFromStream(TBytes&& stream);
  // Drops blank frames and writes the tag as version 2.3 without padding.
  // Raises when the tag would reach 256 MiB.
  void SaveToStream(TBytes& stream);
  // Loads the file's leading tag (its bytes only) and remembers the name.
  void LinkToFile(const std::filesystem::path& fileName);
  // Writes the tag into the linked file: in place when it fits the old tag
  // area, else through a rewrite. False when no file is linked. Raises, with
  // the file untouched, for a tag that could not be read (IsReadable), a
  // file changed since it was linked, or a tag of 256 MiB or more.
  // The ID3v1 tag at the file's end changes in the same write: id3v1 null
  // leaves it as it is, empty removes it, else its 128 bytes replace it (or
  // are appended).
  bool SaveToFile(const TBytes* id3v1 = nullptr);
  // Cuts the leading tag (with its footer) off the linked file, and the
  // ID3v1 tag at its end in the same write when asked; false when it has no
  // leading tag. Raises like SaveToFile.
  bool RemoveTagFromFile(bool removeId3v1 = false);
  void RemoveBlankFrames();

  void AddUnsycLyricsFrame(const TFlags& flags, const TLanguage& language, bool isUnicode,
                           std::string isoShortContent, std::string isoContent, std::u16string unicodeShortContent,
                           std::u16string unicodeContent);
  // Index of the picture a load shows, or -1: the first front cover, else
  // the first picture, among the readable APIC frames whose image has bytes.
  int ShownPictureIndex() const;
  // The picture type of that data frame (-1 when out of range, not a
  // readable picture frame); the image bytes replace coverStream's content.
  int DecodeAPIC_ToStream(int numberOfDataFrame, TBytes* coverStream) const;
  // A non-empty image takes the place of the picture shown (else of the
  // first APIC frame); an empty one removes the picture shown.
  void EncodeFileToAPIC(const TBytes& imageStream, bool markCoverArtAsFront);

  // The mood kept in a PRIV "WM/Mood" frame.
  std::u16string WMPMood() const;
  void SetWMPMood(std::u16string_view mood);

  // The mapping onto the unified record (vtnTagID3v2.cpp).
  bool GetTagData(TFileTagData& tagData, TBytes* coverStream) const;
  bool SetTagData(const TFileTagData& tagData, const TBytes* coverStream);

  bool NowReadingTagFlag() const { return FNowReadingTagFlag; }
  const std::u16string& StrVersion() const { return PropStrVersion; }
  bool TagExists() const { return PropTagExists; }
  bool V2_4Tag() const { return PropV2_4Tag; }
  // The size field of the tag read (without header and footer).
  std::int64_t InitialSize() const { return PropInitialSize; }
  // The size of all frames as they will be written (no header, no padding).
  std::int64_t NewSize() const;
  std::int64_t Padding() const { return PropPadding; }
  void SetPadding(std::int64_t padding) { PropPadding = padding; }
  std::uint8_t Flags() const { return PropFlags; }
  const std::filesystem::path& FileName() const { return PropFileName; }
  std::uint8_t MajorVersion() const { return FMajorVersion; }
  std::uint8_t Revision() const { return FRevision; }
  // The tag read ends with a version 2.4 footer.
  bool HasFooter() const { return FHasFooter; }
  // Bytes the tag read takes at the start of its file or buffer: header,
  // frames, padding and footer (0 without tag).
  std::int64_t TagSizeInFile() const;
  // False for a tag whose version or layout this codec cannot read: it has
  // no frames and is never overwritten or removed.
  bool IsReadable() const { return FReadable; }

  TDataFrames& DataFrames() { return FDataFrames; }
  const TDataFrames& DataFrames() const { return FDataFrames; }
  TURLFrames& URLFrames() { return FURLFrames; }
  const TURLFrames& URLFrames() const { return FURLFrames; }
  TTextFrames& TextFrames() { return FTextFrames; }
  const TTextFrames& TextFrames() const { return FTextFrames; }
  TPOPMFrames& POPMFrames() { return FPOPMFrames; }
  const TPOPMFrames& POPMFrames() const { return FPOPMFrames; }
  TCommFrames& CommFrames() { return FCommFrames; }
  const TCommFrames& CommFrames() const { return FCommFrames; }
  TTXXXFrames& TXXXFrames() { return FTXXXFrames; }
  const TTXXXFrames& TXXXFrames() const { return FTXXXFrames; }
  TWXXXFrames& WXXXFrames() { return FWXXXFrames; }
  const TWXXXFrames& WXXXFrames() const { return FWXXXFrames; }
  const TUnsycLyricsFrame& UnsycLyricsFrame() const { return FUnsycLyricsFrame; }

  // Used by the mapping.
  std::u16string GetTXXXText(std::u16string_view description, bool searchUnicode, bool searchISO) const;
  std::u16string GetCOMMText(std::u16string_view description) const;
  bool GetPodcast() const;
  void SetPodcast(bool value);

 private:
  void SetReading(bool reading);
  // Reads the tag at the start of data, a buffer that keeper holds: the
  // reading may change the buffer (unsynchronisation is undone in place),
  // and large frame bodies stay in it.
  void LoadOwnedBuffer(std::uint8_t* data, std::size_t size, std::shared_ptr<const void> keeper);
  void LoadFrames22(const std::uint8_t* area, std::size_t areaSize);
  void LoadFrames23(const std::uint8_t* area, std::size_t areaSize, std::size_t pos);
  void LoadFrames24(std::uint8_t* area, std::size_t areaSize, std::size_t pos, bool tagUnsynchronised);
  // A frame read from the tag: a body in the buffer being read (owned null)
  // or one made while reading (owned holds it, and body views it).
  void AddFrame(const TFrameId& id, const TFlags& flags, TByteView body, TBytes* owned = nullptr);
  void AddFrame(const TFrameId& id, const TFlags& flags, TBytes owned) { AddFrame(id, flags, owned, &owned); }
  void KeepDataFrame(const TFrameId& id, std::string_view sid, const TFlags& flags, TByteView body, TBytes* owned);
  // A data frame of a head made while reading and the rest of its body:
  // a large rest that lies in the buffer being read stays there.
  void KeepInPieces(const TFrameId& id, const TFlags& flags, TBytes head, TByteView rest, bool restIsInReadBuffer);
  void AddPeopleList(const std::vector<std::u16string>& people, bool unicode);
  void WritePadding(TBytes& stream) const;
  void CheckWritable() const;
  void CheckFileUnchanged(TFile& file) const;

  std::u16string PropStrVersion;
  std::int64_t PropInitialSize = 0;
  std::int64_t PropPadding = 0;
  std::uint8_t PropFlags = 0;
  TDataFrames FDataFrames;
  TURLFrames FURLFrames;
  std::filesystem::path PropFileName;
  TTextFrames FTextFrames;
  TPOPMFrames FPOPMFrames;
  TCommFrames FCommFrames;
  TTXXXFrames FTXXXFrames;
  TWXXXFrames FWXXXFrames;
  TUnsycLyricsFrame FUnsycLyricsFrame;
  bool PropTagExists = false;
  bool PropV2_4Tag = false;
  bool FNowReadingTagFlag = false;

  std::uint8_t FMajorVersion = 0;
  std::uint8_t FRevision = 0;
  bool FHasFooter = false;
  bool FReadable = true;
  // The tag claims the rest of the file, yet MPEG audio frames lie inside
  // it: a save or removal would drop them with the tag.
  bool FAudioInside = false;
  std::array<std::uint8_t, 10> FHeader{};  // the header as read, to find changes before writing
  std::vector<std::u16string> FPeople;       // people lists met while reading, written as one IPLS
  bool FPeopleUnicode = false;
  std::shared_ptr<const void> FReadBuffer;   // holds the buffer being read, while reading
};

}  // namespace quillora
