#pragma once
// `fiscal trace FILE...`: a wire trace as a table of exchanges (how each ended, the late
// answers dropped), a table of the calls through the COM boundary, and a summary (failures
// by cause, failed calls, time spent waiting, the slowest exchanges). A file's older part
// FILE.1, left by rotation, is read before it. Only regular files are read: a folder, or a
// device that never ends, is refused with a message.
#include <ostream>
#include <string>
#include <vector>

#include "trace/trace_reader.h"

namespace fiscal::cli {

// Exit code 0, or 2 when a file named could not be read. With `json`, the exchanges as
// JSON: {"files":[...],"exchanges":[...],"calls":[...],"unreadable_lines":N}; an
// exchange holds its blocks, the late answers it dropped and (headless) the tails of
// answers whose head was lost that it dropped, a call its member (null for
// an unexpected exception outside any call), DISPID, access, via, HRESULT, error, ms and
// unexpected (null when none).
int TraceReport(const std::vector<std::string>& files, bool json, std::ostream& out,
                std::ostream& err);

void PrintTraceTable(std::ostream& out, const trace::TraceContents& contents);
// The calls through the COM boundary, one a row (only when the trace holds any).
void PrintCallTable(std::ostream& out, const trace::TraceContents& contents);
void PrintTraceSummary(std::ostream& out, const trace::TraceContents& contents);

}  // namespace fiscal::cli
