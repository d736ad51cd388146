#pragma once
// Pieces of a receipt's body as a till sends it to the service, for the tests that build
// many of them.
#include <initializer_list>

#include <nlohmann/json.hpp>

namespace fiscal::testing {

inline nlohmann::json Item(const char* text, const char* quantity, const char* price,
                           const char* rate, bool correction = false) {
  nlohmann::json item{
      {"text", text}, {"quantity", quantity}, {"unit_price", price}, {"rate", rate}};
  if (correction) item["correction"] = true;
  return item;
}

inline nlohmann::json Payments(std::initializer_list<const char*> amounts) {
  nlohmann::json payments = nlohmann::json::array();
  for (const char* a : amounts) payments.push_back({{"amount", a}});
  return payments;
}

}  // namespace fiscal::testing
