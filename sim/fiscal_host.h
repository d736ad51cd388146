#pragma once
// The virtual fiscal printer on the simulator's line: turns each request into a command
// of the FiscalPrinter, keeps its state file, prints its paper and reads the conditions
// switched from outside.
//
// The control file holds the conditions that are on, as words: "paper-low",
// "paper-out", "cover-open", "mechanical-error" ("#" starts a comment). It is read
// before every request; no file, or an empty one, means none.
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/fiscal_printer.h"
#include "sim/paper.h"
#include "sim/simulator.h"

namespace fiscal::sim {

struct HostOptions {
  std::string state_path;        // "" keeps the state in memory only
  std::string roll_path;         // the receipt station's paper ("" none)
  std::string slip_path;         // the slip station's paper ("" none)
  std::string control_path;      // the conditions switched from outside ("" none)
  std::ostream* show = nullptr;  // the paper shown live
  // Carry out the `unanswered_nth` request of this command byte and do not answer it
  // (0: no such request); answer it `unanswered_late` later instead, when that is not 0.
  char unanswered = 0;
  int unanswered_nth = 1;
  std::chrono::milliseconds unanswered_late{0};
  // Answer the `hold_after_nth` request of this command byte (0: none), then read no
  // further request until the control file's text changes (for ever without one).
  char hold_after = 0;
  int hold_after_nth = 1;
};

class FiscalHost {
 public:
  // Starts from the state file when there is one, otherwise from `fresh` (which is then
  // written there). Throws StateFileError for a state file it cannot use, and
  // std::runtime_error for a paper file it cannot open.
  FiscalHost(HostOptions options, FiscalState fresh, std::function<void(const std::string&)> log);

  Answer Respond(const Request& request);

  const FiscalPrinter& printer() const { return printer_; }
  // True when the state came from the state file.
  bool resumed() const { return resumed_; }

 private:
  void ReadControlFile();
  void Save();

  HostOptions options_;
  bool resumed_ = false;  // before printer_, which sets it
  FiscalPrinter printer_;
  std::function<void(const std::string&)> log_;
  PaperFile roll_;
  PaperFile slip_;
  int unanswered_seen_ = 0;
  int hold_after_seen_ = 0;
};

// The conditions named in a control file's text; words it does not know go to `unknown`.
Conditions ParseConditions(const std::string& text, std::vector<std::string>* unknown);

// The host's local wall clock, as the printer counts time.
WallSeconds LocalWallNow();

}  // namespace fiscal::sim
