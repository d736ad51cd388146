/*
 * Looks interface members up by DISPID or name with a linear scan, and keeps one table per edition
 * and class; pointers found in those tables stay valid until static destruction.
 */
#include "packaging/members.h"

#include <cstddef>

#include "base/text.h"

namespace fiscal::members {

// The tables themselves (members_kr40.cpp, members_vs90.cpp).
Interface MakeKR40Interface(Edition edition);
Interface MakeVS90Interface(Edition edition);

int Interface::FunctionCount() const {
  int count = 0;
  // One method and two properties give 1 + 2 + 2 = 5.
  for (const Member& m : members) count += m.kind == Kind::Property ? 2 : 1;
  return count;
}

const Member* Interface::FindByDispid(int32_t dispid) const {
  for (const Member& m : members) {
    // A property's get and put share one DISPID, so one row answers for both.
    if (m.dispid == dispid) return &m;
  }
  return nullptr;
}

const Member* Interface::FindByName(const char* wanted) const {
  if (wanted == nullptr) return nullptr;
  for (const Member& m : members) {
    if (EqualsIgnoringCase(m.name, wanted)) return &m;
  }
  return nullptr;
}

const Interface& InterfaceOf(Edition edition, ControlClass cls) {
  // Built once, on first use; thread-safe by the language's rules for local statics.
  static const Interface kNewerKR40 = MakeKR40Interface(Edition::Newer);
  static const Interface kOlderKR40 = MakeKR40Interface(Edition::Older);
  static const Interface kNewerVS90 = MakeVS90Interface(Edition::Newer);
  static const Interface kOlderVS90 = MakeVS90Interface(Edition::Older);
  const bool older = edition == Edition::Older;
  if (cls == ControlClass::KR40) return older ? kOlderKR40 : kNewerKR40;
  return older ? kOlderVS90 : kNewerVS90;
}

}  // namespace fiscal::members
