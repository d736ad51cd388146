#pragma once
// A container for tests: its UserMode can be switched, and it records every change notice
// in order. (Named apart from the command rig's RecordingContainer in the same namespace.)
#include <functional>
#include <string>
#include <vector>

#include "control/container.h"

namespace fiscal::testing {

class NoticeRecorder final : public Container {
 public:
  bool user_mode = true;
  std::vector<std::string> notices;
  // Called with each notice as it comes, when set.
  std::function<void(const std::string&)> on_change;

  bool UserMode() override { return user_mode; }
  void PropertyChanged(const char* name) override {
    notices.emplace_back(name);
    if (on_change) on_change(name);
  }
};

}  // namespace fiscal::testing
