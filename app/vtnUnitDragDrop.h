// The cover drop target's logic, on plain bytes: which drop effect to
// answer, the parsing of the dropped data (CF_HDROP file lists and the
// FileGroupDescriptorW / FileGroupDescriptor blocks of virtual files, each
// size-checked), and the temporary file a virtual file is copied into
// (a fresh braced-GUID name in the temporary folder, created exclusively,
// copy bounded). The Windows IDropTarget only fetches the bytes and passes
// them to TCoverDropState.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vtnPlatformFile.h"

namespace quillora::app {

// Drop effects and key state bits, with the values Windows gives them.
constexpr std::uint32_t kDropEffectNone = 0;
constexpr std::uint32_t kDropEffectCopy = 1;
constexpr std::uint32_t kDropEffectMove = 2;
constexpr std::uint32_t kMkShift = 4;

// The clipboard formats the target reads.
inline constexpr char16_t kCfFileGroupDescriptorW[] = u"FileGroupDescriptorW";
inline constexpr char16_t kCfFileGroupDescriptor[] = u"FileGroupDescriptor";
inline constexpr char16_t kCfFileContents[] = u"FileContents";
constexpr std::uint16_t kCfHDrop = 15;

// Largest virtual file copied (64 MiB); a larger one is refused.
constexpr std::uint64_t kMaxDroppedFileSize = 64ull * 1024 * 1024;
// Chunk size of a stream copy.
constexpr std::size_t kDropCopyChunk = 5120;

// The accepted extensions: ".jpg.jpeg." for a folder's cover art,
// ".jpg.jpeg.png.bmp.gif." otherwise (the tag editor).
std::u16string AllowedDropExtensions(bool folderCoverArt);
// The extension of the name (its last dot and what follows, after the last
// path separator): ".jpg"; empty when there is none, or the name ends in ".".
std::u16string DropNameExtension(std::u16string_view name);
// The name's extension, lower-cased with a "." appended, occurs in the list;
// a name without extension (or ending in ".") never matches.
bool IsAllowedDropName(std::u16string_view name, std::u16string_view allowedExtensions);

// The effect for a name: none when the name is not allowed; move when no
// temporary file was made, folderCoverArt is set and Shift is held; copy
// otherwise. Then limited to what the source allows (sourceEffects):
// a move the source does not allow becomes a copy when it allows that.
std::uint32_t GetDropEffect(std::u16string_view name, std::u16string_view allowedExtensions, bool fileCreated,
                            bool folderCoverArt, std::uint32_t keyState,
                            std::uint32_t sourceEffects = kDropEffectCopy | kDropEffectMove);

// The first file of a FILEGROUPDESCRIPTORW / FILEGROUPDESCRIPTORA block.
struct TVirtualFileInfo {
  std::u16string Name;                 // up to 260 characters, as the source gave it
  std::optional<std::uint64_t> Size;   // when the descriptor says it carries the size
};
// Nothing when the block is too short for its count and first descriptor,
// the count is 0, or the name is empty. The ANSI form's name is in the
// system code page.
std::optional<TVirtualFileInfo> ParseFileGroupDescriptorW(const std::uint8_t* block, std::size_t size);
std::optional<TVirtualFileInfo> ParseFileGroupDescriptorA(const std::uint8_t* block, std::size_t size);
// The first name of a CF_HDROP block (DROPFILES); nothing when there is none
// or the block is malformed.
std::optional<std::u16string> FirstDropFileName(const std::uint8_t* block, std::size_t size);

// A temporary file for a dropped virtual file: GetTempDirectory (or the
// given folder) + a new braced GUID + the extension, created exclusively
// (never an existing file, never a name from the drag source). Writes are
// bounded by a limit; the file is deleted when the object dies unless it
// was kept.
class TDropTempFile {
 public:
  // Throws ETagError when no file can be created.
  TDropTempFile(const std::filesystem::path& tempFolder, std::u16string_view extension, std::uint64_t limit);
  ~TDropTempFile();
  TDropTempFile(const TDropTempFile&) = delete;
  TDropTempFile& operator=(const TDropTempFile&) = delete;

  // Appends bytes; false (nothing written) when the limit would be passed.
  // Throws ETagError when the write fails.
  bool Append(const std::uint8_t* data, std::size_t size);
  std::uint64_t Written() const { return FWritten; }
  const std::filesystem::path& Path() const { return FPath; }
  // Closes the file and keeps it (the caller deletes it later); returns its path.
  std::filesystem::path Keep();

 private:
  std::filesystem::path FPath;
  TFile FFile;
  std::uint64_t FLimit;
  std::uint64_t FWritten = 0;
  bool FKept = false;
};

// The state of one cover drop target between DragEnter and Drop or
// DragLeave: FCoverFileName, FFileCreatedFlag and the rules around them.
class TCoverDropState {
 public:
  explicit TCoverDropState(bool folderCoverArt, std::filesystem::path tempFolder = {});
  ~TCoverDropState();
  TCoverDropState(const TCoverDropState&) = delete;
  TCoverDropState& operator=(const TCoverDropState&) = delete;

  // DragEnter: forget the last drag (deleting its temporary file).
  void BeginDrag();
  // The sources, in order of preference: the caller tries FileGroupDescriptorW,
  // then FileGroupDescriptor, then CF_HDROP, and stops at the first format
  // the data object offers. Each takes the name; for a virtual file it
  // returns whether its contents are wanted (the name is allowed and the
  // declared size, if any, within the limit).
  bool TakeFileGroupDescriptorW(const std::uint8_t* block, std::size_t size);
  bool TakeFileGroupDescriptorA(const std::uint8_t* block, std::size_t size);
  void TakeHDrop(const std::uint8_t* block, std::size_t size);

  // The contents of the virtual file (item 0): either one block (global
  // memory: its size, cut to the declared size) or a stream read in chunks
  // (call AppendContents until the stream ends, then EndContents). A copy
  // that passes the limit or fails is dropped with its file, and the drag
  // then offers nothing. True when the copy is complete.
  bool ContentsFromBlock(const std::uint8_t* data, std::size_t size);
  bool BeginContents();
  bool AppendContents(const std::uint8_t* data, std::size_t size);
  bool EndContents();
  // The contents could not be had: the drag offers nothing.
  void ContentsFailed();

  // DragEnter / DragOver: the effect to answer.
  std::uint32_t Effect(std::uint32_t keyState, std::uint32_t sourceEffects) const;
  // DragLeave: deletes the temporary file, forgets the name.
  void Leave();
  // Drop: when the effect is not none, onDrop runs with the picture's path
  // and the effect; then the temporary file is deleted. Returns the effect.
  std::uint32_t Drop(std::uint32_t keyState, std::uint32_t sourceEffects,
                     const std::function<void(const std::filesystem::path&, std::uint32_t)>& onDrop);

  const std::u16string& CoverFileName() const { return FCoverFileName; }
  bool FileCreated() const { return FFileCreatedFlag; }
  const std::u16string& AllowedExtensions() const { return FAllowFilesExtensionsString; }

 private:
  bool TakeVirtual(const std::optional<TVirtualFileInfo>& info);
  void DeleteTempFile();

  bool FFolderCoverArtFlag;
  std::filesystem::path FTempFolder;
  std::u16string FAllowFilesExtensionsString;
  std::u16string FCoverFileName;
  bool FFileCreatedFlag = false;
  bool FVirtual = false;  // the name came from a file descriptor: only its copy may be dropped
  std::optional<std::uint64_t> FDeclaredSize;
  std::u16string FPendingExtension;
  std::optional<TDropTempFile> FCopy;  // a copy in progress
  std::filesystem::path FTempPath;     // the kept temporary file
};

}  // namespace quillora::app
