// trace_writer: one of several programs appending to one trace file at once, through the
// trace's own file layer (trace/trace_file.h), for tests/wine/test_trace_writers.sh.
//
//   trace_writer PATH WRITER LINES LIMIT
//
// Appends LINES lines of 100 bytes, "writer W line I x...x", with the file's limit set to
// LIMIT bytes, and exits 0 when the file layer counted no line as skipped (1 otherwise).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "trace/trace_file.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: trace_writer PATH WRITER LINES LIMIT\n");
    return 2;
  }
  const std::string writer = argv[2];
  const int lines = std::atoi(argv[3]);
  fiscal::trace::TraceFile file(argv[1], std::strtoull(argv[4], nullptr, 10));
  for (int i = 0; i < lines; ++i) {
    std::string line = "writer " + writer + " line " + std::to_string(i) + " ";
    line.resize(99, 'x');
    file.Append(line + "\n");
  }
  std::printf("writer %s: %d lines, %llu skipped\n", writer.c_str(), lines,
              static_cast<unsigned long long>(file.skipped()));
  return file.skipped() == 0 ? 0 : 1;
}
