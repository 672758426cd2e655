#include "vtnUnitFileUtils.h"

#include "vtnErrors.h"
#include "vtnStringsUtils.h"

namespace quillora {

namespace {

// A symbolic link is followed, so the link stays a link and its target gets
// the new content.
std::filesystem::path RealTarget(const std::filesystem::path& name) {
#ifndef _WIN32
  std::error_code ec;
  if (std::filesystem::is_symlink(name, ec)) {
    auto resolved = std::filesystem::canonical(name, ec);
    if (!ec) return resolved;
  }
#endif
  return name;
}

}  // namespace

bool RewriteFileThroughTemp(const std::filesystem::path& fileName, const TWriteNewContent& writeNewContent) {
  const std::filesystem::path target = RealTarget(ToLongPath(fileName));
  TFile oldContent = TFile::Open(target, TFileMode::Read, TFileShare::ReadWrite);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  TFile newFile = CreateUniqueFile(dir, target.filename().u16string() + u".");
  const std::filesystem::path tempName = newFile.Name();
  try {
    writeNewContent(oldContent, newFile);
    newFile.Flush();
  } catch (...) {
    newFile.Close();
    oldContent.Close();
    DeleteFileOf(tempName);
    throw;
  }
  newFile.Close();
  oldContent.Close();
  if (!ReplaceFileAtomically(tempName, target)) {
    std::u16string error = LastSystemErrorText();
    DeleteFileOf(tempName);
    throw ETagError(FormatText(kMsgFailedToRename, {FileNameText(tempName), FileNameText(fileName), error}));
  }
  return true;
}

}  // namespace quillora
