// Replacing a file's content through a temporary file of our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "TestSupport.h"
#include "vtnErrors.h"
#include "vtnFileFaults.h"
#include "vtnUnitFileUtils.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

using namespace quillora;
using namespace quillora::test;

namespace {

// The writer most formats use: new bytes, then the old content after a prefix.
TWriteNewContent ReplacePrefix(std::size_t oldPrefix, std::string newPrefix) {
  return [=](TFile& oldContent, TFile& newFile) {
    newFile.Write(newPrefix.data(), newPrefix.size());
    oldContent.Seek(static_cast<std::int64_t>(oldPrefix), TSeekOrigin::Begin);
    newFile.CopyFrom(oldContent, oldContent.Size() - static_cast<std::int64_t>(oldPrefix));
  };
}

std::uint32_t LinkCount(const fs::path& name) { return TFile::Open(name, TFileMode::Read).LinkCount(); }

std::u16string WriteFailurePrefix(const fs::path& name) {
  return FormatText(kMsgFailedToWrite, {FileNameText(name)}) + u"\r\n";
}

}  // namespace

TEST(RewriteFileThroughTemp, ReplacesTheContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  WriteBytes(dir / "Song.mp3", Bytes("OLDTAG|audio"));
  EXPECT_TRUE(RewriteFileThroughTemp(dir / "Song.mp3", ReplacePrefix(6, "NEW-LONGER-TAG")));
  EXPECT_EQ(ReadBytes(dir / "Song.mp3"), Bytes("NEW-LONGER-TAG|audio"));
  EXPECT_EQ(dir.FileNames(), std::vector<std::string>{"Song.mp3"});
}

TEST(RewriteFileThroughTemp, AWriterFailingHalfWayLeavesTheFileAsItWas) {
  TempDir dir;
  TBytes original = Bytes("OLDTAG|audio that must survive");
  WriteBytes(dir / "Song.mp3", original);
  auto failing = [](TFile& oldContent, TFile& newFile) {
    newFile.Write("partial", 7);
    throw ETagError(u"Failed to write file: Song.mp3");
  };
  try {
    RewriteFileThroughTemp(dir / "Song.mp3", failing);
    FAIL() << "the writer's failure must reach the caller";
  } catch (const ETagError& e) {
    EXPECT_EQ(e.Message(), u"Failed to write file: Song.mp3");
  }
  EXPECT_EQ(ReadBytes(dir / "Song.mp3"), original);
  EXPECT_EQ(dir.FileNames(), std::vector<std::string>{"Song.mp3"});
}

TEST(RewriteFileThroughTemp, TheUsersOwnTmpFileIsNeverTouched) {
  TempDir dir;
  WriteBytes(dir / "Song.mp3", Bytes("OLD|a"));
  WriteBytes(dir / "Song.tmp", Bytes("the user's notes"));
  EXPECT_TRUE(RewriteFileThroughTemp(dir / "Song.mp3", ReplacePrefix(3, "NEW")));
  EXPECT_EQ(ReadBytes(dir / "Song.mp3"), Bytes("NEW|a"));
  EXPECT_EQ(ReadBytes(dir / "Song.tmp"), Bytes("the user's notes"));
  EXPECT_EQ(dir.FileNames(), (std::vector<std::string>{"Song.mp3", "Song.tmp"}));
}

TEST(RewriteFileThroughTemp, FilesWithTheSameStemDoNotShareATemporaryName) {
  TempDir dir;
  const char* names[] = {"Song.mp3", "Song.flac", "Song.ogg"};
  for (const char* n : names) WriteBytes(dir / n, Bytes(std::string("OLD|") + n));
  // Each writer waits until all have started, so their temporary files exist at once.
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const char* n : names) {
    threads.emplace_back([&, n] {
      try {
        RewriteFileThroughTemp(dir / n, [&](TFile& oldContent, TFile& newFile) {
          ++started;
          auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (started < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
          ReplacePrefix(3, "NEW")(oldContent, newFile);
        });
      } catch (...) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  for (const char* n : names) EXPECT_EQ(ReadBytes(dir / n), Bytes(std::string("NEW|") + n));
  EXPECT_EQ(dir.FileNames(), (std::vector<std::string>{"Song.flac", "Song.mp3", "Song.ogg"}));
}

TEST(RewriteFileThroughTemp, ChineseFileNames) {
  TempDir dir;
  fs::path name = dir / fs::path(u"\u6708\u4eae\u4ee3\u8868\u6211\u7684\u5fc3.mp3");
  WriteBytes(name, Bytes("OLD|a"));
  EXPECT_TRUE(RewriteFileThroughTemp(name, ReplacePrefix(3, "NEW")));
  EXPECT_EQ(ReadBytes(name), Bytes("NEW|a"));
  EXPECT_EQ(dir.FileNames().size(), 1u);
}

TEST(RewriteFileThroughTemp, AMissingFileRaisesAndCreatesNothing) {
  TempDir dir;
  EXPECT_THROW(RewriteFileThroughTemp(dir / "gone.mp3", ReplacePrefix(0, "x")), ETagError);
  EXPECT_TRUE(dir.FileNames().empty());
}

// A name that is not valid Unicode text (NTFS allows an unpaired surrogate;
// elsewhere a name may hold bytes that are no UTF-8): the temporary file's
// name begins with the file's own, bad unit and all, or is the short
// fall-back name where the file system refuses the long one (Wine).
TEST(RewriteFileThroughTemp, NamesThatAreNotValidUnicode) {
  TempDir dir;
  const std::u16string stem = u"Song" + BadUnitText() + u".mp3.";
  try {
    TFile probe = CreateUniqueFile(dir.Path(), stem);
    const std::u16string made = FileNameText(probe.Name().filename());
    EXPECT_TRUE(made.rfind(stem, 0) == 0 || made.rfind(u"~qlr", 0) == 0) << Utf16ToUtf8(made);
    const fs::path probeName = probe.Name();
    probe.Close();
    DeleteFileOf(probeName);
  } catch (const ETagError&) {
    // A file system that cannot hold the name refuses it with a clear error.
  }

  const fs::path folder = dir / NameWithABadUnit("d", ""), name = folder / NameWithABadUnit("Song", ".mp3");
  std::error_code ec;
  if (!fs::create_directory(folder, ec)) GTEST_SKIP() << "this file system refuses names that are not Unicode";
  WriteBytes(name, Bytes("OLD|a"));
  EXPECT_TRUE(RewriteFileThroughTemp(name, ReplacePrefix(3, "NEW")));
  EXPECT_EQ(ReadBytes(name), Bytes("NEW|a"));
  auto namesInFolder = [&] {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path());
    return names;
  };
  EXPECT_EQ(namesInFolder(), std::vector<fs::path>{name});

  // A failing writer: its message reaches the caller and nothing is left over.
  try {
    RewriteFileThroughTemp(name, [](TFile&, TFile& newFile) {
      throw ETagError(u"Failed to write file: " + FileNameText(newFile.Name()));
    });
    ADD_FAILURE() << "the writer's failure must reach the caller";
  } catch (const ETagError& e) {
    EXPECT_NE(e.Message().find(stem), std::u16string::npos);
  }
  EXPECT_EQ(ReadBytes(name), Bytes("NEW|a"));
  EXPECT_EQ(namesInFolder(), std::vector<fs::path>{name});
}

#ifdef _WIN32
TEST(RewriteFileThroughTemp, AFileLockedByAnotherProgramIsLeftIntact) {
  TempDir dir;
  fs::path name = dir / "Song.mp3";
  WriteBytes(name, Bytes("OLD|audio"));
  // Another program holds the file open and lets others only read it.
  HANDLE other = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  try {
    RewriteFileThroughTemp(name, ReplacePrefix(3, "NEW"));
    ADD_FAILURE() << "replacing a locked file must fail";
  } catch (const ETagError& e) {
    // The replacement failed: a failed write of the user's file, never our temporary name.
    const std::string message = Utf16ToUtf8(e.Message());
    EXPECT_EQ(message.rfind("Failed to write file: " + Utf16ToUtf8(FileNameText(name)), 0), 0u) << message;
    EXPECT_EQ(message.find("~qlr"), std::string::npos) << message;
  } catch (...) {
    // Opening it may already fail; either way the file must be intact.
  }
  CloseHandle(other);
  EXPECT_EQ(ReadBytes(name), Bytes("OLD|audio"));
  EXPECT_EQ(dir.FileNames(), std::vector<std::string>{"Song.mp3"});
}
#else
TEST(RewriteFileThroughTemp, KeepsPermissionsAndSymbolicLinks) {
  TempDir dir;
  fs::path real = dir / "real.mp3";
  WriteBytes(real, Bytes("OLD|a"));
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  fs::create_symlink("real.mp3", dir / "link.mp3");
  EXPECT_TRUE(RewriteFileThroughTemp(dir / "link.mp3", ReplacePrefix(3, "NEW")));
  EXPECT_TRUE(fs::is_symlink(dir / "link.mp3"));
  EXPECT_EQ(ReadBytes(real), Bytes("NEW|a"));
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.FileNames(), (std::vector<std::string>{"link.mp3", "real.mp3"}));
}

TEST(RewriteFileThroughTemp, AFolderWeCannotWriteInLeavesTheFileIntact) {
  if (geteuid() == 0) GTEST_SKIP() << "root may create files in any folder";
  TempDir dir;
  fs::path name = dir / "Song.mp3";
  WriteBytes(name, Bytes("OLD|a"));
  fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(RewriteFileThroughTemp(name, ReplacePrefix(3, "NEW")), ETagError);
  fs::permissions(dir.Path(), fs::perms::owner_all);
  EXPECT_EQ(ReadBytes(name), Bytes("OLD|a"));
}
#endif

TEST(RewriteFileThroughTemp, AFileNameTooLongForOurSuffixIsRewrittenAllTheSame) {
  // 250 bytes: with ".~qlrXXXXXXXX.tmp" added the name would pass the usual
  // limit of 255 for one name. Once with one name, once with two.
  for (bool twoNames : {false, true}) {
    SCOPED_TRACE(twoNames ? "two names" : "one name");
    TempDir dir;
    const std::string longName = std::string(246, 'n') + ".mp3";
    const fs::path name = ToLongPath(dir / longName);
    WriteBytes(name, Bytes("OLD|a"));
    if (twoNames) fs::create_hard_link(name, ToLongPath(dir / "b.mp3"));
    fs::path temporary;
    EXPECT_TRUE(RewriteFileThroughTemp(name, [&](TFile& oldContent, TFile& newFile) {
      temporary = twoNames ? oldContent.Name() : newFile.Name();
      ReplacePrefix(3, "NEW")(oldContent, newFile);
    }));
    EXPECT_EQ(ReadBytes(name), Bytes("NEW|a"));
    EXPECT_EQ(temporary.parent_path(), name.parent_path());
    EXPECT_EQ(dir.FileNames(), twoNames ? (std::vector<std::string>{"b.mp3", longName})
                                        : std::vector<std::string>{longName});
  }
}

TEST(RewriteFileThroughTemp, AFileWithTwoNamesKeepsBothAndTheirContentStaysTheSame) {
  TempDir dir;
  const fs::path a = dir / "a.mp3", b = dir / "b.mp3";
  WriteBytes(a, Bytes("OLDTAG|audio"));
  fs::create_hard_link(a, b);
#ifndef _WIN32
  struct stat before;
  ASSERT_EQ(stat(a.c_str(), &before), 0);
#endif
  auto failing = [](TFile& oldContent, TFile& newFile) {
    ReplacePrefix(6, "NEW-LONGER-TAG")(oldContent, newFile);
    throw ETagError(u"the writer gave up");
  };
  EXPECT_THROW(RewriteFileThroughTemp(b, failing), ETagError);
  EXPECT_EQ(ReadBytes(a), Bytes("OLDTAG|audio"));
  // Growing, then shrinking below the old size.
  EXPECT_TRUE(RewriteFileThroughTemp(b, ReplacePrefix(6, "NEW-LONGER-TAG")));
  EXPECT_EQ(ReadBytes(a), Bytes("NEW-LONGER-TAG|audio"));
  EXPECT_TRUE(RewriteFileThroughTemp(a, ReplacePrefix(14, "N")));
  EXPECT_EQ(ReadBytes(b), Bytes("N|audio"));
  EXPECT_EQ(LinkCount(a), 2u);
  EXPECT_EQ(dir.FileNames(), (std::vector<std::string>{"a.mp3", "b.mp3"}));
#ifndef _WIN32
  struct stat after;
  ASSERT_EQ(stat(b.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
#endif
}

TEST(RewriteFileThroughTemp, AWriteTheSystemRefusesNamesTheUsersFile) {
  // The writer's new file breaks half way, so the system refuses the next
  // write. With two names the file itself was being written: its old
  // content cannot be put back through the broken handle, so the copy we
  // made of it is kept, and named.
  for (bool twoNames : {false, true}) {
    SCOPED_TRACE(twoNames ? "two names" : "one name");
    TempDir dir;
    const fs::path name = dir / "Song.mp3";
    WriteBytes(name, Bytes("OLD|audio"));
    if (twoNames) fs::create_hard_link(name, dir / "Other.mp3");
    auto breaking = [](TFile&, TFile& newFile) {
      newFile.Write("partial", 7);
      newFile.Close();
      newFile.Write("more", 4);
    };
    try {
      RewriteFileThroughTemp(name, breaking);
      ADD_FAILURE() << "the refused write must reach the caller";
      continue;
    } catch (const ETagError& e) {
      const std::u16string& m = e.Message();
      EXPECT_EQ(m.rfind(WriteFailurePrefix(name), 0), 0u) << Utf16ToUtf8(m);
      const std::u16string keptIn = u"its former content is kept in: ";
      const std::size_t kept = m.find(keptIn);
      if (!twoNames) {
        EXPECT_EQ(m.find(u"~qlr"), std::u16string::npos) << Utf16ToUtf8(m);
        EXPECT_EQ(ReadBytes(name), Bytes("OLD|audio"));
        EXPECT_EQ(dir.FileNames(), std::vector<std::string>{"Song.mp3"});
        continue;
      }
      ASSERT_NE(kept, std::u16string::npos) << Utf16ToUtf8(m);
      const fs::path copy(m.substr(kept + keptIn.size()));
      EXPECT_EQ(copy.parent_path(), name.parent_path());
      EXPECT_EQ(ReadBytes(copy), Bytes("OLD|audio"));
      EXPECT_EQ(dir.FileNames().size(), 3u);
    }
  }
}

#ifdef _WIN32
namespace {

std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  std::wstring result;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return result;
  alignas(TOKEN_USER) char buffer[256];
  DWORD size = 0;
  LPWSTR text = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    result = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return result;
}

std::wstring DaclText(const fs::path& name) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &sd) != ERROR_SUCCESS)
    return L"(none)";
  LPWSTR text = nullptr;
  std::wstring result = L"(none)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(sd);
  return result;
}

}  // namespace

TEST(RewriteFileThroughTemp, TheFileKeepsItsOwnDacl) {
  TempDir dir;
  const fs::path name = dir / "Song.mp3", fresh = dir / "fresh.mp3";
  WriteBytes(name, Bytes("OLD|a"));
  WriteBytes(fresh, Bytes("x"));
  // Only we and the system may touch the file, whatever the folder passes
  // on to new files (Wine keeps as much of it as its Unix mode can hold).
  const std::wstring dacl = L"D:P(A;;FA;;;" + CurrentUserSid() + L")(A;;FA;;;SY)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl.c_str(), SDDL_REVISION_1, &sd, nullptr));
  const bool set = SetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, sd) != 0;
  LocalFree(sd);
  const std::wstring own = DaclText(name);
  if (!set || own == DaclText(fresh)) GTEST_SKIP() << "this system does not keep a file's own DACL";
  EXPECT_TRUE(RewriteFileThroughTemp(name, ReplacePrefix(3, "NEW")));
  EXPECT_EQ(ReadBytes(name), Bytes("NEW|a"));
  EXPECT_EQ(DaclText(name), own);
  EXPECT_EQ(dir.FileNames(), (std::vector<std::string>{"Song.mp3", "fresh.mp3"}));
}
#else
namespace {

std::string XattrOf(const fs::path& name, const char* key) {
  char value[256];
  ssize_t n = getxattr(name.c_str(), key, value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

// A POSIX access ACL in its extended-attribute form: the owner, user 4242
// and the group may read and write, others nothing (so mode 0660).
std::string AclForUser4242() {
  auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    std::string e(8, '\0');
    std::memcpy(&e[0], &tag, 2);
    std::memcpy(&e[2], &perm, 2);
    std::memcpy(&e[4], &id, 4);
    return e;
  };
  const std::uint32_t version = 2, none = 0xFFFFFFFF;
  std::string acl(reinterpret_cast<const char*>(&version), 4);
  acl += entry(0x01, 6, none);  // owner
  acl += entry(0x02, 6, 4242);  // user 4242
  acl += entry(0x04, 6, none);  // group
  acl += entry(0x10, 6, none);  // mask
  acl += entry(0x20, 0, none);  // others
  return acl;
}

}  // namespace

TEST(RewriteFileThroughTemp, AFullDiskNamesTheUsersFileAndLeavesItAsItWas) {
  const TBytes original(600, 'o');
  for (bool twoNames : {false, true}) {
    SCOPED_TRACE(twoNames ? "two names" : "one name");
    TempDir dir;
    const fs::path name = dir / "Song.mp3";
    WriteBytes(name, original);
    if (twoNames) fs::create_hard_link(name, dir / "Other.mp3");
    std::u16string message;
    {
      FileSizeLimit limit(4096);
      try {
        RewriteFileThroughTemp(name, [](TFile&, TFile& newFile) {
          const std::string big(8192, 'n');
          newFile.Write(big.data(), big.size());
        });
      } catch (const ETagError& e) {
        message = e.Message();
      }
    }
    EXPECT_EQ(message, WriteFailurePrefix(name) + SystemErrorText(EFBIG));
    EXPECT_EQ(ReadBytes(name), original);
    if (twoNames) {
      EXPECT_EQ(ReadBytes(dir / "Other.mp3"), original);
    }
    EXPECT_EQ(dir.FileNames(), twoNames ? (std::vector<std::string>{"Other.mp3", "Song.mp3"})
                                        : std::vector<std::string>{"Song.mp3"});
  }
}

TEST(RewriteFileThroughTemp, TheNewFileIsGuardedLikeTheOldFromTheStart) {
  // Mode 0600 would also be that of a private temporary file, 0644 that of
  // a new file under the usual umask; 0660 comes from an ACL.
  struct Case {
    mode_t Mode;
    bool Acl;
  } cases[] = {{0600, false}, {0644, false}, {0660, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    TempDir dir;
    const fs::path name = dir / "Song.mp3";
    WriteBytes(name, Bytes("OLD|a"));
    ASSERT_EQ(chmod(name.c_str(), c.Mode), 0);
    if (setxattr(name.c_str(), "user.test", "kept", 4, 0) != 0)
      GTEST_SKIP() << "no user extended attributes in " << dir.Path();
    const std::string acl = AclForUser4242();
    if (c.Acl && setxattr(name.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
      GTEST_SKIP() << "no POSIX ACLs in " << dir.Path();
    // Root can give the file any owner; the new one must get it too.
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(name.c_str(), 4242, 4343), 0);
    }
    struct stat old;
    ASSERT_EQ(stat(name.c_str(), &old), 0);
    ASSERT_EQ(old.st_mode & 07777, c.Mode);
    auto sameGuard = [&](const fs::path& file) {
      struct stat st;
      ASSERT_EQ(stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.Mode);
      EXPECT_EQ(st.st_uid, old.st_uid);
      EXPECT_EQ(st.st_gid, old.st_gid);
      EXPECT_EQ(XattrOf(file, "user.test"), "kept");
      if (c.Acl) {
        EXPECT_EQ(XattrOf(file, "system.posix_acl_access"), acl);
      }
    };
    EXPECT_TRUE(RewriteFileThroughTemp(name, [&](TFile& oldContent, TFile& newFile) {
      sameGuard(newFile.Name());
      ReplacePrefix(3, "NEW")(oldContent, newFile);
    }));
    sameGuard(name);
    EXPECT_EQ(ReadBytes(name), Bytes("NEW|a"));
    EXPECT_EQ(dir.FileNames(), std::vector<std::string>{"Song.mp3"});
  }
}
#endif

// The in-place write every format uses: what it writes, and that any fault
// of the file layer at any point leaves the file as it was.
TEST(WriteFileInPlace, WritesThePatchesOrNothingAtEveryFailurePoint) {
  const TBytes original = Bytes("HEAD|0123456789|audio|TAIL");
  const TBytes bigTail(kMaxInPlaceChange + 10, 0x5A);
  struct Case {
    const char* What;
    std::vector<TFilePatch> Patches;
    std::int64_t NewSize;  // -1: the old size
    bool Rewrites;
  } cases[] = {
      {"same size", {{5, Bytes("abcdefghij")}}, -1, false},
      {"only one byte differs", {{5, Bytes("0123X56789")}}, -1, false},
      {"two places", {{0, Bytes("head")}, {22, Bytes("tail")}}, -1, false},
      {"growing", {{22, Bytes("a much longer tail")}}, 40, false},
      {"cut", {{0, Bytes("H")}}, 16, false},
      {"cut only", {}, 4, false},
      {"growing past the in-place limit", {{22, bigTail}}, 22 + std::int64_t(bigTail.size()), true},
  };
  const TFileFault faults[] = {TFileFault::FailWrite, TFileFault::ShortWrite, TFileFault::DiskFull,
                               TFileFault::FailFlush, TFileFault::FailCut,    TFileFault::FailCreate,
                               TFileFault::FailRename};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // What the file should hold afterwards.
    TBytes expected = original;
    const std::int64_t newSize = c.NewSize < 0 ? std::int64_t(original.size()) : c.NewSize;
    expected.resize(static_cast<std::size_t>(std::max<std::int64_t>(newSize, std::int64_t(original.size()))));
    for (const TFilePatch& p : c.Patches)
      std::copy(p.Bytes.begin(), p.Bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(p.At));
    expected.resize(static_cast<std::size_t>(newSize));

    for (TFileFault fault : faults) {
      for (int nth = 1; nth <= 20; ++nth) {
        TempDir dir;
        const fs::path name = dir / "Song.ape";
        WriteBytes(name, original);
        bool failed = false, struck = false;
        std::u16string message;
        {
          TArmedFileFault armed(fault, nth);
          try {
            TFile file = TFile::Open(name, TFileMode::ReadWrite, TFileShare::Read);
            WriteFileInPlace(file, name, c.Patches, newSize);
          } catch (const ETagError& e) {
            failed = true;
            message = e.Message();
          }
          struck = armed.Struck();
        }
        EXPECT_TRUE(struck || !failed) << "fault " << int(fault) << " at " << nth << ": " << Utf16ToUtf8(message);
        EXPECT_EQ(dir.FileNames(), std::vector<std::string>{"Song.ape"});
        if (!failed) {
          // Done, or recovered from the fault (Windows tries the short
          // temporary name after a refused creation): the write is whole.
          EXPECT_EQ(ReadBytes(name), expected) << "fault " << int(fault) << " at " << nth;
          if (struck) continue;
          // A rewrite is the only path that creates a file.
          if (fault == TFileFault::FailCreate) {
            EXPECT_EQ(nth > 1, c.Rewrites);
          }
          break;
        }
        EXPECT_EQ(ReadBytes(name), original) << "fault " << int(fault) << " at " << nth;
        EXPECT_EQ(message.rfind(WriteFailurePrefix(name), 0), 0u) << Utf16ToUtf8(message);
      }
    }
  }
  // Bytes that equal the file's are not written at all.
  TempDir dir;
  WriteBytes(dir / "Song.ape", original);
  TArmedFileFault armed(TFileFault::FailWrite, 1);
  TFile file = TFile::Open(dir / "Song.ape", TFileMode::ReadWrite, TFileShare::Read);
  WriteFileInPlace(file, dir / "Song.ape", {{5, Bytes("0123456789")}}, std::int64_t(original.size()));
  EXPECT_FALSE(armed.Struck());
}

// The final rename of the safe rewrite fails: the message is a failed write
// of the user's file with the system's text, never our temporary name, and
// the temporary file is gone.
TEST(RewriteFileThroughTemp, AFailedRenameNamesTheUsersFile) {
  TempDir dir;
  const fs::path name = dir / "Song.ogg";
  WriteBytes(name, Bytes("OLD|audio"));
  TArmedFileFault armed(TFileFault::FailRename, 1);
  try {
    RewriteFileThroughTemp(name, ReplacePrefix(3, "NEW"));
    ADD_FAILURE() << "the failed rename must reach the caller";
  } catch (const ETagError& e) {
    EXPECT_EQ(e.Message().rfind(WriteFailurePrefix(name), 0), 0u) << Utf16ToUtf8(e.Message());
    EXPECT_GT(e.Message().size(), WriteFailurePrefix(name).size()) << "the system's text follows";
    EXPECT_EQ(e.Message().find(u"~qlr"), std::u16string::npos) << Utf16ToUtf8(e.Message());
  }
  EXPECT_TRUE(armed.Struck());
  EXPECT_EQ(ReadBytes(name), Bytes("OLD|audio"));
  EXPECT_EQ(dir.FileNames(), std::vector<std::string>{"Song.ogg"});
}
