#include "service/job_log.h"

#include <cstdio>

namespace fiscal::service {

namespace {

// A member of the answer as text ("" when it has none).
std::string TextOf(const nlohmann::json& body, const char* name) {
  if (!body.is_object() || !body.contains(name)) return "";
  const nlohmann::json& v = body.at(name);
  return v.is_string() ? v.get<std::string>() : v.is_number() ? v.dump() : "";
}

}  // namespace

JobLog::JobLog()
    : sink_([](const std::string& line) {
        const std::string out = line + "\n";
        std::fwrite(out.data(), 1, out.size(), stderr);
      }) {}

void JobLog::SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void JobLog::Write(const Job& job, const std::string& what) {
  std::string line =
      UtcNow() + " job " + std::to_string(job.id) + " " + job.kind + " printer=" + job.printer;
  if (job.key) line += " key=" + *job.key;
  line += " " + what;
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_) sink_(line);
}

void JobLog::Queued(const Job& job) {
  if (job.key) Write(job, "queued");
}

void JobLog::Printing(const Job& job) {
  if (job.key) Write(job, "printing");
}

void JobLog::Waiting(const Job& job, const std::string& reason) {
  if (job.key)
    Write(job, std::string(JobStateName(JobState::kWaitingForPrinter)) + " reason=" + reason);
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
  Write(job, what + took);
}

void JobLog::Replayed(const Job& job, JobState state) {
  Write(job, std::string("replayed ") + JobStateName(state));
}

void JobLog::Settled(const Job& job, JobState state, const std::string& decision,
                     const std::string& by) {
  // The name is quoted, its quotes and backslashes escaped: it holds no control character.
  std::string quoted = "\"";
  for (const char c : by) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  Write(job, std::string(JobStateName(state)) + " settled=" + decision + " by=" + quoted + "\"");
}

void JobLog::Refused(const Job& job, Transition transition, const std::string& found) {
  Write(job, std::string("transition ") + RowOf(transition).name + " refused: the job is " + found);
}

}  // namespace fiscal::service
