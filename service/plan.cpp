/*
 * Turns request bodies and path numbers into Plans: ordered member calls whose parameters are
 * already text. The helpers at the top each read or check one thing and refuse with the JSON path
 * of what is wrong, and the plan functions below are built from them. ReceiptPlan is the one that
 * also works its steps through a ReceiptTally, because there a step's acceptance depends on the
 * steps before it. The first refusal ends the planning, so a caller gets a whole plan or none.
 * Nothing is sent from here, and ParamsJson and ParamsFromJson convert a plan's parameters to JSON
 * and back.
 */
#include "service/plan.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

#include "link/frame.h"
#include "service/amount.h"
#include "service/line_text.h"
#include "service/problem.h"
#include "service/receipt_figures.h"

namespace fiscal::service {

namespace {

using nlohmann::json;

// Hands back the reference it was given, so a check and a lookup fit on one line; the result lives
// only as long as the caller's JSON. An empty field means the body itself and is reported as "/".
const json& Object(const json& body, const std::string& field) {
  if (!body.is_object()) RefuseField(field.empty() ? "/" : field, "must be a JSON object");
  return body;
}

// Refuses unknown members instead of ignoring them, so that a misspelt optional member cannot be
// dropped silently: a body with "payment" is refused at "/payment". Call it after Object, and
// extend its list whenever a request gains a member.
void OnlyMembers(const json& object, const std::string& field,
                 std::initializer_list<const char*> names) {
  for (const auto& [name, value] : object.items()) {
    (void)value;
    if (std::none_of(names.begin(), names.end(), [&](const char* n) { return name == n; })) {
      RefuseField(field + "/" + name, "is not a member of this request");
    }
  }
}

// Efecto of an "attribute": none, double_width, bold, double_width_bold (centred for
// header and footer lines).
int Attribute(const json& object, const std::string& field, bool line) {
  if (!object.contains("attribute")) return 0;
  const json& a = object.at("attribute");
  // A value that is not a string becomes an empty name, which matches none of the cases and so
  // ends in the refusal below.
  const std::string name = a.is_string() ? a.get<std::string>() : std::string();
  if (name == "none") return 0;
  if (name == "double_width") return 1;
  if (name == "bold") return 2;
  if (name == "double_width_bold") return 3;
  // Only header and footer lines pass line as true; for an item or a comment "centred" is refused
  // like any unknown name.
  if (line && name == "centred") return 4;
  RefuseField(field + "/attribute",
              std::string("must be none, double_width, bold") +
                  (line ? ", double_width_bold or centred" : " or double_width_bold"));
}

// Returns the amount as a whole number of the rule's smallest units: a price of "12.50" is 1250.
// Zero is let through, so a caller that cannot take it checks for it, as quantities and payments
// do while unit prices do not. An absent member gives 0 when it is not required.
int64_t Amount(const json& object, const char* name, const std::string& field,
               const AmountRule& rule, bool required = true) {
  const std::string where = field + "/" + name;
  if (!object.contains(name)) {
    if (required) RefuseField(where, "is missing");
    return 0;
  }
  const json& v = object.at(name);
  // A JSON number would be read as binary floating point, in which a value such as 0.1 has no
  // exact form; a string keeps the digits as written.
  if (!v.is_string()) {
    RefuseField(where, "must be a decimal string with a point (\"12.50\"), not a JSON number");
  }
  const auto units = ParseAmount(v.get<std::string>(), rule);
  if (!units) {
    RefuseField(where, "must be a decimal string with a point and at most " +
                           std::to_string(rule.decimals) + " decimals and " +
                           std::to_string(rule.max_whole_digits) + " digits before the point" +
                           (rule.negative ? "" : ", not negative"));
  }
  return *units;
}

// Returns the digits as text, leading zeros kept. Signs, blanks and points are refused as well, so
// callers may cut the result up and give the pieces to std::stoi without it throwing.
std::string Digits(const json& object, const char* name, const std::string& field, std::size_t min,
                   std::size_t max) {
  const std::string where = field + "/" + name;
  if (!object.contains(name) || !object.at(name).is_string()) {
    RefuseField(where, "must be a string of digits");
  }
  const std::string text = object.at(name).get<std::string>();
  if (text.size() < min || text.size() > max ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    RefuseField(where, "must be " + std::to_string(min) +
                           (min == max ? "" : " to " + std::to_string(max)) + " digits");
  }
  return text;
}

// Checks presence, type and length, not that there is an entry: a required array may still be
// empty, and a caller that needs one checks for itself, as ReceiptPlan does with sold.
const json& Array(const json& object, const char* name, const std::string& field, bool required,
                  std::size_t max) {
  // Static because a reference to it is returned; a local array would be gone by the time the
  // caller loops over it.
  static const json kEmpty = json::array();
  if (!object.contains(name)) {
    if (required) RefuseField(field + "/" + name, "is missing");
    return kEmpty;
  }
  const json& a = object.at(name);
  if (!a.is_array()) RefuseField(field + "/" + name, "must be an array");
  if (a.size() > max) {
    RefuseField(field + "/" + name, "has more than " + std::to_string(max) + " entries");
  }
  return a;
}

std::string Str(int n) {
  return std::to_string(n);
}

Step Call(std::string member, std::vector<std::string> params = {}) {
  return Step{std::move(member), std::move(params)};
}

// The text is year, month, day with two digits each, so the month starts at position 2 and the day
// at 4: "250131" gives 1 and 31. Month and day are each held to their own range, not to a
// calendar.
std::string DateText(const json& body, const std::string& field, const char* name) {
  const std::string d = Digits(body, name, field, 6, 6);
  const int month = std::stoi(d.substr(2, 2));
  const int day = std::stoi(d.substr(4, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    RefuseField(field + "/" + name, "must be a date AAMMDD");
  }
  return d;
}

// Only upper bounds are needed, since digits cannot give a negative number: "235959" passes and
// "240000" does not.
std::string TimeText(const json& body, const std::string& field, const char* name) {
  const std::string t = Digits(body, name, field, 6, 6);
  if (std::stoi(t.substr(0, 2)) > 23 || std::stoi(t.substr(2, 2)) > 59 ||
      std::stoi(t.substr(4, 2)) > 59) {
    RefuseField(field + "/" + name, "must be a time HHMMSS");
  }
  return t;
}

// Cents as the API writes amounts: "3.97".
std::string Cents(int64_t cents) {
  return AmountText(cents, 2);
}

// A step of a receipt's plan that the printer would refuse for a reason the plan has no
// words for: the plan itself is wrong, not the request.
[[noreturn]] void Unforeseen(const Step& step) {
  throw std::logic_error("the plan of a receipt holds a " + step.member +
                         " the printer would refuse");
}

}  // namespace

// Plans the steps in a fixed order, whatever the order of the members in the JSON: opening, items
// and comments, subtotal, adjustments, payments, close. Each step is pushed and then worked
// through the tally before the next is read, so a refusal can name the entry that caused it.
// Receipts and credit notes differ only in the plan's kind and in the parameters of the opening
// step.
Plan ReceiptPlan(const json& body, const PrinterConfig& printer, bool credit_note) {
  const PrinterProfile& profile = printer.profile;
  const bool vs90 = printer.cls == ControlClass::VS90;
  Object(body, "");
  OnlyMembers(body, "",
              {"customer", "credited", "items", "subtotal", "adjustments", "payments", "close"});
  Plan plan;
  plan.kind = credit_note ? "credit_note" : "receipt";
  plan.shape = PlanShape::kFiscal;

  // AbrirCF: Razon, Rif, Tipo, NCD, SMaquina, Fecha, Hora.
  std::string name, tax_number, number, machine, date, time;
  if (body.contains("customer")) {
    const json& customer = Object(body.at("customer"), "/customer");
    OnlyMembers(customer, "/customer", {"name", "tax_number"});
    if (customer.contains("name"))
      name = LineText(customer.at("name"), "/customer/name", profile.text_width);
    if (customer.contains("tax_number"))
      tax_number =
          LineText(customer.at("tax_number"), "/customer/tax_number", profile.tax_number_width);
  }
  // A credit note must name the number of the document it credits; its date and time may be left
  // out and then stay empty.
  if (credit_note) {
    if (!body.contains("credited")) RefuseField("/credited", "is missing: the document credited");
    const json& credited = Object(body.at("credited"), "/credited");
    OnlyMembers(credited, "/credited", {"number", "machine", "date", "time"});
    number = Digits(credited, "number", "/credited", 1, 8);
    // An absent machine is read as empty text and goes through the same check as a given one.
    machine = LineText(credited.value("machine", json("")), "/credited/machine", 20, true);
    if (credited.contains("date")) date = DateText(credited, "/credited", "date");
    if (credited.contains("time")) time = TimeText(credited, "/credited", "time");
  } else if (body.contains("credited")) {
    // Refused rather than ignored: otherwise a credit note sent to the receipts route would be
    // printed as a sale.
    RefuseField("/credited", "belongs to a credit note (POST .../credit-notes)");
  }
  // All seven parameters are passed every time, because they are told apart by position; a receipt
  // without a customer passes seven empty strings.
  plan.steps.push_back(
      Call("AbrirCF", {name, tax_number, credit_note ? "D" : "", number, machine, date, time}));

  // The receipt as the printer will work it: each step goes through the tally as it is
  // planned, so that a step the printer would refuse part-way refuses the request here,
  // before anything is sent.
  ReceiptTally tally(profile.max_amount);
  const std::string largest = Cents(profile.max_amount);
  // Works the step pushed last, so every push_back in this function is followed by exactly one
  // take or taken. A step left out would make the tally's total and payments differ from what the
  // plan does.
  const auto take = [&] { return tally.Take(plan.steps.back()); };
  // A step no request can make the printer refuse.
  const auto taken = [&] {
    if (take() != StepRefusal::kNone) Unforeseen(plan.steps.back());
  };
  taken();

  // The second value of each rule is the scale amounts are held in here, and must match the scale
  // given to MemberAmount and AmountText below: 3 for quantities, 2 for prices and rates. The
  // first is how many decimals this printer lets a request write.
  const AmountRule quantity{profile.quantity_decimals, 3, profile.max_whole_digits_quantity, false};
  const AmountRule price{profile.amount_decimals, 2, profile.max_whole_digits_price, false};
  const AmountRule rate_rule{2, 2, 2, false};
  const json& items = Array(body, "items", "", true, 500);
  // Comments do not set this, so a receipt of comments alone is refused after the loop.
  bool sold = false;
  // Of each text, unit price and rate sold so far, the quantity not yet taken back.
  std::map<std::tuple<std::string, int64_t, int64_t>, int64_t> to_take_back;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string field = "/items/" + std::to_string(i);
    const json& item = Object(items[i], field);
    // An entry with a "comment" is a text line and nothing else: the members of a sale beside it
    // are refused.
    if (item.contains("comment")) {
      OnlyMembers(item, field, {"comment", "attribute"});
      const int efecto = Attribute(item, field, false);
      // KR40 takes 20 characters in double width, 50 otherwise (40 in the older library);
      // VS90 takes 50 in any attribute.
      const std::size_t limit = vs90                                ? 50
                                : efecto == 1 || efecto == 3        ? 20
                                : printer.edition == Edition::Older ? 40
                                                                    : 50;
      plan.steps.push_back(Call(
          "ExtraItem", {LineText(item.at("comment"), field + "/comment", limit), Str(efecto)}));
      taken();
      continue;
    }
    OnlyMembers(item, field, {"text", "attribute", "quantity", "unit_price", "rate", "correction"});
    if (!item.contains("text")) RefuseField(field + "/text", "is missing");
    const std::string text = LineText(item.at("text"), field + "/text", profile.text_width);
    const int efecto = Attribute(item, field, false);
    // Quantities are in thousandths, so an absent one counts as 1000, that is 1.000.
    const int64_t qty =
        item.contains("quantity") ? Amount(item, "quantity", field, quantity) : 1000;
    if (qty == 0) RefuseField(field + "/quantity", "must be more than 0");
    const int64_t unit_price = Amount(item, "unit_price", field, price);
    const int64_t rate = Amount(item, "rate", field, rate_rule);
    // The rate is compared in hundredths of a percent, so "16.00" is looked up as 1600 and must
    // match an entry exactly.
    if (std::find(profile.rates.begin(), profile.rates.end(), rate) == profile.rates.end()) {
      RefuseField(field + "/rate", "is not a tax rate of this printer");
    }
    bool correction = false;
    if (item.contains("correction")) {
      if (!item.at("correction").is_boolean())
        RefuseField(field + "/correction", "must be true or false");
      correction = item.at("correction").get<bool>();
    }
    // A correction takes back what the receipt sold before it, never more.
    const auto sale = std::make_tuple(text, unit_price, rate);
    if (correction) {
      const auto left = to_take_back.find(sale);
      if (left == to_take_back.end()) {
        RefuseField(field + "/correction",
                    "takes back an item the receipt does not hold: no sale before it has this "
                    "text, unit price and rate");
      }
      // After a sale of 2.000, a correction of 0.500 leaves 1500 here; a second one of 2.000 is
      // then refused, as only 1.500 is left.
      if (left->second < qty) {
        RefuseField(field + "/correction",
                    "takes back " + AmountText(qty, 3) + ", more than the " +
                        AmountText(left->second, 3) +
                        " sold before it with this text, unit price and rate and not yet taken "
                        "back");
      }
      // An entry that reaches 0 stays in the map, so a further correction is told that it takes
      // back too much, not that the item was never sold.
      left->second -= qty;
    } else {
      // A new key starts at 0, and equal sales add up, so one correction may take back several of
      // them together.
      to_take_back[sale] += qty;
    }
    // Quantity and price stay positive for a correction too; the last parameter alone tells the
    // two apart.
    plan.steps.push_back(
        Call("Item", {text, Str(efecto), MemberAmount(qty, 3), MemberAmount(unit_price, 2),
                      MemberAmount(rate, 2), correction ? "1" : "0"}));
    switch (take()) {
      case StepRefusal::kNone:
        break;
      // Matching quantities do not rule this out, because each line is rounded by itself. Rounded
      // to the nearest cent, three sales of 0.333 at 0.01 come to 0.00 each, while one correction
      // of 0.999 comes to 0.01.
      case StepRefusal::kBelowZero:
        RefuseField(field + "/correction",
                    "would take the base of rate " + AmountText(rate, 2) +
                        " below zero (what is taken back, each line rounded to the cent, comes "
                        "to more than what was sold): the printer refuses it");
      case StepRefusal::kBeyondMaximum:
        RefuseField(field, "takes the receipt's total beyond " + largest +
                               ", the largest amount the printer takes");
      default:
        Unforeseen(plan.steps.back());
    }
    sold = true;
  }
  if (!sold) RefuseField("/items", "must hold at least one item");

  if (body.contains("subtotal")) {
    if (!body.at("subtotal").is_boolean()) RefuseField("/subtotal", "must be true or false");
    // A subtotal of false plans nothing, the same as leaving it out.
    if (body.at("subtotal").get<bool>()) {
      plan.steps.push_back(Call("SubTotal"));
      taken();
    }
  }

  const AmountRule percent{profile.percent_decimals, 8, 3, false};
  const json& adjustments = Array(body, "adjustments", "", false, 20);
  for (std::size_t i = 0; i < adjustments.size(); ++i) {
    const std::string field = "/adjustments/" + std::to_string(i);
    const json& a = Object(adjustments[i], field);
    OnlyMembers(a, field, {"kind", "percent"});
    // Read first as JSON of whatever type and only then as a string: asking value for a string
    // directly would throw a JSON type error on a number instead of giving a refusal. Such a kind
    // becomes empty and is refused below.
    const std::string kind = a.value("kind", json("")).is_string() ? a.value("kind", "") : "";
    if (kind != "discount" && kind != "surcharge") {
      RefuseField(field + "/kind", "must be discount or surcharge");
    }
    const int64_t p = Amount(a, "percent", field, percent);
    // Percentages are held with 8 decimals, so 12.5 is 1250000000 and the limit of 100 is
    // 10000000000. That is beyond 32 bits, hence the LL. The rule alone would let through three
    // whole digits, up to 999.
    if (p <= 0 || p > 100 * 100000000LL)
      RefuseField(field + "/percent", "must be above 0 and at most 100");
    const std::string member =
        printer.cls == ControlClass::KR40 && printer.edition == Edition::Newer ? "DescuentopF"
                                                                               : "DescuentoCF";
    // One member does both kinds, told apart by sign: a discount goes positive and a surcharge
    // negative.
    plan.steps.push_back(Call(member, {MemberAmount(kind == "discount" ? p : -p, 8)}));
    switch (take()) {
      case StepRefusal::kNone:
        break;
      case StepRefusal::kNothingToAdjust:
        RefuseField(field,
                    "comes when every base of the receipt is zero (everything sold was taken "
                    "back, or sold at 0): the printer takes no " +
                        kind + " then");
      case StepRefusal::kBeyondMaximum:
        RefuseField(field + "/percent", "takes the receipt's total beyond " + largest +
                                            ", the largest amount the printer takes");
      default:
        Unforeseen(plan.steps.back());
    }
  }

  const AmountRule payment{profile.amount_decimals, 2, profile.max_whole_digits_payment, false};
  const json& payments = Array(body, "payments", "", false, 20);
  for (std::size_t i = 0; i < payments.size(); ++i) {
    const std::string field = "/payments/" + std::to_string(i);
    const json& pay = Object(payments[i], field);
    OnlyMembers(pay, field, {"amount"});
    const int64_t amount = Amount(pay, "amount", field, payment);
    if (amount == 0) RefuseField(field + "/amount", "must be more than 0");
    plan.steps.push_back(Call("PagoCF", {MemberAmount(amount, 2)}));
    switch (take()) {
      case StepRefusal::kNone:
        break;
      // What counts is whether the total was reached before this payment, not after it. With a
      // total of 10.00, payments of 6.00 and 7.00 pass, as 4.00 was still due, but a third of any
      // size is refused.
      case StepRefusal::kPaidInFull:
        RefuseField(field, "comes after the payments before it reached the receipt's total, " +
                               Cents(tally.Total()) +
                               ": the printer takes no payment once a receipt is paid in full");
      case StepRefusal::kPaidBeyondMaximum:
        RefuseField(field + "/amount", "brings the payments beyond " +
                                           Cents(2 * profile.max_amount) +
                                           ", twice the largest amount the printer takes");
      default:
        Unforeseen(plan.steps.back());
    }
  }

  // An absent close means "exact". One that is not a string becomes "?", which matches neither
  // name and is refused at the end.
  const std::string close = body.contains("close") && body.at("close").is_string()
                                ? body.at("close").get<std::string>()
                                : (body.contains("close") ? "?" : "exact");
  if (close == "exact") {
    // Checked ahead of the tally so that a request without payments is told what to add, not that
    // its payments come to 0.00.
    if (payments.empty())
      RefuseField("/payments", "is needed to close exactly (or close: cash_rest)");
    plan.steps.push_back(Call("CerrarCF"));
    // Both figures are read before take() works the closing step, so the refusal quotes the
    // receipt as it stood when the closing was tried.
    const int64_t total = tally.Total();
    const int64_t paid = tally.Paid();
    switch (take()) {
      case StepRefusal::kNone:
        break;
      case StepRefusal::kNotPaid:
        RefuseField("/payments", "come to " + Cents(paid) + ", short of the receipt's total " +
                                     Cents(total) +
                                     ": close: exact needs the payments to reach the total" +
                                     (vs90 ? " (close: cash_rest pays the rest in cash)" : ""));
      default:
        Unforeseen(plan.steps.back());
    }
  } else if (close == "cash_rest") {
    if (!vs90)
      RefuseField("/close", "cash_rest needs a VS90 printer (TotalizarCF); KR40 closes exactly");
    // Payments may fall short or be absent here, since this closing pays the rest in cash; that is
    // why no refusal is expected from the tally.
    plan.steps.push_back(Call("TotalizarCF"));
    taken();
  } else {
    RefuseField("/close", "must be exact or cash_rest");
  }
  return plan;
}

// The opening and closing steps frame one TextoDNF for each line, and kNonFiscal tells the plan's
// reader that they belong together. No tally is needed, as a document has no amounts. The limit on
// lines comes from the caller.
Plan DocumentPlan(const json& body, const PrinterConfig& printer, std::size_t max_lines) {
  Object(body, "");
  OnlyMembers(body, "", {"lines"});
  const json& lines = Array(body, "lines", "", true, max_lines);
  Plan plan;
  plan.kind = "document";
  plan.shape = PlanShape::kNonFiscal;
  plan.steps.push_back(Call("AbrirDNF"));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    plan.steps.push_back(Call("TextoDNF", {LineText(lines[i], "/lines/" + std::to_string(i),
                                                    printer.profile.text_width, true)}));
  }
  plan.steps.push_back(Call("CerrarDNF"));
  return plan;
}

// Takes no request body, so nothing can be refused here. The two closings differ in one letter,
// and the shape stays at its default, kSingle.
Plan ClosingPlan(const PrinterConfig&, bool z) {
  Plan plan;
  plan.kind = z ? "z_closing" : "x_report";
  plan.steps.push_back(Call("CierreDiario", {z ? "Z" : "X"}));
  return plan;
}

// The two ways of choosing a range lead to different members: by date takes two six-digit dates
// and a kind, by closing two numbers of 1 to 4 digits, passed as written without padding.
Plan MemoryReportPlan(const json& body) {
  Object(body, "");
  OnlyMembers(body, "", {"by", "from", "to", "kind"});
  const std::string by = body.value("by", json("")).is_string() ? body.value("by", "") : "";
  Plan plan;
  plan.kind = "fiscal_memory_report";
  if (by == "date") {
    const std::string from = DateText(body, "", "from");
    const std::string to = DateText(body, "", "to");
    // Without a kind the report is the same as with "each".
    std::string kind = "I";
    if (body.contains("kind")) {
      const std::string k = body.at("kind").is_string() ? body.at("kind").get<std::string>() : "";
      if (k == "each") {
        kind = "I";
      } else if (k == "sum") {
        kind = "G";
      } else {
        RefuseField("/kind", "must be each or sum");
      }
    }
    plan.steps.push_back(Call("ReporteMemoriaFecha", {from, to, kind}));
  } else if (by == "closing") {
    // The step for closings has no parameter for a kind, so one given here would have no effect;
    // it is refused instead.
    if (body.contains("kind")) RefuseField("/kind", "goes with by: date only");
    plan.steps.push_back(
        Call("ReporteMemoriaZ", {Digits(body, "from", "", 1, 4), Digits(body, "to", "", 1, 4)}));
  } else {
    RefuseField("/by", "must be date or closing");
  }
  return plan;
}

Plan SetClockPlan(const json& body) {
  Object(body, "");
  OnlyMembers(body, "", {"date", "time"});
  Plan plan;
  plan.kind = "clock";
  // Both members are required, as DateText and TimeText refuse an absent one. A braced list is
  // evaluated from left to right, so a wrong date is reported before a wrong time.
  plan.steps.push_back(
      Call("EstableceFechaHora", {DateText(body, "", "date"), TimeText(body, "", "time")}));
  return plan;
}

// The number comes from the path, not the body, so a wrong one is answered as not found and not as
// a refused field. It must be a single character, so "01" is no line either.
Plan LinePlan(const json& body, const std::string& number, bool header) {
  if (number.size() != 1 || number[0] < '1' || number[0] > '8') {
    RefuseNotFound("no such line: lines are numbered 1 to 8");
  }
  Object(body, "");
  OnlyMembers(body, "", {"text", "attribute"});
  const int efecto = Attribute(body, "", true);
  // Double width, plain or bold, leaves room for 10 characters in a header line and 15 in a footer
  // line; the other attributes, centred included, have 40.
  const std::size_t limit = efecto == 1 || efecto == 3 ? (header ? 10 : 15) : 40;
  // An absent text is not taken as empty, because an empty one removes the line and that has to be
  // asked for.
  if (!body.contains("text")) RefuseField("/text", "is missing (\"\" removes the line)");
  std::string text = LineText(body.at("text"), "/text", limit, true);
  Plan plan;
  plan.kind = header ? "header_line" : "footer_line";
  plan.steps.push_back(Call(header ? "Encabezados" : "PiePagina", {number, text, Str(efecto)}));
  return plan;
}

// The number is compared as text, so "01" is not drawer 1.
Plan DrawerPlan(const std::string& number) {
  if (number != "1" && number != "2") {
    RefuseNotFound("no such drawer: drawers are 1 and 2");
  }
  Plan plan;
  plan.kind = "drawer";
  plan.steps.push_back(Call("AbrirGavetaDinero", {number}));
  return plan;
}

Plan StatusPlan() {
  Plan plan;
  plan.kind = "status";
  plan.steps.push_back(Call("StatusIF", {"N"}));
  return plan;
}

Plan ClockPlan() {
  Plan plan;
  plan.kind = "clock_read";
  plan.steps.push_back(Call("LeeFechaHora"));
  return plan;
}

// The number comes from the path, hence the not-found answer. The member is given four digits in
// every case: "27" goes out as "0027".
Plan ClosingDataPlan(const std::string& number) {
  if (number.empty() || number.size() > 4 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    RefuseNotFound("no such closing: closings are numbered with 1 to 4 digits");
  }
  std::string padded = number;
  // Relies on the length check above: the subtraction is unsigned, and a text longer than 4 would
  // wrap it to a huge count.
  padded.insert(0, 4 - padded.size(), '0');
  Plan plan;
  plan.kind = "closing_data";
  plan.steps.push_back(Call("ObtenerZ", {padded}));
  return plan;
}

// Parameters are line bytes and need not be valid UTF-8, which the JSON library insists on when it
// writes text out; Printable turns them into plain ASCII first. A step without parameters gives an
// empty array, not null.
json ParamsJson(const std::vector<std::string>& params) {
  json a = json::array();
  for (const std::string& p : params) a.push_back(Printable(p));
  return a;
}

// Undoes ParamsJson entry by entry, keeping the order the member needs. It expects an array of
// strings as written there; an entry of another type makes get throw.
std::vector<std::string> ParamsFromJson(const json& params) {
  std::vector<std::string> out;
  for (const auto& p : params) out.push_back(FromPrintable(p.get<std::string>()));
  return out;
}

}  // namespace fiscal::service
