// The file port against the real file system (POSIX natively, Win32 under
// Wine): what stands at a name where the updater writes is removed as a
// name, never written through; only regular files of their own are appended
// to, put in place or read back as the updater's own; a FIFO never blocks an
// open; a file held for another program; links as they are; private
// folders.
#ifdef _WIN32
#include <windows.h>  // first: its names for the file calls are the port's too
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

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

// A download's file, made by CreateWrite or gone on with by OpenAppend, is
// written at offsets and read back at offsets on another thread, whatever
// the file pointer says: the writes land where they are asked to, in a
// file opened at its end too, and a read past the end brings what is there.
TEST_F(FilePort, ADownloadsFileIsWrittenAndReadBackAtOffsets) {
  const Text path = Path(in("tempfile.dat"));
  for (bool appended : {false, true}) {
    SCOPED_TRACE(appended ? "OpenAppend" : "CreateWrite");
    fs::remove(in("tempfile.dat"));
    if (appended) WriteFile(in("tempfile.dat"), "part");
    std::unique_ptr<IFile> f = appended ? files_.OpenAppend(path) : files_.CreateWrite(path);
    ASSERT_TRUE(f) << DescribeSysError(files_.LastError());
    const uint64_t at = appended ? 4 : 0;
    uint32_t done = 0;
    ASSERT_TRUE(f->WriteAt(at, "abcdef", 6, &done));
    EXPECT_EQ(done, 6u);
    ASSERT_TRUE(f->WriteAt(at + 6, "gh", 2, &done));
    char back[16] = {};
    std::thread reader([&] { EXPECT_TRUE(f->ReadAt(at + 2, back, 4, &done)); });
    reader.join();
    EXPECT_EQ(std::string(back, done), "cdef");
    EXPECT_TRUE(f->ReadAt(at + 6, back, sizeof back, &done));
    EXPECT_EQ(std::string(back, done), "gh") << "as far as the file goes";
    EXPECT_TRUE(f->ReadAt(at + 100, back, sizeof back, &done));
    EXPECT_EQ(done, 0u);
    f.reset();
    EXPECT_EQ(ReadFile(in("tempfile.dat")), appended ? "partabcdefgh" : "abcdefgh");
  }
}

TEST_F(FilePort, OnlyAFileOfItsOwnIsReadAsOursAppendedToOrPutInPlace) {
  for (Planted kind : kAll) {
    SCOPED_TRACE(Name(kind));
    fs::remove(in("tempfile.dat"));
    if (!Plant(kind, in("tempfile.dat"), outside())) continue;
    EXPECT_EQ(files_.OpenOwnRead(Path(in("tempfile.dat"))), nullptr);
    EXPECT_EQ(files_.OpenOwnReadShared(Path(in("tempfile.dat"))), nullptr);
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

// A file held for another program to read or run: that program (and every
// other reader) may open it as it is; no writer of this port's may have it
// meanwhile, nor, on Windows, anyone who asks to write or delete it.
TEST_F(FilePort, AHeldFileIsReadByOthersButWrittenByNobody) {
  WriteFile(in("DXSETUP.exe"), "MZ setup");
  const Text path = Path(in("DXSETUP.exe"));
  std::unique_ptr<IFile> held = files_.OpenOwnReadShared(path);
  ASSERT_TRUE(held) << DescribeSysError(files_.LastError());
  EXPECT_TRUE(files_.OpenOwnReadShared(path)) << "another reader is kept out";
  EXPECT_EQ(files_.CreateWrite(path), nullptr);
  EXPECT_EQ(files_.OpenAppend(path), nullptr);
#ifdef _WIN32
  const std::wstring w = in("DXSETUP.exe").wstring();
  const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  for (DWORD access : {DWORD{GENERIC_WRITE}, DWORD{DELETE}, DWORD{FILE_APPEND_DATA}}) {
    SCOPED_TRACE(access);
    HANDLE h = ::CreateFileW(w.c_str(), access, all, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  HANDLE reader = ::CreateFileW(w.c_str(), GENERIC_READ, all, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "a reader is kept out";
  if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
#endif
  held.reset();
  EXPECT_TRUE(files_.OpenAppend(path)) << "still held once let go";
  EXPECT_EQ(ReadFile(in("DXSETUP.exe")), "MZ setup");
}

// A link's attributes are its own, as GetFileAttributesW gives them: the
// name is marked a reparse point (a folder where it leads to one), and one
// that leads nowhere is there as well.
TEST_F(FilePort, ALinkIsReportedAsALink) {
  std::error_code ec;
  fs::create_directory_symlink(game_.path() / "elsewhere", in("redist"), ec);
  if (ec) GTEST_SKIP() << "no links to folders here";
  ASSERT_TRUE(Plant(Planted::kSymbolicLink, in("DXSETUP.exe"), outside()));
  ASSERT_TRUE(Plant(Planted::kDanglingLink, in("dsetup.dll"), outside()));
  const std::optional<uint32_t> folder = files_.GetAttributes(Path(in("redist")));
  const std::optional<uint32_t> file = files_.GetAttributes(Path(in("DXSETUP.exe")));
  const std::optional<uint32_t> nowhere = files_.GetAttributes(Path(in("dsetup.dll")));
  ASSERT_TRUE(folder && file && nowhere);
  EXPECT_EQ(*folder & (kAttrReparsePoint | kAttrDirectory), kAttrReparsePoint | kAttrDirectory);
  EXPECT_EQ(*file & (kAttrReparsePoint | kAttrDirectory), kAttrReparsePoint);
  EXPECT_EQ(*nowhere & kAttrReparsePoint, kAttrReparsePoint);
  EXPECT_EQ(files_.GetAttributes(Path(game_.path() / "elsewhere")).value_or(0) & kAttrReparsePoint, 0u);
}

// Each run's private folder is a new one, under a name of its own, in the
// system's temporary folder; empty, it goes.
TEST_F(FilePort, EachPrivateFolderIsANewOne) {
  const std::optional<Text> a = files_.CreatePrivateFolder();
  const std::optional<Text> b = files_.CreatePrivateFolder();
  ASSERT_TRUE(a && b) << DescribeSysError(files_.LastError());
  EXPECT_NE(*a, *b);
  for (const Text& folder : {*a, *b}) {
    EXPECT_EQ(files_.GetAttributes(folder).value_or(0) & (kAttrDirectory | kAttrReparsePoint), kAttrDirectory);
    std::vector<Text> names;
    EXPECT_TRUE(files_.ListFolder(folder, &names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(files_.RemoveDirectory(folder));
  }
}

}  // namespace
}  // namespace netup::test
