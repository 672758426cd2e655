/*
 * Holds the tag editor's cover bytes together with their decoded picture, and records whether the
 * next save must write them. It also writes bytes to a picture file after an overwrite question.
 * LoadFromFile and LoadFromBytes accept only bytes that decode, while ShowFromStream keeps
 * whatever the tag held. FChange is set by the loading paths, Remove and MarkSaved, and decides
 * what StreamForSave hands to a save. WriteFileAsked is also used for saving lyrics.
 */
#include "UnitEditorCoverBox.h"

#include "UnitFormTagEditor.h"
#include "UnitQuilloraTextConstants.h"
#include "vtnCoverArt.h"
#include "vtnErrors.h"
#include "vtnPlatformFile.h"
#include "vtnUnitFileUtils.h"

namespace quillora::app {

namespace fs = std::filesystem;

namespace {

TImageFormat DecoderFor(TCoverImageType type) {
  switch (type) {
    case citPng: return TImageFormat::Png;
    case citBmp: return TImageFormat::Bmp;
    case citGif: return TImageFormat::Gif;
    // Unknown types are decoded as JPEG, the same default that KindExtension and SaveDialogFilter
    // use.
    default: return TImageFormat::Jpeg;
  }
}

std::optional<TRgbImage> TryDecode(const TBytes& bytes) {
  if (bytes.empty()) return std::nullopt;
  // Any decoder exception, and any result of zero width or height, becomes nullopt, so callers
  // test an optional and never catch.
  try {
    TRgbImage image = DecodeImage(bytes.data(), bytes.size(), DecoderFor(GetCoverImageType(bytes)));
    if (image.Width == 0 || image.Height == 0) return std::nullopt;
    return image;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TBytes ReadWholeFile(const fs::path& file, std::uint64_t limit) {
  TFile f = TFile::Open(ToLongPath(file), TFileMode::Read, TFileShare::ReadWrite);
  std::int64_t size = f.Size();
  // A negative size is refused with the same error as a size over the limit.
  if (size < 0 || static_cast<std::uint64_t>(size) > limit) throw ETagError(u"The file is too large: " + FileNameText(file));
  TBytes bytes(static_cast<std::size_t>(size));
  if (!bytes.empty()) f.ReadExact(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

void TEditorCoverBox::Decode() {
  FPicture = TryDecode(FStream);
  if (FPicture) {
    FWidth = FPicture->Width;
    FHeight = FPicture->Height;
  } else {
    // The size is reset first so that a previous cover's size is never kept. An undecodable cover
    // can then still get its size from its headers, for SizeLabel.
    FWidth = FHeight = 0;
    if (!FStream.empty()) GetCoverImageSize(FStream, GetCoverImageType(FStream), FWidth, FHeight);
  }
}

void TEditorCoverBox::ShowFromStream(TBytes cover) {
  FStream = std::move(cover);
  // A cover shown from the tag is the file's own, so a save leaves it alone.
  FChange = TCoverChange::None;
  Decode();
}

bool TEditorCoverBox::LoadFromFile(const fs::path& file) {
  TBytes bytes;
  try {
    bytes = ReadWholeFile(file, kMaxCoverFileSize);
  } catch (const std::exception&) {
    return false;
  }
  return LoadFromBytes(std::move(bytes));
}

bool TEditorCoverBox::LoadFromBytes(TBytes bytes) {
  std::optional<TRgbImage> picture = TryDecode(bytes);
  if (!picture) return false;  // not a picture we can show: the box stays as it was
  // The box changes only after decoding succeeded, so a bad picture leaves the previous cover and
  // FChange as they were.
  FStream = std::move(bytes);
  FPicture = std::move(picture);
  FWidth = FPicture->Width;
  FHeight = FPicture->Height;
  FChange = TCoverChange::Added;
  return true;
}

void TEditorCoverBox::Remove() {
  FStream.clear();
  FPicture.reset();
  FWidth = FHeight = 0;
  // Removed together with an empty stream makes StreamForSave return empty bytes, and a save then
  // deletes the cover.
  FChange = TCoverChange::Removed;
}

TCoverImageType TEditorCoverBox::ImageType() const { return GetCoverImageType(FStream); }

std::u16string TEditorCoverBox::SizeLabel() const {
  if (FStream.empty()) return u"";
  std::u16string text = kStrPictureSize;
  auto replace = [&](std::u16string_view what, const std::u16string& with) {
    std::size_t p = text.find(what);
    if (p != std::u16string::npos) text.replace(p, what.size(), with);
  };
  // Each find starts at the beginning, so the first %d gets the width and the second the height,
  // because the first has already been replaced; for example, "%d x %d, %s" gives "640 x 480, …".
  replace(u"%d", IntToStr(FWidth));
  replace(u"%d", IntToStr(FHeight));
  replace(u"%s", FormatFileSize(static_cast<std::int64_t>(FStream.size())));
  return text;
}

std::u16string TEditorCoverBox::DropHintLabel() const { return HasPicture() ? u"" : kStrDropHere; }

bool TEditorCoverBox::RemoveEnabled(bool multiFiles, bool boxTicked) const {
  // In multi-file mode the check box must be ticked as well; single-file mode ignores it.
  return !FStream.empty() && (!multiFiles || boxTicked);
}

const TBytes* TEditorCoverBox::StreamForSave(bool multiFiles, bool boxTicked) const {
  if (FChange == TCoverChange::None) return nullptr;
  if (multiFiles && !boxTicked) return nullptr;
  return &FStream;
}

std::u16string TEditorCoverBox::KindExtension() const {
  switch (ImageType()) {
    case citPng: return u".png";
    case citBmp: return u".bmp";
    case citGif: return u".gif";
    default: return u".jpg";
  }
}

std::u16string TEditorCoverBox::ProposedSaveName() const { return u"folder" + KindExtension(); }

std::u16string TEditorCoverBox::SaveDialogFilter() const {
  switch (ImageType()) {
    case citPng: return u"Png 文件 (png)|*.png";
    case citBmp: return u"位图文件 (bmp)|*.bmp";
    case citGif: return u"Gif 文件 (gif)|*.gif";
    default: return u"Jpeg 文件 (jpg)|*.jpg";
  }
}

fs::path TEditorCoverBox::CompleteSaveName(const fs::path& chosen) const {
  std::u16string text = FileNameText(chosen);
  // The extension is looked for in the file name alone, so a dot in a folder name is not mistaken
  // for one. Only the last dot counts: "a.jpg.bak" becomes "a.jpg.bak.jpg".
  std::u16string name = FileNameText(chosen.filename());
  std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) {
    std::u16string ext = UpperCaseAscii(name.substr(dot));
    if (ext == u".JPG" || ext == u".BMP" || ext == u".PNG" || ext == u".GIF") return chosen;
  }
  return PathOfText(text + KindExtension());
}

bool TEditorCoverBox::SaveToFile(const fs::path& chosen, IEditorPrompt& prompt) const {
  if (FStream.empty()) return false;
  return WriteFileAsked(CompleteSaveName(chosen), FStream, prompt);
}

std::u16string OverwriteQuestion(const fs::path& file) {
  std::u16string text = kStrFileExistsOverwrite;
  std::size_t p = text.find(u"%s");
  if (p != std::u16string::npos) text.replace(p, 2, FileNameText(file));
  return text;
}

bool WriteFileAsked(const fs::path& file, const TBytes& bytes, IEditorPrompt& prompt) {
  const fs::path name = ToLongPath(file);
  if (FileExists(name)) {
    if (!prompt.AskYesNo(OverwriteQuestion(file))) return false;
    // An existing file is replaced through RewriteFileThroughTemp; the old-file argument is
    // ignored, and only the new bytes are written.
    RewriteFileThroughTemp(name, [&](TFile&, TFile& newFile) {
      if (!bytes.empty()) newFile.Write(bytes.data(), bytes.size());
    });
    return true;
  }
  TFile f = TFile::Open(name, TFileMode::CreateNew);
  try {
    if (!bytes.empty()) f.Write(bytes.data(), bytes.size());
    f.Flush();
    f.Close();
  } catch (...) {
    // The handle is released by assigning an empty TFile before the delete, so the file is closed
    // before it is removed. The exception is then rethrown to the caller.
    f = TFile();
    DeleteFileOf(name);  // no half-written file is left behind
    throw;
  }
  return true;
}

}  // namespace quillora::app
