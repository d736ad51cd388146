/*
 * Builds the exception's what() text from the number, source and description, and pairs each error
 * number with its fixed texts in one throwing function.
 */
#include "base/automation_error.h"

#include <utility>

namespace fiscal {

namespace {
// Empty parts drop out with their punctuation: 200 gives "automation error 200 (Time Out): Error
// de Comunicaion", 387 just "automation error 387".
std::string WhatOf(int32_t number, const std::string& source, const std::string& description) {
  std::string what = "automation error " + std::to_string(number);
  if (!source.empty()) what += " (" + source + ")";
  if (!description.empty()) what += ": " + description;
  return what;
}
}  // namespace

// The base is initialised before the members, so WhatOf reads both strings before they are moved
// from.
AutomationError::AutomationError(int32_t number, std::string source, std::string description)
    : std::runtime_error(WhatOf(number, source, description)),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)) {}

void RaiseCommunicationError() {
  throw AutomationError(kErrCommunication, "Time Out", "Error de Comunicaion");
}
void RaiseDataFrameError() {
  throw AutomationError(kErrDataFrame, "Error en trama de datos", "");
}
void RaiseDesignModeError() {
  throw AutomationError(kErrDesignMode, "", "");
}
void RaiseTypeMismatch() {
  throw AutomationError(kErrTypeMismatch, "", "");
}
void RaiseOverflow() {
  throw AutomationError(kErrOverflow, "", "");
}

}  // namespace fiscal
