/*
 * Keeps running counts in memory under one mutex and turns them, together with a snapshot the
 * caller supplies, into the text a scrape reads. A printer has to be added first: exchanges and
 * answers reported for an unknown one are dropped. Counters only grow while the object lives,
 * whereas a printer's conditions are replaced by each answer. Text writes family after family,
 * filling in zeros for known printers, states, outcomes and transitions that have no count yet, so
 * that those series exist before their first event.
 */
#include "service/metrics.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "service/journal.h"
#include "service/problem.h"

namespace fiscal::service {

namespace {

// Text walks this list rather than the counted map, so an outcome that never occurred still gets a
// 0 sample. An outcome left out here would be counted by Exchange but not shown under its name.
constexpr ExchangeOutcome kOutcomes[] = {
    ExchangeOutcome::kAnswered,       ExchangeOutcome::kPortUnavailable,
    ExchangeOutcome::kRequestTooLong, ExchangeOutcome::kWriteFailed,
    ExchangeOutcome::kNoAnswer,       ExchangeOutcome::kIncomplete,
    ExchangeOutcome::kBusyTooLong,    ExchangeOutcome::kReplyTooLong,
    ExchangeOutcome::kPortFailed,     ExchangeOutcome::kLateAnswerDropped,
};

// A label value with \, " and newlines escaped.
std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    // Without the added backslash a quote in the value would end the label early: a"b has to come
    // out as "a\"b".
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A sample's value or a bound with `format`'s digits ("%g" for bounds, "%.6f" for sums).
std::string Number(double value, const char* format) {
  char text[48];
  // snprintf cuts a longer text at the buffer's end rather than overrunning it; "%g" gives bounds
  // their short form, 0.025 or 10.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Has to be called before the family's first sample, since the format wants HELP and TYPE ahead of
// the samples they describe.
void Family(std::ostringstream& out, const char* name, const char* type, const char* help) {
  out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
}

uint64_t FileBytes(const std::string& path) {
  std::error_code error;
  // The error_code overload reports failure without throwing, so a file that is absent counts as 0
  // bytes and the scrape goes on.
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

Metrics::Metrics() {
  for (ProblemType type : {ProblemType::kJournalFailed, ProblemType::kInternal})
    server_errors_[ProblemSlug(type)] = 0;
}

const std::vector<double>& Metrics::DurationBuckets() {
  // Must stay in ascending order, because Exchange searches it by bisection. A printer's bucket
  // vector takes its length from this list, and the two are matched by index.
  static const std::vector<double> kBounds{0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
  return kBounds;
}

void Metrics::AddPrinter(const std::string& printer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adding a printer again changes nothing: its counts stay, and order_ doesn't get a second entry
  // that would repeat its samples.
  if (printers_.count(printer) != 0) return;
  order_.push_back(printer);
  printers_[printer].buckets.assign(DurationBuckets().size(), 0);
}

void Metrics::Exchange(const std::string& printer, ExchangeOutcome outcome, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = printers_.find(printer);
  if (it == printers_.end()) return;
  Printer& p = it->second;
  ++p.exchanges[outcome];
  const std::vector<double>& bounds = DurationBuckets();
  // Finds the first bound not below the time, so a bound includes its own value: 0.05 s falls in
  // bucket 1 (0.05) and 0.3 s in bucket 4 (0.5).
  const auto at = std::lower_bound(bounds.begin(), bounds.end(), seconds);
  // A time over 60 s has no bucket of its own; it shows only in count and sum, and so in the +Inf
  // line.
  if (at != bounds.end()) ++p.buckets[static_cast<std::size_t>(at - bounds.begin())];
  ++p.count;
  p.sum += seconds;
}

void Metrics::Answer(const std::string& printer, const StatusWords& words) {
  // The conditions the status words tell; the document's details need the status
  // request's fields and are left to the status route.
  std::map<std::string, bool> conditions;
  for (const NamedCondition* c = NamedConditionsBegin(); c != NamedConditionsEnd(); ++c)
    conditions[c->name] = Holds(words, *c);
  // Set on every answer, so the map is never empty once a printer has answered; Text relies on
  // that to tell whether there was an answer.
  conditions["document_open"] = DocumentOpen(words);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = printers_.find(printer);
  if (it == printers_.end()) return;
  // The map is built before the lock is taken and swapped in whole, so a scrape never sees
  // conditions of two answers mixed.
  it->second.conditions = std::move(conditions);
  it->second.last_answer = std::chrono::system_clock::now();
}

void Metrics::TransitionRefused(const std::string& transition) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++refused_[transition];
}

void Metrics::ServerError(const std::string& cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++server_errors_[cause];
}

std::string Metrics::Text(const Snapshot& now) const {
  // Held until the text is complete, so all families show one moment of the counts; workers that
  // report meanwhile wait.
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;

  Family(out, "fiscald_jobs", "gauge", "Jobs with a key in the journal, by printer and state.");
  std::map<std::pair<std::string, std::string>, int64_t> jobs = now.jobs;
  for (const std::string& printer : order_) {
    // emplace leaves an existing entry alone, so this adds zeros only for states the snapshot
    // lacks. Snapshot entries of printers not in order_ are still written below.
    for (JobState s : kJobStates) jobs.emplace(std::make_pair(printer, JobStateName(s)), 0);
  }
  for (const auto& [which, count] : jobs) {
    out << "fiscald_jobs{printer=" << Quoted(which.first) << ",state=" << Quoted(which.second)
        << "} " << count << "\n";
  }

  Family(out, "fiscald_jobs_waiting", "gauge", "Jobs queued for the printer's worker.");
  for (const std::string& printer : order_) {
    const auto it = now.waiting.find(printer);
    out << "fiscald_jobs_waiting{printer=" << Quoted(printer) << "} "
        << (it == now.waiting.end() ? 0 : it->second) << "\n";
  }

  Family(out, "fiscald_exchanges_total", "counter",
         "Exchanges with the printer since the service started, by how they ended.");
  for (const std::string& printer : order_) {
    // at() finds every name in order_, because AddPrinter enters a printer in both containers
    // under the same lock.
    const Printer& p = printers_.at(printer);
    for (ExchangeOutcome o : kOutcomes) {
      const auto it = p.exchanges.find(o);
      out << "fiscald_exchanges_total{printer=" << Quoted(printer)
          << ",outcome=" << Quoted(ExchangeOutcomeName(o)) << "} "
          << (it == p.exchanges.end() ? 0 : it->second) << "\n";
    }
  }

  Family(out, "fiscald_exchange_duration_seconds", "histogram",
         "Time from a request's announcement to its exchange's end.");
  const std::vector<double>& bounds = DurationBuckets();
  for (const std::string& printer : order_) {
    const Printer& p = printers_.at(printer);
    const std::string label = "printer=" + Quoted(printer);
    uint64_t cumulative = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      // Stored buckets are separate counts, while the format wants running totals: 2, 0, 1 is
      // written as 2, 2, 3.
      cumulative += p.buckets[i];
      out << "fiscald_exchange_duration_seconds_bucket{" << label << ",le=\""
          << Number(bounds[i], "%g") << "\"} " << cumulative << "\n";
    }
    // Takes count rather than the running total, which lacks the exchanges slower than the last
    // bound.
    out << "fiscald_exchange_duration_seconds_bucket{" << label << ",le=\"+Inf\"} " << p.count
        << "\n";
    out << "fiscald_exchange_duration_seconds_sum{" << label << "} " << Number(p.sum, "%.6f")
        << "\n";
    out << "fiscald_exchange_duration_seconds_count{" << label << "} " << p.count << "\n";
  }

  Family(out, "fiscald_printer_condition", "gauge",
         "The printer's conditions as its last answer gave them (1 set, 0 not).");
  for (const std::string& printer : order_) {
    // A printer that has not answered yet gets no condition samples at all, rather than zeros that
    // would read as "not set".
    for (const auto& [name, set] : printers_.at(printer).conditions) {
      out << "fiscald_printer_condition{printer=" << Quoted(printer)
          << ",condition=" << Quoted(name) << "} " << (set ? 1 : 0) << "\n";
    }
  }

  Family(out, "fiscald_printer_last_answer_timestamp_seconds", "gauge",
         "When the printer last answered, in seconds since 1970 (0: not since the start).");
  for (const std::string& printer : order_) {
    const Printer& p = printers_.at(printer);
    const double at = p.conditions.empty()
                          ? 0.0
                          : std::chrono::duration<double>(p.last_answer.time_since_epoch()).count();
    out << "fiscald_printer_last_answer_timestamp_seconds{printer=" << Quoted(printer) << "} "
        << Number(at, "%.3f") << "\n";
  }

  Family(out, "fiscald_job_transitions_refused_total", "counter",
         "Changes of a job's state asked of a job in another state, refused, by transition.");
  // Goes through the transition table, so each transition is listed from the start; a refusal
  // counted under a name outside the table is not written.
  for (const TransitionRow* row = TransitionsBegin(); row != TransitionsEnd(); ++row) {
    const auto it = refused_.find(row->name);
    out << "fiscald_job_transitions_refused_total{transition=" << Quoted(row->name) << "} "
        << (it == refused_.end() ? 0 : it->second) << "\n";
  }

  Family(out, "fiscald_http_server_errors_total", "counter",
         "Answers of status 500 or more since the service started, by problem type.");
  for (const auto& [type, count] : server_errors_) {
    out << "fiscald_http_server_errors_total{type=" << Quoted(type) << "} " << count << "\n";
  }

  Family(out, "fiscald_journal_bytes", "gauge",
         "The journal's size on disk: its database and write-ahead log.");
  // The addition binds tighter than <<, so one sum is written; without a "-wal" file it is the
  // database's size alone.
  out << "fiscald_journal_bytes "
      << FileBytes(now.journal_path) + FileBytes(now.journal_path + "-wal") << "\n";

  Family(out, "fiscald_events_last_seq", "gauge", "The number of the outbox's last event.");
  out << "fiscald_events_last_seq " << now.events_last << "\n";
  Family(out, "fiscald_events_acknowledged_seq", "gauge",
         "The number of the last event the head office acknowledged.");
  out << "fiscald_events_acknowledged_seq " << now.events_acknowledged << "\n";
  Family(out, "fiscald_events_unacknowledged", "gauge",
         "Events the head office has not acknowledged yet.");
  out << "fiscald_events_unacknowledged " << now.events_unacknowledged << "\n";
  Family(out, "fiscald_events_oldest_unacknowledged_seconds", "gauge",
         "The age of the oldest event not acknowledged (0: none waits).");
  out << "fiscald_events_oldest_unacknowledged_seconds " << now.events_oldest_seconds << "\n";
  Family(out, "fiscald_events_overdue", "gauge",
         "1 when an event waits for its acknowledgement longer than events_unacknowledged_days.");
  out << "fiscald_events_overdue " << (now.events_overdue ? 1 : 0) << "\n";
  Family(out, "fiscald_events_feed_held", "gauge",
         "Requests of the feed of events held until an event comes.");
  out << "fiscald_events_feed_held " << now.feed_held << "\n";
  return out.str();
}

}  // namespace fiscal::service
