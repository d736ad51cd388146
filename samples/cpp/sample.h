// What the samples receipt.cpp and recovery.cpp share: the control created on COM, and
// texts between the program and the control. Every text parameter is a BSTR passed by
// reference, which the control may replace (freeing the old one), so every text is a BSTR
// the program owns and frees.
#pragma once
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <string>

#include "fiscal_controls.h"

// A BSTR as 8-bit text (characters beyond ASCII as '?').
inline std::string Narrow(BSTR b) {
  std::string s;
  for (UINT i = 0; b != nullptr && i < SysStringLen(b); ++i)
    s.push_back(b[i] < 0x80 ? static_cast<char>(b[i]) : '?');
  return s;
}

// A BSTR owned by the program; the control may replace it through its address.
class Text {
 public:
  explicit Text(const wchar_t* s) : b_(SysAllocString(s)) {}
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { SysFreeString(b_); }
  BSTR* operator&() { return &b_; }
  BSTR get() const { return b_; }
  std::string Narrow() const { return ::Narrow(b_); }

 private:
  BSTR b_;
};

// A property of type text of interface I, read through the interface ("?" when the
// read fails).
template <typename I>
std::string Read(I* fp, HRESULT (STDMETHODCALLTYPE I::*get)(BSTR*)) {
  BSTR value = nullptr;
  std::string s = SUCCEEDED((fp->*get)(&value)) ? Narrow(value) : "?";
  SysFreeString(value);
  return s;
}

// The Source and Description of the error the last call raised, as "Source: Description".
inline std::string ErrorText() {
  IErrorInfo* info = nullptr;
  BSTR source = nullptr;
  BSTR description = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    info->GetSource(&source);
    info->GetDescription(&description);
    info->Release();
  }
  std::string text = "(" + Narrow(source) + "): " + Narrow(description);
  SysFreeString(source);
  SysFreeString(description);
  return text;
}

// DAVEZAD.KR40, created in process (COM initialised on this thread first); nullptr, with a
// message, when it cannot be created.
inline DAVEZAD::_KR40* CreateKR40() {
  DAVEZAD::_KR40* fp = nullptr;
  const HRESULT hr = CoCreateInstance(DAVEZAD::CLSID_KR40, nullptr, CLSCTX_INPROC_SERVER,
                                      DAVEZAD::IID__KR40, reinterpret_cast<void**>(&fp));
  if (FAILED(hr)) {
    std::printf("Cannot create DAVEZAD.KR40 (0x%08lX): is DAVEZAD.OCX registered?\n",
                static_cast<unsigned long>(hr));
    return nullptr;
  }
  return fp;
}
