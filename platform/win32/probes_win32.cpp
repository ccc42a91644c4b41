// The runtime probes on Windows.
//
// The engine is asked for in an apartment. A thread without one cannot
// create COM objects at all, so a probe asked there would report the engine
// missing even where it is installed, and every Vista or later system would
// download and unpack the DirectX runtime for nothing.
#include "platform/probes.h"
#include "platform/win32/com.h"
#include "platform/win32/xaudio2_probe.h"

namespace netup {

HRESULT CreateXAudio2Engine(IXAudio2** engine) {
  return ::CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2,
                            reinterpret_cast<void**>(engine));
}

namespace {

bool Refused(HRESULT hr, const char* call, SysError* why) {
  if (why) *why = {SysCodeOf(hr), call};
  return false;
}

}  // namespace

bool ProbeXAudio2(CreateEngineFn create, SysError* why) {
  Com<IXAudio2> engine;
  HRESULT hr = create(engine.out());
  if (FAILED(hr) || !engine) return Refused(hr, "CoCreateInstance(XAudio2)", why);
  hr = engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR);
  if (FAILED(hr)) return Refused(hr, "IXAudio2::Initialize", why);
  return true;
}

bool ProbeXAudio2InApartment(CreateEngineFn create, SysError* why) {
  // S_OK: we entered one; S_FALSE: the thread had one already, and the call
  // only counted up. Both are balanced below. RPC_E_CHANGED_MODE: the thread
  // is in the multithreaded apartment, where creation works as it is.
  const HRESULT entered = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const bool available = ProbeXAudio2(create, why);
  if (SUCCEEDED(entered)) ::CoUninitialize();
  return available;
}

DWORD WindowsMajorVersion(SysError* why) {
  OSVERSIONINFOEXW info;
  ::ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;  // 284 bytes: the extended record
  static_assert(sizeof(OSVERSIONINFOEXW) == 284, "the extended version record");
  // Deprecated in newer SDKs, but still the call whose answer the probe wants.
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
  // After a failure the major version stays 0.
  if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) && why) *why = {::GetLastError(), "GetVersionExW"};
#if defined(_MSC_VER)
#pragma warning(pop)
#endif
  return info.dwMajorVersion;
}

namespace {

thread_local SysError t_lastError;

class Win32Probes final : public IProbes {
 public:
  bool IsVistaOrLater() override {
    t_lastError = {};
    return WindowsMajorVersion(&t_lastError) > 5;
  }
  bool IsXAudio2Available() override {
    t_lastError = {};
    return ProbeXAudio2InApartment(CreateXAudio2Engine, &t_lastError);
  }
  SysError LastError() const override { return t_lastError; }
};

}  // namespace

IProbes& SystemProbes() {
  static auto* probes = new Win32Probes();  // never destroyed: a worker may still use it at exit
  return *probes;
}

}  // namespace netup
