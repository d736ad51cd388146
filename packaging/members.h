#pragma once
// The members of the dispatch interfaces, one table per library and class.
//
// One table drives everything that must agree on the interface: the type library that
// the build embeds, GetIDsOfNames and Invoke of the control objects, and the tests that
// read the embedded type library back. Rows stand in interface order (the order of the
// dual interface's function table); a property row stands for its get and its put.
//
// Portable: no Windows types. The COM layer converts VARIANTs to and from fiscal::Value
// of the declared types before and after calling `invoke`, `get` and `put`.
#include <cstdint>
#include <vector>

#include "control/control.h"
#include "control/edition.h"
#include "control/value.h"

namespace fiscal::members {

// Automation types the interfaces use.
enum class Type { None, Bstr, Short, Long, Bool };

struct Param {
  const char* name;
  Type type;
  bool optional;  // every method parameter is [in, out] by reference
};

enum class Kind { Method, Property };

// Late-bound entry points into the core. `args` holds one Value per declared parameter,
// already of the declared type (an omitted optional one is empty text or 0 and
// `present` says so); the method writes its by-reference results back into `args`.
using MethodFn = Value (*)(Control& control, std::vector<Value>& args,
                           const std::vector<bool>& present);
using GetFn = Value (*)(const Control& control);
using PutFn = void (*)(Control& control, const Value& value);

struct Member {
  const char* name;
  int32_t dispid;
  Kind kind;
  Type type;  // result of a method (None for Enviar), value of a property
  std::vector<Param> params;
  bool browsable;
  const char* help;  // nullptr when the member has no help string
  MethodFn invoke;   // methods
  GetFn get;         // properties
  PutFn put;         // properties
};

struct Interface {
  const char* name;  // "_KR40", "_VS90"
  std::vector<Member> members;

  // Number of functions in the dual interface's table (a property counts twice).
  int FunctionCount() const;
  const Member* FindByDispid(int32_t dispid) const;
  // Case-insensitive, as automation looks names up.
  const Member* FindByName(const char* name) const;
};

const Interface& InterfaceOf(Edition edition, ControlClass cls);

}  // namespace fiscal::members
