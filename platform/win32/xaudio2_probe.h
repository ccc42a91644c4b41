// The XAudio2 2.7 engine, as far as the probe needs it. Declared here from
// the interface's documented layout (the DirectX SDK of June 2010): the
// IUnknown methods, then GetDeviceCount, GetDeviceDetails and Initialize,
// then methods that the probe never calls and so leaves undeclared.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "platform/errors.h"

namespace netup {

// The engine class and its interface in the 2.7 runtime.
constexpr GUID CLSID_XAudio2 = {0x5A508685, 0xA254, 0x4FBA, {0x9B, 0x82, 0x9A, 0x24, 0xB0, 0x03, 0x06, 0xAF}};
constexpr GUID IID_IXAudio2 = {0x8BCF1F58, 0x9FE7, 0x4583, {0x8A, 0xC6, 0xE2, 0xAD, 0xC4, 0x65, 0xC8, 0xBB}};

// Initialize's processor argument: any processor.
constexpr UINT32 XAUDIO2_DEFAULT_PROCESSOR = 0xFFFFFFFFu;

struct IXAudio2 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDeviceCount(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceDetails(UINT32 index, void* details) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(UINT32 flags, UINT32 processor) = 0;
};

// Creates an engine for the probe: CoCreateInstance in the real program.
using CreateEngineFn = HRESULT (*)(IXAudio2** engine);
HRESULT CreateXAudio2Engine(IXAudio2** engine);

// The probe in the calling thread's COM state as it stands: create the
// engine, Initialize it with flags 0 on any processor, release it on every
// path. Without an apartment the creation fails (CO_E_NOTINITIALIZED).
// `why`, if given, gets the failing call and its code.
bool ProbeXAudio2(CreateEngineFn create = CreateXAudio2Engine, SysError* why = nullptr);

// The probe in an apartment: the thread's own, or a single-threaded one
// entered for the probe and left again.
bool ProbeXAudio2InApartment(CreateEngineFn create = CreateXAudio2Engine, SysError* why = nullptr);

// GetVersionExW's major version, 0 when the call fails (`why` then says why).
DWORD WindowsMajorVersion(SysError* why = nullptr);

}  // namespace netup
