#pragma once
// A port that stalls right after each write, the way a busy host, a virtual machine or a
// USB-serial driver may pause between writing a request and reading the reply. Every
// member goes to the port it wraps; after the n-th write (counted from 0) it calls
// stall(n).
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/port.h"

namespace fiscal::testing {

class StallingPort final : public Port {
 public:
  StallingPort(std::unique_ptr<Port> inner, std::function<void(int write)> stall)
      : inner_(std::move(inner)), stall_(std::move(stall)) {}

  int16_t CommPort() const override { return inner_->CommPort(); }
  void SetCommPort(int16_t port) override { inner_->SetCommPort(port); }
  Text Settings() const override { return inner_->Settings(); }
  void SetSettings(const Text& settings) override { inner_->SetSettings(settings); }
  bool PortOpen() const override { return inner_->PortOpen(); }
  void SetPortOpen(bool open) override { inner_->SetPortOpen(open); }
  void Output(const Text& data) override {
    inner_->Output(data);
    stall_(writes_++);
  }
  int16_t InBufferCount() override { return inner_->InBufferCount(); }
  void SetInBufferCount(int16_t count) override { inner_->SetInBufferCount(count); }
  Text Input() override { return inner_->Input(); }
  void WaitForInput(std::chrono::nanoseconds timeout) override { inner_->WaitForInput(timeout); }
  void WaitForBytes(int16_t count, std::chrono::nanoseconds timeout) override {
    inner_->WaitForBytes(count, timeout);
  }
  std::optional<OwedRecord> ReadOwedRecord() override { return inner_->ReadOwedRecord(); }
  void WriteOwedRecord(const OwedRecord& record) override { inner_->WriteOwedRecord(record); }

 private:
  std::unique_ptr<Port> inner_;
  std::function<void(int)> stall_;
  int writes_ = 0;
};

}  // namespace fiscal::testing
