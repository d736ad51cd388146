/*
 * Splits a reply into fields and decodes status words. SplitReply calls TakeField on a shrinking
 * copy of the reply. ReadStatusWord passes each digit through StatusDigit, SpellHexDigit,
 * SpelledDigitValue and DigitBits in that order, since the value step accepts decimal digits
 * alone.
 */
#include "link/reply.h"

#include "link/frame.h"

namespace fiscal {

Text TakeField(Text& rest) {
  // Positions below are 0-based indices; `from` is the index just after the first FS
  // (0 when there is none), where the field starts.
  const std::size_t first_fs = rest.find(kFS);
  const std::size_t from = first_fs == Text::npos ? 0 : first_fs + 1;
  std::size_t to = rest.find(kFS, from);
  if (to == Text::npos) to = rest.find(kETX, from);
  if (to == Text::npos) return Text();
  Text field = rest.substr(from, to - from);
  // Once rest starts with the ETX and holds no FS, the next call finds an empty field at index 0
  // and erases nothing, so later fields come out empty too.
  rest.erase(0, to);  // rest now starts with the FS or ETX that ended the field
  return field;
}

ReplyFields SplitReply(const Text& reply) {
  ReplyFields fields;
  fields.whole = reply;
  Text rest = reply;
  for (int n = 1; n <= kReplyFields; ++n) fields.field[n] = TakeField(rest);
  return fields;
}

Text StatusDigit(const Text& word, int position) {
  const auto at = static_cast<std::size_t>(position);
  // A negative position turns into a huge size_t and fails the upper bound.
  return at >= 1 && at <= word.size() ? word.substr(at - 1, 1) : Text();
}

void SpellHexDigit(Text& digit) {
  if (digit.size() == 1 && digit[0] >= 'A' && digit[0] <= 'F') {
    // 'C' becomes "12"; units is computed first because digit is overwritten next.
    const char units = static_cast<char>('0' + (digit[0] - 'A'));
    digit = "1";
    digit += units;
  }
}

int SpelledDigitValue(const Text& digit) {
  if (digit.empty() || digit.size() > 2) return -1;
  int n = 0;
  for (char c : digit) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::array<bool, 4> DigitBits(int n) {
  std::array<bool, 4> bits{};
  for (int k = 0; k < 4; ++k) bits[k] = (n / (1 << k)) % 2 != 0;
  return bits;
}

StatusWord ReadStatusWord(const Text& word) {
  StatusWord status;
  // "0600" sets flags 9 and 10. A word shorter than four characters stops at once with flags_read
  // at 0.
  for (int position = kStatusDigits; position >= 1; --position) {
    Text digit = StatusDigit(word, position);
    SpellHexDigit(digit);
    const int n = SpelledDigitValue(digit);
    if (n < 0) break;
    for (bool bit : DigitBits(n)) status.flag[status.flags_read++] = bit;
  }
  return status;
}

int HeadSequence(const Text& reply) {
  if (reply.size() < 2 || reply[0] != kSTX) return -1;
  const int byte = static_cast<unsigned char>(reply[1]);
  return byte >= kMinSequence && byte <= kMaxSequence ? byte : -1;
}

bool HeadCarries(const Text& reply, int sequence) {
  return HeadSequence(reply) == sequence;
}

}  // namespace fiscal
