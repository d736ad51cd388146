#pragma once
// What a printer last said, for the threads that answer its status without asking it.
//
// Every reply carries the printer's status words; the status request's reply carries its
// counters too, and between two of them the worker reckons the counters from its jobs
// (service/counter_reckoning.h). The worker publishes here, after each exchange, the
// status fields as they stand and when the printer answered; a status request is
// answered from them at once, with `as_of` (the time of that answer) and its age, while
// they are current and younger than the configured limit. Also kept: the job waiting for
// the printer, if one, shown in the status as before, and why the printer is not the one
// the journal knows, if it is not.
//
// Its mutex is a leaf: held only to copy in and out.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/config.h"
#include "service/printer_status.h"

namespace fiscal::service {

class LastKnown {
 public:
  using Clock = std::chrono::steady_clock;

  // The printer answered at `at` (its UTC time `as_of`); `fields` the status fields as
  // they stand, none when the counters are not known now.
  void Answered(std::optional<ReplyFields> fields, Clock::time_point at, std::string as_of);
  // The job waiting for the printer, shown in the status while it waits; null when none.
  void Waiting(nlohmann::json waiting);
  // Why the printer is not the journal's; none when it is (or may be).
  void NotThePrinter(std::optional<nlohmann::json> why);

  // The status answer of `printer` (its id and profile) from what it last said, when that
  // is known and no older than `max_age`; none when the printer must be asked.
  std::optional<nlohmann::json> StatusAnswer(const PrinterConfig& printer,
                                             std::chrono::seconds max_age) const;
  // Why the printer is not the journal's, if it is not (any thread).
  std::optional<nlohmann::json> NotThePrinter() const;

 private:
  mutable std::mutex mutex_;  // guards every member below
  std::optional<ReplyFields> fields_;
  Clock::time_point at_{};
  std::string as_of_;
  nlohmann::json waiting_;
  std::optional<nlohmann::json> not_the_printer_;
};

}  // namespace fiscal::service
