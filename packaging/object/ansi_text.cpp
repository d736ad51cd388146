#include "packaging/object/ansi_text.h"

#include <climits>
#include <new>

#include "platform/number_format.h"

namespace fiscal::packaging {

namespace {

bool AnsiIsSingleByte() {
  CPINFO info{};
  return GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 1;
}

int ClampLength(std::size_t length) {
  return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// One UTF-16 unit to one byte on a multi-byte code page: a unit that needs two bytes,
// or none, becomes "?".
char UnitToByte(wchar_t unit) {
  char bytes[4] = {};
  const int n = WideCharToMultiByte(CP_ACP, 0, &unit, 1, bytes, sizeof bytes, nullptr, nullptr);
  return n == 1 ? bytes[0] : '?';
}

// One byte to one UTF-16 unit on a multi-byte code page: a lead byte on its own becomes
// the code page's default.
wchar_t ByteToUnit(char byte) {
  wchar_t unit = L'?';
  if (MultiByteToWideChar(CP_ACP, 0, &byte, 1, &unit, 1) != 1) unit = L'?';
  return unit;
}

}  // namespace

Text TextFromWide(const wchar_t* text, std::size_t length) {
  if (text == nullptr || length == 0) return Text();
  const int units = ClampLength(length);
  if (AnsiIsSingleByte()) {
    const int n = WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      Text out(static_cast<std::size_t>(n), '\0');
      if (WideCharToMultiByte(CP_ACP, 0, text, units, &out[0], n, nullptr, nullptr) == n) {
        return out;
      }
    }
  }
  Text out;
  out.reserve(static_cast<std::size_t>(units));
  for (int i = 0; i < units; ++i) out.push_back(UnitToByte(text[i]));
  return out;
}

Text TextFromWide(const wchar_t* text) {
  return text == nullptr ? Text() : TextFromWide(text, wcslen(text));
}

Text TextFromBstr(BSTR text) {
  return TextFromWide(text, text == nullptr ? 0 : SysStringLen(text));
}

std::wstring WideFromText(const Text& text) {
  if (text.empty()) return std::wstring();
  const int bytes = ClampLength(text.size());
  if (AnsiIsSingleByte()) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
    if (n == bytes) {
      std::wstring out(static_cast<std::size_t>(n), L'\0');
      if (MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, &out[0], n) == n) return out;
    }
  }
  std::wstring out;
  out.reserve(static_cast<std::size_t>(bytes));
  for (int i = 0; i < bytes; ++i) out.push_back(ByteToUnit(text[static_cast<std::size_t>(i)]));
  return out;
}

BSTR BstrFromText(const Text& text) {
  const std::wstring wide = WideFromText(text);
  if (wide.size() > static_cast<std::size_t>(UINT_MAX / sizeof(wchar_t))) throw std::bad_alloc();
  BSTR out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (out == nullptr) throw std::bad_alloc();
  return out;
}

void LoadUserNumberFormat() {
  // The separator as one byte of the code page, or nothing when the locale's separator
  // is longer than one character or has no byte of its own (as U+202F in some locales).
  auto read = [](LCTYPE what) -> char {
    wchar_t value[8] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, what, value, 8) != 2) return '\0';  // 1 char + NUL
    char byte = '\0';
    BOOL used_default = FALSE;
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, value, 1, &byte, 1, nullptr,
                            &used_default) != 1 ||
        used_default) {
      return '\0';
    }
    return byte;
  };
  NumberFormat format;
  if (const char decimal = read(LOCALE_SDECIMAL); decimal != '\0') format.decimal = decimal;
  const char group = read(LOCALE_STHOUSAND);
  if (group != '\0' && group != format.decimal) {
    format.group = group;
  } else if (format.group == format.decimal) {
    format.group = ' ';  // a blank, never a second decimal separator
  }
  SetNumberFormat(format);
}

}  // namespace fiscal::packaging
