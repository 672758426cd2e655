/*
 * Reads a RIFF WAVE file's fmt chunk into stream properties, and reads its two tag carriers: the
 * content of an "id3 " chunk and the sub-chunks of a LIST INFO chunk. It can then write both
 * carriers back. LoadFromFile walks the chunks once, fills the member streams and sets the file
 * name. SaveToFile and DeleteTag depend on that state, so each front routine builds a fresh
 * TWavFile and loads it first. A save re-encodes INFO from the tag data, turns the tag data into
 * the ID3 stream, walks the file again and hands a new piece list to WriteChunkList. On reading,
 * an ID3 chunk takes precedence over INFO.
 */
#include "vtnFileWav.h"

#include <cstring>
#include <string_view>

#include "vtnAnsiCodePage.h"
#include "vtnErrors.h"
#include "vtnRiffChunks.h"
#include "vtnRounding.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"
#include "vtnTagID3v2Class.h"

namespace quillora {

namespace {

// The ID3v2 codec refuses tags of 256 MiB and more.
constexpr std::int64_t kMaxTagChunk = 256 * 1024 * 1024;
// The format code whose actual codec is named in the sub-format of the extension;
// ComputeProperties looks there instead.
constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// Maps one INFO sub-chunk id to a tag field through a member pointer. When Read is false the id is
// written on save but never read, so "itrk" is only a second copy of the track beside ITRK.
struct TInfoField {
  const char* Id;
  std::u16string TFileTagData::*Field;
  bool Read;
};

// In the order they are written.
const TInfoField kInfoFields[] = {
    {"IART", &TFileTagData::Artist, true},  {"INAM", &TFileTagData::Title, true},
    {"IPRD", &TFileTagData::Album, true},   {"IGNR", &TFileTagData::Genre, true},
    {"ITRK", &TFileTagData::TrackNr, true}, {"itrk", &TFileTagData::TrackNr, false},
    {"ICRD", &TFileTagData::Year, true},    {"ICMT", &TFileTagData::Comment, true},
    {"ICOP", &TFileTagData::LabelTitle, true},
};

// Sub-chunks other taggers use (ffmpeg and kid3-cli write the track as
// IPRT, ffmpeg the person who encoded as ITCH, some programs the composer as
// IMUS). Read where the field is still blank after the ones above; a save
// gives them the field's value in their place, or drops them when it is
// cleared, so that the list never shows two values for one field.
const TInfoField kOtherInfoFields[] = {
    {"IPRT", &TFileTagData::TrackNr, true},
    {"ITCH", &TFileTagData::EncodedBy, true},
    {"IMUS", &TFileTagData::Composer, true},
};

// The kOtherInfoFields entry for a 4-byte id, or null when the id is none of them.
const TInfoField* OtherInfoField(const std::uint8_t* id) {
  for (const auto& f : kOtherInfoFields)
    if (std::memcmp(id, f.Id, 4) == 0) return &f;
  return nullptr;
}

// A sub-chunk value: the text in the single-byte code page, ending with a 0.
std::string InfoValue(const std::u16string& text) {
  // The terminating 0 counts in the written size. "A" gives size 2 and no pad byte; "AB" gives
  // size 3 plus a pad byte.
  std::string value = UnicodeToAnsi(TrimRight(text));
  value.push_back('\0');
  return value;
}

// Ids that a save rewrites from the tag data: ITRK in any mix of case, and each id of kInfoFields.
// EcodeTagToINFO drops old sub-chunks with these ids and copies any other id through unchanged.
bool IsKnownInfoId(const std::uint8_t* id) {
  if ((id[0] == 'I' || id[0] == 'i') && (id[1] == 'T' || id[1] == 't') && (id[2] == 'R' || id[2] == 'r') &&
      (id[3] == 'K' || id[3] == 'k'))
    return true;
  for (const auto& f : kInfoFields)
    if (std::memcmp(id, f.Id, 4) == 0) return true;
  return false;
}

// Checks the 12-byte form header: "RIFF" at offset 0 and "WAVE" at offset 8. The size field
// between them is not checked.
bool IsWave(TFile& file) {
  std::uint8_t head[12] = {};
  file.Seek(0, TSeekOrigin::Begin);
  return file.Read(head, 12) == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

bool IsData(const TRiffChunk& c) { return SameChunkId(c.Id, "data"); }
bool IsInfoList(const TRiffChunk& c) { return SameChunkId(c.Id, "LIST") && c.HasType("INFO"); }
bool IsId3(const TRiffChunk& c) { return IsId3ChunkId(c.Id); }

// The end of the last data chunk, pad byte included. It is 0 without a data chunk, so then
// DropPiece and WriteChunkList treat no chunk as lying in front of the audio.
std::int64_t AudioEnd(const std::vector<TRiffChunk>& chunks) {
  const int data = LastChunk(chunks, IsData);
  return data < 0 ? 0 : chunks[static_cast<std::size_t>(data)].End;
}

// A data chunk whose size is 0 or reaches past the end of the file (a
// recording that was never finished) leaves it unknown where the audio ends:
// such a file is not written, so that no audio is cut off or overwritten.
void CheckDataChunks(const std::vector<TRiffChunk>& chunks, const std::filesystem::path& fileName) {
  // Every data chunk is checked, not only the last one, and the check raises before anything is
  // written.
  for (const auto& c : chunks)
    if (IsData(c) && (c.Truncated || c.SizeField == 0))
      throw ETagError(FormatText(u"Failed to write file: %s\r\nFile have incorrect \"data\" wave chunk.\r\n"
                                 u"Resaving this files in wave editor software may fix this problem.",
                                 {FileNameText(fileName.filename())}));
}

}  // namespace

std::u16string WavCodecName(std::uint16_t code) {
  switch (code) {
    case 0: return u"Unknown";
    case 1: return u"PCM/uncompressed";
    case 2: return u"Microsoft ADPCM";
    case 3: return u"PCM/float/uncompressed";
    case 6: return u"ITU G.711 a-law";
    case 7: return u"ITU G.711 \u00B5-law";
    case 17: return u"IMA ADPCM";
    case 20: return u"ITU G.723 ADPCM (Yamaha)";
    case 49: return u"GSM 6.10";
    case 64: return u"ITU G.721 ADPCM";
    case 80: return u"MPEG";
    default: return u"";
  }
}

bool TWavFile::LoadFromFile(const std::filesystem::path& fileName) {
  ID3TagStream.clear();
  INFOTagStream.clear();
  FfmtChunkData = {};
  FId3TagExists = false;
  FWavFileProperties = {};
  TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
  FWavFileProperties.FileSize = file.Size();
  if (!IsWave(file)) return false;

  bool result = false;
  // Chunks are handled in file order. For data, ID3 and INFO each later chunk overwrites the
  // member, so the last one found wins.
  const auto chunks = WalkChunks(file, false);
  for (const auto& c : chunks) {
    if (SameChunkId(c.Id, "fmt ")) {
      // The 16 bytes of every format, and the extension of WAVE_FORMAT_EXTENSIBLE.
      // A file has one format chunk: a later one is damage (a save may cut
      // one that runs past the end), not the stream's description.
      if (c.ContentSize < 16 || result) continue;
      // Room for the 16 base bytes, the 2-byte extension size and the 22-byte extension; a shorter
      // chunk leaves the rest zero.
      std::uint8_t fmt[40] = {};
      file.Seek(c.ContentStart(), TSeekOrigin::Begin);
      file.ReadExact(fmt, static_cast<std::size_t>(std::min<std::int64_t>(c.ContentSize, 40)));
      FfmtChunkData = {};
      FfmtChunkData.CompressionCode = LE16(fmt);
      FfmtChunkData.NumberOfChannels = LE16(fmt + 2);
      FfmtChunkData.SampleRate = LE32(fmt + 4);
      FfmtChunkData.AverageBytesPerSecond = LE32(fmt + 8);
      FfmtChunkData.BlockAlign = LE16(fmt + 12);
      FfmtChunkData.SignificantBitsPerSample = LE16(fmt + 14);
      // In the extension the valid bits sit at offset 18 and the sub-format GUID starts at 24; the
      // GUID's first two bytes are the format code.
      if (FfmtChunkData.CompressionCode == kWaveFormatExtensible && c.ContentSize >= 40) {
        FfmtChunkData.ValidBitsPerSample = LE16(fmt + 18);
        FfmtChunkData.SubFormatCode = LE16(fmt + 24);
      }
      result = true;
      FFileName = fileName;
    } else if (SameChunkId(c.Id, "data")) {
      FWavFileProperties.DataSize = c.ContentSize;
    } else if (IsId3(c)) {
      // ReadChunkContent raises ETagError above the limit, so an oversized tag chunk fails the
      // whole load instead of being read.
      ID3TagStream = ReadChunkContent(file, c, kMaxTagChunk);
    } else if (IsInfoList(c) && c.ContentSize > 4) {
      INFOTagStream = ReadChunkContent(file, c, kMaxTagChunk);
      // Strips the 4-byte "INFO" type so that the stream starts at the first sub-chunk, which is
      // what the decoder and encoder expect.
      INFOTagStream.erase(INFOTagStream.begin(), INFOTagStream.begin() + 4);
    }
  }
  FId3TagExists = !ID3TagStream.empty();
  // Runs after the loop so that DataSize and the ID3 size come from the last chunks found.
  if (result) ComputeProperties(static_cast<std::int64_t>(ID3TagStream.size()));
  return result;
}

void TWavFile::ComputeProperties(std::int64_t id3Size) {
  auto& p = FWavFileProperties;
  const auto& f = FfmtChunkData;
  // A WAVE_FORMAT_EXTENSIBLE file whose sub-format code is 0 falls back to 0xFFFE, which
  // WavCodecName maps to an empty name.
  const bool extensible = f.CompressionCode == kWaveFormatExtensible && f.SubFormatCode != 0;
  p.Encoder = WavCodecName(extensible ? f.SubFormatCode : f.CompressionCode);
  p.ChanelMode = f.NumberOfChannels == 1 ? u"mono" : f.NumberOfChannels == 2 ? u"stereo" : u"multichannel";
  const double b = f.AverageBytesPerSecond;
  // Example: 44.1 kHz 16-bit stereo PCM stores 176400 bytes per second, which gives 1411.2 before
  // RoundToField.
  p.Bitrate = RoundToField(b / 1000 * 8);
  p.Samplerate = ClampToField(f.SampleRate);
  // The audio over the byte rate; without a data chunk, the file without
  // its ID3 chunk.
  const double audio = p.DataSize > 0 ? static_cast<double>(p.DataSize) : static_cast<double>(p.FileSize - id3Size);
  // Example: a DataSize of 17640000 at 176400 bytes per second gives 100 seconds. A byte rate of 0
  // leaves the duration at 0.
  p.Duration = b > 0 ? RoundToField(audio / b) : 0;
  p.BitDepth = extensible && f.ValidBitsPerSample != 0 ? f.ValidBitsPerSample : f.SignificantBitsPerSample;
}

void TWavFile::DecodeTagFromINFO(TFileTagData& tagData) const {
  const TBytes& s = INFOTagStream;
  std::vector<std::pair<const TInfoField*, std::u16string>> others;
  std::size_t pos = 0;
  // Each sub-chunk is an 8-byte header (id, little-endian size) followed by its value. The loop
  // stops when no more than 8 bytes remain.
  while (s.size() - pos > 8) {
    const std::uint8_t* id = s.data() + pos;
    const std::uint32_t size = LE32(s.data() + pos + 4);
    pos += 8;
    // A size that reaches past the stream ends the parse; fields already read are kept.
    if (size > s.size() - pos) break;
    std::string_view value(reinterpret_cast<const char*>(s.data() + pos), size);
    // A value is a zero-terminated string: what follows its first 0 byte
    // is no text (a save would write it as a second value).
    value = value.substr(0, value.find('\0'));
    pos += size;
    // An odd-sized value is followed by a pad byte. Size 5 advances pos by 6, unless the stream
    // ends right after the value.
    if (size % 2 != 0 && pos < s.size()) ++pos;
    for (const auto& f : kInfoFields)
      if (f.Read && std::memcmp(id, f.Id, 4) == 0) tagData.*f.Field = TrimRight(AnsiToUnicode(value));
    // These are collected now and applied after the loop, so a main id later in the stream still
    // wins, for example ITRK after IPRT.
    if (const TInfoField* f = OtherInfoField(id)) others.emplace_back(f, TrimRight(AnsiToUnicode(value)));
  }
  for (const auto& [f, value] : others)
    if (IsBlank(tagData.*f->Field)) tagData.*f->Field = value;
}

void TWavFile::EcodeTagToINFO(const TFileTagData& tagData) {
  TBytes out;
  // Writes the header, the raw value and, for odd sizes, a pad byte, which keeps every sub-chunk
  // at an even offset.
  auto put = [&out](const std::uint8_t* id, const std::uint8_t* value, std::uint32_t size) {
    out.insert(out.end(), id, id + 4);
    AppendLE(out, size, 4);
    out.insert(out.end(), value, value + size);
    if (size % 2 != 0) out.push_back(0);
  };
  auto putText = [&put](const std::uint8_t* id, const std::u16string& text) {
    const std::string value = InfoValue(text);
    put(id, reinterpret_cast<const std::uint8_t*>(value.data()), static_cast<std::uint32_t>(value.size()));
  };
  // Main fields come first, in table order. A blank field gets no sub-chunk, so clearing a field
  // removes its id.
  for (const auto& f : kInfoFields) {
    const std::u16string& text = tagData.*f.Field;
    if (!IsBlank(text)) putText(reinterpret_cast<const std::uint8_t*>(f.Id), text);
  }
  const TBytes& old = INFOTagStream;
  std::size_t pos = 0;
  while (old.size() - pos >= 8) {
    const std::uint8_t* id = old.data() + pos;
    const std::uint32_t size = LE32(old.data() + pos + 4);
    // A size that reaches past the old stream stops the copy, and the rest of the old stream is
    // not carried over.
    if (size > old.size() - pos - 8) break;
    const std::uint8_t* value = old.data() + pos + 8;
    if (const TInfoField* f = OtherInfoField(id)) {
      // Kept as it was when it shows the field's value already.
      const std::u16string& text = tagData.*f->Field;
      const std::string_view stored(reinterpret_cast<const char*>(value), size);
      // Compared after the same decoding the reader uses. An unchanged value keeps its original
      // bytes; a changed one is rewritten from the field; a cleared one is dropped.
      if (TrimRight(AnsiToUnicode(stored)) == TrimRight(text))
        put(id, value, size);
      else if (!IsBlank(text))
        putText(id, text);
    } else if (!IsKnownInfoId(id)) {
      put(id, value, size);
    }
    pos += 8 + size;
    if (size % 2 != 0 && pos < old.size()) ++pos;
  }
  // SaveToFile writes this stream. An empty result makes it drop an existing LIST chunk in modes 0
  // and 1.
  INFOTagStream = std::move(out);
}

bool TWavFile::SaveToFile() {
  // Requires a successful LoadFromFile. The file is walked again here, so offsets reflect the file
  // as it is now.
  if (FFileName.empty()) return false;
  TFile file = TFile::Open(FFileName, TFileMode::ReadWrite, TFileShare::Read);
  if (!IsWave(file)) return false;
  const auto chunks = WalkChunks(file, false);
  CheckDataChunks(chunks, FFileName);
  const std::int64_t audioEnd = AudioEnd(chunks);
  // PiecesOf raises on a truncated chunk in front of the audio. A truncated trailing chunk is left
  // out, so this save drops it.
  auto pieces = PiecesOf(chunks, "data", FFileName);
  const bool infoFirst = WriteTagsOptions.SaveWavListInfoChunkBeforeId3Chunk;

  // The moveToEnd flag is set when INFO goes first, so the ID3 chunk is appended after the LIST
  // chunk.
  auto id3Step = [&] {
    ReplacePiece(pieces, LastPiece(pieces, IsId3), infoFirst, TChunkPiece::OfNew("id3 ", ID3TagStream), audioEnd);
  };
  auto infoStep = [&] {
    const int mode = WriteTagsOptions.AfterSavingWav;
    const int list = LastPiece(pieces, IsInfoList);
    // AfterSavingWav: 2 drops the list; 1 only updates a list that already exists; 0 writes the
    // list, creating it when missing; any other value leaves the list as it is.
    if (mode == 2) {
      if (list >= 0) DropPiece(pieces, list, audioEnd);
      return;
    }
    if (mode != 0 && mode != 1) return;
    if (mode == 1 && list < 0) return;
    if (!INFOTagStream.empty()) {
      TBytes content{'I', 'N', 'F', 'O'};
      content.insert(content.end(), INFOTagStream.begin(), INFOTagStream.end());
      // The moveToEnd flag is set when ID3 goes first, so the LIST chunk then ends up after the
      // ID3 chunk.
      ReplacePiece(pieces, list, !infoFirst, TChunkPiece::OfNew("LIST", std::move(content)), audioEnd);
    } else if (list >= 0) {
      DropPiece(pieces, list, audioEnd);
    }
  };
  // The step that runs first replaces its chunk in place where it can; the second one always
  // appends its chunk last, which fixes the order of the two tag chunks.
  if (infoFirst) {
    infoStep();
    id3Step();
  } else {
    id3Step();
    infoStep();
  }
  WriteChunkList(file, FFileName, pieces, audioEnd, false);
  return true;
}

bool TWavFile::DeleteTag() {
  // With nothing loaded there is nothing to remove, so it returns true without opening the file.
  if (ID3TagStream.empty() && INFOTagStream.empty()) return true;
  if (FFileName.empty()) return false;
  TFile file = TFile::Open(FFileName, TFileMode::ReadWrite, TFileShare::Read);
  if (!IsWave(file)) return false;
  const auto chunks = WalkChunks(file, false);
  CheckDataChunks(chunks, FFileName);
  const std::int64_t audioEnd = AudioEnd(chunks);
  auto pieces = PiecesOf(chunks, "data", FFileName);
  // Only a carrier that the load found is dropped. A tag chunk in front of the audio becomes a
  // JUNK chunk of the same size.
  if (!ID3TagStream.empty())
    if (const int i = LastPiece(pieces, IsId3); i >= 0) DropPiece(pieces, i, audioEnd);
  if (!INFOTagStream.empty())
    if (const int i = LastPiece(pieces, IsInfoList); i >= 0) DropPiece(pieces, i, audioEnd);
  WriteChunkList(file, FFileName, pieces, audioEnd, false);
  return true;
}

// --- the format routines of the front ---------------------------------------

bool LoadWavTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream) {
  // Cleared first so that a failed load leaves empty tag data.
  ClearTagData(tagData);
  TWavFile wav;
  if (!wav.LoadFromFile(fileName)) return false;
  if (wav.Id3TagExists()) {
    TID3v2Tag tag;
    // The stream is moved out; after this only INFOTagStream and the properties are used.
    tag.LoadFromStream(std::move(wav.ID3TagStream));
    tag.GetTagData(tagData, &coverStream);
  } else if (!wav.INFOTagStream.empty()) {
    wav.DecodeTagFromINFO(tagData);
  }
  auto& p = tagData.FileProperties;
  // "LIST INFO" is appended after any version the ID3 tag set, separated by a slash; INFO is named
  // here even when ID3 supplied the fields.
  if (!wav.INFOTagStream.empty()) p.TagVersion = p.TagVersion.empty() ? u"LIST INFO" : p.TagVersion + u"/LIST INFO";
  const auto& w = wav.WavFileProperties();
  p.Channels = w.ChanelMode;
  p.Duration = w.Duration;
  p.Bitrate = w.Bitrate;
  p.Samplerate = w.Samplerate;
  p.FileSize = w.FileSize;
  p.Encoder = w.Encoder;
  p.BitDepth = w.BitDepth;
  p.IsVBR = false;
  return true;
}

bool SaveWavTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  TWavFile wav;
  if (!wav.LoadFromFile(fileName)) return false;
  TID3v2Tag tag;
  if (wav.Id3TagExists()) {
    // The existing frames are loaded so that SetTagData updates them. An unreadable tag raises
    // instead of being overwritten.
    tag.LoadFromStream(wav.ID3TagStream);
    if (!tag.IsReadable())
      throw ETagError(FormatText(u"The ID3v2 tag of this file cannot be read, so it is not overwritten: %s",
                                 {FileNameText(fileName)}));
  }
  // Encoded against the INFO stream that the load read, so unknown sub-chunks survive. This
  // happens before the ID3 step, which cannot change INFO.
  wav.EcodeTagToINFO(tagData);
  // An ID3 tag is built even when the file had none. A false result stops the save before the file
  // is opened for writing.
  if (!tag.SetTagData(tagData, coverStream)) return false;
  tag.SaveToStream(wav.ID3TagStream);
  return wav.SaveToFile();
}

bool RemoveWavTags(const std::filesystem::path& fileName) {
  TWavFile wav;
  // DeleteTag needs the loaded streams to know which carriers exist.
  if (!wav.LoadFromFile(fileName)) return false;
  return wav.DeleteTag();
}

}  // namespace quillora
