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
// Property rows come from the class's property table, in its order, their DISPIDs
// counting down by one; method DISPIDs count up by one from the first.
//
// The rows both classes share stand once, in ClassRows; each class's table
// (members_kr40.cpp, members_vs90.cpp) adds its own rows between them.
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
#include "control/property_table.h"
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

// The DISPIDs of a run of methods: each next method takes the next number; Skip leaves
// numbers out where members that are not on the interface stand.
class Dispids {
 public:
  explicit constexpr Dispids(int32_t first) : next_(first) {}
  int32_t Next() { return next_++; }
  void Skip(int32_t count) { next_ += count; }

 private:
  int32_t next_;
};

// The property rows of a class, from its property table (control/property_table.h): in
// the table's order, the first with `first_dispid` and each next one lower by one.
// Methods may stand between them on the interface: AppendUntil stops before the
// property of the given name, and the next call goes on from there.
class PropertyRows {
 public:
  PropertyRows(const PropertyTable& table, int32_t first_dispid)
      : keys_(Expand(table)), dispid_(first_dispid) {}

  void AppendUntil(std::vector<Member>& rows, const char* name) {
    while (next_ < keys_.size() && std::string(keys_[next_].name) != name) AppendNext(rows);
    if (next_ == keys_.size()) throw std::logic_error("no such property in the table");
  }
  void AppendRest(std::vector<Member>& rows) {
    while (next_ < keys_.size()) AppendNext(rows);
  }

 private:
  static Type TypeOf(PropertyType type) {
    switch (type) {
      case PropertyType::kText:
        return Type::Bstr;
      case PropertyType::kBool:
        return Type::Bool;
      case PropertyType::kInt16:
        return Type::Short;
      case PropertyType::kInt32:
        return Type::Long;
    }
    return Type::None;
  }
  void AppendNext(std::vector<Member>& rows) {
    const PropertyKey& key = keys_[next_++];
    const std::size_t n = static_cast<std::size_t>(key.n);
    rows.push_back(Property(key.name, dispid_--, TypeOf(key.family->type), key.family->browsable,
                            key.family->get[n], key.family->set[n], key.help));
  }

  std::vector<PropertyKey> keys_;
  std::size_t next_ = 0;
  int32_t dispid_;
};

// Entrada and Salida, the first two members of both interfaces.
inline void AppendVariables(std::vector<Member>& rows) {
  rows.push_back(Property("Entrada", V(0x02), Type::Bstr, true, &GetEntrada, &PutEntrada));
  rows.push_back(Property("Salida", V(0x07), Type::Bstr, true, &GetSalida, &PutSalida));
}

// The rows of one class's interface, built in interface order: each Add takes the next
// method DISPID, and the runs of rows that both classes have stand here once.
template <class C, ControlClass Cls>
class ClassRows {
 public:
  ClassRows(int32_t first_method, int32_t first_property)
      : methods_(first_method), properties_(C::StoredProperties(), first_property) {}

  template <auto Fn>
  void Add(const char* name, std::initializer_list<const char*> params = {}) {
    rows_.push_back(Method<C, Cls, Fn>(name, methods_.Next(), params));
  }

  // Entrada, Salida and CerrarCF.
  void Opening() {
    AppendVariables(rows_);
    Add<&C::CerrarCF>("CerrarCF");
  }
  // From Item to CancelaCF.
  void Sale() {
    Add<&C::Item>("Item", {"Des", "efecto", "Cant", "Monto", "Tasa", "Tipo"});
    Add<&C::ExtraItem>("ExtraItem", {"TextoNoFiscal", "efecto"});
    Add<&C::SubTotal>("SubTotal");
    Add<&C::CancelaCF>("CancelaCF");
  }
  // From PagoCF to LeeFechaHora: payment, the non-fiscal document, the closings and
  // reports, paper, header and footer lines, the clock.
  void Documents() {
    Add<&C::PagoCF>("PagoCF", {"Monto"});
    Add<&C::AbrirDNF>("AbrirDNF");
    Add<&C::TextoDNF>("TextoDNF", {"TextoNoFiscal"});
    Add<&C::CerrarDNF>("CerrarDNF");
    Add<&C::CierreDiario>("CierreDiario", {"Tipo"});
    Add<&C::ReporteMemoriaFecha>("ReporteMemoriaFecha", {"InicioAAMMDD", "FinAAMMDD", "Tipo"});
    Add<&C::ReporteMemoriaZ>("ReporteMemoriaZ", {"Inicionnnn", "Finnnnn"});
    Add<&C::ObtenerZ>("ObtenerZ", {"valorZnnnn"});
    Add<&C::FeedPaper>("FeedPaper", {"lineas"});
    Add<&C::CutPaper>("CutPaper");
    Add<&C::Encabezados>("Encabezados", {"Numero", "TextoNoFiscal", "efecto"});
    Add<&C::PiePagina>("PiePagina", {"Numero", "TextoNoFiscal", "efecto"});
    Add<&C::EstableceFechaHora>("EstableceFechaHora", {"FechaAAMMDD", "HoraHHMMSS"});
    Add<&C::LeeFechaHora>("LeeFechaHora");
  }
  // From the drawers to the last property: the drawers, ObtenerSerial, Enviar, the
  // properties with AbrirCF between NPuerto and Resp.
  void Closing() {
    Add<&C::AbrirGabetaDinero>("AbrirGabetaDinero", {"Numero"});
    Add<&C::AbrirGavetaDinero>("AbrirGavetaDinero", {"Numero"});
    Add<&C::ObtenerSerial>("ObtenerSerial");
    methods_.Skip(4);  // the link's private procedures
    Add<&C::Enviar>("Enviar");
    properties_.AppendUntil(rows_, "Resp");
    Add<&C::AbrirCF>("AbrirCF", {"Razon", "Rif", "Tipo", "NCD", "SMaquina", "Fecha", "Hora"});
    properties_.AppendRest(rows_);
  }

  Interface Done(const char* name) { return Interface{name, std::move(rows_)}; }

 private:
  Dispids methods_;
  PropertyRows properties_;
  std::vector<Member> rows_;
};

}  // namespace fiscal::members::rows
