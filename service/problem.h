#pragma once
// Problem details (RFC 9457): how the service says no.
//
// Every refusal of a request carries a JSON body of media type
// application/problem+json with `type`, `title`, `status` and `detail`, and, where a
// field of the request is to blame, `field` (a JSON pointer into the request body).
// Answers about a job (refused by the printer, voided, not sent) add the job's members.
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace fiscal::service {

// The base of every problem type's URI.
inline constexpr const char* kProblemBase = "https://fiscald.invalid/problems/";

struct Problem {
  int status = 400;
  std::string type;  // the last part of the type URI: "invalid-field", "missing-key", ...
  std::string title;
  std::string detail;
  std::string field;       // JSON pointer, "" when no field is to blame
  nlohmann::json extra{};  // further members (an object, or null)

  nlohmann::json Body() const;
};

// Thrown while a request is read and checked; nothing has been sent when it is.
class ProblemError : public std::runtime_error {
 public:
  explicit ProblemError(Problem problem)
      : std::runtime_error(problem.detail), problem_(std::move(problem)) {}
  const Problem& problem() const { return problem_; }

 private:
  Problem problem_;
};

// A field of the request that cannot be taken: 422 (400 for a body that is not JSON).
[[noreturn]] void RefuseField(const std::string& field, const std::string& detail);

}  // namespace fiscal::service
