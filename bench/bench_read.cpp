// Read benchmark: the tags and stream properties of folders of MP3, FLAC,
// Ogg Vorbis, Opus, Speex, MP4, ASF, WAV, AIFF, WavPack, Musepack, TTA and
// Monkey's Audio files, read through the library front and through TagLib in
// the same run.
//
//   bench_read [--count N] [--rounds R] [--seconds S] [--formats LIST] [--dir DIR] [--keep] [SOURCE...]
//
// For each format (LIST: any of mp3,flac,ogg,opus,spx,m4a,wma,wav,aiff,wv,mpc,
// tta,ape; default all) the
// sources are the project's samples of that format and, when its encoder is
// installed and S > 0 (default 200), one file of S seconds encoded at start
// (lame, flac, oggenc, opusenc, speexenc, ffmpeg, wavpack, mpcenc, and java
// with the Monkey's Audio encoder of libjmac-java; WAV and AIFF at most 30 s).
// SOURCE files given on the
// command line replace the sources of their format (told by the extension),
// and then only those formats run. Each source gives N copies (default 250)
// in a new folder under DIR (default $TMPDIR or /tmp), each copy with its own
// tag: the MP3 copies get an ID3v2.3 tag made here (the source's own tags
// left out); the other copies are retagged through SaveTagsToFile (title,
// artist, album, year, track, genre and comment differ per file; some texts
// in Chinese; one in four gets a cover of about 40 KB, one in ten has its tag
// removed). A format our library cannot read yet is reported as skipped.
//
// Then reads every copy of a source with each reader, once to warm the page
// cache and to compare what the readers found, and R times (default 5) timed,
// the readers taking turns, and prints for each reader the files per second
// (best round) and the bytes and read calls per file (from /proc/self/io,
// which counts what the process asked the kernel for, cached or not).
// The folder is removed at the end unless --keep is given.

#include <fileref.h>
#include <tag.h>
#include <taglib.h>
#include <unistd.h>

#include <cstdio>  // before jpeglib.h, which needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vtnImageCodec.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"

namespace fs = std::filesystem;

namespace {

using TBytesV = std::vector<std::uint8_t>;

const fs::path kSourceDir = QUILLORA_SOURCE_DIR;

// ---- files ----------------------------------------------------------------------

TBytesV ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return TBytesV(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const TBytesV& head, const TBytesV& tail) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void PutBE32(TBytesV& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutLE(TBytesV& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::u16string U(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Quote(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool HaveTool(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::stringstream dirs(env != nullptr ? env : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A PCM WAVE file of a quiet A minor chord that swells and fades every few
// seconds, so that the encoders meet a signal that changes.
void WriteWave(const fs::path& path, int rate, int channels, int seconds) {
  const std::uint32_t frames = static_cast<std::uint32_t>(rate) * static_cast<std::uint32_t>(seconds);
  const std::uint32_t dataSize = frames * static_cast<std::uint32_t>(channels) * 2;
  TBytesV head = {'R', 'I', 'F', 'F'};
  PutLE(head, 36 + dataSize, 4);
  for (char c : std::string("WAVEfmt ")) head.push_back(static_cast<std::uint8_t>(c));
  PutLE(head, 16, 4);
  PutLE(head, 1, 2);
  PutLE(head, static_cast<std::uint32_t>(channels), 2);
  PutLE(head, static_cast<std::uint32_t>(rate), 4);
  PutLE(head, static_cast<std::uint32_t>(rate * channels * 2), 4);
  PutLE(head, static_cast<std::uint32_t>(channels * 2), 2);
  PutLE(head, 16, 2);
  for (char c : std::string("data")) head.push_back(static_cast<std::uint8_t>(c));
  PutLE(head, dataSize, 4);
  TBytesV data;
  data.reserve(dataSize);
  const double pi = 3.14159265358979323846;
  const double notes[] = {220.0, 261.63, 329.63};
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double swell = 0.6 + 0.4 * std::sin(2 * pi * t / 7.0);
    for (int ch = 0; ch < channels; ++ch) {
      double v = 0;
      for (double f : notes) v += std::sin(2 * pi * (f * (1.0 + 0.002 * ch)) * t);
      const auto s = static_cast<std::int32_t>(std::lround(v * swell * 3000.0));
      PutLE(data, static_cast<std::uint32_t>(s) & 0xFFFF, 2);
    }
  }
  WriteFile(path, head, data);
}

// ---- the formats ------------------------------------------------------------------

struct TFormatInfo {
  std::string Key;   // as given to --formats, and the extension
  std::string Name;  // as reported
  std::vector<std::string> Samples;
  std::string Tool;
  std::string Settings;  // of the encoded source, as reported
  // The command that encodes wav44 (44.1 kHz stereo) or wav16 (16 kHz mono) into out.
  std::function<std::string(const fs::path& wav44, const fs::path& wav16, const fs::path& out)> Command;
  int MaxSeconds = 0;  // the encoded source is cut to this length (uncompressed formats); 0: no limit
};

std::vector<TFormatInfo> Formats() {
  return {
      {"mp3", "MP3", {"sample.mp3", "sample-vbr.mp3"}, "lame", "lame -V 2, 44.1 kHz stereo",
       [](const fs::path& w, const fs::path&, const fs::path& o) {
         return "lame --quiet -V 2 " + Quote(w) + " " + Quote(o);
       }},
      {"flac", "FLAC", {"sample.flac"}, "flac", "flac -5, 44.1 kHz stereo 16 bit",
       [](const fs::path& w, const fs::path&, const fs::path& o) {
         return "flac --silent -5 -o " + Quote(o) + " " + Quote(w);
       }},
      {"ogg", "Ogg Vorbis", {"sample.ogg"}, "oggenc", "oggenc -q 4, 44.1 kHz stereo",
       [](const fs::path& w, const fs::path&, const fs::path& o) {
         return "oggenc --quiet -q 4 -o " + Quote(o) + " " + Quote(w);
       }},
      {"opus", "Opus", {"sample.opus"}, "opusenc", "opusenc --bitrate 96, stereo",
       [](const fs::path& w, const fs::path&, const fs::path& o) {
         return "opusenc --quiet --bitrate 96 " + Quote(w) + " " + Quote(o);
       }},
      {"spx", "Speex", {"sample.spx"}, "speexenc", "speexenc -w --quality 8, 16 kHz mono",
       [](const fs::path&, const fs::path& w, const fs::path& o) {
         return "speexenc -w --quality 8 " + Quote(w) + " " + Quote(o);
       }},
      {"m4a", "MP4", {"sample.m4a"}, "ffmpeg", "ffmpeg AAC-LC 128 kbit/s, 44.1 kHz stereo, moov at the end",
       [](const fs::path& w, const fs::path&, const fs::path& o) {
         return "ffmpeg -nostdin -v error -y -i " + Quote(w) + " -c:a aac -b:a 128k " + Quote(o);
       }},
      {"wma", "ASF", {"sample.wma"}, "ffmpeg", "ffmpeg wmav2 128 kbit/s, 44.1 kHz stereo",
       [](const fs::path& w, const fs::path&, const fs::path& o) {
         return "ffmpeg -nostdin -v error -y -i " + Quote(w) + " -c:a wmav2 -b:a 128k " + Quote(o);
       }},
      // Uncompressed: 30 s are 5 MB a copy already; the audio is never read.
      {"wav", "WAV", {"sample.wav", "sample-id3.wav"}, "ffmpeg", "ffmpeg PCM 16 bit, 44.1 kHz stereo, LIST INFO",
       [](const fs::path& w, const fs::path&, const fs::path& o) {
         return "ffmpeg -nostdin -v error -y -i " + Quote(w) + " -t 30 -c:a pcm_s16le -metadata title=Long " +
                Quote(o);
       },
       30},
      {"aiff", "AIFF", {"sample.aiff"}, "ffmpeg", "ffmpeg PCM 16 bit, 44.1 kHz stereo",
       [](const fs::path& w, const fs::path&, const fs::path& o) {
         return "ffmpeg -nostdin -v error -y -i " + Quote(w) + " -t 30 -c:a pcm_s16be " + Quote(o);
       },
       30},
      {"wv", "WavPack", {"sample.wv"}, "wavpack", "wavpack (lossless, default mode), 44.1 kHz stereo 16 bit",
       [](const fs::path& w, const fs::path&, const fs::path& o) {
         return "wavpack -q -y " + Quote(w) + " -o " + Quote(o);
       }},
      {"mpc", "Musepack", {"sample.mpc"}, "mpcenc", "mpcenc --standard (stream version 8), 44.1 kHz stereo",
       [](const fs::path& w, const fs::path&, const fs::path& o) {
         return "mpcenc --silent --overwrite --standard " + Quote(w) + " " + Quote(o);
       }},
      {"tta", "TTA", {"sample.tta"}, "ffmpeg", "ffmpeg TTA, 44.1 kHz stereo 16 bit",
       [](const fs::path& w, const fs::path&, const fs::path& o) {
         return "ffmpeg -nostdin -v error -y -i " + Quote(w) + " -c:a tta " + Quote(o);
       }},
      {"ape", "Monkey's Audio", {"sample.ape"}, "java", "Java encoder of libjmac-java, Normal, 44.1 kHz stereo",
       [](const fs::path& w, const fs::path&, const fs::path& o) {
         return "java -jar /usr/share/java/jmac.jar c2 " + Quote(w) + " " + Quote(o) + " >/dev/null";
       }},
  };
}

std::string ExtensionKey(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// ---- the MP3 copies: an ID3v2.3 tag made here ------------------------------------

void AddFrame(TBytesV& tag, const char* id, const TBytesV& body) {
  tag.insert(tag.end(), id, id + 4);
  PutBE32(tag, static_cast<std::uint32_t>(body.size()));
  tag.push_back(0);
  tag.push_back(0);
  tag.insert(tag.end(), body.begin(), body.end());
}

// A text body: single-byte (the text is ASCII) or UTF-16 with byte-order mark.
TBytesV TextBody(const std::u16string& text, bool unicode) {
  TBytesV body;
  if (!unicode) {
    body.push_back(0);
    for (char16_t c : text) body.push_back(static_cast<std::uint8_t>(c));
    return body;
  }
  body = {1, 0xFF, 0xFE};
  for (char16_t c : text) {
    body.push_back(static_cast<std::uint8_t>(c & 0xFF));
    body.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return body;
}

// A cover of about 40 KB: a small JPEG of the test data grown by a comment
// segment, as covers of that size are common.
TBytesV CoverImage() {
  const TBytesV jpeg = ReadFile(kSourceDir / "tests" / "data" / "images" / "gray.jpg");
  const std::size_t commentSize = 40000;
  TBytesV image(jpeg.begin(), jpeg.begin() + 2);  // SOI
  image.insert(image.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((commentSize + 2) >> 8),
                             static_cast<std::uint8_t>((commentSize + 2) & 0xFF)});
  for (std::size_t i = 0; i < commentSize; ++i) image.push_back(static_cast<std::uint8_t>('a' + i % 26));
  image.insert(image.end(), jpeg.begin() + 2, jpeg.end());
  return image;
}

// The texts of copy number n; the same for every format.
bool HasTag(std::size_t n) { return n % 10 != 9; }
bool IsUnicode(std::size_t n) { return n % 3 == 0; }
bool HasBigCover(std::size_t n) { return n % 4 == 0; }
std::u16string TitleOf(std::size_t n) {
  std::u16string title = U("Title " + std::to_string(n));
  if (IsUnicode(n)) title += u" \u6807\u9898 \u00e9";
  return title;
}

// The ID3v2.3 tag of copy number n; empty when the copy has none.
TBytesV MakeId3Tag(std::size_t n, const TBytesV& cover) {
  if (!HasTag(n)) return {};
  const bool unicode = IsUnicode(n);
  const std::string num = std::to_string(n);
  TBytesV frames;
  AddFrame(frames, "TIT2", TextBody(TitleOf(n), unicode));
  AddFrame(frames, "TPE1", TextBody(U("Artist " + std::to_string(n % 97)), unicode));
  AddFrame(frames, "TALB", TextBody(U("Album " + std::to_string(n % 311)), unicode));
  AddFrame(frames, "TYER", TextBody(U(std::to_string(1970 + n % 50)), false));
  AddFrame(frames, "TRCK", TextBody(U(std::to_string(1 + n % 12) + "/12"), false));
  AddFrame(frames, "TCON", TextBody(U("(" + std::to_string(n % 80) + ")"), false));
  TBytesV comment = {0, 'e', 'n', 'g', 0};
  for (char c : "A comment of file " + num) comment.push_back(static_cast<std::uint8_t>(c));
  AddFrame(frames, "COMM", comment);
  if (HasBigCover(n)) {
    TBytesV apic = {0};
    for (char c : std::string("image/jpeg")) apic.push_back(static_cast<std::uint8_t>(c));
    apic.insert(apic.end(), {0, 3, 0});
    apic.insert(apic.end(), cover.begin(), cover.end());
    AddFrame(frames, "APIC", apic);
  }
  frames.resize(frames.size() + 1024);  // padding
  TBytesV tag = {'I', 'D', '3', 3, 0, 0};
  const auto size = static_cast<std::uint32_t>(frames.size());
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

// The audio of an MP3 source: without a leading ID3v2 tag (and its footer)
// and without an ID3v1 tag at the end, so that each copy has exactly the tag
// we give it.
TBytesV StripId3Tags(TBytesV data) {
  if (data.size() >= 10 && data[0] == 'I' && data[1] == 'D' && data[2] == '3') {
    std::size_t size = 10 + ((std::size_t{data[6]} & 0x7F) << 21 | (std::size_t{data[7]} & 0x7F) << 14 |
                             (std::size_t{data[8]} & 0x7F) << 7 | (std::size_t{data[9]} & 0x7F));
    if (data[3] == 4 && (data[5] & 0x10) != 0) size += 10;
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(size, data.size())));
  }
  if (data.size() >= 128 && data[data.size() - 128] == 'T' && data[data.size() - 127] == 'A' &&
      data[data.size() - 126] == 'G')
    data.resize(data.size() - 128);
  if (data.empty()) throw std::runtime_error("a source file holds no audio");
  return data;
}

// ---- the other copies: retagged through the library ------------------------------

std::string Utf8(const std::u16string& text) { return quillora::Utf16ToUtf8(text); }

std::string LastError() {
  const std::u16string& message = quillora::LastTagErrorMessage();
  return message.empty() ? std::string("failed without a message") : Utf8(message);
}

// Copies the source and gives the copy the tag of number n: the source's own
// tag (and cover) with the per-copy texts over it, or no tag at all.
void RetagCopy(const fs::path& source, const fs::path& path, std::size_t n, const quillora::TFileTagData& base,
               const TBytesV& cover) {
  fs::copy_file(source, path, fs::copy_options::overwrite_existing);
  if (!HasTag(n)) {
    if (!quillora::RemoveTagsFromFile(path))
      throw std::runtime_error("RemoveTagsFromFile " + path.string() + ": " + LastError());
    return;
  }
  quillora::TFileTagData data = base;
  data.Title = TitleOf(n);
  const std::u16string extra = IsUnicode(n) ? u" \u6b4c\u624b" : u"";
  data.Artist = U("Artist " + std::to_string(n % 97)) + extra;
  data.Album = U("Album " + std::to_string(n % 311)) + extra;
  data.Year = U(std::to_string(1970 + n % 50));
  data.TrackNr = U(std::to_string(1 + n % 12) + "/12");
  data.Genre = U("Genre " + std::to_string(n % 80));
  data.Comment = U("A comment of file " + std::to_string(n));
  quillora::TBytes newCover;
  if (HasBigCover(n)) newCover = cover;
  if (!quillora::SaveTagsToFile(data, path, HasBigCover(n) ? &newCover : nullptr))
    throw std::runtime_error("SaveTagsToFile " + path.string() + ": " + LastError());
}

// ---- measuring ----------------------------------------------------------------

struct TIo {
  std::uint64_t Bytes = 0;  // rchar
  std::uint64_t Calls = 0;  // syscr
};

TIo ReadIo() {
  // Read with plain stdio so that the counters move by a known small amount.
  TIo io;
  FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return io;
  char key[64];
  unsigned long long value;
  while (std::fscanf(f, "%63[^:]: %llu\n", key, &value) == 2) {
    if (std::strcmp(key, "rchar") == 0) io.Bytes = value;
    if (std::strcmp(key, "syscr") == 0) io.Calls = value;
  }
  std::fclose(f);
  return io;
}

struct TRecord {
  bool Ok = false;
  std::string Title;
  int Duration = 0;
  int Bitrate = 0;
  int Samplerate = 0;
};

TRecord ReadOurs(const fs::path& path) {
  quillora::TFileTagData data;
  quillora::LoadTagsFromFile(data, path, nullptr, true);
  return {quillora::LastTagErrorMessage().empty(), Utf8(data.Title), data.FileProperties.Duration,
          data.FileProperties.Bitrate, data.FileProperties.Samplerate};
}

TRecord ReadTagLib(const fs::path& path) {
  TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
  TRecord r;
  if (ref.isNull()) return r;
  r.Ok = true;
  if (ref.tag() != nullptr) r.Title = ref.tag()->title().to8Bit(true);
  if (const auto* p = ref.audioProperties()) {
    r.Duration = p->lengthInSeconds();
    r.Bitrate = p->bitrate();
    r.Samplerate = p->sampleRate();
  }
  return r;
}

struct TReader {
  std::string Name;
  std::function<TRecord(const fs::path&)> Read;
  double BestSeconds = 1e300;
  TIo PerPass;
};

void Pass(TReader& reader, const std::vector<fs::path>& files, std::size_t& sink) {
  const TIo before = ReadIo();
  const auto start = std::chrono::steady_clock::now();
  for (const auto& f : files) {
    TRecord r = reader.Read(f);
    sink += r.Title.size() + static_cast<std::size_t>(r.Duration + r.Bitrate);
  }
  const auto stop = std::chrono::steady_clock::now();
  const TIo after = ReadIo();
  reader.BestSeconds = std::min(reader.BestSeconds, std::chrono::duration<double>(stop - start).count());
  reader.PerPass = {after.Bytes - before.Bytes, after.Calls - before.Calls};
}

// One row group of the report: the copies of one source.
struct TGroup {
  std::string Format;
  std::string Source;
  std::size_t Files = 0;
  double BytesPerFile = 0;
  double SetupSeconds = 0;
  std::vector<TReader> Readers;
  std::size_t SameTitle = 0, SameDuration = 0, SameBitrate = 0, SameRate = 0;
  std::size_t OursAsWritten = 0, OursFailed = 0, TagLibFailed = 0;
  TRecord OursFirst, TagLibFirst;  // of a copy with a tag, when values differ
};

std::string Thousands(double value) {
  std::string digits = std::to_string(static_cast<long long>(std::llround(value)));
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') out += ',';
    out += digits[i];
  }
  return out;
}

void Measure(TGroup& group, const std::vector<fs::path>& files, const std::vector<std::u16string>& titles,
             int rounds, std::size_t& sink) {
  group.Readers.resize(2);
  group.Readers[0].Name = "quillora";
  group.Readers[0].Read = ReadOurs;
  group.Readers[1].Name =
      "TagLib " + std::to_string(TAGLIB_MAJOR_VERSION) + "." + std::to_string(TAGLIB_MINOR_VERSION);
  group.Readers[1].Read = ReadTagLib;
  // Warm-up pass, which also compares what the two readers found.
  bool noted = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    TRecord a = ReadOurs(files[i]), b = ReadTagLib(files[i]);
    group.OursFailed += !a.Ok;
    group.TagLibFailed += !b.Ok;
    group.SameTitle += a.Title == b.Title;
    group.SameDuration += a.Duration == b.Duration;
    group.SameBitrate += a.Bitrate == b.Bitrate;
    group.SameRate += a.Samplerate == b.Samplerate;
    group.OursAsWritten += a.Title == Utf8(titles[i]);
    if (!noted && (a.Title != b.Title || a.Duration != b.Duration || a.Bitrate != b.Bitrate ||
                   a.Samplerate != b.Samplerate)) {
      group.OursFirst = a;
      group.TagLibFirst = b;
      noted = true;
    }
  }
  for (int round = 0; round < rounds; ++round)
    for (auto& reader : group.Readers) Pass(reader, files, sink);
}

void PrintGroup(const TGroup& g) {
  const double n = static_cast<double>(g.Files);
  std::printf("%s, %s: %zu files, %s bytes each on average (made in %.1f s)\n", g.Format.c_str(), g.Source.c_str(),
              g.Files, Thousands(g.BytesPerFile).c_str(), g.SetupSeconds);
  for (const auto& r : g.Readers) {
    std::printf("  %-12s %10s files/s %12s bytes/file %8.1f reads/file\n", r.Name.c_str(),
                Thousands(n / r.BestSeconds).c_str(), Thousands(static_cast<double>(r.PerPass.Bytes) / n).c_str(),
                static_cast<double>(r.PerPass.Calls) / n);
  }
  std::printf("  same title %zu, duration %zu, sample rate %zu, bit rate %zu of %zu; our title as written %zu",
              g.SameTitle, g.SameDuration, g.SameRate, g.SameBitrate, g.Files, g.OursAsWritten);
  if (g.OursFailed + g.TagLibFailed > 0) std::printf("; failed: quillora %zu, TagLib %zu", g.OursFailed, g.TagLibFailed);
  std::printf("\n");
  if (g.OursFirst.Ok || g.TagLibFirst.Ok) {
    auto show = [](const TRecord& r) {
      return "\"" + r.Title + "\" " + std::to_string(r.Duration) + " s " + std::to_string(r.Samplerate) + " Hz " +
             std::to_string(r.Bitrate) + " kbit/s";
    };
    std::printf("  first difference: quillora %s, TagLib %s\n", show(g.OursFirst).c_str(),
                show(g.TagLibFirst).c_str());
  }
}

[[noreturn]] void Usage() {
  std::cerr << "usage: bench_read [--set DIR] [--count N] [--seconds S] [--rounds R] [--mem-files M]\n"
               "                  [--formats mp3,mp2,flac,ogg,opus,spx,m4a,wma,wav,aiff,wv,mpc,tta,ape]\n"
               "       bench_read --copies [--count N] [--rounds R] [--seconds S]\n"
               "                  [--formats mp3,flac,ogg,opus,spx,m4a,wma,wav,aiff,wv,mpc,tta,ape]\n"
               "                  [--dir DIR] [--keep] [SOURCE...]\n";
  std::exit(2);
}

// ---- the bench set: folders made by bench/make_bench_set.py --------------------------

struct TSetFile {
  fs::path Path;
  std::string Format;
  std::string Title;  // UTF-8 as written; empty for a file without a tag
  std::uint64_t TagArea = 0;
  std::uint64_t CoverSize = 0;
};

std::vector<TSetFile> ReadManifest(const fs::path& dir) {
  std::ifstream in(dir / "manifest.tsv");
  std::vector<TSetFile> files;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    if (cols.size() == 4) cols.insert(cols.begin() + 2, "");  // no title
    if (cols.size() < 5) continue;
    files.push_back({dir / cols[0], cols[1], cols[2], std::stoull(cols[3]), std::stoull(cols[4])});
  }
  return files;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct TSetRow {
  std::string Name;
  std::size_t Files = 0;
  double BytesPerFile = 0;
  double OursRate = 0, TagLibRate = 0;      // files per second, median of the rounds
  double OursBytes = 0, TagLibBytes = 0;    // rchar per file
  double OursCalls = 0, TagLibCalls = 0;    // syscr per file
  double TagArea = 0;                       // average tag area
  std::int64_t MaxBeyond = 0;               // largest read of ours beyond a file's tag area
  std::string MaxBeyondFile;
  std::size_t SameTitle = 0, SameDuration = 0, SameRate = 0, OursAsWritten = 0, OursFailed = 0;
  std::string FirstDifference;  // the first file where title, duration or sample rate differ
  long OursPeak = -1, TagLibPeak = -1;
  std::size_t Repeats = 1;  // times each timed pass reads the folder  // VmHWM (KiB) of a process reading every file of the folder once
};

// The bytes that reading /proc/self/io itself adds to rchar.
std::uint64_t IoProbeCost() {
  ReadIo();
  const TIo a = ReadIo(), b = ReadIo();
  return b.Bytes - a.Bytes;
}

TSetRow MeasureSet(const std::string& name, const std::vector<const TSetFile*>& set, int rounds,
                   std::size_t& sink) {
  TSetRow row;
  row.Name = name;
  row.Files = set.size();
  std::vector<fs::path> files;
  std::uint64_t total = 0, area = 0;
  for (const auto* f : set) {
    files.push_back(f->Path);
    total += fs::file_size(f->Path);
    area += f->TagArea;
  }
  row.BytesPerFile = static_cast<double>(total) / static_cast<double>(files.size());
  row.TagArea = static_cast<double>(area) / static_cast<double>(files.size());
  // Warm-up: both readers on every file, what they found compared, and the
  // bytes our reader asked for on each file against its tag area.
  const std::uint64_t probe = IoProbeCost();
  row.MaxBeyond = std::numeric_limits<std::int64_t>::min();
  for (const auto* f : set) {
    const TIo before = ReadIo();
    TRecord a = ReadOurs(f->Path);
    const TIo after = ReadIo();
    TRecord b = ReadTagLib(f->Path);
    const auto beyond =
        static_cast<std::int64_t>(after.Bytes - before.Bytes - probe) - static_cast<std::int64_t>(f->TagArea);
    if (beyond > row.MaxBeyond) {
      row.MaxBeyond = beyond;
      row.MaxBeyondFile = f->Path.filename().string();
    }
    row.OursFailed += !a.Ok;
    row.SameTitle += a.Title == b.Title;
    row.SameDuration += a.Duration == b.Duration;
    row.SameRate += a.Samplerate == b.Samplerate;
    row.OursAsWritten += a.Title == f->Title;
    if (row.FirstDifference.empty() && (a.Title != b.Title || a.Duration != b.Duration || a.Samplerate != b.Samplerate)) {
      auto show = [](const TRecord& r) {
        return "\"" + r.Title + "\" " + std::to_string(r.Duration) + " s " + std::to_string(r.Samplerate) + " Hz";
      };
      row.FirstDifference = f->Path.filename().string() + ": quillora " + show(a) + ", TagLib " + show(b);
    }
  }
  TReader ours, taglib;
  ours.Name = "quillora";
  ours.Read = ReadOurs;
  taglib.Name = "TagLib";
  taglib.Read = ReadTagLib;
  // A folder of fast files takes a few milliseconds a pass, too short to
  // time on a busy machine: each timed pass reads the folder as many times
  // as make a quarter of a second or more for the faster reader.
  Pass(ours, files, sink);
  Pass(taglib, files, sink);
  const double fastest = std::min(ours.BestSeconds, taglib.BestSeconds);
  const auto repeats = static_cast<std::size_t>(std::clamp(std::ceil(0.25 / std::max(fastest, 1e-6)), 1.0, 100.0));
  std::vector<fs::path> timed;
  for (std::size_t i = 0; i < repeats; ++i) timed.insert(timed.end(), files.begin(), files.end());
  row.Repeats = repeats;
  std::vector<double> oursTimes, taglibTimes;
  for (int round = 0; round < rounds; ++round) {
    // The readers take turns at going first.
    TReader& first = round % 2 == 0 ? ours : taglib;
    TReader& second = round % 2 == 0 ? taglib : ours;
    first.BestSeconds = second.BestSeconds = 1e300;
    Pass(first, timed, sink);
    Pass(second, timed, sink);
    oursTimes.push_back(ours.BestSeconds);
    taglibTimes.push_back(taglib.BestSeconds);
  }
  const double n = static_cast<double>(timed.size());
  row.OursRate = n / Median(oursTimes);
  row.TagLibRate = n / Median(taglibTimes);
  row.OursBytes = static_cast<double>(ours.PerPass.Bytes) / n;
  row.TagLibBytes = static_cast<double>(taglib.PerPass.Bytes) / n;
  row.OursCalls = static_cast<double>(ours.PerPass.Calls) / n;
  row.TagLibCalls = static_cast<double>(taglib.PerPass.Calls) / n;
  return row;
}

// ---- peak memory: a child process per reader and number of files ---------------------

// Runs the memory program of the reader (bench_mem_quillora or
// bench_mem_taglib, beside this program) over `count` files of the list,
// round and round, and gives its peak resident size in KiB.
long RunMemoryChild(const std::string& reader, const fs::path& list, std::size_t count) {
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return -1;
  self[len] = '\0';
  const fs::path program = fs::path(self).parent_path() / ("bench_mem_" + reader);
  const std::string cmd = Quote(program) + " " + Quote(list) + " " + std::to_string(count);
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
  pclose(p);
  return kib;
}

// ---- the thumbnail of a large cover ---------------------------------------------

std::pair<std::uint32_t, std::uint32_t> BoxSize(std::uint32_t w, std::uint32_t h, std::uint32_t edge) {
  if (w <= edge && h <= edge) return {w, h};
  if (w >= h) return {edge, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(double(edge) * h / w)))};
  return {std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(double(edge) * w / h))), edge};
}

// The part of any decode of a baseline JPEG that no scale saves: the
// entropy decoding of every coefficient (libjpeg's jpeg_read_coefficients,
// which stops before the inverse DCT). Returns the seconds it took.
bool IsProgressiveJpeg(const quillora::TBytes& jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  const bool progressive = jpeg_has_multiple_scans(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return progressive;
}

double EntropyDecodeSeconds(const quillora::TBytes& jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  const auto start = std::chrono::steady_clock::now();
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_read_coefficients(&cinfo);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  jpeg_destroy_decompress(&cinfo);
  return seconds;
}

void MeasureThumbnail(const std::vector<TSetFile>& manifest) {
  const TSetFile* largest = nullptr;
  for (const auto& f : manifest)
    if (f.Format == "mp3" && (largest == nullptr || f.CoverSize > largest->CoverSize)) largest = &f;
  if (largest == nullptr || largest->CoverSize == 0) return;
  quillora::TFileTagData data;
  quillora::TBytes cover;
  quillora::LoadTagsFromFile(data, largest->Path, &cover, true);
  if (cover.empty()) return;
  const quillora::TRgbImage full = quillora::DecodeImage(cover.data(), cover.size(), quillora::TImageFormat::Jpeg);
  const auto [w, h] = BoxSize(full.Width, full.Height, 256);
  std::size_t sink = 0;
  // The three measurements take turns, so that a change in the machine's
  // load falls on all of them.
  const int runs = 15;
  std::vector<double> decodes, thumbs, scaled, shrinks, entropy;
  auto timed = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  quillora::TRgbImage box;
  for (int i = 0; i < runs; ++i) {
    decodes.push_back(timed([&] {
      sink += quillora::DecodeImage(cover.data(), cover.size(), quillora::TImageFormat::Jpeg).Pixels.size();
    }));
    thumbs.push_back(timed([&] {
      box = quillora::DecodeImageForBox(cover.data(), cover.size(), quillora::TImageFormat::Jpeg, 256);
      sink += quillora::ScaleImageAreaAverage(box, w, h).Pixels.size();
    }));
    scaled.push_back(timed([&] {
      sink += quillora::DecodeImageForBox(cover.data(), cover.size(), quillora::TImageFormat::Jpeg, 256).Pixels.size();
    }));
    shrinks.push_back(timed([&] { sink += quillora::ScaleImageAreaAverage(box, w, h).Pixels.size(); }));
    entropy.push_back(EntropyDecodeSeconds(cover));
  }
  const double decode = Median(decodes), thumb = Median(thumbs), scaledDecode = Median(scaled);
  std::printf("\nThumbnail of a %u x %u JPEG cover (%s bytes) at 256 (%u x %u), median of %d:\n"
              "  full decode %.1f ms; thumbnail (decode for the box, %u x %u, then area averaging) %.1f ms; "
              "ratio %.2f (goal at most 0.25); the reduced decode alone %.1f ms, the area averaging alone %.1f ms%s\n"
              "  the entropy decoding that every decode of this %s JPEG does, at any scale: %.1f ms (%.2f of the full decode)\n",
              full.Width, full.Height, Thousands(static_cast<double>(cover.size())).c_str(), w, h, runs,
              decode * 1e3, box.Width, box.Height, thumb * 1e3, thumb / decode, scaledDecode * 1e3, Median(shrinks) * 1e3, sink == 0 ? " " : "",
              IsProgressiveJpeg(cover) ? "progressive" : "baseline", Median(entropy) * 1e3, Median(entropy) / decode);
}

// ---- the set run ------------------------------------------------------------------

int SetMain(const fs::path& dir, std::size_t count, int seconds, int rounds, std::size_t memFiles,
            const std::string& formatList) {
  if (!fs::exists(dir / "manifest.tsv")) {
    const fs::path script = kSourceDir / "bench" / "make_bench_set.py";
    const std::string cmd = "nice -n 19 /usr/bin/python3 " + Quote(script) + " --out " + Quote(dir) +
                            " --count " + std::to_string(count) + " --seconds " + std::to_string(seconds);
    std::fprintf(stderr, "bench_read: no bench set in %s, making it: %s\n", dir.c_str(), cmd.c_str());
    if (std::system(cmd.c_str()) != 0 || !fs::exists(dir / "manifest.tsv")) {
      std::fprintf(stderr, "bench_read: making the bench set failed\n");
      return 1;
    }
  }
  const std::vector<TSetFile> manifest = ReadManifest(dir);
  std::vector<std::string> order;
  std::vector<const TSetFile*> mixed;
  for (const auto& f : manifest) {
    const bool inMixed = f.Path.parent_path().filename() == "mixed";
    if (inMixed) {
      if (formatList.empty() || formatList.find("," + f.Format + ",") != std::string::npos) mixed.push_back(&f);
    } else if (std::find(order.begin(), order.end(), f.Format) == order.end() &&
               (formatList.empty() || formatList.find("," + f.Format + ",") != std::string::npos)) {
      order.push_back(f.Format);
    }
  }
  std::printf("Bench set %s: %zu files; TagLib %d.%d.%d; median of %d rounds, the readers taking turns, warm page "
              "cache\n",
              dir.c_str(), manifest.size(), TAGLIB_MAJOR_VERSION, TAGLIB_MINOR_VERSION, TAGLIB_PATCH_VERSION, rounds);
  std::size_t sink = 0;
  std::vector<TSetRow> rows;
  for (const auto& format : order) {
    std::vector<const TSetFile*> set;
    for (const auto& f : manifest)
      if (f.Format == format && f.Path.parent_path().filename() != "mixed") set.push_back(&f);
    rows.push_back(MeasureSet(format, set, rounds, sink));
    const auto& r = rows.back();
    std::fprintf(stderr, "%-6s %8.0f files/s against %8.0f (%.2fx)\n", r.Name.c_str(), r.OursRate, r.TagLibRate,
                 r.OursRate / r.TagLibRate);
  }
  if (!mixed.empty()) rows.push_back(MeasureSet("mixed", mixed, rounds, sink));
  // Peak memory per folder: each reader in a process of its own over every file once.
  for (auto& r : rows) {
    const fs::path list = dir / ("list-" + r.Name + ".txt");
    {
      std::ofstream out(list);
      for (const auto& f : manifest)
        if ((r.Name == "mixed") == (f.Path.parent_path().filename() == "mixed") &&
            (r.Name == "mixed" ? formatList.empty() || formatList.find("," + f.Format + ",") != std::string::npos
                               : f.Format == r.Name))
          out << f.Path.string() << "\n";
    }
    r.OursPeak = RunMemoryChild("quillora", list, r.Files);
    r.TagLibPeak = RunMemoryChild("taglib", list, r.Files);
  }

  std::printf("\n| format | files | size per file | quillora files/s | TagLib files/s | ratio | quillora bytes read "
              "per file | TagLib bytes read per file | tag area per file | most read beyond a file's tag area | "
              "quillora / TagLib reads per file | quillora / TagLib peak memory, KiB |\n"
              "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& r : rows) {
    std::printf("| %s | %zu | %s | %s | %s | %.2f | %s | %s | %s | %s | %.1f / %.1f | %s / %s |\n", r.Name.c_str(),
                r.Files,
                Thousands(r.BytesPerFile).c_str(), Thousands(r.OursRate).c_str(), Thousands(r.TagLibRate).c_str(),
                r.OursRate / r.TagLibRate, Thousands(r.OursBytes).c_str(), Thousands(r.TagLibBytes).c_str(),
                Thousands(r.TagArea).c_str(), Thousands(static_cast<double>(r.MaxBeyond)).c_str(), r.OursCalls,
                r.TagLibCalls, Thousands(r.OursPeak).c_str(), Thousands(r.TagLibPeak).c_str());
  }
  std::printf("\nAgreement (files of a format where both readers found the same value; our title as written):\n");
  for (const auto& r : rows) {
    std::printf("  %-6s title %zu, duration %zu, sample rate %zu of %zu; our title as written %zu; failed %zu; "
                "timed passes read the folder %zu times; most beyond the tag area in %s\n",
                r.Name.c_str(), r.SameTitle, r.SameDuration, r.SameRate, r.Files, r.OursAsWritten, r.OursFailed,
                r.Repeats,
                r.MaxBeyondFile.c_str());
    if (!r.FirstDifference.empty()) std::printf("         first difference %s\n", r.FirstDifference.c_str());
  }
  std::fflush(stdout);

  // Peak memory: separate processes over the mixed folder, 0, 10 and memFiles files.
  if (!mixed.empty()) {
    const fs::path list = dir / "mixed-list.txt", largest = dir / "largest-list.txt";
    {
      std::ofstream out(list);
      for (const auto* f : mixed) out << f->Path.string() << "\n";
      // The ten files of the largest tag areas, for a peak that the many
      // files cannot raise by the size of one file alone.
      std::vector<const TSetFile*> big = mixed;
      std::sort(big.begin(), big.end(), [](const TSetFile* a, const TSetFile* b) { return a->TagArea > b->TagArea; });
      std::ofstream outBig(largest);
      for (std::size_t i = 0; i < big.size() && i < 10; ++i) outBig << big[i]->Path.string() << "\n";
    }
    std::printf("\nPeak memory (VmHWM of a process reading N files of the mixed folder, round and round), KiB:\n");
    std::printf("| reader | 0 files | first 10 files | 10 largest files | %zu files | %zu files less 10 largest "
                "|\n|---|---:|---:|---:|---:|---:|\n",
                memFiles, memFiles);
    for (const std::string reader : {"quillora", "taglib"}) {
      const long zero = RunMemoryChild(reader, list, 0), ten = RunMemoryChild(reader, list, 10),
                 big = RunMemoryChild(reader, largest, 10), many = RunMemoryChild(reader, list, memFiles);
      std::printf("| %s | %s | %s | %s | %s | %s |\n", reader == "taglib" ? "TagLib" : "quillora",
                  Thousands(zero).c_str(), Thousands(ten).c_str(), Thousands(big).c_str(), Thousands(many).c_str(),
                  Thousands(many - big).c_str());
      std::fflush(stdout);
    }
  }
  MeasureThumbnail(manifest);
  std::printf("(checksum %zu)\n", sink % 1000);
  return 0;
}

}  // namespace

static int CopiesMain(int argc, char** argv) {
  std::size_t count = 250;
  int rounds = 5;
  int seconds = 200;
  bool keep = false;
  std::string formatList;
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
  std::vector<fs::path> given;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    try {
      if (a == "--count") {
        count = std::stoul(value());
      } else if (a == "--rounds") {
        rounds = std::stoi(value());
      } else if (a == "--seconds") {
        seconds = std::stoi(value());
      } else if (a == "--formats") {
        formatList = "," + value() + ",";
      } else if (a == "--dir") {
        base = value();
      } else if (a == "--keep") {
        keep = true;
      } else if (!a.empty() && a[0] == '-') {
        Usage();
      } else {
        given.emplace_back(a);
      }
    } catch (const std::logic_error&) {
      Usage();
    }
  }
  if (count == 0 || rounds < 1 || seconds < 0 || seconds > 3600) Usage();

  std::vector<TFormatInfo> formats = Formats();
  for (const auto& g : given) {
    const std::string key = ExtensionKey(g);
    if (std::none_of(formats.begin(), formats.end(), [&](const TFormatInfo& f) { return f.Key == key; })) {
      std::cerr << "bench_read: " << g << ": not one of the benchmarked formats\n";
      return 2;
    }
  }
  std::erase_if(formats, [&](const TFormatInfo& f) {
    if (!formatList.empty() && formatList.find("," + f.Key + ",") == std::string::npos) return true;
    return !given.empty() && std::none_of(given.begin(), given.end(),
                                          [&](const fs::path& g) { return ExtensionKey(g) == f.Key; });
  });
  if (formats.empty()) Usage();

  std::string pattern = (base / "quillora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  int exitCode = 0;
  std::vector<TGroup> groups;
  std::vector<std::string> skipped;
  std::size_t sink = 0;
  try {
    const TBytesV cover = CoverImage();
    const fs::path encoded = folder / "sources";
    fs::create_directories(encoded);
    const fs::path wav44 = encoded / "long44.wav", wav16 = encoded / "long16.wav";
    bool wavesMade = false;

    for (const auto& format : formats) {
      // The sources of the format.
      std::vector<std::pair<fs::path, std::string>> sources;  // path, description
      for (const auto& g : given)
        if (ExtensionKey(g) == format.Key) sources.emplace_back(g, g.filename().string());
      if (given.empty()) {
        for (const auto& s : format.Samples) sources.emplace_back(kSourceDir / "samples" / s, s);
        if (seconds > 0 && !HaveTool(format.Tool)) {
          skipped.push_back(format.Name + " encoded source: " + format.Tool + " not installed");
        } else if (seconds > 0) {
          if (!wavesMade) {
            WriteWave(wav44, 44100, 2, seconds);
            WriteWave(wav16, 16000, 1, seconds);
            wavesMade = true;
          }
          const fs::path out = encoded / ("long." + format.Key);
          std::fprintf(stderr, "encoding %s ...\n", out.c_str());
          if (std::system((format.Command(wav44, wav16, out) + " >/dev/null 2>&1").c_str()) == 0 &&
              fs::exists(out)) {
            const int length = format.MaxSeconds > 0 ? std::min(seconds, format.MaxSeconds) : seconds;
            sources.emplace_back(out, std::to_string(length) + " s, " + format.Settings);
          } else {
            skipped.push_back(format.Name + " encoded source: " + format.Tool + " failed");
          }
        }
      }

      // A format our library cannot read yet is skipped as a whole.
      const bool isMp3 = format.Key == "mp3";
      if (!isMp3) {
        quillora::TFileTagData probe;
        const bool loaded = quillora::LoadTagsFromFile(probe, sources.front().first, nullptr, true);
        if (!quillora::LastTagErrorMessage().empty() || (!loaded && probe.FileProperties.Samplerate == 0)) {
          const std::string why = quillora::LastTagErrorMessage().empty()
                                      ? "read nothing from " + sources.front().first.string()
                                      : "says \"" + Utf8(quillora::LastTagErrorMessage()) + "\"";
          skipped.push_back(format.Name + ": skipped, our library " + why);
          std::fprintf(stderr, "%s\n", skipped.back().c_str());
          continue;
        }
      }

      const fs::path dir = folder / format.Key;
      fs::create_directories(dir);
      for (std::size_t s = 0; s < sources.size(); ++s) {
        const auto& [source, description] = sources[s];
        TGroup group;
        group.Format = format.Name;
        group.Source = description;
        std::fprintf(stderr, "%s: making %zu copies of %s ...\n", format.Name.c_str(), count, source.c_str());
        const auto start = std::chrono::steady_clock::now();
        std::vector<fs::path> files;
        std::vector<std::u16string> titles;
        std::uint64_t totalBytes = 0;
        if (isMp3) {
          const TBytesV audio = StripId3Tags(ReadFile(source));
          for (std::size_t n = 0; n < count; ++n) {
            fs::path path = dir / ("s" + std::to_string(s) + "-track" + std::to_string(n) + ".mp3");
            WriteFile(path, MakeId3Tag(n, cover), audio);
            files.push_back(path);
            titles.push_back(HasTag(n) ? TitleOf(n) : u"");
          }
        } else {
          quillora::TFileTagData data;
          quillora::TBytes sourceCover;
          quillora::LoadTagsFromFile(data, source, &sourceCover, true);
          if (!quillora::LastTagErrorMessage().empty())
            throw std::runtime_error(source.string() + ": " + Utf8(quillora::LastTagErrorMessage()));
          for (std::size_t n = 0; n < count; ++n) {
            fs::path path = dir / ("s" + std::to_string(s) + "-track" + std::to_string(n) + "." + format.Key);
            RetagCopy(source, path, n, data, cover);
            files.push_back(path);
            titles.push_back(HasTag(n) ? TitleOf(n) : u"");
          }
        }
        group.SetupSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const auto& f : files) totalBytes += fs::file_size(f);
        group.Files = files.size();
        group.BytesPerFile = static_cast<double>(totalBytes) / static_cast<double>(files.size());
        Measure(group, files, titles, rounds, sink);
        PrintGroup(group);
        std::fflush(stdout);
        groups.push_back(std::move(group));
      }
      // Keep the disk use to one format at a time.
      if (!keep) fs::remove_all(dir);
    }

    std::printf("\nSummary: best of %d rounds, warm page cache; files/s, bytes read per file, read calls per file\n",
                rounds);
    std::printf("| format | source | files | bytes per file | reader | files/s | bytes read per file | read calls "
                "per file |\n|---|---|---:|---:|---|---:|---:|---:|\n");
    for (const auto& g : groups) {
      const double n = static_cast<double>(g.Files);
      for (const auto& r : g.Readers) {
        std::printf("| %s | %s | %zu | %s | %s | %s | %s | %.1f |\n", g.Format.c_str(), g.Source.c_str(), g.Files,
                    Thousands(g.BytesPerFile).c_str(), r.Name.c_str(), Thousands(n / r.BestSeconds).c_str(),
                    Thousands(static_cast<double>(r.PerPass.Bytes) / n).c_str(),
                    static_cast<double>(r.PerPass.Calls) / n);
      }
    }
    for (const auto& s : skipped) std::printf("%s\n", s.c_str());
    std::printf("(checksum %zu)\n", sink % 1000);
  } catch (const std::exception& e) {
    std::cerr << "bench_read: " << e.what() << "\n";
    exitCode = 1;
  }
  if (keep) {
    std::printf("kept %s\n", folder.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  return exitCode;
}

int main(int argc, char** argv) {
  // --copies: the older run on copies of the project's samples.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--copies") == 0) {
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      return CopiesMain(argc - 1, argv);
    }
  fs::path dir = kSourceDir / "build" / "bench-set";
  std::size_t count = 60, memFiles = 10000;
  int seconds = 60, rounds = 5;
  std::string formatList;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage();
    const std::string v = argv[++i];
    try {
      if (a == "--set") dir = v;
      else if (a == "--count") count = std::stoul(v);
      else if (a == "--seconds") seconds = std::stoi(v);
      else if (a == "--rounds") rounds = std::stoi(v);
      else if (a == "--mem-files") memFiles = std::stoul(v);
      else if (a == "--formats") formatList = "," + v + ",";
      else Usage();
    } catch (const std::logic_error&) {
      Usage();
    }
  }
  if (count == 0 || rounds < 1 || seconds < 1) Usage();
  try {
    return SetMain(fs::absolute(dir), count, seconds, rounds, memFiles, formatList);
  } catch (const std::exception& e) {
    std::cerr << "bench_read: " << e.what() << "\n";
    return 1;
  }
}
