// Replacing a file's content through a temporary file of our own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "vtnErrors.h"
#include "vtnUnitFileUtils.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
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
    EXPECT_EQ(Utf16ToUtf8(e.Message()).rfind("Failed to rename file: ", 0), 0u) << Utf16ToUtf8(e.Message());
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
