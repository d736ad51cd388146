#pragma once
// `fiscal trace FILE...`: a wire trace as a table of exchanges and a summary (failures by
// cause, time spent waiting, the slowest exchanges). A file's older part FILE.1, left by
// rotation, is read before it.
#include <ostream>
#include <string>
#include <vector>

#include "trace/trace_reader.h"

namespace fiscal::cli {

// Exit code 0, or 2 when no file could be read.
int TraceReport(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);

void PrintTraceTable(std::ostream& out, const trace::TraceContents& contents);
void PrintTraceSummary(std::ostream& out, const trace::TraceContents& contents);

}  // namespace fiscal::cli
