#pragma once
// Reading a reply: its fields and its two status words.
//
// A reply is STX, a head (the sequence byte and the command byte, not used by the
// decoding), fields each preceded by FS, ETX and four checksum characters. Field 1 is the
// printer status word, field 2 the fiscal status word: four hexadecimal digits with
// upper-case letters, the most significant first, whose bit n is status flag n.
//
// These are the rules alone, over texts: the control applies them to its own properties
// one write at a time (control/reply_fields.cpp), stopping where a rule fails.
#include <array>
#include <cstddef>

#include "base/text.h"

namespace fiscal {

// Fields a reply gives to the reply properties.
inline constexpr int kReplyFields = 15;

// The next field of `rest`: the text after its first FS (from its start when it holds
// none) up to the next FS, or failing that the next ETX; `rest` then starts with the FS
// or ETX that ended the field. With neither, the empty text, and `rest` unchanged.
Text TakeField(Text& rest);

// A reply split as the reply properties take it.
struct ReplyFields {
  Text whole;                                  // the reply itself (Resp)
  std::array<Text, kReplyFields + 1> field{};  // field[1] .. field[15]; field[0] unused

  const Text& printer_status() const { return field[1]; }
  const Text& fiscal_status() const { return field[2]; }
};
ReplyFields SplitReply(const Text& reply);

// Status words, one digit at a time, the last digit (flags 0 to 3) first.
inline constexpr int kStatusDigits = 4;
// Character `position` (1 to 4) of `word`; the empty text beyond its end.
Text StatusDigit(const Text& word, int position);
// "A" to "F" (upper case only) spelled as the numbers "10" to "15"; anything else as it is.
void SpellHexDigit(Text& digit);
// The number a spelled digit stands for: only digits "0" to "9" make a number (the
// automation conversion of a one- or two-character text reads nothing else as one); -1
// for anything else.
int SpelledDigitValue(const Text& digit);
// Bit k of n, k from 0 to 3: n divided by 2 to the k, the fraction dropped, is odd.
std::array<bool, 4> DigitBits(int n);

// A status word read whole: flag n is bit n; `flags_read` counts the flags set from
// readable digits before the first unreadable one (16 when the word reads).
struct StatusWord {
  std::array<bool, 16> flag{};
  int flags_read = 0;
  bool readable() const { return flags_read == 16; }
  bool top_bit() const { return flag[15]; }
};
StatusWord ReadStatusWord(const Text& word);

// The head of a reply carries sequence byte `sequence` at its start: STX, then that byte.
bool HeadCarries(const Text& reply, int sequence);
// The sequence byte the head of a reply carries (32 to 70), or -1 when it carries none.
int HeadSequence(const Text& reply);

}  // namespace fiscal
