// The run's private folder on Win32: where it is made, under what name, and
// with what security descriptor, as the call that makes it (stood in for
// here) is asked; and one made for real.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/unique.h"

namespace netup {
namespace {

// The system's file calls, CreateDirectoryW stood in for.
Win32FileCalls CreatingFoldersBy(std::function<BOOL(LPCWSTR, LPSECURITY_ATTRIBUTES)> call) {
  Win32FileCalls calls;
  calls.createDirectory = std::move(call);
  return calls;
}

struct Ace {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::string who;  // "SYSTEM", "Administrators", or the SID as text
};

// What CreateDirectoryW was asked to make.
struct Asked {
  std::wstring path;
  bool inheritHandle = true;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  bool hasDacl = false;
  bool hasOwner = false;
  std::vector<Ace> aces;
};

std::string Who(PSID sid) {
  if (::IsWellKnownSid(sid, WinLocalSystemSid)) return "SYSTEM";
  if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return "Administrators";
  LPSTR text = nullptr;
  std::string who = ::ConvertSidToStringSidA(sid, &text) ? text : "?";
  ::LocalFree(text);
  return who;
}

Asked Record(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  Asked a;
  a.path = path;
  if (!attributes || !attributes->lpSecurityDescriptor) return a;
  a.inheritHandle = attributes->bInheritHandle != FALSE;
  PSECURITY_DESCRIPTOR sd = attributes->lpSecurityDescriptor;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &a.control, &revision);
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  a.hasOwner = ::GetSecurityDescriptorOwner(sd, &owner, &ownerDefaulted) && owner;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (!::GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted) || !present || !acl) return a;
  a.hasDacl = true;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(acl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);  // the layout of every simple ACE
    a.aces.push_back({header->AceType, header->AceFlags, allowed->Mask,
                      Who(const_cast<DWORD*>(&allowed->SidStart))});
  }
  return a;
}

std::wstring SystemTemp() {
  wchar_t windows[MAX_PATH];
  UINT n = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
  std::wstring dir(windows, n);
  if (dir.back() != L'\\') dir += L'\\';
  return dir + L"Temp";
}

std::wstring Parent(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }
std::wstring Name(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

// Full control for the administrators and the system, passed on to what is
// made inside, and no entry from the parent: nobody else may write, delete
// or rename anything there, nor change who may.
void ExpectOnlyAdministratorsAndTheSystem(const Asked& a) {
  ASSERT_TRUE(a.hasDacl) << "no DACL: everyone may do anything";
  EXPECT_TRUE(a.control & SE_DACL_PROTECTED) << "the parent's entries would come in";
  EXPECT_FALSE(a.inheritHandle);
  ASSERT_EQ(a.aces.size(), 2u);
  std::vector<std::string> who;
  for (const Ace& ace : a.aces) {
    SCOPED_TRACE(ace.who);
    who.push_back(ace.who);
    EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << "inherited, or not passed on";
    EXPECT_EQ(ace.mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
  }
  std::sort(who.begin(), who.end());
  EXPECT_EQ(who, (std::vector<std::string>{"Administrators", "SYSTEM"}));
}

TEST(PrivateFolder, OnlyTheAdministratorsAndTheSystemMayChangeItInTheSystemsTemporaryFolder) {
  std::vector<Asked> asked;
  std::unique_ptr<IFileSystem> files = MakeWin32FileSystem(CreatingFoldersBy([&](LPCWSTR path, LPSECURITY_ATTRIBUTES sa) {
    asked.push_back(Record(path, sa));
    return TRUE;
  }));
  const std::optional<Text> made = files->CreatePrivateFolder();
  ASSERT_TRUE(made);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(Wide(*made), asked[0].path);
  EXPECT_EQ(Parent(asked[0].path), SystemTemp());
  EXPECT_FALSE(asked[0].hasOwner) << "the creator's default owner: the administrators, when elevated";
  ExpectOnlyAdministratorsAndTheSystem(asked[0]);
}

// A name that stands already (a folder, a file, a junction someone put
// there) is never used: another name is drawn, a few times; any other
// failure ends it at once.
TEST(PrivateFolder, ANameThatStandsIsNeverUsed) {
  const struct {
    const char* name;
    int taken;     // calls that find the name taken
    DWORD error;   // then this error, where not 0
    bool made;
    size_t calls;
    uint32_t code;
  } kCases[] = {
      {"three names taken", 3, 0, true, 4, 0},
      {"every name taken", 1000, 0, false, 16, kErrAlreadyExists},
      {"access denied", 0, ERROR_ACCESS_DENIED, false, 1, kErrAccessDenied},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> names;
    std::unique_ptr<IFileSystem> files = MakeWin32FileSystem(CreatingFoldersBy([&](LPCWSTR path, LPSECURITY_ATTRIBUTES) {
      names.push_back(Name(path));
      if (static_cast<int>(names.size()) <= c.taken) {
        ::SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
      }
      if (c.error) {
        ::SetLastError(c.error);
        return FALSE;
      }
      return TRUE;
    }));
    const std::optional<Text> made = files->CreatePrivateFolder();
    EXPECT_EQ(made.has_value(), c.made);
    if (made) EXPECT_EQ(Name(Wide(*made)), names.back());
    else EXPECT_EQ(files->LastError(), c.code);
    EXPECT_EQ(names.size(), c.calls);
    for (const std::wstring& n : names) {
      EXPECT_EQ(n.size(), 26u) << "netupdate- and 16 hex digits";
      EXPECT_EQ(n.rfind(L"netupdate-", 0), 0u);
      EXPECT_EQ(std::count(names.begin(), names.end(), n), 1) << "a name drawn twice";
    }
  }
}

// The DACL that the system gives `path`, as asked for; nothing where it
// gives none.
Asked DaclOf(const std::wstring& path) {
  DWORD size = 0;
  ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<unsigned char> sd(size ? size : 1);
  if (!size || !::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd.data(), size, &size)) return {};
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd.data(), FALSE};
  return Record(path.c_str(), &attributes);
}

// The user this process runs as, as Who names a SID.
std::string ThisUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "?";
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size ? size : 1);
  std::string who = "?";
  if (size && ::GetTokenInformation(token, TokenUser, user.data(), size, &size))
    who = Who(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  ::CloseHandle(token);
  return who;
}

// Made for real: a folder in the system's temporary folder that nobody but
// the administrators, the system and its maker may use, with the DACL asked
// for where the system keeps one. (Wine, on a file system without extended
// attributes, keeps it as the folder's mode, 0700, and makes a DACL of
// that: its user's and the system's.)
TEST(PrivateFolder, MadeForReal) {
  IFileSystem& files = SystemFileSystem();
  const std::optional<Text> made = files.CreatePrivateFolder();
  ASSERT_TRUE(made) << DescribeSysError(files.LastError());
  const std::wstring path = Wide(*made);
  EXPECT_EQ(Parent(path), SystemTemp());
  EXPECT_EQ(files.GetAttributes(*made).value_or(0) & (kAttrDirectory | kAttrReparsePoint), kAttrDirectory);
  const Asked kept = DaclOf(path);
  EXPECT_TRUE(files.RemoveDirectory(*made));
  ASSERT_TRUE(kept.hasDacl);
  for (const Ace& ace : kept.aces) {
    EXPECT_TRUE(ace.who == "SYSTEM" || ace.who == "Administrators" || ace.who == ThisUser()) << ace.who << " may";
  }
  // Made up from the mode, as Wine does: the DACL asked for is the stand-in's
  // test's, above.
  if (!(kept.control & SE_DACL_PROTECTED)) return;
  ExpectOnlyAdministratorsAndTheSystem(kept);
}

}  // namespace
}  // namespace netup
