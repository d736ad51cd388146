/*
 * Holds what was last published about a printer and builds a status answer from it without an
 * exchange. Each setter replaces its value whole under the one mutex, and StatusAnswer reads them
 * in a single hold, so the fields, their time and the waiting job in an answer belong together.
 */
#include "service/last_known.h"

#include <cmath>

#include "service/member_answers.h"

namespace fiscal::service {

void LastKnown::Answered(std::optional<ReplyFields> fields, Clock::time_point at,
                         std::string as_of) {
  std::lock_guard<std::mutex> lock(mutex_);
  fields_ = std::move(fields);
  at_ = at;
  as_of_ = std::move(as_of);
}

void LastKnown::Waiting(nlohmann::json waiting) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_ = std::move(waiting);
}

void LastKnown::NotThePrinter(std::optional<nlohmann::json> why) {
  std::lock_guard<std::mutex> lock(mutex_);
  not_the_printer_ = std::move(why);
}

std::optional<nlohmann::json> LastKnown::NotThePrinter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return not_the_printer_;
}

std::optional<nlohmann::json> LastKnown::StatusAnswer(const PrinterConfig& printer,
                                                      std::chrono::seconds max_age) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!fields_ || not_the_printer_) return std::nullopt;
  const std::optional<StatusWords> words = ReadStatusWords(*fields_);
  if (!words) return std::nullopt;
  // The limit is tested on the unrounded age: with a `max_age` of 5 s, an age of 5.0004 s is
  // refused, though it would be shown as 5.0.
  const std::chrono::duration<double> age = Clock::now() - at_;
  if (age > max_age) return std::nullopt;
  nlohmann::json answer{{"printer", printer.id}, {"kind", "status"}, {"state", "printed"}};
  const nlohmann::json said = fiscal::service::StatusAnswer(*words, *fields_, printer.profile);
  // Merged before the age and the waiting job are set, so those win over a member of the same
  // name.
  for (const auto& [name, value] : said.items()) answer[name] = value;
  answer["as_of"] = as_of_;
  answer["age_seconds"] = std::round(age.count() * 1000.0) / 1000.0;
  if (!waiting_.is_null()) answer["waiting"] = waiting_;
  return answer;
}

}  // namespace fiscal::service
