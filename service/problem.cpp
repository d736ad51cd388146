/*
 * Turns a refusal into its JSON body, and throws the 422 refusal that blames one request field.
 */
#include "service/problem.h"

namespace fiscal::service {

nlohmann::json Problem::Body() const {
  // The members set below are written after the extra ones, so they replace equal keys.
  nlohmann::json body = extra.is_object() ? extra : nlohmann::json::object();
  body["type"] = std::string(kProblemBase) + type;
  body["title"] = title;
  body["status"] = status;
  if (!detail.empty()) body["detail"] = detail;
  if (!field.empty()) body["field"] = field;
  return body;
}

void RefuseField(const std::string& field, const std::string& detail) {
  Problem p;
  p.status = 422;
  p.type = "invalid-field";
  p.title = "A field of the request cannot be taken";
  p.detail = detail;
  p.field = field;
  throw ProblemError(std::move(p));
}

}  // namespace fiscal::service
