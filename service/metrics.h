#pragma once
// The service's metrics in the Prometheus text format (GET /metrics; docs/service.md
// lists every name and label):
//
//   fiscald_jobs{printer,state}                      the journal's jobs with a key, by
//                                                    state (gauge)
//   fiscald_jobs_waiting{printer}                    jobs queued for the printer's worker
//   fiscald_exchanges_total{printer,outcome}         exchanges since start, by the link's
//                                                    named outcome (counter)
//   fiscald_exchange_duration_seconds{printer}       time of each exchange (histogram)
//   fiscald_printer_condition{printer,condition}     the printer's conditions as its last
//                                                    answer gave them, 1 or 0
//   fiscald_printer_last_answer_timestamp_seconds    when the printer last answered
//   fiscald_journal_bytes                            the journal's size on disk
//   fiscald_events_last_seq, fiscald_events_acknowledged_seq   the outbox's last event
//                                                    and the last the head office kept
//   fiscald_events_unacknowledged                    events not acknowledged yet
//   fiscald_events_oldest_unacknowledged_seconds     the age of the oldest of them
//   fiscald_events_overdue                           1 when that age passed
//                                                    events_unacknowledged_days
//   fiscald_events_feed_held                         requests of the feed held now
//   fiscald_job_transitions_refused_total{transition} changes of a job's state asked of a
//                                                    job in another state (counter)
//   fiscald_http_server_errors_total{type}           answers of status 500 or more, by
//                                                    problem type (counter)
//
// The workers report every exchange and every answer's status words as they come; what
// the journal and the queues hold is read when the metrics are asked for. Reading the
// metrics sends nothing to a printer.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/exchange_outcome.h"
#include "service/config.h"
#include "service/printer_status.h"

namespace fiscal::service {

class Metrics {
 public:
  // The upper bounds of the exchange time histogram's buckets, in seconds.
  static const std::vector<double>& DurationBuckets();

  Metrics();

  // A printer the metrics list (each from the start, its counts at zero).
  void AddPrinter(const std::string& printer);

  // An exchange of `printer` ended with `outcome` after `seconds`.
  void Exchange(const std::string& printer, ExchangeOutcome outcome, double seconds);
  // An answer of `printer` carried these status words.
  void Answer(const std::string& printer, const StatusWords& words);

  // The transition named `transition` (service/job_states.h) was refused: the job was in
  // another state than the one it leaves.
  void TransitionRefused(const std::string& transition);

  // The service answered a request with a status of 500 or more, a problem of type
  // `cause` (its slug: "journal-failed", "internal", "not-sent", "in-doubt", ...). Every
  // type seen is listed from then on; "journal-failed" and "internal", which only a fault
  // of the service's own gives, are listed from the start at 0.
  void ServerError(const std::string& cause);

  // What is read at the time of asking.
  struct Snapshot {
    std::map<std::pair<std::string, std::string>, int64_t> jobs;  // printer, state: count
    std::map<std::string, std::size_t> waiting;                   // printer: jobs queued
    std::string journal_path;
    // The outbox of events for the head office.
    int64_t events_last = 0;
    int64_t events_acknowledged = 0;
    int64_t events_unacknowledged = 0;
    double events_oldest_seconds = 0;
    bool events_overdue = false;
    std::size_t feed_held = 0;  // requests of the feed held until an event comes
  };
  // The exposition, "text/plain; version=0.0.4".
  std::string Text(const Snapshot& now) const;

  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  struct Printer {
    std::map<ExchangeOutcome, uint64_t> exchanges;
    std::vector<uint64_t> buckets;  // counts at or under each bound (not cumulative)
    uint64_t count = 0;
    double sum = 0;
    std::map<std::string, bool> conditions;  // none before the first answer
    std::chrono::system_clock::time_point last_answer;
  };
  mutable std::mutex mutex_;  // guards the members below: the workers write, a scrape reads
  std::vector<std::string> order_;
  std::map<std::string, Printer> printers_;
  std::map<std::string, uint64_t> refused_;        // by transition
  std::map<std::string, uint64_t> server_errors_;  // by problem type
};

}  // namespace fiscal::service
