#include "vtnMusicFilesLibrary.h"

#include <functional>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "vtnErrors.h"
#include "vtnFPropertiesMonkeysAudio.h"
#include "vtnFPropertiesMp3.h"
#include "vtnFileAsf.h"
#include "vtnFPropertiesMpegPlus.h"
#include "vtnFPropertiesOptimFrog.h"
#include "vtnFPropertiesTrueAudio.h"
#include "vtnFPropertiesWavPack.h"
#include "vtnFileAiff.h"
#include "vtnFileDsf.h"
#include "vtnFileFlac.h"
#include "vtnFileMp4.h"
#include "vtnFileOgg.h"
#include "vtnFileOpus.h"
#include "vtnFileSpeex.h"
#include "vtnFileWav.h"
#include "vtnFormatRoutines.h"
#include "vtnPlatformFile.h"
#include "vtnRounding.h"
#include "vtnScratchBytes.h"
#include "vtnSharedLock.h"
#include "vtnTagAPEv2.h"
#include "vtnTagID3v1.h"
#include "vtnTagID3v2.h"
#include "vtnThreadData.h"
#include "vtnUserPrompt.h"

namespace quillora {

namespace {

// Per thread: the shell loads files on several threads at once.
struct TThreadState : TThreadData {
  std::u16string LastTagErrorMessage;
  std::u16string LastTagErrorReason;
  TBytes CoverScratchStream;
};

TThreadState& ThisThread() {
  static TThreadSlot slot;
  return slot.Object<TThreadState>();
}

// Loads and saves of one file take turns within the process: a load never
// sees a save half done (a save in place is several writes, and a tag read
// in between would mix the old and the new), while loads of one file, and
// everything on different files, run at once. Files are told apart by
// their folder and name: on POSIX the folder by its device and inode (one
// stat, whatever links lead to it; resolving every part of the path cost a
// sixth of a load), on Windows by its absolute, normalised path, case-blind;
// a name that is itself a link is not followed. Each key falls on one of a
// fixed set of locks, so two files may now and then wait for each other,
// never for long and never in a cycle (an operation holds one lock at a
// time).
class TFileTurns {
 public:
  class TTurn {
   public:
    TTurn(const std::filesystem::path& fileName, bool exclusive)
        : FMutex(Locks()[std::hash<std::u16string>()(KeyOf(fileName)) % kLocks]), FExclusive(exclusive) {
      if (FExclusive)
        FMutex.lock();
      else
        FMutex.lock_shared();
    }
    ~TTurn() {
      if (FExclusive)
        FMutex.unlock();
      else
        FMutex.unlock_shared();
    }
    TTurn(const TTurn&) = delete;
    TTurn& operator=(const TTurn&) = delete;

   private:
    TSharedLock& FMutex;
    bool FExclusive;
  };

 private:
  static constexpr std::size_t kLocks = 61;
  static TSharedLock* Locks() {
    static TSharedLock locks[kLocks];
    return locks;
  }
  static std::u16string KeyOf(const std::filesystem::path& fileName) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(fileName, ec);
    if (ec) p = fileName;
#ifdef _WIN32
    // From the text alone: the runtime's way to resolve links opens the
    // file, and a file open outside the turn is one a save cannot replace.
    return LowerCase(FileNameText(p.lexically_normal()));
#else
    const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return FileNameText(p.lexically_normal());
    return IntToStr(static_cast<std::int64_t>(st.st_dev)) + u':' + IntToStr(static_cast<std::int64_t>(st.st_ino)) +
           u'/' + FileNameText(p.filename());
#endif
  }
};

using TGroup = TFormatGroup;
using TFormat = TFormatRoutinesSet;

TFormat gFormats[] = {
    {LoadID3v2Tags, SaveID3v2Tags, RemoveID3v2Tags, SaveID3v2TagsWithId3v1, RemoveID3v2TagsWithId3v1},
    {LoadAsfTags, SaveAsfTags, RemoveAsfTags},
    {LoadFlacTags, SaveFlacTags, RemoveFlacTags},    {LoadOggTags, SaveOggTags, RemoveOggTags},
    {LoadOpusTags, SaveOpusTags, RemoveOpusTags},    {LoadSpeexTags, SaveSpeexTags, RemoveSpeexTags},
    {LoadMp4Tags, SaveMp4Tags, RemoveMp4Tags},       {LoadApeTags, SaveApeTags, RemoveApeTags, SaveApeTagsWithId3v1},
    {LoadWavTags, SaveWavTags, RemoveWavTags},       {LoadAiffTags, SaveAiffTags, RemoveAiffTags},
    {LoadDsfTags, SaveDsfTags, RemoveDsfTags},
};

TFormat FormatOf(TGroup g) { return gFormats[static_cast<int>(g)]; }

std::u16string NoGroupMessage(const std::filesystem::path& fileName) {
  return u"Unsupported file type: " + FileNameText(fileName);
}

void KeepError(std::u16string message) {
  ThisThread().LastTagErrorReason = message;
  ThisThread().LastTagErrorMessage = std::move(message);
}
void KeepError(const std::exception& e) {
  ThisThread().LastTagErrorMessage = ExceptionMessage(e);
  ThisThread().LastTagErrorReason = ExceptionReason(e);
}
void ClearError() {
  ThisThread().LastTagErrorMessage.clear();
  ThisThread().LastTagErrorReason.clear();
}

std::u16string MonoOrStereo(std::int32_t channels) {
  return channels == 1 ? u"mono" : channels == 2 ? u"stereo" : u"";
}

// The stream properties of an APEv2-group file, from the reader of its
// extension; a reader that fails or finds no valid stream leaves them empty.
void SetApeGroupFileProperties(const std::filesystem::path& name, TFileProperties& p) {
  if (IsExtensionInList(name, u".MPC.MP+")) {
    TMpegInfo info;
    ReadMusepackInfo(name, info);
    p.Encoder = info.Encoder;
    p.Channels = MpegChannelsText(info.Channel_Mode);
    p.Duration = info.PlayTime;
    p.Bitrate = info.Bitrate;
    p.IsVBR = false;
    p.Samplerate = info.Sampling_rate;
    p.FileSize = info.Size;
    p.BitDepth = info.BitDepth;
  } else if (IsExtensionInList(name, u".APE")) {
    TMonkey monkey;
    if (!monkey.ReadFromFile(name) || !monkey.Valid) return;
    p.Channels = MonoOrStereo(monkey.Channels);
    p.Encoder = u"Monkey's Audio " + monkey.VersionStr;
    p.Duration = monkey.Duration;
    p.Bitrate = monkey.Bitrate;
    p.Samplerate = monkey.SampleRate;
    p.FileSize = monkey.FileSize;
    p.BitDepth = monkey.Bits;
    p.IsVBR = false;
  } else if (IsExtensionInList(name, u".OFR.OFS")) {
    TOptimFrog ofr;
    if (!ofr.ReadFromFile(name) || !ofr.Valid()) return;
    p.Channels = ofr.ChannelMode();
    p.Encoder = u"Optim Frog " + ofr.Version();
    if (IsExtensionInList(name, u".OFS")) p.Encoder += u" DualStream";
    p.Duration = ofr.Duration();
    p.Bitrate = BitrateFromFileLength(ofr.FileLength, ofr.Duration());
    p.Samplerate = ofr.SampleRate();
    p.FileSize = ofr.FileLength;
    // Floating-point samples are 32 bits wide; the reader marks them -32.
    p.BitDepth = ofr.Bits() < 0 ? -ofr.Bits() : ofr.Bits();
    p.IsVBR = false;
  } else if (IsExtensionInList(name, u".WV")) {
    TWAVPackfile wv;
    if (!wv.ReadFromFile(name) || !wv.Valid) return;
    const std::u16string channels = MonoOrStereo(wv.Channels);
    if (!channels.empty()) p.Channels = channels;
    p.Encoder = u"WAV Pack " + IntToStr(wv.Version) + wv.Encoder;
    p.Duration = wv.Duration;
    p.Bitrate = wv.Bitrate != 0 ? wv.Bitrate : BitrateFromFileLength(wv.FileSize, wv.Duration);
    p.Samplerate = wv.SampleRate;
    p.FileSize = wv.FileSize;
    p.BitDepth = wv.Bits;
    p.IsVBR = false;
  } else if (IsExtensionInList(name, u".TTA")) {
    TTTAfile tta;
    if (!tta.ReadFromFile(name) || !tta.Valid) return;
    p.Channels = MonoOrStereo(tta.Channels);
    p.Encoder = u"True Audio";
    p.Duration = tta.Duration;
    p.Bitrate = tta.Bitrate;
    p.Samplerate = tta.SampleRate;
    p.FileSize = tta.FileSize;
    p.BitDepth = tta.BitDepth;
    p.IsVBR = false;
  }
}

// What a save does to the ID3v1 tag at the end of an MPEG audio or
// APEv2-group file, as the settings say: nothing (nullopt), remove it
// (empty), or write these 128 bytes.
std::optional<TBytes> ID3v1Change(const TFileTagData& d, const std::filesystem::path& fileName, int mode) {
  if (mode < 0 || mode > 2) return std::nullopt;
  if (mode == 2) return TBytes{};
  TId3v1Tag tag;
  ReadID3v1Tag(fileName, tag);
  if (mode == 1 && !tag.TagExist) return std::nullopt;
  tag.Title = d.Title;
  tag.Artist = d.Artist;
  tag.Album = d.Album;
  tag.Year = d.Year;
  if (!WriteTagsOptions.AutoUpdateID3v1TagButNotComment) tag.Comment = d.Comment;
  tag.Genre = d.Genre;
  tag.TrackNr = ID3v1TrackByte(d.TrackNr);
  return ID3v1TagBytes(tag);
}

// Saves the main tag of an MPEG audio or APEv2-group file and sets its
// ID3v1 tag as the settings say: in the same write where the format can,
// else after the main save.
bool SaveWithID3v1(const TFormat& format, TFileTagData& d, const std::filesystem::path& fileName, TBytes* cover,
                   int mode) {
  if (format.SaveWithId3v1) {
    const std::optional<TBytes> change = ID3v1Change(d, fileName, mode);
    return format.SaveWithId3v1(d, fileName, cover, change ? &*change : nullptr);
  }
  const bool mainResult = format.Save(d, fileName, cover);
  const std::optional<TBytes> change = ID3v1Change(d, fileName, mode);
  if (!change) return mainResult;
  if (change->empty()) {
    RemoveID3v1Tag(fileName);
    return mainResult;
  }
  if (!mainResult) return false;
  return WriteID3v1TagBytes(fileName, *change);
}

// The state the front keeps around a save or removal: attributes (the
// read-only bit is cleared for the write) and, when asked, the file times.
class TFileStateGuard {
 public:
  explicit TFileStateGuard(const std::filesystem::path& fileName) : FName(fileName) {
    FAttrs = ReadFileAttrs(fileName);
    if (FAttrs && AttrsReadOnly(*FAttrs)) WriteFileAttrs(fileName, AttrsWithReadOnly(*FAttrs, false));
    if (WriteTagsOptions.DontChangeFileTime) FTimes = ReadFileTimes(fileName);
  }
  // After a successful write: the times (when kept) and the attributes.
  void RestoreAfterSuccess() {
    if (FTimes) WriteFileTimes(FName, *FTimes);
    RestoreAttributes();
  }
  // The file was not changed; only the read-only bit we cleared goes back.
  void RestoreAttributes() {
    if (FAttrs) WriteFileAttrs(FName, *FAttrs);
  }

 private:
  std::filesystem::path FName;
  std::optional<TFileAttrs> FAttrs;
  std::optional<TFileTimes> FTimes;
};

template <class Operation>
bool RunWithRetry(const std::filesystem::path& fileName, Operation operation) {
  // The attributes are read once, before the first attempt, so a retry
  // cannot take the cleared read-only bit for the file's own.
  TFileStateGuard state(fileName);
  for (;;) {
    try {
      bool result;
      {
        // Released before any message box: a Retry may wait for the user.
        TFileTurns::TTurn turn(fileName, true);
        result = operation();
      }
      if (result)
        state.RestoreAfterSuccess();
      else
        state.RestoreAttributes();
      return result;
    } catch (const std::exception& e) {
      KeepError(e);
    } catch (...) {
      KeepError(u"Unknown error: " + FileNameText(fileName));
    }
    if (GetUserPrompt().ShowError(ThisThread().LastTagErrorMessage, true) != TPromptAnswer::Retry) {
      state.RestoreAttributes();
      return false;
    }
  }
}

}  // namespace

TFormatGroup FormatGroupOf(const std::filesystem::path& fileName) {
  if (IsExtensionInList(fileName, GetMpegExtensions())) return TGroup::Mpeg;
  if (IsExtensionInList(fileName, GetAsfExtensions())) return TGroup::Asf;
  if (IsExtensionInList(fileName, GetVorbisExtensions())) {
    if (IsExtensionInList(fileName, u".FLAC")) return TGroup::Flac;
    if (IsExtensionInList(fileName, u".OGG")) return TGroup::Ogg;
    if (IsExtensionInList(fileName, u".OPUS")) return TGroup::Opus;
    if (IsExtensionInList(fileName, u".SPX")) return TGroup::Speex;
  }
  if (IsExtensionInList(fileName, GetMp4Extensions())) return TGroup::Mp4;
  if (IsExtensionInList(fileName, GetApeExtensions())) return TGroup::Ape;
  if (IsExtensionInList(fileName, GetWavExtensions())) return TGroup::Wav;
  if (IsExtensionInList(fileName, GetAiffExtensions())) return TGroup::Aiff;
  if (IsExtensionInList(fileName, GetDsfExtensions())) return TGroup::Dsf;
  return TGroup::None;
}

TFormatRoutinesSet ReplaceFormatRoutines(TFormatGroup group, TFormatRoutinesSet routines) {
  TFormat previous = gFormats[static_cast<int>(group)];
  gFormats[static_cast<int>(group)] = routines;
  return previous;
}

std::u16string GetMpegExtensions() {
  return WriteTagsOptions.AddID3v2ToMpg ? u".MP1.MP2.MP3.MPG" : u".MP1.MP2.MP3";
}
std::u16string GetAsfExtensions() { return u".ASF.WMA.WMV"; }
std::u16string GetVorbisExtensions() { return u".OGG.FLAC.SPX.OPUS"; }
std::u16string GetMp4Extensions() { return u".M4A.M4P.MP4.M4B.M4V.3GP.M4R"; }
std::u16string GetApeExtensions() { return u".MPC.MP+.APE.OFR.OFS.WV.TTA"; }
std::u16string GetAiffExtensions() { return u".AIFF.AIF"; }
std::u16string GetWavExtensions() { return u".WAV"; }
std::u16string GetDsfExtensions() { return u".DSF"; }

std::u16string GetSupportedExtensions() {
  return GetMpegExtensions() + GetAsfExtensions() + GetVorbisExtensions() + GetMp4Extensions() +
         GetApeExtensions() + GetAiffExtensions() + GetWavExtensions() + GetDsfExtensions();
}

bool IsExtensionInList(const std::filesystem::path& fileName, std::u16string_view group) {
  std::u16string name = FileNameText(fileName.filename());
  std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos) return false;
  std::u16string ext = LowerCase(name.substr(dot)) + u".";
  std::u16string list = LowerCase(group) + u".";
  return list.find(ext) != std::u16string::npos;
}

const std::u16string& LastTagErrorMessage() { return ThisThread().LastTagErrorMessage; }
const std::u16string& LastTagErrorReason() { return ThisThread().LastTagErrorReason; }
const TBytes& CoverScratchStream() { return ThisThread().CoverScratchStream; }

bool LoadTagsFromFile(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream,
                      bool silent) {
  TBytes& stream = coverStream ? *coverStream : ThisThread().CoverScratchStream;
  stream.clear();
  ClearTagData(tagData);
  ClearError();
  const std::filesystem::path name = ToLongPath(fileName);
  bool result = false;
  TGroup group = FormatGroupOf(name);
  if (group == TGroup::None) {
    KeepError(NoGroupMessage(fileName));
  } else {
    try {
      TFileTurns::TTurn turn(name, false);
      result = FormatOf(group).Load(tagData, name, stream);
      // Stream properties come after the tag; a failure here keeps the
      // result of the tag load.
      if (group == TGroup::Mpeg) {
        TMpegInfo info;
        ReadMpegInfo(name, info);
        SetMpegFileProperties(info, tagData.FileProperties);
      } else if (group == TGroup::Ape) {
        SetApeGroupFileProperties(name, tagData.FileProperties);
      }
    } catch (const std::exception& e) {
      KeepError(e);
    } catch (...) {
      KeepError(u"Unknown error: " + FileNameText(fileName));
    }
    if (!ThisThread().LastTagErrorMessage.empty() && !silent) GetUserPrompt().ShowError(ThisThread().LastTagErrorMessage, false);
  }
  if (tagData.Rating < 0 || tagData.Rating > 5) tagData.Rating = 0;
  if (WriteTagsOptions.AutoTrimYearFrame) TrimYearToFourDigits(tagData.Year);
  tagData.Lyrics = NormalizeLineBreaks(tagData.Lyrics);
  tagData.Comment = NormalizeLineBreaks(tagData.Comment);
  FillCoverImageProperties(&stream, tagData.CoverImageProperties);
  // The thread's own cover buffer is kept for the next file, unless it has
  // grown beyond what a thread should hold on to.
  if (!coverStream && stream.capacity() > TScratchBytes::kMaxKept) TBytes().swap(stream);
  return result;
}

bool SaveTagsToFile(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  const auto& o = WriteTagsOptions;
  if (o.AlwaysCopyArtistToAlbumArtistOnSave)
    tagData.AlbumArtist = tagData.Artist;
  else if (o.CopyArtistToAlbumArtistOnSave && IsBlank(tagData.AlbumArtist))
    tagData.AlbumArtist = tagData.Artist;
  if (o.AutoSetAlbumArtistToVariousArtists && tagData.PartOfACompilation) tagData.AlbumArtist = u"Various Artists";
  if (o.ResizeBigCoverArtWhenAdding && coverStream)
    ResizeCoverArt(*coverStream, o.MaxCoverArtDimension, o.CoverArtJpegQuality, o.ConvertCoverArtToJpeg);
  if (o.AutoTrimYearFrame) TrimYearToFourDigits(tagData.Year);

  ClearError();
  const std::filesystem::path name = ToLongPath(fileName);
  TGroup group = FormatGroupOf(name);
  if (group == TGroup::None) {
    KeepError(NoGroupMessage(fileName));
    return false;
  }
  TFormat format = FormatOf(group);
  return RunWithRetry(name, [&]() -> bool {
    bool result = false;
    switch (group) {
      case TGroup::Mpeg:
        result = SaveWithID3v1(format, tagData, name, coverStream, o.AfterSavingID3v2);
        tagData.FileProperties.TagVersion = u"ID3v2.3";
        return result;
      case TGroup::Ape:
        result = SaveWithID3v1(format, tagData, name, coverStream, o.AfterSavingAPE);
        tagData.FileProperties.TagVersion = u"APEv2";
        return result;
      default:
        break;
    }
    result = format.Save(tagData, name, coverStream);
    switch (group) {
      case TGroup::Wav:
      case TGroup::Aiff:
      case TGroup::Dsf:
        tagData.FileProperties.TagVersion = u"ID3v2.3";
        return result;
      default:
        return result;
    }
  });
}

bool RemoveTagsFromFile(const std::filesystem::path& fileName) {
  ClearError();
  const std::filesystem::path name = ToLongPath(fileName);
  TGroup group = FormatGroupOf(name);
  if (group == TGroup::None) {
    KeepError(NoGroupMessage(fileName));
    return false;
  }
  TFormat format = FormatOf(group);
  return RunWithRetry(name, [&]() -> bool {
    if (group == TGroup::Mpeg) {
      if (format.RemoveWithId3v1) {
        format.RemoveWithId3v1(name, WriteTagsOptions.DeleteID3v1WhenDeletingID3v2);
        return true;
      }
      format.Remove(name);
      if (WriteTagsOptions.DeleteID3v1WhenDeletingID3v2) RemoveID3v1Tag(name);
      return true;
    }
    return format.Remove(name);
  });
}

bool FillTagDataFromID3v1(TFileTagData& tagData, const std::filesystem::path& fileName, int trackDigits) {
  if (tagData.TagExists || !IsExtensionInList(fileName, GetMpegExtensions() + GetApeExtensions())) return false;
  TId3v1Tag tag;
  {
    const std::filesystem::path name = ToLongPath(fileName);
    TFileTurns::TTurn turn(name, false);
    ReadID3v1Tag(name, tag);
  }
  if (!tag.TagExist) return false;
  tagData.Artist = tag.Artist;
  tagData.Title = tag.Title;
  tagData.Album = tag.Album;
  tagData.Year = tag.Year;
  tagData.Genre = tag.Genre;
  // With its line breaks as a load gives every comment: the save that
  // follows writes what was shown.
  tagData.Comment = NormalizeLineBreaks(tag.Comment);
  if (tag.TrackNr > 0) {
    std::u16string track = IntToStr(tag.TrackNr);
    if (trackDigits > 1 && track.size() < static_cast<std::size_t>(trackDigits))
      track.insert(0, static_cast<std::size_t>(trackDigits) - track.size(), u'0');
    tagData.TrackNr = std::move(track);
  }
  return true;
}

void TrimYearToFourDigits(std::u16string& year) {
  auto digit = [&](std::size_t i) { return year[i] >= u'0' && year[i] <= u'9'; };
  if (year.size() >= 7 && digit(0) && digit(1) && digit(2) && digit(3) && year[4] == u'-' && digit(5) && digit(6) &&
      (year.size() == 7 || year[7] == u'-'))
    year.resize(4);
}

std::int32_t BitrateFromFileLength(std::int64_t fileSize, std::int64_t durationSeconds) {
  if (durationSeconds <= 0 || fileSize <= 0) return 0;
  return ClampToField(fileSize / 125 / durationSeconds);
}

}  // namespace quillora
