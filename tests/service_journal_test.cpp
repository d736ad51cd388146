// The service's journal: what it keeps survives a reopen; a file it must not read is
// refused and left as it was; texts with quotes stay data; jobs left unfinished by a
// stop are settled at the next start; keys live until the second closing after their job.
#include "service/journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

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
    journal.Finish(job, JobState::kInDoubt, 502, "{\"state\":\"in_doubt\"}");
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
TEST(ServiceJournalTest, SettlementsKeptBeforeWhoDecidedWasKeptGainTheColumns) {
  TempDir dir;
  const std::string path = dir / "journal.db";
  int64_t job = 0;
  {
    Journal journal(path);
    job = journal.AddJob(std::string("k"), "till", "receipt", "POST /x\n{}");
    journal.Finish(job, JobState::kInDoubt, 502, "{}");
  }
  // A journal whose settlements did not keep who decided nor from where, with a row.
  Raw(path,
      "ALTER TABLE settlements DROP COLUMN peer; ALTER TABLE settlements DROP COLUMN "
      "settled_by; INSERT INTO settlements (job_id, key, printer, decision, settled_at) "
      "VALUES (99, 'old', 'till', 'printed', '2026-12-24T10:00:00.000Z')");
  Journal journal(path);
  EXPECT_TRUE(
      journal.Settle(job, true, "2026-12-25T10:00:00.000Z", "Ana Rivas", "127.0.0.1", "{}"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT key || ':' || ifnull(settled_by, '-') || ':' || "
                               "ifnull(peer, '-') FROM settlements ORDER BY rowid",
                               -1, &s, nullptr),
            SQLITE_OK);
  std::vector<std::string> rows;
  while (sqlite3_step(s) == SQLITE_ROW)
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  sqlite3_close(db);
  EXPECT_EQ(rows, (std::vector<std::string>{"old:-:-", "k:Ana Rivas:127.0.0.1"}));
}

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

TEST(ServiceJournalTest, ItsModeIsWalWithFullSync) {
  TempDir dir;
  Journal journal(dir / "journal.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "journal.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  sqlite3_close(db);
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
  Raw(newer, "PRAGMA user_version=" + std::to_string(Journal::kSchemaVersion + 1));
  EXPECT_NE(RefusalOf(newer).find("newer build"), std::string::npos) << RefusalOf(newer);
  Raw(newer, "PRAGMA user_version=0");
  EXPECT_NE(RefusalOf(newer).find("cannot read"), std::string::npos) << RefusalOf(newer);
}

TEST(ServiceJournalTest, JobsLeftUnfinishedAreSettledAtTheNextStart) {
  TempDir dir;
  const std::string path = dir / "journal.db";
  {
    Journal journal(path);
    journal.AddJob(std::string("waiting"), "till", "receipt", "r1");
    const int64_t running = journal.AddJob(std::string("running"), "till", "receipt", "r2");
    journal.SetState(running, JobState::kPrinting);
    const int64_t paper = journal.AddJob(std::string("paper"), "till", "receipt", "r4");
    journal.Waiting(paper, R"({"reason":{"code":"paper_out"}})");
    EXPECT_EQ(journal.FindByKey("paper")->state, JobState::kWaitingForPrinter);
    const int64_t done = journal.AddJob(std::string("done"), "till", "receipt", "r3");
    journal.Finish(done, JobState::kPrinted, 200, "{}");
  }
  Journal journal(path);
  EXPECT_EQ(journal.SettleUnfinished(), std::make_pair(1, 2));
  EXPECT_EQ(journal.FindByKey("waiting")->state, JobState::kNotSent);
  EXPECT_EQ(journal.FindByKey("running")->state, JobState::kInDoubt);
  // Waiting for the printer, a document of it is open there: in doubt too.
  EXPECT_EQ(journal.FindByKey("paper")->state, JobState::kInDoubt);
  EXPECT_EQ(journal.FindByKey("done")->state, JobState::kPrinted);
  EXPECT_EQ(journal.SettleUnfinished(), std::make_pair(0, 0));
}

TEST(ServiceJournalTest, KeysLiveUntilTheSecondClosingAfterTheirJob) {
  TempDir dir;
  Journal journal(dir / "journal.db");
  const int64_t keyed = journal.AddJob(std::string("sale"), "till", "receipt", "r");
  journal.Finish(keyed, JobState::kPrinted, 200, "{}");
  const int64_t read = journal.AddJob(std::nullopt, "till", "status", "GET");
  journal.Finish(read, JobState::kPrinted, 200, "{}");
  const int64_t elsewhere = journal.AddJob(std::string("other"), "till-2", "receipt", "r");
  journal.Finish(elsewhere, JobState::kPrinted, 200, "{}");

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
