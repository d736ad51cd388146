// The service's log as a person reads it: a line a state change of each job, with its
// key, printer, number and time; a repeat, a refusal and a failed read; never the token
// nor the customer's tax number. Each line's level, by what a person must act on, and
// before it on the journal's stream the priority the journal reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "service/job_log.h"
#include "support/service_rig.h"

namespace fiscal::testing {
namespace {

using nlohmann::json;

// Collects the service's log lines in the order they arrive, so a test can compare the whole
// sequence at once. The mutex covers both the callback's append and the read in Take().
class Lines {
 public:
  explicit Lines(service::ReceiptService& service) {
    service.SetLog([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  // Moves the collected lines out while the lock is held, which leaves the vector empty: a second
  // call returns just what was logged since the first.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(lines_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

const char kToken[] = "tok-9f3a77c1e2d04b58";
const char kTaxNumber[] = "J-40917733";

// Two at 1.25 come to 2.50 before tax, so the payment of 10.00 more than covers it. The body is
// the same on every call, so posting twice under one key is a true repeat.
json Receipt() {
  return json{{"customer", {{"name", "Ana Rivas"}, {"tax_number", kTaxNumber}}},
              {"items",
               {{{"text", "Bread"}, {"quantity", "2"}, {"unit_price", "1.25"}, {"rate", "16.00"}}}},
              {"payments", {{{"amount", "10.00"}}}}};
}

// Returns the HTTP status, or -1 when no response came back, so a failed connection shows up as a
// wrong status in the caller's assertion.
int Post(ServiceRig& rig, const std::string& key) {
  const httplib::Headers headers{{"Authorization", std::string("Bearer ") + kToken},
                                 {"Idempotency-Key", key}};
  auto r = rig.Client().Post("/v1/printers/till/receipts", headers, Receipt().dump(),
                             "application/json");
  return r ? r->status : -1;
}

void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
  // The count is asserted first because the loop indexes both vectors by the same i.
  ASSERT_EQ(lines.size(), patterns.size()) << ::testing::PrintToString(lines);
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // regex_match must cover the entire line, so any extra text after the expected fields fails
    // too.
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(stamp + patterns[i])))
        << lines[i] << "\n  is not\n"
        << patterns[i];
  }
}

TEST(ServiceLogTest, ALineAStateChangeWithTheNumberAndTheTimeTaken) {
  ServiceRigOptions options;
  options.token = kToken;
  options.unreachable = {"gone"};
  ServiceRig rig(options);
  Lines log(rig.service());

  ASSERT_EQ(Post(rig, "till1-0001"), 200);
  ASSERT_EQ(Post(rig, "till1-0001"), 200);  // sent again: answered from the journal
  rig.Conditions("paper-out");
  ASSERT_EQ(Post(rig, "till1-0002"), 409);
  const httplib::Headers token{{"Authorization", std::string("Bearer ") + kToken}};
  // Jobs 1 and 2 were the printers' status reads at the start; a status answered from
  // what the printer last said is no job, and a read is not logged.
  ASSERT_EQ(rig.Client().Get("/v1/printers/till/status", token)->status, 200);
  ASSERT_EQ(rig.Client().Get("/v1/printers/gone/status", token)->status, 503);

  const std::vector<std::string> lines = log.Take();
  const std::string took = R"( took=\d+\.\d{3}s)";
  ExpectLines(lines,
              {
                  "info job 3 receipt printer=till key=till1-0001 queued",
                  "info job 3 receipt printer=till key=till1-0001 printing",
                  "info job 3 receipt printer=till key=till1-0001 printed number=\\d+" + took,
                  "info job 3 receipt printer=till key=till1-0001 replayed printed",
                  "info job 4 receipt printer=till key=till1-0002 queued",
                  "info job 4 receipt printer=till key=till1-0002 printing",
                  "info job 4 receipt printer=till key=till1-0002 refused reason=paper_out" + took,
                  "info job 5 status printer=gone not_sent outcome=port-unavailable" + took,
              });
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_EQ(line.find("40917733"), std::string::npos) << line;
  }
}

using Level = service::JobLog::Level;

TEST(ServiceLogTest, ALineIsAWarningWhenAPersonMayHaveToLookAndAnErrorWhenItShouldNotHappen) {
  service::JobLog log;
  std::vector<std::string> lines;
  log.SetSink([&lines](const std::string& line) { lines.push_back(line); });
  const service::JobLog::Job job{7, std::string("k-7"), "till", "receipt"};
  const service::JobLog::Job read{8, std::nullopt, "till", "status"};
  const std::string at = "job 7 receipt printer=till key=k-7 ";
  const struct {
    std::function<void()> write;
    std::string line;  // after the time
  } cases[] = {
      {[&] {
         log.Ended(job, service::JobState::kPrinted, json{{"number", "00000012"}}, 0.25);
       },
       "info " + at + "printed number=00000012 took=0.250s"},
      {[&] {
         log.Ended(job, service::JobState::kRefused, json{{"reason", {{"code", "paper_out"}}}},
                   0.1);
       },
       "info " + at + "refused reason=paper_out took=0.100s"},
      {[&] {
         log.Ended(read, service::JobState::kNotSent, json{{"outcome", "no-answer"}}, 10);
       },
       "info job 8 status printer=till not_sent outcome=no-answer took=10.000s"},
      // What the printer did is not known: a person may have to look at the paper.
      {[&] {
         log.Ended(job, service::JobState::kInDoubt,
                   json{{"outcome", "no-answer"}, {"member", "Item"}}, 10.5);
       },
       "warning " + at + "in_doubt outcome=no-answer member=Item took=10.500s"},
      {[&] { log.Replayed(job, service::JobState::kInDoubt); },
       "warning " + at + "replayed in_doubt"},
      {[&] { log.Replayed(job, service::JobState::kPrinted); }, "info " + at + "replayed printed"},
      // The receipt goes on only once a person has put paper in.
      {[&] { log.Waiting(job, "paper_out"); },
       "warning " + at + "waiting_for_printer reason=paper_out"},
      {[&] { log.Settled(job, service::JobState::kPrinted, "printed", "Ana \"A\" Rivas"); },
       "info " + at + R"(printed settled=printed by="Ana \"A\" Rivas")"},
      {[&] { log.Refused(job, service::Transition::kPrint, "printed"); },
       "error " + at + "transition print refused: the job is printed"},
      {[&] { log.Service(Level::kWarning, "jobs left from the last run: 0 not sent, 1 in doubt"); },
       "warning jobs left from the last run: 0 not sent, 1 in doubt"},
      // An answer of 500 or more; a line break in what the journal said stays on the line.
      {[&] {
         log.ServerError(500, "journal-failed", "disk I/O error\nsecond line", "POST",
                         "/v1/printers/till/receipts");
       },
       "error answer 500 journal-failed: disk I/O error<0A>second line (POST "
       "/v1/printers/till/receipts)"},
      {[&] { log.ServerError(502, "in-doubt", "", "GET", "/v1/jobs/k-7"); },
       "error answer 502 in-doubt (GET /v1/jobs/k-7)"},
  };
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )");
  for (const auto& c : cases) {
    lines.clear();
    c.write();
    ASSERT_EQ(lines.size(), 1u) << c.line;
    std::smatch time;
    ASSERT_TRUE(std::regex_search(lines[0], time, stamp) && time.position(0) == 0) << lines[0];
    EXPECT_EQ(time.suffix().str(), c.line);
  }
}

// What a log writes to `stream`, each line as the stream received it.
std::vector<std::string> Written(std::FILE* stream) {
  std::rewind(stream);
  std::vector<std::string> lines;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, stream) != nullptr) lines.emplace_back(buffer);
  return lines;
}

TEST(ServiceLogTest, OnTheJournalsStreamEachLineBeginsWithThePriorityTheJournalReads) {
  for (const bool journal : {true, false}) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
      service::JobLog log(stream, journal);
      log.Service(Level::kInfo, "fiscald listening");
      log.Service(Level::kWarning, "jobs left in doubt");
      log.ServerError(500, "internal", "boom", "GET", "/v1/printers");
    }
    const std::vector<std::string> lines = Written(stream);
    std::fclose(stream);
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
    const std::vector<std::string> expected{
        (journal ? "<6>" : "") + stamp + "info fiscald listening\n",
        (journal ? "<4>" : "") + stamp + "warning jobs left in doubt\n",
        (journal ? "<3>" : "") + stamp + R"(error answer 500 internal: boom \(GET /v1/printers\))" +
            "\n",
    };
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
  }
}

}  // namespace
}  // namespace fiscal::testing
