#pragma once
// The calls of a control object's members as the trace shows them (trace/wire_trace.h).
//
// A CallScope stands for one call through IDispatch::Invoke or a function of the dual
// interface: it starts timing when it is made and writes the call's event when the call
// returns, with the HRESULT and the automation error number the host got. An exception
// that is not an error of the core and is turned into E_UNEXPECTED is noted on the
// innermost call of the same control object running on this thread (the call's event
// then says so), or, outside any call of that object, traced as an event of its own.
//
// With the trace off (no writer) nothing is timed or kept. Calls of one thread nest (a
// host called back from inside a call may call again); calls on other threads are apart.
#include <chrono>
#include <string>

#include "packaging/members.h"

namespace fiscal::trace {
class WireTrace;
}

namespace fiscal::packaging {

enum class CallAccess { kMethod, kGet, kPut };

class CallScope {
 public:
  // `object` names the control object the call is on; `member` may be null (a DISPID the
  // interface does not have). `via` is "invoke" or "vtable".
  CallScope(trace::WireTrace* trace, const void* object, const members::Member* member, long dispid,
            CallAccess access, const char* via) noexcept;
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // The call returns `hresult`, which carries automation error `error` (0 none): writes
  // its event.
  void Returned(long hresult, long error) noexcept;

 private:
  friend void NoteUnexpected(const void*, trace::WireTrace*, const char*) noexcept;

  trace::WireTrace* const trace_;
  const void* const object_;
  const members::Member* const member_;
  const long dispid_;
  const CallAccess access_;
  const char* const via_;
  const std::chrono::steady_clock::time_point started_;
  CallScope* outer_ = nullptr;
  std::string unexpected_;
  bool written_ = false;
};

// Where an exception that is not an error of the core becomes E_UNEXPECTED at an entry
// point of control object `object` (traced to `trace`, null when off): `what` is what it
// said.
void NoteUnexpected(const void* object, trace::WireTrace* trace, const char* what) noexcept;

// The automation error number an HRESULT carries: its code when it is a failure of
// FACILITY_CONTROL, 0 otherwise.
long AutomationErrorOf(long hresult) noexcept;

}  // namespace fiscal::packaging
