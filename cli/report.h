#pragma once
// What `fiscal` prints: a run's exchanges, reply, flags, by-reference values, result or
// error and time, as text for a person or as JSON for a program; and the member lists
// of `fiscal help`.
//
// Bytes that are not printable ASCII, and "<" itself, are written <hh> (hexadecimal), so
// that control bytes show: "<02>$E<03>006E". The same notation is accepted in arguments.
#include <ostream>
#include <string>

#include "cli/member_call.h"
#include "control/control.h"
#include "packaging/members.h"

namespace fiscal::cli {

struct RunHeader {
  std::string library;  // "DAVEZAD"
  const char* cls;      // "KR40"
  std::string port;     // as given on the command line
  bool device = false;  // `port` is a device path, used whatever the port number
};

void PrintText(std::ostream& out, const RunHeader& header, const Control& control,
               const CallResult& result);
void PrintJson(std::ostream& out, const RunHeader& header, const Control& control,
               const CallResult& result);

// Every member of the interface with its parameters.
void PrintMemberList(std::ostream& out, const std::string& library, const members::Interface& itf);
// One member: its kind, parameters with their types, result, help string.
void PrintMemberHelp(std::ostream& out, const members::Member& member);
// The same two as JSON: {"library":...,"interface":...,"members":[...]}, and one member
// as it stands in that list.
void PrintMemberListJson(std::ostream& out, const std::string& library,
                         const members::Interface& itf);
void PrintMemberHelpJson(std::ostream& out, const members::Member& member);
// A run that failed before any exchange: {"error":{"message":...},"exit":code}.
void PrintErrorJson(std::ostream& out, const std::string& message, int code);

// Milliseconds with one decimal: "20.5".
std::string Milliseconds(double ms);
// A value as text: Printable for text, True/False, numbers.
std::string ValueText(const Value& value);
// `text` as a JSON string literal.
std::string JsonString(const std::string& text);

}  // namespace fiscal::cli
