#pragma once
// The service's log for a person: one line a job and a state change of it, and the
// service's own lines (its start, what it found, an answer of status 500 or more), on
// standard error by default (under systemd the journal keeps it: journalctl -u fiscald).
// Each line gives its time (UTC) and its level:
//
//   2026-12-25T09:14:03.120Z info fiscald 2.10.36 listening on http://127.0.0.1:8765 ...
//   2026-12-25T09:14:03.120Z info job 12 receipt printer=till-1 key=till1-000123 queued
//   2026-12-25T09:14:03.121Z info job 12 receipt printer=till-1 key=till1-000123 printing
//   2026-12-25T09:14:03.530Z info job 12 receipt printer=till-1 key=till1-000123 printed
//                                 number=00000012 took=0.409s
//   2026-12-25T09:14:09.002Z info job 12 receipt printer=till-1 key=till1-000123 replayed printed
//   2026-12-25T09:15:20.118Z warning job 13 receipt printer=till-1 key=till1-000124 in_doubt
//                                 outcome=no-answer member=Item took=10.273s
//   2026-12-25T09:16:00.004Z error answer 500 journal-failed: disk I/O error
//                                 (POST /v1/printers/till-1/receipts)
//
// The level says what a person must act on: `error` for what should not happen (an
// answer of 500 or more, a change of a job's state refused, a start that failed),
// `warning` for what may need a person at the printer (a job in doubt, a job waiting for
// paper or its cover), `info` for the rest. Where standard error is the journal's stream
// (service/systemd_notify.h) each line also begins with the priority the journal reads
// ("<3>", "<4>", "<6>"), so that `journalctl -p warning` finds them; on a terminal the
// lines are plain.
//
// A job in doubt that a person settled (service/operator_routes.h) gets a line of its own:
//
//   2026-12-25T09:20:41.310Z info job 14 receipt printer=till-1 key=till1-000125 printed
//                                 settled=printed by="Ana Rivas"
//
// A line holds the job, its kind, printer and key, the state, and once it ended the
// document's number, the reason code of a refusal or the outcome of an exchange left in
// doubt, and the time the printer took. Reads of the printer (status, clock, closing
// data) are logged only when they fail. The request's body, the answer's texts and the
// token are never written: neither a customer's tax number nor a secret reaches the log.
#include <cstdint>
#include <cstdio>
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
  enum class Level { kInfo, kWarning, kError };
  // "info", "warning", "error": the word after a line's time.
  static const char* LevelName(Level level);
  // The priority the journal reads at the start of a line: "<6>", "<4>", "<3>".
  static const char* JournalPriority(Level level);

  // Takes each line whole, time and level first, without a line break.
  using Sink = std::function<void(const std::string& line)>;

  struct Job {
    int64_t id = 0;
    std::optional<std::string> key;  // none for a read
    std::string printer;
    std::string kind;
  };

  // To standard error, each line led by its journal priority when standard error is the
  // journal's stream.
  JobLog();
  // To `stream`, each line led by its journal priority when `priorities`.
  JobLog(std::FILE* stream, bool priorities);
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

  // A line of the service's own, about no job: its start, what it found, its stop.
  void Service(Level level, const std::string& text);
  // The service answered `method` `path` with `status` (500 or more), a problem of
  // `type` ("journal-failed", "internal", "not-sent", "in-doubt": the slug of its type)
  // and `detail`: "error answer 500 journal-failed: DETAIL (POST /v1/...)". Control
  // characters of the detail and the path are written <hh>, so that a line stays a line.
  void ServerError(int status, const std::string& type, const std::string& detail,
                   const std::string& method, const std::string& path);

 private:
  using LevelSink = std::function<void(Level level, const std::string& line)>;

  void Write(Level level, const Job& job, const std::string& what);
  void Line(Level level, const std::string& text);

  std::mutex mutex_;  // guards sink_, and one line written at a time
  LevelSink sink_;
};

}  // namespace fiscal::service
