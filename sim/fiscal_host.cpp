/*
 * Joins the printer's logic to the outside: the state file, the control file, the two paper
 * outputs and the log. For each request Respond refreshes the conditions, runs the command, saves
 * a changed state, prints the lines and builds the answer. The options for unanswered and held
 * requests act only on that answer, after the command has been carried out.
 */
#include "sim/fiscal_host.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include "sim/state_file.h"

namespace fiscal::sim {

Conditions ParseConditions(const std::string& text, std::vector<std::string>* unknown) {
  Conditions c;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // With no "#" find gives npos and the whole line stays. Words may share a line or stand on
    // several.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (word == "paper-low") {
        c.paper_low = true;
      } else if (word == "paper-out") {
        c.paper_out = true;
      } else if (word == "cover-open") {
        c.cover_open = true;
      } else if (word == "mechanical-error") {
        c.mechanical_error = true;
      } else if (unknown != nullptr) {
        unknown->push_back(word);
      }
    }
  }
  return c;
}

WallSeconds LocalWallNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The offset is added so that a UTC breakdown gives local time: at UTC-4, 14:00 UTC is stored as
  // 10:00.
  return static_cast<WallSeconds>(now) + local.tm_gmtoff;
}

namespace {

std::string Describe(const Conditions& c) {
  std::string text;
  if (c.paper_low) text += " paper-low";
  if (c.paper_out) text += " paper-out";
  if (c.cover_open) text += " cover-open";
  if (c.mechanical_error) text += " mechanical-error";
  return text.empty() ? " none" : text;
}

FiscalState Initial(const std::string& path, FiscalState fresh, bool* resumed) {
  // Without a path `resumed` is not touched and keeps its initial false.
  if (path.empty()) return fresh;
  std::optional<FiscalState> kept = LoadState(path);
  *resumed = kept.has_value();
  if (!kept) {
    SaveState(path, fresh);
    return fresh;
  }
  return *kept;
}

}  // namespace

FiscalHost::FiscalHost(HostOptions options, FiscalState fresh,
                       std::function<void(const std::string&)> log)
    : options_(std::move(options)),
      printer_(Initial(options_.state_path, std::move(fresh), &resumed_)),
      log_(std::move(log)),
      roll_(options_.roll_path, options_.show, ""),
      slip_(options_.slip_path, options_.show, "slip| ") {
  // This comes last because it uses both printer_ and log_; the conditions are thus in force
  // before the first request.
  ReadControlFile();
}

namespace {

// The text of a file; "" when there is none.
std::string TextOf(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

}  // namespace

void FiscalHost::ReadControlFile() {
  if (options_.control_path.empty()) return;
  std::vector<std::string> unknown;
  const Conditions c = ParseConditions(TextOf(options_.control_path), &unknown);
  // Nothing is logged while the conditions stay the same, or every request would add a line.
  if (c == printer_.conditions()) return;
  printer_.SetConditions(c);
  std::string line = "conditions:" + Describe(c);
  for (const auto& word : unknown) line += " (unknown word \"" + word + "\" ignored)";
  if (log_) log_(line);
}

void FiscalHost::Save() {
  if (options_.state_path.empty()) return;
  try {
    SaveState(options_.state_path, printer_.state());
  } catch (const StateFileError& e) {
    // A failed write is logged and not passed on, so the request still gets its answer from the
    // state in memory.
    if (log_) log_(std::string("error: ") + e.what());
  }
}

Answer FiscalHost::Respond(const Request& request) {
  ReadControlFile();
  const WallSeconds now = LocalWallNow();
  Outcome outcome =
      request.checksum_ok ? printer_.Execute(request.body, now) : printer_.BadFrame(now);
  // The fiscal memory is written before the paper moves and before any answer.
  if (outcome.state_changed) Save();
  for (const PrintedLine& line : outcome.printed) {
    (line.station == Station::kSlip ? slip_ : roll_).Print(line.text);
  }

  Answer answer;
  answer.fields = std::move(outcome.fields);
  answer.busy = outcome.work;
  // The counter moves only for the chosen command byte, and equality picks one request: with nth
  // 2, the first and third are answered normally.
  if (options_.unanswered != 0 && !request.body.empty() && request.body[0] == options_.unanswered &&
      ++unanswered_seen_ == options_.unanswered_nth) {
    answer.withhold = true;
    answer.late = options_.unanswered_late;
  }
  if (options_.hold_after != 0 && !request.body.empty() && request.body[0] == options_.hold_after &&
      ++hold_after_seen_ == options_.hold_after_nth) {
    const std::string control = options_.control_path;
    if (control.empty()) {
      answer.hold = [] { return true; };
    } else {
      // The text is taken now, and any difference from it ends the hold, even a changed comment.
      // Both strings are held by value, so the function does not depend on this object.
      answer.hold = [control, before = TextOf(control)] { return TextOf(control) == before; };
    }
  }
  return answer;
}

}  // namespace fiscal::sim
