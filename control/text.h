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

namespace fiscal {

using Text = std::string;

// Byte values of the protocol.
inline constexpr char kSTX = 0x02;
inline constexpr char kETX = 0x03;
inline constexpr char kDC2 = 0x12;
inline constexpr char kFS = 0x1C;
inline constexpr char kDEL = 0x7F;  // empty-field mark

}  // namespace fiscal
