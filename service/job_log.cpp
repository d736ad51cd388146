#include "service/job_log.h"

#include <cstdio>

#include "service/systemd_notify.h"

namespace fiscal::service {

namespace {

// A member of the answer as text ("" when it has none).
std::string TextOf(const nlohmann::json& body, const char* name) {
  if (!body.is_object() || !body.contains(name)) return "";
  const nlohmann::json& v = body.at(name);
  // Numbers are written as their JSON text, so 42 gives "42"; a boolean, null, array or object
  // gives "".
  return v.is_string() ? v.get<std::string>() : v.is_number() ? v.dump() : "";
}

// `text` with its control characters written <hh>: one line, whatever it holds.
std::string OneLine(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// A job's end a person may have to look into: what the printer did is not known.
JobLog::Level LevelOf(JobState state) {
  return state == JobState::kInDoubt ? JobLog::Level::kWarning : JobLog::Level::kInfo;
}

}  // namespace

const char* JobLog::LevelName(Level level) {
  switch (level) {
    case Level::kInfo:
      return "info";
    case Level::kWarning:
      return "warning";
    case Level::kError:
      return "error";
  }
  return "error";
}

const char* JobLog::JournalPriority(Level level) {
  // The syslog priorities: 6 informational, 4 warning, 3 error.
  switch (level) {
    case Level::kInfo:
      return "<6>";
    case Level::kWarning:
      return "<4>";
    case Level::kError:
      return "<3>";
  }
  return "<3>";
}

JobLog::JobLog() : JobLog(stderr, StandardErrorIsJournal()) {}

JobLog::JobLog(std::FILE* stream, bool priorities)
    : sink_([stream, priorities](Level level, const std::string& line) {
        // One write a line, so that lines of several logs on one stream never mix.
        const std::string out = (priorities ? JournalPriority(level) : "") + line + "\n";
        std::fwrite(out.data(), 1, out.size(), stream);
        std::fflush(stream);
      }) {}

void JobLog::SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = [sink = std::move(sink)](Level, const std::string& line) {
    if (sink) sink(line);
  };
}

void JobLog::Line(Level level, const std::string& text) {
  const std::string line = UtcNow() + " " + LevelName(level) + " " + text;
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_) sink_(level, line);
}

void JobLog::Write(Level level, const Job& job, const std::string& what) {
  std::string text = "job " + std::to_string(job.id) + " " + job.kind + " printer=" + job.printer;
  if (job.key) text += " key=" + *job.key;
  Line(level, text + " " + what);
}

void JobLog::Queued(const Job& job) {
  if (job.key) Write(Level::kInfo, job, "queued");
}

void JobLog::Printing(const Job& job) {
  if (job.key) Write(Level::kInfo, job, "printing");
}

void JobLog::Waiting(const Job& job, const std::string& reason) {
  // The receipt goes on only once a person has seen to the paper or the cover.
  if (job.key) {
    Write(Level::kWarning, job,
          std::string(JobStateName(JobState::kWaitingForPrinter)) + " reason=" + reason);
  }
}

void JobLog::Ended(const Job& job, JobState state, const nlohmann::json& body, double seconds) {
  if (!job.key && state == JobState::kPrinted) return;
  std::string what = JobStateName(state);
  // The document's number, as the answer names it for each kind of job.
  for (const char* name : {"number", "closing", "cancelled_document", "document"}) {
    const std::string number = TextOf(body, name);
    if (!number.empty()) {
      what += std::string(" ") + name + "=" + number;
      break;
    }
  }
  if (body.is_object() && body.contains("reason") && body["reason"].is_object()) {
    const std::string code = TextOf(body["reason"], "code");
    if (!code.empty()) what += " reason=" + code;
  }
  const std::string outcome = TextOf(body, "outcome");
  if (!outcome.empty()) what += " outcome=" + outcome;
  const std::string member = TextOf(body, "member");
  if (!member.empty()) what += " member=" + member;
  char took[32];
  std::snprintf(took, sizeof took, " took=%.3fs", seconds);
  Write(LevelOf(state), job, what + took);
}

void JobLog::Replayed(const Job& job, JobState state) {
  Write(LevelOf(state), job, std::string("replayed ") + JobStateName(state));
}

void JobLog::Settled(const Job& job, JobState state, const std::string& decision,
                     const std::string& by) {
  // The name is quoted, its quotes and backslashes escaped: it holds no control character.
  std::string quoted = "\"";
  for (const char c : by) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  Write(Level::kInfo, job,
        std::string(JobStateName(state)) + " settled=" + decision + " by=" + quoted + "\"");
}

void JobLog::Refused(const Job& job, Transition transition, const std::string& found) {
  Write(Level::kError, job,
        std::string("transition ") + RowOf(transition).name + " refused: the job is " + found);
}

void JobLog::Service(Level level, const std::string& text) {
  Line(level, OneLine(text));
}

void JobLog::ServerError(int status, const std::string& type, const std::string& detail,
                         const std::string& method, const std::string& path) {
  std::string text = "answer " + std::to_string(status) + " " + type;
  if (!detail.empty()) text += ": " + detail;
  Line(Level::kError, OneLine(text + " (" + method + " " + path + ")"));
}

}  // namespace fiscal::service
