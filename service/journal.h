#pragma once
// The journal: every job and every exchange of the service, kept in SQLite (WAL mode,
// synchronous=FULL, so that what a call wrote is on the disk when it returns).
//
//   jobs       one row a request that reaches a printer: its idempotency key (NULL
//              for reads), printer, kind, the request as received, its state and,
//              once finished, the answer given (status and body), replayed for the key
//   steps      one row a member call of a job, planned before the job runs: the member
//              and its parameters (every call runs from this copy); before the request
//              goes to the port, its exact body and sequence byte; after, the reply, the
//              link's named outcome (ExchangeOutcomeName: "answered", "no-answer",
//              "port-unavailable", ...), the late answers it dropped and the member's
//              result
//   snapshots  the printer's counters read before a job (the status request's fields)
//   settlements  a person's decisions on jobs in doubt
//   resumptions  what recovery read from the printer's figures of a receipt's step
//              written without an answer (carried out or not) before it went on
//   meta       the writer's name and schema version
//
// Durability. Whatever must be on the disk before the printer can act on it is: the job
// as received, and each request's body and sequence byte before it goes to the port (its
// write returns once SQLite has synced it, synchronous=FULL), and the job's answer when
// it ends (a read that prints nothing is held throughout). What only records what happened (a
// step's reply and outcome, the plan, the snapshot, the state "printing") is held in the journal's
// open transaction and becomes durable with the next of those writes, microseconds later: one sync
// a command, not three. A job stopped before its next write is found with its last request written
// and no outcome, which is read as in doubt, never as done.
//
// The schema carries a version (PRAGMA user_version, with application_id marking the
// file as this service's journal). A journal of another version, or a database that
// is not a journal, is refused with a message that says so; it is never read.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/exchange_outcome.h"
#include "service/job_states.h"
#include "service/plan.h"

struct sqlite3;

namespace fiscal::service {

class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JobRecord {
  int64_t id = 0;
  std::optional<std::string> key;
  std::string printer;
  std::string kind;
  std::string request;  // method, path and the body as received
  JobState state = JobState::kQueued;
  int http_status = 0;
  std::string response;  // the answer's body (JSON)
  std::string received_at;
  std::string finished_at;
};

struct StepRecord {
  int n = 0;
  Step step;
  std::optional<int> sequence;
  std::string body;
  std::optional<std::string> outcome;  // ExchangeOutcomeName, none without an exchange
  int late_replies = 0;
  std::string reply;
  std::optional<bool> result;
};

// kNow: on the disk when the call returns, with everything held before it; kWithNext:
// held until the next kNow write.
enum class Durability { kNow, kWithNext };

class Journal {
 public:
  static constexpr int kSchemaVersion = 1;

  // Opens the journal at `path`, making a new one where there is none; throws
  // JournalError for a file it must not read.
  explicit Journal(const std::string& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  std::optional<JobRecord> FindByKey(const std::string& key);
  std::optional<JobRecord> FindById(int64_t id);
  // A new job, queued; its key must be new.
  // Reads that print nothing are journaled kWithNext throughout.
  int64_t AddJob(const std::optional<std::string>& key, const std::string& printer,
                 const std::string& kind, const std::string& request,
                 Durability durability = Durability::kNow);
  // A job that ended not sent goes again under its key: queued, its steps forgotten.
  void Requeue(int64_t id);
  void SetState(int64_t id, JobState state);
  void Finish(int64_t id, JobState state, int http_status, const std::string& response,
              Durability durability = Durability::kNow);

  // The job waits for its printer (paper out, cover open): `response` is what GET
  // /v1/jobs/{key} shows of it meanwhile (its reason). Held until the next durable write.
  void Waiting(int64_t id, const std::string& response);

  // Ends a job that is in doubt, and only such a job (false for any other): the
  // printer's counters or a person settled it.
  bool SettleInDoubt(int64_t id, JobState state, int http_status, const std::string& response);

  // A job in doubt that recovery goes on with is printing again: false, and nothing
  // written, when it is not in doubt (a person settled it meanwhile).
  bool Resume(int64_t id);
  // What recovery read of the job's step `n`, written without an answer, from the
  // printer's figures; and all it read of the job's steps (step: carried out).
  void ReadInDoubt(int64_t job, int n, bool carried_out);
  std::map<int, bool> ReadsInDoubt(int64_t job);

  // Appends steps to a job, numbered from the next free number; returns the first.
  int AddSteps(int64_t job, const std::vector<Step>& steps);
  std::vector<StepRecord> Steps(int64_t job);
  void StepWritten(int64_t job, int n, int sequence, const std::string& body,
                   Durability durability = Durability::kNow);
  // How the step's member call ended: the exchange's outcome (none when the member
  // returned without one), its reply and late answers dropped, and the member's result
  // (none when it raised an error).
  void StepEnded(int64_t job, int n, std::optional<ExchangeOutcome> outcome,
                 const std::string& reply, int late_replies, std::optional<bool> result);
  void Snapshot(int64_t job, const nlohmann::json& fields);
  // The jobs of `printer` in doubt, oldest first.
  std::vector<int64_t> InDoubt(const std::string& printer);
  // The sequence byte of the request last written to `printer`, as far as the journal
  // kept it (none before the first).
  std::optional<int> LastSequence(const std::string& printer);

  // A daily closing of `printer` was done: every finished job of it has seen one more.
  // Jobs that have seen three are forgotten (keys live at least until the second
  // closing after their job); reads without a key go at the first.
  void ClosingDone(const std::string& printer);

  // At start: jobs left queued (nothing of them sent) end not sent, jobs left printing
  // end in doubt. Returns how many of each.
  std::pair<int, int> SettleUnfinished();

  // What the operator's page reads and does (service/operator_routes.h).
  // The keyed jobs of `printer` since its last daily closing, newest first.
  std::vector<JobRecord> DayJobs(const std::string& printer);
  // The printer's counters read before `job` (its snapshot's fields), if taken.
  std::optional<nlohmann::json> SnapshotOf(int64_t job);
  // A person's decision on a job in doubt: printed (it ends printed, 200) or not printed
  // (it ends not sent, 503, so that its key may be sent again). The job's answer becomes
  // `answer`; the decision, its time and the answer before are kept in the table
  // settlements with who decided (`by`, the name the person gave) and the address the
  // decision came from (`peer`); the table outlives a new run of the key. False, and
  // nothing written, when the job is not in doubt.
  bool Settle(int64_t job, bool printed, const std::string& at, const std::string& by,
              const std::string& peer, const std::string& answer);

  // How many jobs with a key (reads left out) the journal holds, by printer and state
  // (JobStateName).
  std::map<std::pair<std::string, std::string>, int64_t> JobsByState();

  const std::string& path() const { return path_; }

  // The journal points: every write (durable or held) counts one, from the opening on.
  // For the proof of recovery only, FISCALD_KILL_AT_JOURNAL_POINT=N in the environment
  // makes the process kill itself (SIGKILL) right after its Nth point.
  int points() const { return points_; }

 private:
  // Runs `write` as one operation of the journal's transaction; kNow commits it with
  // everything held before it.
  void Write(Durability durability, const std::function<void()>& write);
  void Exec(const char* sql);
  // Ends the job in `state` with its answer; with `only_in_doubt`, only a job in doubt.
  // True when it was ended.
  bool End(int64_t id, JobState state, int http_status, const std::string& response,
           Durability durability, bool only_in_doubt);
  void CreateSchema();
  void CheckSchema();

  std::string path_;
  sqlite3* db_ = nullptr;
  int points_ = 0;
  int kill_at_ = 0;  // 0: never
  std::mutex mutex_;
};

// The time now, UTC, ISO 8601 with milliseconds.
std::string UtcNow();

}  // namespace fiscal::service
