#pragma once
// The paper of the virtual printer: how its lines are laid out, and the files they go to.
//
// The receipt station prints on a roll 40 characters wide; the slip station on forms
// of the same width. Amounts are printed as the customer reads them: "1.234,56".
// A text may start with attribute bytes: 0xF1 double width, 0xF8 bold, 0xF9 double
// width and bold, 0xF2 centred. A plain-text file cannot show bold; double width shows
// as letters spaced out, which takes the room a double-width line takes on paper.
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace fiscal::sim {

inline constexpr std::size_t kPaperWidth = 40;

enum class Station { kRoll, kSlip };

struct PrintedLine {
  Station station = Station::kRoll;
  std::string text;  // bytes as the printer got them (single-byte code page)
};

// 123456 -> "1.234,56"; -5 -> "-0,05".
std::string Money(int64_t cents);
// 2500 thousandths -> "2,500".
std::string Quantity(int64_t thousandths);
// 1600 hundredths -> "16,00".
std::string Percent(int64_t hundredths);
// An amount in Spanish words, as a cheque writes it: 123450 -> "MIL DOSCIENTOS TREINTA
// Y CUATRO CON 50/100" (whole units below 10^12).
std::string AmountInWords(int64_t cents);

// `left` and `right` on one line, `right` flush with the right edge; on two lines when
// they do not fit on one.
std::vector<std::string> Columns(std::string_view left, std::string_view right);
std::string Centred(std::string_view text);
std::string Rule();
std::string CutMark();

// A text with its attribute bytes taken off the front.
struct Styled {
  std::string text;
  bool wide = false;
  bool bold = false;
  bool centred = false;
};
Styled ReadAttributes(std::string_view text);
// The lines a styled text takes on the paper, broken at spaces where it can be.
std::vector<std::string> Render(const Styled& text);
// The characters a styled text takes on the paper.
std::size_t Width(const Styled& text);

// A station's paper: every line appended to a file (when one is given) and shown on a
// terminal (when one is given), in UTF-8 so that a person can read it.
class PaperFile {
 public:
  PaperFile() = default;
  // Throws std::runtime_error when the file cannot be opened.
  PaperFile(const std::string& path, std::ostream* show, std::string show_prefix);
  void Print(const std::string& line);

 private:
  std::ofstream file_;
  std::ostream* show_ = nullptr;
  std::string show_prefix_;
};

// The bytes of the printer's single-byte code page as UTF-8 (control bytes as "?").
std::string ToUtf8(std::string_view bytes);

}  // namespace fiscal::sim
