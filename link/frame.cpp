/*
 * Builds requests, cuts replies out of what was received, and turns raw bytes into readable text
 * and back. RequestFrame ends at the ETX, and Checksum is meant to be taken over that finished
 * result. The functions keep no state between calls; NextSequence gets its seconds from a
 * callback.
 */
#include "link/frame.h"

#include <cmath>

#include "base/rounding.h"

namespace fiscal {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

uint16_t ByteSum(const Text& frame) {
  uint32_t sum = 0;
  // Plain char may be signed; without the cast a byte such as 0x80 would lower the sum by 128
  // instead of raising it.
  for (char c : frame) sum += static_cast<unsigned char>(c);
  return static_cast<uint16_t>(sum & 0xFFFFu);
}

Text Checksum(const Text& frame) {
  const uint16_t sum = ByteSum(frame);
  Text digits(4, '0');
  for (int i = 0; i < 4; ++i) digits[3 - i] = kHexDigits[(sum >> (4 * i)) & 0xF];
  return digits;
}

Text RequestFrame(const Text& body, int sequence) {
  Text frame;
  frame.reserve(body.size() + 3);
  frame += kSTX;
  frame += static_cast<char>(static_cast<unsigned char>(sequence));
  frame += body;
  frame += kETX;
  return frame;
}

int SecondsOfMinute(double time_of_day) {
  const double whole = std::floor(time_of_day);
  int s = static_cast<int>(std::fmod(whole, 60.0));
  // fmod keeps the sign of its first argument: -0.5 floors to -1, gives -1 here and becomes 59.
  if (s < 0) s += 60;
  return s;
}

int16_t NextSequence(int16_t current, const std::function<int()>& seconds) {
  // Computed in int: a 16-bit value plus one cannot overflow here, and the result is
  // always brought back into 32..70.
  int n = current + 1;
  while (n < kMinSequence || n > kMaxSequence) {
    n += seconds();
    // A sum of 32 to 34 is in range already, yet gets 35 added too: 11 + 22 = 33 becomes 68. From
    // 70, 71 + 20 = 91 halves to 45.5 and rounds to 46.
    if (n < 35) {
      n += 35;
    } else if (n > kMaxSequence) {
      n = static_cast<int>(RoundHalfEven(n / 2.0));
    }
  }
  return static_cast<int16_t>(n);
}

std::size_t BlockTail(const Text& block) {
  const std::size_t etx = block.find(kETX);
  if (etx == Text::npos) return block.size();
  return block.size() - (etx + 1);
}

Text CutReply(const Text& received) {
  Text cut = received;
  const std::size_t etx = cut.find(kETX);
  // A reply with fewer than four characters after its ETX is kept as it is.
  if (etx != Text::npos && etx + 5 < cut.size()) cut.resize(etx + 5);
  const std::size_t stx = cut.find(kSTX);
  if (stx != Text::npos) cut.erase(0, stx);
  return cut;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Text FromPrintable(const std::string& text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<' && i + 3 < text.size() && text[i + 3] == '>') {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // With the loop's own ++i this steps over the whole four-character group; a malformed
        // group falls through and is copied as plain text.
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

Text Printable(const Text& bytes) {
  Text out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '<') {
      out += ch;
    } else {
      out += '<';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
      out += '>';
    }
  }
  return out;
}

}  // namespace fiscal
