// The service's /metrics under the rules of every route, a printer that cannot be
// reached as the metrics show it (its read not among the jobs, its report not sent), and
// the answers of 500 or more counted by problem type. (tests/metrics_test.py reads them
// with a Prometheus parser.)
#include <gtest/gtest.h>

#include <string>

#include "service/metrics.h"
#include "support/service_rig.h"

namespace fiscal::testing {
namespace {

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(ServiceMetricsTest, TakeTheTokenAndTheOriginRulesOfEveryRoute) {
  ServiceRigOptions options;
  options.token = "s3cret-token-of-sixteen";
  options.allowed_origins = {"http://till.example"};
  ServiceRig rig(options);
  auto without = rig.Client().Get("/metrics");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->status, 401);
  EXPECT_EQ(without->body.find("fiscald_"), std::string::npos);

  const httplib::Headers token{{"Authorization", "Bearer s3cret-token-of-sixteen"}};
  auto with = rig.Client().Get("/metrics", token);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->status, 200);
  EXPECT_EQ(with->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_TRUE(HasLine(with->body, "fiscald_jobs_waiting{printer=\"till\"} 0")) << with->body;

  httplib::Headers foreign = token;
  foreign.emplace("Origin", "http://elsewhere.example");
  auto from_elsewhere = rig.Client().Get("/metrics", foreign);
  ASSERT_TRUE(from_elsewhere);
  EXPECT_EQ(from_elsewhere->status, 403);
}

TEST(ServiceMetricsTest, APrinterThatCannotBeReachedCountsItsExchangesAndShowsNoConditions) {
  ServiceRigOptions options;
  options.unreachable = {"gone"};
  ServiceRig rig(options);
  // Each printer was asked its status once at the start.
  const std::string started = rig.Client().Get("/metrics")->body;
  EXPECT_TRUE(
      HasLine(started, "fiscald_exchanges_total{printer=\"gone\",outcome=\"port-unavailable\"} 1"))
      << started;
  auto status = rig.Client().Get("/v1/printers/gone/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 503);
  const httplib::Headers key{{"Idempotency-Key", "gone-1"}};
  auto report = rig.Client().Post("/v1/printers/gone/x-report", key, "{}", "application/json");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 503);

  auto metrics = rig.Client().Get("/metrics");
  ASSERT_TRUE(metrics);
  const std::string& text = metrics->body;
  EXPECT_TRUE(HasLine(text, "fiscald_jobs{printer=\"gone\",state=\"not_sent\"} 1")) << text;
  EXPECT_TRUE(
      HasLine(text, "fiscald_exchanges_total{printer=\"gone\",outcome=\"port-unavailable\"} 3"))
      << text;
  EXPECT_TRUE(
      HasLine(text, "fiscald_printer_last_answer_timestamp_seconds{printer=\"gone\"} 0.000"))
      << text;
  EXPECT_EQ(text.find("fiscald_printer_condition{printer=\"gone\""), std::string::npos) << text;
  // The list of printers sent nothing to a printer: the status read of the start alone.
  EXPECT_TRUE(HasLine(text, "fiscald_exchanges_total{printer=\"till\",outcome=\"answered\"} 1"))
      << text;
}

TEST(ServiceMetricsTest, AnswersOf500OrMoreAreCountedByTheirProblemTypeTheServicesOwnFromZero) {
  service::Metrics metrics;
  const std::string before = metrics.Text({});
  EXPECT_TRUE(HasLine(before, "# TYPE fiscald_http_server_errors_total counter")) << before;
  // Only a fault of the service's own gives these: an alert on them needs them from the start.
  EXPECT_TRUE(HasLine(before, "fiscald_http_server_errors_total{type=\"journal-failed\"} 0"))
      << before;
  EXPECT_TRUE(HasLine(before, "fiscald_http_server_errors_total{type=\"internal\"} 0")) << before;
  EXPECT_EQ(before.find("type=\"in-doubt\""), std::string::npos) << before;

  metrics.ServerError("in-doubt");
  metrics.ServerError("journal-failed");
  metrics.ServerError("in-doubt");
  const std::string after = metrics.Text({});
  EXPECT_TRUE(HasLine(after, "fiscald_http_server_errors_total{type=\"in-doubt\"} 2")) << after;
  EXPECT_TRUE(HasLine(after, "fiscald_http_server_errors_total{type=\"journal-failed\"} 1"))
      << after;
  EXPECT_TRUE(HasLine(after, "fiscald_http_server_errors_total{type=\"internal\"} 0")) << after;
}

}  // namespace
}  // namespace fiscal::testing
