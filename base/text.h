#pragma once
// Text as the control holds it.
//
// Every text of the control (properties, command parameters, frames) is held as a
// std::string of bytes: one byte per character, the character's code in the system's
// single-byte (ANSI) code page. That is exactly what goes on the serial line, so the
// link never converts anything. The COM layer converts between the automation
// interface's UTF-16 strings and these bytes in one place only (packaging/object/ansi_text.*),
// through the system's ANSI code page.
#include <string>
#include <string_view>

namespace fiscal {

using Text = std::string;

// True when `a` and `b` are the same bytes but for the case of the ASCII letters (the
// way automation names and the Boolean words of a text are compared).
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace fiscal
