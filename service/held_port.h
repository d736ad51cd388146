#pragma once
// The printer's port, held open for as long as the service serves the printer.
//
// The control opens its port for each exchange and closes it after, as a point-of-sale
// program sharing the line with others must. The service owns its printer: between two
// exchanges another program must not get in (its commands would move the printer's
// counters under a receipt, or answer for it), and opening a serial line costs a lock
// file, a lock, the exclusive mode and the line's settings each time. So the device is
// opened once, with every lock of the port layer, and held: an exchange's opening only
// discards what was received since the last one (what an opening discards: a late answer
// to an earlier request, a stray byte) and its closing leaves the device open. Another
// program trying the line is told it is busy, naming this process.
//
// After an error of the device (unplugged, failed) the device is closed at the end of the
// exchange and opened again by the next one. `openings()` counts the openings of the
// device: while it is unchanged since the printer's last answer, the line was held all
// along, and nothing but this service spoke to the printer meanwhile.
#include <cstdint>
#include <memory>

#include "platform/port.h"

namespace fiscal::service {

class HeldPort final : public Port {
 public:
  explicit HeldPort(std::unique_ptr<Port> device) : device_(std::move(device)) {}
  ~HeldPort() override { Release(); }

  // How often the device was opened so far.
  uint64_t openings() const { return openings_; }
  // Closes the device (the worker stops serving the printer); never throws.
  void Release() noexcept;

  int16_t CommPort() const override { return device_->CommPort(); }
  void SetCommPort(int16_t port) override { device_->SetCommPort(port); }
  Text Settings() const override { return device_->Settings(); }
  void SetSettings(const Text& settings) override { device_->SetSettings(settings); }
  // Open from the exchange's opening to its closing, whether the device stays open or not.
  bool PortOpen() const override { return open_; }
  void SetPortOpen(bool open) override;
  void Output(const Text& data) override;
  int16_t InBufferCount() override;
  void SetInBufferCount(int16_t count) override;
  Text Input() override;
  void WaitForInput(std::chrono::nanoseconds timeout) override;
  void WaitForBytes(int16_t count, std::chrono::nanoseconds timeout) override;
  // What the line owes is the device's: it holds the line and its lock.
  std::optional<OwedRecord> ReadOwedRecord() override { return device_->ReadOwedRecord(); }
  void WriteOwedRecord(const OwedRecord& record) override { device_->WriteOwedRecord(record); }
  int16_t InBufferSize() const override { return device_->InBufferSize(); }
  int16_t OutBufferSize() const override { return device_->OutBufferSize(); }
  Text ParityReplace() const override { return device_->ParityReplace(); }

 private:
  void RequireOpen() const;
  // Runs `io` on the device; an error of the device marks it to be opened afresh.
  template <typename Io>
  auto Guard(Io io) -> decltype(io());

  std::unique_ptr<Port> device_;
  bool open_ = false;     // between the exchange's opening and its closing
  bool faulted_ = false;  // the device failed: closed at the exchange's end
  uint64_t openings_ = 0;
};

}  // namespace fiscal::service
