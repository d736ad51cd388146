#pragma once
// The journal: every job and every exchange of the service, kept in SQLite (WAL mode,
// synchronous=FULL, so that what a call wrote is on the disk when it returns).
//
//   jobs       one row a request that reaches a printer: its idempotency key (NULL
//              for reads), printer, kind, the request as received, its state (one of
//              service/job_states.h, held to them by a CHECK) and, once finished, the
//              answer given (status and body), replayed for the key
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
//   lines      the sequence byte each printer was sent last
//   events     the outbox: one row a fiscal event for the head office (a job that ended
//              printed or voided, a person's settlement), appended by the transaction that
//              ends the job, numbered without gaps; kept until acknowledged, whatever
//              becomes of its job
//   outbox     the last event's number and the last one the head office acknowledged
//   meta       the writer's name
//
// A job's state changes only through Apply, by a transition of service/job_states.h, and
// only from the state the transition leaves (UPDATE ... WHERE id = ? AND state = ?): a
// transition asked of a job in another state writes nothing and is handed to the
// watcher of refused transitions (the service logs and counts them).
//
// Durability. Whatever must be on the disk before the printer can act on it is: each
// request's body and sequence byte before it goes to the port (its write returns once
// SQLite has synced it, synchronous=FULL), with the job as received and everything else
// held before it, and the job's answer when it ends, before the answer is given (a read
// that prints nothing is held throughout). What only records what happened or is to
// happen (the job as received, a step's reply and outcome, the plan, the snapshot, the
// state "printing") is held in the journal's open transaction and becomes durable with
// the next of those writes: one sync a command and one for the answer. A job stopped
// before its first request was written is gone with nothing of it sent, and its key is
// new to the next start; a job stopped after is found with its last request written and
// no outcome, which is read as in doubt, never as done.
//
// Size: the write-ahead log is bounded and the space of pruned jobs given back
// (service/journal_size.h).
//
// The schema carries a version (PRAGMA user_version, with application_id marking the
// file as this service's journal): service/journal_schema.h.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/exchange_outcome.h"
#include "service/job_states.h"
#include "service/plan.h"

struct sqlite3;

namespace fiscal::service {

class StatementCache;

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

// The job's answer as the journal keeps it: its status and body (a job that has none
// readable answers a problem of the journal).
JobOutcome StoredOutcome(const JobRecord& record);
// The members every answer about the job carries: job, key, printer, kind.
nlohmann::json JobMembers(const JobRecord& record);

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

// A person's decision on a job in doubt, kept beside the transition it makes.
struct Settlement {
  std::string at;    // its time (UtcNow)
  std::string by;    // the name the person gave
  std::string peer;  // the address the decision came from
};

// A job's end as the outbox is told it, inside the transaction that ends it: the job as
// it is now (its new state and answer), the transition, its steps and snapshot, and the
// person's decision where one ended it.
struct EndedJob {
  const JobRecord& job;
  Transition transition;
  const std::vector<StepRecord>& steps;
  const std::optional<nlohmann::json>& snapshot;
  const Settlement* settlement = nullptr;
};

// One event of the outbox: its number, when it was appended, and the event as the feed
// gives it (a JSON object, seq and at among its members).
struct EventRecord {
  int64_t seq = 0;
  std::string at;
  std::string body;
};

// Where the outbox stands.
struct OutboxState {
  int64_t last = 0;          // the last number given (0: none yet)
  int64_t acknowledged = 0;  // the last number the head office acknowledged
  int64_t unacknowledged = 0;
  std::string oldest_unacknowledged_at;  // "" when none waits
};

// kNow: on the disk when the call returns, with everything held before it; kWithNext:
// held until the next kNow write.
enum class Durability { kNow, kWithNext };

// What the journal knows of a printer's identity: the counters it last answered a status
// request with (the serial among them), and those of the newest job's snapshot (read or
// reckoned), each with its time; an object each, empty when the journal holds none.
struct KnownPrinter {
  nlohmann::json counters = nlohmann::json::object();
  std::string answered_at;
  nlohmann::json snapshot = nlohmann::json::object();
  std::string snapshot_at;
  std::string last_receipt_number;  // the newest receipt printed or voided, "" none
};

// How the journal's connection is set, as SQLite reports it.
struct JournalMode {
  std::string journal_mode;  // "wal"
  int synchronous = 0;       // 2: FULL
  bool foreign_keys = false;
  int64_t journal_size_limit = -1;  // the log's size when started over (kLogLimitBytes)
};

class Journal {
 public:
  // Opens the journal at `path`, making a new one where there is none and bringing an
  // older one to this build's schema; throws JournalError for a file it must not read.
  explicit Journal(const std::string& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Transitions refused because the job was in another state (or is gone: none).
  using RefusedTransition =
      std::function<void(int64_t job, Transition transition, std::optional<JobState> found)>;
  void WatchRefusals(RefusedTransition watch);
  // Every write (durable or held) counts one point, from the opening on; `watch` is told
  // each point as it is passed (under the journal's lock, right after the write).
  void WatchPoints(std::function<void(int point)> watch);

  std::optional<JobRecord> FindByKey(const std::string& key);
  std::optional<JobRecord> FindById(int64_t id);

  // What the outbox appends when a job ends: `event_of` makes the event's members (none: the
  // end is no event), called under the journal's lock inside the ending transaction, so it
  // must not call the journal; `appended` is told the last number once the transaction
  // holding new events is committed (under the lock as well: it only takes note). Set
  // before the journal is shared between threads.
  using EventOf = std::function<std::optional<nlohmann::json>(const EndedJob& ended)>;
  void RecordEvents(EventOf event_of, std::function<void(int64_t last)> appended = {});

  // Events numbered after `after`, oldest first, at most `limit`.
  std::vector<EventRecord> Events(int64_t after, int limit);
  OutboxState Outbox();
  // The head office kept every event up to `seq`: they may go at the next closing. An
  // acknowledgement below the last one changes nothing; false, with nothing written, for a
  // number beyond the last given.
  bool AcknowledgeEvents(int64_t seq);

  // A new job, queued (the transition receive); its key must be new. The service holds
  // it (kWithNext) until its first request is written; reads that print nothing are
  // journaled kWithNext throughout.
  int64_t AddJob(const std::optional<std::string>& key, const std::string& printer,
                 const std::string& kind, const std::string& request,
                 Durability durability = Durability::kNow);

  // The journal's one writer of a job's state: moves the job by `transition`, from the
  // state it leaves only. A transition that ends the job keeps `answer` (a JSON body) as
  // the job's answer with the transition's status; wait_for_printer keeps it as what the
  // job shows while it waits; requeue forgets the job's steps, snapshot and answer. False,
  // with nothing written, when the job is not in the transition's state (the watcher of
  // refused transitions is told).
  bool Apply(int64_t job, Transition transition, const std::string& answer = {},
             Durability durability = Durability::kNow);
  // A person's decision (person_printed, person_not_printed), kept in the table
  // settlements, which outlives a new run of the key, in the transaction of the
  // transition: with who decided, the time, the address and the answer before.
  bool ApplySettlement(int64_t job, Transition transition, const Settlement& settlement,
                       const std::string& answer);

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
  // The printer's counters read before `job` (its snapshot's fields), if taken.
  std::optional<nlohmann::json> SnapshotOf(int64_t job);
  // Which printer `printer` is, as the journal knows it (printer_identity, the newest job's
  // snapshot and the newest receipt's number, of jobs since the last change a person
  // confirmed); none for a printer the journal holds nothing of.
  std::optional<KnownPrinter> Known(const std::string& printer);
  // The printer answered `counters` (its serial among them where the profile maps it).
  void Answered(const std::string& printer, const nlohmann::json& counters);
  // A person confirmed that the printer behind `printer`'s port is another one: kept in
  // printer_changes with what was known and what it answers now, the newest job before
  // the change, and taken as the printer's identity from now on.
  void PrinterChanged(const std::string& printer, const Settlement& by, const nlohmann::json& was,
                      const nlohmann::json& now);
  // Whether a change of `printer` was confirmed after `job` was received: its snapshot was
  // taken on another printer, whose counters tell nothing of it.
  bool ChangedSince(const std::string& printer, int64_t job);
  // The jobs of `printer` in doubt, oldest first.
  std::vector<int64_t> InDoubt(const std::string& printer);
  // The sequence byte of the request last written to `printer`, as far as the journal
  // kept it (none before the first).
  std::optional<int> LastSequence(const std::string& printer);

  // A daily closing of `printer` was done: every finished job of it has seen one more.
  // Jobs that have seen three are forgotten (keys live at least until the second
  // closing after their job); reads without a key go at the first. Events the head office
  // acknowledged go too; the others stay. The space they took is given back after the
  // pruning's commit, and the log cut (service/journal_size.h).
  void ClosingDone(const std::string& printer);

  // At start: jobs left queued (nothing of them sent) end not sent, jobs left printing
  // or waiting for their printer end in doubt (abandon_queued, abandon_printing,
  // abandon_waiting). Returns how many of each.
  std::pair<int, int> AbandonUnfinished();

  // The keyed jobs of `printer` since its last daily closing, newest first.
  std::vector<JobRecord> DayJobs(const std::string& printer);

  // How many jobs with a key (reads left out) the journal holds, by printer and state
  // (JobStateName).
  std::map<std::pair<std::string, std::string>, int64_t> JobsByState();

  JournalMode Mode();
  // Throws JournalError when the journal cannot be written now (a full disk, a lock held
  // by another program); writes nothing.
  void CheckWritable();
  const std::string& path() const { return path_; }

 private:
  // Runs `write` as one operation of the journal's transaction; kNow commits it with
  // everything held before it. Called with mutex_ held.
  void Write(Durability durability, const std::function<void()>& write);
  void Exec(const char* sql);
  // The UPDATE of `transition` and its side tables, inside Write; the rows changed.
  int Move(int64_t job, Transition transition, const std::string& answer);
  // After a refused transition, with mutex_ released.
  void Refused(int64_t job, Transition transition);
  // Inside Write, after a transition moved the job: its event, if it makes one.
  void AppendEvent(int64_t job, Transition transition, const Settlement* settlement);
  // The readers behind FindById, Steps and SnapshotOf, with mutex_ held.
  std::optional<JobRecord> JobOf(int64_t id);
  std::vector<StepRecord> StepsOf(int64_t job);
  std::optional<nlohmann::json> SnapshotHeld(int64_t job);

  std::string path_;
  std::mutex mutex_;  // guards db_ (one statement at a time), its open transaction and points_
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> statements_;  // db_'s prepared statements
  int points_ = 0;
  // Set before the journal is shared between threads.
  RefusedTransition refused_;
  std::function<void(int point)> points_watch_;
  EventOf event_of_;
  std::function<void(int64_t last)> events_appended_;
  int64_t uncommitted_event_ = 0;  // the last event appended since the last commit (0: none)
};

// The time now, UTC, ISO 8601 with milliseconds.
std::string UtcNow();

}  // namespace fiscal::service
