// The shell port on Win32: zip extraction through the shell's automation
// object, the DirectX wait box, ShellExecuteExW, and Authenticode checks.
#include "platform/win32/shell_win32.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>
#include <shldisp.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>
#include <utility>

#include "platform/win32/com.h"
#include "platform/win32/main_window.h"
#include "platform/win32/unique.h"

namespace netup {
namespace {

// The DirectX end-user runtime's setup program is signed by the platform's
// vendor: the subject of its signing certificate names it both as common name
// and as organisation. The name is the build's (NETUP_RUNTIME_SIGNER), which
// netup-publish checks the publisher's runtime archive against; tests expect
// a signer of their own through MakeWin32Shell, never through anything a
// user or a download can change.
constexpr wchar_t kDirectXPublisher[] = L"" NETUP_RUNTIME_SIGNER;

constexpr GUID kClsidShell = {0x13709620, 0xC279, 0x11CE, {0xA4, 0x9E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID kIidShellDispatch = {0xD8F015C0, 0xC278, 0x11CE, {0xA4, 0x9E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID kIidDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidFolder = {0xBBCBDE60, 0xC3FF, 0x11CE, {0x83, 0x50, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

constexpr long kCopyOptions = FOF_SILENT | FOF_NOCONFIRMATION;  // 20
// The shell may finish a copy out of a zip folder on a thread of its own
// after CopyHere has returned; the runtime's files take seconds, not minutes.
constexpr ULONGLONG kCopyWaitMs = 5 * 60 * 1000;
constexpr DWORD kCopyPollMs = 100;

// Why this thread's last call of the port failed.
thread_local SysError t_lastError;

bool FailWithCode(uint32_t code, const char* call) {
  t_lastError = {code, call};
  return false;
}
bool FailWithLastError(const char* call) { return FailWithCode(::GetLastError(), call); }
bool FailWithResult(HRESULT hr, const char* call) { return FailWithCode(SysCodeOf(hr), call); }

// The last part of an item's path: its name on disk, with the extension that
// the display name may hide.
std::wstring LeafName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool FileComplete(const std::wstring& path, long expectedSize) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  // FolderItem sizes are 32-bit; compare what they can hold.
  if (data.nFileSizeLow != static_cast<DWORD>(expectedSize)) return false;
  // A file the copy is still writing cannot be opened without sharing.
  const UniqueFile f(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(f);
}

bool FolderComplete(Folder* source, const std::wstring& destination, int depth) {
  if (depth > 64) return false;  // a shell namespace that loops
  DWORD attributes = ::GetFileAttributesW(destination.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;

  Com<FolderItems> items;
  if (FAILED(source->Items(items.out())) || !items) return false;
  long count = 0;
  if (items->get_Count(&count) != S_OK) return false;
  for (long i = 0; i < count; ++i) {
    Variant index;
    index.SetLong(i);
    Com<FolderItem> item;
    if (FAILED(items->Item(index.get(), item.out())) || !item) return false;
    Bstr path;
    if (FAILED(item->get_Path(path.out()))) return false;
    const std::wstring target = destination + L"\\" + LeafName(path.str());
    VARIANT_BOOL isFolder = VARIANT_FALSE;
    if (FAILED(item->get_IsFolder(&isFolder))) return false;
    DWORD targetAttributes = ::GetFileAttributesW(target.c_str());
    // A zip inside the archive is a folder to the shell but a file on disk.
    bool asFolder = isFolder != VARIANT_FALSE &&
                    !(targetAttributes != INVALID_FILE_ATTRIBUTES && !(targetAttributes & FILE_ATTRIBUTE_DIRECTORY));
    if (asFolder) {
      Com<IDispatch> dispatch;
      if (FAILED(item->get_GetFolder(dispatch.out())) || !dispatch) return false;
      Com<Folder> sub;
      if (FAILED(dispatch->QueryInterface(kIidFolder, reinterpret_cast<void**>(sub.out()))) || !sub) return false;
      if (!FolderComplete(sub.get(), target, depth + 1)) return false;
    } else {
      long size = 0;
      if (FAILED(item->get_Size(&size))) return false;
      if (!FileComplete(target, size)) return false;
    }
  }
  return true;
}

// Lets the shell's copy go on (it may call back into this apartment) while
// this thread waits for it.
void PumpFor(DWORD ms) {
  ::MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// Waits for `process` to end while this thread's windows go on answering:
// the wait box lives on this thread and is owned by the main dialog, whose
// thread sends it messages (a minimise, a move) and would hang, Abort and
// all, until they are answered. No time-out, as the setup program may take
// minutes.
void WaitDispatching(HANDLE process) {
  for (;;) {
    const DWORD woke = ::MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
    if (woke != WAIT_OBJECT_0 + 1) return;  // ended, or the wait itself failed
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}

bool WaitForCopy(Folder* source, const std::wstring& destination) {
  const ULONGLONG deadline = ::GetTickCount64() + kCopyWaitMs;
  while (!FolderComplete(source, destination, 0)) {
    if (::GetTickCount64() >= deadline) return FailWithCode(ERROR_TIMEOUT, "Folder.CopyHere");
    PumpFor(kCopyPollMs);
  }
  return true;
}

// A folder that NameSpace did not give: a path that is not there says so;
// otherwise the shell cannot show it as a folder (Wine has no zip folders).
bool NoFolder(HRESULT hr, const Text& path, const char* call) {
  if (FAILED(hr)) return FailWithResult(hr, call);
  if (::GetFileAttributesW(Wide(path).c_str()) == INVALID_FILE_ATTRIBUTES) return FailWithLastError(call);
  return FailWithCode(kErrNotSupported, call);
}

bool ExtractInApartment(const Text& archive, const Text& destination) {
  Com<IShellDispatch> shell;
  HRESULT hr = ::CoCreateInstance(kClsidShell, nullptr, CLSCTX_INPROC_SERVER, kIidShellDispatch,
                                  reinterpret_cast<void**>(shell.out()));
  if (FAILED(hr)) return FailWithResult(hr, "CoCreateInstance(Shell.Application)");

  Variant options;
  options.SetLong(kCopyOptions);
  Variant from, to;
  if (!from.SetString(archive) || !to.SetString(destination)) return FailWithCode(kErrNotEnoughMemory, "SysAllocStringLen");

  Com<Folder> zip;
  hr = shell->NameSpace(from.get(), zip.out());
  if (FAILED(hr) || !zip) return NoFolder(hr, archive, "Shell.NameSpace(archive)");
  Com<Folder> target;
  hr = shell->NameSpace(to.get(), target.out());
  if (hr != S_OK || !target) return NoFolder(hr, destination, "Shell.NameSpace(destination)");
  Com<FolderItems> items;
  hr = zip->Items(items.out());
  if (FAILED(hr) || !items) return FailWithResult(hr, "Folder.Items(archive)");

  Variant what;
  IDispatch* dispatch = nullptr;
  hr = items->QueryInterface(kIidDispatch, reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr) || !dispatch) return FailWithResult(hr, "FolderItems.QueryInterface(IDispatch)");
  what.SetDispatch(dispatch);
  hr = target->CopyHere(what.get(), options.get());
  if (hr != S_OK) return FailWithResult(hr, "Folder.CopyHere");
  return WaitForCopy(zip.get(), Wide(destination));
}

// It handles no message and calls nothing, so nothing can be thrown out of
// it into the system's frames.
INT_PTR CALLBACK WaitBoxProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

class Win32WaitBox final : public IWaitBox {
 public:
  explicit Win32WaitBox(HWND window) : window_(window) {}
  ~Win32WaitBox() override { ::DestroyWindow(window_); }

 private:
  HWND window_;
};

class Win32Shell final : public IShell {
 public:
  explicit Win32Shell(Text signer) : signer_(Wide(signer)) {}

  bool ExtractZip(const Text& archive, const Text& destination) override {
    const HRESULT init = ::CoInitialize(nullptr);
    const bool ok = ExtractInApartment(archive, destination);
    // After a success the thread stays in the apartment, where the setup
    // program's launch (ShellExecuteExW, which may hand it to a shell
    // extension) wants one.
    if (!ok && SUCCEEDED(init)) ::CoUninitialize();
    return ok;
  }

  std::unique_ptr<IWaitBox> ShowWaitBox() override {
    // Unattended, there is no dialog to own a box, and nobody to see one.
    if (!MainWindow()) {
      t_lastError = {};
      return nullptr;
    }
    HWND box = ::CreateDialogParamW(ResourceInstance(), MAKEINTRESOURCEW(WaitBoxTemplate()), MainWindow(),
                                    &WaitBoxProc, 0);
    if (!box) {
      FailWithLastError("CreateDialogParamW");
      return nullptr;
    }
    // Drawn now, texts included, before the setup program starts.
    ::RedrawWindow(box, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    return std::make_unique<Win32WaitBox>(box);
  }

  bool RunAndWait(const Text& verb, const Text& file, const Text& parameters) override {
    const std::wstring v = Wide(verb), f = Wide(file), p = Wide(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = MainWindow();
    // Unattended, nobody would answer the system's own error box, and the
    // run would wait on it for ever; the log says why instead.
    if (!info.hwnd) info.fMask |= SEE_MASK_FLAG_NO_UI;
    info.lpVerb = v.c_str();
    info.lpFile = f.c_str();
    info.lpParameters = p.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return FailWithLastError("ShellExecuteExW");
    UniqueHandle process(info.hProcess);
    if (process) WaitDispatching(process.get());
    return true;
  }

  SysError LastError() const override { return t_lastError; }

  SignatureCheck VerifySignature(const Text& file) override {
    const std::wstring path = Wide(file);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      FailWithLastError("GetFileAttributesW");
      return SignatureCheck::kMissing;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      FailWithCode(kErrAccessDenied, "GetFileAttributesW");
      return SignatureCheck::kMissing;
    }

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;  // the policy's own default checks stay
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

    const LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    SignatureCheck result = SignatureCheck::kInvalid;
    t_lastError = {static_cast<uint32_t>(status), "WinVerifyTrust"};
    if (status == ERROR_SUCCESS) result = SignerMatches(data.hWVTStateData) ? SignatureCheck::kValid : SignatureCheck::kOtherSigner;

    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
  }

 private:
  // A valid chain proves only that someone signed; the subject says who.
  bool SignerMatches(HANDLE state) const {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
    if (!provider) return false;
    CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer) return false;
    CRYPT_PROVIDER_CERT* cert = ::WTHelperGetProvCertFromChain(signer, 0);
    if (!cert || !cert->pCert) return false;
    return SubjectAttribute(cert->pCert, szOID_COMMON_NAME) == signer_ &&
           SubjectAttribute(cert->pCert, szOID_ORGANIZATION_NAME) == signer_;
  }

  static std::wstring SubjectAttribute(PCCERT_CONTEXT cert, const char* oid) {
    void* type = const_cast<char*>(oid);
    DWORD n = ::CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, type, nullptr, 0);
    if (n <= 1) return std::wstring();
    std::wstring value(n, L'\0');
    n = ::CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, type, value.data(), n);
    value.resize(n ? n - 1 : 0);
    return value;
  }

  std::wstring signer_;
};

}  // namespace

std::unique_ptr<IShell> MakeWin32Shell(const Text& signerName) { return std::make_unique<Win32Shell>(signerName); }

IShell& SystemShell() {
  static auto* shell = new Win32Shell(FromWide(kDirectXPublisher));  // never destroyed, like every port
  return *shell;
}

}  // namespace netup
