#pragma once
// A control on an in-memory port with a scripted printer, for the command tests.
//
// The printer answers every request with a reply frame of `fields` (status words first)
// unless it is `silent`; `answers` limits how many requests it answers before it falls
// silent. Bodies() gives the command bodies the control sent, without frame and checksum.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "commands/kr40.h"
#include "control/container.h"
#include "link/frame.h"
#include "slip/vs90.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_port.h"

namespace fiscal::testing {

// A container that records every change notice and can be put in design mode.
class RecordingContainer final : public Container {
 public:
  bool user_mode = true;
  std::vector<std::string> changes;

  bool UserMode() override { return user_mode; }
  void PropertyChanged(const char* name) override { changes.emplace_back(name); }
  int Count(const std::string& name) const {
    int n = 0;
    for (const std::string& c : changes) n += c == name ? 1 : 0;
    return n;
  }
};

template <class C>
class Rig {
 public:
  explicit Rig(Edition edition = Edition::Newer) {
    auto port = std::make_unique<MemoryPort>(clock);
    port_ = port.get();
    control = std::make_unique<C>(edition, std::move(port), clock);
    port_->printer = [this](MemoryPort& p, const Text&) {
      if (silent || answers == 0) return;
      if (answers > 0) --answers;
      p.Schedule(std::chrono::milliseconds(20), ReplyFrame(fields));
    };
  }

  C& operator*() { return *control; }
  C* operator->() { return control.get(); }
  MemoryPort& port() { return *port_; }

  // The command bodies sent so far: each request without STX, sequence byte, ETX and
  // the four checksum characters.
  std::vector<Text> Bodies() const {
    std::vector<Text> bodies;
    for (const Text& written : port_->outputs)
      bodies.push_back(written.substr(2, written.size() - 7));
    return bodies;
  }

  FakeClock clock;
  std::unique_ptr<C> control;
  std::vector<Text> fields = {"0000", "0000"};
  bool silent = false;
  int answers = -1;  // below 0: every request

 private:
  MemoryPort* port_ = nullptr;
};

}  // namespace fiscal::testing
