#include "service/json_body.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "service/problem.h"

namespace fiscal::service {

namespace {

using nlohmann::json;

[[noreturn]] void Malformed(const std::string& detail, const std::string& field = "/") {
  throw ProblemError(Problem{400, ProblemType::kMalformedBody, detail, field, nullptr});
}

std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::string CodePoint(uint32_t cp) {
  char text[12];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

std::string Offset(std::size_t at) {
  return "byte offset " + std::to_string(at);
}

struct Fault {
  std::size_t at;  // byte offset of the character at fault
  std::string what;
};

// Where `text` first stops being UTF-8 (RFC 3629), and why.
std::optional<Fault> NotUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead <= 0xBF) return Fault{i, Hex(lead) + " continues no character"};
    if (lead <= 0xC1) return Fault{i, Hex(lead) + " begins an overlong form of a character"};
    if (lead >= 0xF5) return Fault{i, Hex(lead) + " is no byte of UTF-8"};
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The smallest code point of that length: below it, an overlong form.
    const uint32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
    uint32_t cp = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
        return Fault{i, "the character that " + Hex(lead) + " begins is cut short"};
      cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    if (cp < least) return Fault{i, "an overlong form of " + CodePoint(cp)};
    if (cp >= 0xD800 && cp <= 0xDFFF)
      return Fault{i, CodePoint(cp) + ", a UTF-16 surrogate, written as a character"};
    if (cp > 0x10FFFF) return Fault{i, CodePoint(cp) + ", beyond U+10FFFF"};
    i += length;
  }
  return std::nullopt;
}

// The code unit of a \u escape at `at` (the backslash), when there is one.
std::optional<uint32_t> Escape(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  uint32_t unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = text[k];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    unit = unit << 4 | static_cast<uint32_t>(digit);
  }
  return unit;
}

// The first \u escape inside a string of `text`, before `end`, that is half of a surrogate
// pair without its other half.
std::optional<Fault> LoneSurrogate(std::string_view text, std::size_t end) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size() && i < end; ++i) {
    if (!in_string) {
      in_string = text[i] == '"';
      continue;
    }
    if (text[i] == '"') {
      in_string = false;
      continue;
    }
    if (text[i] != '\\') continue;
    const std::optional<uint32_t> unit = Escape(text, i);
    if (!unit) {
      ++i;  // another escape: the character after the backslash is part of it
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      const std::optional<uint32_t> low = Escape(text, i + 6);
      if (!low || *low < 0xDC00 || *low > 0xDFFF)
        return Fault{i, "\\u" + std::string(text.substr(i + 2, 4)) +
                            " is the first half of a UTF-16 surrogate pair without its second"};
      i += 11;
    } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
      return Fault{i, "\\u" + std::string(text.substr(i + 2, 4)) +
                          " is the second half of a UTF-16 surrogate pair without its first"};
    } else {
      i += 5;
    }
  }
  return std::nullopt;
}

// A member's name as a token of a JSON pointer (RFC 6901).
std::string Token(const std::string& name) {
  std::string token;
  for (char c : name) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

// Builds the value from the parser's events, as the library's own reader does, and stops
// at a member given twice or a level of nesting too deep.
class BodyReader final : public nlohmann::json_sax<json> {
 public:
  json root;
  std::optional<Problem> problem;       // a member given twice, nesting too deep
  std::optional<std::size_t> error_at;  // where the parser found the text not JSON

  bool null() override { return Put(nullptr); }
  bool boolean(bool value) override { return Put(value); }
  bool number_integer(number_integer_t value) override { return Put(value); }
  bool number_unsigned(number_unsigned_t value) override { return Put(value); }
  bool number_float(number_float_t value, const string_t&) override { return Put(value); }
  bool string(string_t& value) override { return Put(std::move(value)); }
  bool binary(binary_t&) override { return false; }  // JSON text holds none
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool key(string_t& name) override {
    Level& level = levels_.back();
    if (level.value->contains(name)) {
      problem = Problem{400, ProblemType::kMalformedBody,
                        std::string(level.pointer.empty() ? "the body" : "the object") +
                            " gives its member \"" + name +
                            "\" twice: each member of an object is given once",
                        level.pointer.empty() ? "/" : level.pointer, nullptr};
      return false;
    }
    level.name = std::move(name);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    // The parser counts the bytes it read, the one it stopped at included.
    error_at = position > 0 ? position - 1 : 0;
    return false;
  }

 private:
  struct Level {
    json* value;          // the array or object open at this level
    std::string pointer;  // its JSON pointer ("" the body itself)
    std::string name;     // an object's member whose value comes next
  };

  // Where the next value goes, and its pointer: the body itself, the end of the array
  // open, or the object's member named last.
  json* Place(std::string& pointer) {
    if (levels_.empty()) return &root;
    Level& level = levels_.back();
    if (level.value->is_array()) {
      pointer = level.pointer + "/" + std::to_string(level.value->size());
      level.value->push_back(nullptr);
      return &level.value->back();
    }
    pointer = level.pointer + "/" + Token(level.name);
    return &(*level.value)[level.name];
  }
  bool Put(json value) {
    std::string pointer;
    *Place(pointer) = std::move(value);
    return true;
  }
  bool Open(json container) {
    if (levels_.size() >= kMaxBodyDepth) {
      problem = Problem{400, ProblemType::kMalformedBody,
                        "the body nests its arrays and objects more than " +
                            std::to_string(kMaxBodyDepth) + " deep",
                        "/", nullptr};
      return false;
    }
    std::string pointer;
    json* at = Place(pointer);
    *at = std::move(container);
    levels_.push_back(Level{at, std::move(pointer), {}});
    return true;
  }
  bool Close() {
    levels_.pop_back();
    return true;
  }

  // The arrays and objects open, outermost first; each points into the one before (an
  // array gets no new element while a value inside it is open, so none moves).
  std::vector<Level> levels_;
};

}  // namespace

json ParseBody(const std::string& text) {
  if (text.empty()) return json::object();
  if (const auto fault = NotUtf8(text)) {
    Malformed("the body is not UTF-8 at " + Offset(fault->at) + ": " + fault->what);
  }
  BodyReader reader;
  if (json::sax_parse(text, &reader)) return std::move(reader.root);
  if (reader.problem) throw ProblemError(*reader.problem);
  const std::size_t at = reader.error_at.value_or(text.size());
  if (const auto surrogate = LoneSurrogate(text, at)) {
    Malformed("the body holds no character at " + Offset(surrogate->at) + ": " + surrogate->what);
  }
  if (at >= text.size()) {
    Malformed("the body is not JSON: it ends at " + Offset(text.size()) +
              " before its value is complete");
  }
  const auto byte = static_cast<unsigned char>(text[at]);
  const bool plain = byte >= 0x21 && byte <= 0x7E && byte != '\'' && byte != '"';
  const std::string shown = plain ? "'" + std::string(1, text[at]) + "'" : Hex(byte);
  Malformed("the body is not JSON: reading it stops at " + Offset(at) + " (" + shown + ")");
}

}  // namespace fiscal::service
