// The service's journal: what it keeps survives a reopen; a file it must not read is
// refused and left as it was; texts with quotes stay data; jobs left unfinished by a
// stop are settled at the next start; keys live until the second closing after their job.
#include "service/journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "service/idempotency.h"
#include "support/service_rig.h"

namespace fiscal::service {
namespace {

using fiscal::testing::ReadFile;
using fiscal::testing::TempDir;

// Runs one statement on the file with SQLite directly, as another program would.
void Raw(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

std::string RefusalOf(const std::string& path) {
  try {
    Journal journal(path);
  } catch (const JournalError& e) {
    return e.what();
  }
  return "";
}

TEST(ServiceJournalTest, WhatItKeepsSurvivesAReopen) {
  TempDir dir;
  const std::string path = dir / "journal.db";
  int64_t job = 0;
  {
    Journal journal(path);
    job = journal.AddJob(std::string("key-1"), "till", "receipt", "POST /x\n{}");
    journal.AddSteps(job, {Step{"AbrirCF", {"", "", "", "", "", "", ""}},
                           Step{"Item", {"Pan\xf1", "0", "2.000", "1.50", "16.00", "0"}}});
    journal.StepWritten(job, 2, 0x21, std::string("B\x1cPan\xf1\x1c", 8));
    journal.StepEnded(job, 2, ExchangeOutcome::kLateAnswerDropped, std::string("\x02\x1c\x1c\x03"),
                      2, std::nullopt);
    ASSERT_TRUE(journal.Apply(job, Transition::kStart));
    ASSERT_TRUE(journal.Apply(job, Transition::kLoseAnswer, "{\"state\":\"in_doubt\"}"));
  }
  Journal journal(path);
  const auto r = journal.FindByKey("key-1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, job);
  EXPECT_EQ(r->state, JobState::kInDoubt);
  EXPECT_EQ(r->http_status, 502);
  EXPECT_EQ(r->request, "POST /x\n{}");
  const auto steps = journal.Steps(job);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].step.member, "Item");
  // Parameters come back byte for byte, the attribute byte included.
  EXPECT_EQ(steps[1].step.params[0], "Pan\xf1");
  EXPECT_EQ(steps[1].step.params[2], "2.000");
  EXPECT_EQ(steps[1].sequence, 0x21);
  EXPECT_EQ(steps[1].body, std::string("B\x1cPan\xf1\x1c", 8));
  EXPECT_EQ(steps[1].outcome, ExchangeOutcomeName(ExchangeOutcome::kLateAnswerDropped));
  EXPECT_EQ(steps[1].late_replies, 2);
  EXPECT_FALSE(steps[1].result);
  EXPECT_FALSE(steps[0].sequence);
}

// The sequence byte last written to a printer, in the order written (a command sent again
// after a wait is added after the plan's later steps, a recovery's read to an older job),
// also after a reopen.
TEST(ServiceJournalTest, TheLastSequenceWrittenToAPrinterIsTheOneWrittenLast) {
  TempDir dir;
  Journal journal(dir / "journal.db");
  EXPECT_FALSE(journal.LastSequence("till"));
  const int64_t older = journal.AddJob(std::string("key-1"), "till", "receipt", "{}");
  const int64_t newer = journal.AddJob(std::string("key-2"), "till", "receipt", "{}");
  const int64_t other = journal.AddJob(std::string("key-3"), "office", "receipt", "{}");
  journal.AddSteps(older, {Step{"StatusIF", {"N"}}});
  journal.AddSteps(newer, {Step{"AbrirCF", {}}, Step{"CerrarCF", {}}});
  journal.AddSteps(newer, {Step{"StatusIF", {"N"}}});  // a poll while it waited
  journal.AddSteps(other, {Step{"StatusIF", {"N"}}});
  const struct {
    int64_t job;
    int n;
    int sequence;
    const char* printer;  // written to
    int last;             // then the last of "till"
  } writes[] = {
      {newer, 1, 40, "till", 40}, {newer, 3, 41, "till", 41},   {newer, 2, 42, "till", 42},
      {older, 1, 43, "till", 43}, {other, 1, 50, "office", 43},
  };
  for (const auto& w : writes) {
    journal.StepWritten(w.job, w.n, w.sequence, "8");
    EXPECT_EQ(journal.LastSequence("till"), w.last) << w.sequence;
  }
  EXPECT_EQ(journal.LastSequence("office"), 50);
  Journal again(dir / "journal.db");
  EXPECT_EQ(again.LastSequence("till"), 43);
}

// What another reader (or the next start after a power cut) finds: a request's body as
// soon as its write returns; its outcome once the next write that must be durable is.
TEST(ServiceJournalTest, ARequestIsDurableBeforeItIsSentItsOutcomeWithTheNextWrite) {
  TempDir dir;
  Journal journal(dir / "journal.db");
  const int64_t job = journal.AddJob(std::string("k"), "till", "receipt", "r");
  journal.AddSteps(job, {Step{"SubTotal", {}}, Step{"CerrarCF", {}}});
  journal.StepWritten(job, 1, 0x21, "C");
  journal.StepEnded(job, 1, ExchangeOutcome::kAnswered, "reply", 0, true);
  {
    Journal other(dir / "journal.db");
    const auto steps = other.Steps(job);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].body, "C");
    EXPECT_FALSE(steps[0].outcome) << "read as in doubt until the next sync";
  }
  journal.StepWritten(job, 2, 0x22, "E");
  Journal other(dir / "journal.db");
  const auto steps = other.Steps(job);
  EXPECT_EQ(steps[0].outcome, "answered");
  EXPECT_EQ(steps[0].reply, "reply");
  EXPECT_EQ(steps[1].body, "E");
}

// The job as received is on the disk with its first request, not before: a service
// stopped before then forgets a job of which nothing went out, and the till, which had no
// answer, sends its key again to a service that runs it.
TEST(ServiceJournalTest, AJobIsDurableWithItsFirstRequest) {
  TempDir dir;
  Journal journal(dir / "journal.db");
  KeyBook keys(journal);
  using Kind = KeyBook::Decision::Kind;
  const KeyBook::Decision d = keys.Decide("k", "POST /x\n{}", "till", "receipt");
  ASSERT_EQ(d.kind, Kind::kRun);
  EXPECT_EQ(keys.Decide("k", "POST /x\n{}", "till", "receipt").kind, Kind::kRunning)
      << "the service knows it at once";
  {
    Journal other(dir / "journal.db");
    EXPECT_FALSE(other.FindByKey("k")) << "what a power cut would leave on the disk now";
  }
  ASSERT_TRUE(journal.Apply(d.job.id, Transition::kStart, {}, Durability::kWithNext));
  journal.AddSteps(d.job.id, {Step{"AbrirCF", {}}});
  journal.StepWritten(d.job.id, 1, 0x21, "@");
  Journal other(dir / "journal.db");
  const std::optional<JobRecord> r = other.FindByKey("k");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, JobState::kPrinting);
  EXPECT_EQ(other.Steps(r->id)[0].body, "@");
}

// A committed step survives a power cut: the journal's own connection syncs every commit
// (another connection's settings would say nothing of it).
TEST(ServiceJournalTest, ItsModeIsWalWithFullSync) {
  TempDir dir;
  Journal journal(dir / "journal.db");
  const JournalMode mode = journal.Mode();
  EXPECT_EQ(mode.journal_mode, "wal");
  EXPECT_EQ(mode.synchronous, 2) << "FULL";
  EXPECT_TRUE(mode.foreign_keys);
}

TEST(ServiceJournalTest, QuotesInKeysAndRequestsStayData) {
  TempDir dir;
  Journal journal(dir / "journal.db");
  const std::string key = "k'); DROP TABLE jobs; --";
  const std::string request = "POST /v1\n{\"text\":\"O'Brien \\\"x\\\"\"}";
  const int64_t job = journal.AddJob(key, "till", "receipt", request);
  journal.AddSteps(job, {Step{"TextoDNF", {"'; DELETE FROM steps; --"}}});
  const auto r = journal.FindByKey(key);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->request, request);
  EXPECT_EQ(journal.Steps(job).at(0).step.params.at(0), "'; DELETE FROM steps; --");
  EXPECT_FALSE(journal.FindByKey("k"));
}

TEST(ServiceJournalTest, AFileItMustNotReadIsRefusedAndLeftAsItIs) {
  TempDir dir;
  // Not a database at all.
  const std::string text = dir / "text.db";
  std::ofstream(text) << "these are not the pages of a database, just some text\n";
  EXPECT_NE(RefusalOf(text).find("not a journal"), std::string::npos) << RefusalOf(text);
  EXPECT_EQ(ReadFile(text), "these are not the pages of a database, just some text\n");

  // Another program's database.
  const std::string other = dir / "other.db";
  Raw(other, "CREATE TABLE jobs (id INTEGER); INSERT INTO jobs VALUES (7)");
  EXPECT_NE(RefusalOf(other).find("another program"), std::string::npos) << RefusalOf(other);

  // A journal of a newer build, and one of a schema this build does not know.
  const std::string newer = dir / "newer.db";
  { Journal journal(newer); }
  Raw(newer, "PRAGMA user_version=99");
  EXPECT_NE(RefusalOf(newer).find("newer build"), std::string::npos) << RefusalOf(newer);
  Raw(newer, "PRAGMA user_version=0");
  EXPECT_NE(RefusalOf(newer).find("cannot read"), std::string::npos) << RefusalOf(newer);
}

// A job is moved through Apply, by a transition and only from the state it leaves.
void Through(Journal& journal, int64_t job, std::initializer_list<Transition> transitions) {
  for (Transition t : transitions) ASSERT_TRUE(journal.Apply(job, t, "{}")) << RowOf(t).name;
}

TEST(ServiceJournalTest, JobsLeftUnfinishedAreSettledAtTheNextStart) {
  TempDir dir;
  const std::string path = dir / "journal.db";
  {
    Journal journal(path);
    journal.AddJob(std::string("waiting"), "till", "receipt", "r1");
    Through(journal, journal.AddJob(std::string("running"), "till", "receipt", "r2"),
            {Transition::kStart});
    Through(journal, journal.AddJob(std::string("paper"), "till", "receipt", "r4"),
            {Transition::kStart, Transition::kWaitForPrinter});
    EXPECT_EQ(journal.FindByKey("paper")->state, JobState::kWaitingForPrinter);
    Through(journal, journal.AddJob(std::string("done"), "till", "receipt", "r3"),
            {Transition::kStart, Transition::kPrint});
  }
  Journal journal(path);
  EXPECT_EQ(journal.AbandonUnfinished(), std::make_pair(1, 2));
  struct Case {
    const char* key;
    JobState state;
    int status;
    const char* type;  // of the problem it answers ("" none)
  };
  // Waiting for the printer, a document of it is open there: in doubt too.
  for (const Case& c : {Case{"waiting", JobState::kNotSent, 503, "not-sent"},
                        Case{"running", JobState::kInDoubt, 502, "in-doubt"},
                        Case{"paper", JobState::kInDoubt, 502, "in-doubt"},
                        Case{"done", JobState::kPrinted, 200, ""}}) {
    const std::optional<JobRecord> r = journal.FindByKey(c.key);
    ASSERT_TRUE(r) << c.key;
    EXPECT_EQ(r->state, c.state) << c.key;
    EXPECT_EQ(r->http_status, c.status) << c.key;
    if (*c.type != 0) {
      // What its key answers from now on: a problem of the job, as every refusal is.
      const nlohmann::json answer = nlohmann::json::parse(r->response);
      EXPECT_EQ(answer["type"], std::string(kProblemBase) + c.type) << r->response;
      EXPECT_EQ(answer["status"], c.status) << r->response;
      EXPECT_EQ(answer["key"], c.key) << r->response;
      EXPECT_EQ(answer["state"], JobStateName(c.state)) << r->response;
    }
  }
  EXPECT_EQ(journal.AbandonUnfinished(), std::make_pair(0, 0));
}

// Every transition moves a job from its own state and from no other: asked of a job in
// another state it writes nothing, and the watcher of refusals is told what it found.
TEST(ServiceJournalTest, ATransitionMovesAJobOnlyFromTheStateItLeaves) {
  TempDir dir;
  Journal journal(dir / "journal.db");
  std::vector<std::string> refused;
  journal.WatchRefusals([&](int64_t, Transition t, std::optional<JobState> found) {
    refused.push_back(std::string(RowOf(t).name) + " in " +
                      (found ? JobStateName(*found) : "gone"));
  });
  // A way to each state from queued, by the transitions of the table.
  const std::map<JobState, std::vector<Transition>> way = {
      {JobState::kQueued, {}},
      {JobState::kPrinting, {Transition::kStart}},
      {JobState::kWaitingForPrinter, {Transition::kStart, Transition::kWaitForPrinter}},
      {JobState::kPrinted, {Transition::kStart, Transition::kPrint}},
      {JobState::kRefused, {Transition::kStart, Transition::kRefuse}},
      {JobState::kVoided, {Transition::kStart, Transition::kVoid}},
      {JobState::kNotSent, {Transition::kNotStarted}},
      {JobState::kInDoubt, {Transition::kStart, Transition::kLoseAnswer}},
  };
  int n = 0;
  for (const TransitionRow* row = TransitionsBegin(); row != TransitionsEnd(); ++row) {
    if (!row->from) continue;  // receive: a new job
    for (JobState state : kJobStates) {
      SCOPED_TRACE(std::string(row->name) + " from " + JobStateName(state));
      const int64_t job = journal.AddJob("k" + std::to_string(++n), "till", "receipt", "r");
      for (Transition t : way.at(state)) ASSERT_TRUE(journal.Apply(job, t, "{\"was\":1}"));
      const JobRecord before = *journal.FindById(job);
      refused.clear();
      const bool moved = journal.Apply(job, row->transition, "{\"now\":2}");
      const JobRecord after = *journal.FindById(job);
      EXPECT_EQ(moved, state == *row->from);
      if (moved) {
        EXPECT_EQ(after.state, row->to);
        if (row->status != 0) {
          EXPECT_EQ(after.http_status, row->status);
          EXPECT_EQ(after.response, "{\"now\":2}");
        }
        EXPECT_TRUE(refused.empty());
      } else {
        EXPECT_EQ(after.state, before.state);
        EXPECT_EQ(after.response, before.response);
        EXPECT_EQ(refused,
                  std::vector<std::string>{std::string(row->name) + " in " + JobStateName(state)});
      }
    }
  }
  refused.clear();
  EXPECT_FALSE(journal.Apply(999999, Transition::kStart));
  EXPECT_EQ(refused, std::vector<std::string>{"start in gone"});
}

// The state column holds the known states only; a state this build does not know (a
// journal written by hand, or another build's) is an error that names it, never read as
// one of ours.
TEST(ServiceJournalTest, AStateItDoesNotKnowIsAnErrorNamingIt) {
  TempDir dir;
  const std::string path = dir / "journal.db";
  int64_t job = 0;
  {
    Journal journal(path);
    job = journal.AddJob(std::string("k"), "till", "receipt", "r");
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_NE(
      sqlite3_exec(db, "UPDATE jobs SET state = 'lost' WHERE key = 'k'", nullptr, nullptr, nullptr),
      SQLITE_OK)
      << "the column's CHECK refuses a state it does not know";
  sqlite3_exec(db, "PRAGMA ignore_check_constraints = ON", nullptr, nullptr, nullptr);
  ASSERT_EQ(
      sqlite3_exec(db, "UPDATE jobs SET state = 'lost' WHERE key = 'k'", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  Journal journal(path);
  try {
    journal.FindById(job);
    ADD_FAILURE() << "read as a state of this build";
  } catch (const JournalError& e) {
    EXPECT_NE(std::string(e.what()).find("\"lost\""), std::string::npos) << e.what();
  }
}

TEST(ServiceJournalTest, KeysLiveUntilTheSecondClosingAfterTheirJob) {
  TempDir dir;
  Journal journal(dir / "journal.db");
  Through(journal, journal.AddJob(std::string("sale"), "till", "receipt", "r"),
          {Transition::kStart, Transition::kPrint});
  const int64_t read = journal.AddJob(std::nullopt, "till", "status", "GET");
  Through(journal, read, {Transition::kStart, Transition::kPrint});
  Through(journal, journal.AddJob(std::string("other"), "till-2", "receipt", "r"),
          {Transition::kStart, Transition::kPrint});

  journal.ClosingDone("till");  // the closing of the job's own day
  EXPECT_TRUE(journal.FindByKey("sale"));
  EXPECT_FALSE(journal.FindById(read)) << "reads go at the first closing";
  journal.ClosingDone("till");
  EXPECT_TRUE(journal.FindByKey("sale"));
  journal.ClosingDone("till");  // the second closing after the job's day
  EXPECT_FALSE(journal.FindByKey("sale"));
  EXPECT_TRUE(journal.FindByKey("other")) << "another printer's closings count for its own";
}

}  // namespace
}  // namespace fiscal::service
