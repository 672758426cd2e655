// Read benchmark: the tags and stream properties of a folder of MP3 files,
// read through the library front and through TagLib in the same run.
//
//   bench_read [--count N] [--rounds R] [--dir DIR] [--keep] [SOURCE.mp3...]
//
// Makes N files (default 3000) in a new folder under DIR (default $TMPDIR or
// /tmp): the audio of the source files (default: the two MP3 samples of the
// project, their own tags left out) behind ID3v2.3 tags that differ per file,
// some in UTF-16, some with a cover of about 40 KB, some without tag. Then reads every file with
// each reader, once to warm the page cache and R times (default 3) timed,
// the readers taking turns, and prints for each reader the files per second
// (best round) and the bytes and read calls per file (from /proc/self/io,
// which counts what the process asked the kernel for, cached or not).
// The folder is removed at the end unless --keep is given.

#include <fileref.h>
#include <tag.h>
#include <taglib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "vtnMusicFilesLibrary.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"

namespace fs = std::filesystem;

namespace {

using TBytesV = std::vector<std::uint8_t>;

// ---- the folder -------------------------------------------------------------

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

std::u16string U(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A cover of about 40 KB: a small JPEG of the test data grown by a comment
// segment, as covers of that size are common.
TBytesV CoverImage() {
  const TBytesV jpeg = ReadFile(fs::path(QUILLORA_SOURCE_DIR) / "tests" / "data" / "images" / "gray.jpg");
  const std::size_t commentSize = 40000;
  TBytesV image(jpeg.begin(), jpeg.begin() + 2);  // SOI
  image.insert(image.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((commentSize + 2) >> 8),
                             static_cast<std::uint8_t>((commentSize + 2) & 0xFF)});
  for (std::size_t i = 0; i < commentSize; ++i) image.push_back(static_cast<std::uint8_t>('a' + i % 26));
  image.insert(image.end(), jpeg.begin() + 2, jpeg.end());
  return image;
}

// The ID3v2.3 tag of file number n; empty for every tenth file.
TBytesV MakeTag(std::size_t n, const TBytesV& cover) {
  if (n % 10 == 9) return {};
  const bool unicode = n % 3 == 0;
  const std::string num = std::to_string(n);
  TBytesV frames;
  std::u16string title = U("Title " + num);
  if (unicode) title += u" \u6807\u9898 \u00e9";
  AddFrame(frames, "TIT2", TextBody(title, unicode));
  AddFrame(frames, "TPE1", TextBody(U("Artist " + std::to_string(n % 97)), unicode));
  AddFrame(frames, "TALB", TextBody(U("Album " + std::to_string(n % 311)), unicode));
  AddFrame(frames, "TYER", TextBody(U(std::to_string(1970 + n % 50)), false));
  AddFrame(frames, "TRCK", TextBody(U(std::to_string(1 + n % 12) + "/12"), false));
  AddFrame(frames, "TCON", TextBody(U("(" + std::to_string(n % 80) + ")"), false));
  TBytesV comment = {0, 'e', 'n', 'g', 0};
  for (char c : "A comment of file " + num) comment.push_back(static_cast<std::uint8_t>(c));
  AddFrame(frames, "COMM", comment);
  if (n % 4 == 0) {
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

// The audio of a source file: without a leading ID3v2 tag (and its footer)
// and without an ID3v1 tag at the end, so that each file of the folder has
// exactly the tag we give it.
TBytesV StripTags(TBytesV data) {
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

std::vector<fs::path> MakeFolder(const fs::path& folder, std::size_t count, const std::vector<fs::path>& sources,
                                 std::uint64_t& totalBytes) {
  std::vector<TBytesV> audio;
  for (const auto& s : sources) audio.push_back(StripTags(ReadFile(s)));
  const TBytesV cover = CoverImage();
  std::vector<fs::path> files;
  totalBytes = 0;
  for (std::size_t n = 0; n < count; ++n) {
    fs::path path = folder / ("track" + std::to_string(n) + ".mp3");
    TBytesV tag = MakeTag(n, cover);
    const TBytesV& body = audio[n % audio.size()];
    WriteFile(path, tag, body);
    totalBytes += tag.size() + body.size();
    files.push_back(path);
  }
  return files;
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
  std::string Title;
  int Duration = 0;
  int Bitrate = 0;
  int Samplerate = 0;
};

TRecord ReadOurs(const fs::path& path) {
  quillora::TFileTagData data;
  quillora::TBytes cover;
  quillora::LoadTagsFromFile(data, path, &cover, true);
  return {quillora::Utf16ToUtf8(data.Title), data.FileProperties.Duration, data.FileProperties.Bitrate,
          data.FileProperties.Samplerate};
}

TRecord ReadTagLib(const fs::path& path) {
  TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
  TRecord r;
  if (ref.isNull()) return r;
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

[[noreturn]] void Usage() {
  std::cerr << "usage: bench_read [--count N] [--rounds R] [--dir DIR] [--keep] [SOURCE.mp3...]\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 3000;
  int rounds = 3;
  bool keep = false;
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
  std::vector<fs::path> sources;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--count") {
      count = std::stoul(value());
    } else if (a == "--rounds") {
      rounds = std::stoi(value());
    } else if (a == "--dir") {
      base = value();
    } else if (a == "--keep") {
      keep = true;
    } else if (!a.empty() && a[0] == '-') {
      Usage();
    } else {
      sources.emplace_back(a);
    }
  }
  if (count == 0 || rounds < 1) Usage();
  if (sources.empty()) {
    sources = {fs::path(QUILLORA_SOURCE_DIR) / "samples" / "sample.mp3",
               fs::path(QUILLORA_SOURCE_DIR) / "samples" / "sample-vbr.mp3"};
  }

  std::string pattern = (base / "quillora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  int exitCode = 0;
  try {
    std::uint64_t totalBytes = 0;
    const std::vector<fs::path> files = MakeFolder(folder, count, sources, totalBytes);

    TReader readers[2];
    readers[0].Name = "quillora";
    readers[0].Read = ReadOurs;
    readers[1].Name = "TagLib " + std::to_string(TAGLIB_MAJOR_VERSION) + "." + std::to_string(TAGLIB_MINOR_VERSION);
    readers[1].Read = ReadTagLib;
    std::size_t sink = 0;

    // Warm-up pass, which also compares what the two readers found.
    std::size_t sameTitle = 0, sameDuration = 0, sameBitrate = 0, sameRate = 0;
    for (const auto& f : files) {
      TRecord a = ReadOurs(f), b = ReadTagLib(f);
      sameTitle += a.Title == b.Title;
      sameDuration += a.Duration == b.Duration;
      sameBitrate += a.Bitrate == b.Bitrate;
      sameRate += a.Samplerate == b.Samplerate;
    }
    for (int round = 0; round < rounds; ++round)
      for (auto& reader : readers) Pass(reader, files, sink);

    const double n = static_cast<double>(files.size());
    std::printf("%zu files in %s, %.0f bytes each on average; %d timed rounds (best shown)\n", files.size(),
                folder.c_str(), static_cast<double>(totalBytes) / n, rounds);
    std::printf("%-14s %12s %18s %18s\n", "reader", "files/s", "bytes read/file", "read calls/file");
    for (const auto& reader : readers) {
      std::printf("%-14s %12.0f %18.0f %18.1f\n", reader.Name.c_str(), n / reader.BestSeconds,
                  static_cast<double>(reader.PerPass.Bytes) / n, static_cast<double>(reader.PerPass.Calls) / n);
    }
    std::printf("same title %zu, duration %zu, bit rate %zu, sample rate %zu of %zu files (checksum %zu)\n",
                sameTitle, sameDuration, sameBitrate, sameRate, files.size(), sink % 1000);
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
