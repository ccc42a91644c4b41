// The file port against the real file system (POSIX natively, Win32 under
// Wine): what stands at a name where the updater writes is removed as a
// name, never written through; only regular files of their own are appended
// to, put in place or read back as the updater's own; a FIFO never blocks an
// open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "tests/runtime/temp_game.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace netup::test {
namespace {

Text Path(const fs::path& p) { return TextFromUtf8(p.u8string()); }

// Kinds of name planted where the updater writes; some the platform (Wine)
// cannot make, and those cases are left out there.
enum class Planted { kHardLink, kSymbolicLink, kDanglingLink, kFifo };

const char* Name(Planted p) {
  switch (p) {
    case Planted::kHardLink: return "a hard link to a file elsewhere";
    case Planted::kSymbolicLink: return "a symbolic link to a file elsewhere";
    case Planted::kDanglingLink: return "a symbolic link to nothing";
    case Planted::kFifo: return "a FIFO";
  }
  return "?";
}

bool Plant(Planted kind, const fs::path& at, const fs::path& outside) {
  std::error_code ec;
  switch (kind) {
    case Planted::kHardLink: fs::create_hard_link(outside, at, ec); break;
    case Planted::kSymbolicLink: fs::create_symlink(outside, at, ec); break;
    case Planted::kDanglingLink: fs::create_symlink(outside.parent_path() / "nothing", at, ec); break;
    case Planted::kFifo:
#ifdef _WIN32
      return false;
#else
      return ::mkfifo(at.c_str(), 0644) == 0;
#endif
  }
  return !ec;
}

class FilePort : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game_.path() / "game");
    fs::create_directories(game_.path() / "elsewhere");
    WriteFile(outside(), "not the updater's");
  }
  fs::path in(const char* name) const { return game_.path() / "game" / name; }
  fs::path outside() const { return game_.path() / "elsewhere" / "precious"; }

  TempFolder game_;
  IFileSystem& files_ = SystemFileSystem();
};

const Planted kAll[] = {Planted::kHardLink, Planted::kSymbolicLink, Planted::kDanglingLink, Planted::kFifo};

TEST_F(FilePort, CreateWriteMakesAFileOfItsOwnWhateverStoodAtTheName) {
  for (Planted kind : kAll) {
    SCOPED_TRACE(Name(kind));
    fs::remove(in("tempfile.dat"));
    if (!Plant(kind, in("tempfile.dat"), outside())) continue;
    std::unique_ptr<IFile> f = files_.CreateWrite(Path(in("tempfile.dat")));
    ASSERT_TRUE(f) << DescribeSysError(files_.LastError());
    uint32_t done = 0;
    EXPECT_TRUE(f->Write("new", 3, &done));
    f.reset();
    EXPECT_EQ(ReadFile(outside()), "not the updater's");
    EXPECT_FALSE(fs::exists(game_.path() / "elsewhere" / "nothing"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(in("tempfile.dat"))));
    EXPECT_EQ(fs::hard_link_count(in("tempfile.dat")), 1u);
    EXPECT_EQ(ReadFile(in("tempfile.dat")), "new");
  }
}

TEST_F(FilePort, OnlyAFileOfItsOwnIsReadAsOursAppendedToOrPutInPlace) {
  for (Planted kind : kAll) {
    SCOPED_TRACE(Name(kind));
    fs::remove(in("tempfile.dat"));
    if (!Plant(kind, in("tempfile.dat"), outside())) continue;
    EXPECT_EQ(files_.OpenOwnRead(Path(in("tempfile.dat"))), nullptr);
    EXPECT_EQ(files_.OpenAppend(Path(in("tempfile.dat"))), nullptr);
    EXPECT_FALSE(files_.ReplaceFile(Path(in("tempfile.dat")), Path(in("music.rsc"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(in("music.rsc")))) << "nothing was put in place";
    EXPECT_EQ(ReadFile(outside()), "not the updater's");
  }
  fs::remove(in("tempfile.dat"));
  WriteFile(in("tempfile.dat"), "part");
  std::unique_ptr<IFile> own = files_.OpenOwnRead(Path(in("tempfile.dat")));
  ASSERT_TRUE(own);
  char read[8] = {};
  uint32_t got = 0;
  EXPECT_TRUE(own->Read(read, sizeof read, &got));
  EXPECT_EQ(std::string(read, got), "part");
  own.reset();
  std::unique_ptr<IFile> f = files_.OpenAppend(Path(in("tempfile.dat")));
  ASSERT_TRUE(f);
  uint32_t done = 0;
  EXPECT_TRUE(f->Write(" and more", 9, &done));
  f.reset();
  EXPECT_EQ(ReadFile(in("tempfile.dat")), "part and more");
  EXPECT_TRUE(files_.ReplaceFile(Path(in("tempfile.dat")), Path(in("music.rsc"))));
  EXPECT_EQ(ReadFile(in("music.rsc")), "part and more");
}

// A target that is itself a link is replaced as a name: the link goes, what
// it pointed to stays as it was.
TEST_F(FilePort, ATargetThatIsALinkIsReplacedAsAName) {
  if (!Plant(Planted::kSymbolicLink, in("uninstall.exe"), outside())) GTEST_SKIP() << "no symbolic links here";
  WriteFile(in("tempfile.dat"), "new uninstaller");
  EXPECT_TRUE(files_.ReplaceFile(Path(in("tempfile.dat")), Path(in("uninstall.exe"))));
  EXPECT_FALSE(fs::is_symlink(in("uninstall.exe")));
  EXPECT_EQ(ReadFile(in("uninstall.exe")), "new uninstaller");
  EXPECT_EQ(ReadFile(outside()), "not the updater's");
}

TEST_F(FilePort, AFifoIsRefusedWithoutBlocking) {
  if (!Plant(Planted::kFifo, in("voices.rsc"), outside())) GTEST_SKIP() << "no FIFOs here";
  EXPECT_EQ(files_.OpenRead(Path(in("voices.rsc"))), nullptr);  // would block for ever if it waited for a writer
  EXPECT_EQ(files_.LastError(), kErrBadFileType);
}

// As Windows keeps a file opened without sharing from being deleted, the
// name of a file that another opener holds is not taken over.
TEST_F(FilePort, AFileHeldByAnotherOpenerIsNotTakenOver) {
  WriteFile(in("vrn.tmp"), "kept");
  std::unique_ptr<IFile> holder = files_.OpenRead(Path(in("vrn.tmp")));
  ASSERT_TRUE(holder);
  EXPECT_EQ(files_.CreateWrite(Path(in("vrn.tmp"))), nullptr);
  holder.reset();
  EXPECT_EQ(ReadFile(in("vrn.tmp")), "kept");
}

}  // namespace
}  // namespace netup::test
