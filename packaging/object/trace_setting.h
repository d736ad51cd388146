#pragma once
// The wire trace of a control library, switched on per user, off by default.
//
// When a control is created, the library looks for a trace file path, first in the
// environment variable <LIBRARY>_TRACE (DAVEZAD_TRACE, TRUVOFISCAL_TRACE), then in the
// registry value HKEY_CURRENT_USER\Software\<LIBRARY>\Trace (REG_SZ, or REG_EXPAND_SZ
// with %VARIABLES%). When one is set and not empty, every exchange of that control is
// appended to that file (trace/wire_trace.h), and so is every call of its members through
// the COM boundary (packaging/call_trace.h); the file rotates at 8 MB into FILE.1. The
// setting is read once per control: a change applies to the controls created after it.
#include "control/control.h"
#include "control/edition.h"
#include "packaging/library.h"
#include "trace/wire_trace.h"

namespace fiscal::packaging {

// Attaches the trace to `control` when it is switched on, and returns its writer, which
// the object's calls go to as well (null when off). Never fails: a setting that cannot be
// read leaves the trace off.
trace::WireTrace* AttachWireTrace(const Library& library, ControlClass cls,
                                  Control& control) noexcept;

}  // namespace fiscal::packaging
