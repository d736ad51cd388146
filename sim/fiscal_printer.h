#pragma once
// The virtual fiscal printer: a receipt station with a slip station beside it, its
// fiscal day and fiscal memory, driven one command body at a time.
//
// Execute takes a command body (command byte, then FS and each field) and the time of
// the host's local wall clock, carries the command out or refuses it, and returns the
// reply fields (the printer and fiscal status words first), the lines printed and how
// long the printer works on it. It knows nothing of frames, ports or files: the
// simulator (sim/fiscal_host.h) puts it on the line. docs/virtual-printer.md describes
// every command, status bit and reply field.
//
// The printer by concern: how a body is read (sim/command_fields.h), the fiscal state's
// rules (sim/fiscal_rules.h), the documents on the paper (sim/documents.h) and the status
// words (sim/status_words.h); this class carries out each command with them.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/command_fields.h"
#include "sim/fiscal_state.h"
#include "sim/paper.h"
#include "sim/status_words.h"

namespace fiscal::sim {

struct Outcome {
  std::vector<std::string> fields;  // status words first
  std::vector<PrintedLine> printed;
  // How long the printer works before it answers (reports and closings).
  std::chrono::milliseconds work{0};
  bool carried_out = false;
  bool state_changed = false;  // the state is to be saved before the answer goes out
};

class FiscalPrinter {
 public:
  explicit FiscalPrinter(FiscalState state = {});

  Outcome Execute(std::string_view body, WallSeconds now);
  // The answer to a frame whose checksum is wrong: nothing carried out.
  Outcome BadFrame(WallSeconds now);

  void SetConditions(const Conditions& conditions) { conditions_ = conditions; }
  const Conditions& conditions() const { return conditions_; }
  const FiscalState& state() const { return state_; }

  // What the open receipt comes to: its bases and the taxes worked out from them.
  Totals ReceiptTotals() const;

 private:
  class Run;
  FiscalState state_;
  Conditions conditions_;
  WallSeconds drawer_opened_ = -1;
};

}  // namespace fiscal::sim
