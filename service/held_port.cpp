#include "service/held_port.h"

#include "base/automation_error.h"

namespace fiscal::service {

void HeldPort::Release() noexcept {
  open_ = false;
  try {
    device_->SetPortOpen(false);
  } catch (...) {
    // Closing does not fail; should it, there is nothing left to do.
  }
}

void HeldPort::RequireOpen() const {
  if (!open_) throw AutomationError(kErrPortNotOpen, "", "Port not open");
}

template <typename Io>
auto HeldPort::Guard(Io io) -> decltype(io()) {
  RequireOpen();
  try {
    return io();
  } catch (...) {
    faulted_ = true;
    throw;
  }
}

void HeldPort::SetPortOpen(bool open) {
  if (!open) {
    open_ = false;
    if (faulted_) {
      Release();
      faulted_ = false;
    }
    return;
  }
  if (open_) throw AutomationError(kErrPortAlreadyOpen, "", "Port already open");
  if (!device_->PortOpen()) {
    device_->SetPortOpen(true);  // discards what the device held, as every opening does
    ++openings_;
  } else {
    try {
      // What came since the last exchange closed is no answer to the one opening now.
      device_->SetInBufferCount(0);
    } catch (...) {
      // The device failed while held: it is opened afresh for this exchange.
      Release();
      device_->SetPortOpen(true);
      ++openings_;
    }
  }
  faulted_ = false;
  open_ = true;
}

void HeldPort::Output(const Text& data) {
  Guard([&] { device_->Output(data); });
}

int16_t HeldPort::InBufferCount() {
  return Guard([&] { return device_->InBufferCount(); });
}

void HeldPort::SetInBufferCount(int16_t count) {
  Guard([&] { device_->SetInBufferCount(count); });
}

Text HeldPort::Input() {
  return Guard([&] { return device_->Input(); });
}

void HeldPort::WaitForInput(std::chrono::nanoseconds timeout) {
  Guard([&] { device_->WaitForInput(timeout); });
}

void HeldPort::WaitForBytes(int16_t count, std::chrono::nanoseconds timeout) {
  Guard([&] { device_->WaitForBytes(count, timeout); });
}

}  // namespace fiscal::service
