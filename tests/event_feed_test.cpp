// The head office's feed end to end: every job that ends printed or voided appends one
// event with its figures, numbered without gaps; reads and refusals append none; the feed
// pages by number and holds a request that finds nothing until an event comes; the tokens
// of the feed and of its acknowledgement; what has waited too long for its
// acknowledgement shows in /v1/outbox and /metrics.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "service/journal.h"
#include "support/receipt_bodies.h"
#include "support/service_rig.h"

namespace fiscal::testing {
namespace {

using nlohmann::json;

// Three different strings, so that each 200 or 403 in the tokens test can be put down to one
// option. The other tests leave the token options unset and send no token.
const char kToken[] = "print-token-0123456789";
const char kReadToken[] = "read-token-0123456789";
const char kAckToken[] = "ack-token-0123456789ab";

// An empty token gives no Authorization header at all, not a "Bearer " with nothing after it. The
// 401 case below depends on that.
httplib::Headers Bearer(const std::string& token) {
  return token.empty() ? httplib::Headers{}
                       : httplib::Headers{{"Authorization", "Bearer " + token}};
}

// The status is -1 when no answer came. The body is null when the answer was empty and a discarded
// value when it was not JSON.
struct Reply {
  int status = 0;
  json body;
};

// Parsing runs with exceptions off, so a body that is not JSON cannot throw out of the helper. The
// failed expectation then names the status instead.
Reply Of(const httplib::Result& r) {
  if (!r) return Reply{-1, json()};
  return Reply{r->status, r->body.empty() ? json() : json::parse(r->body, nullptr, false)};
}

// An empty key leaves the Idempotency-Key header out, which is how the acknowledgements below are
// sent. The token comes last because most tests need none.
Reply Post(const ServiceRig& rig, const std::string& path, const std::string& key, const json& body,
           const std::string& token = "") {
  httplib::Headers headers = Bearer(token);
  if (!key.empty()) headers.emplace("Idempotency-Key", key);
  return Of(rig.Client().Post(path.c_str(), headers, body.dump(), "application/json"));
}

Reply Get(const ServiceRig& rig, const std::string& path, const std::string& token = "") {
  return Of(rig.Client().Get(path.c_str(), Bearer(token)));
}

// The total is 16.70 whatever the argument. By default 10.00 + 50.00 is paid and the change is
// 43.30; with "20.00" it is 30.00 paid and 13.30 back.
json Sale(const char* payment = "50.00") {
  return json{{"items",
               {Item("Bread", "2", "1.25", "16.00"), Item("Milk", "1", "10.00", "8.00"),
                Item("Salt", "1", "3.00", "0.00")}},
              {"payments", Payments({"10.00", payment})}};
}

const char kReceipts[] = "/v1/printers/till/receipts";

// Asks /metrics until a line reads `line`; false after a minute without it.
bool WaitForMetric(const ServiceRig& rig, const std::string& line) {
  // A steady clock keeps the limit at a minute even if the system time is set meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    const auto r = rig.Client().Get("/metrics");
    // The newlines on both sides make this a match of the whole line: a wanted value of 1 is not
    // found in a line that ends in 10.
    if (r && r->body.find("\n" + line + "\n") != std::string::npos) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(EventFeedTest, EveryJobThatPrintsAppendsOneEventWithItsFigures) {
  ServiceRigOptions options;
  options.store = "store-7";
  ServiceRig rig(options);
  ASSERT_EQ(Post(rig, kReceipts, "sale-1", Sale()).status, 200);
  // A read, a refusal before anything printed, and the same key again append nothing.
  ASSERT_EQ(Get(rig, "/v1/printers/till/status").status, 200);
  ASSERT_EQ(Post(rig, kReceipts, "sale-1", Sale()).status, 200);
  rig.Conditions("paper-out");
  ASSERT_EQ(Post(rig, kReceipts, "refused", Sale()).status, 409);
  // The condition has to be cleared before the next sale, or that one would be refused as well.
  // The sale then gets number 2, so the refused one used up no number.
  rig.Conditions("");
  ASSERT_EQ(Post(rig, kReceipts, "sale-2", Sale("20.00")).status, 200);
  ASSERT_EQ(Post(rig, "/v1/printers/till/x-report", "x", json::object()).status, 200);
  const Reply z = Post(rig, "/v1/printers/till/z-closing", "z", json::object());
  ASSERT_EQ(z.status, 200) << z.body.dump();

  const Reply feed = Get(rig, "/v1/events");
  ASSERT_EQ(feed.status, 200) << feed.body.dump();
  const json& events = feed.body["events"];
  // Four of the seven requests count: two sales, the X report and the Z closing. This is an ASSERT
  // because the checks below index the array.
  ASSERT_EQ(events.size(), 4u) << events.dump();
  EXPECT_EQ(feed.body["last"], 4);
  EXPECT_EQ(feed.body["acknowledged"], 0);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Numbers start at 1, so an acknowledged value of 0 means that nothing has been acknowledged
    // yet.
    EXPECT_EQ(events[i]["seq"], i + 1);
    EXPECT_EQ(events[i]["store"], "store-7");
    EXPECT_EQ(events[i]["printer"], "till");
    EXPECT_EQ(events[i]["serial"], "VFP0000001");
    EXPECT_EQ(events[i]["outcome"], "printed");
    EXPECT_TRUE(events[i].contains("date") && events[i].contains("time")) << events[i].dump();
  }
  const json& sale = events[0];
  EXPECT_EQ(sale["kind"], "receipt");
  EXPECT_EQ(sale["key"], "sale-1");
  EXPECT_EQ(sale["number"], "1");
  // 2.50 at 16 %, 10.00 at 8 %, 3.00 exempt: 0.40 and 0.80 of tax, 16.70 in all.
  EXPECT_EQ(sale["totals"]["rates"], json::parse(R"([{"rate":"0.00","base":"3.00","tax":"0.00"},
                            {"rate":"8.00","base":"10.00","tax":"0.80"},
                            {"rate":"16.00","base":"2.50","tax":"0.40"}])"));
  EXPECT_EQ(sale["totals"]["total"], "16.70");
  EXPECT_EQ(sale["totals"]["payments"], json::parse(R"(["10.00","50.00"])"));
  EXPECT_EQ(sale["totals"]["change"], "43.30");
  EXPECT_EQ(events[1]["key"], "sale-2");
  EXPECT_EQ(events[1]["number"], "2");
  EXPECT_EQ(events[2]["kind"], "x_report");
  EXPECT_EQ(events[3]["kind"], "z_closing");
  // The closing's figures are the sums of the receipts' events.
  EXPECT_EQ(events[3]["closing"]["closing"], z.body["closing"]);
  EXPECT_EQ(events[3]["closing"]["receipts"], "2");
  // Two sales of 16.70 each. The X report between them and the closing takes nothing out of the
  // day's sums.
  EXPECT_EQ(events[3]["closing"]["total"], "33.40");
}

TEST(EventFeedTest, AReceiptVoidedPartWayIsAnEventOfTheDocumentCancelled) {
  ServiceRigOptions options;
  options.store = "store-7";
  ServiceRig rig(options);
  // The count is shared through a pointer, so copies of the callback see the same number and it
  // lives as long as they do.
  auto items = std::make_shared<int>(0);
  rig.printer().After([&rig, items](const sim::Request& r) {
    if (r.body.empty() || r.body[0] != 'B') return;
    if (++*items == 1) rig.Conditions("mechanical-error");  // the second item is refused
    if (*items == 2) rig.Conditions("");                    // and the cancel taken
  });
  // The paper-out refusal in the test above also answers 409 but leaves no event. Here an item had
  // already printed, so the cancelled document is recorded.
  ASSERT_EQ(Post(rig, kReceipts, "voided", Sale()).status, 409);
  const json events = Get(rig, "/v1/events").body["events"];
  ASSERT_EQ(events.size(), 1u) << events.dump();
  EXPECT_EQ(events[0]["outcome"], "voided");
  EXPECT_EQ(events[0]["number"], "1");
  EXPECT_FALSE(events[0].contains("totals"));
}

TEST(EventFeedTest, TheFeedPagesByNumberAndHoldsARequestUntilAnEventComes) {
  ServiceRigOptions options;
  options.store = "store-7";
  ServiceRig rig(options);
  // The keys must differ, because a repeated key appends no event.
  for (const char* key : {"a", "b", "c"}) ASSERT_EQ(Post(rig, kReceipts, key, Sale()).status, 200);
  struct Case {
    std::string query;
    std::vector<int> seqs;
  };
  // The number in after is itself excluded, and limit counts from the first event past it. A wait
  // that runs out answers 200 with an empty list, not an error.
  for (const Case& c : std::vector<Case>{{"", {1, 2, 3}},
                                         {"?after=1", {2, 3}},
                                         {"?after=1&limit=1", {2}},
                                         {"?after=3", {}},
                                         {"?after=3&wait=1", {}}}) {
    const Reply r = Get(rig, "/v1/events" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    std::vector<int> seqs;
    for (const json& e : r.body["events"]) seqs.push_back(e["seq"]);
    EXPECT_EQ(seqs, c.seqs) << c.query;
  }
  for (const char* bad : {"?after=-1", "?limit=0", "?limit=1001", "?wait=61", "?after=x"})
    EXPECT_EQ(Get(rig, std::string("/v1/events") + bad).status, 400) << bad;

  // Held: the answer comes once the next receipt is printed, with its event.
  auto held =
      std::async(std::launch::async, [&rig] { return Get(rig, "/v1/events?after=3&wait=60"); });
  // The receipt may be posted only once the request is known to be held. Otherwise the event could
  // be there first, and the feed would answer at once without the wait being tested.
  ASSERT_TRUE(WaitForMetric(rig, "fiscald_events_feed_held 1"));
  ASSERT_EQ(Post(rig, kReceipts, "d", Sale()).status, 200);
  const Reply r = held.get();
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body["events"].size(), 1u) << r.body.dump();
  EXPECT_EQ(r.body["events"][0]["key"], "d");
}

TEST(EventFeedTest, TheFeedsTokensReadAndAcknowledgeAndNothingElse) {
  ServiceRigOptions options;
  options.store = "store-7";
  options.token = kToken;
  options.read_token = kReadToken;
  options.ack_token = kAckToken;
  ServiceRig rig(options);
  ASSERT_EQ(Post(rig, kReceipts, "a", Sale(), kToken).status, 200);
  ASSERT_EQ(Post(rig, kReceipts, "b", Sale(), kToken).status, 200);
  const std::string ack = "/v1/events/acknowledged";
  for (const char* token : {kToken, kReadToken, kAckToken})
    EXPECT_EQ(Get(rig, "/v1/events", token).status, 200) << token;
  // No token at all is 401; a known token without the right to the path is 403.
  EXPECT_EQ(Get(rig, "/v1/events").status, 401);
  // Acknowledging takes the ack_token, and no key.
  EXPECT_EQ(Post(rig, ack, "", json{{"seq", 1}}, kToken).status, 403);
  EXPECT_EQ(Post(rig, ack, "", json{{"seq", 1}}, kReadToken).status, 403);
  // The ack_token serves nothing but the feed.
  EXPECT_EQ(Get(rig, "/v1/printers/till/status", kAckToken).status, 403);
  EXPECT_EQ(Get(rig, "/v1/outbox", kAckToken).status, 403);
  EXPECT_EQ(Post(rig, kReceipts, "c", Sale(), kAckToken).status, 403);

  const Reply kept = Post(rig, ack, "", json{{"seq", 1}}, kAckToken);
  ASSERT_EQ(kept.status, 200) << kept.body.dump();
  EXPECT_EQ(kept.body, json({{"acknowledged", 1}, {"last", 2}}));
  // Again, or below: nothing changes. Beyond the last, or not a number: refused.
  EXPECT_EQ(Post(rig, ack, "", json{{"seq", 1}}, kAckToken).body["acknowledged"], 1);
  EXPECT_EQ(Post(rig, ack, "", json{{"seq", 0}}, kAckToken).body["acknowledged"], 1);
  // The last event is 2, so 3 would acknowledge one that does not exist yet.
  EXPECT_EQ(Post(rig, ack, "", json{{"seq", 3}}, kAckToken).status, 422);
  // The type counts, not just the value: 2 as a string is refused. So is a body with an extra
  // member, next.
  EXPECT_EQ(Post(rig, ack, "", json{{"seq", "2"}}, kAckToken).status, 422);
  EXPECT_EQ(Post(rig, ack, "", json{{"seq", 2}, {"more", 1}}, kAckToken).status, 422);
  const Reply outbox = Get(rig, "/v1/outbox", kReadToken);
  // Still 1 after the three refusals, which leaves 2 - 1 = 1 event unacknowledged.
  EXPECT_EQ(outbox.body["acknowledged"], 1);
  EXPECT_EQ(outbox.body["unacknowledged"], 1);
  EXPECT_EQ(outbox.body["overdue"], false);
}

TEST(EventFeedTest, AnEventWaitingPastTheDaysAllowedShowsInTheOutboxAndTheMetrics) {
  TempDir before;
  {
    // A journal whose one event has waited since 2020.
    service::Journal journal(before / "journal.db");
    // The callback is set before the job ends, since it supplies the event's body. For a
    // transition other than kPrint it returns nothing, and so asks for no event.
    journal.RecordEvents([](const service::EndedJob& ended) -> std::optional<json> {
      if (ended.transition != service::Transition::kPrint) return std::nullopt;
      return json{{"kind", "receipt"}};
    });
    const int64_t job = journal.AddJob(std::string("old"), "till", "receipt", "POST /x\n{}");
    ASSERT_TRUE(journal.Apply(job, service::Transition::kStart));
    ASSERT_TRUE(journal.Apply(job, service::Transition::kPrint, "{}"));
  }
  // The journal went out of scope above, so this direct connection has the file to itself while it
  // backdates the event.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((before / "journal.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE events SET at = '2020-01-01T00:00:00.000Z'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  ServiceRigOptions options;
  options.store = "store-7";
  // The rig starts from the directory prepared above, so the old event is already waiting when the
  // service comes up.
  options.start_from = before.path();
  ServiceRig rig(options);
  const Reply outbox = Get(rig, "/v1/outbox");
  EXPECT_EQ(outbox.body["unacknowledged"], 1);
  EXPECT_EQ(outbox.body["overdue"], true);
  EXPECT_EQ(outbox.body["oldest_unacknowledged_at"], "2020-01-01T00:00:00.000Z");
  const auto metrics = rig.Client().Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("\nfiscald_events_overdue 1\n"), std::string::npos);
  EXPECT_NE(metrics->body.find("\nfiscald_events_unacknowledged 1\n"), std::string::npos);
}

}  // namespace
}  // namespace fiscal::testing
