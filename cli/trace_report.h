#pragma once
// `fiscal trace FILE...`: a wire trace as a table of exchanges and a summary (failures by
// cause, time spent waiting, the slowest exchanges). A file's older part FILE.1, left by
// rotation, is read before it. Only regular files are read: a folder, or a device that
// never ends, is refused with a message.
#include <ostream>
#include <string>
#include <vector>

#include "trace/trace_reader.h"

namespace fiscal::cli {

// Exit code 0, or 2 when a file named could not be read. With `json`, the exchanges as
// JSON: {"files":[...],"exchanges":[...],"unreadable_lines":N}.
int TraceReport(const std::vector<std::string>& files, bool json, std::ostream& out,
                std::ostream& err);

void PrintTraceTable(std::ostream& out, const trace::TraceContents& contents);
void PrintTraceSummary(std::ostream& out, const trace::TraceContents& contents);

}  // namespace fiscal::cli
