#include "vtnUnitFileUtils.h"

#include <exception>

#include "vtnErrors.h"
#include "vtnStringsUtils.h"

namespace quillora {

namespace {

namespace fs = std::filesystem;

// A symbolic link is followed, so the link stays a link and its target gets
// the new content.
fs::path RealTarget(const fs::path& name) {
#ifndef _WIN32
  std::error_code ec;
  if (fs::is_symlink(name, ec)) {
    auto resolved = fs::canonical(name, ec);
    if (!ec) return resolved;
  }
#endif
  return name;
}

std::u16string MessageOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ETagError& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return ExceptionMessage(e);
  } catch (...) {
    return u"Unknown error";
  }
}

// The failure being handled, as the user gets to see it: when the system
// failed on a file that is ours to write (isOurs), that is a failed write of
// the user's file, with the system's text after it. Our temporary names
// mean nothing to the user.
template <typename IsOurs>
std::exception_ptr ReportedFailure(const fs::path& fileName, const IsOurs& isOurs) {
  std::exception_ptr current = std::current_exception();
  try {
    std::rethrow_exception(current);
  } catch (const EFileError& e) {
    if (isOurs(e.Name()))
      return std::make_exception_ptr(
          ETagError(FormatText(kMsgFailedToWrite, {FileNameText(fileName)}) + u"\r\n" + SystemErrorText(e.Code())));
  } catch (...) {
  }
  return current;
}

// The usual way: the new content goes into a temporary file of our own
// beside the file, guarded like the file from its creation on, which then
// takes the file's place by an atomic rename.
void RewriteByRename(const fs::path& fileName, const fs::path& target, TFile& original, const fs::path& dir,
                     const TWriteNewContent& writeNewContent) {
  auto isOurs = [&](const fs::path& name) { return name != target; };
  fs::path tempName;
  try {
    TFile newFile = CreateUniqueFile(dir, FileNameText(target.filename()) + u".");
    tempName = newFile.Name();
    CopyFileSecurity(original, newFile);
    writeNewContent(original, newFile);
    newFile.Flush();
  } catch (...) {
    std::exception_ptr failure = ReportedFailure(fileName, isOurs);
    original.Close();
    if (!tempName.empty()) DeleteFileOf(tempName);
    std::rethrow_exception(failure);
  }
  original.Close();
  if (!ReplaceFileAtomically(tempName, target)) {
    std::u16string error = LastSystemErrorText();
    DeleteFileOf(tempName);
    throw ETagError(FormatText(kMsgFailedToRename, {FileNameText(tempName), FileNameText(fileName), error}));
  }
}

// A file with more than one name keeps all of them only when it stays the
// same file: its old content is copied beside it first, completely and
// flushed, and the new content is then written into the file itself. A
// failure puts the old content back from the copy; the copy is removed in
// the end, or kept and named when even the restore failed.
void RewriteInPlace(const fs::path& fileName, const fs::path& target, TFile& original, const fs::path& dir,
                    const TWriteNewContent& writeNewContent) {
  fs::path copyName;
  bool writingTarget = false;
  auto isOurs = [&](const fs::path& name) { return name != target || writingTarget; };
  TFile copy, file;
  std::int64_t oldSize = 0;
  try {
    copy = CreateUniqueFile(dir, FileNameText(target.filename()) + u".");
    copyName = copy.Name();
    oldSize = original.Size();
    copy.CopyFrom(original, oldSize);
    copy.Flush();
    copy.Seek(0, TSeekOrigin::Begin);
    original.Close();
    file = TFile::Open(target, TFileMode::ReadWrite, TFileShare::Read);
  } catch (...) {
    std::exception_ptr failure = ReportedFailure(fileName, isOurs);
    copy.Close();
    if (!copyName.empty()) DeleteFileOf(copyName);
    std::rethrow_exception(failure);
  }
  try {
    writingTarget = true;
    file.SetSize(0);
    writeNewContent(copy, file);
    file.Flush();
  } catch (...) {
    std::exception_ptr failure = ReportedFailure(fileName, isOurs);
    bool restored = false;
    try {
      copy.Seek(0, TSeekOrigin::Begin);
      file.Seek(0, TSeekOrigin::Begin);
      file.CopyFrom(copy, oldSize);
      file.SetSize(oldSize);
      file.Flush();
      restored = true;
    } catch (...) {
    }
    file.Close();
    copy.Close();
    if (!restored)
      throw ETagError(MessageOf(failure) + u"\r\n" + FormatText(kMsgOldContentKept, {FileNameText(copyName)}));
    DeleteFileOf(copyName);
    std::rethrow_exception(failure);
  }
  file.Close();
  copy.Close();
  if (!DeleteFileOf(copyName))
    throw ETagError(kMsgCantDeleteFile + FileNameText(copyName) + u"\r\n" + LastSystemErrorText());
}

}  // namespace

bool RewriteFileThroughTemp(const fs::path& fileName, const TWriteNewContent& writeNewContent) {
  const fs::path target = RealTarget(ToLongPath(fileName));
  TFile original = TFile::Open(target, TFileMode::Read, TFileShare::ReadWrite);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  if (original.LinkCount() > 1)
    RewriteInPlace(fileName, target, original, dir, writeNewContent);
  else
    RewriteByRename(fileName, target, original, dir, writeNewContent);
  return true;
}

}  // namespace quillora
