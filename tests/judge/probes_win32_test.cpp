// The runtime probes on Windows, under Wine: its own XAudio2 2.7 engine, or
// none when the test runs with WINEDLLOVERRIDES=xaudio2_7=d (and
// JUDGE_XAUDIO2=absent); the calling thread with and without an apartment;
// and the probe's own paths with a stand-in engine.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/probes.h"
#include "platform/win32/xaudio2_probe.h"

namespace {

bool EngineExpected() {
  const char* e = std::getenv("JUDGE_XAUDIO2");
  return !(e && std::string(e) == "absent");
}

// The thread's apartment: APTTYPE_STA, APTTYPE_MTA, ..., or -1 for none.
int Apartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  return SUCCEEDED(::CoGetApartmentType(&type, &qualifier)) ? static_cast<int>(type) : -1;
}

// Runs `body` on a fresh thread that has entered `init` (or no apartment
// when `init` is -1), so that no test leaves COM state on another's thread.
template <typename F>
void OnThread(int init, F body) {
  std::thread t([&] {
    if (init >= 0) {
      ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, static_cast<DWORD>(init))));
    }
    body();
    if (init >= 0) ::CoUninitialize();
  });
  t.join();
}

TEST(Win32Probes, WineReportsVistaOrLater) {
  EXPECT_GE(netup::WindowsMajorVersion(), 6u);
  EXPECT_TRUE(netup::SystemProbes().IsVistaOrLater());
}

struct ThreadCase {
  const char* name;
  int init;
};
const ThreadCase kThreads[] = {{"no apartment", -1},
                               {"single-threaded", COINIT_APARTMENTTHREADED},
                               {"multithreaded", COINIT_MULTITHREADED}};

TEST(Win32Probes, TheEngineIsFoundWhateverTheThreadsApartment) {
  for (const ThreadCase& c : kThreads) {
    SCOPED_TRACE(c.name);
    OnThread(c.init, [] {
      EXPECT_EQ(netup::SystemProbes().IsXAudio2Available(), EngineExpected());
      // A missing engine says which call failed, with its code.
      if (!EngineExpected()) {
        EXPECT_TRUE(netup::SystemProbes().LastError());
        EXPECT_STREQ(netup::SystemProbes().LastError().call, "CoCreateInstance(XAudio2)");
      }
    });
  }
}

TEST(Win32Probes, WithoutAnApartmentTheBareProbeCannotCreateTheEngine) {
  // Why the port enters one: outside an apartment creation always fails.
  OnThread(-1, [] { EXPECT_FALSE(netup::ProbeXAudio2()); });
  OnThread(COINIT_APARTMENTTHREADED, [] { EXPECT_EQ(netup::ProbeXAudio2(), EngineExpected()); });
}

// A stand-in engine that counts its references and answers Initialize as told.
class FakeEngine final : public netup::IXAudio2 {
 public:
  explicit FakeEngine(HRESULT init) : init_(init) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
  HRESULT STDMETHODCALLTYPE GetDeviceCount(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDeviceDetails(UINT32, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Initialize(UINT32 flags, UINT32 processor) override {
    gotFlags = flags;
    gotProcessor = processor;
    return init_;
  }
  int refs = 1;
  UINT32 gotFlags = 99, gotProcessor = 0;

 private:
  HRESULT init_;
};

FakeEngine* g_engine = nullptr;
HRESULT g_create = S_OK;
HRESULT CreateFake(netup::IXAudio2** out) {
  *out = SUCCEEDED(g_create) ? g_engine : nullptr;
  return g_create;
}

TEST(Win32Probes, TheEngineIsInitialisedOnAnyProcessorAndReleasedOnEveryPath) {
  struct Case {
    const char* name;
    HRESULT create, init;
    bool available;
    const char* failedCall;  // and the HRESULT that it gave
  };
  for (const Case& c : {Case{"works", S_OK, S_OK, true, ""},
                        Case{"Initialize fails", S_OK, E_FAIL, false, "IXAudio2::Initialize"},
                        Case{"creation fails", REGDB_E_CLASSNOTREG, S_OK, false, "CoCreateInstance(XAudio2)"}}) {
    SCOPED_TRACE(c.name);
    FakeEngine engine(c.init);
    g_engine = &engine;
    g_create = c.create;
    netup::SysError why;
    EXPECT_EQ(netup::ProbeXAudio2(CreateFake, &why), c.available);
    EXPECT_STREQ(why.call, c.failedCall);
    EXPECT_EQ(why.code, c.available ? 0u : static_cast<uint32_t>(FAILED(c.create) ? c.create : c.init));
    EXPECT_EQ(engine.refs, SUCCEEDED(c.create) ? 0 : 1);
    if (SUCCEEDED(c.create)) {
      EXPECT_EQ(engine.gotFlags, 0u);
      EXPECT_EQ(engine.gotProcessor, 0xFFFFFFFFu);
    }
  }
}


// With a stand-in engine: Wine's own, when first created in a process, leaves
// the calling thread in an apartment of its own making.
TEST(Win32Probes, TheThreadsApartmentIsLeftAsItWasFound) {
  for (const ThreadCase& c : kThreads) {
    SCOPED_TRACE(c.name);
    OnThread(c.init, [] {
      const int before = Apartment();
      FakeEngine engine(S_OK);
      g_engine = &engine;
      g_create = S_OK;
      EXPECT_TRUE(netup::ProbeXAudio2InApartment(CreateFake));
      EXPECT_EQ(Apartment(), before);
    });
  }
}

}  // namespace
