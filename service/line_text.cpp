/*
 * Turns API text into single-byte printer text and back. LineText has ToLineBytes convert the JSON
 * string first and then tests the result, so its length limit and first-byte rule work on
 * converted bytes; a failed test goes to RefuseField with the field's name. FromLineBytes has no
 * failing case, since a byte's value is also its character's code.
 */
#include "service/line_text.h"

#include "service/problem.h"

namespace fiscal::service {

namespace {

bool IsControl(unsigned code) {
  return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

bool IsAttributeByte(unsigned char byte) {
  return byte == 0xF1 || byte == 0xF2 || byte == 0xF8 || byte == 0xF9;
}

}  // namespace

bool ToLineBytes(const std::string& utf8, std::string& bytes) {
  bytes.clear();
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    unsigned code = 0;
    if (b0 < 0x80) {
      code = b0;
      i += 1;
    } else if ((b0 & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
      if ((b1 & 0xC0) != 0x80) return false;
      // Five bits of the first byte and six of the second make the code: C3 B1 gives (3 << 6) |
      // 0x31 = 0xF1.
      code = ((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu);
      i += 2;
    } else {
      return false;  // beyond U+07FF, or malformed: no byte in the code page
    }
    // Two-byte forms reach U+07FF, so codes above 0xFF still have to be refused here. After a
    // refusal, bytes keeps what was converted so far.
    if (code > 0xFF || IsControl(code)) return false;
    bytes.push_back(static_cast<char>(code));
  }
  return true;
}

std::string FromLineBytes(const std::string& bytes) {
  std::string utf8;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      utf8.push_back(c);
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (b >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return utf8;
}

std::string LineText(const nlohmann::json& value, const std::string& field, std::size_t limit,
                     bool empty_ok) {
  if (!value.is_string()) RefuseField(field, "must be a string");
  std::string bytes;
  if (!ToLineBytes(value.get<std::string>(), bytes)) {
    RefuseField(field,
                "holds a control character or a character the printer cannot print "
                "(its code page is ISO 8859-1)");
  }
  if (bytes.empty() && !empty_ok) RefuseField(field, "must not be empty");
  // A letter that took two bytes in UTF-8 counts once here.
  if (bytes.size() > limit) {
    RefuseField(field, "is longer than " + std::to_string(limit) + " characters");
  }
  if (!bytes.empty() && IsAttributeByte(static_cast<unsigned char>(bytes.front()))) {
    RefuseField(field,
                "may not begin with \u00f1, \u00f2, \u00f8 or \u00f9: the printer reads that "
                "byte as a print attribute");
  }
  return bytes;
}

}  // namespace fiscal::service
