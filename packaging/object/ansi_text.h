#pragma once
// Text between the automation interface and the control.
//
// The automation interface speaks UTF-16 (BSTR); the control holds every text as the
// bytes that go on the serial line, one byte per character, each the character's code in
// the system's ANSI code page (CP_ACP). This is the one place where the two meet: an
// attribute prefix byte 0xF1 reads back as U+00F1 in a Western code page, and the
// serial-number command byte 0x80 leaves as byte 0x80.
//
// A character the code page cannot show becomes the code page's default character
// ("?"). On a system whose ANSI code page has multi-byte characters, each UTF-16 unit
// still becomes exactly one byte and each byte one character, so that the lengths the
// commands check are the lengths the host sees.
#include <windows.h>

#include <cstddef>
#include <string>

#include "base/text.h"

namespace fiscal::packaging {

// UTF-16 to line bytes; a null pointer gives "".
Text TextFromWide(const wchar_t* text, std::size_t length);
Text TextFromWide(const wchar_t* text);  // zero-terminated
Text TextFromBstr(BSTR text);

// Line bytes to UTF-16.
std::wstring WideFromText(const Text& text);
// A new BSTR (the caller frees it); throws std::bad_alloc when none can be allocated.
BSTR BstrFromText(const Text& text);

// Reads the user's decimal and group separators from the locale into the number format
// the core reads and writes numbers in.
void LoadUserNumberFormat();

}  // namespace fiscal::packaging
