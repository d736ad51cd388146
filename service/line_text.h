#pragma once
// Texts from the API on their way to the printer's line.
//
// The API's texts are UTF-8; the line carries one byte a character in the printer's
// single-byte code page (ISO 8859-1 here). A text is taken when every character has a
// byte there and none is a control character (C0, DEL, C1), and when it fits the limit
// of the member it goes to. A text may not begin with one of the bytes the printer
// reads as a print attribute in front of a text (0xF1, 0xF2, 0xF8, 0xF9: ñ, ò, ø, ù).
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace fiscal::service {

// The line bytes of the string at `field` in `body` (`limit` characters at most; empty
// allowed only when `empty_ok`); throws ProblemError naming the field otherwise.
std::string LineText(const nlohmann::json& value, const std::string& field, std::size_t limit,
                     bool empty_ok = false);

// The bytes of a UTF-8 text in the printer's code page; false when a character has none
// or is a control character.
bool ToLineBytes(const std::string& utf8, std::string& bytes);

// Line bytes as UTF-8 (for answers that carry texts the printer gave back).
std::string FromLineBytes(const std::string& bytes);

}  // namespace fiscal::service
