// Enviar: one command to the printer and its reply back.
//
// The sequence number is advanced (reseeded from the seconds of the time of day when it
// leaves 32..70), Salida is framed as STX, sequence byte, body, ETX, the checksum is
// computed over it, the port is opened, whatever it has received so far is discarded
// (stale bytes, a late answer to an earlier request), frame and checksum are written in
// one piece, and the reply is collected until it is complete or the deadline has passed.
// The reply is cut from its STX to the fourth character after its ETX into Entrada and
// the port is closed.
//
// The receive buffer is cleared before the request goes out, never after: a printer may
// answer the moment the request is complete, and a host may stall for a while between
// two calls, so anything cleared after the write may be the reply itself.
//
// Receiving follows the rules of the Receiver (link/receiver.h): blocks of 4 or more
// characters until one holds an ETX, then the rest of the four characters after it; ten
// seconds from the write, moved on while the printer signals busy (DC2), within the
// busy bound. Enviar drives it over the port: each pass reads what the receiver wants
// once enough waits, and a pass that can make no progress does not spin but blocks in
// the port (WaitForBytes) until as many characters wait as the receiver wants or the
// wait is over, which ends the wait at the same moments as polling without pause would. The
// deadline is set on the time of day but measured on the monotonic clock: an exchange across
// midnight, or across a change of the system time, waits just as long as any other.
//
// Lengths and positions are 16-bit: a framed request of more than 32767 characters,
// or received text outgrowing that, fails the exchange.
//
// Every failure (time-out, a port that cannot be opened or fails, a length beyond the
// 16-bit range, anything else thrown meanwhile) takes the one failure path: Entrada
// becomes the placeholder reply STX FS FS ETX, the port is closed, and error 200
// ("Time Out", "Error de Comunicaion") is raised.
//
// An attached ExchangeObserver is told of the request (before the port opens, also when
// it is too long to be sent), of every block read (a read that finds nothing is no
// block) and of how the exchange ended; it changes nothing of the exchange.
#include "base/automation_error.h"
#include "control/control.h"
#include "link/exchange_observer.h"
#include "link/frame.h"
#include "link/receiver.h"

namespace fiscal {

namespace {

const Text kPlaceholderReply{kSTX, kFS, kFS, kETX};

// Thrown inside Enviar for the failures that are not errors of the port.
struct LinkFailure {
  ExchangeEnd end;
};

// How a receive that is over but not complete ended.
ExchangeEnd EndOf(const Receiver& receiver) {
  switch (receiver.state()) {
    case ReceiveState::kBusyTooLong:
      return ExchangeEnd::kBusyTooLong;
    case ReceiveState::kTooLong:
      return ExchangeEnd::kTooLong;
    default:
      return receiver.blocks() == 0 ? ExchangeEnd::kNoAnswer : ExchangeEnd::kIncomplete;
  }
}

}  // namespace

void Control::Enviar() {
  WorkFields& w = work_;
  Port& port = *port_;
  ExchangeObserver* const observer = observer_;
  // The failure path.
  const auto fail = [&](ExchangeEnd end) {
    Entrada = kPlaceholderReply;
    try {
      port.SetPortOpen(false);
    } catch (...) {
      // Closing does not fail; should it, the link error below is still the one reported.
    }
    if (observer != nullptr) observer->OnEnd(clock_.Now(), end, Entrada);
    RaiseCommunicationError();
  };
  ExchangeEnd failure = ExchangeEnd::kPortFailed;  // what an error thrown now would mean
  try {
    // Sequence number and frame.
    w.Secuencia = NextSequence(w.Secuencia, [this] { return SecondsOfMinute(clock_.TimeOfDay()); });
    Salida = RequestFrame(Salida, w.Secuencia);
    const Text request = Salida + Checksum(Salida);
    if (observer != nullptr)
      observer->OnRequest(clock_.Now(), port.CommPort(), w.Secuencia, request);
    if (Salida.size() > kMaxLinkText) throw LinkFailure{ExchangeEnd::kTooLong};

    // Out it goes, after what waits from before has been discarded.
    failure = ExchangeEnd::kPortUnavailable;
    port.SetPortOpen(true);
    failure = ExchangeEnd::kPortFailed;
    port.SetInBufferCount(0);
    port.Output(request);
    Entrada = "0";
    w.Bloque = "0";

    // The reply.
    Receiver receiver(clock_.Now(), clock_.TimeOfDay());
    const auto take = [&] {
      w.Bloque = port.Input();
      const Clock::Instant at = clock_.Now();
      if (observer != nullptr && !w.Bloque.empty()) observer->OnBlock(at, w.Bloque);
      receiver.Take(w.Bloque, at, clock_.TimeOfDay());
    };
    while (true) {
      receiver.Check(clock_.Now(), clock_.TimeOfDay());
      if (IsFinal(receiver.state())) break;
      bool read = false;
      if (AwaitsBlock(receiver.state()) && port.InBufferCount() >= receiver.wanted()) {
        take();
        read = true;
      }
      if (AwaitsChecksum(receiver.state()) && port.InBufferCount() >= receiver.wanted()) take();
      if (IsFinal(receiver.state())) break;
      if (!read)
        port.WaitForBytes(static_cast<int16_t>(receiver.wanted()),
                          receiver.WaitLimit(clock_.Now()));
    }
    if (receiver.state() != ReceiveState::kComplete) throw LinkFailure{EndOf(receiver)};

    Entrada = CutReply(receiver.received());
    port.SetPortOpen(false);
    if (observer != nullptr) observer->OnEnd(clock_.Now(), ExchangeEnd::kComplete, Entrada);
  } catch (const LinkFailure& link) {
    fail(link.end);
  } catch (...) {
    fail(failure);
  }
}

}  // namespace fiscal
