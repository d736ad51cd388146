#pragma once
// What a serial line owes: the record every program that opens the line keeps beside the
// line's lock, so that the next exchange on it, whichever program, control or bitness
// makes it, knows what the one before it left behind.
//
// It holds whether the printer on the line has been seen to echo each request's sequence
// byte in the head of its reply (and how many exchanges in a row did, or did not), and the
// requests
// still owed an answer: their sequence bytes, when they were written (milliseconds since
// 1970, UTC) and by which process. The link decides what these mean (link/owed_answers.h);
// the port only keeps them (Port::ReadOwedRecord, Port::WriteOwedRecord).
//
// On disk it is a small text, written whole:
//
//   fiscal-owed 1
//   line ttyUSB0                    the line it is of, as its lock names it
//   echo ECHOED MISSED KNOWN LAST   answered exchanges in a row that echoed, and that did
//                                   not; KNOWN 1 while the printer is known to echo; LAST
//                                   the sequence byte of the last that echoed (0 none)
//   owed SEQUENCE WRITTEN PROCESS   one line a request still owed, oldest first
//   end CHECKSUM                    FNV-1a of everything before this line, 16 hex digits
//
// A text that does not read back exactly (another first line or version, another line's
// name, a wrong checksum, a number out of range, more than kMaxOwed requests, more than
// kMaxRecordSize bytes) is not a record of this line: it is ignored and, at the next
// write, replaced.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fiscal {

inline constexpr int kOwedRecordVersion = 1;
// Requests a record holds at most: the oldest go first.
inline constexpr std::size_t kMaxOwed = 16;
// The largest record text read or written.
inline constexpr std::size_t kMaxRecordSize = 1024;

struct OwedRequest {
  int sequence = 0;        // the sequence byte the request carried (0 to 255)
  int64_t written_ms = 0;  // when it was written, milliseconds since 1970 (UTC)
  int64_t process = 0;     // the process that wrote it

  bool operator==(const OwedRequest& o) const {
    return sequence == o.sequence && written_ms == o.written_ms && process == o.process;
  }
};

struct OwedRecord {
  int echoed_in_a_row = 0;        // answered exchanges in a row whose reply carried their byte
  int missed_in_a_row = 0;        // answered exchanges in a row whose reply carried another head
  bool echoes = false;            // the printer is known to echo
  int last_echoed = 0;            // the sequence byte of the last exchange that echoed (0 none)
  std::vector<OwedRequest> owed;  // oldest first, at most kMaxOwed

  bool operator==(const OwedRecord& o) const {
    return echoed_in_a_row == o.echoed_in_a_row && missed_in_a_row == o.missed_in_a_row &&
           echoes == o.echoes && last_echoed == o.last_echoed && owed == o.owed;
  }
};

// The record as its text, for the line named `line` ("ttyUSB0", "COM3").
std::string FormatOwedRecord(const OwedRecord& record, const std::string& line);
// The record a text holds for the line `line`; nothing when it is damaged, of another
// version or of another line.
std::optional<OwedRecord> ParseOwedRecord(const std::string& text, const std::string& line);

// The number this process is known by to the system (its process id).
int64_t ThisProcess();

}  // namespace fiscal
