// Request frames, checksum, sequence rule and the cut of a reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rounding.h"
#include "base/text.h"
#include "link/frame.h"

namespace fiscal {
namespace {

// Appends code by code, so a zero byte does not end the text and codes above 127 need no cast at
// the call.
Text Bytes(std::initializer_list<int> codes) {
  Text t;
  for (int c : codes) t += static_cast<char>(c);
  return t;
}

// The sum is kept beside its four hex digits so that a failure shows whether the adding or the
// formatting went wrong.
struct FrameCase {
  const char* name;
  Text body;
  int sequence;
  Text frame;  // up to the ETX
  unsigned sum;
  Text checksum;
};

// The sum covers the whole frame, STX and ETX included: for "E" with sequence 36 it is 2 + 36 + 69
// + 3 = 110, or 006E. An empty body still leaves 2 + 36 + 3 = 41.
TEST(LinkFrame, WorkedExamples) {
  const std::vector<FrameCase> cases = {
      {"close", "E", 36, Bytes({0x02, 0x24, 0x45, 0x03}), 110, "006E"},
      {"fields", Bytes({'9', 0x1C, 'X', 0x1C, 'P'}), 36,
       Bytes({0x02, 0x24, 0x39, 0x1C, 0x58, 0x1C, 0x50, 0x03}), 322, "0142"},
      {"empty marks", Bytes({64, 0x1C, 0x7F, 0x1C, 0x7F}), 70,
       Bytes({0x02, 0x46, 0x40, 0x1C, 0x7F, 0x1C, 0x7F, 0x03}), 449, "01C1"},
      {"empty body", "", 36, Bytes({0x02, 0x24, 0x03}), 41, "0029"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Text frame = RequestFrame(c.body, c.sequence);
    EXPECT_EQ(frame, c.frame);
    EXPECT_EQ(ByteSum(frame), c.sum);
    EXPECT_EQ(Checksum(frame), c.checksum);
  }
  // On the line: frame and checksum, as in the last column of the examples.
  EXPECT_EQ(RequestFrame("E", 36) + Checksum(RequestFrame("E", 36)),
            Bytes({0x02, 0x24, 0x45, 0x03, 0x30, 0x30, 0x36, 0x45}));
}

TEST(LinkFrame, ChecksumEdges) {
  // Bytes above 127 count with their code, not as negative values.
  EXPECT_EQ(ByteSum(Bytes({241})), 241u);
  EXPECT_EQ(Checksum(Bytes({0x02, 0x24, 241, 0x03})), "011A");  // 2 + 36 + 241 + 3 = 282
  // A sum of 65827 (0x10123) keeps its four lowest digits.
  Text big(258, static_cast<char>(255));  // 65790
  big += static_cast<char>(37);           // 65827
  EXPECT_EQ(Checksum(big), "0123");
  // Exactly 65536 wraps to zero, and the digits are upper case with leading zeros.
  Text wrap(256, static_cast<char>(0));
  wrap += Text(256, static_cast<char>(255));  // 65280
  wrap += Text(1, static_cast<char>(0));
  // 65280 + 255 + 1 = 65536. The zero bytes lengthen the text without adding to the sum.
  wrap += Bytes({255, 1});  // 65536
  EXPECT_EQ(Checksum(wrap), "0000");
  EXPECT_EQ(Checksum(Bytes({0xAB, 0xCD})), "0178");
  EXPECT_EQ(Checksum(Text(255, static_cast<char>(0xFF)) + Bytes({254})), "FEFF");  // 65279
}

TEST(LinkFrame, SameBodyDifferentSequenceDiffersInSequenceByteAndChecksumOnly) {
  const Text a = RequestFrame("E", 40) + Checksum(RequestFrame("E", 40));
  const Text b = RequestFrame("E", 41) + Checksum(RequestFrame("E", 41));
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Index 0 is the STX, 1 the sequence, 2 the body and 3 the ETX; the checksum starts at 4. Its
    // digits only may differ: the sums 114 and 115 give 0072 and 0073, which share three digits.
    const bool may_differ = i == 1 || i >= 4;
    if (!may_differ) {
      EXPECT_EQ(a[i], b[i]) << "at " << i;
    }
  }
  EXPECT_NE(a[1], b[1]);
  EXPECT_NE(a.substr(4), b.substr(4));
}

// Ties go to the even neighbour, so 35.5 and 36.5 both give 36. The sequence rule and the exchange
// deadline depend on this.
TEST(LinkFrame, RoundHalfEven) {
  const std::vector<std::pair<double, double>> cases = {
      {0.5, 0.0},         {1.5, 2.0},   {2.5, 2.0},   {2.4999, 2.0},
      {2.5001, 3.0},      {35.5, 36.0}, {36.5, 36.0}, {86409.5, 86410.0},
      {86410.5, 86410.0}, {-0.5, 0.0},  {7.0, 7.0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(RoundHalfEven(in), out) << in;
}

TEST(LinkFrame, SequenceOfANewInstance) {
  // At second s the first request carries 36 + s for s <= 33 and 1 + s otherwise.
  for (int s = 0; s < 60; ++s) {
    const int16_t n = NextSequence(0, [s] { return s; });
    // The two branches meet at the limits of the range: second 33 gives 69 and second 34 gives 35.
    EXPECT_EQ(n, s <= 33 ? 36 + s : 1 + s) << "second " << s;
  }
  EXPECT_EQ(NextSequence(0, [] { return 7; }), 43);   // "+"
  EXPECT_EQ(NextSequence(0, [] { return 40; }), 41);  // ")"
}

// After 70 the value is (71 + second) / 2 with ties to even: second 0 gives 35.5, hence 36, and
// second 2 gives 36.5, also 36.
TEST(LinkFrame, SequenceAfterSeventy) {
  const std::vector<std::pair<int, int>> cases = {{0, 36}, {1, 36}, {2, 36}, {3, 37},
                                                  {4, 38}, {5, 38}, {6, 38}, {59, 65}};
  for (const auto& [second, expected] : cases) {
    // A structured binding cannot be captured by a lambda before C++20, hence the copy.
    const int s = second;
    EXPECT_EQ(NextSequence(70, [s] { return s; }), expected) << "second " << s;
  }
  // Everything else just counts up, and 32..34 never come out of the rule.
  EXPECT_EQ(NextSequence(36, [] { return 0; }), 37);
  EXPECT_EQ(NextSequence(69, [] { return 0; }), 70);
  for (int s = 0; s < 60; ++s) {
    for (int start : {0, 70}) {
      const int16_t n = NextSequence(static_cast<int16_t>(start), [s] { return s; });
      EXPECT_GE(n, 35);
      EXPECT_LE(n, 70);
    }
  }
}

TEST(LinkFrame, SequenceAsksTheClockEachRound) {
  // From a value far out of range the rule takes several rounds, asking the seconds each.
  int asked = 0;
  // The comma operator counts the call and still returns a constant 10, so only the number of
  // rounds varies.
  const int16_t n = NextSequence(-100, [&asked] { return ++asked, 10; });
  EXPECT_GE(asked, 2);
  EXPECT_GE(n, 32);
  EXPECT_LE(n, 70);
  // Nine halvings lead from 32768 to 64. The first step already exceeds int16_t, so the rule must
  // count in a wider type.
  EXPECT_EQ(NextSequence(32767, [] { return 0; }), 64);  // 32768 halved down to 64
}

// Fractions are cut off, not rounded: 86399.99 must give 59, never 60.
TEST(LinkFrame, SecondsOfMinute) {
  EXPECT_EQ(SecondsOfMinute(0.0), 0);
  EXPECT_EQ(SecondsOfMinute(43207.9), 7);
  EXPECT_EQ(SecondsOfMinute(86399.99), 59);
}

TEST(LinkFrame, CutOfTheReply) {
  // The checksum 1A2B does not match this frame, whose sum is 550 (0226): the cut goes by position
  // and does not verify it.
  const Text reply =
      Bytes({2}) + "$E" + Bytes({28}) + "0000" + Bytes({28}) + "0000" + Bytes({3}) + "1A2B";
  struct Case {
    const char* name;
    Text received;
    Text expected;
  };
  // The leading "0" is what Entrada holds before the first block is added. The last case fixes the
  // order: the end is four characters past the ETX, counted before anything ahead of the STX is
  // dropped. Dropping first would lose the ETX and keep the "x".
  const std::vector<Case> cases = {
      {"exact", "0" + reply, reply},
      {"busy bytes before", "0" + Bytes({18, 18, 18, 18}) + reply, reply},
      {"garbage before and after", "0xyz" + reply + "tail", reply},
      {"no STX", "0ab" + Bytes({3}) + "1234zz", "0ab" + Bytes({3}) + "1234"},
      {"fewer than four after the ETX", "0" + Bytes({2, 3}) + "12", Bytes({2, 3}) + "12"},
      {"no ETX", "0" + Bytes({2}) + "abc", Bytes({2}) + "abc"},
      {"second frame dropped", "0" + reply + reply, reply},
      {"STX only inside the checksum", "0" + Bytes({3}) + "1" + Bytes({2}) + "34x",
       Bytes({2}) + "34"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutReply(c.received), c.expected) << c.name;
}

// Counts the characters after the first ETX, or the whole block when it has none. The last case
// gives 6; counting from the second ETX would give 1.
TEST(LinkFrame, BlockTail) {
  EXPECT_EQ(BlockTail("abcd"), 4u);
  EXPECT_EQ(BlockTail(Bytes({2, 3})), 0u);
  EXPECT_EQ(BlockTail(Bytes({2, 3}) + "12"), 2u);
  EXPECT_EQ(BlockTail(Bytes({2, 3}) + "1234" + Bytes({3}) + "x"), 6u);
}

// "<" is itself written as <3C>, so a literal one cannot be mistaken for the start of a code.
TEST(LinkFrame, Printable) {
  EXPECT_EQ(Printable(Bytes({2}) + "$E" + Bytes({3}) + "006E"), "<02>$E<03>006E");
  EXPECT_EQ(Printable(Bytes({0xF1, 0x7F, '<', ' '})), "<F1><7F><3C> ");
}

TEST(LinkFrame, FromPrintableUndoesPrintable) {
  Text every;
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  EXPECT_EQ(FromPrintable(Printable(every)), every);
  EXPECT_EQ(FromPrintable("a<1c>b<1C>"), Bytes({'a', 0x1C, 'b', 0x1C}));
  // G is no hex digit, "<12 " has no closing bracket and "<>" has no digits.
  EXPECT_EQ(FromPrintable("<1G> <12 <>"), "<1G> <12 <>");  // not the notation: as it is
}

}  // namespace
}  // namespace fiscal
