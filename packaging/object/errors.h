#pragma once
// Failures of the core as the automation client sees them.
//
// The core throws fiscal::AutomationError; at the COM boundary it becomes the HRESULT
// MAKE_HRESULT(1, FACILITY_CONTROL, number) with the number, source and description in
// EXCEPINFO (late-bound callers, wCode 0) and in the thread's IErrorInfo (vtable
// callers). An error raised without a source gets the class's programmatic identifier,
// one without a description the platform's standard text for its number, as the
// automation runtime fills them in. Any other C++ exception becomes E_OUTOFMEMORY or
// E_UNEXPECTED and never leaves the COM layer.
#include <windows.h>

#include <oaidl.h>

#include <string>

#include "base/automation_error.h"

namespace fiscal::trace {
class WireTrace;
}

namespace fiscal::packaging {

struct ErrorOrigin {
  const GUID* iid;      // the interface the call came through (IErrorInfo's GUID)
  const char* prog_id;  // the default source, "DAVEZAD.KR40"
  // The control object whose entry point it is, and its trace (null when off), which is
  // told of an exception turned into E_UNEXPECTED (packaging/call_trace.h).
  const void* object = nullptr;
  trace::WireTrace* trace = nullptr;
};

// The HRESULT that carries automation error `number`.
HRESULT HResultOfError(int32_t number);

// The platform's standard description of `number`, or the generic one.
std::string StandardDescription(int32_t number);

// Fills `excep` (when given) and the thread's error info for `error`; returns
// DISP_E_EXCEPTION when `excep` was given, the error's HRESULT otherwise.
HRESULT ReportError(const AutomationError& error, const ErrorOrigin& origin,
                    EXCEPINFO* excep) noexcept;

// To be called inside a catch handler: the HRESULT for the exception in flight. Without
// an origin (outside the automation interface) an error of the core gives its HRESULT and
// no error information. An exception that becomes E_UNEXPECTED is told to the origin's
// trace.
HRESULT ReportCurrentException(const ErrorOrigin* origin, EXCEPINFO* excep) noexcept;

}  // namespace fiscal::packaging
