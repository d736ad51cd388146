// The virtual fiscal printer as a component: command bodies in, reply fields and paper
// out. The receipt's states against every command, a day of receipts against its daily
// closing, and the real controls of both libraries driving it.
#include "sim/fiscal_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "link/frame.h"
#include "sim/simulator.h"
#include "tests/command_rig.h"

namespace fiscal::sim {
namespace {

using fiscal::kDEL;
using fiscal::kFS;

// 2026-12-23 10:00:00 on the printer's wall clock.
constexpr WallSeconds kMorning = 1798020000;

// Each field goes in behind its own separator, so Body('E', {"A"}) is 'E', FS, 'A', while an empty
// list gives the bare command byte.
std::string Body(char command, std::initializer_list<std::string> fields = {}) {
  std::string body(1, command);
  for (const std::string& f : fields) body += kFS + f;
  return body;
}

// Fills the position of a field that is not given. It is defined before the bodies below because
// they read it while they are built, and objects in one source file are initialised in the order
// they are written.
const std::string kMark(1, kDEL);
const std::string kOpen = Body('@', {kMark, kMark, kMark, kMark, kMark, kMark, kMark, kMark});
// Quantity is in thousandths, price in cents and rate in hundredths of a percent. The amount is
// 2000 x 150 / 1000 = 300, the tax at 16 % is 48, and the receipt comes to 348, the figure that
// later tests rely on.
const std::string kBread = Body('B', {"Pan", "2000", "150", "1600", "M"});  // 2 x 1,50 at A
const std::string kExtra = Body('A', {"Gracias"});
const std::string kSubtotal = Body('C');
// 1000,00 in cents, more than the 3,48 of a receipt holding kBread, so one payment settles it.
const std::string kPayAll = Body('D', {kMark, "100000", "T"});
// 1,00 against 3,48 leaves the receipt paid in part, which stops further sales but does not allow
// a plain closing.
const std::string kPayPart = Body('D', {kMark, "100", "T"});
// The percentage carries eight implied decimals: 10 x 100000000. A negative value is a surcharge,
// as the day of receipts uses it.
const std::string kDiscount = Body('D', {kMark, "1000000000", "D"});  // 10 %
const std::string kCancel = Body('D', {kMark, "0", "C"});
const std::string kClose = Body('E');
// With "A" the closing itself pays what is still owed, where the bare kClose is refused on an
// unpaid receipt.
const std::string kTotalize = Body('E', {"A"});
const std::string kOpenDnf = Body('H');
const std::string kDnfText = Body('I', {"Hola"});
const std::string kCloseDnf = Body('J');
const std::string kXReport = Body('9', {"X", "P"});
const std::string kZClosing = Body('9', {"Z"});
const std::string kCut = Body('K');
const std::string kSetClock = Body('X', {"261223", "110000"});
const std::string kHeader = Body(']', {"1", "MI TIENDA"});

// Turns a status word of a reply, such as "9610", into a number whose bits can be masked.
uint16_t Word(const std::string& hex) {
  return static_cast<uint16_t>(std::stoul(hex, nullptr, 16));
}

// A printer of its own with a clock that the test moves by hand, so that results do not depend on
// the real time.
struct Bench {
  FiscalPrinter printer;
  WallSeconds now = kMorning;

  Outcome Send(const std::string& body) {
    // The clock moves before the command runs, so the first command of a bench is executed at
    // 10:00:01.
    now += 1;
    return printer.Execute(body, now);
  }
  // Runs steps that must succeed. The assertion ends this helper at the first refusal and records
  // the failure with the fiscal word, but the calling test goes on to its next statement.
  void Sends(const std::vector<std::string>& bodies) {
    for (const std::string& b : bodies) {
      const Outcome o = Send(b);
      ASSERT_TRUE(o.carried_out) << Printable(b) << " refused: " << o.fields[1];
    }
  }
};

// --- the receipt's states against the commands -------------------------------------

struct StateCase {
  // Names a state for the failure trace and gives the commands that lead a new printer to it.
  const char* state;
  std::vector<std::string> setup;
};

// The order of these entries is the column order of the refusal table below, so a state added or
// moved here needs the same change in each row there.
const std::vector<StateCase>& States() {
  static const std::vector<StateCase> states = {
      {"idle", {}},
      {"receipt open", {kOpen}},
      {"items", {kOpen, kBread}},
      {"subtotal", {kOpen, kBread, kSubtotal}},
      {"paid in part", {kOpen, kBread, kPayPart}},
      {"paid", {kOpen, kBread, kPayAll}},
      {"non-fiscal document", {kOpenDnf}},
  };
  return states;
}

struct CommandCase {
  const char* name;
  std::string body;
  // Why the command is refused in each state of States(), in order; 0 carried out.
  std::vector<uint16_t> refusal;
};

// Marks a command that is carried out. Zero can serve because a refusal in the table has a reason
// bit set.
constexpr uint16_t kOk = 0;
constexpr uint16_t kState = fiscal_bit::kWrongState;
constexpr uint16_t kUnpaid = fiscal_bit::kNotPaid;

TEST(FiscalPrinterTest, EachCommandInEachStateOfAReceipt) {
  // A part payment ends selling and discounts, while a subtotal does not. A discount, a payment or
  // a closing needs an item first, so on an empty receipt the closing fails for its state and not
  // for being unpaid. Feeding paper and reading the serial number work in all seven states.
  const std::vector<CommandCase> commands = {
      //                           idle    open    items   subtot  part    paid    dnf
      {"open a receipt", kOpen, {kOk, kState, kState, kState, kState, kState, kState}},
      {"item", kBread, {kState, kOk, kOk, kOk, kState, kState, kState}},
      {"extra line", kExtra, {kState, kOk, kOk, kOk, kState, kState, kState}},
      {"subtotal", kSubtotal, {kState, kOk, kOk, kOk, kOk, kOk, kState}},
      {"discount", kDiscount, {kState, kState, kOk, kOk, kState, kState, kState}},
      {"payment", kPayPart, {kState, kState, kOk, kOk, kOk, kState, kState}},
      {"cancel", kCancel, {kState, kOk, kOk, kOk, kOk, kOk, kState}},
      {"close", kClose, {kState, kState, kUnpaid, kUnpaid, kUnpaid, kOk, kState}},
      {"close, paying the rest", kTotalize, {kState, kState, kOk, kOk, kOk, kOk, kState}},
      {"open a non-fiscal document",
       kOpenDnf,
       {kOk, kState, kState, kState, kState, kState, kState}},
      {"non-fiscal text", kDnfText, {kState, kState, kState, kState, kState, kState, kOk}},
      {"close the non-fiscal document",
       kCloseDnf,
       {kState, kState, kState, kState, kState, kState, kOk}},
      {"X report", kXReport, {kOk, kState, kState, kState, kState, kState, kState}},
      {"Z closing", kZClosing, {kOk, kState, kState, kState, kState, kState, kState}},
      {"cut", kCut, {kOk, kState, kState, kState, kState, kState, kState}},
      {"set the clock", kSetClock, {kOk, kState, kState, kState, kState, kState, kState}},
      {"header line", kHeader, {kOk, kState, kState, kState, kState, kState, kState}},
      {"feed", Body('P'), {kOk, kOk, kOk, kOk, kOk, kOk, kOk}},
      {"serial number", Body(static_cast<char>(0x80)), {kOk, kOk, kOk, kOk, kOk, kOk, kOk}},
  };
  for (const CommandCase& command : commands) {
    // A row with too few columns would be read past its end in the loop below, so the test stops
    // here.
    ASSERT_EQ(command.refusal.size(), States().size()) << command.name;
    for (std::size_t i = 0; i < States().size(); ++i) {
      SCOPED_TRACE(std::string(command.name) + " in state " + States()[i].state);
      // A new printer for each pair keeps the effect of one command from reaching the next case.
      Bench bench;
      bench.Sends(States()[i].setup);
      const Outcome o = bench.Send(command.body);
      const uint16_t fiscal = Word(o.fields[1]);
      EXPECT_EQ(o.carried_out, command.refusal[i] == kOk);
      if (command.refusal[i] == kOk) {
        EXPECT_EQ(fiscal & fiscal_bit::kRefused, 0);
      } else {
        // Refused: the bit that makes the control return False, the bit that says why,
        // and nothing printed.
        EXPECT_NE(fiscal & fiscal_bit::kRefused, 0);
        // The low nine bits hold the reason and the higher ones describe the document, so the mask
        // leaves just the reason: 0x9610 becomes 0x0010. Comparing for equality also shows that no
        // second reason is set.
        EXPECT_EQ(fiscal & 0x01FF, command.refusal[i]);
        EXPECT_TRUE(o.printed.empty());
        // A refusal answers with the two status words and no data fields.
        EXPECT_EQ(o.fields.size(), 2u);
      }
    }
  }
}

// The fiscal word builds up from 0600 when idle: an open receipt adds 1000, a payment adds 0800,
// and a non-fiscal document adds 2000 instead. A refusal adds 8000 and its reason bit.
TEST(FiscalPrinterTest, StatusWordsFollowTheDocument) {
  Bench bench;
  EXPECT_EQ(bench.Send(Body('8', {"N"})).fields[1], "0600");
  EXPECT_EQ(bench.Send(kOpen).fields[1], "1600");
  bench.Sends({kBread});
  EXPECT_EQ(bench.Send(kPayPart).fields[1], "1E00");  // paid in part
  // Same word as after the part payment: it tells that a payment was made, not whether the receipt
  // is settled.
  EXPECT_EQ(bench.Send(kPayAll).fields[1], "1E00");
  EXPECT_EQ(bench.Send(kClose).fields[1], "0600");
  EXPECT_EQ(bench.Send(kOpenDnf).fields[1], "2600");
  EXPECT_EQ(bench.Send(Body('Q')).fields[1], "A601");  // unknown command, DNF still open
  // 17 % belongs to no tax group. An item is also out of place in a non-fiscal document, yet the
  // answer carries the field's bit, so the fields are checked before the state.
  EXPECT_EQ(bench.Send(Body('B', {"Pan", "1000", "100", "1700", "M"})).fields[1], "A602");
}

TEST(FiscalPrinterTest, ConditionsSwitchedFromOutside) {
  Bench bench;
  bench.Sends({kOpen});
  // Each call replaces the whole set of conditions: the paper-low bit set here is gone from the
  // printer word once the next call reports paper out.
  bench.printer.SetConditions({/*paper_low=*/true, false, false, false});
  Outcome o = bench.Send(kBread);
  EXPECT_TRUE(o.carried_out);
  EXPECT_EQ(o.fields[0], "0088");  // ready, paper low

  bench.printer.SetConditions({false, /*paper_out=*/true, false, false});
  o = bench.Send(kBread);
  EXPECT_FALSE(o.carried_out);
  // The ready bit 0080 gives way to the error bit 8000, and 0004 tells that the paper is out.
  EXPECT_EQ(o.fields[0], "8004");
  o = bench.Send(Body(static_cast<char>(0x80)));  // needs no paper: carried out all the same
  EXPECT_TRUE(o.carried_out);
  EXPECT_EQ(o.fields[0], "8004");
  EXPECT_EQ(o.fields[2], "VFP0000001");

  bench.printer.SetConditions({false, false, /*cover_open=*/true, /*mechanical_error=*/true});
  // The argument byte follows the command directly, without a separator, so it is added after Body
  // instead of being passed as a field. The command is carried out despite the error, and the
  // fiscal word still shows the open receipt.
  o = bench.Send(Body(0x05) + "\x07");
  EXPECT_EQ(o.fields, (std::vector<std::string>{"8003", "1600", "0", "1", "1", "0", "0"}));

  bench.printer.SetConditions({});
  o = bench.Send(kBread);
  EXPECT_TRUE(o.carried_out);
  EXPECT_EQ(o.fields[0], "0080");
  EXPECT_EQ(bench.printer.state().receipt.items, 2);  // the refused item never counted
}

// --- a day of receipts --------------------------------------------------------------

TEST(FiscalPrinterTest, TheDailyClosingHoldsTheSumOfTheDaysReceipts) {
  Bench bench;
  // The receipts cover the three rates and exempt goods, a sale taken back with "m", a discount
  // and a surcharge of 2,5 %. Quantities such as 3500 x 199 / 1000 = 696,5 cents force rounding,
  // here to 697.
  const std::vector<std::vector<std::string>> receipts = {
      {Body('B', {"Cafe", "2000", "475", "1600", "M"}),
       Body('B', {"Pan", "1000", "210", "800", "M"})},
      {Body('B', {"Arroz", "3500", "199", "0", "M"}),
       Body('B', {"Vino", "1000", "1333", "1200", "M"}),
       Body('B', {"Vino", "1000", "1333", "1200", "m"}),
       Body('B', {"Queso", "250", "2001", "1600", "M"})},
      {Body('B', {"Leche", "12000", "99", "800", "M"}), kDiscount},
      {Body('B', {"Jamon", "1234", "1899", "1600", "M"}),
       Body('B', {"Sal", "1000", "50", "0", "M"}), Body('D', {"Recargo", "-250000000", "D"})},
  };
  // Taxes are added up receipt by receipt, as already rounded. At 8 % the first and third receipts
  // pay 17 + 86 = 103 cents, while 8 % of their joint base of 1279 would round to 102, so the
  // closing cannot be checked against a tax on the day's base.
  Totals sum;
  int64_t sum_of_totals = 0;
  for (const auto& items : receipts) {
    bench.Sends({kOpen});
    bench.Sends(items);
    const Outcome subtotal = bench.Send(kSubtotal);
    const std::vector<std::string>& f = subtotal.fields;
    Totals t;
    // After the exempt amount the subtotal reply has three fields for each group: base, rate and
    // tax. The rate at 6 + 3 * g is skipped.
    t.exempt = std::stoll(f[4]);
    for (int g = 0; g < kRateGroups; ++g) {
      t.base[g] = std::stoll(f[5 + 3 * g]);
      t.tax[g] = std::stoll(f[7 + 3 * g]);
    }
    EXPECT_EQ(std::stoll(f[2]), t.total());
    sum += t;
    // Leaves 1,00 unpaid on purpose, so that the closing with "A" has something to settle.
    bench.Sends({Body('D', {kMark, std::to_string(t.total() - 100), "T"})});
    const Outcome close = bench.Send(Body('E', {"A"}));
    ASSERT_TRUE(close.carried_out);
    EXPECT_EQ(std::stoll(close.fields[3]), t.total());
    sum_of_totals += t.total();
  }
  // A cancelled receipt counts for nothing but the count of cancelled documents.
  bench.Sends({kOpen, kBread, kCancel});

  const Outcome z = bench.Send(kZClosing);
  ASSERT_TRUE(z.carried_out);
  EXPECT_GT(z.work.count(), 0);  // the closing takes its time, and the host sends DC2
  EXPECT_EQ(z.fields[2], "1");
  EXPECT_EQ(z.fields[3], "4");
  EXPECT_EQ(z.fields[5], std::to_string(sum_of_totals));

  const Outcome data = bench.Send(Body(';', {"0001", "0001", "C"}));
  const std::vector<std::string>& f = data.fields;
  // The fields are read by position up to 14, so the size is made sure of first.
  ASSERT_EQ(f.size(), 15u);
  EXPECT_EQ(f[2], "1");
  EXPECT_EQ(f[3], "261223");
  EXPECT_EQ(f[5], "4");
  EXPECT_EQ(f[6], "5");  // the last receipt number, the cancelled one included
  EXPECT_EQ(std::stoll(f[7]), sum.exempt);
  for (int g = 0; g < kRateGroups; ++g) {
    // Unlike the subtotal, this reply carries no rates, so a group takes two fields and the total
    // follows the third group at 14.
    EXPECT_EQ(std::stoll(f[8 + 2 * g]), sum.base[g]) << "base of rate " << g;
    EXPECT_EQ(std::stoll(f[9 + 2 * g]), sum.tax[g]) << "tax of rate " << g;
  }
  EXPECT_EQ(std::stoll(f[14]), sum_of_totals);
  EXPECT_EQ(bench.printer.state().closings.at(0).day.cancelled, 1);

  // A new day: totals reset, the closing number and the receipt numbers go on.
  const Outcome x = bench.Send(kXReport);
  // The X report shows the number the next closing will get and stores nothing: asking for closing
  // 2 below is still refused.
  EXPECT_EQ(x.fields[2], "2");
  EXPECT_EQ(x.fields[3], "0");
  EXPECT_EQ(x.fields[5], "0");
  EXPECT_EQ(bench.Send(kOpen).fields[2], "6");
  EXPECT_EQ(Word(bench.Send(Body(';', {"2", "2", "C"})).fields[1]) & 0x01FF, fiscal_bit::kBadField);
}

TEST(FiscalPrinterTest, ACreditNoteCountsApartFromTheSales) {
  Bench bench;
  // The "D" in the seventh field makes the opening a credit note, and the third field names the
  // invoice it credits.
  const auto credit_note = [](const std::string& document) {
    return Body('@', {"Maria", "V-1", document, "VFP0000001", "261222", "093000", "D", kMark});
  };
  Outcome o = bench.Send(credit_note(kMark));
  EXPECT_EQ(Word(o.fields[1]) & 0x01FF, fiscal_bit::kBadField);  // which invoice it credits
  o = bench.Send(credit_note("00000007"));
  ASSERT_TRUE(o.carried_out);
  // An open receipt's 1600 with 4000 added for the credit note.
  EXPECT_EQ(o.fields[1], "5600");
  EXPECT_EQ(o.fields[2], "1");
  // The credit note is closed before the invoice is opened, since a document can be opened only
  // when the printer is idle. The new invoice stays open, so it does not yet count among the day's
  // receipts.
  bench.Sends({kBread, kTotalize, kOpen});
  EXPECT_EQ(bench.printer.state().receipt.number, 1);  // receipts are numbered apart
  const DayTotals& day = bench.printer.state().day;
  EXPECT_EQ(day.credit_notes, 1);
  EXPECT_EQ(day.receipts, 0);
  EXPECT_EQ(day.credits.total(), 348);
  EXPECT_EQ(day.sales.total(), 0);
}

// What docs/virtual-printer.md says of rounding, of the order of refusals and of what the
// closing commands read.
TEST(FiscalPrinterTest, RoundingAndRefusalsAsTheManualStatesThem) {
  Bench bench;
  bench.Sends({kOpen});
  // Each line's amount is rounded half away from zero (1.5 x 0,01 is 0,02; 0.4 x 0,01 is
  // 0), a correction subtracts the same rounded amount.
  EXPECT_EQ(bench.Send(Body('B', {"Clavo", "1500", "1", "1600", "M"})).fields[2], "2");
  // Field 2 is the running amount of the receipt: 2 less the same 2 is 0, and the 0,4 cents of the
  // next line add nothing.
  EXPECT_EQ(bench.Send(Body('B', {"Clavo", "1500", "1", "1600", "m"})).fields[2], "0");
  EXPECT_EQ(bench.Send(Body('B', {"Clavo", "400", "1", "1600", "M"})).fields[2], "0");
  // The tax of a rate is taken on the rate's base, not line by line: two lines of 0,03
  // at 16 % pay 0,01 (0,96 cents), not 0 + 0.
  bench.Sends({Body('B', {"Tornillo", "1000", "3", "1600", "M"}),
               Body('B', {"Tornillo", "1000", "3", "1600", "M"})});
  // The clavo lines left the base at 0, so field 7, the tax of the first group, is taken on 6
  // cents alone.
  EXPECT_EQ(bench.Send(kSubtotal).fields[7], "1");
  // A discount by percentage is rounded on each rate's base: 10 % of 0,05 at A and of
  // 0,05 at B is 0,01 each.
  bench.Sends({kCancel, kOpen, Body('B', {"Clavo", "1000", "5", "1600", "M"}),
               Body('B', {"Pan", "1000", "5", "800", "M"})});
  // Each base of 5 loses half a cent rounded up to 1 and becomes 4. Taken on the sum of 10, the
  // discount would be 1 cent and not 2.
  const Outcome discounted = bench.Send(kDiscount);
  ASSERT_TRUE(discounted.carried_out);
  // Total 9 and two items, nothing exempt, then base, rate and tax by group. The tax on 4 cents is
  // 0,64 at 16 %, rounded to 1, and 0,32 at 8 %, rounded to 0, so 4 + 1 + 4 = 9.
  EXPECT_EQ(bench.Send(kSubtotal).fields,
            (std::vector<std::string>{"0080", "1600", "9", "2", "0", "4", "1600", "1", "4", "800",
                                      "0", "0", "1200", "0", "0"}));

  // The fields and the document's state are checked before the printer's error: an
  // unpaid closing while the paper is out is refused for being unpaid (bit 4).
  bench.printer.SetConditions({false, /*paper_out=*/true, false, false});
  EXPECT_EQ(bench.Send(kClose).fields, (std::vector<std::string>{"8004", "9610"}));
  // The payment is valid for this receipt, so the missing paper is the one reason left, and it is
  // reported with the wrong-state bit.
  EXPECT_EQ(bench.Send(kPayAll).fields, (std::vector<std::string>{"8004", "9604"}));
  bench.printer.SetConditions({});
  // The refused payment was not taken, so it is sent again with paper in. The next closing then
  // meets a settled receipt and can fail for the paper alone.
  bench.Sends({kPayAll});
  bench.printer.SetConditions({false, /*paper_out=*/true, false, false});
  EXPECT_EQ(bench.Send(kClose).fields, (std::vector<std::string>{"8004", "9E04"}));
  bench.printer.SetConditions({});
  // The refused closing left the receipt open. It has to be closed here, because the Z closing
  // needs an idle printer.
  bench.Sends({kClose});

  // The closing counts the receipts closed, not the cancelled ones; ObtenerZ reads the
  // number as a number ("1" is "0001").
  const Outcome z = bench.Send(kZClosing);
  // Receipt 1 was cancelled and receipt 2 was closed, so one receipt is counted while the last
  // number given is 2.
  EXPECT_EQ(z.fields[3], "1");
  EXPECT_EQ(z.fields[4], "2");  // the last receipt number, the cancelled one's
  EXPECT_EQ(bench.Send(Body(';', {"1", "1", "C"})).fields,
            bench.Send(Body(';', {"0001", "000001", "C"})).fields);

  // A credit note's document date and time are printed as they come, unchecked.
  const Outcome credit = bench.Send(
      Body('@', {"Maria", "V-1", "00000002", "VFP0000001", "23/12/2026", "9:30", "D", kMark}));
  ASSERT_TRUE(credit.carried_out);
  std::vector<std::string> paper;
  for (const PrintedLine& l : credit.printed) paper.push_back(l.text);
  EXPECT_NE(std::find(paper.begin(), paper.end(), "DE FECHA: 23/12/2026 9:30"), paper.end());
}

TEST(FiscalPrinterTest, AReceiptOnThePaper) {
  Bench bench;
  // Header and footer lines are accepted only with no document open, so they are set before the
  // receipt is started.
  bench.Sends({Body(']', {"1",
                          "\xF2"
                          "MI TIENDA"}),
               Body('^', {"1", "Gracias por su compra"}),
               Body('@', {"Maria Perez", "V-12345678", kMark, kMark, kMark, kMark, kMark, kMark})});
  std::vector<std::string> paper;
  for (const std::string& b : {Body('B', {"Cafe molido 500 g", "2000", "475", "1600", "M"}),
                               Body('B', {"\xF1Pan", "1000", "210", "800", "M"}), kSubtotal,
                               Body('D', {kMark, "1500", "T"}), kClose}) {
    // The loop refers to a member of the returned Outcome, which keeps that temporary alive until
    // the loop ends.
    for (const PrintedLine& l : bench.Send(b).printed) paper.push_back(l.text);
  }
  // The opening's own lines are not collected, so the list starts at the first item. A quantity of
  // one prints no quantity line, and the 12 % group, with nothing sold, prints no tax lines. 9,50
  // + 2,10 + 1,52 + 0,17 = 13,29, and 15,00 in cash gives 1,71 back.
  const std::vector<std::string> want = {
      "2,000 x 4,75",
      "Cafe molido 500 g (A)               9,50",
      "P a n (B)                           2,10",
      "SUBTOTAL                           11,60",
      "----------------------------------------",
      "BI A 16,00%                         9,50",
      "IVA A 16,00%                        1,52",
      "BI B 8,00%                          2,10",
      "IVA B 8,00%                         0,17",
      "TOTAL                              13,29",
      "EFECTIVO                           15,00",
      "CAMBIO                              1,71",
      "----------------------------------------",
      "Gracias por su compra",
      "FACTURA N.                      00000001",
      "MF                            VFP0000001",
      CutMark(),
  };
  EXPECT_EQ(paper, want);
}

// The printer keeps a date of its own that runs on from the one set, apart from the time the bench
// passes in. A closing is stamped with that date and becomes the lower limit for later settings.
TEST(FiscalPrinterTest, TheClockIsSetAndReadBackAndNeverGoesBehindTheLastClosing) {
  Bench bench;
  EXPECT_EQ(bench.Send(Body('Y')).fields,
            (std::vector<std::string>{"0080", "0600", "261223", "100001"}));
  bench.Sends({Body('X', {"270101", "083000"})});
  EXPECT_EQ(bench.Send(Body('Y')).fields[2], "270101");
  bench.Sends({kZClosing});
  // One second before the date of the closing, 1 January 2027, begins.
  EXPECT_FALSE(bench.Send(Body('X', {"261231", "235959"})).carried_out);
  // This date lies after the closing, so the calendar is what refuses it.
  EXPECT_FALSE(bench.Send(Body('X', {"270230", "000000"})).carried_out);  // no 30 February
  // Division by 86400 leaves whole days, so the hour set and the seconds spent on commands do not
  // matter: 23 December plus nine days is 1 January.
  EXPECT_EQ(bench.printer.state().closings.at(0).time / 86400, (kMorning + 9 * 86400) / 86400);
}

// The day starts with the opening at 10:00:01, and the next one comes 24 hours and 3 seconds
// later, past the limit. The Z closing itself is still accepted then and makes room for new
// receipts.
TEST(FiscalPrinterTest, AClosingIsDueADayAfterTheDaysFirstReceipt) {
  Bench bench;
  bench.Sends({kOpen, kBread, kTotalize});
  bench.now += 24 * 3600;
  const Outcome o = bench.Send(kOpen);
  EXPECT_FALSE(o.carried_out);
  EXPECT_EQ(Word(o.fields[1]) & 0x01FF, fiscal_bit::kClosingDue);
  bench.Sends({kZClosing, kOpen});
}

// --- the controls of both libraries driving it ---------------------------------------

// A control on an in-memory port whose printer is the virtual one.
template <class C>
struct OnVirtualPrinter : testing::Rig<C> {
  explicit OnVirtualPrinter(Edition edition) : testing::Rig<C>(edition) {
    // The port calls this with what the control has written. It captures this object, which must
    // therefore stay in place for as long as the port may call it.
    this->port().printer = [this](testing::MemoryPort& p, const Text& written) {
      // Drops two bytes in front and five at the end, so a frame of 20 bytes has a body of 13.
      const std::string body = written.substr(2, written.size() - 7);
      // The time passed in is the same for each command, so nothing timed, such as the open
      // drawer, runs out during a test. The outcome is kept so that tests can look at what was
      // printed.
      last = printer.Execute(body, kMorning + 60);
      // The reply is framed with the second byte of the request, so that it answers that very
      // frame.
      p.Schedule(std::chrono::milliseconds(5),
                 Simulator::Frame(body, static_cast<unsigned char>(written[1]), last.fields));
    };
  }
  FiscalPrinter printer;
  Outcome last;
};

// Runs the calls that both controls share, in an order the printer's states allow, and ends idle
// just after a Z closing. Callers can then count on an empty day. Resp_ counts from 1, so Resp_(3)
// is field 2 of the outcome.
template <class C>
void EveryCommonCommand(OnVirtualPrinter<C>& rig, C& fp) {
  Text razon = "Cliente", rif = "V-1";
  Text des = "Pan", cant = "2", monto = "1.5", tasa = "16";
  int16_t efecto = 1, efecto0 = 0;
  Text extra = "Linea extra", pago = "1", numero = "1", linea = "MI TIENDA", fecha = "261223",
       hora = "120000", texto = "Texto", x = "X", z = "Z", uno = "1", desde = "261201",
       hasta = "261231", tipo;
  int16_t lineas = 2, gaveta = 1;
  EXPECT_TRUE(fp.Encabezados(numero, linea, OptionalRef<int16_t>(efecto0)));
  EXPECT_TRUE(fp.PiePagina(numero, linea));
  EXPECT_TRUE(fp.EstableceFechaHora(fecha, hora));
  EXPECT_TRUE(fp.LeeFechaHora());
  EXPECT_EQ(fp.Resp_(3), "261223");
  EXPECT_TRUE(fp.ObtenerSerial());
  EXPECT_EQ(fp.Resp_(3), "VFP0000001");
  EXPECT_TRUE(fp.AbrirCF(OptionalRef<Text>(razon), OptionalRef<Text>(rif)));
  EXPECT_TRUE(fp.Item(des, efecto, cant, monto, tasa));
  EXPECT_TRUE(fp.ExtraItem(extra, efecto0));
  EXPECT_TRUE(fp.SubTotal());
  EXPECT_EQ(fp.Resp_(3), "348");  // 3,00 and 16 % of it
  EXPECT_TRUE(fp.PagoCF(pago));
  EXPECT_FALSE(fp.CerrarCF());  // 1,00 of 3,48 paid
  // Bit 4 of the fiscal word is the unpaid reason, which tells this refusal from one for a wrong
  // state.
  EXPECT_TRUE(fp.EstadoFiscal(4));
  // The refused closing kept the receipt and its first payment, and 5,00 more covers the 2,48
  // still owed.
  pago = "5";
  EXPECT_TRUE(fp.PagoCF(pago));
  EXPECT_TRUE(fp.CerrarCF());
  EXPECT_TRUE(fp.AbrirCF());
  des = "Leche", cant = "1", monto = "1", tasa = "8";
  EXPECT_TRUE(fp.Item(des, efecto0, cant, monto, tasa));
  EXPECT_TRUE(fp.CancelaCF());
  EXPECT_TRUE(fp.AbrirDNF());
  EXPECT_TRUE(fp.TextoDNF(texto));
  EXPECT_TRUE(fp.CerrarDNF());
  EXPECT_TRUE(fp.FeedPaper(lineas));
  EXPECT_TRUE(fp.CutPaper());
  EXPECT_TRUE(fp.AbrirGavetaDinero(gaveta));
  EXPECT_TRUE(fp.EstadoImpresora(14));  // the drawer is open
  EXPECT_TRUE(fp.CierreDiario(x));
  EXPECT_TRUE(fp.CierreDiario(z));
  EXPECT_TRUE(fp.ObtenerZ(uno));
  // Bit 15 is the refusal bit, clear because closing 1 exists.
  EXPECT_FALSE(fp.EstadoFiscal(15));
  // The total of the closing: the one receipt closed, with nothing from the cancelled one.
  EXPECT_EQ(fp.Resp_(15), "348");
  EXPECT_TRUE(fp.ReporteMemoriaZ(uno, uno));
  EXPECT_TRUE(fp.ReporteMemoriaFecha(desde, hasta, tipo));
  EXPECT_EQ(fp.Resp_(3), "1");
  const FiscalState& s = rig.printer.state();
  EXPECT_EQ(s.closings.size(), 1u);
  EXPECT_EQ(s.day.receipts, 0);
  EXPECT_EQ(s.closings[0].day.receipts, 1);
  EXPECT_EQ(s.closings[0].day.cancelled, 1);
}

TEST(FiscalPrinterTest, TheReceiptPrinterControlsOfBothLibraries) {
  // Each edition gets a new rig and so a new printer, which the counts in EveryCommonCommand need.
  for (Edition edition : {Edition::Newer, Edition::Older}) {
    SCOPED_TRACE(edition == Edition::Newer ? "newer" : "older");
    OnVirtualPrinter<KR40> rig(edition);
    KR40& fp = *rig;
    EveryCommonCommand(rig, fp);
    Text razon, pct = "10", des = "Pan", cant = "1", monto = "10", tasa = "16", tipo = "N";
    int16_t efecto = 0;
    EXPECT_TRUE(fp.AbrirCF());
    EXPECT_TRUE(fp.Item(des, efecto, cant, monto, tasa));
    EXPECT_TRUE(fp.DescuentopF(pct));
    // Read from the printer's state and not from a reply: 10,00 less 10 % is 900 cents.
    EXPECT_EQ(rig.printer.ReceiptTotals().base[0], 900);
    EXPECT_TRUE(fp.StatusIF(tipo));
    EXPECT_EQ(fp.Resp_(10), "1044");  // 9,00 and 16 %
  }
}

// Adds the calls that this control has beyond the common ones, some of them made only for the
// newer edition, and the slip station, which must be switched on before a cheque prints.
TEST(FiscalPrinterTest, TheSlipPrinterControlsOfBothLibraries) {
  for (Edition edition : {Edition::Newer, Edition::Older}) {
    SCOPED_TRACE(edition == Edition::Newer ? "newer" : "older");
    OnVirtualPrinter<VS90> rig(edition);
    VS90& fp = *rig;
    EveryCommonCommand(rig, fp);
    Text pct = "10", des = "Pan", cant = "3", monto = "10", tasa = "16", des2 = "Sal", cant2 = "3",
         monto3 = "10", tasa2 = "0", tipo = "N", monto2 = "1.234,50", nombre = "Juan",
         fecha = "23-12-2026", cedula = "V-1", telefono = "555";
    int16_t efecto = 0;
    EXPECT_TRUE(fp.StatusIF(tipo));
    if (edition == Edition::Newer) {
      EXPECT_TRUE(fp.StatusTM(tipo));
      EXPECT_EQ(fp.Resp_(3), "0");
    }
    EXPECT_TRUE(fp.AbrirCF());
    EXPECT_TRUE(fp.Item(des, efecto, cant, monto, tasa));
    EXPECT_TRUE(fp.Item(des2, efecto, cant2, monto3, tasa2));
    // Takes 10 % off both the taxed and the exempt 30,00, leaving 2700 cents in each.
    EXPECT_TRUE(fp.DescuentoCF(pct));
    if (edition == Edition::Newer) {
      Text nomdesc = "Cliente fiel", p2 = "5", iva = "16";
      // This discount names a rate, so 5 % comes off the 16 % base alone: 2700 - 135 = 2565, and
      // the exempt amount stays at 2700.
      EXPECT_TRUE(fp.DescuentopF(nomdesc, p2, iva));
    }
    EXPECT_TRUE(fp.SubTotal());
    // Copied while the receipt is open, to be compared with the day's sales after it is closed.
    const Totals t = rig.printer.ReceiptTotals();
    EXPECT_EQ(fp.TotalBases(), t.bases());
    EXPECT_EQ(fp.TotalImpuestos(), t.taxes());
    EXPECT_EQ(t.exempt, 2700);
    EXPECT_EQ(t.base[0], edition == Edition::Newer ? 2565 : 2700);
    EXPECT_TRUE(fp.TotalizarCF());
    // The day holds this receipt alone, because the common commands ended with a Z closing.
    EXPECT_EQ(rig.printer.state().day.sales.total(), t.total());

    EXPECT_FALSE(fp.Cheque(monto2, nombre, fecha));  // the slip station is off
    // Bit 2 is the wrong-state reason: with the slip station off the cheque is refused, not
    // printed on the roll.
    EXPECT_TRUE(fp.EstadoFiscal(2));
    EXPECT_TRUE(fp.SlipActivar());
    EXPECT_TRUE(fp.EstadoImpresora(4));
    EXPECT_TRUE(fp.Cheque(monto2, nombre, fecha));
    // Guards the two reads of the first printed line below.
    ASSERT_FALSE(rig.last.printed.empty());
    EXPECT_EQ(rig.last.printed[0].station, Station::kSlip);
    EXPECT_EQ(rig.last.printed[0].text, "CHEQUE                       Bs 1.234,50");
    EXPECT_TRUE(fp.Endoso(nombre, cedula, telefono));
    EXPECT_TRUE(fp.SlipDesactivar());
    EXPECT_FALSE(fp.EstadoImpresora(4));
  }
}

}  // namespace
}  // namespace fiscal::sim
