// Command bodies on the wire, side by side for KR40 and VS90 of both libraries: for each
// call, the body sent (or nothing, when a check refuses it), the result, and what the
// caller's variables hold afterwards. Bodies are written with "<hh>" for a byte given in
// hexadecimal: <1C> is the field separator, <7F> the empty-field mark.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/command_rig.h"

namespace fiscal::testing {
namespace {

// What one call gave back. The lambdas fill it after the call returns, so the texts are copies
// taken once the control has written to its arguments, and they stay readable when the rig is
// gone.
struct Outcome {
  bool result;
  // Compared by position with Expect::after, so a row lists its variables in the same order in
  // both places. Number arguments such as efecto are left out, and their value after the call is
  // not compared.
  std::vector<Text> after;  // the caller's variables after the call
};

// What Check compares one call with. Both members are written in the "<hh>" notation and turned
// into bytes there, so a row can give the same byte as a plain character or in hexadecimal.
struct Expect {
  // It also fixes the result: a body demands true, nullopt demands false. A call that sends its
  // body and still returns false cannot be written as a row.
  std::optional<std::string> body;  // nullopt: the call is refused and sends nothing
  // One text for each variable in Outcome::after, even where the call leaves it alone; a different
  // count ends the check. Empty fits only calls whose lambda returns no variables.
  std::vector<std::string> after;
};

// For calls that pass their checks. The variables often differ from what was passed in, because
// scaled amounts and leading marks are written back: "12.5" becomes "1250".
Expect Sends(std::string body, std::vector<std::string> after = {}) {
  return {std::move(body), std::move(after)};
}
// For calls that a check stops. The texts given here are the ones passed in, which shows that the
// check comes before any rewriting: a refused 21-character text with efecto 3 does not come back
// with "<F9>" in front.
Expect Refuses(std::vector<std::string> after = {}) {
  return {std::nullopt, std::move(after)};
}

// One call and its four expected outcomes. It is filled by position, so the order of the members
// matters to the helpers below. The helpers keep the two functions and the four expectations in
// step.
struct Row {
  std::string what;
  std::function<Outcome(KR40&)> kr40;  // empty: KR40 has no such member
  std::function<Outcome(VS90&)> vs90;  // empty: VS90 has no such member
  // For a class whose function is empty these hold a default Expect, which looks just like a
  // refusal. RunRows tests the function first, so such a value is not compared with anything.
  Expect kr40_newer, kr40_older, vs90_newer, vs90_older;
};

// A member both classes have, with the bodies of KR40 newer, KR40 older, VS90 newer and
// VS90 older.
template <class F>
Row Both(std::string what, F f, Expect kn, Expect ko, Expect vn, Expect vo) {
  // The same callable is stored twice, once for each control type. A generic lambda is therefore
  // compiled for KR40 and for VS90, and a row whose member or argument list exists in only one of
  // them does not compile here.
  return {std::move(what), f, f, std::move(kn), std::move(ko), std::move(vn), std::move(vo)};
}
// A member that behaves alike in all four controls.
template <class F>
Row All(std::string what, F f, const Expect& e) {
  // The expectation comes in by const reference and is copied four times, because Both takes its
  // expectations by value and moves them on.
  return Both(std::move(what), f, e, e, e, e);
}
// For members that KR40 alone has, or has with its own argument list. The callable only has to
// accept a KR40.
template <class F>
Row KR40Only(std::string what, F f, Expect kn, Expect ko) {
  // The nullptr makes an empty std::function, which RunRows reads as "skip VS90".
  return {std::move(what), f, nullptr, std::move(kn), std::move(ko), {}, {}};
}
// The counterpart for VS90. It also serves DescuentopF, which takes three texts here and one on
// KR40, so that no single lambda could call both.
template <class F>
Row VS90Only(std::string what, F f, Expect vn, Expect vo) {
  // The two empty expectations come first, since the KR40 pair precedes the VS90 pair in Row.
  return {std::move(what), nullptr, f, {}, {}, std::move(vn), std::move(vo)};
}

// Builds texts of an exact length for the limit checks. Rows put one text at the limit and one a
// character longer, such as 40 and 41.
std::string Chars(size_t n, char c = 'a') {
  return std::string(n, c);
}

// Runs one row on one control and edition. The rig is new each time and answers with its default
// status words "0000" and "0000", so no row depends on what an earlier one sent or stored, and a
// false result comes from the call and not from a silent printer.
template <class C>
void Check(const Row& row, const std::function<Outcome(C&)>& call, Edition edition,
           const Expect& expect, const char* label) {
  // One loop runs all rows, so without this trace a failure would not tell which row and which of
  // the four controls it belongs to.
  SCOPED_TRACE(row.what + " on " + label);
  Rig<C> rig(edition);
  const Outcome out = call(*rig);
  // Read after the call, when the port holds whatever was written. Framing is already stripped, so
  // the sequence byte and checksum play no part in the comparison.
  const std::vector<Text> bodies = rig.Bodies();
  if (expect.body) {
    EXPECT_TRUE(out.result);
    // Must be an ASSERT, since the next line reads bodies[0]. Exactly one also rules out a
    // repeated request. A failure leaves only this Check; RunRows goes on with the next control or
    // row.
    ASSERT_EQ(bodies.size(), 1u);
    // The expected text goes to bytes and back so that both sides have one spelling: "<44>" and
    // "D" then compare equal. It also keeps control bytes readable in the failure message.
    EXPECT_EQ(Printable(bodies[0]), Printable(FromPrintable(*expect.body)));
  } else {
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(bodies.empty());
    // Salida is still empty, as the refused call was the first one on this control.
    EXPECT_EQ(rig->Salida, "");
  }
  // An ASSERT again, because the loop indexes out.after by the size of the expected list.
  ASSERT_EQ(out.after.size(), expect.after.size());
  for (size_t i = 0; i < expect.after.size(); ++i) {
    EXPECT_EQ(Printable(out.after[i]), Printable(FromPrintable(expect.after[i])))
        << "variable " << i;
  }
}

// Gives each row up to four runs, the newer edition before the older for each class. A row with
// both functions empty would run nothing and pass.
void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Calling an empty std::function throws std::bad_function_call, so this test has to come
    // before the runs.
    if (row.kr40) {
      Check<KR40>(row, row.kr40, Edition::Newer, row.kr40_newer, "KR40 (newer)");
      Check<KR40>(row, row.kr40, Edition::Older, row.kr40_older, "KR40 (older)");
    }
    if (row.vs90) {
      Check<VS90>(row, row.vs90, Edition::Newer, row.vs90_newer, "VS90 (newer)");
      Check<VS90>(row, row.vs90, Edition::Older, row.vs90_older, "VS90 (older)");
    }
  }
}

// The body when each AbrirCF argument is given. The arguments are R, J1, T, N, S, F, H in call
// order, but T moves from third place to the seventh field. Two marks without a variable of their
// own fill the eighth and ninth fields.
const std::string kNine = "@<1C>R<1C>J1<1C>N<1C>S<1C>F<1C>H<1C>T<1C><7F><1C><7F>";
// The same fields with one closing mark less, eight in all, for the three controls other than the
// newer VS90.
const std::string kEight = "@<1C>R<1C>J1<1C>N<1C>S<1C>F<1C>H<1C>T<1C><7F>";

TEST(CommandBodiesTest, MembersThatDifferBetweenClassesAndLibraries) {
  const std::string marks8 = "@<1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C><7F>";
  const std::string marks9 = marks8 + "<1C><7F>";
  // Empty variables do not stay empty: the mark sent for each is also written back to the caller.
  // There are seven because the remaining marks in the body have no variable behind them.
  const std::vector<std::string> seven_marks(7, "<7F>");
  // Makes the call for a given length and efecto. The inner lambda captures by copy, since it is
  // kept in a Row long after this one's parameters are gone, and its auto& parameter lets it serve
  // both classes.
  const auto extra = [](size_t length, int16_t efecto) {
    return [=](auto& c) {
      // Built anew inside the call, so each of the four runs starts from the same text although a
      // run may put a mark in front of it.
      Text text = Chars(length);
      int16_t e = efecto;
      const bool r = c.ExtraItem(text, e);
      return Outcome{r, {text}};
    };
  };
  // Returns the tipo as well, to show that it is only compared and not normalised: "x" leads to
  // the Z report and still reads "x" afterwards.
  const auto cierre = [](const char* tipo) {
    return [=](auto& c) {
      Text t = tipo;
      const bool r = c.CierreDiario(t);
      return Outcome{r, {t}};
    };
  };
  // The percentage is scaled by eight decimals, so "10" becomes "1000000000". For "0,5" the splice
  // alone would give "050000000"; the expected "50000000" has lost the leading zero because the
  // spliced text is then read as a number.
  const auto descuento = [](const char* porcentaje) {
    return [=](auto& c) {
      Text p = porcentaje;
      const bool r = c.DescuentoCF(p);
      return Outcome{r, {p}};
    };
  };
  // Lengths on both sides of the ExtraItem limits: 20 and 21, 40 and 41, 50 and 51. The limit
  // counts the text before its mark is added, so 50 characters with efecto 2 pass although 51
  // bytes follow the separator.
  const std::string a41 = Chars(41), a40 = Chars(40), a50 = Chars(50), a30 = Chars(30),
                    a20 = Chars(20), a21 = Chars(21), a51 = Chars(51);
  RunRows({
      // AbrirCF: an empty-field mark for each empty parameter, the Tipo in the seventh field.
      Both(
          "AbrirCF()",
          [](auto& c) {
            return Outcome{c.AbrirCF(), {}};
          },
          Sends(marks8), Sends(marks8), Sends(marks9), Sends(marks8)),
      Both(
          "AbrirCF with seven empty variables",
          [](auto& c) {
            Text r, rif, tipo, ncd, sm, f, h;
            const bool ok = c.AbrirCF(r, rif, tipo, ncd, sm, f, h);
            return Outcome{ok, {r, rif, tipo, ncd, sm, f, h}};
          },
          Sends(marks8, seven_marks), Sends(marks8, seven_marks), Sends(marks9, seven_marks),
          Sends(marks8, seven_marks)),
      Both(
          "AbrirCF with every parameter",
          [](auto& c) {
            // Each argument has a different text, so two swapped fields would show up in the body.
            Text r = "R", rif = "J1", tipo = "T", ncd = "N", sm = "S", f = "F", h = "H";
            const bool ok = c.AbrirCF(r, rif, tipo, ncd, sm, f, h);
            return Outcome{ok, {r, rif, tipo, ncd, sm, f, h}};
          },
          Sends(kEight, {"R", "J1", "T", "N", "S", "F", "H"}),
          Sends(kEight, {"R", "J1", "T", "N", "S", "F", "H"}),
          Sends(kNine, {"R", "J1", "T", "N", "S", "F", "H"}),
          Sends(kEight, {"R", "J1", "T", "N", "S", "F", "H"})),
      Both(
          "AbrirCF with only Tipo",
          [](auto& c) {
            // Only the third argument is a variable; the first two are passed as {} and the last
            // four are left out. Both kinds are sent as marks, just like empty variables, so six
            // marks stand before the T.
            Text tipo = "T";
            const bool ok = c.AbrirCF({}, {}, tipo);
            return Outcome{ok, {tipo}};
          },
          Sends("@<1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C>T<1C><7F>", {"T"}),
          Sends("@<1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C>T<1C><7F>", {"T"}),
          Sends("@<1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C>T<1C><7F><1C><7F>", {"T"}),
          Sends("@<1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C><7F><1C>T<1C><7F>", {"T"})),

      // ExtraItem: limits of 50 (40 on the older KR40) and, on KR40, 20 for efecto 1 or 3;
      // VS90 of the newer library adds the field "S".
      Both("ExtraItem 40 characters, efecto 0", extra(40, 0), Sends("A<1C>" + a40, {a40}),
           Sends("A<1C>" + a40, {a40}), Sends("A<1C>" + a40 + "<1C>S", {a40}),
           Sends("A<1C>" + a40, {a40})),
      Both("ExtraItem 41 characters, efecto 0", extra(41, 0), Sends("A<1C>" + a41, {a41}),
           Refuses({a41}), Sends("A<1C>" + a41 + "<1C>S", {a41}), Sends("A<1C>" + a41, {a41})),
      Both("ExtraItem 50 characters, efecto 2", extra(50, 2),
           Sends("A<1C><F8>" + a50, {"<F8>" + a50}), Refuses({a50}),
           Sends("A<1C><F8>" + a50 + "<1C>S", {"<F8>" + a50}),
           Sends("A<1C><F8>" + a50, {"<F8>" + a50})),
      Both("ExtraItem 51 characters, efecto 0", extra(51, 0), Refuses({a51}), Refuses({a51}),
           Refuses({a51}), Refuses({a51})),
      Both("ExtraItem 20 characters, efecto 1", extra(20, 1),
           Sends("A<1C><F1>" + a20, {"<F1>" + a20}), Sends("A<1C><F1>" + a20, {"<F1>" + a20}),
           Sends("A<1C><F1>" + a20 + "<1C>S", {"<F1>" + a20}),
           Sends("A<1C><F1>" + a20, {"<F1>" + a20})),
      Both("ExtraItem 21 characters, efecto 3", extra(21, 3), Refuses({a21}), Refuses({a21}),
           Sends("A<1C><F9>" + a21 + "<1C>S", {"<F9>" + a21}),
           Sends("A<1C><F9>" + a21, {"<F9>" + a21})),
      Both("ExtraItem 30 characters, efecto 3", extra(30, 3), Refuses({a30}), Refuses({a30}),
           Sends("A<1C><F9>" + a30 + "<1C>S", {"<F9>" + a30}),
           Sends("A<1C><F9>" + a30, {"<F9>" + a30})),
      Both("ExtraItem 50 characters, efecto 1", extra(50, 1), Refuses({a50}), Refuses({a50}),
           Sends("A<1C><F1>" + a50 + "<1C>S", {"<F1>" + a50}),
           Sends("A<1C><F1>" + a50, {"<F1>" + a50})),
      Both("ExtraItem efecto 4", extra(3, 4), Sends("A<1C>aaa", {"aaa"}),
           Sends("A<1C>aaa", {"aaa"}), Sends("A<1C>aaa<1C>S", {"aaa"}), Sends("A<1C>aaa", {"aaa"})),

      // CierreDiario: only "X" exactly is the X report.
      Both("CierreDiario X", cierre("X"), Sends("9<1C>X<1C>P", {"X"}), Sends("9<1C>X<1C>P", {"X"}),
           Sends("9<1C>X<1C>T", {"X"}), Sends("9<1C>X<1C>P", {"X"})),
      Both("CierreDiario x", cierre("x"), Sends("9<1C>Z", {"x"}), Sends("9<1C>Z", {"x"}),
           Sends("9<1C>Z<1C>T", {"x"}), Sends("9<1C>Z", {"x"})),
      Both("CierreDiario empty", cierre(""), Sends("9<1C>Z", {""}), Sends("9<1C>Z", {""}),
           Sends("9<1C>Z<1C>T", {""}), Sends("9<1C>Z", {""})),
      Both("CierreDiario ' X'", cierre(" X"), Sends("9<1C>Z", {" X"}), Sends("9<1C>Z", {" X"}),
           Sends("9<1C>Z<1C>T", {" X"}), Sends("9<1C>Z", {" X"})),
      Both("CierreDiario XX", cierre("XX"), Sends("9<1C>Z", {"XX"}), Sends("9<1C>Z", {"XX"}),
           Sends("9<1C>Z<1C>T", {"XX"}), Sends("9<1C>Z", {"XX"})),

      // The payment command "D" and its uses.
      Both(
          "PagoCF 12.5",
          [](auto& c) {
            // Two decimals: the "5" is padded to "50" and joined to "12", giving "1250". The
            // caller's variable holds the scaled text afterwards, so passing it again would scale
            // it again.
            Text m = "12.5";
            const bool r = c.PagoCF(m);
            return Outcome{r, {m}};
          },
          Sends("D<1C><7F><1C>1250<1C>T", {"1250"}), Sends("D<1C><7F><1C>1250<1C>T", {"1250"}),
          Sends("D<1C>PAGOPARC<1C>1250<1C>T<1C><7F>", {"1250"}),
          Sends("D<1C><7F><1C>1250<1C>T", {"1250"})),
      Both(
          "CancelaCF",
          [](auto& c) {
            return Outcome{c.CancelaCF(), {}};
          },
          Sends("<44><1C><7F><1C><30><1C><43>"), Sends("<44><1C><7F><1C><30><1C><43>"),
          Sends("<44><1C><43><41><4E><43><45><4C><41><1C><30><1C><43><1C><7F>"),
          Sends("<44><1C><7F><1C><30><1C><43>")),
      Both("DescuentoCF 10", descuento("10"), Sends("D<1C><7F><1C>1000000000<1C>D", {"1000000000"}),
           Sends("D<1C><7F><1C>1000000000<1C>D", {"1000000000"}),
           Sends("D<1C>Descuento<1C>1000000000<1C>D", {"1000000000"}),
           Sends("D<1C><7F><1C>1000000000<1C>D", {"1000000000"})),
      Both("DescuentoCF 0,5", descuento("0,5"), Sends("D<1C><7F><1C>50000000<1C>D", {"50000000"}),
           Sends("D<1C><7F><1C>50000000<1C>D", {"50000000"}),
           Sends("D<1C>Descuento<1C>50000000<1C>D", {"50000000"}),
           Sends("D<1C><7F><1C>50000000<1C>D", {"50000000"})),
  });
}

// Rows for members that one class lacks or declares with other arguments. The two libraries agree
// in each of these rows, so the newer and older expectations are the same.
TEST(CommandBodiesTest, MembersOfOneClass) {
  // Takes a KR40& and not auto&, because only that class has DescuentopF with a single text.
  const auto descuento_kr40 = [](const char* porcentaje) {
    return [=](KR40& c) {
      Text p = porcentaje;
      const bool r = c.DescuentopF(p);
      return Outcome{r, {p}};
    };
  };
  // In the "1,2.5" row the comma wins and "2.5" counts as the decimals. Padded to eight characters
  // it is "2.500000", the splice gives "12.500000", and reading that as a number leaves "12.5".
  // The result is sent with its point and without the factor of 10^8.
  RunRows({
      KR40Only("DescuentopF 10", descuento_kr40("10"),
               Sends("D<1C><7F><1C>1000000000<1C>D", {"1000000000"}),
               Sends("D<1C><7F><1C>1000000000<1C>D", {"1000000000"})),
      KR40Only("DescuentopF 0,5", descuento_kr40("0,5"),
               Sends("D<1C><7F><1C>50000000<1C>D", {"50000000"}),
               Sends("D<1C><7F><1C>50000000<1C>D", {"50000000"})),
      // the splicing path lets a point through; the decimal reading then takes it
      KR40Only("DescuentopF 1,2.5", descuento_kr40("1,2.5"),
               Sends("D<1C><7F><1C>12.5<1C>D", {"12.5"}),
               Sends("D<1C><7F><1C>12.5<1C>D", {"12.5"})),
      KR40Only(
          "SubTotal",
          [](KR40& c) {
            return Outcome{c.SubTotal(), {}};
          },
          Sends("C"), Sends("C")),
      VS90Only(
          "DescuentopF Desc 010 16",
          [](VS90& c) {
            // The percentage is read as a number and written back in its shortest form, so "010"
            // becomes "10". Unlike the one-text DescuentopF it is not scaled. Name and tax go out
            // as given.
            Text n = "Desc", p = "010", iva = "16";
            const bool r = c.DescuentopF(n, p, iva);
            return Outcome{r, {n, p, iva}};
          },
          Sends("D<1C>Desc<1C>10<1C>P<1C>16", {"Desc", "10", "16"}),
          Sends("D<1C>Desc<1C>10<1C>P<1C>16", {"Desc", "10", "16"})),
      VS90Only(
          "DescuentopF with empty name and tax, 1.50",
          [](VS90& c) {
            // Empty name and tax give empty fields here, not the "<7F>" mark that AbrirCF puts in,
            // and both variables stay empty. "1.50" loses its last zero through the same reading
            // as a number.
            Text n, p = "1.50", iva;
            const bool r = c.DescuentopF(n, p, iva);
            return Outcome{r, {n, p, iva}};
          },
          Sends("D<1C><1C>1.5<1C>P<1C>", {"", "1.5", ""}),
          Sends("D<1C><1C>1.5<1C>P<1C>", {"", "1.5", ""})),
      VS90Only(
          "StatusTM N",
          [](VS90& c) {
            // The second byte follows the command byte without a separator, so it is not a field.
            // On success the argument is also the output: "N" is replaced by two zero bytes.
            Text t = "N";
            const bool r = c.StatusTM(t);
            return Outcome{r, {t}};
          },
          Sends("<05><07>", {"<00><00>"}), Sends("<05><07>", {"<00><00>"})),
      VS90Only(
          "StatusTM n",
          [](VS90& c) {
            // The comparison is case-sensitive, and the refused variable keeps its "n".
            Text t = "n";
            const bool r = c.StatusTM(t);
            return Outcome{r, {t}};
          },
          Refuses({"n"}), Refuses({"n"})),
      VS90Only(
          "StatusTM NN",
          [](VS90& c) {
            // The whole text has to match; beginning with "N" is not enough.
            Text t = "NN";
            const bool r = c.StatusTM(t);
            return Outcome{r, {t}};
          },
          Refuses({"NN"}), Refuses({"NN"})),
      VS90Only(
          "StatusTM empty",
          [](VS90& c) {
            // Empty is refused as well, whereas StatusIF sends an empty text as an empty field.
            Text t;
            const bool r = c.StatusTM(t);
            return Outcome{r, {t}};
          },
          Refuses({""}), Refuses({""})),
      VS90Only(
          "TotalizarCF",
          [](VS90& c) {
            return Outcome{c.TotalizarCF(), {}};
          },
          Sends("<45><1C><41>"), Sends("<45><1C><41>")),
      VS90Only(
          "SlipActivar",
          [](VS90& c) {
            return Outcome{c.SlipActivar(), {}};
          },
          Sends("<A0>"), Sends("<A0>")),
      VS90Only(
          "SlipDesactivar",
          [](VS90& c) {
            return Outcome{c.SlipDesactivar(), {}};
          },
          Sends("<A1>"), Sends("<A1>")),
      VS90Only(
          "Cheque with a decimal comma",
          [](VS90& c) {
            // The amount is sent exactly as written, with both separators, and is not scaled as in
            // the payment commands. The body ends in a separator, which leaves one more empty
            // field after the date.
            Text m = "1.234,56", n = "Juan Perez", f = "991231";
            const bool r = c.Cheque(m, n, f);
            return Outcome{r, {m, n, f}};
          },
          Sends("<AA><1C>1.234,56<1C>Juan Perez<1C>991231<1C>",
                {"1.234,56", "Juan Perez", "991231"}),
          Sends("<AA><1C>1.234,56<1C>Juan Perez<1C>991231<1C>",
                {"1.234,56", "Juan Perez", "991231"})),
      VS90Only(
          "Endoso with three empty texts",
          [](VS90& c) {
            // Three empty texts and the closing separator make four empty fields. No mark takes
            // their place, so the field positions rest on the separators alone.
            Text n, ced, tel;
            const bool r = c.Endoso(n, ced, tel);
            return Outcome{r, {n, ced, tel}};
          },
          Sends("<AB><1C><1C><1C><1C>", {"", "", ""}), Sends("<AB><1C><1C><1C><1C>", {"", "", ""})),
      VS90Only(
          "Endoso",
          [](VS90& c) {
            Text n = "Ana", ced = "V-1", tel = "0212";
            const bool r = c.Endoso(n, ced, tel);
            return Outcome{r, {n, ced, tel}};
          },
          Sends("<AB><1C>Ana<1C>V-1<1C>0212<1C>", {"Ana", "V-1", "0212"}),
          Sends("<AB><1C>Ana<1C>V-1<1C>0212<1C>", {"Ana", "V-1", "0212"})),
  });
}

TEST(CommandBodiesTest, MembersAlikeInAllFourControls) {
  // The pointers are captured, not the characters, so each text has to live until RunRows is done.
  // That holds for literals and for a100, a local of this test. A missing tipo selects the call
  // without the last argument.
  const auto item = [](const char* des, int16_t efecto, const char* cant, const char* monto,
                       const char* tasa, std::optional<int16_t> tipo) {
    return [=](auto& c) {
      // The captured values are const inside the lambda, while the call writes to its arguments.
      // Fresh variables give it something to write to and leave the captures unchanged for the
      // next control.
      Text d = des, q = cant, m = monto, t = tasa;
      int16_t e = efecto;
      bool r;
      // Leaving Tipo out gives the same last field as Tipo 2, "M"; Tipo 1 gives "m".
      if (tipo) {
        int16_t tp = *tipo;
        r = c.Item(d, e, q, m, t, tp);
      } else {
        r = c.Item(d, e, q, m, t);
      }
      // Description and amounts come back changed: efecto 1 puts "<F1>" before "Pan", and the
      // quantity "0,5" with its three decimals becomes "0500".
      return Outcome{r, {d, q, m, t}};
    };
  };
  // One helper for both kinds of line, chosen by header. The text is a std::string captured by
  // copy, so results of Chars can be passed without regard to their lifetime.
  const auto line = [](bool header, const char* numero, std::string text,
                       std::optional<int16_t> efecto) {
    return [=](auto& c) {
      Text n = numero, t = text;
      bool r;
      // An omitted efecto adds no mark, as with 0.
      if (efecto) {
        int16_t e = *efecto;
        r = header ? c.Encabezados(n, t, e) : c.PiePagina(n, t, e);
      } else {
        r = header ? c.Encabezados(n, t) : c.PiePagina(n, t);
      }
      return Outcome{r, {n, t}};
    };
  };
  // For members that take texts only. The member is itself a generic lambda that picks its
  // arguments from the vector by index, so args needs at least as many entries as it reads. The
  // whole vector is returned, which makes each entry part of the comparison.
  const auto texts = [](auto member, std::vector<std::string> args) {
    return [=](auto& c) {
      std::vector<Text> v;
      // Converted inside the call, so each control gets its own copy, and arguments may use the
      // "<hh>" notation too.
      for (const std::string& a : args) v.push_back(FromPrintable(a));
      const bool r = member(c, v);
      return Outcome{r, v};
    };
  };
  // Header and footer share a limit of 40 for efecto 0, 2 and 4. With efecto 1 or 3 the header
  // takes 10 characters and the footer 15, so the rows use 10, 11, 15 and 16. The 100-character
  // text shows members without such a limit.
  const std::string a10 = Chars(10), a11 = Chars(11), a15 = Chars(15), a16 = Chars(16),
                    a40 = Chars(40), a41 = Chars(41), a100 = Chars(100);
  // Item scales the quantity by three decimals and price and tax by two, cutting what is left
  // over: "1.2345" becomes "1234". Dates and times are passed on unchecked, so "25:61" is sent. A
  // header text of exactly one space becomes the empty-field mark, while two spaces stay. Efecto 4
  // adds "<F2>" to these lines but nothing to an Item.
  RunRows({
      All(
          "CerrarCF",
          [](auto& c) {
            return Outcome{c.CerrarCF(), {}};
          },
          Sends("E")),
      // The example of the protocol description: Pan, 2, 1.5, 12.
      All("Item Pan 2 1.5 12", item("Pan", 0, "2", "1.5", "12", std::nullopt),
          Sends("<42><1C><50><61><6E><1C><32><30><30><30><1C><31><35><30><1C><31><32><30><30><1C>"
                "<4D>",
                {"Pan", "2000", "150", "1200"})),
      All("Item efecto 1, Tipo 1", item("Pan", 1, "0,5", "10,25", "0", int16_t{1}),
          Sends("B<1C><F1>Pan<1C>0500<1C>1025<1C>0<1C>m", {"<F1>Pan", "0500", "1025", "0"})),
      All("Item efecto 4, Tipo 2", item("Pan", 4, "1.2345", "-1.5", "12.", int16_t{2}),
          Sends("B<1C>Pan<1C>1234<1C>-150<1C>1200<1C>M", {"Pan", "1234", "-150", "1200"})),
      All("Item efecto 3 with 100 characters", item(a100.c_str(), 3, "1", "1", "1", std::nullopt),
          Sends("B<1C><F9>" + a100 + "<1C>1000<1C>100<1C>100<1C>M",
                {"<F9>" + a100, "1000", "100", "100"})),
      All(
          "AbrirDNF",
          [](auto& c) {
            return Outcome{c.AbrirDNF(), {}};
          },
          Sends("H")),
      All("TextoDNF empty", texts([](auto& c, auto& v) { return c.TextoDNF(v[0]); }, {""}),
          Sends("<49><1C>", {""})),
      All("TextoDNF long", texts([](auto& c, auto& v) { return c.TextoDNF(v[0]); }, {a100}),
          Sends("I<1C>" + a100, {a100})),
      All(
          "CerrarDNF",
          [](auto& c) {
            return Outcome{c.CerrarDNF(), {}};
          },
          Sends("J")),
      All("ReporteMemoriaFecha",
          texts([](auto& c, auto& v) { return c.ReporteMemoriaFecha(v[0], v[1], v[2]); },
                {"990101", "991231", "1"}),
          Sends(":<1C>990101<1C>991231<1C>1", {"990101", "991231", "1"})),
      All("ReporteMemoriaFecha with empty texts",
          texts([](auto& c, auto& v) { return c.ReporteMemoriaFecha(v[0], v[1], v[2]); },
                {"990101", "", ""}),
          Sends(":<1C>990101<1C><1C>", {"990101", "", ""})),
      All("ReporteMemoriaZ",
          texts([](auto& c, auto& v) { return c.ReporteMemoriaZ(v[0], v[1]); }, {"0001", "0010"}),
          Sends(";<1C>0001<1C>0010", {"0001", "0010"})),
      All("ObtenerZ 0012", texts([](auto& c, auto& v) { return c.ObtenerZ(v[0]); }, {"0012"}),
          Sends("<3B><1C><30><30><31><32><1C><30><30><31><32><1C><43>", {"0012"})),
      All(
          "CutPaper",
          [](auto& c) {
            return Outcome{c.CutPaper(), {}};
          },
          Sends("K")),
      All("EstableceFechaHora",
          texts([](auto& c, auto& v) { return c.EstableceFechaHora(v[0], v[1]); },
                {"991231", "25:61"}),
          Sends("X<1C>991231<1C>25:61", {"991231", "25:61"})),
      All(
          "LeeFechaHora",
          [](auto& c) {
            // The rig replies with its two status words and no further fields, and the call still
            // has to return true.
            return Outcome{c.LeeFechaHora(), {}};
          },
          Sends("Y")),
      All(
          "ObtenerSerial",
          [](auto& c) {
            return Outcome{c.ObtenerSerial(), {}};
          },
          Sends("<80>")),
      All("StatusIF N", texts([](auto& c, auto& v) { return c.StatusIF(v[0]); }, {"N"}),
          Sends("<38><1C><4E>", {"N"})),
      All("StatusIF empty", texts([](auto& c, auto& v) { return c.StatusIF(v[0]); }, {""}),
          Sends("<38><1C>", {""})),
      All(
          "AbrirGabetaDinero 1",
          [](auto& c) {
            // The drawer number is not sent as a field; it selects the command byte, and the body
            // is that byte alone.
            int16_t n = 1;
            return Outcome{c.AbrirGabetaDinero(n), {}};
          },
          Sends("{")),
      All(
          "AbrirGavetaDinero 2",
          [](auto& c) {
            // The other spelling of the member, used here with the second drawer.
            int16_t n = 2;
            return Outcome{c.AbrirGavetaDinero(n), {}};
          },
          Sends("<7C>")),

      // Header and footer lines.
      All("Encabezados single space, efecto 1", line(true, "1", " ", int16_t{1}),
          Sends("<5D><1C><31><1C><F1><7F>", {"1", "<F1><7F>"})),
      All("Encabezados two spaces", line(true, "2", "  ", std::nullopt),
          Sends("]<1C>2<1C>  ", {"2", "  "})),
      All("Encabezados single space, efecto omitted", line(true, "3", " ", std::nullopt),
          Sends("]<1C>3<1C><7F>", {"3", "<7F>"})),
      All("Encabezados 40 characters, efecto 0", line(true, "1", a40, int16_t{0}),
          Sends("]<1C>1<1C>" + a40, {"1", a40})),
      All("Encabezados 40 characters, efecto 2", line(true, "1", a40, int16_t{2}),
          Sends("]<1C>1<1C><F8>" + a40, {"1", "<F8>" + a40})),
      All("Encabezados 40 characters, efecto 4", line(true, "1", a40, int16_t{4}),
          Sends("]<1C>1<1C><F2>" + a40, {"1", "<F2>" + a40})),
      All("Encabezados 41 characters", line(true, "1", a41, int16_t{0}), Refuses({"1", a41})),
      All("Encabezados 10 characters, efecto 1", line(true, "x", a10, int16_t{1}),
          Sends("]<1C>x<1C><F1>" + a10, {"x", "<F1>" + a10})),
      All("Encabezados 11 characters, efecto 3", line(true, "x", a11, int16_t{3}),
          Refuses({"x", a11})),
      All("PiePagina 15 characters, efecto 3", line(false, "9", a15, int16_t{3}),
          Sends("^<1C>9<1C><F9>" + a15, {"9", "<F9>" + a15})),
      All("PiePagina 16 characters, efecto 1", line(false, "9", a16, int16_t{1}),
          Refuses({"9", a16})),
      All("PiePagina 16 characters, efecto 2", line(false, "9", a16, int16_t{2}),
          Sends("^<1C>9<1C><F8>" + a16, {"9", "<F8>" + a16})),
      All("PiePagina 41 characters, efecto 4", line(false, "9", a41, int16_t{4}),
          Refuses({"9", a41})),
  });
}

}  // namespace
}  // namespace fiscal::testing
