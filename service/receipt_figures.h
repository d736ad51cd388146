#pragma once
// What a fiscal receipt comes to on the printer, command by command, and which of its
// commands the printer would refuse and why: the service's tally of a receipt, kept as the
// printer keeps its own (docs/virtual-printer.md, "Units" and "The receipt and its
// states").
//
// The tally holds the base of each rate (the exempt sales under rate 0), what was paid and
// where the receipt stands. Each line's amount is its quantity times its unit price,
// rounded to the cent half away from zero; a correction takes that same amount off its
// rate's base. A discount or surcharge by percentage takes from the base of each rate and
// of the exempt sales that base times the percentage, rounded the same way, each base on
// its own. The tax of each rate is its base times the rate, rounded the same way, on the
// receipt's base and never line by line; the amount to pay is the bases and their taxes.
// Comment lines and the subtotal change nothing; payments add to what was paid; a closing
// closes the receipt.
//
// The plan of a receipt (service/plan.h) runs its steps through a tally before anything
// is sent, so that a receipt the printer would refuse part-way is refused whole instead;
// recovery (service/receipt_progress.h) compares the figures after the steps the journal
// says were carried out with those the printer shows.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "service/config.h"
#include "service/plan.h"

namespace fiscal::service {

// A receipt's figures as the status request shows them.
struct ReceiptFigures {
  bool open = false;
  int64_t to_pay = 0;  // cents
  int64_t paid = 0;    // cents
  bool operator==(const ReceiptFigures& o) const {
    return open == o.open && to_pay == o.to_pay && paid == o.paid;
  }
  bool operator!=(const ReceiptFigures& o) const { return !(*this == o); }
};

// Why the printer refuses a command of a receipt. Refusals that depend on the printer's
// state of the moment (paper, cover, another document open, a closing due, numbers used
// up) are not the tally's: it knows only the receipt.
enum class StepRefusal {
  kNone,
  kUnknownStep,        // a member, or parameters, that are no command of a receipt's plan
  kOutOfOrder,         // not at this point: no receipt open (or one already), an item,
                       // comment or discount once something is paid, a payment or a
                       // discount before anything is sold
  kBelowZero,          // a correction would take its rate's base below zero
  kBeyondMaximum,      // the receipt's total would pass the printer's largest amount
  kNothingToAdjust,    // a discount or surcharge while every base is zero
  kPaidInFull,         // a payment once the payments reached the total
  kPaidBeyondMaximum,  // payments coming to more than twice the largest amount
  kNotPaid,            // CerrarCF before the payments reach the total
};

class ReceiptTally {
 public:
  // `max_amount`: the printer's largest total of a receipt, in cents (PrinterProfile).
  explicit ReceiptTally(int64_t max_amount = kDefaultMaxAmount) : max_amount_(max_amount) {}

  // Works `step` (a member and its parameters as the plan writes them) as the printer
  // would: kNone when the printer takes it, and the tally then holds its effect; otherwise
  // why the printer refuses it, and the tally is left as it was.
  StepRefusal Take(const Step& step);

  ReceiptFigures Figures() const;
  bool open() const { return stage_ != Stage::kClosed; }
  // The amount to pay: every base and its tax (cents).
  int64_t Total() const;
  int64_t Paid() const { return paid_; }
  // The base of a rate in hundredths of a percent (0: the exempt sales), in cents.
  int64_t Base(int64_t rate) const;
  // Every rate sold at, with its base; and a rate's tax on its base (cents).
  const std::map<int64_t, int64_t>& Bases() const { return bases_; }
  int64_t Tax(int64_t rate) const;
  int64_t max_amount() const { return max_amount_; }

 private:
  // Where the receipt stands, as the printer tells its stages apart.
  enum class Stage { kClosed, kOpen, kItems, kSubtotal, kPayment, kPaid };
  bool Selling() const;

  int64_t max_amount_;
  Stage stage_ = Stage::kClosed;
  int items_ = 0;                     // item lines, corrections included
  std::map<int64_t, int64_t> bases_;  // by rate in hundredths of a percent; 0 the exempt
  int64_t paid_ = 0;
};

// The figures after `count` steps of `steps` from the first, worked by a tally of the
// virtual printer's largest amount (or `max_amount`); none when a step among them is one
// the printer would refuse or one whose figures cannot be worked out.
std::optional<ReceiptFigures> FiguresAfter(const std::vector<Step>& steps, std::size_t count);
std::optional<ReceiptFigures> FiguresAfter(const std::vector<Step>& steps, std::size_t count,
                                           int64_t max_amount);

}  // namespace fiscal::service
