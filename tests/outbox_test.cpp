// The journal's outbox: an event is appended by the transaction that ends its job,
// numbered without gaps (a transaction undone gives its number back), kept whatever the
// pruning of jobs does until the head office acknowledged it, and gone at the closing
// after that; a person's settlement is an event of its own.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/fiscal_event.h"
#include "service/journal.h"
#include "support/service_rig.h"

namespace fiscal::service {
namespace {

using fiscal::testing::TempDir;
using nlohmann::json;

// A job of `key` run to its end by `end`.
int64_t Ended(Journal& journal, const std::string& key, Transition end = Transition::kPrint) {
  const int64_t job = journal.AddJob(key, "till", "receipt", "POST /x\n{}");
  EXPECT_TRUE(journal.Apply(job, Transition::kStart));
  EXPECT_TRUE(journal.Apply(job, end, "{}"));
  return job;
}

std::vector<int64_t> Numbers(Journal& journal) {
  std::vector<int64_t> seqs;
  for (const EventRecord& e : journal.Events(0, 1000)) seqs.push_back(e.seq);
  return seqs;
}

// Every job that ends printed is an event naming its key; the end of the key "fails"
// fails inside its transaction.
std::optional<json> KeyEvent(const EndedJob& ended) {
  if (ended.job.state != JobState::kPrinted) return std::nullopt;
  if (ended.job.key == "fails") throw std::runtime_error("the disk is full");
  return json{{"key", *ended.job.key}};
}

void RecordKeys(Journal& journal) {
  journal.RecordEvents(KeyEvent);
}

TEST(OutboxTest, EventsOutliveTheirJobsUntilAcknowledgedThenGoAtTheNextClosing) {
  TempDir dir;
  Journal journal(dir / "journal.db");
  RecordKeys(journal);
  for (const char* key : {"a", "b", "c"}) Ended(journal, key);
  Ended(journal, "not-sent", Transition::kUnreachable);  // nothing printed: no event
  for (int closing = 0; closing < 3; ++closing) journal.ClosingDone("till");
  EXPECT_FALSE(journal.FindByKey("a")) << "the jobs are forgotten after their third closing";
  EXPECT_EQ(Numbers(journal), (std::vector<int64_t>{1, 2, 3}));

  ASSERT_TRUE(journal.AcknowledgeEvents(2));
  EXPECT_EQ(Numbers(journal), (std::vector<int64_t>{1, 2, 3})) << "kept until the next closing";
  journal.ClosingDone("till");
  EXPECT_EQ(Numbers(journal), (std::vector<int64_t>{3}));
  // Numbers go on from the last given, not from the last kept.
  Ended(journal, "d");
  EXPECT_EQ(Numbers(journal), (std::vector<int64_t>{3, 4}));
  const OutboxState state = journal.Outbox();
  EXPECT_EQ(state.last, 4);
  EXPECT_EQ(state.acknowledged, 2);
  EXPECT_EQ(state.unacknowledged, 2);
  EXPECT_FALSE(journal.AcknowledgeEvents(5)) << "beyond the last given";
  EXPECT_EQ(journal.Outbox().acknowledged, 2);
}

TEST(OutboxTest, AnEndThatFailsGivesItsNumberBackAndTheNumbersSurviveAReopen) {
  TempDir dir;
  const std::string path = dir / "journal.db";
  {
    Journal journal(path);
    std::vector<int64_t> told;
    journal.RecordEvents(KeyEvent, [&told](int64_t last) { told.push_back(last); });
    Ended(journal, "a");
    const int64_t job = journal.AddJob(std::string("fails"), "till", "receipt", "POST /x\n{}");
    ASSERT_TRUE(journal.Apply(job, Transition::kStart));
    EXPECT_THROW(journal.Apply(job, Transition::kPrint, "{}"), std::runtime_error);
    EXPECT_EQ(journal.FindById(job)->state, JobState::kPrinting) << "the end went with its event";
    Ended(journal, "b");
    EXPECT_EQ(told, (std::vector<int64_t>{1, 2})) << "told once each is committed";
  }
  Journal journal(path);
  RecordKeys(journal);
  Ended(journal, "c");
  const std::vector<EventRecord> events = journal.Events(0, 10);
  ASSERT_EQ(events.size(), 3u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json body = json::parse(events[i].body);
    EXPECT_EQ(body["seq"], i + 1);
    EXPECT_EQ(body["key"], std::string(1, static_cast<char>('a' + i)));
  }
}

TEST(OutboxTest, APersonsSettlementIsAnEventWithWhoDecided) {
  TempDir dir;
  Journal journal(dir / "journal.db");
  PrinterConfig printer;
  printer.id = "till";
  journal.RecordEvents(
      [&printer](const EndedJob& ended) { return FiscalEvent(ended, "store-1", &printer); });
  struct Case {
    Transition transition;
    const char* outcome;
  };
  for (const Case& c : {Case{Transition::kPersonPrinted, "printed"},
                        Case{Transition::kPersonNotPrinted, "not_printed"}}) {
    const int64_t job =
        journal.AddJob(std::string("doubt-") + c.outcome, "till", "document", "POST /x\n{}");
    ASSERT_TRUE(journal.Apply(job, Transition::kStart));
    ASSERT_TRUE(journal.Apply(job, Transition::kLoseAnswer, "{}"));
    ASSERT_TRUE(journal.ApplySettlement(job, c.transition, Settlement{UtcNow(), "Ana", "::1"},
                                        json{{"number", "7"}}.dump()));
    const std::vector<EventRecord> events = journal.Events(journal.Outbox().last - 1, 1);
    ASSERT_EQ(events.size(), 1u);
    const json event = json::parse(events[0].body);
    EXPECT_EQ(event["outcome"], c.outcome);
    EXPECT_EQ(event["settled"], "person");
    EXPECT_EQ(event["settlement"]["by"], "Ana");
    EXPECT_EQ(event["store"], "store-1");
    EXPECT_EQ(event["key"], std::string("doubt-") + c.outcome);
  }
}

}  // namespace
}  // namespace fiscal::service
