// Owning types for COM: an interface pointer, a BSTR, a VARIANT.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>

#include "platform/errors.h"
#include "platform/text.h"

namespace netup {

// A COM result as the program's code: a Win32 error that COM carried comes
// out as itself (E_OUTOFMEMORY as 14), any other failure as the HRESULT, and
// a success that did not give what was asked for (S_FALSE) as `otherwise`.
inline uint32_t SysCodeOf(HRESULT hr, uint32_t otherwise = kErrGenFailure) {
  if (SUCCEEDED(hr)) return otherwise;
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  return static_cast<uint32_t>(hr);
}

template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  // For calls that hand back a new reference.
  T** out() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(b_); }
  BSTR* out() {
    ::SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  std::wstring str() const { return b_ ? std::wstring(b_, ::SysStringLen(b_)) : std::wstring(); }

 private:
  BSTR b_ = nullptr;
};

// VariantClear frees a BSTR and releases an interface it holds.
class Variant {
 public:
  Variant() { ::VariantInit(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { ::VariantClear(&v_); }
  VARIANT& get() { return v_; }

  bool SetString(const Text& text) {
    BSTR b = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    if (!b) return false;
    ::VariantClear(&v_);
    V_VT(&v_) = VT_BSTR;
    V_BSTR(&v_) = b;
    return true;
  }
  void SetLong(long value) {
    ::VariantClear(&v_);
    V_VT(&v_) = VT_I4;
    V_I4(&v_) = value;
  }
  // Takes over one reference of `dispatch`.
  void SetDispatch(IDispatch* dispatch) {
    ::VariantClear(&v_);
    V_VT(&v_) = VT_DISPATCH;
    V_DISPATCH(&v_) = dispatch;
  }

 private:
  VARIANT v_;
};

}  // namespace netup
