/*
 * Handles cover-art drops: it accepts names by extension, picks the drop effect, reads the first
 * entry of a FILEGROUPDESCRIPTOR for virtual files, and copies their contents into a temporary
 * file with a random GUID name. TCoverDropState carries one drag. BeginDrag resets it; TakeHDrop
 * or TakeFileGroupDescriptorW/A records the name. For a virtual file, BeginContents,
 * AppendContents and EndContents (or ContentsFromBlock) fill a TDropTempFile; the file is kept
 * only on success and then owned through FTempPath and FFileCreatedFlag. Effect answers the
 * feedback, and Drop calls the handler, then Leave deletes the temporary file.
 */
#include "vtnUnitDragDrop.h"

#include <algorithm>

#include "UnitContextMenu.h"
#include "UnitMiscFunctions.h"
#include "vtnAnsiCodePage.h"
#include "vtnErrors.h"

namespace quillora::app {

namespace fs = std::filesystem;

namespace {

// FILEGROUPDESCRIPTOR: a 32-bit count, then the descriptors. A descriptor:
// flags (4), class id (16), size (8), point (8), attributes (4), three file
// times (24), file size high and low (4 + 4), then the name of 260 units.
constexpr std::size_t kDescriptorNameOffset = 72;
// Name length in units: bytes for the ANSI form, UTF-16 units for the wide form.
constexpr std::size_t kNameUnits = 260;
// Flag bit saying the descriptor's file size fields are valid.
constexpr std::uint32_t kFdFileSize = 0x40;

// Little-endian, regardless of the host's byte order.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Only the first descriptor is read. A count of 0, or a block shorter than the count plus one
// descriptor (336 bytes for ANSI, 596 for wide), gives nothing.
std::optional<TVirtualFileInfo> ParseDescriptor(const std::uint8_t* block, std::size_t size, bool wide) {
  const std::size_t descriptorSize = kDescriptorNameOffset + kNameUnits * (wide ? 2 : 1);
  if (block == nullptr || size < 4 + descriptorSize) return std::nullopt;
  if (ReadU32(block) == 0) return std::nullopt;
  const std::uint8_t* d = block + 4;
  TVirtualFileInfo info;
  if (wide) {
    // The name stops at the first NUL or after 260 units; an empty name gives nothing.
    for (std::size_t i = 0; i < kNameUnits; ++i) {
      const std::uint8_t* p = d + kDescriptorNameOffset + 2 * i;
      char16_t c = static_cast<char16_t>(p[0] | (p[1] << 8));
      if (c == 0) break;
      info.Name += c;
    }
  } else {
    std::string name;
    for (std::size_t i = 0; i < kNameUnits; ++i) {
      char c = static_cast<char>(d[kDescriptorNameOffset + i]);
      if (c == 0) break;
      name += c;
    }
    info.Name = AnsiToUnicode(name);
  }
  if (info.Name.empty()) return std::nullopt;
  // The size is taken only when the flag is set: the high half at offset 64, the low half at 68.
  if (ReadU32(d) & kFdFileSize)
    info.Size = (static_cast<std::uint64_t>(ReadU32(d + 64)) << 32) | ReadU32(d + 68);
  return info;
}

}  // namespace

std::u16string AllowedDropExtensions(bool folderCoverArt) {
  // Each extension is enclosed in dots so a search for ".ext." matches whole extensions only;
  // folder cover art accepts JPEG alone.
  return folderCoverArt ? u".jpg.jpeg." : u".jpg.jpeg.png.bmp.gif.";
}

// Only the last path element counts, and the dot is included; a name without a dot or ending in a
// dot gives an empty string, so "a.b\\c" gives none.
std::u16string DropNameExtension(std::u16string_view name) {
  std::size_t sep = name.find_last_of(u"\\/");
  std::u16string_view base = sep == std::u16string_view::npos ? name : name.substr(sep + 1);
  std::size_t dot = base.rfind(u'.');
  if (dot == std::u16string_view::npos || dot + 1 == base.size()) return u"";
  return std::u16string(base.substr(dot));
}

bool IsAllowedDropName(std::u16string_view name, std::u16string_view allowedExtensions) {
  std::u16string ext = DropNameExtension(name);
  if (ext.empty()) return false;
  std::u16string list = LowerCase(allowedExtensions);
  // The closing dot is ensured so ".jp" cannot match inside ".jpg."; "Cover.JPG" is lowered and
  // ".jpg." is found.
  if (list.empty() || list.back() != u'.') list += u'.';
  return list.find(LowerCase(ext) + u".") != std::u16string::npos;
}

std::uint32_t GetDropEffect(std::u16string_view name, std::u16string_view allowedExtensions, bool fileCreated,
                            bool folderCoverArt, std::uint32_t keyState, std::uint32_t sourceEffects) {
  if (!IsAllowedDropName(name, allowedExtensions)) return kDropEffectNone;
  // Move is offered only for folder cover art with Shift held, and never for a temporary copy this
  // code created.
  std::uint32_t effect =
      (!fileCreated && folderCoverArt && (keyState & kMkShift) != 0) ? kDropEffectMove : kDropEffectCopy;
  if (effect & sourceEffects) return effect;
  // When the source refuses move but allows copy, copy is used; otherwise the drop is refused.
  if (effect == kDropEffectMove && (sourceEffects & kDropEffectCopy)) return kDropEffectCopy;
  return kDropEffectNone;
}

std::optional<TVirtualFileInfo> ParseFileGroupDescriptorW(const std::uint8_t* block, std::size_t size) {
  return ParseDescriptor(block, size, true);
}

std::optional<TVirtualFileInfo> ParseFileGroupDescriptorA(const std::uint8_t* block, std::size_t size) {
  return ParseDescriptor(block, size, false);
}

std::optional<std::u16string> FirstDropFileName(const std::uint8_t* block, std::size_t size) {
  // Only the first dropped file counts.
  std::vector<fs::path> names = shellext::ReadDropFiles(block, size);
  if (names.empty()) return std::nullopt;
  return FileNameText(names.front());
}

// --- the temporary file ------------------------------------------------------

TDropTempFile::TDropTempFile(const fs::path& tempFolder, std::u16string_view extension, std::uint64_t limit)
    : FLimit(limit) {
  // At most nine attempts (attempt 0 to 8); an error not caused by an existing file of that name
  // is rethrown at once.
  for (int attempt = 0;; ++attempt) {
    FPath = tempFolder / PathOfText(shellext::GuidToText(shellext::NewRandomGuid()) + std::u16string(extension));
    try {
      FFile = TFile::Open(ToLongPath(FPath), TFileMode::CreateTemporary, TFileShare::Read);
      return;
    } catch (const EFileError&) {
      // Another file of that name (a GUID seen twice): try a new one.
      if (attempt >= 8 || !FileExists(ToLongPath(FPath))) throw;
    }
  }
}

// Unless kept, the file is closed first and then deleted.
TDropTempFile::~TDropTempFile() {
  if (FKept) return;
  FFile = TFile();
  DeleteFileOf(ToLongPath(FPath));
}

bool TDropTempFile::Append(const std::uint8_t* data, std::size_t size) {
  // The remainder cannot underflow, since FWritten only grows by accepted sizes; with a limit of
  // 10 and 8 written, 3 bytes are refused and nothing is written.
  if (size > FLimit - FWritten) return false;
  if (size == 0) return true;
  FFile.Write(data, size);
  FWritten += size;
  return true;
}

// After Keep, the destructor leaves the file alone and the caller owns the path.
fs::path TDropTempFile::Keep() {
  FFile.Close();
  FKept = true;
  return FPath;
}

// --- the drop target's state -------------------------------------------------

TCoverDropState::TCoverDropState(bool folderCoverArt, fs::path tempFolder)
    : FFolderCoverArtFlag(folderCoverArt),
      FTempFolder(std::move(tempFolder)),
      FAllowFilesExtensionsString(AllowedDropExtensions(folderCoverArt)) {}

TCoverDropState::~TCoverDropState() {
  // The open copy goes first, deleting its partial file, before the kept temporary file is
  // removed.
  FCopy.reset();
  DeleteTempFile();
}

void TCoverDropState::DeleteTempFile() {
  // Only a file this state created is deleted, never a file the user dropped.
  if (FFileCreatedFlag && !FTempPath.empty()) DeleteFileOf(ToLongPath(FTempPath));
  FFileCreatedFlag = false;
  FTempPath.clear();
}

void TCoverDropState::BeginDrag() {
  FCopy.reset();
  DeleteTempFile();
  FCoverFileName.clear();
  FVirtual = false;
  FDeclaredSize.reset();
  FPendingExtension.clear();
}

bool TCoverDropState::TakeVirtual(const std::optional<TVirtualFileInfo>& info) {
  // The drop is marked virtual even when the descriptor is missing, so Effect stays none until
  // contents arrive.
  FVirtual = true;
  FCoverFileName.clear();
  FPendingExtension.clear();
  FDeclaredSize.reset();
  if (!info) return false;
  FCoverFileName = info->Name;
  FDeclaredSize = info->Size;
  // A disallowed name leaves FPendingExtension empty, so BeginContents refuses.
  if (!IsAllowedDropName(FCoverFileName, FAllowFilesExtensionsString)) return false;
  // A declared size over the limit also clears the name, so the drop is refused without reading
  // any data.
  if (FDeclaredSize && *FDeclaredSize > kMaxDroppedFileSize) {
    FCoverFileName.clear();
    return false;
  }
  FPendingExtension = LowerCase(DropNameExtension(FCoverFileName));
  return true;
}

bool TCoverDropState::TakeFileGroupDescriptorW(const std::uint8_t* block, std::size_t size) {
  return TakeVirtual(ParseFileGroupDescriptorW(block, size));
}

bool TCoverDropState::TakeFileGroupDescriptorA(const std::uint8_t* block, std::size_t size) {
  return TakeVirtual(ParseFileGroupDescriptorA(block, size));
}

void TCoverDropState::TakeHDrop(const std::uint8_t* block, std::size_t size) {
  FVirtual = false;
  // No dropped files leaves an empty name, which IsAllowedDropName rejects.
  FCoverFileName = FirstDropFileName(block, size).value_or(u"");
}

// Drops any copy in progress with its partial file; a temporary file already kept is not touched.
void TCoverDropState::ContentsFailed() {
  FCopy.reset();
  FCoverFileName.clear();
  FPendingExtension.clear();
}

bool TCoverDropState::BeginContents() {
  FCopy.reset();
  // Refused for a non-virtual drop, a rejected name, or when this drag already made its one
  // temporary file.
  if (!FVirtual || FPendingExtension.empty() || FFileCreatedFlag) return false;
  try {
    // An empty FTempFolder falls back to the system's temporary directory; failing to create the
    // file ends in ContentsFailed.
    FCopy.emplace(FTempFolder.empty() ? GetTempDirectory() : FTempFolder, FPendingExtension, kMaxDroppedFileSize);
  } catch (const std::exception&) {
    ContentsFailed();
    return false;
  }
  return true;
}

bool TCoverDropState::AppendContents(const std::uint8_t* data, std::size_t size) {
  if (!FCopy) return false;
  try {
    if (FCopy->Append(data, size)) return true;
  } catch (const std::exception&) {
  }
  // Reached when the limit is exceeded or the write throws; dropping the copy deletes what was
  // written so far.
  ContentsFailed();
  return false;
}

bool TCoverDropState::EndContents() {
  if (!FCopy) return false;
  // Empty contents count as a failure.
  if (FCopy->Written() == 0) {
    ContentsFailed();
    return false;
  }
  try {
    FTempPath = FCopy->Keep();
  } catch (const std::exception&) {
    ContentsFailed();  // the copy, not kept, deletes its file
    return false;
  }
  FCopy.reset();
  FFileCreatedFlag = true;
  // The name becomes the temporary file's own name; it carries the pending extension, so Effect
  // accepts it.
  FCoverFileName = FileNameText(FTempPath);
  FPendingExtension.clear();
  return true;
}

bool TCoverDropState::ContentsFromBlock(const std::uint8_t* data, std::size_t size) {
  // Global memory may be larger than the file it holds: the declared size
  // (when the source gives one) says how much of it is the file.
  if (FDeclaredSize && *FDeclaredSize < size) size = static_cast<std::size_t>(*FDeclaredSize);
  // Each step fails by itself and clears the state, so a failure stops the chain.
  if (!BeginContents()) return false;
  if (!AppendContents(data, size)) return false;
  return EndContents();
}

std::uint32_t TCoverDropState::Effect(std::uint32_t keyState, std::uint32_t sourceEffects) const {
  // A virtual drop has no effect until its contents are copied.
  if (FVirtual && !FFileCreatedFlag) return kDropEffectNone;  // nothing to show yet
  return GetDropEffect(FCoverFileName, FAllowFilesExtensionsString, FFileCreatedFlag, FFolderCoverArtFlag, keyState,
                       sourceEffects);
}

void TCoverDropState::Leave() {
  // Unlike BeginDrag, this leaves FDeclaredSize as it is.
  FCopy.reset();
  DeleteTempFile();
  FCoverFileName.clear();
  FVirtual = false;
  FPendingExtension.clear();
}

std::uint32_t TCoverDropState::Drop(std::uint32_t keyState, std::uint32_t sourceEffects,
                                    const std::function<void(const fs::path&, std::uint32_t)>& onDrop) {
  // The effect is decided before the handler runs and is returned even if the handler throws.
  std::uint32_t effect = Effect(keyState, sourceEffects);
  if (effect != kDropEffectNone && onDrop) {
    try {
      onDrop(PathOfText(FCoverFileName), effect);
    } catch (const std::exception&) {
      // The picture is simply not taken; the temporary file still goes.
    }
  }
  // Leave always runs after the handler and deletes the temporary file, so the handler must finish
  // with the file before it returns.
  Leave();
  return effect;
}

}  // namespace quillora::app
