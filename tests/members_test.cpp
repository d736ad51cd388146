// The member tables of the two libraries: counts, order, DISPIDs, flags, and that each
// row reaches the core member it names.
#include "packaging/members.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "commands/kr40.h"
#include "slip/vs90.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_port.h"

namespace fiscal::members {
namespace {

// Builds a method's DISPID from its offset, so that M(0x3C) is 0x6003003C. Keeping methods,
// properties and the V range on separate bases lets the same small offset occur in more than one
// of them.
constexpr int32_t M(int32_t n) {
  return 0x60030000 + n;
}
// Builds a property's DISPID. Offsets here start at 0, which the tables give to Resp on KR40 and
// to TotalImpuestos on VS90.
constexpr int32_t P(int32_t n) {
  return 0x68030000 + n;
}
// The range used below for Entrada and Salida, the two properties at the head of the interface,
// which do not share the base of the other properties.
constexpr int32_t V(int32_t n) {
  return 0x40030000 + n;
}

// functions and methods differ because a property counts as two functions, one to get and one to
// put. For the newer KR40, 25 methods and 51 properties give 25 + 2 * 51 = 127. Adding a method
// raises both numbers by one; adding a property raises functions by two.
struct TableCase {
  Edition edition;
  ControlClass cls;
  const char* name;
  int functions;
  int methods;
};

const TableCase kTables[] = {
    {Edition::Newer, ControlClass::KR40, "_KR40", 127, 25},
    {Edition::Newer, ControlClass::VS90, "_VS90", 139, 33},
    {Edition::Older, ControlClass::KR40, "_KR40", 128, 26},
    {Edition::Older, ControlClass::VS90, "_VS90", 137, 31},
};

// Walks each table once, splitting rows by kind. Method rows must carry an invoke function,
// property rows both a getter and a putter, since a caller picks the pointer by kind.
TEST(MemberTables, CountsNamesAndUniqueness) {
  for (const TableCase& t : kTables) {
    // The interface name is the same in both editions, so the trace adds the edition to tell the
    // failures apart.
    SCOPED_TRACE(std::string(t.name) + (t.edition == Edition::Older ? " older" : " newer"));
    const Interface& itf = InterfaceOf(t.edition, t.cls);
    EXPECT_STREQ(itf.name, t.name);
    EXPECT_EQ(itf.FunctionCount(), t.functions);
    int methods = 0;
    // Both sets live for one table, because uniqueness is required within an interface; two
    // interfaces may reuse a DISPID or a name.
    std::set<int32_t> dispids;
    std::set<std::string> names;
    for (const Member& m : itf.members) {
      if (m.kind == Kind::Method) {
        ++methods;
        EXPECT_NE(m.invoke, nullptr) << m.name;
        // Enviar is the one method without a result; the others return a Bool.
        EXPECT_EQ(m.type, std::string(m.name) == "Enviar" ? Type::None : Type::Bool) << m.name;
        EXPECT_TRUE(m.browsable) << m.name;
      } else {
        EXPECT_NE(m.get, nullptr) << m.name;
        EXPECT_NE(m.put, nullptr) << m.name;
        EXPECT_TRUE(m.params.empty()) << m.name;
      }
      // insert returns false in second when the key is already there, which turns the set into a
      // check for duplicates.
      EXPECT_TRUE(dispids.insert(m.dispid).second) << "DISPID used twice: " << m.name;
      EXPECT_TRUE(names.insert(m.name).second) << "name used twice: " << m.name;
    }
    EXPECT_EQ(methods, t.methods);
    // 51 (KR40) or 53 (VS90) properties, the same in both libraries.
    EXPECT_EQ(static_cast<int>(itf.members.size()) - methods,
              t.cls == ControlClass::KR40 ? 51 : 53);
  }
}

// Ties one DISPID to its name and to its place in the members list. DISPIDs do not follow that
// order, so the two are stated separately.
struct DispidCase {
  Edition edition;
  ControlClass cls;
  int32_t dispid;
  const char* name;
  int position;  // index in interface order
};

// A sample of rows, chosen around places where methods and properties alternate. In the newer
// KR40, NPuerto is at 73, the method AbrirCF at 74 and Resp at 75, which is the last index of 25 +
// 51 = 76 members. Inserting a member shifts the position of those after it.
const DispidCase kDispids[] = {
    {Edition::Newer, ControlClass::KR40, V(0x02), "Entrada", 0},
    {Edition::Newer, ControlClass::KR40, V(0x07), "Salida", 1},
    {Edition::Newer, ControlClass::KR40, M(0x37), "CerrarCF", 2},
    {Edition::Newer, ControlClass::KR40, M(0x3C), "DescuentopF", 7},
    {Edition::Newer, ControlClass::KR40, M(0x52), "Enviar", 25},
    {Edition::Newer, ControlClass::KR40, P(0x30), "Resp_1", 26},
    {Edition::Newer, ControlClass::KR40, P(0x1D), "EstadoFiscal_11", 45},
    {Edition::Newer, ControlClass::KR40, P(0x18), "EstadoFiscal_10", 50},
    {Edition::Newer, ControlClass::KR40, P(0x17), "EstadoFiscal_9", 51},
    {Edition::Newer, ControlClass::KR40, P(0x09), "EstadoImpresora_14", 65},
    {Edition::Newer, ControlClass::KR40, P(0x07), "EstadoImpresora_15", 67},
    {Edition::Newer, ControlClass::KR40, P(0x02), "Resp_15", 72},
    {Edition::Newer, ControlClass::KR40, P(0x01), "NPuerto", 73},
    {Edition::Newer, ControlClass::KR40, M(0x53), "AbrirCF", 74},
    {Edition::Newer, ControlClass::KR40, P(0x00), "Resp", 75},
    {Edition::Newer, ControlClass::VS90, M(0x3B), "StatusTM", 4},
    {Edition::Newer, ControlClass::VS90, M(0x3C), "Item", 5},
    {Edition::Newer, ControlClass::VS90, M(0x41), "DescuentopF", 10},
    {Edition::Newer, ControlClass::VS90, M(0x59), "Enviar", 30},
    {Edition::Newer, ControlClass::VS90, P(0x32), "NPuerto", 31},
    {Edition::Newer, ControlClass::VS90, M(0x5A), "AbrirCF", 32},
    {Edition::Newer, ControlClass::VS90, P(0x31), "Resp", 33},
    {Edition::Newer, ControlClass::VS90, P(0x21), "EstadoFiscal_9", 49},
    {Edition::Newer, ControlClass::VS90, P(0x11), "EstadoImpresora_15", 65},
    {Edition::Newer, ControlClass::VS90, P(0x06), "Resp_11", 76},
    {Edition::Newer, ControlClass::VS90, P(0x02), "Resp_12", 80},
    {Edition::Newer, ControlClass::VS90, P(0x00), "TotalImpuestos", 82},
    {Edition::Newer, ControlClass::VS90, M(0x5D), "TotalizarCF", 85},
    {Edition::Older, ControlClass::KR40, M(0x38), "StatusIF", 3},
    {Edition::Older, ControlClass::KR40, M(0x3C), "CancelaCF", 7},
    {Edition::Older, ControlClass::KR40, M(0x3D), "DescuentoCF", 8},
    {Edition::Older, ControlClass::KR40, M(0x4E), "ObtenerSerial", 25},
    {Edition::Older, ControlClass::KR40, M(0x53), "Enviar", 26},
    {Edition::Older, ControlClass::KR40, M(0x54), "AbrirCF", 75},
    {Edition::Older, ControlClass::KR40, P(0x00), "Resp", 76},
    {Edition::Older, ControlClass::VS90, M(0x3B), "Item", 4},
    {Edition::Older, ControlClass::VS90, M(0x3F), "DescuentoCF", 8},
    {Edition::Older, ControlClass::VS90, M(0x40), "PagoCF", 9},
    {Edition::Older, ControlClass::VS90, M(0x57), "Enviar", 28},
    {Edition::Older, ControlClass::VS90, M(0x58), "AbrirCF", 30},
    {Edition::Older, ControlClass::VS90, M(0x5B), "TotalizarCF", 83},
};

TEST(MemberTables, DispidsAndPositions) {
  for (const DispidCase& c : kDispids) {
    SCOPED_TRACE(c.name);
    const Interface& itf = InterfaceOf(c.edition, c.cls);
    const Member* m = itf.FindByDispid(c.dispid);
    // Stops the test before a missing row is dereferenced. The bound on position below does the
    // same for the index into members.
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, c.name);
    ASSERT_LT(c.position, static_cast<int>(itf.members.size()));
    // Compares addresses, not contents: the lookup has to return the element of members itself,
    // not a copy or another row with the same name.
    EXPECT_EQ(&itf.members[c.position], m);
  }
}

// A DISPID means something only together with its class. A caller that kept 0x6003003C from one
// control and used it on the other would reach a different method, with different parameters.
TEST(MemberTables, SameDispidReachesDescuentopFOnKR40AndItemOnVS90) {
  EXPECT_STREQ(InterfaceOf(Edition::Newer, ControlClass::KR40).FindByDispid(M(0x3C))->name,
               "DescuentopF");
  EXPECT_STREQ(InterfaceOf(Edition::Newer, ControlClass::VS90).FindByDispid(M(0x3C))->name, "Item");
}

// Checks absence both by name and by DISPID, since a late-bound caller may come in either way, and
// a lookup that fails has to give null in both.
TEST(MemberTables, OlderLibraryLacksWhatItLacks) {
  const Interface& okr = InterfaceOf(Edition::Older, ControlClass::KR40);
  const Interface& ovs = InterfaceOf(Edition::Older, ControlClass::VS90);
  EXPECT_EQ(okr.FindByName("DescuentopF"), nullptr);
  EXPECT_EQ(ovs.FindByName("DescuentopF"), nullptr);
  EXPECT_EQ(ovs.FindByName("StatusTM"), nullptr);
  EXPECT_NE(okr.FindByName("DescuentoCF"), nullptr);
  EXPECT_NE(ovs.FindByName("DescuentoCF"), nullptr);
  EXPECT_NE(okr.FindByName("StatusIF"), nullptr);
  // The newer KR40 has neither StatusIF nor DescuentoCF.
  const Interface& nkr = InterfaceOf(Edition::Newer, ControlClass::KR40);
  EXPECT_EQ(nkr.FindByName("StatusIF"), nullptr);
  EXPECT_EQ(nkr.FindByName("DescuentoCF"), nullptr);
  // No DISPID of the older tables leads to a member they lack: the older VS90's DISPIDs
  // 0x5C and 0x5D (Endoso and TotalizarCF in the newer one) lead nowhere.
  EXPECT_EQ(ovs.FindByDispid(M(0x5C)), nullptr);
  EXPECT_EQ(ovs.FindByDispid(M(0x5D)), nullptr);
  // The older KR40's AbrirCF has offset 0x54, so this is the first offset past it.
  EXPECT_EQ(okr.FindByDispid(M(0x55)), nullptr);
}

// Filters the properties out of both editions and compares them pairwise. Their index in the full
// list may differ, because the editions have different methods (Resp is at 75 in the newer KR40
// and at 76 in the older), but their order among themselves may not.
TEST(MemberTables, PropertiesAreTheSameInBothLibraries) {
  for (ControlClass cls : {ControlClass::KR40, ControlClass::VS90}) {
    // The vectors keep addresses of rows after the loops that collected them, so this relies on
    // InterfaceOf returning a table that stays in place, not a temporary.
    std::vector<const Member*> newer, older;
    for (const Member& m : InterfaceOf(Edition::Newer, cls).members)
      if (m.kind == Kind::Property) newer.push_back(&m);
    for (const Member& m : InterfaceOf(Edition::Older, cls).members)
      if (m.kind == Kind::Property) older.push_back(&m);
    // The loop below indexes both vectors by the size of the first, so unequal sizes must end the
    // test here.
    ASSERT_EQ(newer.size(), older.size());
    for (size_t i = 0; i < newer.size(); ++i) {
      EXPECT_STREQ(newer[i]->name, older[i]->name);
      EXPECT_EQ(newer[i]->dispid, older[i]->dispid);
      EXPECT_EQ(newer[i]->type, older[i]->type);
      EXPECT_EQ(newer[i]->browsable, older[i]->browsable);
    }
  }
}

TEST(MemberTables, FindByNameIgnoresCase) {
  const Interface& itf = InterfaceOf(Edition::Newer, ControlClass::KR40);
  // Two null results would also compare equal, so the next check is needed to show that the name
  // is really found.
  EXPECT_EQ(itf.FindByName("npuerto"), itf.FindByName("NPuerto"));
  EXPECT_NE(itf.FindByName("NPUERTO"), nullptr);
  EXPECT_STREQ(itf.FindByName("descuentoPF")->name, "DescuentopF");
  EXPECT_STREQ(itf.FindByName("ESTADOFISCAL_10")->name, "EstadoFiscal_10");
  // The whole name has to match: EstadoFiscal_1 must not stop at EstadoFiscal_10 or another longer
  // name, and the bare prefix below finds nothing.
  EXPECT_EQ(itf.FindByName("EstadoFiscal_1"), itf.FindByDispid(P(0x25)));
  EXPECT_EQ(itf.FindByName("EstadoFiscal_"), nullptr);
  EXPECT_EQ(itf.FindByName(""), nullptr);
  // A null name is accepted and treated like an unknown one.
  EXPECT_EQ(itf.FindByName(nullptr), nullptr);
}

// Browsable is expected to be false for the numbered answer and status properties and for the two
// totals; Entrada, Salida, Resp and NPuerto stay visible.
TEST(MemberTables, HelpStringsAndBrowsing) {
  for (const TableCase& t : kTables) {
    const Interface& itf = InterfaceOf(t.edition, t.cls);
    for (const Member& m : itf.members) {
      const std::string name = m.name;
      SCOPED_TRACE(name);
      // rfind with position 0 can match only at the start, so this is a test for a prefix. The
      // underscore in "Resp_" keeps plain Resp out.
      const bool numbered = name.rfind("Resp_", 0) == 0 || name.rfind("Estado", 0) == 0;
      // The kind has to be tested as well, because the method TotalizarCF begins with the same
      // letters as the totals.
      const bool total = name.rfind("Total", 0) == 0 && m.kind == Kind::Property;
      if (m.kind == Kind::Property) {
        EXPECT_EQ(m.browsable, !(numbered || total));
      }
      // The help text belongs to KR40 alone; NPuerto of VS90 falls through to the last branch and
      // must have none.
      if (t.cls == ControlClass::KR40 && name == "NPuerto") {
        EXPECT_STREQ(m.help, "Returns/sets the communications port number.");
      } else if (t.cls == ControlClass::VS90 && name == "TotalBases") {
        EXPECT_STREQ(m.help, "Es el total de las bases imponibles");
      } else if (t.cls == ControlClass::VS90 && name == "TotalImpuestos") {
        EXPECT_STREQ(m.help, "Es el total de los impuestos");
      } else {
        // Rows without help hold a null pointer rather than an empty string, so code that reads
        // help must allow for null.
        EXPECT_EQ(m.help, nullptr);
      }
    }
  }
}

// Compares a parameter list in order, names included with their case. The ASSERT checks return
// from this helper only: a missing member is reported before its name is read, a wrong count
// before an index is used, and the calling test then goes on with its next member.
void ExpectParams(const Member* m, const std::vector<Param>& want) {
  ASSERT_NE(m, nullptr);
  SCOPED_TRACE(m->name);
  ASSERT_EQ(m->params.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_STREQ(m->params[i].name, want[i].name);
    EXPECT_EQ(m->params[i].type, want[i].type);
    EXPECT_EQ(m->params[i].optional, want[i].optional);
  }
}

// The expected lists pin the order, type and spelling that callers see. Optional parameters stand
// at the end, as Tipo does in Item; in AbrirCF all seven are optional.
TEST(MemberTables, Parameters) {
  const Type B = Type::Bstr, S = Type::Short;
  const Interface& nkr = InterfaceOf(Edition::Newer, ControlClass::KR40);
  const Interface& nvs = InterfaceOf(Edition::Newer, ControlClass::VS90);
  const Interface& ovs = InterfaceOf(Edition::Older, ControlClass::VS90);
  ExpectParams(nkr.FindByName("Item"), {{"Des", B, false},
                                        {"efecto", S, false},
                                        {"Cant", B, false},
                                        {"Monto", B, false},
                                        {"Tasa", B, false},
                                        {"Tipo", S, true}});
  ExpectParams(nkr.FindByName("AbrirCF"), {{"Razon", B, true},
                                           {"Rif", B, true},
                                           {"Tipo", B, true},
                                           {"NCD", B, true},
                                           {"SMaquina", B, true},
                                           {"Fecha", B, true},
                                           {"Hora", B, true}});
  ExpectParams(nkr.FindByName("PiePagina"),
               {{"Numero", B, false}, {"TextoNoFiscal", B, false}, {"efecto", S, true}});
  ExpectParams(nkr.FindByName("AbrirGabetaDinero"), {{"Numero", S, false}});
  ExpectParams(nkr.FindByName("FeedPaper"), {{"lineas", S, false}});
  // An empty list is a real expectation: CutPaper must exist and take no parameters.
  ExpectParams(nkr.FindByName("CutPaper"), {});
  ExpectParams(nvs.FindByName("DescuentopF"),
               {{"nomdesc", B, false}, {"Porcentaje", B, false}, {"iva", B, false}});
  // The spelling of the second parameter differs between the editions, nombre here and Nombre in
  // the older table, and the comparison respects case, so the two rows cannot be merged.
  ExpectParams(nvs.FindByName("Cheque"),
               {{"Monto", B, false}, {"nombre", B, false}, {"Fecha", B, false}});
  ExpectParams(ovs.FindByName("Cheque"),
               {{"Monto", B, false}, {"Nombre", B, false}, {"Fecha", B, false}});
  ExpectParams(ovs.FindByName("Endoso"),
               {{"Nombre", B, false}, {"Cedula", B, false}, {"Telefono", B, false}});
  EXPECT_EQ(nvs.FindByName("TotalBases")->type, Type::Long);
  EXPECT_EQ(nvs.FindByName("NPuerto")->type, Type::Short);
  EXPECT_EQ(nvs.FindByName("EstadoFiscal_0")->type, Type::Bool);
  EXPECT_EQ(nvs.FindByName("Resp_12")->type, Type::Bstr);
}

// ---- Binding to the core ----

class Binding : public ::testing::Test {
 protected:
  // A control on an in-memory port whose printer answers every frame with clear status.
  template <class C>
  std::unique_ptr<C> Make(Edition edition, testing::MemoryPort** port_out = nullptr) {
    // The port is built on the fixture's clock, and so is the control below, so the delay of an
    // answer and the control's own waiting are measured on the same fake time.
    auto port = std::make_unique<testing::MemoryPort>(clock_);
    // The answer is scheduled 50 ms ahead instead of being given at once. The lambda captures
    // nothing and works on the port it is handed, so it stays valid after ownership of the port
    // moves to the control.
    port->printer = [](testing::MemoryPort& p, const Text&) {
      p.Schedule(std::chrono::milliseconds(50), testing::ReplyFrame({"0080", "0600", "12"}));
    };
    // The raw pointer has to be taken before the move below, which leaves port null. The control
    // owns the port from then on, so the pointer is good only while that control lives.
    if (port_out) *port_out = port.get();
    return std::make_unique<C>(edition, std::move(port), clock_);
  }
  // A member of the fixture, so it outlives the controls that the test bodies hold as locals.
  testing::FakeClock clock_;
};

// Writes through the table and reads back twice, once from the control directly and once through
// the table. A getter and a putter bound to the same wrong field would agree with each other; the
// direct read exposes them.
TEST_F(Binding, PropertiesReachTheirFields) {
  auto kr = Make<KR40>(Edition::Newer);
  const Interface& itf = InterfaceOf(Edition::Newer, ControlClass::KR40);
  for (const Member& m : itf.members) {
    const std::string name = m.name;
    SCOPED_TRACE(name);
    if (name.rfind("Resp_", 0) == 0) {
      const int n = std::stoi(name.substr(5));
      // The text contains the property's own name, for example "vResp_3", so a row bound to
      // another index cannot pass by finding an equal value there.
      m.put(*kr, Value(Text("v" + name)));
      EXPECT_EQ(kr->Resp_(n), "v" + name);
      EXPECT_EQ(std::get<Text>(m.get(*kr)), "v" + name);
    } else if (name.rfind("EstadoFiscal_", 0) == 0 || name.rfind("EstadoImpresora_", 0) == 0) {
      const bool fiscal = name[6] == 'F';
      // The number after the underscore is the index passed to the core, so EstadoImpresora_14
      // checks flag 14.
      const int n = std::stoi(name.substr(name.find('_') + 1));
      m.put(*kr, Value(true));
      EXPECT_TRUE(fiscal ? kr->EstadoFiscal(n) : kr->EstadoImpresora(n));
      EXPECT_TRUE(std::get<bool>(m.get(*kr)));
      // A short is accepted for a Bool property and zero means false. Writing it after true makes
      // the change visible.
      m.put(*kr, Value(int16_t{0}));
      EXPECT_FALSE(fiscal ? kr->EstadoFiscal(n) : kr->EstadoImpresora(n));
    }
  }
  // The loop passes over the properties without a number, so they are checked here by name.
  itf.FindByName("Entrada")->put(*kr, Value(Text("in")));
  itf.FindByName("Salida")->put(*kr, Value(Text("out")));
  itf.FindByName("Resp")->put(*kr, Value(Text("r")));
  EXPECT_EQ(kr->Entrada, "in");
  EXPECT_EQ(kr->Salida, "out");
  EXPECT_EQ(kr->Resp(), "r");
  // NPuerto has no field of its own to inspect: the value must arrive at the port object as its
  // CommPort and be read back from there as a short.
  itf.FindByName("NPuerto")->put(*kr, Value(int16_t{3}));
  EXPECT_EQ(kr->Puerto().CommPort(), 3);
  EXPECT_EQ(std::get<int16_t>(itf.FindByName("NPuerto")->get(*kr)), 3);
}

TEST_F(Binding, TotalsOfVS90) {
  auto vs = Make<VS90>(Edition::Older);
  const Interface& itf = InterfaceOf(Edition::Older, ControlClass::VS90);
  // Read before anything is written, because -1 is the value a new control starts with.
  EXPECT_EQ(std::get<int32_t>(itf.FindByName("TotalBases")->get(*vs)), -1);
  itf.FindByName("TotalBases")->put(*vs, Value(int32_t{123456}));
  // A short is given to a Long property and has to be widened.
  itf.FindByName("TotalImpuestos")->put(*vs, Value(int16_t{7}));
  EXPECT_EQ(vs->TotalBases(), 123456);
  EXPECT_EQ(vs->TotalImpuestos(), 7);
}

// Rows take a control of either class, so the check of the class happens at run time. A getter and
// a method of VS90 are handed a KR40, and both must throw instead of treating it as a VS90.
TEST_F(Binding, RowOfOneClassRefusesTheOther) {
  auto kr = Make<KR40>(Edition::Newer);
  const Member* total = InterfaceOf(Edition::Newer, ControlClass::VS90).FindByName("TotalBases");
  EXPECT_THROW(total->get(*kr), std::invalid_argument);
  std::vector<Value> args;
  // The row held in cheque is the one of TotalizarCF.
  const Member* cheque = InterfaceOf(Edition::Newer, ControlClass::VS90).FindByName("TotalizarCF");
  EXPECT_THROW(cheque->invoke(*kr, args, {}), std::invalid_argument);
}

// A late-bound call through the table and the direct call on an identical control send
// the same bytes, return the same result and leave the same values in the arguments.
template <class C>
void ExpectSameAsDirect(Edition edition, const char* member, std::vector<Value> args,
                        std::vector<bool> present,
                        const std::function<bool(C&, std::vector<Value>&)>& direct) {
  SCOPED_TRACE(member);
  // Separate clocks keep the two runs apart: time that passes while the first control waits for
  // its answer must not advance the second.
  testing::FakeClock clock_a, clock_b;
  auto answer = [](testing::MemoryPort& p, const Text&) {
    p.Schedule(std::chrono::milliseconds(50), testing::ReplyFrame({"0080", "0600", "12"}));
  };
  auto port_a = std::make_unique<testing::MemoryPort>(clock_a);
  auto port_b = std::make_unique<testing::MemoryPort>(clock_b);
  port_a->printer = answer;
  port_b->printer = answer;
  // Taken before the ports are moved into the controls, which own them afterwards.
  testing::MemoryPort* pa = port_a.get();
  testing::MemoryPort* pb = port_b.get();
  C a(edition, std::move(port_a), clock_a);
  C b(edition, std::move(port_b), clock_b);

  // Any type other than KR40 counts as VS90 here, so a third control class would need its own
  // branch.
  const ControlClass cls = std::is_same_v<C, KR40> ? ControlClass::KR40 : ControlClass::VS90;
  const Member* m = InterfaceOf(edition, cls).FindByName(member);
  ASSERT_NE(m, nullptr);
  // Copied before invoke runs, since invoke may change args in place and the direct call has to
  // start from the same values.
  std::vector<Value> direct_args = args;
  const Value got = m->invoke(a, args, present);
  const bool want = direct(b, direct_args);
  // std::get throws if the result holds no bool, so this helper suits the methods that return one;
  // Enviar is tested separately.
  EXPECT_EQ(std::get<bool>(got), want);
  EXPECT_EQ(pa->outputs, pb->outputs);
  // Two runs that both sent nothing would also be equal, so at least one output is required.
  EXPECT_FALSE(pa->outputs.empty());
  for (size_t i = 0; i < args.size(); ++i) {
    // invoke may lengthen args to the number of parameters while direct_args keeps its old size,
    // so the test on present.size() also guards the index below. For AbrirCF with no arguments,
    // present is empty and nothing is compared. Omitted arguments are skipped because the direct
    // call never received them.
    if (i < present.size() && present[i]) {
      EXPECT_EQ(args[i], direct_args[i]) << "argument " << i;
    }
  }
}

// The pairs cover omitted, empty and given arguments as well as members found in one edition only.
// The edition passed must be one whose table has the name, otherwise the helper stops at its null
// check.
TEST_F(Binding, MethodsReachTheirCoreMembers) {
  // AbrirCF with nothing given, and with the first and fourth given.
  ExpectSameAsDirect<KR40>(Edition::Newer, "AbrirCF", {}, {},
                           [](KR40& k, std::vector<Value>&) { return k.AbrirCF(); });
  // Checks several things together: the name is in lower case, an empty text given as the fourth
  // argument is not the same as an omitted one, and the lists hold four entries for seven
  // parameters, so the last three count as omitted.
  ExpectSameAsDirect<VS90>(Edition::Newer, "abrircf",
                           {Value(Text("Cliente")), Value(), Value(), Value(Text(""))},
                           {true, false, false, true}, [](VS90& v, std::vector<Value>& a) {
                             // The empty braces stand for the two arguments flagged as absent.
                             // std::get yields a reference into the vector, so anything the method
                             // writes back shows up in direct_args.
                             return v.AbrirCF(std::get<Text>(a[0]), {}, {}, std::get<Text>(a[3]));
                           });
  // Item with its optional Tipo left out and given.
  const std::vector<Value> item_args{Value(Text("Cafe")), Value(int16_t{1}),    Value(Text("1")),
                                     Value(Text("2.50")), Value(Text("16.00")), Value(int16_t{2})};
  // The sixth value, 2, is in the list but flagged as absent. It must be ignored, so the direct
  // call leaves Tipo to its default.
  ExpectSameAsDirect<KR40>(Edition::Older, "Item", item_args, {true, true, true, true, true, false},
                           [](KR40& k, std::vector<Value>& a) {
                             return k.Item(std::get<Text>(a[0]), std::get<int16_t>(a[1]),
                                           std::get<Text>(a[2]), std::get<Text>(a[3]),
                                           std::get<Text>(a[4]));
                           });
  // The same list with the last flag set, so this time 2 has to arrive as Tipo.
  ExpectSameAsDirect<VS90>(Edition::Newer, "Item", item_args, {true, true, true, true, true, true},
                           [](VS90& v, std::vector<Value>& a) {
                             return v.Item(std::get<Text>(a[0]), std::get<int16_t>(a[1]),
                                           std::get<Text>(a[2]), std::get<Text>(a[3]),
                                           std::get<Text>(a[4]), std::get<int16_t>(a[5]));
                           });
  // The members the two libraries spell or place differently.
  ExpectSameAsDirect<KR40>(
      Edition::Newer, "DescuentopF", {Value(Text("10"))}, {true},
      [](KR40& k, std::vector<Value>& a) { return k.DescuentopF(std::get<Text>(a[0])); });
  ExpectSameAsDirect<KR40>(
      Edition::Older, "DescuentoCF", {Value(Text("10"))}, {true},
      [](KR40& k, std::vector<Value>& a) { return k.DescuentoCF(std::get<Text>(a[0])); });
  ExpectSameAsDirect<KR40>(
      Edition::Older, "StatusIF", {Value(Text("N"))}, {true},
      [](KR40& k, std::vector<Value>& a) { return k.StatusIF(std::get<Text>(a[0])); });
  ExpectSameAsDirect<VS90>(
      Edition::Newer, "StatusTM", {Value(Text("N"))}, {true},
      [](VS90& v, std::vector<Value>& a) { return v.StatusTM(std::get<Text>(a[0])); });
  // VS90 spells this with a v, whereas the KR40 table has AbrirGabetaDinero with a b. The lookup
  // forgives case, not spelling.
  ExpectSameAsDirect<VS90>(
      Edition::Newer, "AbrirGavetaDinero", {Value(int16_t{1})}, {true},
      [](VS90& v, std::vector<Value>& a) { return v.AbrirGavetaDinero(std::get<int16_t>(a[0])); });
  ExpectSameAsDirect<VS90>(
      Edition::Older, "Endoso", {Value(Text("Ana")), Value(Text("V123")), Value(Text("555"))},
      {true, true, true}, [](VS90& v, std::vector<Value>& a) {
        return v.Endoso(std::get<Text>(a[0]), std::get<Text>(a[1]), std::get<Text>(a[2]));
      });
}

// The text "3" is given for the short parameter lineas. The element itself must become a short
// holding 3, because the method works on a reference into args and the caller sees the converted
// value afterwards.
TEST_F(Binding, ArgumentsOfAnotherTypeAreCoercedAndWrittenBack) {
  testing::MemoryPort* port = nullptr;
  auto kr = Make<KR40>(Edition::Newer, &port);
  const Member* feed = InterfaceOf(Edition::Newer, ControlClass::KR40).FindByName("FeedPaper");
  std::vector<Value> args{Value(Text("3"))};
  feed->invoke(*kr, args, {true});
  EXPECT_EQ(std::get<int16_t>(args[0]), 3);
  // Remembered so that the output of Enviar can be counted apart from that of FeedPaper.
  const size_t sent = port->outputs.size();
  EXPECT_GT(sent, 0u);
  // Enviar returns nothing and sends one frame.
  kr->Salida = "Z";
  std::vector<Value> none;
  const Value r =
      InterfaceOf(Edition::Newer, ControlClass::KR40).FindByName("Enviar")->invoke(*kr, none, {});
  // monostate is the empty alternative of Value and corresponds to Type::None in the table.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r));
  EXPECT_EQ(port->outputs.size(), sent + 1);
}

// A list shorter than the method's parameters is sized before the first argument is
// taken, so that every reference the method is handed stays valid while it runs.
TEST_F(Binding, ShortArgumentListIsSizedBeforeTheMethodRuns) {
  // One value is supplied while present claims two, so the second argument has a flag but no
  // element behind it until the list is lengthened.
  testing::MemoryPort* port = nullptr;
  auto kr = Make<KR40>(Edition::Newer, &port);
  const Member* extra = InterfaceOf(Edition::Newer, ControlClass::KR40).FindByName("ExtraItem");
  std::vector<Value> args{Value(Text("Pan"))};
  extra->invoke(*kr, args, {true, true});
  // Must hold before args[1] is read below.
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(std::get<Text>(args[0]), "Pan");
  // The added element starts out empty and is coerced to the parameter's type, giving a short of
  // 0.
  EXPECT_EQ(std::get<int16_t>(args[1]), 0);
  EXPECT_FALSE(port->outputs.empty());
}

}  // namespace
}  // namespace fiscal::members
