#pragma once
// Reads wire-trace files (trace/wire_trace.h) back into exchanges: the lines of today's
// writer, whose lines after a request name its exchange PID#N, and those of older ones,
// each line in full. An exchange's result, status words and error number are worked out
// from its reply when the end line does not give them.
#include <cstddef>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace fiscal::trace {

struct TracedBlock {
  double at_ms = 0;   // after the request
  std::string bytes;  // in the trace's notation
};

struct TracedExchange {
  std::string time;  // of the request (or of the first line seen)
  std::string library, cls, host;
  long number = 0;
  int port = 0;
  int sequence = 0;
  std::string request;  // in the trace's notation; "" when its line is missing
  std::vector<TracedBlock> blocks;
  std::vector<TracedBlock> late;      // replies to earlier requests, dropped
  std::vector<TracedBlock> headless;  // tails of replies whose head was lost, dropped
  std::string end;                    // "answered", "no-answer", ...; "" while no end line was seen
  double ms = 0;
  std::string result = "-";
  std::string status = "-";
  int error = 0;
  std::string reply;  // in the trace's notation
};

// A call of a member through the COM boundary (a call line), or an unexpected exception
// at another entry point (an unexpected line: `member` is "").
struct TracedCall {
  std::string time;  // when the call began
  std::string library, cls, host;
  long number = 0;
  std::string member;  // in the trace's notation
  double ms = 0;
  long dispid = 0;
  std::string access, via;
  std::string hresult;  // "0x800A00C8"
  long error = 0;
  std::string unexpected;  // in the trace's notation; "" none
};

struct TraceContents {
  std::vector<TracedExchange> exchanges;  // in the order their first lines stand
  std::vector<TracedCall> calls;          // in the order their lines stand
  long unreadable_lines = 0;
};

// Reads trace files, one after the other, into `into`: an exchange whose lines begin in
// one file and go on in the next is one exchange (the writer renames a full file to
// FILE.1 and goes on in a new FILE, between the request line of an exchange and its
// other lines, which it writes with its end).
class TraceReader {
 public:
  explicit TraceReader(TraceContents& into) : into_(into) {}
  // Adds the exchanges of one file (its lines in order).
  void Read(std::istream& in);

  // An exchange being read: where it stands in `into`, and the bytes of its blocks.
  struct Reading {
    std::size_t index = 0;
    std::string received;
  };

 private:
  TraceContents& into_;
  std::map<std::string, Reading> reading_;  // by the name of the exchange, until its end
};

// Adds the exchanges of one trace file (its lines in order) to `into`.
void ReadTrace(std::istream& in, TraceContents& into);

// The command body of a request in the trace's notation: what stands between the
// sequence byte and the ETX, still in that notation.
std::string BodyOf(const std::string& request);

}  // namespace fiscal::trace
