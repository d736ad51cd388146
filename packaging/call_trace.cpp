/*
 * Times calls and writes them to the trace, keeping a thread's running CallScopes as a linked
 * stack through innermost and outer_. The constructor pushes, the destructor pops, and
 * NoteUnexpected searches from the top. A note has to come before Returned, which copies its text
 * into the event. A scope destroyed without Returned writes no event.
 */
#include "packaging/call_trace.h"

#include "trace/wire_trace.h"

namespace fiscal::packaging {

namespace {

// The innermost call running on this thread, traced ones only.
thread_local CallScope* innermost = nullptr;

const char* AccessName(CallAccess access) {
  switch (access) {
    case CallAccess::kGet:
      return "get";
    case CallAccess::kPut:
      return "put";
    case CallAccess::kMethod:
      break;
  }
  return "method";
}

}  // namespace

CallScope::CallScope(trace::WireTrace* trace, const void* object, const members::Member* member,
                     long dispid, CallAccess access, const char* via) noexcept
    : trace_(trace),
      object_(object),
      member_(member),
      dispid_(dispid),
      access_(access),
      via_(via),
      started_(trace != nullptr ? std::chrono::steady_clock::now()
                                : std::chrono::steady_clock::time_point{}) {
  // An untraced scope stays off the stack, so the destructor must skip it too, or it would reset
  // innermost to null.
  if (trace_ == nullptr) return;
  outer_ = innermost;
  innermost = this;
}

CallScope::~CallScope() {
  if (trace_ == nullptr) return;
  // Scopes end in the reverse order of their making, on the thread that made them.
  innermost = outer_;
}

void CallScope::Returned(long hresult, long error) noexcept {
  if (trace_ == nullptr || written_) return;
  // Set before the attempt, so an event that could not be written is not tried again by a second
  // call.
  written_ = true;
  try {
    trace::CallEvent call;
    call.member = member_ != nullptr ? member_->name : "?";
    call.dispid = dispid_;
    call.access = AccessName(access_);
    call.via = via_;
    call.hresult = hresult;
    call.error = error;
    call.duration = std::chrono::steady_clock::now() - started_;
    call.unexpected = unexpected_;
    trace_->OnCall(call);
  } catch (...) {
    // Out of memory: the event is not traced.
  }
}

void NoteUnexpected(const void* object, trace::WireTrace* trace, const char* what) noexcept {
  try {
    const std::string text = what != nullptr && *what != '\0' ? what : "?";
    for (CallScope* call = innermost; call != nullptr; call = call->outer_) {
      if (call->object_ != object) continue;
      // The first note wins; a later one on the same scope is dropped.
      if (call->unexpected_.empty()) call->unexpected_ = text;
      return;
    }
    if (trace != nullptr) trace->OnUnexpected(text);
  } catch (...) {
  }
}

long AutomationErrorOf(long hresult) noexcept {
  const auto bits = static_cast<unsigned long>(hresult) & 0xFFFFFFFFul;
  constexpr unsigned long kFacilityControl = 10;
  // 0x800A000D is a failure with facility 10 and gives 13; 0x80020009 has facility 2 and gives 0.
  if ((bits & 0x80000000ul) == 0 || ((bits >> 16) & 0x1FFFul) != kFacilityControl) return 0;
  return static_cast<long>(bits & 0xFFFFul);
}

}  // namespace fiscal::packaging
