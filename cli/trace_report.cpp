/*
 * Reads wire traces and prints them either as tables with a summary or as one JSON object.
 * TraceReport drives the work: for each file named, one reader takes the older part and then the
 * file itself into a TraceContents that all the files share. Printing starts only after every path
 * has been read, so a failure leaves no half report. The printing functions just read those
 * contents, and empty strings carry meaning in them: an exchange with an empty end is unfinished,
 * and a call with an empty member is an exception raised outside any call.
 */
#include "cli/trace_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iomanip>

#include "cli/report.h"

namespace fiscal::cli {

namespace {

// The width counts bytes and must be at least 3, because width - 3 is unsigned and would wrap.
// With width 21, a text of 25 bytes becomes its first 18 and "...", 21 again; a text of exactly 21
// is left whole.
std::string Cut(const std::string& text, std::size_t width) {
  return text.size() <= width ? text : text.substr(0, width - 3) + "...";
}

// The causes of failure, in the order the summary lists them.
struct Cause {
  // Compared for equality with the end of an exchange, so it must match the trace's word exactly;
  // the empty one matches exchanges with no end.
  const char* end;
  const char* label;
};
// "answered" is left out because it is no failure. An end that has no entry here still counts in
// the summary's "failed" row but shows under no cause, so a new kind of failure needs a line of
// its own.
const Cause kCauses[] = {
    {"no-answer", "no answer"},
    {"incomplete", "answer incomplete"},
    {"busy-too-long", "busy too long"},
    {"port-unavailable", "port in use or missing"},
    {"port-failed", "port failed during the exchange"},
    {"late-answer-dropped", "late answers only (dropped)"},
    {"write-failed", "port failed before writing"},
    {"request-too-long", "request too long"},
    {"reply-too-long", "answer too long"},
    {"too-long", "request or answer too long"},
    {"", "unfinished (no end line)"},
};

// A command body for the table: the trace's notation, with spaces as spaces again.
std::string Command(const trace::TracedExchange& x) {
  // The escapes are replaced before the cut, so that the width counts the characters shown and no
  // "<20>" is cut in half.
  std::string body = trace::BodyOf(x.request);
  // The search goes on from the place just replaced, which now holds one character instead of
  // four. "A<20><20>B" becomes "A <20>B" with at = 1, and the next find stops at 2.
  for (std::size_t at = body.find("<20>"); at != std::string::npos; at = body.find("<20>", at)) {
    body.replace(at, 4, " ");
  }
  // One less than the 24 wide column in the exchange table, so a cut command still has a space
  // after it.
  return Cut(body, 23);
}

// The longest label, "port failed during the exchange" with its indent of four, takes 35 places,
// which leaves one space before the value. A longer label would run into its value, since setw
// pads but never cuts.
void Row(std::ostream& out, const std::string& label, const std::string& value) {
  out << std::left << std::setw(36) << label << value << "\n";
}

std::string Where(const trace::TracedExchange& x) {
  return x.library + " " + x.cls + " port " + std::to_string(x.port);
}

}  // namespace

// setw holds for the next item only, while left and right stay in force until changed. Each width
// here has to match the one used for the same column in the rows below.
void PrintTraceTable(std::ostream& out, const trace::TraceContents& contents) {
  out << std::left << std::setw(24) << "TIME" << std::setw(18) << "CONTROL" << std::setw(5)
      << "PORT" << std::setw(5) << "SEQ" << std::setw(24) << "COMMAND" << std::setw(17) << "OUTCOME"
      << std::setw(7) << "RESULT" << std::right << std::setw(10) << "MS" << std::setw(7) << "BLOCKS"
      << std::setw(5) << "LATE"
      << "\n";
  for (const trace::TracedExchange& x : contents.exchanges) {
    // The library and class are joined before they are streamed, because setw would otherwise pad
    // the library alone. The last column adds late and headless answers, the same sum as the
    // summary's "late answers dropped".
    out << std::left << std::setw(24) << x.time.substr(0, 23) << std::setw(18)
        << (x.library + " " + x.cls) << std::setw(5) << x.port << std::setw(5) << x.sequence
        << std::setw(24) << Command(x) << std::setw(17) << (x.end.empty() ? "unfinished" : x.end)
        << std::setw(7) << x.result << std::right << std::setw(10) << Milliseconds(x.ms)
        << std::setw(7) << x.blocks.size() << std::setw(5) << (x.late.size() + x.headless.size())
        << "\n";
  }
}

// Has one row for each entry of contents.calls, in the order they are held; the widths of heading
// and rows must be changed together.
void PrintCallTable(std::ostream& out, const trace::TraceContents& contents) {
  out << std::left << std::setw(24) << "TIME" << std::setw(18) << "CONTROL" << std::setw(22)
      << "MEMBER" << std::right << std::setw(7) << "DISPID"
      << " " << std::left << std::setw(7) << "ACCESS" << std::setw(7) << "VIA" << std::setw(11)
      << "HRESULT" << std::right << std::setw(6) << "ERROR" << std::setw(10) << "MS"
      << "\n";
  for (const trace::TracedCall& c : contents.calls) {
    out << std::left << std::setw(24) << c.time.substr(0, 23) << std::setw(18)
        << (c.library + " " + c.cls);
    // Such an entry has no call to describe, so the row ends after the control with the
    // exception's text and the remaining columns are left out.
    if (c.member.empty()) {
      out << "unexpected exception: " << c.unexpected << "\n";
      continue;
    }
    // The lone space after the DISPID separates a right-aligned column from the left-aligned
    // ACCESS, which would otherwise touch.
    out << std::setw(22) << Cut(c.member, 21) << std::right << std::setw(7) << c.dispid << " "
        << std::left << std::setw(7) << c.access << std::setw(7) << c.via << std::setw(11)
        << c.hresult << std::right << std::setw(6) << c.error << std::setw(10)
        << Milliseconds(c.ms);
    // A call with a member can carry an exception too; it then follows the full row instead of
    // replacing it.
    if (!c.unexpected.empty()) out << "  unexpected exception: " << c.unexpected;
    out << "\n";
  }
}

// Goes over the exchanges several times, once for each group of figures, and over the calls once.
// All figures are computed here from the contents, so nothing needs to be prepared before the
// call.
void PrintTraceSummary(std::ostream& out, const trace::TraceContents& contents) {
  const auto& all = contents.exchanges;
  long complete = 0, true_results = 0, false_results = 0, unreadable = 0;
  double waited = 0, waited_complete = 0;
  for (const trace::TracedExchange& x : all) {
    // Added before the test on the end, so the total includes the time lost on failed exchanges;
    // waited_complete holds the answered ones only.
    waited += x.ms;
    if (x.end != "answered") continue;
    ++complete;
    waited_complete += x.ms;
    // Only the three values tested here are counted, so the figures in brackets add up to the
    // answered total only when no answered exchange has another result.
    if (x.result == "True") ++true_results;
    if (x.result == "False") ++false_results;
    if (x.result == "-") ++unreadable;
  }
  // Whatever is not "answered" is a failure, unfinished exchanges included: 10 exchanges with 8
  // answered give 2.
  const long failed = static_cast<long>(all.size() - static_cast<std::size_t>(complete));
  Row(out, "exchanges", std::to_string(all.size()));
  Row(out, "  answered",
      std::to_string(complete) + " (" + std::to_string(true_results) + " True, " +
          std::to_string(false_results) + " False, " + std::to_string(unreadable) +
          " with unreadable status words)");
  Row(out, "  failed", std::to_string(failed));
  // Causes with a count of 0 are printed as well, so the summary keeps the same rows from one
  // trace to the next.
  for (const Cause& c : kCauses) {
    const auto n = std::count_if(all.begin(), all.end(),
                                 [&](const trace::TracedExchange& x) { return x.end == c.end; });
    Row(out, std::string("    ") + c.label, std::to_string(n));
  }
  long late = 0, headless = 0;
  for (const trace::TracedExchange& x : all) {
    // Headless answers are part of the total, which is why the next row says "of them": 3 late and
    // 1 headless print as 4, with 1 cut at the head.
    late += static_cast<long>(x.late.size() + x.headless.size());
    headless += static_cast<long>(x.headless.size());
  }
  Row(out, "late answers dropped", std::to_string(late));
  if (headless > 0) Row(out, "  of them cut at the head", std::to_string(headless));
  long calls = 0, failed_calls = 0, unexpected = 0;
  for (const trace::TracedCall& c : contents.calls) {
    // Counted before the test on the member, so that exceptions outside any call are included here
    // although they are not counted as calls.
    if (!c.unexpected.empty()) ++unexpected;
    if (c.member.empty()) continue;
    ++calls;
    // A failure's HRESULT has its top bit set: "0x8...", "0xC..." and so on.
    if (c.hresult.size() > 2 && std::string("89ABCDEF").find(c.hresult[2]) != std::string::npos) {
      ++failed_calls;
    }
  }
  Row(out, "calls through the COM boundary", std::to_string(calls));
  Row(out, "  failed calls", std::to_string(failed_calls));
  Row(out, "  unexpected exceptions", std::to_string(unexpected));
  if (contents.unreadable_lines > 0) {
    Row(out, "unreadable lines", std::to_string(contents.unreadable_lines));
  }
  std::string waiting = Milliseconds(waited) + " ms in all";
  // Both averages are guarded, since an empty trace, or one with no answered exchange, would
  // divide by zero.
  if (!all.empty())
    waiting += ", " + Milliseconds(waited / static_cast<double>(all.size())) + " on average";
  if (complete > 0) {
    waiting += ", " + Milliseconds(waited_complete / static_cast<double>(complete)) +
               " for an answered one";
  }
  Row(out, "time spent waiting", waiting);
  // Pointers into the contents, so that sorting moves no exchange; they hold as long as the
  // contents are not changed. The stable sort keeps equal times in trace order.
  std::vector<const trace::TracedExchange*> slowest;
  for (const trace::TracedExchange& x : all) slowest.push_back(&x);
  std::stable_sort(slowest.begin(), slowest.end(),
                   [](const auto* a, const auto* b) { return a->ms > b->ms; });
  if (slowest.size() > 5) slowest.resize(5);
  if (!slowest.empty()) out << "slowest\n";
  for (const trace::TracedExchange* x : slowest) {
    out << "  " << std::right << std::setw(10) << Milliseconds(x->ms) << " ms  "
        << x->time.substr(0, 23) << "  " << Where(*x) << "  " << Command(*x) << "  "
        << (x->end.empty() ? "unfinished" : x->end) << "\n";
  }
}

namespace {

// Why `path` cannot be read as a trace file; "" when it can, "missing" when it is not there.
std::string Unreadable(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link is judged by what it points to. The kind is checked
  // before opening because opening or reading a pipe could block.
  if (::stat(path.c_str(), &st) != 0) return "missing";
  // These texts are the end of a sentence: TraceReport puts ": it " in front of them.
  if (S_ISDIR(st.st_mode)) return "is a folder, not a trace file";
  if (!S_ISREG(st.st_mode)) return "is not a regular file (a device or a pipe), not a trace file";
  return "";
}

void PrintBlocksJson(std::ostream& out, const std::vector<trace::TracedBlock>& blocks) {
  out << "[";
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    out << (b ? "," : "") << "{\"ms\":" << Milliseconds(blocks[b].at_ms)
        << ",\"data\":" << JsonString(blocks[b].bytes) << "}";
  }
  out << "]";
}

void PrintTraceJson(std::ostream& out, const std::vector<std::string>& read,
                    const trace::TraceContents& contents) {
  out << "{\"files\":[";
  for (std::size_t i = 0; i < read.size(); ++i) out << (i ? "," : "") << JsonString(read[i]);
  out << "],\"exchanges\":[";
  for (std::size_t i = 0; i < contents.exchanges.size(); ++i) {
    const trace::TracedExchange& x = contents.exchanges[i];
    out << (i ? "," : "") << "{\"time\":" << JsonString(x.time)
        << ",\"library\":" << JsonString(x.library) << ",\"class\":" << JsonString(x.cls)
        << ",\"host\":" << JsonString(x.host) << ",\"number\":" << x.number
        << ",\"port\":" << x.port << ",\"sequence\":" << x.sequence
        << ",\"request\":" << JsonString(x.request) << ",\"blocks\":";
    PrintBlocksJson(out, x.blocks);
    out << ",\"late\":";
    PrintBlocksJson(out, x.late);
    // No end is written as null, so a reader of the JSON can tell it from an end given as text.
    out << ",\"end\":" << (x.end.empty() ? "null" : JsonString(x.end))
        << ",\"ms\":" << Milliseconds(x.ms) << ",\"result\":" << JsonString(x.result)
        << ",\"status\":" << JsonString(x.status) << ",\"error\":" << x.error
        << ",\"reply\":" << JsonString(x.reply) << ",\"headless\":";
    PrintBlocksJson(out, x.headless);
    out << "}";
  }
  out << "],\"calls\":[";
  for (std::size_t i = 0; i < contents.calls.size(); ++i) {
    const trace::TracedCall& c = contents.calls[i];
    out << (i ? "," : "") << "{\"time\":" << JsonString(c.time)
        << ",\"library\":" << JsonString(c.library) << ",\"class\":" << JsonString(c.cls)
        << ",\"host\":" << JsonString(c.host) << ",\"number\":" << c.number;
    // A consumer finds dispid, access, via, hresult, error and ms only when member is not null;
    // "unexpected" is there in both cases.
    if (!c.member.empty()) {
      out << ",\"member\":" << JsonString(c.member) << ",\"dispid\":" << c.dispid
          << ",\"access\":" << JsonString(c.access) << ",\"via\":" << JsonString(c.via)
          << ",\"hresult\":" << JsonString(c.hresult) << ",\"error\":" << c.error
          << ",\"ms\":" << Milliseconds(c.ms);
    } else {
      out << ",\"member\":null";
    }
    out << ",\"unexpected\":" << (c.unexpected.empty() ? "null" : JsonString(c.unexpected)) << "}";
  }
  out << "],\"unreadable_lines\":" << contents.unreadable_lines << "}\n";
}

}  // namespace

int TraceReport(const std::vector<std::string>& files, bool json, std::ostream& out,
                std::ostream& err) {
  trace::TraceContents contents;
  std::vector<std::string> read;
  bool failed = false;
  for (const std::string& file : files) {
    // FILE.1, then FILE: an exchange begun before the rotation ends in FILE.
    trace::TraceReader reader(contents);
    const std::string older = file + ".1";
    for (const std::string& path : {older, file}) {
      // An older part that is named itself is left to its own turn. With "t.1" and "t" both given,
      // "t.1" would otherwise be read twice and its exchanges counted twice.
      if (path == older && std::find(files.begin(), files.end(), older) != files.end()) continue;
      const std::string why = Unreadable(path);
      // A file that was never rotated has no older part, so its absence is no failure; one that is
      // there but is a folder is still reported.
      if (path == older && why == "missing") continue;
      std::ifstream in;
      if (why.empty()) in.open(path, std::ios::binary);
      if (!why.empty() || !in) {
        err << "fiscal: cannot read the trace file " << path
            << (why.empty() || why == "missing" ? std::string() : ": it " + why) << "\n";
        // The loop goes on, so that one run names every path that cannot be read.
        failed = true;
        continue;
      }
      reader.Read(in);
      read.push_back(path);
    }
  }
  if (failed) {
    if (json) PrintErrorJson(out, "cannot read every trace file named", 2);
    return 2;
  }
  if (json) {
    PrintTraceJson(out, read, contents);
    return 0;
  }
  out << "trace of";
  for (const std::string& path : read) out << " " << path;
  out << "\n\n";
  PrintTraceTable(out, contents);
  out << "\n";
  if (!contents.calls.empty()) {
    PrintCallTable(out, contents);
    out << "\n";
  }
  PrintTraceSummary(out, contents);
  return 0;
}

}  // namespace fiscal::cli
