#pragma once
// A simulated fiscal printer on a pseudo-terminal.
//
// The simulator opens a pty, keeps its slave side open itself (so a client closing the
// port never hangs the master up, and the port can be opened and closed any number of
// times), and answers every request frame it reads (STX, sequence byte, body, ETX, four
// checksum characters) with a reply frame: STX, the request's sequence byte (or, told not
// to echo it, always kFixedHead) and command byte, FS and each field, ETX and the checksum
// of the reply computed as a request's.
// Fields 1 and 2 are the printer and fiscal status words ("0000", "0000" unless set);
// the fields can be set per command byte.
//
// It can be told to misbehave (Behaviour): answer late or never, send DC2 busy bytes
// first, split the reply over several writes, put garbage before the STX or after the
// checksum, send only the first few characters, close the pty mid-exchange, head chosen
// replies with a fixed byte, or hold an answer back until the next request comes (its
// first bytes sent at once, for the next opening of the port to discard).
//
// Everything it received is recorded for tests to inspect. It runs on a thread of its
// own, started by the constructor and stopped by the destructor.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fiscal::sim {

using SteadyTime = std::chrono::steady_clock::time_point;

// How the printer answers the requests that follow.
struct Behaviour {
  // Time from the end of a request to the start of the answer. By default the printer
  // answers the moment the request is complete.
  std::chrono::milliseconds delay{0};
  // The line's rate: when above 0, both directions take the time of a line of this many
  // baud with ten bits a character (start bit, 8 data bits, stop bit). A request is
  // complete only once its last byte would be through (each byte one character time
  // after the one before it, or after it was read); every byte of the answer (busy
  // bytes included) is written when its last bit would have arrived, on an absolute
  // schedule from the start of each piece, so that late wake-ups do not add up. 0: as
  // fast as the pty takes them.
  int baud = 0;
  // DC2 busy bytes sent before the reply: `busy_count` of them, one every `busy_every`
  // (the first one `busy_every` after the delay).
  int busy_count = 0;
  std::chrono::milliseconds busy_every{100};
  // The bytes of the answer (garbage included) are written in pieces, cut at these
  // offsets, `split_pause` apart.
  std::vector<std::size_t> split_at;
  std::chrono::milliseconds split_pause{50};
  // Garbage before the STX and after the checksum.
  std::string before;
  std::string after;
  // When 0 or more, only the first `truncate` bytes of the answer are sent.
  int truncate = -1;
  // No answer at all.
  bool silent = false;
  // Hang the line up once `delay` has passed after the request, and stop: the device's
  // path is gone from then on.
  bool vanish = false;
  // The head of every reply carries the request's sequence byte; when false, always
  // kFixedHead instead, as a printer that does not echo it.
  bool echo = true;
  // The replies to these requests (counted from 1 since the simulator started) carry
  // kFixedHead, as a printer that echoes on most replies but not on all.
  std::vector<int> fixed_head_on;
  // The answers to these requests (counted from 1) are held back until the next request
  // begins to arrive, then sent before it is read: a late answer that the next exchange,
  // of whichever program, meets on the line. Their first `held_head_sent` bytes go out at
  // once: they wait in the line until the next opening of the port discards them.
  std::vector<int> answer_with_next;
  std::size_t held_head_sent = 0;
};

// The sequence byte in the head of every reply of a printer that does not echo: "$".
inline constexpr int kFixedHead = 36;

// One request as the simulator received it.
struct Request {
  std::string frame;  // STX .. the fourth checksum character
  std::string body;   // between the sequence byte and the ETX
  int sequence = 0;   // the sequence byte
  bool checksum_ok = false;
  std::string answer;     // the bytes sent back ("" while not yet answered)
  SteadyTime answered{};  // when the last byte of the answer had been written
};

// What a printer model makes of one request (see SetResponder).
struct Answer {
  std::vector<std::string> fields;  // status words first
  // The printer works this long before it answers, sending DC2 meanwhile.
  std::chrono::milliseconds busy{0};
  // Carried out but not answered: never (`late` 0) or only `late` after the request.
  bool withhold = false;
  std::chrono::milliseconds late{0};
  // Answered, and then no further request is read while this says true (asked every
  // 20 ms): a printer that stops between two commands, the next one left on the line.
  std::function<bool()> hold;
};
using Responder = std::function<Answer(const Request&)>;

class Simulator {
 public:
  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The path of the pty's slave side: the device a client opens.
  const std::string& slave_path() const { return slave_path_; }

  // The simulator's own descriptor of the slave side (tests read the line settings
  // through it); still open, hung up, once the printer has vanished.
  int slave_fd() const { return slave_; }

  // Makes the pty the controlling terminal of the calling process, which must be a
  // session leader without one (see fiscal-sim). Returns false on failure.
  bool MakeControllingTerminal();

  // Status words of every answer without fields of its own.
  void SetStatus(const std::string& printer, const std::string& fiscal);
  // The fields (status words first) answered to the command byte `command`.
  void SetFields(char command, const std::vector<std::string>& fields);
  void SetBehaviour(const Behaviour& behaviour);
  // A printer model that answers every request in place of the fixed fields. It is
  // called on the simulator's thread as soon as a request is complete, before the
  // behaviour's delay; the behaviour's faults apply to its answers too.
  void SetResponder(Responder responder);

  // Receives every log line: requests and answers in readable form.
  void SetLog(std::function<void(const std::string&)> log);

  std::vector<Request> requests() const;
  // Waits until `count` requests have been answered (or dropped, when silent); false
  // on time-out.
  bool WaitForAnswered(std::size_t count, std::chrono::milliseconds timeout) const;
  // True once the pty has been closed (vanish).
  bool closed() const;

  // The answer frame for a request, as sent without misbehaviour.
  std::string ReplyFor(const std::string& request_body, int sequence) const;
  // The answer frame with these fields.
  static std::string Frame(const std::string& request_body, int sequence,
                           const std::vector<std::string>& fields);

 private:
  void Run();
  void Handle(const std::string& frame);
  // Blocks until a request begins to arrive (not reading it); false when stopping.
  bool AwaitNextRequest();
  // Sleeps, or returns false early when the simulator is stopping.
  bool Pause(std::chrono::milliseconds d);
  bool PauseUntil(SteadyTime until);
  // Writes all of `bytes` to the master; false when stopping or failed.
  bool WriteAll(const std::string& bytes);
  // The same at the line's rate `baud` (as fast as possible when 0).
  bool Send(const std::string& bytes, int baud);
  void Log(const std::string& line);
  void CloseAll();

  int master_ = -1;
  int slave_ = -1;
  int stop_read_ = -1;
  int stop_write_ = -1;
  std::string slave_path_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> default_fields_{"0000", "0000"};
  std::map<char, std::vector<std::string>> fields_;
  Behaviour behaviour_;
  Responder responder_;
  std::function<void(const std::string&)> log_;
  std::vector<Request> requests_;
  std::size_t answered_ = 0;
  bool closed_ = false;
  SteadyTime line_free_{};    // when the last byte sent at a line rate is through
  SteadyTime arrived_{};      // when the last byte received at a line rate is through
  SteadyTime answer_from_{};  // when the request just handled was through, until answered
                              // or the printer waits on purpose

  std::thread thread_;
};

}  // namespace fiscal::sim
