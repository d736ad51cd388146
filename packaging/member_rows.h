#pragma once
// Building blocks of the member tables (members_kr40.cpp, members_vs90.cpp).
//
// A method row binds a member function of the control class to the late-bound entry
// point. The parameter types and optional flags of the row come from the member
// function's own signature (Text& is a BSTR, int16_t& a short, OptionalRef<T> an optional
// one), so the interface and the binding cannot disagree; the row gives the names. Each
// argument is taken from `args` by reference, so what the method writes back lands in
// the caller's slot; an optional one is passed when the caller gave it and left out
// otherwise.
//
// Property rows bind the accessors. The numbered families (Resp_n, EstadoImpresora_n,
// EstadoFiscal_n) are generated from the runs of numbers in which they stand on the
// interface, each run counting its DISPIDs down by one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "control/optional_ref.h"
#include "control/value.h"
#include "packaging/members.h"

namespace fiscal::members::rows {

// DISPIDs of the three kinds of members.
constexpr int32_t M(int32_t n) {
  return 0x60030000 + n;
}  // methods
constexpr int32_t P(int32_t n) {
  return 0x68030000 + n;
}  // properties
constexpr int32_t V(int32_t n) {
  return 0x40030000 + n;
}  // public text variables

// The control object a row works on, checked: a row of one class never runs on the other.
template <class C>
C& As(Control& control, ControlClass cls) {
  if (control.control_class() != cls) throw std::invalid_argument("member of the other class");
  return static_cast<C&>(control);
}
template <class C>
const C& As(const Control& control, ControlClass cls) {
  if (control.control_class() != cls) throw std::invalid_argument("member of the other class");
  return static_cast<const C&>(control);
}

// ---- Methods ----

// How one C++ parameter type appears on the interface and is taken from the arguments.
template <class A>
struct ParamOf;

// Argument i as a T. The list is sized before any argument is taken (CallWith), so that
// the references handed to the method stay valid; Slot itself never resizes it.
template <class T>
T& Slot(std::vector<Value>& args, std::size_t i) {
  Value& v = args.at(i);
  if (!std::holds_alternative<T>(v)) {
    // The COM layer hands the declared type; anything else is coerced by the automation
    // rules (and an empty slot becomes the type's empty value).
    if (std::holds_alternative<std::monostate>(v)) {
      v.template emplace<T>();
    } else if constexpr (std::is_same_v<T, Text>) {
      v.template emplace<Text>(ToText(v));
    } else {
      const int16_t n = ToInt16(v);
      v.template emplace<int16_t>(n);
    }
  }
  return std::get<T>(v);
}

template <>
struct ParamOf<Text&> {
  static constexpr Type type = Type::Bstr;
  static constexpr bool optional = false;
  static Text& Get(std::vector<Value>& args, const std::vector<bool>&, std::size_t i) {
    return Slot<Text>(args, i);
  }
};
template <>
struct ParamOf<int16_t&> {
  static constexpr Type type = Type::Short;
  static constexpr bool optional = false;
  static int16_t& Get(std::vector<Value>& args, const std::vector<bool>&, std::size_t i) {
    return Slot<int16_t>(args, i);
  }
};
template <class T>
struct ParamOf<OptionalRef<T>> {
  static constexpr Type type = ParamOf<T&>::type;
  static constexpr bool optional = true;
  static OptionalRef<T> Get(std::vector<Value>& args, const std::vector<bool>& present,
                            std::size_t i) {
    if (i >= present.size() || !present[i]) return OptionalRef<T>();
    return OptionalRef<T>(Slot<T>(args, i));
  }
};

template <class F>
struct Signature;
template <class R, class B, class... A>
struct Signature<R (B::*)(A...)> {
  using Result = R;
  using Base = B;
  static constexpr std::size_t arity = sizeof...(A);
  static std::vector<Param> Params(std::initializer_list<const char*> names) {
    if (names.size() != arity) throw std::logic_error("parameter names do not match");
    const Type types[] = {ParamOf<A>::type..., Type::None};
    const bool optional[] = {ParamOf<A>::optional..., false};
    std::vector<Param> params;
    std::size_t i = 0;
    for (const char* name : names) {
      params.push_back(Param{name, types[i], optional[i]});
      ++i;
    }
    return params;
  }
};

template <class C, ControlClass Cls, class R, class B, class... A, std::size_t... I>
Value CallWith(R (B::*fn)(A...), Control& control, std::vector<Value>& args,
               const std::vector<bool>& present, std::index_sequence<I...>) {
  static_assert(std::is_base_of_v<B, C>, "member function of another class");
  C& self = As<C>(control, Cls);
  if (args.size() < sizeof...(A)) args.resize(sizeof...(A));
  if constexpr (std::is_void_v<R>) {
    (self.*fn)(ParamOf<A>::Get(args, present, I)...);
    return Value();
  } else {
    static_assert(std::is_same_v<R, bool>, "methods return an automation Boolean");
    return Value(std::in_place_type<bool>, (self.*fn)(ParamOf<A>::Get(args, present, I)...));
  }
}

template <class C, ControlClass Cls, auto Fn>
Value Call(Control& control, std::vector<Value>& args, const std::vector<bool>& present) {
  return CallWith<C, Cls>(Fn, control, args, present,
                          std::make_index_sequence<Signature<decltype(Fn)>::arity>{});
}

// A method row reaching member function Fn of class C (KR40 or VS90).
template <class C, ControlClass Cls, auto Fn>
Member Method(const char* name, int32_t dispid, std::initializer_list<const char*> params = {}) {
  using Sig = Signature<decltype(Fn)>;
  const Type result = std::is_void_v<typename Sig::Result> ? Type::None : Type::Bool;
  return Member{name, dispid,  Kind::Method,      result,  Sig::Params(params),
                true, nullptr, &Call<C, Cls, Fn>, nullptr, nullptr};
}

// ---- Properties ----

inline Member Property(const char* name, int32_t dispid, Type type, bool browsable, GetFn get,
                       PutFn put, const char* help = nullptr) {
  return Member{name, dispid, Kind::Property, type, {}, browsable, help, nullptr, get, put};
}

// The two public text variables, Entrada and Salida.
inline Value GetEntrada(const Control& c) {
  return Value(std::in_place_type<Text>, c.Entrada);
}
inline void PutEntrada(Control& c, const Value& v) {
  c.Entrada = ToText(v);
}
inline Value GetSalida(const Control& c) {
  return Value(std::in_place_type<Text>, c.Salida);
}
inline void PutSalida(Control& c, const Value& v) {
  c.Salida = ToText(v);
}

inline Value GetResp(const Control& c) {
  return Value(std::in_place_type<Text>, c.Resp());
}
inline void PutResp(Control& c, const Value& v) {
  c.SetResp(ToText(v));
}
inline Value GetNPuerto(const Control& c) {
  return Value(std::in_place_type<int16_t>, c.NPuerto());
}
inline void PutNPuerto(Control& c, const Value& v) {
  c.SetNPuerto(ToInt16(v));
}

// The numbered families: accessors of member n, one function per n.
struct RespFamily {
  static constexpr Type type = Type::Bstr;
  static const char* Name(int n) { return Control::RespName(n); }
  template <int N>
  static Value Get(const Control& c) {
    return Value(std::in_place_type<Text>, c.Resp_(N));
  }
  template <int N>
  static void Put(Control& c, const Value& v) {
    c.SetResp_(N, ToText(v));
  }
};
struct EstadoImpresoraFamily {
  static constexpr Type type = Type::Bool;
  static const char* Name(int n) { return Control::EstadoImpresoraName(n); }
  template <int N>
  static Value Get(const Control& c) {
    return Value(std::in_place_type<bool>, c.EstadoImpresora(N));
  }
  template <int N>
  static void Put(Control& c, const Value& v) {
    c.SetEstadoImpresora(N, ToBool(v));
  }
};
struct EstadoFiscalFamily {
  static constexpr Type type = Type::Bool;
  static const char* Name(int n) { return Control::EstadoFiscalName(n); }
  template <int N>
  static Value Get(const Control& c) {
    return Value(std::in_place_type<bool>, c.EstadoFiscal(N));
  }
  template <int N>
  static void Put(Control& c, const Value& v) {
    c.SetEstadoFiscal(N, ToBool(v));
  }
};

template <class F, std::size_t... N>
constexpr std::array<GetFn, sizeof...(N)> Getters(std::index_sequence<N...>) {
  return {{&F::template Get<static_cast<int>(N)>...}};
}
template <class F, std::size_t... N>
constexpr std::array<PutFn, sizeof...(N)> Putters(std::index_sequence<N...>) {
  return {{&F::template Put<static_cast<int>(N)>...}};
}

// Appends members `first` to `last` of family F, not browsable, the first with `dispid`
// and each next one lower by one; returns the DISPID after the run.
template <class F>
int32_t AppendFamily(std::vector<Member>& rows, int first, int last, int32_t dispid) {
  static constexpr auto kGet = Getters<F>(std::make_index_sequence<16>{});
  static constexpr auto kPut = Putters<F>(std::make_index_sequence<16>{});
  for (int n = first; n <= last; ++n, --dispid) {
    rows.push_back(Property(F::Name(n), dispid, F::type, false, kGet[static_cast<std::size_t>(n)],
                            kPut[static_cast<std::size_t>(n)]));
  }
  return dispid;
}

// The status flags of one word in interface order: 0 to 8, 11 to 15, 10, 9 (fiscal) or
// 0 to 12, 14, 13, 15 (printer).
inline int32_t AppendEstadoFiscal(std::vector<Member>& rows, int32_t dispid) {
  dispid = AppendFamily<EstadoFiscalFamily>(rows, 0, 8, dispid);
  dispid = AppendFamily<EstadoFiscalFamily>(rows, 11, 15, dispid);
  dispid = AppendFamily<EstadoFiscalFamily>(rows, 10, 10, dispid);
  return AppendFamily<EstadoFiscalFamily>(rows, 9, 9, dispid);
}
inline int32_t AppendEstadoImpresora(std::vector<Member>& rows, int32_t dispid) {
  dispid = AppendFamily<EstadoImpresoraFamily>(rows, 0, 12, dispid);
  dispid = AppendFamily<EstadoImpresoraFamily>(rows, 14, 14, dispid);
  dispid = AppendFamily<EstadoImpresoraFamily>(rows, 13, 13, dispid);
  return AppendFamily<EstadoImpresoraFamily>(rows, 15, 15, dispid);
}

// Entrada and Salida, the first two members of both interfaces.
inline void AppendVariables(std::vector<Member>& rows) {
  rows.push_back(Property("Entrada", V(0x02), Type::Bstr, true, &GetEntrada, &PutEntrada));
  rows.push_back(Property("Salida", V(0x07), Type::Bstr, true, &GetSalida, &PutSalida));
}

}  // namespace fiscal::members::rows
