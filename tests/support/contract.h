#pragma once
// The API's description (docs/openapi.json) held to every answer the service gives: the
// operation by method and templated path, the response by status (one the operation does
// not declare breaks the contract), the media type by Content-Type, the body by that
// media type's schema (a JSON Schema validator, every "$ref" resolved inside the
// document), and the headers the response declares as required. An answer to a path no
// operation has, or to a method a served path does not take, is held to the responses
// the document's x-answers-outside-operations names. The operator's page and its files
// and /metrics are outside the API and pass as they are.
//
// The description is read once (the path is FISCAL_OPENAPI_PATH) and its schemas are
// compiled as they are first needed; the checks may run on any thread at once.
#include <string>

#include <nlohmann/json.hpp>

#include "service/receipt_service.h"

namespace fiscal::testing {

// Where `answer` breaks the API's description; "" when it keeps to it.
std::string AnswerMismatch(const service::ReceiptService::AnswerSeen& answer);

// Where `body` departs from the request body the description gives `method` `path` (in
// the document's notation, "/v1/printers/{printer}/receipts"); "" when it fits.
std::string RequestMismatch(const std::string& method, const std::string& path,
                            const nlohmann::json& body);

// Where `value` departs from the schema at `pointer` in the description
// ("/components/schemas/Problem"); "" when it fits.
std::string SchemaMismatch(const std::string& pointer, const nlohmann::json& value);

// The description as read.
const nlohmann::json& ApiDescription();

}  // namespace fiscal::testing
