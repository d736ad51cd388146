// Enviar: one command to the printer and its reply back.
//
// The sequence number is advanced (reseeded from the seconds of the time of day when it
// leaves 32..70), Salida is framed as STX, sequence byte, body, ETX, the checksum is
// computed over it, the port is opened, frame and checksum are written in one piece,
// the receive buffer is cleared and the reply is collected until it is complete or the
// deadline has passed. The reply is cut from its STX to the fourth character after its
// ETX into Entrada and the port is closed.
//
// Receiving. Each pass of the loop:
//   1. while no block holding an ETX has been read (the first-block phase), reads
//      everything waiting once 4 or more characters wait, appends it to Entrada, and
//      notes the tail (characters after the first ETX of the block, or the block's
//      length when it holds none);
//   2. busy signal: a block holding DC2 restarts the ten-second wait;
//   3. once a block held an ETX, waits until 4 minus tail more characters wait (any
//      number once tail is 4 or more), reads them and is complete.
// A pass that can make no progress does not spin: it blocks in the port
// (WaitForInput) until new characters arrive or the deadline comes, which ends the
// wait at the same moments as polling without pause would.
//
// The deadline. It is set as the time of day plus ten seconds rounded to the whole
// second (a half to the even neighbour), so the wait lasts 9.5 to 10.5 seconds, but it
// is then measured on the monotonic clock: an exchange across midnight, or across a
// change of the system time, waits just as long as any other.
//
// The busy signal. While the block read last holds DC2 the printer is busy, and the
// deadline moves on with every pass: ten seconds from now, rounded as above. Since a
// printer that falls silent right after such a block would then keep the exchange
// waiting for ever, the wait it buys is bounded: at most kBusySilenceLimit (30 s) after
// the busy block was read. A printer that keeps sending DC2 (four bytes make a block)
// keeps the exchange going for as long as it does so, since it is working; one that
// sends a busy block and then nothing fails 30 s after that block. Once a block
// without DC2 is read, the ten seconds run from that moment.
//
// Lengths and positions are 16-bit: a framed request of more than 32767 characters,
// or received text outgrowing that, fails the exchange.
//
// Every failure (time-out, a port that cannot be opened or fails, a length beyond the
// 16-bit range, anything else thrown meanwhile) takes the one failure path: Entrada
// becomes the placeholder reply STX FS FS ETX, the port is closed, and error 200
// ("Time Out", "Error de Comunicaion") is raised.
#include <chrono>

#include "control/automation_error.h"
#include "control/control.h"
#include "link/exchange_observer.h"
#include "link/frame.h"
#include "platform/rounding.h"

namespace fiscal {

namespace {

const Text kPlaceholderReply{kSTX, kFS, kFS, kETX};

// How long a busy block keeps the exchange waiting when nothing more arrives.
constexpr std::chrono::seconds kBusySilenceLimit{30};

// The end of the wait, on the monotonic clock.
class Deadline {
 public:
  explicit Deadline(Clock& clock) : clock_(clock) { Restart(); }

  // Ten seconds from the time of day now, rounded to the whole second.
  void Restart() {
    const double time_of_day = clock_.TimeOfDay();
    const Clock::Instant now = clock_.Now();
    const double wait = RoundHalfEven(time_of_day + 10.0) - time_of_day;
    at_ = now +
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait));
  }
  // The same, but never later than `limit`.
  void RestartNoLaterThan(Clock::Instant limit) {
    Restart();
    if (at_ > limit) at_ = limit;
  }
  bool Passed() { return clock_.Now() >= at_; }
  std::chrono::nanoseconds Left() { return at_ - clock_.Now(); }

 private:
  Clock& clock_;
  Clock::Instant at_{};
};

// Thrown inside Enviar for the failures that are not errors of the port.
struct LinkFailure {};

void AppendReceived(Text& entrada, const Text& block) {
  if (block.size() > kMaxLinkText - entrada.size()) throw LinkFailure{};
  entrada += block;
}

}  // namespace

void Control::Enviar() {
  WorkFields& w = work_;
  Port& port = *port_;
  ExchangeEnd end = ExchangeEnd::kTooLong;
  bool any_block = false;
  try {
    // Sequence number and frame.
    w.Secuencia = NextSequence(w.Secuencia, [this] { return SecondsOfMinute(clock_.TimeOfDay()); });
    Salida = RequestFrame(Salida, w.Secuencia);
    if (Salida.size() > kMaxLinkText) throw LinkFailure{};
    const Text checksum = Checksum(Salida);
    if (observer_)
      observer_->OnRequest(clock_.Now(), port.CommPort(), w.Secuencia, Salida + checksum);

    // Out it goes.
    end = ExchangeEnd::kPortUnavailable;
    port.SetPortOpen(true);
    end = ExchangeEnd::kPortFailed;
    port.Output(Salida + checksum);
    Entrada = "0";
    w.Bloque = "0";
    bool first_block = true;
    bool complete = false;
    std::size_t tail = 0;
    port.SetInBufferCount(0);
    Deadline deadline(clock_);

    // The reply.
    bool busy = false;  // the block read last holds DC2
    Clock::Instant busy_until{};
    while (!complete) {
      if (busy) deadline.RestartNoLaterThan(busy_until);
      if (deadline.Passed()) break;
      bool read = false;
      if (first_block && port.InBufferCount() >= 4) {
        w.Bloque = port.Input();
        if (observer_) observer_->OnBlock(clock_.Now(), w.Bloque);
        any_block = true;
        AppendReceived(Entrada, w.Bloque);
        tail = BlockTail(w.Bloque);
        read = true;
        busy = Holds(w.Bloque, kDC2);
        if (busy) {
          busy_until = clock_.Now() + kBusySilenceLimit;
          deadline.RestartNoLaterThan(busy_until);
        }
      }
      if (!first_block || Holds(w.Bloque, kETX)) {
        first_block = false;
        const long missing = 4 - static_cast<long>(tail);
        if (port.InBufferCount() >= missing) {
          w.Bloque = port.Input();
          if (observer_ && !w.Bloque.empty()) observer_->OnBlock(clock_.Now(), w.Bloque);
          AppendReceived(Entrada, w.Bloque);
          complete = true;
        }
      }
      if (!complete && !read) {
        port.WaitForInput(busy ? busy_until - clock_.Now() : deadline.Left());
      }
    }
    if (!complete) {
      end = busy        ? ExchangeEnd::kBusyTooLong
            : any_block ? ExchangeEnd::kIncomplete
                        : ExchangeEnd::kNoAnswer;
      throw LinkFailure{};
    }

    Entrada = CutReply(Entrada);
    port.SetPortOpen(false);
    if (observer_) observer_->OnEnd(clock_.Now(), ExchangeEnd::kComplete, Entrada);
  } catch (...) {
    Entrada = kPlaceholderReply;
    if (observer_) observer_->OnEnd(clock_.Now(), end, Entrada);
    try {
      port.SetPortOpen(false);
    } catch (...) {
      // Closing does not fail; should it, the link error below is still the one reported.
    }
    RaiseCommunicationError();
  }
}

}  // namespace fiscal
