// The service owns its printer: the port held between exchanges, the counters reckoned
// between status answers, and a printer that is not the journal's never printed on until
// a person confirms the change.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "platform/posix_port.h"
#include "service/counter_reckoning.h"
#include "service/held_port.h"
#include "service/journal.h"
#include "service/line_watch.h"
#include "service/printer_identity.h"
#include "support/service_rig.h"

namespace fiscal::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A device that records the waits it is asked for.
class WaitRecorder final : public Port {
 public:
  struct Wait {
    int16_t count;  // -1 for WaitForInput
    std::chrono::nanoseconds timeout;
    bool operator==(const Wait& o) const { return count == o.count && timeout == o.timeout; }
  };
  // Owned by the test and written through this pointer, so the vector must outlive the device.
  std::vector<Wait>* waits;
  explicit WaitRecorder(std::vector<Wait>* w) : waits(w) {}
  int16_t CommPort() const override { return 1; }
  void SetCommPort(int16_t) override {}
  Text Settings() const override { return "9600,n,8,1"; }
  void SetSettings(const Text&) override {}
  bool PortOpen() const override { return open_; }
  // The open state is kept for real, unlike the other settings, because HeldPortTest reads it and
  // closes the device behind the wrapper's back.
  void SetPortOpen(bool open) override { open_ = open; }
  void Output(const Text&) override {}
  int16_t InBufferCount() override { return 0; }
  void SetInBufferCount(int16_t) override {}
  Text Input() override { return ""; }
  void WaitForInput(std::chrono::nanoseconds timeout) override { waits->push_back({-1, timeout}); }
  void WaitForBytes(int16_t count, std::chrono::nanoseconds timeout) override {
    waits->push_back({count, timeout});
  }
  std::optional<OwedRecord> ReadOwedRecord() override { return std::nullopt; }
  void WriteOwedRecord(const OwedRecord&) override {}

 private:
  bool open_ = false;
};

TEST(PortWrappersTest, EveryWrapperPassesEachWaitOnAsItCame) {
  service::LineWatch watch;
  const std::vector<
      std::pair<const char*, std::function<std::unique_ptr<Port>(std::unique_ptr<Port>)>>>
      wrappers = {
          {"held",
           [](std::unique_ptr<Port> p) {
             return std::make_unique<service::HeldPort>(std::move(p));
           }},
          {"guarded",
           [&](std::unique_ptr<Port> p) { return service::GuardedPort(std::move(p), watch); }},
      };
  for (const auto& [name, wrap] : wrappers) {
    std::vector<WaitRecorder::Wait> waits;
    std::unique_ptr<Port> port = wrap(std::make_unique<WaitRecorder>(&waits));
    port->SetPortOpen(true);
    port->WaitForBytes(7, 3ms);
    port->WaitForInput(5ms);
    // A wrapper that passed WaitForBytes on as WaitForInput would give -1 and 3 ms as its first
    // entry, and a caller waiting for seven bytes would be woken by the first one.
    const std::vector<WaitRecorder::Wait> wanted{{7, 3ms}, {-1, 5ms}};
    EXPECT_EQ(waits, wanted) << name << ": a wait for the next byte instead of the reply's";
  }
}

TEST(HeldPortTest, OpensTheDeviceOnceAndAgainOnlyAfterItFailed) {
  std::vector<WaitRecorder::Wait> waits;
  auto device = std::make_unique<WaitRecorder>(&waits);
  // Taken before the move; it stays valid as long as the HeldPort that now owns the device.
  WaitRecorder* below = device.get();
  service::HeldPort port(std::move(device));
  // Closing ends the exchange only: the wrapper reports closed while the device below stays open,
  // so three exchanges cost one opening.
  for (int exchange = 0; exchange < 3; ++exchange) {
    port.SetPortOpen(true);
    EXPECT_TRUE(port.PortOpen());
    port.SetPortOpen(false);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_TRUE(below->PortOpen()) << "held between exchanges";
  }
  EXPECT_EQ(port.openings(), 1u);
  // Closed from below (the device failed): the next exchange opens it again.
  below->SetPortOpen(false);
  // The wrapper has to go by the device's own state here; had it relied on having opened it once,
  // the count would stay at 1.
  port.SetPortOpen(true);
  port.SetPortOpen(false);
  EXPECT_EQ(port.openings(), 2u);
  // Unlike SetPortOpen(false), this closes the device itself.
  port.Release();
  EXPECT_FALSE(below->PortOpen());
  EXPECT_THROW(port.Input(), AutomationError) << "no exchange open";
}

// The virtual printer's status fields: 1 and 2 the words, 3 last receipt, 7 receipts
// today, 8 document open, 9 its number, 10 to pay, 11 paid, 12 date, 13 time.
service::ReplyFields Status(const std::string& last, const std::string& today,
                            const std::string& open = "0", const std::string& fiscal = "0600") {
  // Sixteen fields with index 0 left empty, so that the indexes match the numbers in the comment
  // above.
  service::ReplyFields f(16);
  f[1] = "0080";
  f[2] = fiscal;
  f[3] = last;
  f[4] = "0";
  f[5] = "0";
  f[6] = "4";
  f[7] = today;
  f[8] = open;
  // An open document bears the last receipt's number: last 42 with open 1 reads as receipt 42
  // open, 290 to pay and nothing paid.
  f[9] = open == "0" ? "0" : last;
  f[10] = open == "0" ? "0" : "290";
  f[11] = "0";
  f[12] = "270104";
  f[13] = "101500";
  f[14] = "VFP0000001";
  return f;
}

TEST(CounterReckoningTest, AReceiptMovesTheCountersAsThePrinterDoes) {
  const service::PrinterProfile profile;
  struct Case {
    const char* what;
    service::ReplyFields read;  // the status answer
    bool closed;                // printed, or cancelled
    std::string number;         // AbrirCF's
    const char* last;           // reckoned: last receipt, receipts today ("" forgotten)
    const char* today;
  };
  // A receipt fits the read if its number is the next one, 41 then 42, or that of the receipt
  // already open, 42 and 42. Printing raises today's receipts from 7 to 8; cancelling uses up the
  // number but leaves 7. Number 44 after 41 fits neither, and without a number nothing can be
  // matched, so both forget the counters.
  const std::vector<Case> cases = {
      {"printed after a read before it", Status("00000041", "7"), true, "00000042", "00000042",
       "8"},
      {"cancelled after a read before it", Status("41", "7"), false, "42", "42", "7"},
      {"printed after a read while it was open", Status("42", "7", "1", "1600"), true, "42", "42",
       "8"},
      {"another number: not this receipt", Status("41", "7"), true, "44", "", ""},
      {"no number", Status("41", "7"), true, "", "", ""},
  };
  for (const Case& c : cases) {
    service::CounterReckoning r(profile);
    r.Read(c.read, 1);
    // The third case was read with a receipt open, fiscal word 1600; these words say that none is
    // open any more.
    r.Words("0080", "0600");
    r.Receipt(c.closed, c.number);
    const auto now = r.Now(1);
    if (std::string(c.last).empty()) {
      EXPECT_FALSE(now) << c.what;
      continue;
    }
    ASSERT_TRUE(now) << c.what;
    EXPECT_EQ((*now)[3], c.last) << c.what;
    EXPECT_EQ((*now)[7], c.today) << c.what;
    // These two are reset, not copied: the third case was read with 1 and 290 here.
    EXPECT_EQ((*now)[8], "0") << c.what;
    EXPECT_EQ((*now)[10], "0") << c.what;
    // The printer's clock moved on with the system's since the read (the read's date is
    // the 4th of January 2027, a few seconds ago or later).
    EXPECT_EQ((*now)[12].size(), 6u) << c.what;
    EXPECT_EQ((*now)[13].size(), 6u) << c.what;
  }
}

TEST(CounterReckoningTest, ForgottenWhereThePrinterMustBeAsked) {
  const service::PrinterProfile profile;
  service::CounterReckoning r(profile);
  EXPECT_FALSE(r.Now(0)) << "nothing read yet";
  // The second argument is the number of the port's opening: counters read under opening 3 hold
  // only for 3, since the line was let go before opening 4 and the printer may have moved on.
  r.Read(Status("5", "1"), 3);
  EXPECT_TRUE(r.Now(3));
  EXPECT_FALSE(r.Now(4)) << "the port was opened again since";
  r.Words("0080", "1600");  // a receipt open
  EXPECT_FALSE(r.Now(3)) << "a document open";
  // Now answers only what may stand as the current counters; Known still holds while a document is
  // open, until Forget drops what was read.
  EXPECT_TRUE(r.Known()) << "still what the printer last said, for its status";
  r.Forget();
  EXPECT_FALSE(r.Known());
}

TEST(PrinterIdentityTest, AnotherSerialOrACounterGoneBackIsAnotherPrinter) {
  const json known{{"serial", "VFP0000001"},
                   {"last_receipt", "335"},
                   {"last_closing", "12"},
                   {"receipts_today", "40"}};
  struct Case {
    json now;
    bool other;
  };
  // Counters may stay or rise: 335 or 336 passes against 335, while 0 does not. Receipts today may
  // fall from 40 to 0, because a closing, here 12 to 13, starts a new day. Spaces around the
  // serial don't count, and a field missing from the answer isn't held against the printer.
  const std::vector<Case> cases = {
      {{{"serial", "VFP0000001"}, {"last_receipt", "336"}, {"last_closing", "12"}}, false},
      {{{"serial", " VFP0000001 "}, {"last_receipt", "335"}}, false},
      {{{"serial", "VFP0000001"}, {"receipts_today", "0"}, {"last_closing", "13"}}, false},
      {{{"last_receipt", "336"}}, false},  // no serial answered: the counters alone
      {{{"serial", "VFP0000002"}, {"last_receipt", "336"}}, true},
      {{{"serial", "VFP0000001"}, {"last_receipt", "0"}}, true},
      {{{"serial", "VFP0000001"}, {"last_closing", "11"}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service::NotThePrinterKnown(known, c.now).has_value(), c.other) << c.now.dump();
  }
  EXPECT_FALSE(service::NotThePrinterKnown(json::object(), known)) << "nothing known";
}

struct Answer {
  int status = 0;
  json body;
};

// A request with no response gives -1, and a body that isn't JSON gives a discarded value instead
// of an exception, so a failure shows in the test's own checks.
Answer Of(const httplib::Result& r) {
  if (!r) return {-1, json()};
  return {r->status, json::parse(r->body, nullptr, false)};
}

// The body is the same on each call and only the key tells receipts apart, so a second call with
// one key repeats the same request.
Answer Receipt(const ServiceRig& rig, const std::string& key) {
  const json body{
      {"items",
       {{{"text", "Bread"}, {"quantity", "2"}, {"unit_price", "1.25"}, {"rate", "16.00"}}}},
      {"payments", {{{"amount", "10.00"}}}}};
  return Of(rig.Client().Post("/v1/printers/till/receipts", {{"Idempotency-Key", key}}, body.dump(),
                              "application/json"));
}

Answer Confirm(const ServiceRig& rig, const std::string& key) {
  return Of(rig.Client().Post("/v1/printers/till/identity/confirm", {{"Idempotency-Key", key}},
                              json{{"by", "Ana Rivas"}}.dump(), "application/json"));
}

TEST(PrinterOwnershipTest, TheServiceHoldsItsPortAndAnotherProgramIsToldItIsBusy) {
  ServiceRig rig;
  ASSERT_EQ(Receipt(rig, "a").status, 200);
  // Between two jobs the port is the service's: a program trying it is told it is in use.
  PosixPort other([&](int16_t) { return rig.printer().line.slave_path(); });
  try {
    other.SetPortOpen(true);
    ADD_FAILURE() << "the port opened beside the service";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kErrPortAlreadyOpen) << e.description();
  }
  ASSERT_EQ(Receipt(rig, "b").status, 200);
  // Nothing but the receipts' own commands since the status read of the start.
  std::string order;
  // The first byte of a request's body is its command. Each receipt takes four, @, B, D and E; a
  // status request between them would show as 8.
  for (const sim::Request& r : rig.Requests()) order += r.body.substr(0, 1);
  EXPECT_EQ(order, "@BDE@BDE");
}

TEST(PrinterOwnershipTest, APrinterThatIsNotTheJournalsPrintsNothingUntilAPersonConfirms) {
  TempDir journal_only("fiscal-swapped");
  {
    ServiceRig rig;
    ASSERT_EQ(Receipt(rig, "a").status, 200);
    ASSERT_EQ(Receipt(rig, "b").status, 200);
    // The journal as it was; the printer behind the port is a new one (no state file).
    for (const char* name : {"journal.db", "journal.db-wal"}) {
      // SQLite's -wal file can hold commits not yet moved into journal.db, so both are copied; it
      // may also be absent, hence the check.
      if (std::filesystem::exists(rig.dir() / name))
        std::filesystem::copy_file(rig.dir() / name, journal_only / name);
    }
  }
  ServiceRigOptions options;
  // The new rig gets the old journal, which knows receipt 2, while its own printer starts at 0: a
  // counter gone back.
  options.start_from = journal_only.path();
  ServiceRig rig(options);

  Answer status = Of(rig.Client().Get("/v1/printers/till/status"));
  ASSERT_EQ(status.status, 200) << status.body.dump();
  ASSERT_TRUE(status.body.contains("printer_changed")) << status.body.dump();
  EXPECT_EQ(status.body["printer_changed"]["known"]["last_receipt"], "2");
  EXPECT_EQ(status.body["printer_changed"]["answers"]["last_receipt"], "0");
  Answer ready = Of(rig.Client().Get("/readyz"));
  EXPECT_EQ(ready.status, 503) << ready.body.dump();
  EXPECT_EQ(ready.body["readiness"]["printers"]["till"]["ready"], false) << ready.body.dump();

  Answer refused = Receipt(rig, "c");
  EXPECT_EQ(refused.status, 503) << refused.body.dump();
  // Nothing reached the printer, so the same job can be posted again under key c once the change
  // is confirmed.
  EXPECT_EQ(refused.body["state"], "not_sent");
  EXPECT_EQ(refused.body["printer_changed"]["code"], "printer_changed") << refused.body.dump();
  for (const sim::Request& r : rig.Requests())
    EXPECT_EQ(r.body.substr(0, 1), "8") << "only status requests reach another printer";

  Answer confirmed = Confirm(rig, "change-1");
  ASSERT_EQ(confirmed.status, 200) << confirmed.body.dump();
  EXPECT_EQ(confirmed.body["changed"]["was"]["last_receipt"], "2");
  EXPECT_EQ(confirmed.body["changed"]["by"], "Ana Rivas");
  Answer printed = Receipt(rig, "c");  // the same key again: it runs now
  EXPECT_EQ(printed.status, 200) << printed.body.dump();
  // The new printer's own count, not a 3 carried on from the old journal.
  EXPECT_EQ(printed.body["number"], "1");
  EXPECT_EQ(Of(rig.Client().Get("/readyz")).status, 200);
  // A new key, so the 409 can't be a replay of the first confirmation's answer.
  EXPECT_EQ(Confirm(rig, "change-2").status, 409) << "nothing more to confirm";

  service::Journal journal(rig.dir() / "journal.db");
  // The second argument is a job number: 1000 lies beyond the few jobs of this journal, 1 at its
  // start.
  EXPECT_FALSE(journal.ChangedSince("till", 1000)) << "no change after jobs yet to come";
  EXPECT_TRUE(journal.ChangedSince("till", 1)) << "the change is kept";
}

}  // namespace
}  // namespace fiscal::testing
