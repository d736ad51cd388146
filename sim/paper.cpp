/*
 * Turns numbers and texts into lines for 40-column paper and writes those lines out. Amounts,
 * quantities and percentages share one integer formatter, and cheque wording is built from word
 * tables in groups of three digits. Styled text goes through ReadAttributes, which strips the
 * leading attribute bytes, and then Render, which breaks it into lines. Layout counts bytes of the
 * single-byte code page, so ToUtf8 has to come last; PaperFile::Print applies it as it writes.
 */
#include "sim/paper.h"

#include <stdexcept>

namespace fiscal::sim {

namespace {

// Cast to char because the bytes are compared with plain char values: where char is signed, 0xF1
// as an int would not equal the same byte read from a string.
constexpr char kWide = static_cast<char>(0xF1);
constexpr char kBold = static_cast<char>(0xF8);
constexpr char kWideBold = static_cast<char>(0xF9);
constexpr char kCentred = static_cast<char>(0xF2);

// Works on the integer digit by digit, so no rounding creeps in. For -5 with two decimals the loop
// takes 5 and then 0, giving the fraction "05" and the whole part 0: "-0,05".
std::string WithDecimals(int64_t value, int decimals, bool thousands) {
  const bool negative = value < 0;
  // In unsigned arithmetic, so that the most negative value is printed too.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string fraction;
  for (int i = 0; i < decimals; ++i) {
    fraction.insert(fraction.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  }
  std::string whole = std::to_string(magnitude);
  if (thousands) {
    // Runs from right to left so that a dot already inserted does not shift the positions still to
    // come: "1234567" becomes "1234.567", then "1.234.567".
    for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(at, ".");
  }
  return (negative ? "-" : "") + whole + (decimals > 0 ? "," + fraction : "");
}

// Puts spaces between characters and none at the end, so n characters take 2n - 1 columns.
std::string Spaced(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

// The index is the number itself. The table runs to 29 because Spanish writes those as one word;
// from 30 on, Below1000 joins tens and units with " Y ".
const char* const kUnits[] = {"",
                              "UNO",
                              "DOS",
                              "TRES",
                              "CUATRO",
                              "CINCO",
                              "SEIS",
                              "SIETE",
                              "OCHO",
                              "NUEVE",
                              "DIEZ",
                              "ONCE",
                              "DOCE",
                              "TRECE",
                              "CATORCE",
                              "QUINCE",
                              "DIECISEIS",
                              "DIECISIETE",
                              "DIECIOCHO",
                              "DIECINUEVE",
                              "VEINTE",
                              "VEINTIUNO",
                              "VEINTIDOS",
                              "VEINTITRES",
                              "VEINTICUATRO",
                              "VEINTICINCO",
                              "VEINTISEIS",
                              "VEINTISIETE",
                              "VEINTIOCHO",
                              "VEINTINUEVE"};
const char* const kTens[] = {"",          "",        "",        "TREINTA", "CUARENTA",
                             "CINCUENTA", "SESENTA", "SETENTA", "OCHENTA", "NOVENTA"};
const char* const kHundreds[] = {
    "",           "CIENTO",      "DOSCIENTOS",  "TRESCIENTOS", "CUATROCIENTOS",
    "QUINIENTOS", "SEISCIENTOS", "SETECIENTOS", "OCHOCIENTOS", "NOVECIENTOS"};

// An empty word adds nothing, not even a space, so the zero entries of the tables leave no gap in
// the text.
void Append(std::string& text, const std::string& word) {
  if (word.empty()) return;
  if (!text.empty()) text += ' ';
  text += word;
}

// 1 to 999; "UN" for "UNO" before a noun (MIL, MILLONES).
std::string Below1000(int n, bool before_noun) {
  std::string text;
  // Exactly 100 is "CIEN"; 101 to 199 take "CIENTO" from the table.
  if (n == 100) return "CIEN";
  Append(text, kHundreds[n / 100]);
  const int rest = n % 100;
  std::string tail;
  if (rest < 30) {
    tail = kUnits[rest];
  } else {
    tail = kTens[rest / 10];
    if (rest % 10 != 0) tail += std::string(" Y ") + kUnits[rest % 10];
  }
  // Drops the final O, also at the end of a compound: 21 gives "VEINTIUN" and 31 gives "TREINTA Y
  // UN". 11 ends in "ONCE" and is untouched.
  if (before_noun && tail.size() >= 3 && tail.compare(tail.size() - 3, 3, "UNO") == 0) {
    tail.resize(tail.size() - 1);
  }
  Append(text, tail);
  return text;
}

}  // namespace

std::string AmountInWords(int64_t cents) {
  const int64_t whole = cents / 100;
  // With whole units below 10^12 this stays under 1000000, which keeps both halves passed to
  // Below1000 under 1000 and inside its tables. 210000100 cents splits into 2, 100 and 1: "DOS
  // MILLONES CIEN MIL UNO CON 00/100".
  const int millions = static_cast<int>(whole / 1000000);
  const int thousands = static_cast<int>(whole / 1000 % 1000);
  const int units = static_cast<int>(whole % 1000);
  std::string text;
  if (millions == 1) {
    Append(text, "UN MILLON");
  } else if (millions > 1) {
    // Thousands of millions: "MIL DOSCIENTOS MILLONES".
    std::string m;
    if (millions >= 1000)
      Append(m, millions / 1000 == 1 ? "MIL" : Below1000(millions / 1000, true) + " MIL");
    if (millions % 1000 != 0) Append(m, Below1000(millions % 1000, true));
    Append(text, m + " MILLONES");
  }
  if (thousands == 1) {
    Append(text, "MIL");
  } else if (thousands > 1) {
    Append(text, Below1000(thousands, true) + " MIL");
  }
  if (units != 0) Append(text, Below1000(units, false));
  if (text.empty()) text = "CERO";
  const int fraction = static_cast<int>(cents % 100);
  return text + " CON " + (fraction < 10 ? "0" : "") + std::to_string(fraction) + "/100";
}

std::string Money(int64_t cents) {
  return WithDecimals(cents, 2, true);
}

std::string Quantity(int64_t thousandths) {
  return WithDecimals(thousandths, 3, true);
}

std::string Percent(int64_t hundredths) {
  return WithDecimals(hundredths, 2, false);
}

std::vector<std::string> Columns(std::string_view left, std::string_view right) {
  // The 1 demands at least one space between the two: 30 and 9 characters share a line, 30 and 10
  // take two. Neither text is ever cut, so one longer than the paper stays too long.
  if (left.size() + 1 + right.size() <= kPaperWidth) {
    return {std::string(left) + std::string(kPaperWidth - left.size() - right.size(), ' ') +
            std::string(right)};
  }
  const std::size_t pad = right.size() < kPaperWidth ? kPaperWidth - right.size() : 0;
  return {std::string(left), std::string(pad, ' ') + std::string(right)};
}

std::string Centred(std::string_view text) {
  if (text.size() >= kPaperWidth) return std::string(text);
  // An odd remainder leaves the extra column on the right: 3 characters get 18 spaces before them
  // and 19 columns after.
  return std::string((kPaperWidth - text.size()) / 2, ' ') + std::string(text);
}

std::string Rule() {
  return std::string(kPaperWidth, '-');
}

std::string CutMark() {
  return "- - - - - - - - - 8< - - - - - - - - - -";
}

// Attributes add up in any order, so wide followed by bold equals the combined byte. Reading stops
// at the first other byte, and attribute bytes after that stay in the text.
Styled ReadAttributes(std::string_view text) {
  Styled styled;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kWide) {
      styled.wide = true;
    } else if (c == kBold) {
      styled.bold = true;
    } else if (c == kWideBold) {
      styled.wide = styled.bold = true;
    } else if (c == kCentred) {
      styled.centred = true;
    } else {
      break;
    }
  }
  styled.text = std::string(text.substr(i));
  return styled;
}

std::size_t Width(const Styled& text) {
  // Empty text is answered here because 0 * 2 - 1 would wrap round to a huge unsigned number.
  if (!text.wide || text.text.empty()) return text.text.size();
  return text.text.size() * 2 - 1;
}

std::vector<std::string> Render(const Styled& text) {
  // 20 wide characters spaced out take 39 columns, the most that fits.
  const std::size_t room = text.wide ? kPaperWidth / 2 : kPaperWidth;
  std::vector<std::string> lines;
  std::string_view rest = text.text;
  while (true) {
    std::string_view line = rest;
    if (line.size() > room) {
      // The search includes position room itself, so a word ending exactly at the edge stays
      // whole. With no space, or just one at position 0, the line is cut hard at room, which
      // guarantees progress.
      const std::size_t space = rest.rfind(' ', room);
      line = rest.substr(0, space != std::string_view::npos && space > 0 ? space : room);
    }
    std::string shown = text.wide ? Spaced(line) : std::string(line);
    lines.push_back(text.centred ? Centred(shown) : shown);
    // Spaces at a break are dropped so the next line starts with a word. Empty text still yields
    // one empty line.
    rest.remove_prefix(line.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) return lines;
  }
}

std::string ToUtf8(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0xA0) {
      // Bytes from 0xA0 up equal their Unicode code points and need two UTF-8 bytes: 0xE9 becomes
      // 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    } else if (b < 0x20 || b >= 0x7F) {
      out += '?';
    } else {
      out += c;
    }
  }
  return out;
}

PaperFile::PaperFile(const std::string& path, std::ostream* show, std::string show_prefix)
    : show_(show), show_prefix_(std::move(show_prefix)) {
  // With no path the file stays closed, and Print then skips it and serves the terminal alone.
  if (path.empty()) return;
  file_.open(path, std::ios::app | std::ios::binary);
  if (!file_) throw std::runtime_error("cannot open " + path + " for the paper");
}

void PaperFile::Print(const std::string& line) {
  const std::string text = ToUtf8(line);
  // Flushed line by line, so another program reading the file sees the paper as it is printed.
  if (file_.is_open()) file_ << text << '\n' << std::flush;
  if (show_ != nullptr) *show_ << show_prefix_ << text << std::endl;
}

}  // namespace fiscal::sim
