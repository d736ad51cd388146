#pragma once
// The stored properties of a control, each family once.
//
// A family is one property (Resp, NPuerto) or a numbered run of them (Resp_1..Resp_15,
// EstadoFiscal_0..EstadoFiscal_15). It says everything that must agree about its
// members: the name, the type, whether a property browser shows it, the value a new
// instance starts with, the default saved beside the value, how it is read, how the
// public setter stores it, and how a load stores it (without the setter's design-mode
// refusal, or through the setter when the load hands it over first).
//
// A class lists its families as runs of numbers, in the one order in which its
// properties stand on its interface (their DISPIDs count down from the first) and in
// which they are saved and loaded. The base control's list serves the receipt printer;
// a class with properties of its own returns its own list (Control::Properties).
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "control/control.h"
#include "control/value.h"

namespace fiscal {

enum class PropertyType { kText, kBool, kInt16, kInt32 };

// Accessors of one member of a family, as the late-bound interface calls them.
using PropertyGet = Value (*)(const Control& control);
using PropertyPut = void (*)(Control& control, const Value& value);

inline constexpr int kFamilySize = 16;  // numbers 0 to 15

struct PropertyFamily {
  const char* name;                     // the property, or a member's name: NameOf(n)
  const char* (*numbered_name)(int n);  // numbered families only, else nullptr
  PropertyType type;
  bool browsable;
  Value initial;        // a new instance's value; empty: a new instance leaves it alone
  Value saved_default;  // saved beside the value, and loaded when the saved key is missing
  bool load_first;      // a load hands it to its public setter before anything else
  std::array<PropertyGet, kFamilySize> get;   // by number (index 0 for a single one)
  std::array<PropertyPut, kFamilySize> set;   // the public setter
  std::array<PropertyPut, kFamilySize> load;  // a load's store: notifies, never refuses

  const char* NameOf(int n) const { return numbered_name ? numbered_name(n) : name; }
};

// Members first..last of one family (0..0 for a single property), with the interface's
// help string for each of them.
struct PropertyRun {
  const PropertyFamily* family;
  int first = 0;
  int last = 0;
  const char* help = nullptr;
};

using PropertyTable = std::vector<PropertyRun>;

// One property of a class, expanded from its run.
struct PropertyKey {
  const PropertyFamily* family;
  int n;
  const char* name;
  const char* help;

  Value Get(const Control& c) const { return family->get[Index()](c); }
  void Set(Control& c, const Value& v) const { family->set[Index()](c, v); }
  void Load(Control& c, const Value& v) const { family->load[Index()](c, v); }

 private:
  size_t Index() const { return static_cast<size_t>(n); }
};

// Every property of a table in its order.
std::vector<PropertyKey> Expand(const PropertyTable& table);

// The families every control has.
extern const PropertyFamily kRespFamily;             // Resp
extern const PropertyFamily kRespNFamily;            // Resp_1..Resp_15
extern const PropertyFamily kEstadoFiscalFamily;     // EstadoFiscal_0..EstadoFiscal_15
extern const PropertyFamily kEstadoImpresoraFamily;  // EstadoImpresora_0..15
extern const PropertyFamily kNPuertoFamily;          // NPuerto

// The status flags of each word in the order they stand in: 0 to 8, 11 to 15, 10, 9
// (fiscal) and 0 to 12, 14, 13, 15 (printer).
void AppendStatusFlags(PropertyTable& table);

// Loading saved state stores values the way the setters do, and tells the container,
// but without the design-mode refusal: hosts load their forms in design mode.
class PersistenceAccess {
 public:
  template <class T>
  static void Store(Control& control, T& field, const T& value, const char* name) {
    field = value;
    control.Notify(name);
  }
  static Text& Resp(Control& c) { return c.resp_; }
  static Text& Resp_(Control& c, int n) { return c.resp_n_.at(static_cast<size_t>(n)); }
  static bool& EstadoFiscal(Control& c, int n) {
    return c.estado_fiscal_.at(static_cast<size_t>(n));
  }
  static bool& EstadoImpresora(Control& c, int n) {
    return c.estado_impresora_.at(static_cast<size_t>(n));
  }
};

// Builds the per-number accessor arrays of a family from accessors that take the
// number: F has static Value Get(const Control&, int), void Set(Control&, int, const
// Value&) and void Load(Control&, int, const Value&).
template <class F>
struct FamilyAccessors {
  template <int N>
  static Value GetN(const Control& c) {
    return F::Get(c, N);
  }
  template <int N>
  static void SetN(Control& c, const Value& v) {
    F::Set(c, N, v);
  }
  template <int N>
  static void LoadN(Control& c, const Value& v) {
    F::Load(c, N, v);
  }
  template <size_t... N>
  static constexpr std::array<PropertyGet, kFamilySize> Gets(std::index_sequence<N...>) {
    return {{&GetN<static_cast<int>(N)>...}};
  }
  template <size_t... N>
  static constexpr std::array<PropertyPut, kFamilySize> Sets(std::index_sequence<N...>) {
    return {{&SetN<static_cast<int>(N)>...}};
  }
  template <size_t... N>
  static constexpr std::array<PropertyPut, kFamilySize> Loads(std::index_sequence<N...>) {
    return {{&LoadN<static_cast<int>(N)>...}};
  }
  static constexpr auto kGet = Gets(std::make_index_sequence<kFamilySize>{});
  static constexpr auto kSet = Sets(std::make_index_sequence<kFamilySize>{});
  static constexpr auto kLoad = Loads(std::make_index_sequence<kFamilySize>{});
};

}  // namespace fiscal
