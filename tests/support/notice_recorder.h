#pragma once
// A container for tests: its UserMode can be switched, and it records every change
// notice in order.
#include <string>
#include <vector>

#include "control/container.h"

namespace fiscal::testing {

class RecordingContainer final : public Container {
 public:
  bool user_mode = true;
  std::vector<std::string> notices;

  bool UserMode() override { return user_mode; }
  void PropertyChanged(const char* name) override { notices.emplace_back(name); }
};

}  // namespace fiscal::testing
