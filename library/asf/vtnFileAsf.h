// ASF files (WMA, WMV, ASF): the header object with its sub-objects, the
// attributes of the Content Description, Extended Content Description and
// Metadata Library objects, the File and Stream Properties, and the save.
//
// The load reads the header alone, never the media data. The save
// regenerates the description objects, the Metadata Library and the Header
// Extension from the decoded lists and writes every other object back byte
// for byte: in place when the new header, padded, takes exactly the old
// header's bytes, otherwise through a rewrite that leaves 1025 bytes of
// padding for later edits.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vtnScratchBytes.h"
#include "vtnStringsUtils.h"

namespace quillora {

struct TFileTagData;

// The front's routines of the ASF group, the attributes mapped onto the tag
// record (vtnTagAsf.cpp; vtnFormatRoutines.h).
bool LoadAsfTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream);
bool SaveAsfTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream);
bool RemoveAsfTags(const std::filesystem::path& fileName);

using TObjectID = std::array<std::uint8_t, 16>;

// The binary form of a GUID written as "75B22630-668E-11CF-A6D9-00AA0062CE6C".
TObjectID ObjectIDOf(std::string_view text);

extern const TObjectID kAsfHeaderObject;
extern const TObjectID kAsfDataObject;
extern const TObjectID kAsfSimpleIndexObject;
extern const TObjectID kAsfFilePropertiesObject;
extern const TObjectID kAsfStreamPropertiesObject;
extern const TObjectID kAsfHeaderExtensionObject;
extern const TObjectID kAsfContentDescriptionObject;
extern const TObjectID kAsfExtendedContentDescriptionObject;
extern const TObjectID kAsfPaddingObject;
extern const TObjectID kAsfMetadataLibraryObject;
extern const TObjectID kAsfAudioMedia;
extern const TObjectID kAsfReserved1;  // the first field of the Header Extension's data

// Attribute value types.
enum : std::uint16_t {
  kAsfUnicode = 0,
  kAsfByteArray = 1,
  kAsfBool = 2,
  kAsfDWord = 3,
  kAsfQWord = 4,
  kAsfWord = 5,
};

// The largest value of an Extended Content Description entry (16-bit lengths).
inline constexpr std::size_t kAsfMaxEntryValue = 65535;

// An object of the header: its GUID and its data after the 24-byte header.
struct TBasicObject {
  TObjectID ObjectID{};
  TBytes ObjectData;
  // Loaded for reading only, the content may stay where it was read
  // (InPlace, ObjectData empty); valid while the file object lives.
  const std::uint8_t* InPlace = nullptr;
  std::size_t InPlaceSize = 0;
  const std::uint8_t* Data() const { return InPlace ? InPlace : ObjectData.data(); }
  std::size_t Size() const { return InPlace ? InPlaceSize : ObjectData.size(); }
  std::uint64_t ObjectSize() const { return 24 + Size(); }
};

struct THeaderObject {
  TObjectID ObjectID{};
  std::uint64_t ObjectSize = 0;
  std::uint32_t NumberOfHeaderObjects = 0;
  std::uint8_t Reserved1 = 0, Reserved2 = 0;
};

struct TFilePropertiesObjectData {
  TObjectID FileID{};
  std::uint64_t FileSize = 0;
  std::uint64_t CreationDate = 0;
  std::uint64_t DataPacketsCount = 0;
  std::uint64_t PlayDuration = 0;  // 100-nanosecond units
  std::uint64_t SendDuration = 0;
  std::uint64_t Preroll = 0;  // milliseconds
  std::uint32_t Flags = 0;
  std::uint32_t MinimumDataPacketSize = 0;
  std::uint32_t MaximumDataPacketSize = 0;
  std::uint32_t MaximumBitrate = 0;
};

struct TStreamPropertiesObjectData {
  TObjectID StreamType{};
  TObjectID ErrorCorrectionType{};
  std::uint64_t TimeOffset = 0;
  std::uint32_t TypeSpecificDataLength = 0;
  std::uint32_t ErrorCorrectionDataLength = 0;
  std::uint16_t Flags = 0;  // bits 0-6 the stream number, bit 15 encrypted content
  std::uint32_t Reserved = 0;
};

// The first 16 bytes of an audio stream's type-specific data (WAVEFORMATEX).
struct TAudioMediaTypeSpecificData {
  std::uint16_t CodecID = 0;
  std::uint16_t NumberOfChannels = 0;
  std::uint32_t SamplePerSecond = 0;
  std::uint32_t AverageNumberOfBytePerSecond = 0;
  std::uint16_t BlockAlignment = 0;
  std::uint16_t BitsPerSample = 0;
};

struct THeaderExtensionObjectData {
  TObjectID ReservedField1{};
  std::uint16_t ReservedField2 = 0;
  std::uint32_t HeaderExtensionDataSize = 0;
};

// The five texts of the Content Description Object; texts read from a file
// keep their terminating 0 character.
struct TContentDescriptionObjectData {
  std::u16string Title, Author, Copyright, Description, Rating;
};

// One Extended Content Description entry. Names and string values read
// from a file keep their terminating 0 character.
struct TContentDescriptor {
  std::u16string DescriptorName;
  std::uint16_t DescriptorValueDataType = kAsfUnicode;
  TBytes DescriptorValue;
  std::u16string DescriptorValueInUnicode;  // string entries
  // In a file loaded for reading only, a large picture is left in the header
  // as read: this views it and DescriptorValue stays empty.
  std::span<const std::uint8_t> ValueInHeader;

  std::span<const std::uint8_t> Value() const {
    return ValueInHeader.empty() ? std::span<const std::uint8_t>(DescriptorValue) : ValueInHeader;
  }
};

// One Metadata Library record.
struct TMetadataLibraryRecord {
  std::uint16_t LanguageListIndex = 0;
  std::uint16_t StreamNumber = 0;
  std::uint16_t DataType = kAsfByteArray;
  std::u16string Name;
  TBytes Data;
  std::span<const std::uint8_t> DataInHeader;  // as ValueInHeader above

  std::span<const std::uint8_t> Bytes() const {
    return DataInHeader.empty() ? std::span<const std::uint8_t>(Data) : DataInHeader;
  }
};

// The picture attribute "WM/Picture".
struct TAsfPicture {
  std::uint8_t PictureType = 0;
  std::u16string MimeType;
  std::u16string Description;
  TBytes Data;
};
// False (and nothing decoded) for a value whose texts or length reach past
// its end.
bool DecodeAsfPicture(std::span<const std::uint8_t> value, TAsfPicture& picture);
TBytes EncodeAsfPicture(std::uint8_t pictureType, std::u16string_view mimeType, std::u16string_view description,
                        const TBytes& image);

// How the editor shows an attribute.
enum class TAtributeEditorType { AED_Custom, AED_Memo, AED_Text, AED_Combo };
// The display name of a known attribute name ("WM/TrackNumber" gives
// "Track number"); false for an unknown one.
bool GetAtributeName(std::string& name, TAtributeEditorType& editorType, std::u16string_view atribute);

class TASFFile {
 public:
  void Clear();
  // True when the file starts with an ASF header object. A header that
  // reaches past the end of the file raises ETagError. For reading only,
  // the header is kept in a buffer of the thread and the descriptions are
  // read where they lie; such an object is never saved.
  bool LoadFromFile(const std::filesystem::path& fileName, bool forReadingOnly = false);
  // Writes the header back into the loaded file; true when written. Raises,
  // with the file untouched, when a part of the header could not be read
  // whole (its regeneration would lose what could not be read).
  bool SaveToFile();

  // Attributes by name (trimmed, ASCII case ignored). The five Content
  // Description names ("Title", "Author", "Copyright", "Description",
  // "Rating") are its texts; every other name is an Extended Content
  // Description entry. With several entries of one name, the getters read
  // and the setters change the first; an empty text or value deletes them all.
  // Entries named like a Content Description text stand in for it when it is
  // empty, and follow it when it is set.
  std::u16string GetStringAttributeByID(std::u16string_view id) const;
  void SetStringAttributeByID(std::u16string_view id, std::u16string_view text);
  // Raises for a value over 65535 bytes.
  void SetByteArrayAttributeByID(std::u16string_view id, const TBytes& data);
  void SetDWordAttributeByID(std::u16string_view id, std::uint32_t value);
  void SetMetadataLibraryByteArrayAttributeByID(std::u16string_view id, const TBytes& data);
  // Index of the first entry (record) of that name, or -1.
  int FindExtContentDescriptor(std::u16string_view id) const;
  int FindMetadataLibraryRecord(std::u16string_view id) const;

  // Replaces the cover: the picture that a load shows (the first
  // "WM/Picture" entry with a value, else the first such record of the
  // Metadata Library) gives way to the new one, in its place where its list
  // can hold it; the other pictures stay. An empty image only removes it.
  void EncodePictureToAsfTag(std::uint8_t pictureType, std::u16string_view description, const TBytes& image);
  // The picture a load shows; false when there is none.
  bool ShownPicture(TAsfPicture& picture) const;
  // The image bytes of that picture, into the buffer (its room is reused).
  bool ShownPictureImage(TBytes& image) const;

  // Drops every attribute: the Content Description texts, the Extended
  // Content Description entries and the Metadata Library records.
  void RemoveAllAttributes();

  const THeaderObject& HeaderObject() const { return FHeaderObject; }
  const TFilePropertiesObjectData& FilePropertiesObjectData() const { return FFilePropertiesObjectData; }
  const TStreamPropertiesObjectData& StreamPropertiesObjectData() const { return FStreamPropertiesObjectData; }
  const TAudioMediaTypeSpecificData& AudioMediaTypeSpecificData() const { return FAudioMediaTypeSpecificData; }
  const THeaderExtensionObjectData& HeaderExtensionObjectData() const { return FHeaderExtensionObjectData; }
  const TContentDescriptionObjectData& ContentDescriptionObjectData() const { return FContentDescriptionObjectData; }
  std::vector<TBasicObject>& BasicObjects() { return FBasicObjects; }
  std::vector<TBasicObject>& HeaderExtensionObjects() { return FHeaderExtensionObjects; }
  std::vector<TContentDescriptor>& ExtContentDescriptorObjects() { return FExtContentDescriptorObjects; }
  const std::vector<TContentDescriptor>& ExtContentDescriptorObjects() const { return FExtContentDescriptorObjects; }
  std::vector<TMetadataLibraryRecord>& MetadataLibraryObjects() { return FMetadataLibraryObjects; }
  const std::vector<TMetadataLibraryRecord>& MetadataLibraryObjects() const { return FMetadataLibraryObjects; }
  // 30 plus the size of every object of the header; the same without the
  // Padding Objects.
  std::uint64_t HeaderObjectRealSize() const;
  std::uint64_t DataInHeaderObjectRealSize() const;
  std::int64_t FileSize() const { return FFileSize; }
  bool HasHeaderExtension() const;
  // What a save would refuse: a part of the header that did not read whole.
  bool HeaderReadWhole() const { return FHeaderWhole; }
  bool DescriptionsReadWhole() const { return FDescriptionsWhole; }

 private:
  void DecodeObjects();
  bool LeftInHeader(std::u16string_view name, std::size_t size) const;
  TBasicObject* FindObject(std::vector<TBasicObject>& list, const TObjectID& id);
  TBasicObject& ObjectForWrite(std::vector<TBasicObject>& list, const TObjectID& id);
  void SetPadding(std::size_t dataSize);
  void RebuildDescriptions();
  void RebuildHeaderExtension();
  TBytes BuildHeader() const;
  void CheckUnchanged(class TFile& file) const;

  std::filesystem::path FFileName;
  THeaderObject FHeaderObject;
  std::vector<TBasicObject> FBasicObjects;
  std::vector<TBasicObject> FHeaderExtensionObjects;
  std::vector<TContentDescriptor> FExtContentDescriptorObjects;
  std::vector<TMetadataLibraryRecord> FMetadataLibraryObjects;
  TContentDescriptionObjectData FContentDescriptionObjectData;
  TFilePropertiesObjectData FFilePropertiesObjectData;
  THeaderExtensionObjectData FHeaderExtensionObjectData;
  TStreamPropertiesObjectData FStreamPropertiesObjectData;
  TAudioMediaTypeSpecificData FAudioMediaTypeSpecificData;
  std::int64_t FFileSize = 0;
  TBytes FHeaderStart;  // the first bytes of the header as read, to find changes before writing
  bool FHeaderWhole = true;
  bool FDescriptionsWhole = true;
  bool FDescriptionsDropped = false;
  bool FReadingOnly = false;
  std::unique_ptr<TScratchBytes> FHeaderData;  // the header as read, for reading only
};

}  // namespace quillora
