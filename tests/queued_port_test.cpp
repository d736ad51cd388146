// The half of the port layers that both operating systems share (QueuedPort), over a
// scripted device: the queue, what InBufferCount reports and WaitForInput waits for, the
// checks of a closed or broken port, and a failed device taken through the exchange.
#include <gtest/gtest.h>

#include <memory>

#include "control/control.h"
#include "link/frame.h"
#include "tests/support/error_of.h"
#include "tests/support/scripted_port.h"

namespace fiscal {
namespace {

using testing::ErrorOf;
using testing::ScriptedPort;

TEST(QueuedPortTest, TheQueueHoldsWhatArrivedUntilInputTakesIt) {
  ScriptedPort port;
  port.SetPortOpen(true);
  port.received = "ab";
  EXPECT_EQ(port.InBufferCount(), 2);
  port.received = "cd";
  EXPECT_EQ(port.InBufferCount(), 4);
  EXPECT_EQ(port.Input(), "abcd");
  EXPECT_EQ(port.InBufferCount(), 0);
  EXPECT_EQ(port.Input(), "");

  port.received = "stale";
  port.InBufferCount();
  port.received = "more";
  port.SetInBufferCount(0);  // the queue and what the device still holds
  EXPECT_EQ(port.InBufferCount(), 0);
  EXPECT_EQ(ErrorOf([&] { port.SetInBufferCount(1); }), kErrInvalidPropertyValue);
}

TEST(QueuedPortTest, WaitForInputReturnsAtOnceOnlyForBytesNotYetReported) {
  ScriptedPort port;
  port.SetPortOpen(true);
  port.received = "xyz";
  port.WaitForInput(std::chrono::seconds(1));  // new bytes: taken into the queue
  EXPECT_EQ(port.received, "");
  EXPECT_EQ(port.InBufferCount(), 3);
  port.hang_up_in_wait = true;  // reported bytes do not end a wait: it goes to the device
  port.WaitForInput(std::chrono::seconds(1));
  EXPECT_EQ(ErrorOf([&] { port.InBufferCount(); }), kErrPortNotAvailable);
}

TEST(QueuedPortTest, WaitForBytesWaitsOnceForWhatIsMissing) {
  ScriptedPort port;
  port.SetPortOpen(true);
  port.received = "ab";
  EXPECT_EQ(port.InBufferCount(), 2);
  port.WaitForBytes(2, std::chrono::seconds(1));  // there already: no wait
  EXPECT_EQ(port.waits, 0);

  port.arrive_in_wait = "cdef";
  port.WaitForBytes(4, std::chrono::seconds(1));  // one wait for the two missing
  EXPECT_EQ(port.waits, 1);
  EXPECT_EQ(port.waited_for, 2u);
  const int reads = port.reads;
  EXPECT_EQ(port.InBufferCount(), 4);  // what the wait took, without asking the device
  EXPECT_EQ(port.Input(), "abcd");     // nor does the taking that follows
  EXPECT_EQ(port.InBufferCount(), 0);  // nor the count before the next wait
  EXPECT_EQ(port.reads, reads);
  port.WaitForBytes(2, std::chrono::seconds(1));  // which finds them in the device
  EXPECT_EQ(port.InBufferCount(), 2);
  EXPECT_EQ(port.Input(), "ef");
  port.received = "g";  // a caller that goes on counting sees the device again
  EXPECT_EQ(port.InBufferCount(), 0);
  EXPECT_EQ(port.InBufferCount(), 1);

  port.WaitForBytes(3, std::chrono::nanoseconds::zero());  // no time: no wait
  EXPECT_EQ(port.waits, 2);
  port.hang_up_in_wait = true;
  port.WaitForBytes(3, std::chrono::seconds(1));  // never raises
  EXPECT_EQ(ErrorOf([&] { port.InBufferCount(); }), kErrPortNotAvailable);
}

TEST(QueuedPortTest, ClosedAndBrokenPortsRefuseWhatNeedsTheDevice) {
  ScriptedPort port;
  EXPECT_EQ(ErrorOf([&] { port.Output("x"); }), kErrPortNotOpen);
  EXPECT_EQ(ErrorOf([&] { port.Input(); }), kErrPortNotOpen);
  port.WaitForInput(std::chrono::seconds(1));  // never raises

  port.SetPortOpen(true);
  EXPECT_EQ(ErrorOf([&] { port.SetPortOpen(true); }), kErrPortAlreadyOpen);
  port.fail_read = 0;
  port.received = "x";
  port.WaitForInput(std::chrono::seconds(1));  // the failure is kept, not raised
  EXPECT_EQ(ErrorOf([&] { port.Output("y"); }), kErrPortNotAvailable);
  EXPECT_EQ(ErrorOf([&] { port.SetSettings("9600,n,8,1"); }), kErrPortNotAvailable);

  port.SetPortOpen(false);  // closing forgets the failure
  port.fail_read = -1;
  port.SetPortOpen(true);
  port.received = "ok";
  EXPECT_EQ(port.Input(), "ok");
  EXPECT_EQ(port.opened, 2);
}

TEST(QueuedPortTest, SettingsAreCheckedAndKeptAcrossOpenings) {
  ScriptedPort port;
  EXPECT_EQ(ErrorOf([&] { port.SetSettings("9600,x,8,1"); }), kErrInvalidPropertyValue);
  EXPECT_EQ(port.Settings(), "9600,n,8,1");
  port.SetSettings("4800,e,7,2");
  port.SetPortOpen(true);
  port.SetPortOpen(false);
  EXPECT_EQ(port.Settings(), "4800,e,7,2");
  EXPECT_EQ(ErrorOf([&] { port.SetCommPort(0); }), kErrInvalidPort);
}

// The exchange over the scripted device: a reply is taken, and a device that fails in the
// middle of a reply ends the exchange at once with the one communication error.
TEST(QueuedPortTest, TheExchangeTakesAReplyAndFailsOnABrokenDevice) {
  auto owned = std::make_unique<ScriptedPort>();
  ScriptedPort& port = *owned;
  const Text reply = Text{kSTX, ' '} + "0080" + kFS + "0600" + kETX + "0000";
  port.printer = [&reply](ScriptedPort& p, const Text&) { p.received = reply; };
  Control control(ControlClass::KR40, Edition::Newer, std::move(owned));
  control.Salida = "E";
  control.Enviar();
  EXPECT_EQ(control.Entrada, reply);
  EXPECT_FALSE(port.PortOpen());

  port.fail_read = port.reads;  // the next read fails
  control.Salida = "E";
  EXPECT_EQ(ErrorOf([&] { control.Enviar(); }), 200);
  EXPECT_EQ(control.Entrada, (Text{kSTX, kFS, kFS, kETX}));
  EXPECT_FALSE(port.PortOpen());
}

}  // namespace
}  // namespace fiscal
