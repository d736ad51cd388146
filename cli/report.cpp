/*
 * Turns a finished run, or the table of an interface's members, into text for a person or JSON for
 * a program. Both run printers take the exchanges, assigned values, result and error from
 * CallResult, but read the reply fields and flags from the live Control, so they must run before
 * that control is used again. ShowsReply decides in both whether those properties are shown at
 * all. Device bytes pass through Printable first and, in JSON, through JsonString after it.
 */
#include "cli/report.h"

#include <cstdio>
#include <iomanip>

#include "control/value.h"
#include "link/frame.h"

namespace fiscal::cli {

namespace {

// The reply fields worth showing: Resp_1 up to the last one that is not empty.
int LastField(const Control& control) {
  // The loop does not stop at an empty field, so gaps are kept: with only Resp_1 and Resp_4 filled
  // the result is 4. It is 0 when all 15 are empty, and the loop in PrintText then prints no
  // field.
  int last = 0;
  for (int n = 1; n <= 15; ++n) {
    if (!control.Resp_(n).empty()) last = n;
  }
  return last;
}

// Whether the control's reply properties belong to this run: a command method (Enviar
// itself does not split the reply) whose exchange completed.
bool ShowsReply(const CallResult& result) {
  // Only the last exchange is judged, so an earlier failure does not hide the reply. The empty
  // test has to come first, because back() on an empty vector is undefined.
  if (result.exchanges.empty() || result.exchanges.back().end != ExchangeOutcome::kAnswered) {
    return false;
  }
  return result.member == nullptr || (result.member->kind == members::Kind::Method &&
                                      result.member->type != members::Type::None);
}

// The type as JSON names it.
const char* JsonTypeName(members::Type type) {
  switch (type) {
    case members::Type::Bstr:
      return "text";
    case members::Type::Short:
      return "int16";
    case members::Type::Long:
      return "int32";
    case members::Type::Bool:
      return "boolean";
    case members::Type::None:
      break;
  }
  return "nothing";
}

// Writes one member as a JSON object, shared by the list and the single-member help so that both
// have the same shape. A method has "returns" and "params" (an empty array when it takes none); a
// property has "type" and no "params". A null help pointer becomes JSON null, not "".
void MemberJson(std::ostream& out, const members::Member& m) {
  const bool method = m.kind == members::Kind::Method;
  out << "{\"name\":" << JsonString(m.name) << ",\"kind\":\"" << (method ? "method" : "property")
      << "\",\"" << (method ? "returns" : "type") << "\":\"" << JsonTypeName(m.type) << "\"";
  if (method) {
    out << ",\"params\":[";
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      const members::Param& p = m.params[i];
      out << (i ? "," : "") << "{\"name\":" << JsonString(p.name) << ",\"type\":\""
          << JsonTypeName(p.type) << "\",\"optional\":" << (p.optional ? "true" : "false") << "}";
    }
    out << "]";
  }
  out << ",\"help\":" << (m.help != nullptr ? JsonString(m.help) : "null") << "}";
}

// The wording for people; JsonTypeName holds the names for programs. A new members::Type needs a
// case in both, or it is shown as "nothing".
const char* TypeName(members::Type type) {
  switch (type) {
    case members::Type::Bstr:
      return "text";
    case members::Type::Short:
      return "whole number (16-bit)";
    case members::Type::Long:
      return "whole number (32-bit)";
    case members::Type::Bool:
      return "True/False";
    case members::Type::None:
      break;
  }
  return "nothing";
}

// setw pads a short label to 10 columns but never cuts a long one: "reply" gets five spaces, "
// dropped" just one. The width lasts for one output only, so `text` is not padded.
void Line(std::ostream& out, const std::string& label, const std::string& text) {
  out << std::left << std::setw(10) << label << text << "\n";
}

// Booleans and integers become bare JSON literals and an empty variant becomes null. What remains
// falls through to ValueText and is quoted, so its control bytes appear as <hh>.
std::string JsonValue(const Value& value) {
  if (std::holds_alternative<bool>(value)) return std::get<bool>(value) ? "true" : "false";
  if (std::holds_alternative<int16_t>(value)) return std::to_string(std::get<int16_t>(value));
  if (std::holds_alternative<int32_t>(value)) return std::to_string(std::get<int32_t>(value));
  if (std::holds_alternative<std::monostate>(value)) return "null";
  return JsonString(ValueText(value));
}

}  // namespace

// Also used unquoted as a JSON number, so no unit may be added here; the callers append " ms" in
// text. 20.46 gives "20.5".
std::string Milliseconds(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", ms);
  return buf;
}

std::string ValueText(const Value& value) {
  return Printable(ToText(value));
}

std::string JsonString(const std::string& text) {
  std::string s = "\"";
  for (char ch : text) {
    // Without the unsigned cast a byte above 0x7F could be negative where char is signed, pass the
    // c < 0x20 test and be written as a wrong escape.
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      s += '\\';
      s += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      s += buf;
    } else {
      s += ch;
    }
  }
  return s + "\"";
}

// Prints in the order of the run: assignments, exchanges, reply fields and flags, by-reference
// values, then error or result, and the total time.
void PrintText(std::ostream& out, const RunHeader& header, const Control& control,
               const CallResult& result) {
  std::string what = result.member ? result.member->name : "status";
  out << header.cls << " (" << header.library << "), port " << header.port << ": " << what << "\n";
  for (const auto& [name, value] : result.assigned) Line(out, name, "= " + ValueText(value));
  for (const ExchangeRecord& x : result.exchanges) {
    // With a device path the port number says nothing about what was opened, so the path from the
    // header is printed instead.
    Line(out, "request",
         Printable(x.request) + "   (" +
             (header.device ? header.port : "port " + std::to_string(x.port)) + ", sequence " +
             std::to_string(x.sequence) + ")");
    for (const auto& [ms, block] : x.blocks) {
      Line(out, "  block", "+" + Milliseconds(ms) + " ms  " + Printable(block));
    }
    if (x.late_replies > 0) {
      Line(out, "  dropped",
           std::to_string(x.late_replies) + " late answer(s) to earlier requests" +
               (x.headless_replies > 0
                    ? ", " + std::to_string(x.headless_replies) + " of them cut at the head"
                    : std::string()));
    }
    if (x.end == ExchangeOutcome::kAnswered) {
      Line(out, "reply", Printable(x.reply) + "   (" + Milliseconds(x.milliseconds) + " ms)");
    } else {
      Line(out, "reply",
           std::string("none: ") + ExchangeOutcomeName(x.end) + " after " +
               Milliseconds(x.milliseconds) + " ms");
    }
  }
  // A method that raised no error and yet made no exchange is reported as refused, so that a
  // missing request line is not taken for a lost one.
  if (result.member && result.member->kind == members::Kind::Method && result.exchanges.empty() &&
      !result.error) {
    Line(out, "sent", "nothing (the arguments were refused)");
  }
  if (ShowsReply(result)) {
    for (int n = 1; n <= LastField(control); ++n) {
      Line(out, Control::RespName(n), Printable(control.Resp_(n)));
    }
    // Each name is added with a leading space, which substr(1) removes from the first. The count
    // == 0 branch is needed, since substr(1) on an empty string throws.
    std::string set;
    int count = 0;
    for (int n = 0; n <= 15; ++n) {
      if (control.EstadoImpresora(n)) set += std::string(" ") + Control::EstadoImpresoraName(n);
    }
    for (int n = 0; n <= 15; ++n) {
      if (control.EstadoFiscal(n)) set += std::string(" ") + Control::EstadoFiscalName(n);
    }
    // The sum relies on each flag adding 0 or 1 over 16 printer and 16 fiscal flags: three set
    // gives "the other 29 False".
    for (int n = 0; n <= 15; ++n) count += control.EstadoImpresora(n) + control.EstadoFiscal(n);
    Line(out, "flags",
         count == 0 ? "none set (all 32 False)"
                    : set.substr(1) + " (the other " + std::to_string(32 - count) + " False)");
  }
  for (const auto& [name, value] : result.by_reference) Line(out, name, "= " + ValueText(value));
  // An error takes precedence over a value, and the cause is printed only beside an error. A run
  // with no member and no value prints neither line.
  if (result.error) {
    Line(out, "error",
         std::to_string(result.error->number) + ", Source \"" + result.error->source +
             "\", Description \"" + result.error->description + "\"");
    if (!result.cause.empty()) Line(out, "cause", result.cause);
  } else if (result.value) {
    Line(out, result.member && result.member->kind == members::Kind::Property ? "value" : "result",
         ValueText(*result.value));
  } else if (result.member) {
    Line(out, "result", "done (no result)");
  }
  Line(out, "time", Milliseconds(result.milliseconds) + " ms");
}

// Writes the run as one object on one line. Most keys are present in every run, with null or an
// empty container for what is missing; "fields" and "flags" appear only when ShowsReply holds, so
// a reader must test for them.
void PrintJson(std::ostream& out, const RunHeader& header, const Control& control,
               const CallResult& result) {
  out << "{\"library\":" << JsonString(header.library) << ",\"class\":" << JsonString(header.cls)
      << ",\"port\":" << JsonString(header.port)
      << ",\"member\":" << JsonString(result.member ? result.member->name : "status");
  out << ",\"assigned\":{";
  for (std::size_t i = 0; i < result.assigned.size(); ++i) {
    out << (i ? "," : "") << JsonString(result.assigned[i].first) << ":"
        << JsonValue(result.assigned[i].second);
  }
  out << "},\"exchanges\":[";
  for (std::size_t i = 0; i < result.exchanges.size(); ++i) {
    const ExchangeRecord& x = result.exchanges[i];
    out << (i ? "," : "") << "{\"port\":" << x.port << ",\"sequence\":" << x.sequence
        << ",\"request\":" << JsonString(Printable(x.request)) << ",\"blocks\":[";
    for (std::size_t b = 0; b < x.blocks.size(); ++b) {
      out << (b ? "," : "") << "{\"ms\":" << Milliseconds(x.blocks[b].first)
          << ",\"data\":" << JsonString(Printable(x.blocks[b].second)) << "}";
    }
    // "reply" is null unless the exchange was answered, which keeps an empty answer ("") apart
    // from none.
    out << "],\"end\":" << JsonString(ExchangeOutcomeName(x.end))
        << ",\"written\":" << (Written(x.end) ? "true" : "false")
        << ",\"late_replies\":" << x.late_replies << ",\"headless_replies\":" << x.headless_replies
        << ",\"reply\":"
        << (x.end == ExchangeOutcome::kAnswered ? JsonString(Printable(x.reply)) : "null")
        << ",\"ms\":" << Milliseconds(x.milliseconds) << "}";
  }
  out << "]";
  if (ShowsReply(result)) {
    out << ",\"fields\":[";
    // All 15 fields are written, empty ones too, so that the array index is stable: Resp_n is at n
    // - 1.
    for (int n = 1; n <= 15; ++n) {
      out << (n > 1 ? "," : "") << JsonString(Printable(control.Resp_(n)));
    }
    out << "],\"flags\":{";
    for (int n = 0; n <= 15; ++n) {
      out << (n ? "," : "") << JsonString(Control::EstadoImpresoraName(n)) << ":"
          << (control.EstadoImpresora(n) ? "true" : "false");
    }
    // The printer flags above have already filled the object, so a comma goes before every fiscal
    // flag, the first included.
    for (int n = 0; n <= 15; ++n) {
      out << "," << JsonString(Control::EstadoFiscalName(n)) << ":"
          << (control.EstadoFiscal(n) ? "true" : "false");
    }
    out << "}";
  }
  out << ",\"by_reference\":{";
  for (std::size_t i = 0; i < result.by_reference.size(); ++i) {
    out << (i ? "," : "") << JsonString(result.by_reference[i].first) << ":"
        << JsonValue(result.by_reference[i].second);
  }
  out << "},\"value\":" << (result.value ? JsonValue(*result.value) : "null");
  if (result.error) {
    out << ",\"error\":{\"number\":" << result.error->number
        << ",\"source\":" << JsonString(result.error->source)
        << ",\"description\":" << JsonString(result.error->description)
        << ",\"cause\":" << JsonString(result.cause) << "}";
  } else {
    out << ",\"error\":null";
  }
  out << ",\"ms\":" << Milliseconds(result.milliseconds) << ",\"exit\":" << ExitCodeOf(result)
      << "}\n";
}

// name + 1 drops the first character of the interface name, as the JSON list does too; the name
// must therefore not be empty.
void PrintMemberList(std::ostream& out, const std::string& library, const members::Interface& itf) {
  out << itf.name + 1 << " of " << library << "\n\nMethods (fiscal ... METHOD ARG...):\n";
  for (const members::Member& m : itf.members) {
    if (m.kind == members::Kind::Method) out << "  " << m.name << "(" << ParameterList(m) << ")\n";
  }
  out << "\nProperties (fiscal ... NAME to read, NAME=VALUE to set):\n";
  std::string row;
  for (const members::Member& m : itf.members) {
    if (m.kind != members::Kind::Property) continue;
    // Wraps before a name that would pass the limit. With 70 characters in the row a name of 6
    // still fits, one of 7 starts a new row. The last row is printed after the loop.
    if (row.size() + std::string(m.name).size() > 76) {
      out << " " << row << "\n";
      row.clear();
    }
    row += std::string(" ") + m.name;
  }
  if (!row.empty()) out << " " << row << "\n";
  out << "\n[P] is optional. fiscal help MEMBER describes one member.\n";
}

void PrintMemberListJson(std::ostream& out, const std::string& library,
                         const members::Interface& itf) {
  out << "{\"library\":" << JsonString(library) << ",\"interface\":" << JsonString(itf.name + 1)
      << ",\"members\":[";
  for (std::size_t i = 0; i < itf.members.size(); ++i) {
    if (i > 0) out << ",";
    MemberJson(out, itf.members[i]);
  }
  out << "]}\n";
}

void PrintMemberHelpJson(std::ostream& out, const members::Member& member) {
  MemberJson(out, member);
  out << "\n";
}

void PrintErrorJson(std::ostream& out, const std::string& message, int code) {
  out << "{\"error\":{\"message\":" << JsonString(message) << "},\"exit\":" << code << "}\n";
}

// "read and write", "by reference" and "True or False" are fixed words, not looked up in the
// table; a member that differs would need a change here.
void PrintMemberHelp(std::ostream& out, const members::Member& m) {
  if (m.kind == members::Kind::Property) {
    out << m.name << ": property, " << TypeName(m.type) << ", read and write\n";
  } else {
    out << m.name << "(" << ParameterList(m) << "): method, returns "
        << (m.type == members::Type::None ? "nothing" : "True or False") << "\n";
    for (const members::Param& p : m.params) {
      out << "  " << std::left << std::setw(14) << p.name << TypeName(p.type) << ", by reference"
          << (p.optional ? ", optional" : "") << "\n";
    }
  }
  if (m.help != nullptr) out << "  " << m.help << "\n";
}

}  // namespace fiscal::cli
