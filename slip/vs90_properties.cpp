// The stored properties of VS90: those of every control, in its own order, and the two
// taxable totals of a receipt.
#include <stdexcept>

#include "control/property_table.h"
#include "slip/vs90.h"

namespace fiscal {

// The totals' accessors, checked: a row of VS90's table never runs on the other class.
struct VS90Properties {
  static VS90& Of(Control& c) {
    Check(c);
    return static_cast<VS90&>(c);
  }
  static const VS90& Of(const Control& c) {
    Check(c);
    return static_cast<const VS90&>(c);
  }
  static void Check(const Control& c) {
    if (c.control_class() != ControlClass::VS90)
      throw std::invalid_argument("member of the other class");
  }

  struct TotalBases {
    static Value Get(const Control& c, int) {
      return Value(std::in_place_type<int32_t>, Of(c).TotalBases());
    }
    static void Set(Control& c, int, const Value& v) { Of(c).SetTotalBases(ToInt32(v)); }
    static void Load(Control& c, int, const Value& v) {
      PersistenceAccess::Store(c, Of(c).total_bases_, ToInt32(v), "TotalBases");
    }
  };
  struct TotalImpuestos {
    static Value Get(const Control& c, int) {
      return Value(std::in_place_type<int32_t>, Of(c).TotalImpuestos());
    }
    static void Set(Control& c, int, const Value& v) { Of(c).SetTotalImpuestos(ToInt32(v)); }
    static void Load(Control& c, int, const Value& v) {
      PersistenceAccess::Store(c, Of(c).total_impuestos_, ToInt32(v), "TotalImpuestos");
    }
  };

  // A new instance starts a total at -1; the bag is told the 16-bit -1 beside it.
  template <class A>
  static PropertyFamily Total(const char* name) {
    using F = FamilyAccessors<A>;
    return PropertyFamily{
        name,    nullptr, PropertyType::kInt32, false, int32_t{-1}, int16_t{-1}, false, F::kGet,
        F::kSet, F::kLoad};
  }

  static const PropertyTable& Table() {
    static const PropertyFamily kTotalBases = Total<TotalBases>("TotalBases");
    static const PropertyFamily kTotalImpuestos = Total<TotalImpuestos>("TotalImpuestos");
    static const PropertyTable kTable = [] {
      PropertyTable t{{&kNPuertoFamily}, {&kRespFamily}};
      AppendStatusFlags(t);
      t.insert(t.end(), {{&kRespNFamily, 1, 11},
                         {&kRespNFamily, 13, 15},
                         {&kRespNFamily, 12, 12},
                         {&kTotalBases, 0, 0, "Es el total de las bases imponibles"},
                         {&kTotalImpuestos, 0, 0, "Es el total de los impuestos"}});
      return t;
    }();
    return kTable;
  }
};

const PropertyTable& VS90::Properties() const {
  return StoredProperties();
}

const PropertyTable& VS90::StoredProperties() {
  return VS90Properties::Table();
}

}  // namespace fiscal
