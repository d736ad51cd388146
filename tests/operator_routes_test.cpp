// The operator's page and the routes behind it, over HTTP against virtual printers: a job
// in doubt settled once with its decision (what its key answers after each decision),
// the day's totals beside the X report with a difference found, the search, and who may
// fetch the page and act from it. tests/operator_page_test.py drives the page itself in a
// browser.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "service/journal.h"
#include "service/problem.h"
#include "support/service_rig.h"

namespace fiscal::testing {
namespace {

using nlohmann::json;

// An answer's status and its body (null when it is not JSON).
std::pair<int, json> Ask(const httplib::Result& r) {
  if (!r) return {-1, json()};
  return {r->status, json::parse(r->body, nullptr, false)};
}

std::pair<int, json> Send(const ServiceRig& rig, const std::string& path, const json& body,
                          const std::string& key, httplib::Headers headers = {}) {
  headers.emplace("Idempotency-Key", key);
  return Ask(rig.Client().Post(path.c_str(), headers, body.dump(), "application/json"));
}

const json kReceipt = {
    {"items", {{{"text", "Bread"}, {"quantity", "2"}, {"unit_price", "1.25"}, {"rate", "16.00"}}}},
    {"payments", {{{"amount", "10.00"}}}}};
const char kReceipts[] = "/v1/printers/till/receipts";

std::string SettlePath(int64_t job) {
  return "/v1/printers/till/jobs/" + std::to_string(job) + "/settle";
}

// The decisions the journal's table settlements holds, "job:key:decision:length of the
// time:who:from where" each.
std::vector<std::string> Settlements(const std::string& journal) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(journal.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT job_id || ':' || key || ':' || decision || ':' || "
                       "length(settled_at) || ':' || settled_by || ':' || peer FROM settlements "
                       "ORDER BY rowid",
                       -1, &s, nullptr);
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW)
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return rows;
}

// A model that does not say how many receipts it closed today: what became of a receipt
// in doubt is for a person to say.
const json kWithoutTodaysCount = {
    {"status_fields", {{"last_receipt", 3}, {"document_open", 8}, {"document_number", 9}}}};

TEST(OperatorRoutesTest, AJobInDoubtIsSettledOnceAndItsKeyAnswersTheDecision) {
  struct Case {
    const char* decision;
    char unanswered;  // the command carried out and not answered
    const char* number;
    int key_status;  // what the key answers once settled
    bool runs_again;
  };
  // Printed: the receipt closed on the printer; not printed: its item sold, the receipt
  // left open (the printer refuses the key's next run: document open).
  for (const Case& c : {Case{"printed", 'E', "00000001", 200, false},
                        Case{"not_printed", 'B', nullptr, 409, true}}) {
    SCOPED_TRACE(c.decision);
    ServiceRigOptions options;
    options.unanswered = c.unanswered;
    options.profile = kWithoutTodaysCount;
    ServiceRig rig(options);
    const auto [status, doubt] = Send(rig, kReceipts, kReceipt, "k");
    ASSERT_EQ(status, 502) << doubt.dump();
    const int64_t job = doubt["job"];

    const auto [day_status, day] = Ask(rig.Client().Get("/v1/printers/till/day"));
    ASSERT_EQ(day_status, 200);
    ASSERT_EQ(day["jobs"].size(), 1u) << day.dump();
    const json& listed = day["jobs"][0];
    EXPECT_EQ(listed["state"], "in_doubt");
    EXPECT_EQ(listed["member"], c.unanswered == 'E' ? "CerrarCF" : "Item");
    EXPECT_EQ(listed["before"]["last_receipt"], "0") << "the counters before the job";
    // What the person holds against the paper: the receipt as sent, and its total.
    EXPECT_EQ(listed["sent"]["items"], kReceipt["items"]) << listed.dump();
    EXPECT_EQ(listed["sent"]["payments"], kReceipt["payments"]);
    EXPECT_EQ(listed["sent"]["total"], "2.90");
    EXPECT_EQ(day["totals"]["in_doubt"], 1);

    json decided{{"decision", c.decision}, {"by", "Ana Rivas"}};
    if (c.number != nullptr) decided["number"] = c.number;
    // Refused, and nothing settled: a decision unknown, or without who made it, a name
    // with a control character, too long or blank, a member more; a receipt printed
    // without its number or with one that is no number, a number with "not printed".
    int n = 0;
    for (const json& wrong :
         {json{{"decision", "maybe"}, {"by", "Ana Rivas"}}, json{{"decision", c.decision}},
          json{{"decision", c.decision}, {"by", "Ana\nRivas"}},
          json{{"decision", c.decision}, {"by", std::string(65, 'a')}},
          json{{"decision", c.decision}, {"by", "  "}}, json{{"decision", c.decision}, {"by", 7}},
          json{{"decision", c.decision}, {"by", "Ana"}, {"when", "now"}},
          json{{"decision", "printed"}, {"by", "Ana"}},
          json{{"decision", "printed"}, {"by", "Ana"}, {"number", "12a"}},
          json{{"decision", "not_printed"}, {"by", "Ana"}, {"number", "1"}}}) {
      EXPECT_EQ(Send(rig, SettlePath(job), wrong, "s0-" + std::to_string(++n)).first, 422)
          << wrong.dump();
    }
    EXPECT_EQ(Send(rig, SettlePath(job + 1), decided, "s0").first, 404);
    const auto [settled_status, settled] = Send(rig, SettlePath(job), decided, "s1");
    ASSERT_EQ(settled_status, 200) << settled.dump();
    EXPECT_EQ(settled["state"], std::string(c.decision) == "printed" ? "printed" : "not_sent");
    EXPECT_EQ(settled["settlement"]["decision"], c.decision);
    EXPECT_EQ(settled["settlement"]["by"], "Ana Rivas");
    EXPECT_EQ(settled["settlement"]["was"]["state"], "in_doubt");
    // The same decision again answers the same; the other one is refused.
    EXPECT_EQ(Send(rig, SettlePath(job), decided, "s2"), std::make_pair(200, settled));
    const bool printed = std::string(c.decision) == "printed";
    json other{{"decision", printed ? "not_printed" : "printed"}, {"by", "Ana Rivas"}};
    if (!printed) other["number"] = "00000001";
    const auto [other_status, refused] = Send(rig, SettlePath(job), other, "s3");
    EXPECT_EQ(other_status, 409);
    EXPECT_EQ(refused["type"], std::string(service::kProblemBase) + "not-in-doubt");
    EXPECT_EQ(Settlements(rig.dir() / "journal.db"),
              std::vector<std::string>{std::to_string(job) + ":k:" + c.decision +
                                       ":24:Ana Rivas:127.0.0.1"});

    const std::size_t sent = rig.Requests().size();
    const auto [again_status, again] = Send(rig, kReceipts, kReceipt, "k");
    EXPECT_EQ(again_status, c.key_status) << again.dump();
    if (printed) {
      // A printed answer carries its number and total, as every receipt printed does.
      EXPECT_EQ(again["number"], "00000001") << again.dump();
      EXPECT_EQ(again["total"], "2.90");
    }
    // Not printed: the key runs again, and finds the receipt the item was sold in still
    // open on the printer.
    EXPECT_EQ(rig.Requests().size() > sent, c.runs_again);
    if (c.runs_again) {
      EXPECT_EQ(again["reason"]["code"], "document_open");
    }
    EXPECT_EQ(Settlements(rig.dir() / "journal.db").size(), 1u) << "the decision outlives a run";
  }
}

// A person's "printed" for a receipt the printer still shows open, its item sold and
// nothing paid, is refused with the printer's word; nothing is settled. Where the printer
// does not answer, the paper the person saw is all there is: the decision is taken.
TEST(OperatorRoutesTest, PrintedIsRefusedWhileThePrinterShowsTheReceiptOpen) {
  ServiceRigOptions options;
  options.unanswered = 'B';  // the item is sold and not answered
  options.profile = kWithoutTodaysCount;
  ServiceRig rig(options);
  const auto [status, doubt] = Send(rig, kReceipts, kReceipt, "k");
  ASSERT_EQ(status, 502) << doubt.dump();
  const int64_t job = doubt["job"];
  const json printed{{"decision", "printed"}, {"by", "Ana Rivas"}, {"number", "00000001"}};
  const auto [refused_status, refused] = Send(rig, SettlePath(job), printed, "s1");
  EXPECT_EQ(refused_status, 409) << refused.dump();
  EXPECT_EQ(refused["type"], std::string(service::kProblemBase) + "still-open");
  EXPECT_NE(refused.value("detail", "").find("still open"), std::string::npos) << refused.dump();
  EXPECT_TRUE(Settlements(rig.dir() / "journal.db").empty());
  const auto [job_status, still] = Ask(rig.Client().Get("/v1/jobs/k"));
  EXPECT_EQ(still["state"], "in_doubt") << still.dump();

  rig.printer().Unanswered('8', 1, false);  // the status request of the settlement is lost
  const auto [taken_status, taken] = Send(rig, SettlePath(job), printed, "s2");
  EXPECT_EQ(taken_status, 200) << taken.dump();
  EXPECT_EQ(taken["number"], "00000001");
  EXPECT_EQ(taken["total"], "2.90");
}

// A service killed as a credit note started, before its plan reached the journal: at the
// next start it is in doubt (credit notes stay so for a person), and what it comes to is
// worked out from the request as received, for the day's list and for the answer of a
// person's "printed".
TEST(OperatorRoutesTest, APrintedCreditNoteKilledBeforeItsStepsAnswersItsTotal) {
  TempDir left("fiscal-killed");
  const json note{{"credited", {{"number", "7"}}},
                  {"items", kReceipt["items"]},
                  {"payments", kReceipt["payments"]}};
  {
    service::Journal journal(left / "journal.db");
    const int64_t job = journal.AddJob(std::string("cn"), "till", "credit_note",
                                       "POST /v1/printers/till/credit-notes\n" + note.dump());
    ASSERT_TRUE(journal.Apply(job, service::Transition::kStart));
  }
  ServiceRigOptions options;
  options.start_from = left.path();
  ServiceRig rig(options);
  const auto [day_status, day] = Ask(rig.Client().Get("/v1/printers/till/day"));
  ASSERT_EQ(day["jobs"].size(), 1u) << day.dump();
  EXPECT_EQ(day["jobs"][0]["state"], "in_doubt");
  EXPECT_EQ(day["jobs"][0]["sent"]["total"], "2.90") << day.dump();
  const json printed{{"decision", "printed"}, {"by", "Ana Rivas"}, {"number", "00000001"}};
  const auto [status, settled] = Send(rig, SettlePath(day["jobs"][0]["job"]), printed, "s1");
  EXPECT_EQ(status, 200) << settled.dump();
  EXPECT_EQ(settled["number"], "00000001");
  EXPECT_EQ(settled["total"], "2.90");
  const auto [again_status, again] = Send(rig, "/v1/printers/till/credit-notes", note, "cn");
  EXPECT_EQ(again_status, 200) << again.dump();
  EXPECT_EQ(again["total"], "2.90");
}

TEST(OperatorRoutesTest, TheDayBesideTheXReportShowsWhatTheJournalDoesNotKnow) {
  ServiceRigOptions options;
  options.unanswered = 'E';  // the first receipt is closed on the printer, not answered
  // The receipt stays in doubt, for a person to settle.
  options.profile = kWithoutTodaysCount;
  ServiceRig rig(options);
  auto first = kReceipt;
  first["items"][0]["unit_price"] = "2.00";  // 4.64 with its tax
  // The first receipt is closed on the printer and left in doubt, the second printed.
  ASSERT_EQ(Send(rig, kReceipts, first, "r1").first, 502);
  ASSERT_EQ(Send(rig, kReceipts, kReceipt, "r2").first, 200);
  ASSERT_EQ(Send(rig, "/v1/printers/till/x-report", json::object(), "x1").first, 200);

  const auto [status, day] = Ask(rig.Client().Get("/v1/printers/till/day"));
  ASSERT_EQ(status, 200) << day.dump();
  EXPECT_EQ(day["totals"]["receipts"], 1);
  EXPECT_EQ(day["totals"]["receipts_total"], "2.90");
  EXPECT_EQ(day["totals"]["in_doubt"], 1);
  const json& x = day["x_report"];
  EXPECT_EQ(x["receipts"], "2");
  EXPECT_EQ(x["total"], "7.54");
  EXPECT_EQ(x["differences"], (json::array({
                                  {{"figure", "receipts"}, {"journal", "1"}, {"printer", "2"}},
                                  {{"figure", "total"}, {"journal", "2.90"}, {"printer", "7.54"}},
                              })))
      << x.dump();

  // The search: by the key, by the receipt number however it is padded.
  const auto keys = [&](const std::string& q) {
    std::vector<std::string> found;
    const auto [s, d] = Ask(rig.Client().Get(("/v1/printers/till/day?q=" + q).c_str()));
    for (const json& j : d["jobs"]) found.push_back(j["key"]);
    return found;
  };
  EXPECT_EQ(keys("r2"), std::vector<std::string>{"r2"});
  EXPECT_EQ(keys("00000002"), std::vector<std::string>{"r2"});
  EXPECT_EQ(keys("x"), std::vector<std::string>{"x1"});
  EXPECT_TRUE(keys("nothing").empty());
}

TEST(OperatorRoutesTest, ThePageHoldsNoDataAndItsActionsFollowTheRulesOfTheApi) {
  ServiceRigOptions options;
  options.token = "a-token-of-sixteen-or-more";
  options.allowed_origins = {"http://till.local"};
  ServiceRig rig(options);
  const httplib::Headers with_token{{"Authorization", "Bearer " + options.token}};

  for (const char* path : {"/", "/page.js", "/page.css"}) {
    const auto r = rig.Client().Get(path);  // no token
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'none'"),
              std::string::npos)
        << path;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  const auto page = rig.Client().Get("/");
  EXPECT_NE(page->body.find("<script src=\"/page.js\""), std::string::npos);
  EXPECT_EQ(page->body.find("<script>"), std::string::npos) << "no inline script";

  EXPECT_EQ(Ask(rig.Client().Get("/v1/printers/till/day")).first, 401);
  EXPECT_EQ(Ask(rig.Client().Get("/v1/printers/till/day", with_token)).first, 200);
  const std::string host = "127.0.0.1:" + std::to_string(rig.port());
  struct Case {
    std::string origin;
    bool token;
    int status;  // job 1 is no job in doubt: 409 once let in
  };
  const Case cases[] = {
      {"http://" + host, true, 409},       // the page the service served
      {"http://till.local", true, 409},    // an allowed origin
      {"http://" + host, false, 401},      // the page, without the token
      {"http://evil.example", true, 403},  // another site
      {"https://" + host, true, 403},      // another scheme is another origin
  };
  ASSERT_EQ(Ask(rig.Client().Get("/v1/printers/till/status", with_token)).first, 200);  // job 1
  for (const Case& c : cases) {
    httplib::Headers headers{{"Origin", c.origin}};
    if (c.token) headers.emplace("Authorization", "Bearer " + options.token);
    EXPECT_EQ(Send(rig, SettlePath(1), {{"decision", "printed"}, {"by", "Ana Rivas"}}, "s", headers)
                  .first,
              c.status)
        << c.origin << (c.token ? " with" : " without") << " the token";
  }
}

}  // namespace
}  // namespace fiscal::testing
