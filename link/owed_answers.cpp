#include "link/owed_answers.h"

#include <algorithm>

#include "link/reply.h"

namespace fiscal {

namespace {

// Exchanges in a row kept count of: only two matter.
constexpr int kInARowCounted = 1000;

int64_t Milliseconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

void Forget(OwedRecord& record, int sequence) {
  record.owed.erase(
      std::remove_if(record.owed.begin(), record.owed.end(),
                     [sequence](const OwedRequest& r) { return r.sequence == sequence; }),
      record.owed.end());
}

}  // namespace

OwedAnswers::OwedAnswers(Port& port, LineKnowledge& line, std::chrono::system_clock::time_point now,
                         int previous)
    : port_(port), line_(line) {
  const std::optional<OwedRecord> kept = port_.ReadOwedRecord();
  kept_ = kept.has_value();
  const int16_t number = port_.CommPort();
  const bool first = line_.port == 0;
  if (line_.port != number) {
    // What the control knew was of another line.
    line_.port = number;
    line_.record = OwedRecord();
  }
  record_ = kept ? *kept : line_.record;
  if (line_.model_echoes) record_.echoes = true;
  const int64_t at = Milliseconds(now);
  // Nobody wrote down the request of the program before this one, whose last sequence
  // number this control starts from: it may still be owed an answer.
  if (!kept_ && first && previous > 0 && previous <= 255)
    record_.owed.push_back(OwedRequest{previous, at, 0});
  const int64_t owed_for = std::chrono::duration_cast<std::chrono::milliseconds>(kOwedFor).count();
  const int64_t slack = std::chrono::duration_cast<std::chrono::milliseconds>(kClockSlack).count();
  record_.owed.erase(std::remove_if(record_.owed.begin(), record_.owed.end(),
                                    [&](const OwedRequest& r) {
                                      return at - r.written_ms > owed_for ||
                                             r.written_ms - at > slack;
                                    }),
                     record_.owed.end());
}

void OwedAnswers::Owe(int own, std::chrono::system_clock::time_point now) {
  const auto earlier = std::find_if(record_.owed.begin(), record_.owed.end(),
                                    [own](const OwedRequest& r) { return r.sequence == own; });
  if (earlier != record_.owed.end()) replaced_ = *earlier;
  Forget(record_, own);
  record_.owed.push_back(OwedRequest{own, Milliseconds(now), ThisProcess()});
  if (record_.owed.size() > kMaxOwed)
    record_.owed.erase(record_.owed.begin(), record_.owed.end() - kMaxOwed);
  Keep();
}

bool OwedAnswers::Late(const Text& reply, int own) const {
  const int head = HeadSequence(reply);
  if (head < 0 || head == own || !record_.echoes) return false;
  return std::any_of(record_.owed.begin(), record_.owed.end(),
                     [head](const OwedRequest& r) { return r.sequence == head; });
}

void OwedAnswers::Settle(int sequence) {
  Forget(record_, sequence);
}

void OwedAnswers::End(int own, ExchangeOutcome outcome, bool echoed) {
  if (outcome == ExchangeOutcome::kAnswered) {
    if (echoed) {
      record_.owed.clear();
    } else {
      Forget(record_, own);
    }
    // Two answers with this byte were owed, one came: the other still is.
    if (replaced_) record_.owed.push_back(*replaced_);
    const auto counted = [](int n) { return std::min(n + 1, kInARowCounted); };
    if (!echoed) {
      record_.echoed_in_a_row = 0;
    } else if (own == record_.last_echoed) {
      record_.echoed_in_a_row = 1;  // the same byte again tells nothing more
    } else {
      record_.echoed_in_a_row = counted(record_.echoed_in_a_row);
    }
    if (echoed) record_.last_echoed = own;
    record_.missed_in_a_row = echoed ? 0 : counted(record_.missed_in_a_row);
    if (record_.echoed_in_a_row >= 2) record_.echoes = true;
    if (record_.missed_in_a_row >= kForgetEchoAfter) record_.echoes = false;
  } else if (!Written(outcome)) {
    Forget(record_, own);
    if (replaced_) record_.owed.push_back(*replaced_);
  } else {
    record_.echoed_in_a_row = 0;  // an unanswered exchange breaks a run of echoes
  }
  Keep();
}

void OwedAnswers::Keep() {
  line_.record = record_;
  if (kept_) port_.WriteOwedRecord(record_);
}

}  // namespace fiscal
