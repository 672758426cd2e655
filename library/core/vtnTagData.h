// The unified tag record that every format maps onto, and the library
// settings that steer how the mappings read and write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillora {

enum TCoverImageType { citJpeg, citPng, citBmp, citGif, citUnknown };

struct TFileProperties {
  std::u16string Channels;
  std::int32_t Duration = 0;  // whole seconds
  std::int32_t Bitrate = 0;   // kbit/s
  bool IsVBR = false;
  std::int32_t Samplerate = 0;  // Hz
  std::int64_t FileSize = 0;
  std::u16string Encoder;
  std::int32_t BitDepth = 0;
  std::u16string AdditionalPropertyName;
  std::u16string AdditionalPropertyData;
  std::u16string TagVersion;
};

struct TCoverImageProperties {
  bool IsExists = false;
  TCoverImageType ImageType = citUnknown;
  std::uint32_t FileSize = 0;
  std::uint32_t Width = 0;
  std::uint32_t Heigth = 0;
};

struct TSorting {
  std::u16string Title, Artist, AlbumArtist, Album, Composer, Show;
};

struct TFileTagData {
  TFileProperties FileProperties;
  TCoverImageProperties CoverImageProperties;
  TSorting Sorting;
  bool TagExists = false;
  bool PartOfACompilation = false;
  std::u16string Artist;
  std::u16string Title;
  std::u16string Album;
  std::u16string Year;
  std::u16string Genre;
  std::u16string Comment;
  std::u16string TrackNr;
  std::u16string Composer;
  std::u16string OrigArtist;
  std::u16string Copyright;
  std::u16string URL;
  std::u16string EncodedBy;
  std::u16string BPM;
  std::u16string Lyrics;
  std::int32_t Rating = 0;
  std::u16string Mood;
  std::u16string DiscNr;
  std::u16string AlbumArtist;
  std::u16string Conductor;
  std::u16string Lyricist;
  std::u16string OrigLyricist;
  std::u16string FilePage;
  std::u16string ArtistPage;
  std::u16string SourcePage;
  std::u16string RadioName;
  std::u16string RadioPage;
  std::u16string BuyPage;
  std::u16string ISRC;
  std::u16string LabelTitle;
  std::u16string CatalogNr;
  std::u16string RemixedBy;
  std::u16string Grouping;
  std::u16string Subtitle;
  std::u16string ReleaseTime;
  bool Podcast = false;
  std::u16string PodcastCategory;
  std::u16string PodcastDescription;
  std::u16string PodcastID;
  std::u16string PodcastURL;
  std::int32_t VideoKind = 0;
  std::u16string ShowTitle;
  std::u16string EpisodeID;
  std::u16string SeasonNumber;
  std::u16string EpisodeNumber;
  std::u16string InitialKey;
};

struct TWriteTagsOptions {
  std::u16string CapitalizeConfiguration;
  bool UseNewStandardOggCoverArt = false;
  bool AlwaysSaveUnicodeToID3 = true;
  bool AlwaysSaveASCIIToID3 = false;
  bool MarkCoverArtAsFront = true;
  bool CopyArtistToAlbumArtistOnSave = false;
  bool AlwaysCopyArtistToAlbumArtistOnSave = false;
  bool AutoSetAlbumArtistToVariousArtists = false;
  std::int32_t AfterSavingID3v2 = 1;
  std::int32_t AfterSavingAPE = 1;
  std::int32_t AfterSavingWav = 0;
  std::int32_t AfterSavingMp4 = 1;
  bool DontChangeFileTime = false;
  bool DeleteID3v1WhenDeletingID3v2 = true;
  bool AutoUpdateID3v1TagButNotComment = false;
  std::int32_t MaxPaddingSize = 300;  // KiB
  bool OwervriteFileWithBigPadding = true;
  bool MapLabelFrameToLABEL = false;
  bool MapAlbumArtistFrameTo1 = false;
  bool AddID3v2ToMpg = false;
  bool AutoTrimYearFrame = true;
  bool SaveVorbisTrackDiscTotalsToItOwnFrames = false;
  bool SaveWavListInfoChunkBeforeId3Chunk = false;
  std::u16string StrC_Rate5, StrC_Rate4, StrC_Rate3, StrC_Rate2, StrC_Rate1, StrC_Rate0;
  std::vector<std::u16string> ReplStrBefore;
  std::vector<std::u16string> ReplStrAfter;
  std::vector<std::u16string> KeepStrCase;
  bool ResizeBigCoverArtWhenAdding = false;
  std::int32_t MaxCoverArtDimension = 600;
  std::int32_t CoverArtJpegQuality = 70;
  bool ConvertCoverArtToJpeg = false;

  TWriteTagsOptions();  // the defaults
};

// The library settings, shared by every operation of the process. Written at
// start-up (and by the editor on its user-interface thread), read afterwards.
extern TWriteTagsOptions WriteTagsOptions;

// Empties every text, clears every flag and number, and resets the cover summary.
void ClearTagData(TFileTagData& tagData);
// The six rating labels, one a line (CR LF), from one star to five, then unrated.
std::u16string GetRatingLabels();
// The caption of a media kind code ("Movie", "Normal", ... or "Unknown").
std::u16string VideoKindCaption(std::int32_t code);
// The bare number of a track or disc text: the trimmed part before the first
// "/", as an integer; 0 when that is not a number.
int BareNumber(std::u16string_view trackOrDisc);

const char* CoverImageTypeName(TCoverImageType type);

// Field by field description of the record, for programs that list or set
// fields by name (the command-line tool, the editor).
enum class TFieldKind { Text, Boolean, Integer, Int64, Cardinal, ImageType };
struct TFieldInfo {
  const char* Name;     // "Title", "FileProperties.Duration", "Sorting.Artist"
  TFieldKind Kind;
  void* (*Address)(TFileTagData&);                    // for setting the field
  const void* (*ConstAddress)(const TFileTagData&);  // for reading it
};
const std::vector<TFieldInfo>& TagDataFields();
const TFieldInfo* FindTagDataField(std::string_view name);  // ASCII case-insensitive

}  // namespace quillora
