#pragma once
// The service's log for a person: one line a job and a state change of it, on standard
// error by default (under systemd the journal keeps it: journalctl -u fiscald).
//
//   2026-12-25T09:14:03.120Z job 12 receipt printer=till-1 key=till1-000123 queued
//   2026-12-25T09:14:03.121Z job 12 receipt printer=till-1 key=till1-000123 printing
//   2026-12-25T09:14:03.530Z job 12 receipt printer=till-1 key=till1-000123 printed number=00000012
//   took=0.409s 2026-12-25T09:14:09.002Z job 12 receipt printer=till-1 key=till1-000123 replayed
//   printed
//
// A job in doubt that a person settled (service/operator_routes.h) gets a line of its own:
//
//   2026-12-25T09:20:41.310Z job 14 receipt printer=till-1 key=till1-000125 printed settled=printed
//
// A line holds the job, its kind, printer and key, the state, and once it ended the
// document's number, the reason code of a refusal or the outcome of an exchange left in
// doubt, and the time the printer took. Reads of the printer (status, clock, closing
// data) are logged only when they fail. The request's body, the answer's texts and the
// token are never written: neither a customer's tax number nor a secret reaches the log.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/job_states.h"
#include "service/journal.h"

namespace fiscal::service {

class JobLog {
 public:
  using Sink = std::function<void(const std::string& line)>;

  struct Job {
    int64_t id = 0;
    std::optional<std::string> key;  // none for a read
    std::string printer;
    std::string kind;
  };

  JobLog();  // to standard error
  void SetSink(Sink sink);

  void Queued(const Job& job);
  void Printing(const Job& job);
  // The job waits for its printer: `reason` is the condition's code (paper_out, cover_open).
  void Waiting(const Job& job, const std::string& reason);
  // The job ended in `state` with `body` as its answer, `seconds` after it started.
  void Ended(const Job& job, JobState state, const nlohmann::json& body, double seconds);
  // The job's key came again and was answered from the journal.
  void Replayed(const Job& job, JobState state);
  // A person, `by`, settled the job in doubt: it ends in `state` by their `decision`.
  void Settled(const Job& job, JobState state, const std::string& decision, const std::string& by);
  // A change of state asked of the job in another state (`found`, "gone" when the
  // journal no longer holds it) than the one it leaves: refused, nothing written.
  void Refused(const Job& job, Transition transition, const std::string& found);

 private:
  void Write(const Job& job, const std::string& what);

  std::mutex mutex_;  // guards sink_, and one line written at a time
  Sink sink_;
};

}  // namespace fiscal::service
