#pragma once
// The one error type of the portable core.
//
// Every failure the control reports to its host is an automation error with a number,
// a source and a description. Core code throws AutomationError; only the COM layer turns
// it into EXCEPINFO / IErrorInfo, unchanged.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace fiscal {

class AutomationError : public std::runtime_error {
 public:
  AutomationError(int32_t number, std::string source, std::string description);

  int32_t number() const { return number_; }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }

 private:
  int32_t number_;
  std::string source_;
  std::string description_;
};

// Error numbers the control raises.
inline constexpr int32_t kErrOverflow = 6;
inline constexpr int32_t kErrTypeMismatch = 13;
inline constexpr int32_t kErrDataFrame = 100;
inline constexpr int32_t kErrCommunication = 200;
inline constexpr int32_t kErrDesignMode = 387;

// 200, Source "Time Out", Description "Error de Comunicaion": every failed exchange.
[[noreturn]] void RaiseCommunicationError();
// 100, Source "Error en trama de datos": an amount that cannot be scaled.
[[noreturn]] void RaiseDataFrameError();
// 387, no source or description of its own: a setter called in design mode.
[[noreturn]] void RaiseDesignModeError();
// The platform's conversion errors.
[[noreturn]] void RaiseTypeMismatch();
[[noreturn]] void RaiseOverflow();

}  // namespace fiscal
