#pragma once
// Late answers told apart: which reply an exchange drops as the answer to an earlier
// request, and what it leaves behind for the next exchange on the line, whichever
// program makes it.
//
// A printer that answers after the deadline leaves its reply to be read by the next
// exchange on the line. The rules:
//
// - Dropped: only a reply whose head carries the sequence byte of an earlier request of
//   the line that is still owed an answer, and only once the printer is known to echo
//   (below). Every other reply is taken as ever, whatever its head: one that carries this
//   request's byte, one that carries no sequence byte, and one that carries a byte no
//   request is owed for (a printer that heads some of its replies with a fixed byte).
// - Owed: a request is owed an answer from the moment it is written, before the wait for
//   its answer begins (so that a program stopped while it waits leaves it behind), until it
//   is settled, for at most kOwedFor
//   after it was written; a request written more than kClockSlack ahead of the clock (a
//   clock set back) is forgotten too. An exchange answered by a reply that carries its own
//   byte settles every request before it: the printer answers one request at a time, in
//   order. One answered by a reply with another head settles its own request only: nobody
//   can tell which request such a reply answered. A late answer dropped settles its
//   request. An exchange that wrote nothing settles its own. One request a sequence byte:
//   a new request with the byte of an owed one takes its place, and when it is answered
//   one answer with that byte is still owed (the reply taken may have been the earlier
//   request's, whose head carries the same byte: then its own comes next, and is dropped,
//   instead of being taken by the exchange after it); at most kMaxOwed, the oldest
//   forgotten first.
// - Known to echo: once the replies of two exchanges in a row carried the sequence bytes
//   of their own requests, two bytes that differ. One is not enough, nor two of one byte:
//   a printer that puts the same byte in every head carries the request's byte whenever
//   the sequence number comes round to it, and two programs started in the same second
//   begin with the same byte, but two requests with different bytes never both carry a
//   fixed head's. Once known, it
//   stays known for the line until kForgetEchoAfter answered exchanges in a row had replies
//   with other heads (another printer on the line, one that does not echo), and is learnt
//   again as at first. A printer that never echoes is never known to echo, and nothing it
//   sends is ever dropped.
//
// What the line owes is the port's record, kept for every program that opens the line
// (Port::ReadOwedRecord): the echo learnt by one program protects the first exchange of
// the next, and a late answer to a request of a program that gave up, or was stopped, is
// dropped by the next program's exchange. A port that keeps no record leaves the control
// its own (LineKnowledge), as far as its own exchanges on that port know; there, a
// control whose first exchange starts from a sequence number it was given (the last one
// another program wrote, as the receipt service takes it from its journal) counts that
// request as owed an answer.
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/text.h"
#include "link/exchange_outcome.h"
#include "platform/owed_record.h"
#include "platform/port.h"

namespace fiscal {

// How long a request stays owed an answer after it was written.
inline constexpr std::chrono::minutes kOwedFor{5};
// How far ahead of the clock a request's time may stand before it is forgotten.
inline constexpr std::chrono::seconds kClockSlack{60};
// Answered exchanges in a row with replies that did not echo after which the printer is no
// longer known to echo.
inline constexpr int kForgetEchoAfter = 3;

// What the exchanges of one control know of the line of its port: the record they keep
// where the port keeps none, and the echo its printer's model is known for.
struct LineKnowledge {
  int16_t port = 0;           // the port number the record is of (0: no exchange yet)
  OwedRecord record;          // as the control's last exchange on that port left it
  bool model_echoes = false;  // known to echo before any exchange (the model says so)

  bool echoes() const { return record.echoes || model_echoes; }
};

// The record of one exchange, from the moment its port is open to its end.
class OwedAnswers {
 public:
  // Reads the record of the open `port`, or takes the control's (`line`), as the
  // exchange starts at `now`; `previous` is the sequence number the request before this
  // one carried (0 none).
  OwedAnswers(Port& port, LineKnowledge& line, std::chrono::system_clock::time_point now,
              int previous = 0);

  // The request with sequence byte `own` was written at `now`: owed from now, and written
  // down for every program.
  void Owe(int own, std::chrono::system_clock::time_point now);
  // Whether `reply`, complete, answers an earlier request still owed an answer, not the
  // request `own`: it is to be dropped.
  bool Late(const Text& reply, int own) const;
  // The late answer with sequence byte `sequence` was dropped: its request is settled.
  void Settle(int sequence);
  // The exchange of request `own` is over: settles what it settles, learns whether the
  // printer echoes (`echoed`: answered by a reply carrying `own`) and writes the record
  // down (the port still open).
  void End(int own, ExchangeOutcome outcome, bool echoed);

  const OwedRecord& record() const { return record_; }

 private:
  void Keep();

  Port& port_;
  LineKnowledge& line_;
  bool kept_ = false;  // the port keeps a record for every program
  OwedRecord record_;
  std::optional<OwedRequest> replaced_;  // an owed request with this request's byte
};

}  // namespace fiscal
