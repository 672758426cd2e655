// The cover art box of the tag editor, without the window: the cover bytes
// the next save writes (FImageStream), whether the user changed them, the
// decoded picture for display, the texts of its two labels, which of its
// buttons work, and saving the cover to a picture file.
//
// What a save sends: a cover the user did not touch is never sent ("no
// stream", the file keeps its own), so a cover that could not be decoded
// for display is kept as it is. Only after an add, a drop or a remove is the
// box's content sent: the new picture, or an empty stream that removes the
// cover. In multi-file mode the cover box's check box must be ticked too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vtnImageCodec.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"

namespace quillora::app {

class IEditorPrompt;

enum class TCoverChange {
  None,     // the file's own cover (or none): a save keeps it
  Added,    // a picture was added or dropped: a save writes it
  Removed,  // the picture was removed: a save removes the cover
};

// Largest picture file the box takes (64 MiB).
constexpr std::uint64_t kMaxCoverFileSize = 64ull * 1024 * 1024;

class TEditorCoverBox {
 public:
  // The cover step of loading a file: the file's cover bytes (empty: none).
  // Decodes it for display; one that cannot be decoded is kept, not shown.
  void ShowFromStream(TBytes cover);
  // "添加(&A)" and drops: reads the picture file and shows it. A file that
  // cannot be read, is empty or too large, or cannot be decoded changes
  // nothing and gives false (no message).
  bool LoadFromFile(const std::filesystem::path& file);
  // The same for bytes already in memory.
  bool LoadFromBytes(TBytes bytes);
  // "移除(&M)" (and clear all): no picture, and the next save removes the cover.
  void Remove();
  // After a successful single-file save: what the box holds is now the file's cover.
  void MarkSaved() { FChange = TCoverChange::None; }

  // The bytes on show (FImageStream); empty when there is no cover.
  const TBytes& ImageStream() const { return FStream; }
  TCoverChange Change() const { return FChange; }
  // A picture is shown (the cover decoded).
  bool HasPicture() const { return FPicture.has_value(); }
  // The decoded picture for display, or null.
  const TRgbImage* Picture() const { return FPicture ? &*FPicture : nullptr; }
  TCoverImageType ImageType() const;
  // Width and height: decoded, or from the image's headers when it could
  // not be decoded (0 when unknown).
  std::uint32_t Width() const { return FWidth; }
  std::uint32_t Height() const { return FHeight; }

  // "Picture: W x H, size" whenever the box holds a cover; empty otherwise.
  std::u16string SizeLabel() const;
  // "Drag and drop cover art here" when no picture is shown; empty otherwise.
  std::u16string DropHintLabel() const;

  // The buttons. boxTicked is the box's check box (multi-file mode).
  bool RemoveEnabled(bool multiFiles, bool boxTicked) const;
  bool SaveEnabled() const { return !FStream.empty(); }

  // The cover argument of a save: null keeps the file's cover; otherwise
  // the box's bytes (empty removes the cover).
  const TBytes* StreamForSave(bool multiFiles, bool boxTicked) const;

  // Saving the cover to a file ("保存到文件(&F)").
  // The kind's extension: ".jpg" (JPEG and unknown), ".png", ".bmp", ".gif".
  std::u16string KindExtension() const;
  // The proposed name: "folder" + KindExtension().
  std::u16string ProposedSaveName() const;
  // The save dialog's filter ("Jpeg 文件 (jpg)|*.jpg", ...; '|' separates).
  std::u16string SaveDialogFilter() const;
  // The chosen name, with the kind's extension appended unless it already
  // ends in ".jpg", ".bmp", ".png" or ".gif" (case ignored).
  std::filesystem::path CompleteSaveName(const std::filesystem::path& chosen) const;
  // Writes the bytes unchanged to CompleteSaveName(chosen). An existing file
  // is replaced only after Yes to "文件: %s 已存在。是否覆盖?" (through the
  // library's safe rewrite). Returns false after No or with nothing to
  // save; throws ETagError when the file cannot be written.
  bool SaveToFile(const std::filesystem::path& chosen, IEditorPrompt& prompt) const;

 private:
  void Decode();

  TBytes FStream;
  std::optional<TRgbImage> FPicture;
  std::uint32_t FWidth = 0, FHeight = 0;
  TCoverChange FChange = TCoverChange::None;
};

// The question before a file is overwritten, with its name.
std::u16string OverwriteQuestion(const std::filesystem::path& file);

// Writes bytes to a file: a new file is created exclusively; an existing
// one is replaced through the library's safe rewrite after Yes to
// OverwriteQuestion. False after No. Throws ETagError on failure.
bool WriteFileAsked(const std::filesystem::path& file, const TBytes& bytes, IEditorPrompt& prompt);

}  // namespace quillora::app
