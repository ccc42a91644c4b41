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

bool ProbeXAudio2(CreateEngineFn create) {
  Com<IXAudio2> engine;
  if (FAILED(create(engine.out())) || !engine) return false;
  return SUCCEEDED(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR));
}

bool ProbeXAudio2InApartment(CreateEngineFn create) {
  // S_OK: we entered one; S_FALSE: the thread had one already, and the call
  // only counted up. Both are balanced below. RPC_E_CHANGED_MODE: the thread
  // is in the multithreaded apartment, where creation works as it is.
  const HRESULT entered = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const bool available = ProbeXAudio2(create);
  if (SUCCEEDED(entered)) ::CoUninitialize();
  return available;
}

DWORD WindowsMajorVersion() {
  OSVERSIONINFOEXW info;
  ::ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;  // 284 bytes: the extended record
  static_assert(sizeof(OSVERSIONINFOEXW) == 284, "the extended version record");
  // Deprecated in newer SDKs, but still the call whose answer the probe wants.
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
  ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));  // after a failure the major version stays 0
#if defined(_MSC_VER)
#pragma warning(pop)
#endif
  return info.dwMajorVersion;
}

namespace {

class Win32Probes final : public IProbes {
 public:
  bool IsVistaOrLater() override { return WindowsMajorVersion() > 5; }
  bool IsXAudio2Available() override { return ProbeXAudio2InApartment(); }
};

}  // namespace

IProbes& SystemProbes() {
  static auto* probes = new Win32Probes();  // never destroyed: a worker may still use it at exit
  return *probes;
}

}  // namespace netup
