#include "vtnUnitFileUtils.h"

#include <algorithm>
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
    // The user knows nothing of our temporary file: the save of their file failed.
    const int code = LastSystemErrorCode();
    DeleteFileOf(tempName);
    throw ETagError(FormatText(kMsgFailedToWrite, {FileNameText(fileName)}) + u"\r\n" + SystemErrorText(code));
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

// A part of the new content that differs from the file: Data goes at At,
// and Old holds the bytes it overwrites inside the old file.
struct TChangedSpan {
  std::int64_t At;
  const std::uint8_t* Data;
  std::size_t Size;
  TBytes Old;
};

[[noreturn]] void ThrowBadPatches(const fs::path& fileName) {
  throw ETagError(FormatText(kMsgFailedToWrite, {FileNameText(fileName)}) +
                  u"\r\nThe new content does not fit the file.");
}

// The new content, written into a new file: the old bytes with the patches
// over them, up to newSize.
void WritePatched(TFile& oldContent, TFile& newFile, const std::vector<TFilePatch>& patches, std::int64_t oldSize,
                  std::int64_t newSize, const fs::path& fileName) {
  if (oldContent.Size() != oldSize)
    throw ETagError(u"The file was changed by another program while its tags were being saved; nothing was written.");
  std::int64_t at = 0;
  auto copyTo = [&](std::int64_t end) {
    if (end > at) {
      if (end > oldSize) ThrowBadPatches(fileName);
      oldContent.Seek(at, TSeekOrigin::Begin);
      newFile.CopyFrom(oldContent, end - at);
      at = end;
    }
  };
  for (const TFilePatch& p : patches) {
    copyTo(p.At);
    newFile.Write(p.Bytes.data(), p.Bytes.size());
    at = p.At + static_cast<std::int64_t>(p.Bytes.size());
  }
  copyTo(newSize);
}

}  // namespace

void WriteFileInPlace(TFile& file, const fs::path& fileName, std::vector<TFilePatch> patches, std::int64_t newSize) {
  std::erase_if(patches, [](const TFilePatch& p) { return p.Bytes.empty(); });
  std::sort(patches.begin(), patches.end(), [](const TFilePatch& a, const TFilePatch& b) { return a.At < b.At; });
  const std::int64_t oldSize = file.Size();
  // Every byte up to newSize comes from the old file or a patch; patches
  // do not overlap and end by newSize.
  std::int64_t end = 0;
  for (const TFilePatch& p : patches) {
    if (p.At < end || (p.At > end && p.At > oldSize)) ThrowBadPatches(fileName);
    end = p.At + static_cast<std::int64_t>(p.Bytes.size());
  }
  if (end > newSize || (newSize > oldSize && end < newSize) || newSize < 0) ThrowBadPatches(fileName);

  std::vector<TChangedSpan> spans;
  std::int64_t changed = 0;
  for (const TFilePatch& p : patches) {
    const auto size = static_cast<std::int64_t>(p.Bytes.size());
    const auto inside = static_cast<std::size_t>(std::clamp<std::int64_t>(oldSize - p.At, 0, size));
    TBytes old(inside);
    if (inside) {
      file.Seek(p.At, TSeekOrigin::Begin);
      file.ReadExact(old.data(), inside);
    }
    std::size_t first = 0;
    while (first < inside && old[first] == p.Bytes[first]) ++first;
    std::size_t last = p.Bytes.size();
    if (last == inside)
      while (last > first && old[last - 1] == p.Bytes[last - 1]) --last;
    if (first == last) continue;
    TBytes overwritten(old.begin() + static_cast<std::ptrdiff_t>(first),
                       old.begin() + static_cast<std::ptrdiff_t>(std::min(last, inside)));
    spans.push_back({p.At + static_cast<std::int64_t>(first), p.Bytes.data() + first, last - first,
                     std::move(overwritten)});
    changed += static_cast<std::int64_t>(last - first);
  }
  if (spans.empty() && newSize == oldSize) return;

  if (changed > kMaxInPlaceChange) {
    file.Close();
    RewriteFileThroughTemp(fileName, [&](TFile& oldContent, TFile& newFile) {
      WritePatched(oldContent, newFile, patches, oldSize, newSize, fileName);
    });
    return;
  }

  // What a cut takes off is kept for a restore.
  TBytes cutOff;
  if (newSize < oldSize) {
    cutOff.resize(static_cast<std::size_t>(oldSize - newSize));
    file.Seek(newSize, TSeekOrigin::Begin);
    file.ReadExact(cutOff.data(), cutOff.size());
  }
  try {
    if (newSize > oldSize) {
      for (const TChangedSpan& s : spans) {
        const std::int64_t spanEnd = s.At + static_cast<std::int64_t>(s.Size);
        if (spanEnd <= oldSize) continue;
        const std::int64_t from = std::max(s.At, oldSize);
        file.Seek(from, TSeekOrigin::Begin);
        file.Write(s.Data + (from - s.At), static_cast<std::size_t>(spanEnd - from));
      }
      file.Flush();
    }
    for (const TChangedSpan& s : spans) {
      if (s.Old.empty()) continue;
      file.Seek(s.At, TSeekOrigin::Begin);
      file.Write(s.Data, s.Old.size());
    }
    if (newSize < oldSize) file.SetSize(newSize);
    file.Flush();
  } catch (...) {
    std::exception_ptr failure = ReportedFailure(fileName, [](const fs::path&) { return true; });
    try {
      if (!cutOff.empty() && file.Size() < oldSize) {
        file.Seek(newSize, TSeekOrigin::Begin);
        file.Write(cutOff.data(), cutOff.size());
      }
      for (const TChangedSpan& s : spans) {
        if (s.Old.empty()) continue;
        file.Seek(s.At, TSeekOrigin::Begin);
        file.Write(s.Old.data(), s.Old.size());
      }
      if (file.Size() != oldSize) file.SetSize(oldSize);
      file.Flush();
    } catch (...) {
      // The failure the user sees is the first one.
    }
    std::rethrow_exception(failure);
  }
}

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
