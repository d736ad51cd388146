// The state of a control instance: initial values, setters, design mode, change notices.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "control/control.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_port.h"
#include "tests/support/notice_recorder.h"

namespace fiscal {
namespace {

using testing::FakeClock;
using testing::MemoryPort;
using testing::NoticeRecorder;

// One stored property: its name on the interface, a write of a new value and a check
// that reads whether that value is stored.
struct Setter {
  // Also the notice text expected from the container: the run-mode test compares it with what was
  // recorded, so it must match the name the control announces, suffix included, such as "Resp_5".
  std::string name;
  std::function<void(Control&)> write;
  // Has to be false on a fresh control, because the design-mode test takes false as proof that the
  // refused write left nothing behind.
  std::function<bool(const Control&)> written;
};

// Builds 48 entries: Resp, fifteen Resp_ and two sets of sixteen flags. Each lambda captures n by
// value, since it runs long after the loop has ended. NPuerto is left out because it is accepted
// in design mode too, which would break the test that expects every entry here to be refused.
std::vector<Setter> AllSetters() {
  std::vector<Setter> all;
  all.push_back({"Resp", [](Control& c) { c.SetResp("new"); },
                 [](const Control& c) { return c.Resp() == "new"; }});
  for (int n = 1; n <= 15; ++n) {
    all.push_back({"Resp_" + std::to_string(n), [n](Control& c) { c.SetResp_(n, "new"); },
                   [n](const Control& c) { return c.Resp_(n) == "new"; }});
  }
  // Flags count from 0 while Resp_ counts from 1, hence the separate loop.
  for (int n = 0; n <= 15; ++n) {
    all.push_back({"EstadoImpresora_" + std::to_string(n),
                   [n](Control& c) { c.SetEstadoImpresora(n, true); },
                   [n](const Control& c) { return c.EstadoImpresora(n); }});
    all.push_back({"EstadoFiscal_" + std::to_string(n),
                   [n](Control& c) { c.SetEstadoFiscal(n, true); },
                   [n](const Control& c) { return c.EstadoFiscal(n); }});
  }
  return all;
}

class ControlStateTest : public ::testing::Test {
 protected:
  ControlStateTest()
      : control(ControlClass::VS90, Edition::Older, std::make_unique<MemoryPort>(clock), clock) {}

  // Declaration order matters. The control's initialiser uses the clock, so the clock must be
  // built first, and the container comes before the control so that it is destroyed after the
  // object that was given its address.
  FakeClock clock;
  NoticeRecorder container;
  Control control;
};

TEST_F(ControlStateTest, NewInstance) {
  EXPECT_EQ(control.Entrada, "");
  EXPECT_EQ(control.Salida, "");
  EXPECT_EQ(control.Resp(), "");
  for (int n = 1; n <= 15; ++n) EXPECT_EQ(control.Resp_(n), "") << n;
  for (int n = 0; n <= 15; ++n) {
    EXPECT_FALSE(control.EstadoImpresora(n)) << n;
    EXPECT_FALSE(control.EstadoFiscal(n)) << n;
  }
  EXPECT_EQ(control.NPuerto(), 1);
  const auto& w = control.work();
  EXPECT_EQ(w.Cifra, "");
  EXPECT_EQ(w.Bloque, "");
  EXPECT_EQ(w.Secuencia, 0);
  EXPECT_FALSE(w.Bit0 || w.Bit1 || w.Bit2 || w.Bit3);
  EXPECT_FALSE(control.Puerto().PortOpen());
  EXPECT_TRUE(control.UserMode()) << "no container: run mode";
}

TEST_F(ControlStateTest, RunModeStoresAndNotifiesUnderTheMembersName) {
  control.AttachContainer(&container);
  for (const Setter& s : AllSetters()) {
    SCOPED_TRACE(s.name);
    // Cleared before each write, so the comparison below demands exactly one notice per write; a
    // second notice or a wrong name fails it.
    container.notices.clear();
    s.write(control);
    EXPECT_TRUE(s.written(control));
    EXPECT_EQ(container.notices, std::vector<std::string>{s.name});
  }
  // The value stays until something writes it again.
  EXPECT_EQ(control.Resp_(5), "new");
}

TEST_F(ControlStateTest, TheContainerIsToldAfterTheValueIsStored) {
  control.AttachContainer(&container);
  for (const Setter& s : AllSetters()) {
    SCOPED_TRACE(s.name);
    bool stored_when_told = false;
    // Reads the property back from inside the notice. A control that told the container first and
    // stored afterwards would leave the flag false, although the value would look right once the
    // setter returned.
    container.on_change = [&](const std::string&) { stored_when_told = s.written(control); };
    s.write(control);
    EXPECT_TRUE(stored_when_told);
  }
  int16_t port_when_told = 0;
  // Replaces the last callback of the loop before the next write; that one refers to a local of a
  // finished pass and must not run again.
  container.on_change = [&](const std::string&) { port_when_told = control.NPuerto(); };
  control.SetNPuerto(9);
  EXPECT_EQ(port_when_told, 9);
}

TEST_F(ControlStateTest, DesignModeRefusesEveryStoredProperty) {
  control.AttachContainer(&container);
  // Switched after attaching, so the control has to go by the container's present mode and not by
  // the one it had when attached.
  container.user_mode = false;
  for (const Setter& s : AllSetters()) {
    SCOPED_TRACE(s.name);
    try {
      s.write(control);
      // Reached only if the write did not raise. It records a failure without leaving the test, so
      // the remaining setters are still tried.
      ADD_FAILURE() << "no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrDesignMode);
      EXPECT_EQ(e.source(), "");
      EXPECT_EQ(e.description(), "");
    }
    // Catches a setter that stores first and raises afterwards.
    EXPECT_FALSE(s.written(control));
  }
  EXPECT_TRUE(container.notices.empty());
  EXPECT_FALSE(control.EstadoFiscal(3));
}

TEST_F(ControlStateTest, NPuertoIsSetInDesignModeToo) {
  control.AttachContainer(&container);
  container.user_mode = false;
  control.SetNPuerto(2);
  EXPECT_EQ(control.NPuerto(), 2);
  // The number must reach the port object as well as the property.
  EXPECT_EQ(control.Puerto().CommPort(), 2);
  EXPECT_EQ(container.notices, std::vector<std::string>{"NPuerto"});
}

TEST_F(ControlStateTest, RefusedPortNumberKeepsTheOldOneAndTellsNobody) {
  control.AttachContainer(&container);
  control.SetNPuerto(3);
  // The accepted change to 3 sent a notice of its own, which would spoil the empty check at the
  // end.
  container.notices.clear();
  // Zero and a negative, then 256, one more than a byte holds, and 32767, the largest int16_t. The
  // old value 3 is checked after each refusal, so one bad number cannot hide behind the next.
  for (int16_t bad : {int16_t{0}, int16_t{-1}, int16_t{256}, int16_t{32767}}) {
    SCOPED_TRACE(bad);
    try {
      control.SetNPuerto(bad);
      ADD_FAILURE() << "no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrInvalidPort);
    }
    EXPECT_EQ(control.NPuerto(), 3);
  }
  EXPECT_TRUE(container.notices.empty());
}

TEST_F(ControlStateTest, PublicVariablesRunNoCode) {
  control.AttachContainer(&container);
  container.user_mode = false;
  control.Entrada = "in";
  control.Salida = "out";
  EXPECT_EQ(control.Entrada, "in");
  EXPECT_EQ(control.Salida, "out");
  EXPECT_TRUE(container.notices.empty());
}

// Covers the path with nobody to notify: with no container the control counts as being in run
// mode, so the writes are stored and the notice has no receiver.
TEST_F(ControlStateTest, WithoutAContainerSettersWork) {
  control.SetResp("r");
  control.SetEstadoImpresora(15, true);
  EXPECT_EQ(control.Resp(), "r");
  EXPECT_TRUE(control.EstadoImpresora(15));
}

}  // namespace
}  // namespace fiscal
