#pragma once
// The command bodies of the four controls (KR40 and VS90 of the newer library, DAVEZAD,
// and of the older one, TRUVOFISCAL), one row a call: the member as a host names it, the
// arguments as the host writes them, and for each control the body that goes on the line
// and what the host's variables hold afterwards.
//
// One table for every path into the controls: tests/command_bodies_test.cpp runs each
// row through the member tables natively (as the fiscal CLI calls members), and
// tests/wine/command_bodies_check.cpp runs the same rows through IDispatch::Invoke and
// through the dual interface's function table of the real libraries under Wine, 32-bit
// and 64-bit. The rows for the older library's differences stand beside the newer one's.
//
// Texts are written with "<hh>" for a byte given in hexadecimal: <1C> is the field
// separator, <7F> the empty-field mark, <F1>, <F8>, <F9>, <F2> the attribute prefixes. A
// body is the request without STX, sequence byte, ETX and checksum. The printer answers
// every request with status words that report nothing, so a call that sends returns
// True; a call that a check refuses sends nothing and returns False.
//
// Plain C++: built natively and by mingw-w64.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fiscal::conformance {

// An argument as the host writes it: a text (Arg::Text), a whole number (Arg::Number),
// or left out (an optional parameter the host does not pass).
struct Arg {
  enum class Kind { Text, Number, Omitted };
  Kind kind;
  std::string text;  // Text: in <hh> notation
  int16_t number;    // Number
};

inline Arg T(std::string text) {
  return {Arg::Kind::Text, std::move(text), 0};
}
inline Arg N(int16_t number) {
  return {Arg::Kind::Number, {}, number};
}
inline Arg Omitted() {
  return {Arg::Kind::Omitted, {}, 0};
}

// What one control does with the call.
struct Outcome {
  enum class Kind {
    Sends,     // one request with `body`; returns True
    Refuses,   // nothing sent; returns False
    NoMember,  // the control's interface has no member of that name
    Elsewhere  // not a case for this control: its member of that name takes other
               // arguments (see its own rows) or reads fields of the reply that this
               // printer does not give (VS90.SubTotal: tests/slip_totals_test.cpp)
  };
  Kind kind;
  std::string body;
  // Sends, Refuses: every argument that was not left out, in order, as the host's
  // variable holds it after the call (a number in decimal digits).
  std::vector<std::string> after;
};

inline Outcome Sends(std::string body, std::vector<std::string> after = {}) {
  return {Outcome::Kind::Sends, std::move(body), std::move(after)};
}
inline Outcome Refuses(std::vector<std::string> after = {}) {
  return {Outcome::Kind::Refuses, {}, std::move(after)};
}
inline Outcome NoMember() {
  return {Outcome::Kind::NoMember, {}, {}};
}
inline Outcome Elsewhere() {
  return {Outcome::Kind::Elsewhere, {}, {}};
}

// The four controls, in the order of Row::outcomes.
enum class Library { Newer, Older };
enum class Class { KR40, VS90 };
struct ControlOf {
  Library library;
  Class cls;
  const char* label;
};
inline constexpr ControlOf kControls[4] = {
    {Library::Newer, Class::KR40, "KR40 (newer)"},
    {Library::Older, Class::KR40, "KR40 (older)"},
    {Library::Newer, Class::VS90, "VS90 (newer)"},
    {Library::Older, Class::VS90, "VS90 (older)"},
};

struct Row {
  const char* member;
  std::vector<Arg> args;
  Outcome outcomes[4];  // KR40 newer, KR40 older, VS90 newer, VS90 older

  const Outcome& For(Library library, Class cls) const {
    return outcomes[(cls == Class::VS90 ? 2 : 0) + (library == Library::Older ? 1 : 0)];
  }
};

namespace rows {

// A row whose four controls differ.
inline Row Each(const char* member, std::vector<Arg> args, Outcome kr40_newer, Outcome kr40_older,
                Outcome vs90_newer, Outcome vs90_older) {
  return {
      member,
      std::move(args),
      {std::move(kr40_newer), std::move(kr40_older), std::move(vs90_newer), std::move(vs90_older)}};
}
// A row alike in all four controls.
inline Row All(const char* member, std::vector<Arg> args, const Outcome& o) {
  return Each(member, std::move(args), o, o, o, o);
}
// A member of VS90 alone, alike in both libraries.
inline Row VS90Only(const char* member, std::vector<Arg> args, const Outcome& o) {
  return Each(member, std::move(args), NoMember(), NoMember(), o, o);
}
// A member of the newer VS90 alone.
inline Row NewerVS90Only(const char* member, std::vector<Arg> args, Outcome o,
                         Outcome kr40_newer = NoMember()) {
  return Each(member, std::move(args), std::move(kr40_newer), NoMember(), std::move(o), NoMember());
}

inline std::string Chars(std::size_t n, char c = 'a') {
  return std::string(n, c);
}

}  // namespace rows

inline const std::vector<Row>& CommandBodies() {
  using namespace rows;
  const std::string marks8 = "@<1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C><7F>";
  const std::string marks9 = marks8 + "<1C><7F>";
  const std::vector<std::string> seven_marks(7, "<7F>");
  const std::string every8 = "@<1C>R<1C>J1<1C>N<1C>S<1C>F<1C>H<1C>T<1C><7F>";
  const std::string cliente8 = "@<1C>Cliente<1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C>F<1C><7F>";
  const std::string tipo8 = "@<1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C>T<1C><7F>";
  const std::string a3 = Chars(3), a10 = Chars(10), a11 = Chars(11), a15 = Chars(15),
                    a16 = Chars(16), a20 = Chars(20), a21 = Chars(21), a30 = Chars(30),
                    a40 = Chars(40), a41 = Chars(41), a50 = Chars(50), a51 = Chars(51),
                    a100 = Chars(100);

  static const std::vector<Row> table = {
      // ---- AbrirCF: an empty-field mark for each empty parameter, written back into the
      // variable; Tipo in the seventh field. Nine fields on the newer VS90, eight elsewhere.
      Each("AbrirCF", {}, Sends(marks8), Sends(marks8), Sends(marks9), Sends(marks8)),
      Each("AbrirCF", {T(""), T(""), T(""), T(""), T(""), T(""), T("")}, Sends(marks8, seven_marks),
           Sends(marks8, seven_marks), Sends(marks9, seven_marks), Sends(marks8, seven_marks)),
      Each("AbrirCF", {T("R"), T("J1"), T("T"), T("N"), T("S"), T("F"), T("H")},
           Sends(every8, {"R", "J1", "T", "N", "S", "F", "H"}),
           Sends(every8, {"R", "J1", "T", "N", "S", "F", "H"}),
           Sends(every8 + "<1C><7F>", {"R", "J1", "T", "N", "S", "F", "H"}),
           Sends(every8, {"R", "J1", "T", "N", "S", "F", "H"})),
      Each("AbrirCF", {Omitted(), Omitted(), T("T")}, Sends(tipo8, {"T"}), Sends(tipo8, {"T"}),
           Sends(tipo8 + "<1C><7F>", {"T"}), Sends(tipo8, {"T"})),
      Each("AbrirCF", {T("Cliente"), T(""), T("F")}, Sends(cliente8, {"Cliente", "<7F>", "F"}),
           Sends(cliente8, {"Cliente", "<7F>", "F"}),
           Sends(cliente8 + "<1C><7F>", {"Cliente", "<7F>", "F"}),
           Sends(cliente8, {"Cliente", "<7F>", "F"})),

      // ---- ExtraItem: at most 50 characters (40 on the older KR40) and, on KR40, 20 with
      // efecto 1 or 3; the newer VS90 adds the field "S".
      Each("ExtraItem", {T(a40), N(0)}, Sends("A<1C>" + a40, {a40, "0"}),
           Sends("A<1C>" + a40, {a40, "0"}), Sends("A<1C>" + a40 + "<1C>S", {a40, "0"}),
           Sends("A<1C>" + a40, {a40, "0"})),
      Each("ExtraItem", {T(a41), N(0)}, Sends("A<1C>" + a41, {a41, "0"}), Refuses({a41, "0"}),
           Sends("A<1C>" + a41 + "<1C>S", {a41, "0"}), Sends("A<1C>" + a41, {a41, "0"})),
      Each("ExtraItem", {T(a50), N(2)}, Sends("A<1C><F8>" + a50, {"<F8>" + a50, "2"}),
           Refuses({a50, "2"}), Sends("A<1C><F8>" + a50 + "<1C>S", {"<F8>" + a50, "2"}),
           Sends("A<1C><F8>" + a50, {"<F8>" + a50, "2"})),
      All("ExtraItem", {T(a51), N(0)}, Refuses({a51, "0"})),
      Each("ExtraItem", {T(a20), N(1)}, Sends("A<1C><F1>" + a20, {"<F1>" + a20, "1"}),
           Sends("A<1C><F1>" + a20, {"<F1>" + a20, "1"}),
           Sends("A<1C><F1>" + a20 + "<1C>S", {"<F1>" + a20, "1"}),
           Sends("A<1C><F1>" + a20, {"<F1>" + a20, "1"})),
      Each("ExtraItem", {T(a21), N(1)}, Refuses({a21, "1"}), Refuses({a21, "1"}),
           Sends("A<1C><F1>" + a21 + "<1C>S", {"<F1>" + a21, "1"}),
           Sends("A<1C><F1>" + a21, {"<F1>" + a21, "1"})),
      Each("ExtraItem", {T(a20), N(3)}, Sends("A<1C><F9>" + a20, {"<F9>" + a20, "3"}),
           Sends("A<1C><F9>" + a20, {"<F9>" + a20, "3"}),
           Sends("A<1C><F9>" + a20 + "<1C>S", {"<F9>" + a20, "3"}),
           Sends("A<1C><F9>" + a20, {"<F9>" + a20, "3"})),
      Each("ExtraItem", {T(a21), N(3)}, Refuses({a21, "3"}), Refuses({a21, "3"}),
           Sends("A<1C><F9>" + a21 + "<1C>S", {"<F9>" + a21, "3"}),
           Sends("A<1C><F9>" + a21, {"<F9>" + a21, "3"})),
      Each("ExtraItem", {T(a30), N(3)}, Refuses({a30, "3"}), Refuses({a30, "3"}),
           Sends("A<1C><F9>" + a30 + "<1C>S", {"<F9>" + a30, "3"}),
           Sends("A<1C><F9>" + a30, {"<F9>" + a30, "3"})),
      Each("ExtraItem", {T(a50), N(1)}, Refuses({a50, "1"}), Refuses({a50, "1"}),
           Sends("A<1C><F1>" + a50 + "<1C>S", {"<F1>" + a50, "1"}),
           Sends("A<1C><F1>" + a50, {"<F1>" + a50, "1"})),
      Each("ExtraItem", {T(a3), N(4)}, Sends("A<1C>aaa", {a3, "4"}), Sends("A<1C>aaa", {a3, "4"}),
           Sends("A<1C>aaa<1C>S", {a3, "4"}), Sends("A<1C>aaa", {a3, "4"})),

      // ---- CierreDiario: only "X" exactly is the X report; the newer VS90 adds "T".
      Each("CierreDiario", {T("X")}, Sends("9<1C>X<1C>P", {"X"}), Sends("9<1C>X<1C>P", {"X"}),
           Sends("9<1C>X<1C>T", {"X"}), Sends("9<1C>X<1C>P", {"X"})),
      Each("CierreDiario", {T("Z")}, Sends("9<1C>Z", {"Z"}), Sends("9<1C>Z", {"Z"}),
           Sends("9<1C>Z<1C>T", {"Z"}), Sends("9<1C>Z", {"Z"})),
      Each("CierreDiario", {T("x")}, Sends("9<1C>Z", {"x"}), Sends("9<1C>Z", {"x"}),
           Sends("9<1C>Z<1C>T", {"x"}), Sends("9<1C>Z", {"x"})),
      Each("CierreDiario", {T("")}, Sends("9<1C>Z", {""}), Sends("9<1C>Z", {""}),
           Sends("9<1C>Z<1C>T", {""}), Sends("9<1C>Z", {""})),
      Each("CierreDiario", {T(" X")}, Sends("9<1C>Z", {" X"}), Sends("9<1C>Z", {" X"}),
           Sends("9<1C>Z<1C>T", {" X"}), Sends("9<1C>Z", {" X"})),
      Each("CierreDiario", {T("XX")}, Sends("9<1C>Z", {"XX"}), Sends("9<1C>Z", {"XX"}),
           Sends("9<1C>Z<1C>T", {"XX"}), Sends("9<1C>Z", {"XX"})),

      // ---- The payment command "D" and its uses: the newer VS90 has forms of its own.
      Each("PagoCF", {T("12.5")}, Sends("D<1C><7F><1C>1250<1C>T", {"1250"}),
           Sends("D<1C><7F><1C>1250<1C>T", {"1250"}),
           Sends("D<1C>PAGOPARC<1C>1250<1C>T<1C><7F>", {"1250"}),
           Sends("D<1C><7F><1C>1250<1C>T", {"1250"})),
      Each("CancelaCF", {}, Sends("D<1C><7F><1C>0<1C>C"), Sends("D<1C><7F><1C>0<1C>C"),
           Sends("D<1C>CANCELA<1C>0<1C>C<1C><7F>"), Sends("D<1C><7F><1C>0<1C>C")),
      // The percentage discount: DescuentoCF of VS90 and of the older KR40, DescuentopF of
      // the newer KR40; the percentage is scaled to eight decimals and written back.
      Each("DescuentoCF", {T("10")}, NoMember(),
           Sends("D<1C><7F><1C>1000000000<1C>D", {"1000000000"}),
           Sends("D<1C>Descuento<1C>1000000000<1C>D", {"1000000000"}),
           Sends("D<1C><7F><1C>1000000000<1C>D", {"1000000000"})),
      Each("DescuentoCF", {T("0,5")}, NoMember(), Sends("D<1C><7F><1C>50000000<1C>D", {"50000000"}),
           Sends("D<1C>Descuento<1C>50000000<1C>D", {"50000000"}),
           Sends("D<1C><7F><1C>50000000<1C>D", {"50000000"})),
      Each("DescuentopF", {T("10")}, Sends("D<1C><7F><1C>1000000000<1C>D", {"1000000000"}),
           NoMember(), Elsewhere(), NoMember()),
      Each("DescuentopF", {T("0,5")}, Sends("D<1C><7F><1C>50000000<1C>D", {"50000000"}), NoMember(),
           Elsewhere(), NoMember()),
      // the splicing of the digits lets a point through; the decimal reading then takes it
      Each("DescuentopF", {T("1,2.5")}, Sends("D<1C><7F><1C>12.5<1C>D", {"12.5"}), NoMember(),
           Elsewhere(), NoMember()),
      // The newer VS90's discount by name: the percentage as typed, in plain form.
      NewerVS90Only("DescuentopF", {T("Desc"), T("010"), T("16")},
                    Sends("D<1C>Desc<1C>10<1C>P<1C>16", {"Desc", "10", "16"}), Elsewhere()),
      NewerVS90Only("DescuentopF", {T(""), T("1.50"), T("")},
                    Sends("D<1C><1C>1.5<1C>P<1C>", {"", "1.5", ""}), Elsewhere()),

      // ---- Status: StatusIF on VS90 and the older KR40, StatusTM on the newer VS90 (two
      // NUL characters replace the type).
      Each("StatusIF", {T("N")}, NoMember(), Sends("8<1C>N", {"N"}), Sends("8<1C>N", {"N"}),
           Sends("8<1C>N", {"N"})),
      Each("StatusIF", {T("")}, NoMember(), Sends("8<1C>", {""}), Sends("8<1C>", {""}),
           Sends("8<1C>", {""})),
      NewerVS90Only("StatusTM", {T("N")}, Sends("<05><07>", {"<00><00>"})),
      NewerVS90Only("StatusTM", {T("n")}, Refuses({"n"})),
      NewerVS90Only("StatusTM", {T("NN")}, Refuses({"NN"})),
      NewerVS90Only("StatusTM", {T("")}, Refuses({""})),

      // ---- Members alike in all four controls.
      All("CerrarCF", {}, Sends("E")),
      Each("SubTotal", {}, Sends("C"), Sends("C"), Elsewhere(), Elsewhere()),
      // The example of the protocol description: Pan, 2, 1.5, 12.
      All("Item", {T("Pan"), N(0), T("2"), T("1.5"), T("12")},
          Sends("B<1C>Pan<1C>2000<1C>150<1C>1200<1C>M", {"Pan", "0", "2000", "150", "1200"})),
      All("Item", {T("Pan"), N(1), T("0,5"), T("10,25"), T("0"), N(1)},
          Sends("B<1C><F1>Pan<1C>0500<1C>1025<1C>0<1C>m",
                {"<F1>Pan", "1", "0500", "1025", "0", "1"})),
      All("Item", {T("Pan"), N(4), T("1.2345"), T("-1.5"), T("12."), N(2)},
          Sends("B<1C>Pan<1C>1234<1C>-150<1C>1200<1C>M",
                {"Pan", "4", "1234", "-150", "1200", "2"})),
      All("Item", {T(a100), N(3), T("1"), T("1"), T("1")},
          Sends("B<1C><F9>" + a100 + "<1C>1000<1C>100<1C>100<1C>M",
                {"<F9>" + a100, "3", "1000", "100", "100"})),
      All("AbrirDNF", {}, Sends("H")),
      All("TextoDNF", {T("")}, Sends("I<1C>", {""})),
      All("TextoDNF", {T(a100)}, Sends("I<1C>" + a100, {a100})),
      All("CerrarDNF", {}, Sends("J")),
      All("ReporteMemoriaFecha", {T("990101"), T("991231"), T("1")},
          Sends(":<1C>990101<1C>991231<1C>1", {"990101", "991231", "1"})),
      All("ReporteMemoriaFecha", {T("990101"), T(""), T("")},
          Sends(":<1C>990101<1C><1C>", {"990101", "", ""})),
      All("ReporteMemoriaZ", {T("0001"), T("0010")}, Sends(";<1C>0001<1C>0010", {"0001", "0010"})),
      All("ObtenerZ", {T("0012")}, Sends(";<1C>0012<1C>0012<1C>C", {"0012"})),
      All("FeedPaper", {N(1)}, Sends("P", {"1"})),
      All("CutPaper", {}, Sends("K")),
      All("EstableceFechaHora", {T("991231"), T("25:61")},
          Sends("X<1C>991231<1C>25:61", {"991231", "25:61"})),
      All("LeeFechaHora", {}, Sends("Y")),
      All("ObtenerSerial", {}, Sends("<80>")),
      All("AbrirGabetaDinero", {N(1)}, Sends("{", {"1"})),
      All("AbrirGavetaDinero", {N(2)}, Sends("|", {"2"})),

      // ---- Header and footer lines: at most 40 characters, 10 (headers) or 15 (footers)
      // with efecto 1 or 3; a single space becomes the empty-field mark.
      All("Encabezados", {T("1"), T(" "), N(1)},
          Sends("]<1C>1<1C><F1><7F>", {"1", "<F1><7F>", "1"})),
      All("Encabezados", {T("2"), T("  ")}, Sends("]<1C>2<1C>  ", {"2", "  "})),
      All("Encabezados", {T("3"), T(" ")}, Sends("]<1C>3<1C><7F>", {"3", "<7F>"})),
      All("Encabezados", {T("1"), T(a40), N(0)}, Sends("]<1C>1<1C>" + a40, {"1", a40, "0"})),
      All("Encabezados", {T("1"), T(a40), N(2)},
          Sends("]<1C>1<1C><F8>" + a40, {"1", "<F8>" + a40, "2"})),
      All("Encabezados", {T("1"), T(a40), N(4)},
          Sends("]<1C>1<1C><F2>" + a40, {"1", "<F2>" + a40, "4"})),
      All("Encabezados", {T("1"), T(a41), N(0)}, Refuses({"1", a41, "0"})),
      All("Encabezados", {T("x"), T(a10), N(1)},
          Sends("]<1C>x<1C><F1>" + a10, {"x", "<F1>" + a10, "1"})),
      All("Encabezados", {T("x"), T(a11), N(3)}, Refuses({"x", a11, "3"})),
      All("PiePagina", {T("9"), T(a15), N(3)},
          Sends("^<1C>9<1C><F9>" + a15, {"9", "<F9>" + a15, "3"})),
      All("PiePagina", {T("9"), T(a16), N(1)}, Refuses({"9", a16, "1"})),
      All("PiePagina", {T("9"), T(a16), N(2)},
          Sends("^<1C>9<1C><F8>" + a16, {"9", "<F8>" + a16, "2"})),
      All("PiePagina", {T("9"), T(a41), N(4)}, Refuses({"9", a41, "4"})),

      // ---- Members of VS90 alone: the totals, the slip station, cheques and endorsements.
      VS90Only("TotalizarCF", {}, Sends("E<1C>A")),
      VS90Only("SlipActivar", {}, Sends("<A0>")),
      VS90Only("SlipDesactivar", {}, Sends("<A1>")),
      VS90Only("Cheque", {T("1.234,56"), T("Juan Perez"), T("991231")},
               Sends("<AA><1C>1.234,56<1C>Juan Perez<1C>991231<1C>",
                     {"1.234,56", "Juan Perez", "991231"})),
      VS90Only("Endoso", {T(""), T(""), T("")}, Sends("<AB><1C><1C><1C><1C>", {"", "", ""})),
      VS90Only("Endoso", {T("Ana"), T("V-1"), T("0212")},
               Sends("<AB><1C>Ana<1C>V-1<1C>0212<1C>", {"Ana", "V-1", "0212"})),
  };
  return table;
}

}  // namespace fiscal::conformance
