#pragma once
// Problem details (RFC 9457): how the service says no.
//
// Every refusal of a request carries a JSON body of media type
// application/problem+json with `type`, `title`, `status` and `detail`, and, where a
// field of the request is to blame, `field` (a JSON pointer into the request body).
// Answers about a job (refused by the printer, voided, not sent, in doubt) add the
// job's members.
//
// The types are one table (problem.cpp): each has its one title, so that a client that
// tells problems apart by their type, as RFC 9457 asks, never meets one type under two
// titles. What differs between two problems of one type is said in `detail`.
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace fiscal::service {

// The base of every problem type's URI.
inline constexpr const char* kProblemBase = "https://fiscald.invalid/problems/";

enum class ProblemType {
  // What was asked.
  kInvalidField,          // invalid-field: a member the request cannot take
  kMalformedBody,         // malformed-body: not JSON the service reads
  kMissingKey,            // missing-key: a request that prints without its Idempotency-Key
  kKeyReused,             // key-reused: the key of another request
  kKeyInUse,              // key-in-use: the key's first request still runs
  kNotFound,              // not-found: no such printer, job, closing, line, drawer or route
  kMethodNotAllowed,      // method-not-allowed: the path is served, not with this method
  kUnsupportedMediaType,  // unsupported-media-type: a body that is not application/json
  kBodyTooLarge,          // body-too-large
  kUriTooLong,            // uri-too-long
  kHeadersTooLarge,       // headers-too-large
  kBadRequest,            // bad-request: an HTTP request the service cannot read
  // Who asks.
  kUnauthorized,      // unauthorized: no token, or another
  kHostNotAllowed,    // host-not-allowed: a name that is not the service's own
  kOriginNotAllowed,  // origin-not-allowed: a page of an origin not allowed
  kForbidden,         // forbidden: a token that does not allow what was asked
  // How a job ended (service/job_states.h).
  kRefused,  // refused: the printer refused before anything was printed
  kVoided,   // voided: refused part-way, the document cancelled on the printer
  kNotSent,  // not-sent: nothing was printed; the same key may come again
  kInDoubt,  // in-doubt: written without an answer
  // A person's settlement of a job in doubt.
  kNotInDoubt,         // not-in-doubt: the job was settled otherwise, or never was in doubt
  kStillOpen,          // still-open: the printer shows the job's document open
  kPrinterNotChanged,  // printer-not-changed: a change confirmed of the printer the journal knows
  // The service itself.
  kNotReady,       // not-ready: the journal or a printer's port cannot take jobs now
  kJournalFailed,  // journal-failed
  kInternal,       // internal
};

// The last part of the type's URI ("invalid-field") and its title.
const char* ProblemSlug(ProblemType type);
const char* ProblemTitle(ProblemType type);

struct Problem {
  int status = 400;
  ProblemType type = ProblemType::kBadRequest;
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

// A field of the request that cannot be taken: 422.
[[noreturn]] void RefuseField(const std::string& field, const std::string& detail);

// A path that names nothing the service has (a printer, a line, a drawer, a closing): 404.
[[noreturn]] void RefuseNotFound(const std::string& detail);

}  // namespace fiscal::service
