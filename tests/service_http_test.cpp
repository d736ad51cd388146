// The receipt service end to end: HTTP on loopback, the service's workers, and virtual
// printers on ptys. A receipt printed once for its key however often it is sent; the
// answers of the idempotency table; refusals of the printer before and part-way
// through a receipt; a day of receipts whose closing adds up; the origin and token rules.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "cli/fiscal.h"
#include "service/admission.h"
#include "service/config.h"
#include "service/journal.h"
#include "service/problem.h"
#include "support/service_rig.h"

namespace fiscal::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  json body;
  std::string content_type;
  httplib::Headers headers;
  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

Reply Of(const httplib::Result& r) {
  if (!r) return Reply{-1, json(), "", {}};
  Reply reply{r->status, json(), r->get_header_value("Content-Type"), r->headers};
  if (!r->body.empty()) reply.body = json::parse(r->body, nullptr, false);
  return reply;
}

Reply Post(const ServiceRig& rig, const std::string& path, const std::string& key, const json& body,
           httplib::Headers headers = {}) {
  if (!key.empty()) headers.emplace("Idempotency-Key", key);
  return Of(rig.Client().Post(path.c_str(), headers, body.dump(), "application/json"));
}

Reply Get(const ServiceRig& rig, const std::string& path, httplib::Headers headers = {}) {
  return Of(rig.Client().Get(path.c_str(), headers));
}

json Receipt(const std::string& price = "1.25", const std::string& quantity = "2") {
  return json{
      {"items",
       {{{"text", "Bread"}, {"quantity", quantity}, {"unit_price", price}, {"rate", "16.00"}}}},
      {"payments", {{{"amount", "100.00"}}}}};
}

const char kReceipts[] = "/v1/printers/till/receipts";

TEST(ServiceHttpTest, PrintersAndTheirStatusInNamedConditions) {
  ServiceRig rig;
  const Reply list = Get(rig, "/v1/printers");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["printers"].size(), 1u);
  EXPECT_EQ(list.body["printers"][0]["id"], "till");
  EXPECT_EQ(list.body["printers"][0]["class"], "KR40");

  Reply status = Get(rig, "/v1/printers/till/status");
  ASSERT_EQ(status.status, 200) << status.body.dump();
  EXPECT_EQ(status.body["conditions"]["paper_low"], false);
  EXPECT_EQ(status.body["conditions"]["document"]["open"], false);

  // Answered from the printer's last answer, with its time: the printer is not asked.
  EXPECT_TRUE(status.body.contains("as_of")) << status.body.dump();
  EXPECT_FALSE(status.body.contains("job")) << status.body.dump();
  const std::size_t sent = rig.Requests().size();
  rig.Conditions("paper-low\ncover-open");
  status = Get(rig, "/v1/printers/till/status");
  EXPECT_EQ(status.body["conditions"]["paper_low"], false);
  EXPECT_EQ(rig.Requests().size(), sent);
  // Asked of the printer when the request wants it fresh.
  status = Get(rig, "/v1/printers/till/status?fresh=true");
  EXPECT_EQ(status.body["conditions"]["paper_low"], true);
  EXPECT_EQ(status.body["conditions"]["cover_open"], true);
  EXPECT_EQ(status.body["conditions"]["paper_out"], false);
  EXPECT_TRUE(status.body.contains("job")) << status.body.dump();
  EXPECT_EQ(rig.Requests().size(), sent + 1);
  EXPECT_EQ(Get(rig, "/v1/printers/till/status?fresh=yes").status, 400);

  EXPECT_EQ(Get(rig, "/v1/printers/nosuch/status").status, 404);
}

TEST(ServiceHttpTest, ClientsPollingTheStatusTogetherShareItsRequests) {
  ServiceRig rig;
  sim::Behaviour slow;
  slow.delay = 200ms;
  rig.printer().line.SetBehaviour(slow);
  const int clients = 20;
  std::vector<std::future<Reply>> polls;
  for (int i = 0; i < clients; ++i) {
    polls.push_back(
        std::async(std::launch::async, [&] { return Get(rig, "/v1/printers/till/status"); }));
  }
  for (auto& p : polls) {
    const Reply r = p.get();
    EXPECT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body["conditions"]["paper_out"], false);
  }
  EXPECT_LT(rig.Requests().size(), static_cast<std::size_t>(clients));
}

TEST(ServiceHttpTest, ClientsGoneWhileTheirAnswersWaitHoldUpNoStop) {
  ServiceRig rig;
  std::promise<void> reached;
  std::promise<void> gone;
  std::shared_future<void> all_gone = gone.get_future().share();
  bool first = true;
  rig.printer().After([&](const sim::Request&) {
    if (!first) return;
    first = false;
    reached.set_value();
    all_gone.wait();  // the printer answers once every client has gone
  });
  std::vector<int> clients;
  // Asked of the printer (fresh), so that they wait for its answer.
  const std::string request =
      "GET /v1/printers/till/status?fresh=true HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 16; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(rig.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    clients.push_back(fd);
  }
  reached.get_future().wait();
  for (const int fd : clients) ::close(fd);
  gone.set_value();
  // Their answers come to connections whose clients went: none holds up the stop.
  rig.service().Stop();
}

TEST(ServiceHttpTest, AReceiptPrintsOnceForItsKey) {
  ServiceRig rig;
  const Reply first = Post(rig, kReceipts, "sale-1", Receipt());
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.body["state"], "printed");
  EXPECT_EQ(first.body["number"], "1");
  EXPECT_EQ(first.body["total"], "2.90");
  EXPECT_EQ(first.body["change"], "97.10");
  EXPECT_EQ(first.Header("Idempotency-Replayed"), "");

  const std::string roll = rig.Roll();
  const std::size_t sent = rig.Requests().size();
  for (int i = 0; i < 2; ++i) {
    const Reply again = Post(rig, kReceipts, "sale-1", Receipt());
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(again.Header("Idempotency-Replayed"), "true");
  }
  EXPECT_EQ(rig.Requests().size(), sent) << "a replay sent something";
  EXPECT_EQ(rig.Roll(), roll);

  // The job, looked up by its key.
  const Reply job = Get(rig, "/v1/jobs/sale-1");
  ASSERT_EQ(job.status, 200);
  EXPECT_EQ(job.body["state"], "printed");
  EXPECT_EQ(job.body["answer"], first.body);
}

TEST(ServiceHttpTest, AVS90PaysTheRestInCashAndTakesItsOwnDiscount) {
  ServiceRigOptions options;
  options.cls = "VS90";
  ServiceRig rig(options);
  json body = Receipt("10.00", "1");
  body["adjustments"] = {{{"kind", "discount"}, {"percent", "10"}}};
  body["payments"] = {{{"amount", "5.00"}}};
  body["close"] = "cash_rest";
  const Reply r = Post(rig, kReceipts, "vs90", body);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["state"], "printed");
  EXPECT_EQ(r.body["number"], "1");
  EXPECT_EQ(r.body["total"], "10.44");  // 10.00 less 10 %, and 16 % tax
  std::string order;
  for (const sim::Request& q : rig.Requests()) order += q.body.substr(0, 1);
  EXPECT_EQ(order, "@BDDE");
}

TEST(ServiceHttpTest, TheIdempotencyKeyRules) {
  ServiceRig rig;
  ASSERT_EQ(Post(rig, kReceipts, "k", Receipt()).status, 200);
  const std::size_t sent = rig.Requests().size();

  const Reply other = Post(rig, kReceipts, "k", Receipt("9.99"));
  EXPECT_EQ(other.status, 422);
  EXPECT_EQ(other.content_type, "application/problem+json");
  EXPECT_EQ(other.body["status"], 422);

  // The same key for the same body to another route is another request.
  EXPECT_EQ(Post(rig, "/v1/printers/till/credit-notes", "k",
                 json{{"credited", {{"number", "1"}}},
                      {"items", Receipt()["items"]},
                      {"payments", Receipt()["payments"]}})
                .status,
            422);

  const Reply missing = Post(rig, kReceipts, "", Receipt());
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.content_type, "application/problem+json");
  EXPECT_EQ(Post(rig, kReceipts, std::string(256, 'k'), Receipt()).status, 400);
  EXPECT_EQ(rig.Requests().size(), sent);
}

TEST(ServiceHttpTest, OneKeyWhileItsFirstRequestRunsIsAnswered409) {
  ServiceRig rig;
  sim::Behaviour slow;
  slow.delay = 150ms;
  rig.printer().line.SetBehaviour(slow);
  const std::size_t started = rig.printer().line.requests().size();
  auto first = std::async(std::launch::async, [&] { return Post(rig, kReceipts, "k", Receipt()); });
  // The first request is at the printer once its first command has been answered.
  ASSERT_TRUE(rig.printer().line.WaitForAnswered(started + 1, 30s));
  const Reply during = Post(rig, kReceipts, "k", Receipt());
  EXPECT_EQ(during.status, 409) << during.body.dump();
  EXPECT_FALSE(during.Header("Retry-After").empty());
  const Reply done = first.get();
  EXPECT_EQ(done.status, 200) << done.body.dump();
  const Reply after = Post(rig, kReceipts, "k", Receipt());
  EXPECT_EQ(after.body, done.body);
  EXPECT_EQ(after.Header("Idempotency-Replayed"), "true");
}

TEST(ServiceHttpTest, TwoKeysToOnePrinterRunOneAfterTheOther) {
  ServiceRig rig;
  sim::Behaviour slow;
  slow.delay = 20ms;
  rig.printer().line.SetBehaviour(slow);
  auto a = std::async(std::launch::async, [&] { return Post(rig, kReceipts, "a", Receipt()); });
  auto b = std::async(std::launch::async,
                      [&] { return Post(rig, kReceipts, "b", Receipt("3.00", "1")); });
  const Reply ra = a.get();
  const Reply rb = b.get();
  ASSERT_EQ(ra.status, 200) << ra.body.dump();
  ASSERT_EQ(rb.status, 200) << rb.body.dump();
  EXPECT_NE(ra.body["number"], rb.body["number"]);
  // On the line: each receipt's commands from its opening to its closing, unbroken, and
  // nothing else: the counters were read at the start and reckoned since, on the port the
  // service held all along.
  std::string order;
  for (const sim::Request& r : rig.Requests()) order += r.body.substr(0, 1);
  EXPECT_EQ(order, "@BDE@BDE") << order;
}

TEST(ServiceHttpTest, ALongClosingOnOnePrinterHoldsUpNoOther) {
  ServiceRigOptions options;
  options.printers = {"slow", "till"};
  ServiceRig rig(options);
  sim::Behaviour slow;
  slow.delay = 2s;
  rig.printer("slow").line.SetBehaviour(slow);
  auto z = std::async(std::launch::async, [&] {
    return Post(rig, "/v1/printers/slow/z-closing", "z", json::object());
  });
  // The closing's job is on its printer once it is logged printing; the closing itself
  // takes two seconds.
  ASSERT_TRUE(rig.WaitForLog("z_closing printer=slow key=z printing"));
  const Reply other = Get(rig, "/v1/printers/till/status");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(z.wait_for(0s), std::future_status::timeout) << "the other printer waited";
  EXPECT_EQ(Post(rig, kReceipts, "k", Receipt()).status, 200);
  EXPECT_EQ(z.get().status, 200);
}

TEST(ServiceHttpTest, BadInputIsRefusedBeforeAnythingIsSent) {
  ServiceRig rig;
  struct Case {
    const char* what;
    json body;
    const char* field;
  };
  const json item{{"text", "Bread"}, {"unit_price", "1.00"}, {"rate", "16.00"}};
  const json pay = json::array({{{"amount", "5.00"}}});
  const auto with = [&](const char* name, json value) {
    json i = item;
    i[name] = std::move(value);
    return json{{"items", {i}}, {"payments", pay}};
  };
  const std::vector<Case> cases = {
      {"an unknown rate", with("rate", "7.00"), "/items/0/rate"},
      {"a rate as a JSON number", with("rate", 16), "/items/0/rate"},
      {"a price as a JSON number", with("unit_price", 1.5), "/items/0/unit_price"},
      {"a price with three decimals", with("unit_price", "1.005"), "/items/0/unit_price"},
      {"a price in a comma format", with("unit_price", "1,50"), "/items/0/unit_price"},
      {"a negative price", with("unit_price", "-1.00"), "/items/0/unit_price"},
      {"a quantity with four decimals", with("quantity", "1.0005"), "/items/0/quantity"},
      {"a zero quantity", with("quantity", "0"), "/items/0/quantity"},
      {"a control byte in a text",
       with("text",
            "Bre\x1c"
            "ad"),
       "/items/0/text"},
      {"a text beyond its member", with("text", std::string(41, 'x')), "/items/0/text"},
      {"a character outside the code page", with("text", "Bread \u20ac"), "/items/0/text"},
      {"an attribute byte in front", with("text", "\u00f1and\u00fa"), "/items/0/text"},
      {"an unknown attribute", with("attribute", "blink"), "/items/0/attribute"},
      {"an unknown member", with("colour", "red"), "/items/0/colour"},
      {"no items", json{{"items", json::array()}, {"payments", pay}}, "/items"},
      {"items not an array", json{{"items", "Bread"}, {"payments", pay}}, "/items"},
      {"a comment over 50",
       json{{"items", {item, {{"comment", std::string(51, 'c')}}}}, {"payments", pay}},
       "/items/1/comment"},
      {"a payment of nothing", json{{"items", {item}}, {"payments", {{{"amount", "0"}}}}},
       "/payments/0/amount"},
      {"closing exactly without payment", json{{"items", {item}}}, "/payments"},
      {"cash_rest on a KR40", json{{"items", {item}}, {"close", "cash_rest"}}, "/close"},
      {"a surcharge over 100 %",
       json{{"items", {item}},
            {"adjustments", {{{"kind", "surcharge"}, {"percent", "101"}}}},
            {"payments", pay}},
       "/adjustments/0/percent"},
      {"the body not an object", json::array({1, 2}), "/"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const Reply r = Post(rig, kReceipts, "bad-" + std::to_string(++n), c.body);
    EXPECT_EQ(r.status, 422) << c.what << ": " << r.body.dump();
    EXPECT_EQ(r.content_type, "application/problem+json") << c.what;
    EXPECT_EQ(r.body.value("field", ""), c.field) << c.what << ": " << r.body.dump();
    EXPECT_FALSE(r.body.value("detail", "").empty()) << c.what;
  }
  // Not JSON at all, and JSON of another media type.
  httplib::Headers key{{"Idempotency-Key", "raw"}};
  EXPECT_EQ(Of(rig.Client().Post(kReceipts, key, "{\"items\": [", "application/json")).status, 400);
  EXPECT_EQ(Of(rig.Client().Post(kReceipts, key, Receipt().dump(), "text/plain")).status, 415);
  EXPECT_TRUE(rig.Requests().empty()) << "something was sent";
  // Bodies are bounded.
  const Reply big = Post(rig, kReceipts, "big", json{{"items", std::string(70000, 'x')}});
  EXPECT_EQ(big.status, 413);
}

TEST(ServiceHttpTest, ARefusalBeforeTheReceiptOpensNamesTheReason) {
  ServiceRig rig;
  rig.Conditions("paper-out");
  const Reply r = Post(rig, kReceipts, "k", Receipt());
  EXPECT_EQ(r.status, 409) << r.body.dump();
  EXPECT_EQ(r.body["state"], "refused");
  EXPECT_EQ(r.body["reason"]["code"], "paper_out");
  EXPECT_EQ(r.content_type, "application/problem+json");
  rig.Conditions("");
  EXPECT_EQ(Get(rig, "/v1/printers/till/status").body["conditions"]["document"]["open"], false);
}

// Two items, the second "Milk": the condition is switched on once the printer has sold the
// first, so that it refuses the second.
json TwoItems() {
  json body = Receipt();
  body["items"].push_back(
      {{"text", "Milk"}, {"quantity", "1"}, {"unit_price", "0.99"}, {"rate", "16.00"}});
  return body;
}

// A receipt the printer refuses part-way for its own state (a mechanical error, which is
// not waited for) is cancelled on the printer; what the printer would refuse for the
// receipt's own sake never reaches it (service_refusals_test).
TEST(ServiceHttpTest, ARefusalPartWayVoidsTheReceipt) {
  ServiceRig rig;
  auto items = std::make_shared<int>(0);
  rig.printer().After([&rig, items](const sim::Request& r) {
    if (r.body.empty() || r.body[0] != 'B') return;
    if (++*items == 1) rig.Conditions("mechanical-error");  // the second item is refused
    if (*items == 2) rig.Conditions("");                    // and the cancel taken
  });
  const Reply r = Post(rig, kReceipts, "k", TwoItems());
  EXPECT_EQ(r.status, 409) << r.body.dump();
  EXPECT_EQ(r.body["state"], "voided");
  EXPECT_EQ(r.body.value("reason", json::object()).value("member", ""), "Item") << r.body.dump();
  EXPECT_EQ(r.body.value("reason", json::object()).value("code", ""), "mechanical_error");
  EXPECT_EQ(r.body["cancelled_document"], "1");
  const Reply status = Get(rig, "/v1/printers/till/status");
  EXPECT_EQ(status.body["conditions"]["document"]["open"], false);
  // The next receipt prints.
  EXPECT_EQ(Post(rig, kReceipts, "next", Receipt()).status, 200);
}

void AfterTheFirstItem(ServiceRig& rig, const std::string& condition) {
  auto done = std::make_shared<bool>(false);
  rig.printer().After([&rig, condition, done](const sim::Request& r) {
    if (!*done && !r.body.empty() && r.body[0] == 'B') {
      *done = true;
      rig.Conditions(condition);
    }
  });
}

// The job of `key` once the service has logged its `count`th wait for the printer.
json JobWaiting(const ServiceRig& rig, const std::string& key, std::size_t count = 1) {
  EXPECT_TRUE(rig.WaitForLog("key=" + key + " waiting_for_printer", count))
      << "the job never waited for the printer";
  return Get(rig, "/v1/jobs/" + key).body;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ServiceHttpTest, PaperOutOrTheCoverOpenPartWayWaitsAndGoesOnWhenItClears) {
  for (const auto& [condition, code] :
       {std::pair<std::string, std::string>{"paper-out", "paper_out"},
        {"cover-open", "cover_open"}}) {
    SCOPED_TRACE(condition);
    ServiceRig rig;
    AfterTheFirstItem(rig, condition);
    auto posted =
        std::async(std::launch::async, [&] { return Post(rig, kReceipts, "k", TwoItems()); });
    const json waiting = JobWaiting(rig, "k");
    EXPECT_EQ(waiting["state"], "waiting_for_printer") << waiting.dump();
    EXPECT_EQ(waiting["reason"]["code"], code) << waiting.dump();
    EXPECT_EQ(waiting["reason"]["member"], "Item");
    EXPECT_EQ(waiting["wait_for_printer_seconds"], 300) << "the default";
    // The status answers meanwhile and names the job that waits.
    const Reply status = Get(rig, "/v1/printers/till/status");
    EXPECT_EQ(status.status, 200) << status.body.dump();
    EXPECT_EQ(status.body["waiting"]["key"], "k") << status.body.dump();
    EXPECT_EQ(status.body["waiting"]["reason"]["code"], code);
    EXPECT_EQ(status.body["conditions"]["document"]["open"], true);
    rig.Conditions("");
    const Reply r = posted.get();
    EXPECT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body["state"], "printed");
    EXPECT_EQ(r.body["number"], "1");
    EXPECT_EQ(r.body["total"], "4.05");  // 2.50 + 0.99, 16 % on each
    EXPECT_EQ(Count(rig.Roll(), "Milk"), 1u) << rig.Roll();
    EXPECT_EQ(Count(rig.Roll(), "Bread"), 1u);
    // The same key again: the answer, nothing printed.
    EXPECT_EQ(Post(rig, kReceipts, "k", TwoItems()).Header("Idempotency-Replayed"), "true");
    // The refused item and the one sent again are both journaled, the polls between them.
    service::Journal journal(rig.dir() / "journal.db");
    const auto steps = journal.Steps(journal.FindByKey("k")->id);
    const auto items = std::count_if(steps.begin(), steps.end(),
                                     [](const auto& s) { return s.step.member == "Item"; });
    EXPECT_EQ(items, 3);
  }
}

TEST(ServiceHttpTest, PastTheWaitAllowedTheReceiptIsCancelledOnThePrinter) {
  ServiceRigOptions options;
  options.wait_for_printer_seconds = 1;
  ServiceRig rig(options);
  AfterTheFirstItem(rig, "paper-out");
  auto posted =
      std::async(std::launch::async, [&] { return Post(rig, kReceipts, "k", TwoItems()); });
  // Past the second the receipt is to be cancelled; out of paper, the printer refuses the
  // cancel too, so the job waits to cancel it.
  const json cancelling = JobWaiting(rig, "k", 2);
  EXPECT_EQ(cancelling["state"], "waiting_for_printer") << cancelling.dump();
  EXPECT_EQ(cancelling["reason"]["member"], "CancelaCF");
  EXPECT_EQ(cancelling["reason"]["code"], "paper_out") << cancelling.dump();
  rig.Conditions("");
  const Reply r = posted.get();
  EXPECT_EQ(r.status, 409) << r.body.dump();
  EXPECT_EQ(r.body["state"], "voided");
  EXPECT_EQ(r.body["reason"]["code"], "paper_out");
  EXPECT_EQ(r.body["reason"]["member"], "Item");
  EXPECT_EQ(r.body["cancelled_document"], "1");
  EXPECT_EQ(Count(rig.Roll(), "Milk"), 0u) << rig.Roll();
  // Nothing left open: the next receipt prints, and the day holds it alone.
  const Reply next = Post(rig, kReceipts, "k2", Receipt());
  EXPECT_EQ(next.status, 200) << next.body.dump();
  EXPECT_EQ(next.body["number"], "2");
  const Reply z = Post(rig, "/v1/printers/till/z-closing", "z", json::object());
  EXPECT_EQ(z.body["receipts"], "1") << z.body.dump();
  EXPECT_EQ(z.body["total"], "2.90");
}

TEST(ServiceHttpTest, AJobInDoubtIsSettledBeforeTheNextJobReachesThePrinter) {
  // The till has not sent the key again yet when the next receipt comes (another till, or
  // this one going on): the receipt in doubt is settled first, while the printer's counters
  // still tell, and the next one prints after it.
  for (const char unanswered : {'B', 'E'}) {  // an item sold, the receipt closed, unanswered
    SCOPED_TRACE(std::string(1, unanswered));
    ServiceRigOptions options;
    options.unanswered = unanswered;
    ServiceRig rig(options);
    ASSERT_EQ(Post(rig, kReceipts, "k", Receipt()).status, 502);
    const Reply next = Post(rig, kReceipts, "k2", Receipt());
    EXPECT_EQ(next.status, 200) << next.body.dump();
    EXPECT_EQ(next.body["number"], "2");
    const json first = Get(rig, "/v1/jobs/k").body;
    EXPECT_EQ(first["state"], "printed") << first.dump();
    EXPECT_EQ(first["answer"]["number"], "1");
    EXPECT_EQ(first["answer"]["settled"], "from the printer's counters");
    const Reply again = Post(rig, kReceipts, "k", Receipt());
    EXPECT_EQ(again.status, 200) << again.body.dump();
    EXPECT_EQ(again.Header("Idempotency-Replayed"), "true");
    EXPECT_EQ(Count(rig.Roll(), "Bread"), 2u) << rig.Roll();
    const Reply z = Post(rig, "/v1/printers/till/z-closing", "z", json::object());
    EXPECT_EQ(z.body["receipts"], "2") << z.body.dump();
    EXPECT_EQ(z.body["total"], "5.80");
  }
}

TEST(ServiceHttpTest, WhileTheJobInDoubtCannotBeSettledTheNextIsNotSent) {
  ServiceRig rig;
  rig.printer().Unanswered('E', 1, true);  // the receipt is closed, and not answered
  ASSERT_EQ(Post(rig, kReceipts, "k", Receipt()).status, 502);
  // The status request that would settle it is lost: the next receipt is not sent, so
  // that it cannot move the counters past what tells of the first.
  rig.printer().Unanswered('8', 1, false);
  const std::size_t sent = rig.Requests().size();
  const Reply next = Post(rig, kReceipts, "k2", Receipt());
  EXPECT_EQ(next.status, 503) << next.body.dump();
  EXPECT_EQ(next.body["state"], "not_sent");
  EXPECT_EQ(rig.Requests().size(), sent + 1) << "the status request alone";
  // Sent again with its key once the printer answers: the first is settled, then it prints.
  const Reply again = Post(rig, kReceipts, "k2", Receipt());
  EXPECT_EQ(again.status, 200) << again.body.dump();
  EXPECT_EQ(again.body["number"], "2");
  EXPECT_EQ(Get(rig, "/v1/jobs/k").body["state"], "printed");
}

TEST(ServiceHttpTest, WrittenAndUnansweredIsInDoubtUntilThePrinterTells) {
  ServiceRigOptions options;
  options.unanswered = 'B';  // the printer sells the item and does not say so
  ServiceRig rig(options);
  const Reply doubt = Post(rig, kReceipts, "k", Receipt());
  EXPECT_EQ(doubt.status, 502) << doubt.body.dump();
  EXPECT_EQ(doubt.body["state"], "in_doubt");
  EXPECT_EQ(doubt.body["member"], "Item");
  EXPECT_EQ(doubt.body["outcome"], ExchangeOutcomeName(ExchangeOutcome::kNoAnswer));
  {
    service::Journal journal(rig.dir() / "journal.db");
    // Planned whole before the job ran; run up to the item, which was written.
    const auto steps = journal.Steps(journal.FindByKey("k")->id);
    const auto item = std::find_if(steps.begin(), steps.end(),
                                   [](const auto& s) { return s.step.member == "Item"; });
    ASSERT_NE(item, steps.end());
    EXPECT_EQ(item->outcome, ExchangeOutcomeName(ExchangeOutcome::kNoAnswer));
    EXPECT_FALSE(item->body.empty()) << "the body is journaled before it is written";
    EXPECT_FALSE(item->result);
    EXPECT_FALSE(steps.back().outcome) << "a step after it ran";
  }
  // Never run again by itself: the same key settles it from the printer's counters. The
  // receipt is open on the printer under the number the snapshot gave out next, and its
  // amount to pay is the item's: the item was carried out, and the receipt goes on with
  // the payment and the closing (the status read, then those two).
  const std::size_t sent = rig.Requests().size();
  const Reply again = Post(rig, kReceipts, "k", Receipt());
  EXPECT_EQ(again.status, 200) << again.body.dump();
  EXPECT_EQ(again.body["state"], "printed");
  EXPECT_EQ(again.body["number"], "1");
  EXPECT_EQ(again.body["total"], "2.90");
  EXPECT_EQ(again.body["change"], "97.10");
  EXPECT_EQ(again.body["settled"], "from the printer's counters");
  EXPECT_EQ(again.Header("Idempotency-Replayed"), "true");
  EXPECT_EQ(rig.Requests().size(), sent + 3);
  EXPECT_EQ(Count(rig.Roll(), "Bread"), 1u) << rig.Roll();
  // Settled once: the next time, the answer again and nothing sent.
  const Reply third = Post(rig, kReceipts, "k", Receipt());
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(third.body, again.body);
  EXPECT_EQ(rig.Requests().size(), sent + 3);
  // Nothing is left open: the next receipt prints.
  const Reply next = Post(rig, kReceipts, "k2", Receipt());
  EXPECT_EQ(next.status, 200) << next.body.dump();
  EXPECT_EQ(next.body["number"], "2");
}

// The receipt of the sample: two items at two rates, a comment line between them, the
// subtotal and one payment. It comes to 3.97 (2.50 and 16 %, 0.99 and 8 %).
json ShopReceipt() {
  return json{{"items",
               {{{"text", "Bread"}, {"quantity", "2"}, {"unit_price", "1.25"}, {"rate", "16.00"}},
                {{"comment", "baked today"}},
                {{"text", "Milk"}, {"unit_price", "0.99"}, {"rate", "8.00"}}}},
              {"subtotal", true},
              {"payments", {{{"amount", "10.00"}}}}};
}

json Adjusted(const std::string& kind, const std::string& percent) {
  json body = ShopReceipt();
  body["adjustments"] = {{{"kind", kind}, {"percent", percent}}};
  return body;
}

struct Fault {
  char command;
  int nth;
  bool carried_out;
};

// One command of a receipt written and not answered, carried out by the printer or lost on
// the line; the till sends the same key again. Where the printer's figures (amount to pay,
// paid) tell which it was, the receipt goes on and prints once, each item once on the
// paper; where they cannot (a comment line leaves them as they were), it is cancelled.
TEST(ServiceHttpTest, AReceiptFoundOpenGoesOnWhereThePrinterFiguresTell) {
  struct Case {
    const char* name;
    std::string cls;
    json body;
    // Each fault in turn: the nth request of the command byte from then on is written and
    // not answered, carried out or not; the job is in doubt after each.
    std::vector<Fault> faults;
    const char* state;
    const char* total;     // of the printed receipt
    const char* in_doubt;  // "resumed": the member read from the figures ("" none)
  };
  json vs90 = Receipt("10.00", "1");
  vs90["adjustments"] = {{{"kind", "discount"}, {"percent", "10"}}};
  vs90["payments"] = {{{"amount", "5.00"}}};
  vs90["close"] = "cash_rest";
  const std::vector<Case> cases = {
      {"item carried out", "KR40", ShopReceipt(), {{'B', 1, true}}, "printed", "3.97", "Item"},
      {"item not carried out", "KR40", ShopReceipt(), {{'B', 2, false}}, "printed", "3.97", "Item"},
      {"payment carried out", "KR40", ShopReceipt(), {{'D', 1, true}}, "printed", "3.97", "PagoCF"},
      {"payment not carried out",
       "KR40",
       ShopReceipt(),
       {{'D', 1, false}},
       "printed",
       "3.97",
       "PagoCF"},
      {"comment line carried out", "KR40", ShopReceipt(), {{'A', 1, true}}, "voided", "", ""},
      {"comment line not carried out", "KR40", ShopReceipt(), {{'A', 1, false}}, "voided", "", ""},
      // 10 % off each rate's base: 2.25 and 0.89 (0.099 rounded), with 0.36 and 0.07 tax.
      {"discount carried out",
       "KR40",
       Adjusted("discount", "10"),
       {{'D', 1, true}},
       "printed",
       "3.57",
       "DescuentopF"},
      // 5 % on each: 2.63 (0.125 rounded away from zero) and 1.04, with 0.42 and 0.08 tax.
      {"surcharge not carried out",
       "KR40",
       Adjusted("surcharge", "5"),
       {{'D', 1, false}},
       "printed",
       "4.17",
       "DescuentopF"},
      {"closing not carried out",
       "KR40",
       ShopReceipt(),
       {{'E', 1, false}},
       "printed",
       "3.97",
       "CerrarCF"},
      // Carried out, the closing leaves no receipt open: the counters tell it was printed.
      {"closing carried out", "KR40", ShopReceipt(), {{'E', 1, true}}, "printed", "3.97", ""},
      // A fault again while it goes on: the next recovery reads the journal as it left it.
      {"item carried out, then the payment lost as it goes on",
       "KR40",
       ShopReceipt(),
       {{'B', 1, true}, {'D', 1, false}},
       "printed",
       "3.97",
       "PagoCF"},
      {"item lost, then carried out when sent again",
       "KR40",
       ShopReceipt(),
       {{'B', 1, false}, {'B', 1, true}},
       "printed",
       "3.97",
       "Item"},
      {"VS90 discount carried out",
       "VS90",
       vs90,
       {{'D', 1, true}},
       "printed",
       "10.44",
       "DescuentoCF"},
      {"VS90 closing not carried out",
       "VS90",
       vs90,
       {{'E', 1, false}},
       "printed",
       "10.44",
       "TotalizarCF"},
  };
  // Each case on a rig of its own, all at once: each waits out the link's wait once.
  std::vector<std::future<void>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::async(std::launch::async, [c] {
      SCOPED_TRACE(c.name);
      ServiceRigOptions options;
      options.cls = c.cls;
      ServiceRig rig(options);
      for (const Fault& f : c.faults) {
        rig.printer().Unanswered(f.command, f.nth, f.carried_out);
        const Reply doubt = Post(rig, kReceipts, "k", c.body);
        EXPECT_EQ(doubt.body["state"], "in_doubt") << doubt.body.dump();
      }
      Reply r = Post(rig, kReceipts, "k", c.body);
      EXPECT_EQ(r.body["state"], c.state) << r.body.dump();
      EXPECT_EQ(r.body["settled"], "from the printer's counters");
      const std::string roll = rig.Roll();
      const bool printed = std::string(c.state) == "printed";
      if (printed) {
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body["number"], "1");
        EXPECT_EQ(r.body["total"], c.total);
        EXPECT_EQ(Count(roll, "Bread"), 1u) << roll;
        EXPECT_EQ(Count(roll, "CANCELADO"), 0u) << roll;
        if (c.body["items"].size() > 1) {
          EXPECT_EQ(Count(roll, "Milk"), 1u) << roll;
        }
      } else {
        EXPECT_EQ(r.status, 409);
        EXPECT_EQ(r.body["cancelled_document"], "1");
        EXPECT_EQ(Count(roll, "CANCELADO"), 1u) << roll;
      }
      if (*c.in_doubt != 0) {
        EXPECT_EQ(r.body["resumed"]["in_doubt"], c.in_doubt) << r.body.dump();
        EXPECT_EQ(r.body["resumed"]["carried_out"], c.faults.back().carried_out);
      } else {
        EXPECT_FALSE(r.body.contains("resumed")) << r.body.dump();
      }
      EXPECT_EQ(Get(rig, "/v1/jobs/k").body["state"], c.state);
      // The day's closing holds what was printed, and nothing else.
      const Reply z = Post(rig, "/v1/printers/till/z-closing", "z", json::object());
      EXPECT_EQ(z.status, 200) << z.body.dump();
      EXPECT_EQ(z.body["receipts"], printed ? "1" : "0");
      EXPECT_EQ(z.body["total"], printed ? c.total : "0.00");
    }));
  }
  for (auto& run : runs) run.get();
}

// A receipt waiting for paper when the service was killed: at the next start it is in
// doubt, and the printer's figures are those of what it sold before the paper ran out:
// the item refused is sent again and the receipt goes on.
TEST(ServiceHttpTest, StoppedWhileAReceiptWaitsForPaperTheServiceLeavesItInDoubtAtOnce) {
  ServiceRig rig;  // the default wait: five minutes
  AfterTheFirstItem(rig, "paper-out");
  auto posted =
      std::async(std::launch::async, [&] { return Post(rig, kReceipts, "k", TwoItems()); });
  JobWaiting(rig, "k");
  // A stop (SIGTERM) does not wait for the paper: the request in hand is answered, the
  // receipt left open for the next start to settle from the printer's counters.
  rig.service().Stop();
  const Reply r = posted.get();
  EXPECT_EQ(r.status, 502) << r.body.dump();
  EXPECT_EQ(r.body["state"], "in_doubt");
  EXPECT_EQ(r.body["member"], "Item");
  EXPECT_EQ(Count(rig.Roll(), "Milk"), 0u) << rig.Roll();
}

TEST(ServiceHttpTest, AReceiptWaitingForPaperWhenKilledGoesOnAtTheNextStart) {
  TempDir left("fiscal-killed");
  {
    ServiceRig rig;
    AfterTheFirstItem(rig, "paper-out");
    auto posted =
        std::async(std::launch::async, [&] { return Post(rig, kReceipts, "k", TwoItems()); });
    JobWaiting(rig, "k");
    // What a kill leaves on the disk: while the job waits, the journal and the printer's
    // state are written no more (its polls are held in the journal's transaction).
    for (const char* name : {"journal.db", "journal.db-wal", "till.state"}) {
      if (std::filesystem::exists(rig.dir() / name))
        std::filesystem::copy_file(rig.dir() / name, left / name);
    }
    std::ofstream(left / "roll") << rig.Roll();
    rig.Conditions("");
    posted.get();
  }
  ServiceRigOptions options;
  options.start_from = left.path();
  ServiceRig rig(options);
  ASSERT_TRUE(rig.WaitForLog("key=k printed")) << "settled at the start";
  const json job = Get(rig, "/v1/jobs/k").body;
  EXPECT_EQ(job["state"], "printed") << job.dump();
  Reply r = Post(rig, kReceipts, "k", TwoItems());
  EXPECT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["number"], "1");
  EXPECT_EQ(r.body["total"], "4.05");
  // The refusal's answer was held in the journal's transaction: on the disk the item is
  // written without an answer, and the figures tell it was not carried out.
  EXPECT_EQ(r.body["resumed"]["from"], "Item") << r.body.dump();
  EXPECT_EQ(r.body["resumed"]["in_doubt"], "Item");
  EXPECT_EQ(r.body["resumed"]["carried_out"], false);
  // The paper before the kill and after it: each item once.
  const std::string roll = ReadFile(left / "roll") + rig.Roll();
  EXPECT_EQ(Count(roll, "Bread"), 1u) << roll;
  EXPECT_EQ(Count(roll, "Milk"), 1u) << roll;
  const Reply z = Post(rig, "/v1/printers/till/z-closing", "z", json::object());
  EXPECT_EQ(z.body["receipts"], "1") << z.body.dump();
  EXPECT_EQ(z.body["total"], "4.05");
}

TEST(ServiceHttpTest, InDoubtStaysInDoubtWhereTheProfileLacksTheCounters) {
  ServiceRigOptions options;
  options.unanswered = 'B';
  // A model that does not say how many receipts it closed today.
  options.profile = {{"status_fields", {{"last_receipt", 3}, {"document_open", 8}}}};
  ServiceRig rig(options);
  EXPECT_EQ(Post(rig, kReceipts, "k", Receipt()).status, 502);
  const std::size_t sent = rig.Requests().size();
  const Reply again = Post(rig, kReceipts, "k", Receipt());
  EXPECT_EQ(again.status, 502) << again.body.dump();
  EXPECT_EQ(again.body["state"], "in_doubt");
  EXPECT_EQ(rig.Requests().size(), sent) << "nothing asked, nothing guessed";
}

TEST(ServiceHttpTest, NothingWrittenIs503AndTheKeyMayComeAgain) {
  ServiceRigOptions options;
  options.unreachable = {"gone"};
  ServiceRig rig(options);
  const std::string path = "/v1/printers/gone/receipts";
  const Reply r = Post(rig, path, "k", Receipt());
  EXPECT_EQ(r.status, 503) << r.body.dump();
  EXPECT_EQ(r.body["state"], "not_sent");
  EXPECT_FALSE(r.Header("Retry-After").empty());
  const Reply again = Post(rig, path, "k", Receipt());
  EXPECT_EQ(again.status, 503);
  EXPECT_EQ(again.Header("Idempotency-Replayed"), "") << "a request not sent is run again";
  // The other printer is served meanwhile.
  EXPECT_EQ(Post(rig, kReceipts, "k2", Receipt()).status, 200);
}

TEST(ServiceHttpTest, ADayOfReceiptsAddsUpInItsClosing) {
  ServiceRig rig;
  const std::vector<json> day = {
      Receipt("1.25", "2"),
      Receipt("10.00", "1.5"),
      json{{"customer", {{"name", "Ana"}, {"tax_number", "V-1234"}}},
           {"items",
            {{{"text", "Milk"}, {"unit_price", "0.99"}, {"rate", "8.00"}},
             {{"comment", "fresh"}},
             {{"text", "Rice"}, {"quantity", "3"}, {"unit_price", "2.10"}, {"rate", "0.00"}}}},
           {"subtotal", true},
           {"adjustments", {{{"kind", "discount"}, {"percent", "10"}}}},
           {"payments", {{{"amount", "5.00"}}, {{"amount", "50.00"}}}}},
  };
  int64_t cents = 0;
  for (std::size_t i = 0; i < day.size(); ++i) {
    const Reply r = Post(rig, kReceipts, "day-" + std::to_string(i), day[i]);
    ASSERT_EQ(r.status, 200) << r.body.dump();
    const std::string total = r.body["total"];
    cents += std::stoll(total.substr(0, total.find('.'))) * 100 +
             std::stoll(total.substr(total.find('.') + 1));
  }
  const std::string sum = std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") +
                          std::to_string(cents % 100);
  const Reply x = Post(rig, "/v1/printers/till/x-report", "x", json::object());
  ASSERT_EQ(x.status, 200) << x.body.dump();
  EXPECT_EQ(x.body["total"], sum);
  const Reply z = Post(rig, "/v1/printers/till/z-closing", "z", json::object());
  ASSERT_EQ(z.status, 200) << z.body.dump();
  EXPECT_EQ(z.body["total"], sum);
  EXPECT_EQ(z.body["receipts"], "3");
  EXPECT_EQ(z.body["closing"], "1");

  const Reply data = Get(rig, "/v1/printers/till/closings/1");
  ASSERT_EQ(data.status, 200) << data.body.dump();
  EXPECT_EQ(data.body["closing"], "1");
  EXPECT_EQ(data.body["receipts"], "3");
  EXPECT_EQ(data.body["total"], sum);
  EXPECT_TRUE(data.body.contains("base_a"));
  EXPECT_EQ(Get(rig, "/v1/printers/till/closings/7").status, 404);
}

TEST(ServiceHttpTest, EveryExchangeIsJournaledWithItsBodyAndOutcome) {
  ServiceRig rig;
  const Reply r = Post(rig, kReceipts, "k", Receipt());
  ASSERT_EQ(r.status, 200);
  service::Journal journal(rig.dir() / "journal.db");
  const auto job = journal.FindByKey("k");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, service::JobState::kPrinted);
  const auto steps = journal.Steps(job->id);
  const std::vector<sim::Request> wire = rig.Requests();
  ASSERT_EQ(steps.size(), wire.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].body, wire[i].body) << steps[i].step.member;
    EXPECT_EQ(steps[i].sequence, wire[i].sequence) << steps[i].step.member;
    EXPECT_EQ(steps[i].outcome.value_or(""), "answered") << steps[i].step.member;
  }
  // The counters before it were those of the status read at the start, reckoned: no
  // exchange of its own.
  EXPECT_EQ(steps.front().step.member, "AbrirCF");
  EXPECT_EQ(steps.back().step.member, "CerrarCF");
  const auto snapshot = journal.SnapshotOf(job->id);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->value("reckoned", false), true) << snapshot->dump();
  EXPECT_EQ((*snapshot)["counters"].value("last_receipt", ""), "0") << snapshot->dump();
}

TEST(ServiceHttpTest, OriginsAndTokens) {
  ServiceRigOptions options;
  options.token = "a-token-of-sixteen-or-more";
  options.allowed_origins = {"http://till.example"};
  ServiceRig rig(options);
  const httplib::Headers bearer{{"Authorization", "Bearer " + options.token}};

  EXPECT_EQ(Get(rig, "/v1/printers").status, 401);
  EXPECT_EQ(Get(rig, "/v1/printers", {{"Authorization", "Bearer wrong"}}).status, 401);
  EXPECT_EQ(Get(rig, "/v1/printers", {{"Authorization", options.token}}).status, 401);
  EXPECT_EQ(Get(rig, "/v1/printers", bearer).status, 200);

  httplib::Headers foreign = bearer;
  foreign.emplace("Origin", "http://evil.example");
  EXPECT_EQ(Post(rig, kReceipts, "f", Receipt(), foreign).status, 403);
  // A foreign page's form post: another media type, no key: refused all the same.
  EXPECT_EQ(Of(rig.Client().Post(kReceipts, foreign, "items=1", "text/plain")).status, 403);
  EXPECT_TRUE(rig.Requests().empty());

  httplib::Headers allowed = bearer;
  allowed.emplace("Origin", "http://till.example");
  const Reply ok = Post(rig, kReceipts, "o", Receipt(), allowed);
  EXPECT_EQ(ok.status, 200) << ok.body.dump();
  EXPECT_EQ(ok.Header("Access-Control-Allow-Origin"), "http://till.example");

  // The browser's pre-flight for a JSON post from the allowed origin.
  httplib::Headers preflight{{"Origin", "http://till.example"},
                             {"Access-Control-Request-Method", "POST"},
                             {"Access-Control-Request-Headers", "content-type,idempotency-key"}};
  const auto options_reply = rig.Client().Options(kReceipts, preflight);
  ASSERT_TRUE(options_reply);
  EXPECT_EQ(options_reply->status, 204);
  EXPECT_EQ(options_reply->get_header_value("Access-Control-Allow-Origin"), "http://till.example");
  EXPECT_NE(options_reply->get_header_value("Access-Control-Allow-Headers").find("Idempotency-Key"),
            std::string::npos);

  // A page whose name was rebound to this address reaches the service under its own name.
  httplib::Headers rebound = bearer;
  rebound.emplace("Host", "evil.example");
  EXPECT_EQ(Get(rig, "/v1/printers", rebound).status, 403);

  // Headers are bounded.
  httplib::Headers huge = bearer;
  huge.emplace("X-Padding", std::string(20000, 'p'));
  const Reply too_large = Get(rig, "/v1/printers", huge);
  EXPECT_TRUE(too_large.status == 431 || too_large.status == 400) << too_large.status;

  // The token is kept nowhere: not in the journal, its log or anything else of the folder.
  for (const auto& file : std::filesystem::directory_iterator(rig.dir().path())) {
    EXPECT_EQ(ReadFile(file.path().string()).find(options.token), std::string::npos) << file.path();
  }
}

// Health for a supervisor, without the token: the process answers; it is ready when its
// journal can be written and every printer's port is there, and says which is not.
TEST(ServiceHttpTest, HealthAndReadinessNameWhatCannotTakeJobs) {
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "a printer's port gone" : "all there");
    ServiceRigOptions options;
    options.token = "a-token-of-sixteen-or-more";
    if (gone) options.unreachable = {"gone"};
    ServiceRig rig(options);
    const Reply health = Get(rig, "/healthz");
    EXPECT_EQ(health.status, 200) << health.body.dump();
    const Reply ready = Get(rig, "/readyz");
    if (!gone) {
      EXPECT_EQ(ready.status, 200) << ready.body.dump();
      EXPECT_EQ(ready.body["ready"], true);
      EXPECT_EQ(ready.body["printers"]["till"]["ready"], true);
      continue;
    }
    EXPECT_EQ(ready.status, 503) << ready.body.dump();
    EXPECT_EQ(ready.body["type"], std::string(service::kProblemBase) + "not-ready");
    EXPECT_NE(ready.body.value("detail", "").find("gone"), std::string::npos) << ready.body.dump();
    EXPECT_EQ(ready.body["readiness"]["printers"]["till"]["ready"], true);
    EXPECT_EQ(ready.body["readiness"]["printers"]["gone"]["ready"], false);
    // Anything else still wants the token.
    EXPECT_EQ(Get(rig, "/v1/printers").status, 401);
  }
}

// With a certificate and its key the service speaks HTTPS only: a receipt prints over it,
// and plain HTTP to its port gets no answer.
TEST(ServiceHttpTest, WithACertificateItServesHttpsOnly) {
  ServiceRigOptions options;
  options.tls = true;
  ServiceRig rig(options);
  const Reply r = Post(rig, kReceipts, "tls-1", Receipt());
  EXPECT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["state"], "printed");
  httplib::Client plain("127.0.0.1", rig.port());
  plain.set_read_timeout(10, 0);
  const auto refused = plain.Get("/v1/printers");
  EXPECT_TRUE(!refused || refused->status == 400) << "plain HTTP answered " << refused->status;
}

// A path the service serves, asked with a method it does not take there, is 405 with the
// methods it takes; a path it does not serve is 404.
TEST(ServiceHttpTest, AWrongMethodIs405WithTheMethodsAllowed) {
  ServiceRig rig;
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* allow;
  };
  const Case cases[] = {
      {"PUT", "/v1/printers", 405, "GET"},
      {"GET", kReceipts, 405, "POST"},
      {"POST", "/v1/printers/till/clock", 405, "GET, PUT"},
      {"DELETE", "/v1/jobs/sale-1", 405, "GET"},
      {"POST", "/", 405, "GET"},
      {"GET", "/v1/printers/till/nothing", 404, ""},
  };
  for (const Case& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = {{"Idempotency-Key", "m"}, {"Content-Type", "application/json"}};
    req.body = "{}";
    const auto r = rig.Client().send(req);
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r->get_header_value("Allow"), c.allow) << c.method << " " << c.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/problem+json");
  }
  EXPECT_TRUE(rig.Requests().empty());
}

TEST(ServiceHttpTest, FiscalSubmitPostsAFileAndShowsTheAnswer) {
  ServiceRig rig;
  const std::string file = rig.dir() / "receipt.json";
  std::ofstream(file) << Receipt().dump(2);
  const std::vector<std::string> args = {
      "submit", file,        "--key",
      "cli-1",  "--service", "http://127.0.0.1:" + std::to_string(rig.port())};
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunFiscal(args, out, err), 0) << err.str();
  EXPECT_EQ(out.str().rfind("200 printed\n", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("\"total\": \"2.90\""), std::string::npos) << out.str();
  const std::string roll = rig.Roll();

  std::ostringstream again, err2;
  EXPECT_EQ(cli::RunFiscal(args, again, err2), 0) << err2.str();
  EXPECT_EQ(again.str().rfind("200 printed (replayed", 0), 0u) << again.str();
  EXPECT_EQ(rig.Roll(), roll);

  rig.Conditions("cover-open");
  std::vector<std::string> refused = args;
  refused[3] = "cli-2";
  refused.push_back("--json");
  std::ostringstream json_out, err3;
  EXPECT_EQ(cli::RunFiscal(refused, json_out, err3), 1);
  EXPECT_EQ(json::parse(json_out.str())["reason"]["code"], "cover_open") << json_out.str();

  std::ostringstream usage_out, usage_err;
  EXPECT_EQ(cli::RunFiscal({"submit", file}, usage_out, usage_err), 2);
  EXPECT_NE(usage_err.str().find("--key"), std::string::npos);
}

}  // namespace
}  // namespace fiscal::testing
