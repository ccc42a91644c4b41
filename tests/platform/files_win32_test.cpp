// The Win32 file port where Wine and Windows part: files that are read-only
// (a game copied from a CD) and paths past MAX_PATH. Wine lets an elevated
// program write to a read-only file and move another onto it, and takes
// long paths without the \\?\ form; the calls that Windows would refuse are
// stood in for by ones that refuse as it does. DeleteFileW of a read-only
// file Wine refuses itself, as Windows does.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/long_paths.h"
#include "platform/win32/unique.h"
#include "tests/runtime/temp_game.h"

namespace netup::test {
namespace {

bool IsReadOnly(LPCWSTR path) {
  const DWORD a = ::GetFileAttributesW(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}
bool IsReadOnly(const Text& path) { return IsReadOnly(Wide(path).c_str()); }

void MakeReadOnly(const fs::path& p) { ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY); }

// Wine refuses to delete what the tests left read-only, as Windows does.
void MakeWritable(const TempFolder& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.path(), ec))
    ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Windows' refusals of a read-only file that Wine, for an elevated program,
// lets through: an open for writing, and a move onto it.
Win32FileCalls RefusingAsWindowsDoes() {
  Win32FileCalls calls;
  calls.createFile = [](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                        DWORD flags, HANDLE tmpl) -> HANDLE {
    if ((access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) && disposition == OPEN_EXISTING &&
        IsReadOnly(path)) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path, access, share, sa, disposition, flags, tmpl);
  };
  calls.moveFileEx = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
    if (IsReadOnly(to)) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return ::MoveFileExW(from, to, flags);
  };
  return calls;
}

class ReadOnlyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"vrn.rsc", "vrnwin.exe", "voices.rsc"}) {
      WriteFile(folder_ / name, std::string("from the CD: ") + name);
      MakeReadOnly(folder_ / name);
    }
    WriteFile(folder_ / "tempfile.dat", "new vrn.rsc");
  }
  void TearDown() override { MakeWritable(folder_); }
  Text in(const char* name) const { return folder_(name); }

  TempFolder folder_;
  std::unique_ptr<IFileSystem> files_ = MakeWin32FileSystem(RefusingAsWindowsDoes());
};

// Each acts on its file, which is then not read-only, and on no other.
TEST_F(ReadOnlyFiles, TheReplacementTheDeletionAndTheGameCheckClearTheAttributeOfTheirFileOnly) {
  ASSERT_TRUE(files_->ReplaceFile(in("tempfile.dat"), in("vrn.rsc"))) << DescribeSysError(files_->LastError());
  EXPECT_EQ(ReadFile(folder_ / "vrn.rsc"), "new vrn.rsc");
  EXPECT_FALSE(IsReadOnly(in("vrn.rsc"))) << "the new file";

  EXPECT_TRUE(files_->OpenAppend(in("vrnwin.exe"))) << DescribeSysError(files_->LastError());
  EXPECT_FALSE(IsReadOnly(in("vrnwin.exe")));

  MakeReadOnly(folder_ / "vrn.rsc");
  EXPECT_TRUE(files_->DeleteFile(in("vrn.rsc"))) << DescribeSysError(files_->LastError());
  EXPECT_FALSE(fs::exists(folder_ / "vrn.rsc"));

  WriteFile(folder_ / "vrn.rsc.new", "left by a run");
  MakeReadOnly(folder_ / "vrn.rsc.new");
  std::unique_ptr<IFile> made = files_->CreateWrite(in("vrn.rsc.new"));
  ASSERT_TRUE(made) << DescribeSysError(files_->LastError());
  made.reset();
  EXPECT_FALSE(IsReadOnly(in("vrn.rsc.new")));

  EXPECT_TRUE(IsReadOnly(in("voices.rsc"))) << "a file nobody acted on";
  EXPECT_EQ(ReadFile(folder_ / "voices.rsc"), "from the CD: voices.rsc");
}

// A call refused for another reason as well leaves the file as it was,
// attribute and all.
TEST_F(ReadOnlyFiles, AFileThatStillCannotBeDeletedKeepsItsAttribute) {
  HANDLE held = ::CreateFileW((folder_ / "vrn.rsc").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(files_->DeleteFile(in("vrn.rsc")));
  EXPECT_FALSE(files_->ReplaceFile(in("tempfile.dat"), in("vrn.rsc")));
  ::CloseHandle(held);
  EXPECT_TRUE(IsReadOnly(in("vrn.rsc")));
  EXPECT_EQ(ReadFile(folder_ / "vrn.rsc"), "from the CD: vrn.rsc");
}

// The attribute is the file's, not the name's: cleared through a second
// name, it would go from a file outside the game folder too.
TEST_F(ReadOnlyFiles, AFileWithAnotherNameKeepsItsAttribute) {
  TempFolder elsewhere;
  WriteFile(elsewhere / "precious", "not the updater's");
  MakeReadOnly(elsewhere / "precious");
  const bool linked = ::CreateHardLinkW((folder_ / "music.rsc").c_str(), (elsewhere / "precious").c_str(), nullptr);
  if (linked) {
    EXPECT_FALSE(files_->ReplaceFile(in("tempfile.dat"), in("music.rsc")));
    EXPECT_EQ(files_->LastError(), kErrAccessDenied);
    EXPECT_TRUE(IsReadOnly(elsewhere("precious")));
    EXPECT_EQ(ReadFile(elsewhere / "precious"), "not the updater's");
  }
  MakeWritable(elsewhere);
  if (!linked) GTEST_SKIP() << "no hard links here";
}

TEST(LongPathForm, OnlyAPathPastTheLimitTakesTheLongForm) {
  const std::wstring d(240, L'd');
  const struct {
    const char* name;
    std::wstring path;
    std::wstring form;
  } kCases[] = {
      {"short", L"C:\\Games\\Varnholt\\vrn.rsc", L"C:\\Games\\Varnholt\\vrn.rsc"},
      {"one short of the limit", L"C:\\" + std::wstring(kLongPathFrom - 4, L'x'),
       L"C:\\" + std::wstring(kLongPathFrom - 4, L'x')},
      {"at the limit", L"C:\\" + std::wstring(kLongPathFrom - 3, L'x'),
       L"\\\\?\\C:\\" + std::wstring(kLongPathFrom - 3, L'x')},
      {"a folder given with a trailing backslash", L"C:\\" + d + L"\\\\tempfile.0123456789abcdef.dat",
       L"\\\\?\\C:\\" + d + L"\\tempfile.0123456789abcdef.dat"},
      {"dots and slashes", L"C:/" + d + L"/./x/../vrn.rsc", L"\\\\?\\C:\\" + d + L"\\vrn.rsc"},
      {"a share", L"\\\\server\\games\\" + d, L"\\\\?\\UNC\\server\\games\\" + d},
      {"in the long form already", L"\\\\?\\C:\\" + d + L"\\x", L"\\\\?\\C:\\" + d + L"\\x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LongPathForm(c.path), c.form);
  }
}

// Windows without LongPathsEnabled (older ones, and most Windows 10): a path
// of 260 characters or more, 248 for a folder to be made, is not found
// unless it is in the \\?\ form.
bool TooLong(LPCWSTR path, size_t limit) {
  const std::wstring p = path;
  return p.size() >= limit && p.compare(0, 4, L"\\\\?\\") != 0;
}

Win32FileCalls RefusingLongPathsAsWindowsDoes(std::vector<std::wstring>* refused) {
  auto check = [refused](LPCWSTR path, size_t limit = MAX_PATH) {
    if (!TooLong(path, limit)) return false;
    refused->push_back(path);
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return true;
  };
  Win32FileCalls calls;
  calls.createFile = [check](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                             DWORD flags, HANDLE tmpl) {
    return check(path) ? INVALID_HANDLE_VALUE : ::CreateFileW(path, access, share, sa, disposition, flags, tmpl);
  };
  calls.getAttributes = [check](LPCWSTR path) { return check(path) ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path); };
  calls.deleteFile = [check](LPCWSTR path) { return check(path) ? FALSE : ::DeleteFileW(path); };
  calls.moveFile = [check](LPCWSTR from, LPCWSTR to) { return check(from) || check(to) ? FALSE : ::MoveFileW(from, to); };
  calls.moveFileEx = [check](LPCWSTR from, LPCWSTR to, DWORD flags) {
    return check(from) || check(to) ? FALSE : ::MoveFileExW(from, to, flags);
  };
  calls.findFirstFile = [check](LPCWSTR path, LPWIN32_FIND_DATAW fd) {
    return check(path) ? INVALID_HANDLE_VALUE : ::FindFirstFileW(path, fd);
  };
  calls.createDirectory = [check](LPCWSTR path, LPSECURITY_ATTRIBUTES sa) {
    return check(path, MAX_PATH - 12) ? FALSE : ::CreateDirectoryW(path, sa);
  };
  calls.removeDirectory = [check](LPCWSTR path) { return check(path) ? FALSE : ::RemoveDirectoryW(path); };
  return calls;
}

// A game folder of 250 characters: the updater's own names in it, and the
// game's, pass 260.
TEST(LongPaths, EveryCallOfTheFilePortReachesAFileInAFolderOf250Characters) {
  TempFolder temp;
  std::vector<std::wstring> refused;
  std::unique_ptr<IFileSystem> files = MakeWin32FileSystem(RefusingLongPathsAsWindowsDoes(&refused));
  Text game = temp.text() + u"\\";
  game.append(250 - game.size(), u'g');
  ASSERT_EQ(game.size(), 250u);
  const Text part = JoinPath(game, u"tempfile.0123456789abcdef.dat"), target = JoinPath(game, u"vrn.rsc");

  ASSERT_TRUE(files->CreateDirectory(game)) << DescribeSysError(files->LastError());
  std::unique_ptr<IFile> f = files->CreateWrite(part);
  ASSERT_TRUE(f) << DescribeSysError(files->LastError());
  uint32_t done = 0;
  EXPECT_TRUE(f->Write("new", 3, &done));
  f.reset();
  f = files->OpenAppend(part);
  EXPECT_TRUE(f && f->Write(" bytes", 6, &done));
  f.reset();
  EXPECT_TRUE(files->ReplaceFile(part, target)) << DescribeSysError(files->LastError());
  EXPECT_TRUE(files->GetAttributes(target));
  EXPECT_TRUE(files->OpenRead(target));
  EXPECT_TRUE(files->OpenOwnRead(target));
  std::vector<Text> names;
  EXPECT_TRUE(files->ListFolder(game, &names));
  EXPECT_EQ(names, std::vector<Text>{u"vrn.rsc"});
  EXPECT_TRUE(files->MoveFile(target, part));
  EXPECT_TRUE(files->DeleteFile(part));
  EXPECT_TRUE(files->RemoveDirectory(game));
  EXPECT_TRUE(refused.empty()) << "a path without the long form: " << Utf8FromText(FromWide(refused[0].c_str()));
}

}  // namespace
}  // namespace netup::test
