/*
 * Turns a problem type into the slug and title a client sees, and builds the JSON body of a
 * refusal. Slug and title both come from one row of a constant table. The two Refuse functions
 * fill in a Problem and throw it wrapped in a ProblemError, so control never comes back to the
 * code that called them.
 */
#include "service/problem.h"

#include <iterator>

namespace fiscal::service {

namespace {

// Both texts point at string literals, which live as long as the program, so the lookups hand the
// pointers out without copying.
struct ProblemKind {
  ProblemType type;
  const char* slug;
  const char* title;
};

// Every problem type the service answers with, and its one title.
constexpr ProblemKind kProblemKinds[] = {
    {ProblemType::kInvalidField, "invalid-field", "A field of the request cannot be taken"},
    {ProblemType::kMalformedBody, "malformed-body", "The body is not JSON the service can read"},
    {ProblemType::kMissingKey, "missing-key", "Idempotency-Key needed"},
    {ProblemType::kKeyReused, "key-reused", "Idempotency-Key used for another request"},
    {ProblemType::kKeyInUse, "key-in-use", "The request with this key is still running"},
    {ProblemType::kNotFound, "not-found", "Not found"},
    {ProblemType::kMethodNotAllowed, "method-not-allowed", "Method not allowed"},
    {ProblemType::kUnsupportedMediaType, "unsupported-media-type", "JSON only"},
    {ProblemType::kBodyTooLarge, "body-too-large", "The body is too large"},
    {ProblemType::kUriTooLong, "uri-too-long", "The address is too long"},
    {ProblemType::kHeadersTooLarge, "headers-too-large", "Request headers too large"},
    {ProblemType::kBadRequest, "bad-request", "The request cannot be taken"},
    {ProblemType::kUnauthorized, "unauthorized", "Token needed"},
    {ProblemType::kHostNotAllowed, "host-not-allowed", "Host not allowed"},
    {ProblemType::kOriginNotAllowed, "origin-not-allowed", "Origin not allowed"},
    {ProblemType::kForbidden, "forbidden", "The token does not allow this"},
    {ProblemType::kRefused, "refused", "The printer refused the job"},
    {ProblemType::kVoided, "voided", "The document was cancelled"},
    {ProblemType::kNotSent, "not-sent", "Nothing was printed"},
    {ProblemType::kInDoubt, "in-doubt", "What the printer did is not known"},
    {ProblemType::kNotInDoubt, "not-in-doubt", "The job is not in doubt"},
    {ProblemType::kPrinterNotChanged, "printer-not-changed",
     "The printer is the one the journal knows"},
    {ProblemType::kStillOpen, "still-open", "The printer shows the document still open"},
    {ProblemType::kNotReady, "not-ready", "The service cannot take jobs now"},
    {ProblemType::kJournalFailed, "journal-failed", "The journal failed"},
    {ProblemType::kInternal, "internal", "The service failed"},
};

// Looks the type up from the top. The fallback is whatever row stands last, so kInternal's row
// must stay at the end of the table when new types are added.
const ProblemKind& KindOf(ProblemType type) {
  for (const ProblemKind& k : kProblemKinds)
    if (k.type == type) return k;
  return kProblemKinds[std::size(kProblemKinds) - 1];  // internal
}

}  // namespace

const char* ProblemSlug(ProblemType type) {
  return KindOf(type).slug;
}

const char* ProblemTitle(ProblemType type) {
  return KindOf(type).title;
}

nlohmann::json Problem::Body() const {
  // The extra members go in first and the standard ones are written over them, so an extra member
  // named "status" cannot displace the real one. Null extra, as the Refuse functions pass, starts
  // from an empty object.
  nlohmann::json body = extra.is_object() ? extra : nlohmann::json::object();
  body["type"] = std::string(kProblemBase) + ProblemSlug(type);
  body["title"] = ProblemTitle(type);
  body["status"] = status;
  // An empty detail or field is left out of the body altogether, so a client has to expect either
  // member to be absent.
  if (!detail.empty()) body["detail"] = detail;
  if (!field.empty()) body["field"] = field;
  return body;
}

// `field` goes into the body unchanged, so the caller passes the whole JSON pointer.
void RefuseField(const std::string& field, const std::string& detail) {
  throw ProblemError(Problem{422, ProblemType::kInvalidField, detail, field, nullptr});
}

void RefuseNotFound(const std::string& detail) {
  throw ProblemError(Problem{404, ProblemType::kNotFound, detail, "", nullptr});
}

}  // namespace fiscal::service
