/*
 * Describes each stored property once and lists them in the order used for saving and loading.
 * Small accessor structs turn the control's typed getters, setters and fields into functions over
 * Value; Family has them instantiated for the numbers 0 to 15 and packs them with name, type and
 * defaults into a PropertyFamily. Tables then refer to families by address in runs of numbers, and
 * Expand flattens a table into one key per property, whose number picks the accessor.
 */
#include "control/property_table.h"

namespace fiscal {

namespace {

struct RespAccess {
  // Naming the alternative makes the Value hold a Text exactly, which the stream writer's std::get
  // relies on.
  static Value Get(const Control& c, int) { return Value(std::in_place_type<Text>, c.Resp()); }
  static void Set(Control& c, int, const Value& v) { c.SetResp(ToText(v)); }
  static void Load(Control& c, int, const Value& v) {
    // ToText runs before Store is entered, so a failed conversion neither changes the field nor
    // notifies.
    PersistenceAccess::Store(c, PersistenceAccess::Resp(c), ToText(v), "Resp");
  }
};

// Accessors for number 0 are generated as well, but the runs in this table start at 1.
struct RespNAccess {
  static Value Get(const Control& c, int n) { return Value(std::in_place_type<Text>, c.Resp_(n)); }
  static void Set(Control& c, int n, const Value& v) { c.SetResp_(n, ToText(v)); }
  static void Load(Control& c, int n, const Value& v) {
    PersistenceAccess::Store(c, PersistenceAccess::Resp_(c, n), ToText(v), Control::RespName(n));
  }
};

struct EstadoFiscalAccess {
  static Value Get(const Control& c, int n) {
    return Value(std::in_place_type<bool>, c.EstadoFiscal(n));
  }
  static void Set(Control& c, int n, const Value& v) { c.SetEstadoFiscal(n, ToBool(v)); }
  static void Load(Control& c, int n, const Value& v) {
    // The name announced comes from the same function as the family's key names, so the two agree.
    PersistenceAccess::Store(c, PersistenceAccess::EstadoFiscal(c, n), ToBool(v),
                             Control::EstadoFiscalName(n));
  }
};

struct EstadoImpresoraAccess {
  static Value Get(const Control& c, int n) {
    return Value(std::in_place_type<bool>, c.EstadoImpresora(n));
  }
  static void Set(Control& c, int n, const Value& v) { c.SetEstadoImpresora(n, ToBool(v)); }
  static void Load(Control& c, int n, const Value& v) {
    PersistenceAccess::Store(c, PersistenceAccess::EstadoImpresora(c, n), ToBool(v),
                             Control::EstadoImpresoraName(n));
  }
};

// NPuerto belongs to the port component: a load hands it over through the setter, which
// has no design-mode test.
struct NPuertoAccess {
  static Value Get(const Control& c, int) {
    return Value(std::in_place_type<int16_t>, c.NPuerto());
  }
  static void Set(Control& c, int, const Value& v) { c.SetNPuerto(ToInt16(v)); }
  // Set ignores the number, so 0 is only a filler; the value passes ToInt16 on its way to the
  // port.
  static void Load(Control& c, int, const Value& v) { Set(c, 0, v); }
};

template <class A>
PropertyFamily Family(const char* name, const char* (*numbered_name)(int), PropertyType type,
                      bool browsable, Value initial, Value saved_default, bool load_first = false) {
  using F = FamilyAccessors<A>;
  // The values fill PropertyFamily by position. The set and load arrays have the same type, so
  // swapping them would still compile but send loads through the public setters.
  return PropertyFamily{
      name,       numbered_name, type,    browsable, std::move(initial), std::move(saved_default),
      load_first, F::kGet,       F::kSet, F::kLoad};
}

}  // namespace

// The saved defaults are what a bag is told beside each value: flags as the 16-bit 0 of
// a False, the port number 1.
const PropertyFamily kRespFamily =
    Family<RespAccess>("Resp", nullptr, PropertyType::kText, true, Text(), Text());
const PropertyFamily kRespNFamily =
    Family<RespNAccess>("Resp_", &Control::RespName, PropertyType::kText, false, Text(), Text());
// The initial value is a bool but the saved default is a 16-bit integer; ToBool makes a flag of it
// when a load falls back on it.
const PropertyFamily kEstadoFiscalFamily = Family<EstadoFiscalAccess>(
    "EstadoFiscal_", &Control::EstadoFiscalName, PropertyType::kBool, false, false, int16_t{0});
const PropertyFamily kEstadoImpresoraFamily =
    Family<EstadoImpresoraAccess>("EstadoImpresora_", &Control::EstadoImpresoraName,
                                  PropertyType::kBool, false, false, int16_t{0});
// The empty initial value makes InitProperties skip the port number, and load_first puts it ahead
// of the others in a stream load.
const PropertyFamily kNPuertoFamily = Family<NPuertoAccess>(
    "NPuerto", nullptr, PropertyType::kInt16, true, Value(), int16_t{1}, /*load_first=*/true);

// Bounds are inclusive, so each word contributes 16 flags: 9 + 5 + 1 + 1 fiscal and 13 + 1 + 1 + 1
// printer. They go after whatever the table already holds.
void AppendStatusFlags(PropertyTable& table) {
  table.insert(table.end(), {{&kEstadoFiscalFamily, 0, 8},
                             {&kEstadoFiscalFamily, 11, 15},
                             {&kEstadoFiscalFamily, 10, 10},
                             {&kEstadoFiscalFamily, 9, 9},
                             {&kEstadoImpresoraFamily, 0, 12},
                             {&kEstadoImpresoraFamily, 14, 14},
                             {&kEstadoImpresoraFamily, 13, 13},
                             {&kEstadoImpresoraFamily, 15, 15}});
}

// A run 11..15 yields five keys that share its help text; a single property's 0..0 yields one key
// with number 0. Names are pointers, not copies.
std::vector<PropertyKey> Expand(const PropertyTable& table) {
  std::vector<PropertyKey> keys;
  for (const PropertyRun& run : table)
    for (int n = run.first; n <= run.last; ++n)
      keys.push_back({run.family, n, run.family->NameOf(n), run.help});
  return keys;
}

const PropertyTable& Control::Properties() const {
  return StoredProperties();
}

// Gives 10 + 32 + 5 + 1 + 1 = 49 keys. Changing the order or number of runs makes streams saved
// before unreadable, because loading compares count and names in sequence.
const PropertyTable& Control::StoredProperties() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. It stores only the families' addresses.
  static const PropertyTable kTable = [] {
    PropertyTable t{{&kRespNFamily, 1, 10}};
    AppendStatusFlags(t);
    t.insert(t.end(), {{&kRespNFamily, 11, 15},
                       {&kNPuertoFamily, 0, 0, "Returns/sets the communications port number."},
                       {&kRespFamily}});
    return t;
  }();
  return kTable;
}

}  // namespace fiscal
