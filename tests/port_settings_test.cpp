// The port values every backend checks alike: the Settings text, read into its fields
// (the speed only as a number: which speeds exist is each backend's to say), and the
// port number range.
#include "platform/port_settings.h"

#include <gtest/gtest.h>

#include "base/automation_error.h"
#include "platform/port.h"

namespace fiscal {
namespace {

// Runs each row through ParseLineSettings and compares the parsed fields, then feeds the same
// result to BitsPerCharacter. SCOPED_TRACE puts the row's text into a failure message.
TEST(PortSettings, ReadsTheFourFields) {
  struct Case {
    const char* text;
    uint32_t baud;
    Parity parity;
    int data_bits;
    StopBits stop_bits;
    // Start bit, data bits, a parity bit unless the parity is None, and the stop bits, rounded up
    // to whole bits: "300,m,5,1.5" gives 1 + 5 + 1 + 1.5 = 8.5, so 9.
    int bits_per_character;
  };
  // The parity letter is taken in either case and blanks around a field are ignored. A speed of
  // seven digits still passes, though no device may offer it.
  const Case cases[] = {
      {"9600,n,8,1", 9600, Parity::None, 8, StopBits::One, 10},
      {"19200,E,7,2", 19200, Parity::Even, 7, StopBits::Two, 11},
      {"300,m,5,1.5", 300, Parity::Mark, 5, StopBits::OneAndHalf, 9},
      {"14400,o,6,1", 14400, Parity::Odd, 6, StopBits::One, 9},
      {" 4800 , S , 8 , 2 ", 4800, Parity::Space, 8, StopBits::Two, 12},
      {"9999999,N,8,1", 9999999, Parity::None, 8, StopBits::One, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LineSettings line = ParseLineSettings(c.text);
    EXPECT_EQ(line.baud, c.baud);
    EXPECT_EQ(line.parity, c.parity);
    EXPECT_EQ(line.data_bits, c.data_bits);
    EXPECT_EQ(line.stop_bits, c.stop_bits);
    EXPECT_EQ(BitsPerCharacter(line), c.bits_per_character);
  }
}

// Wrong field counts, empty fields, signs, eight-digit speeds and values out of range must all end
// in the same error. "1.0" is refused although "1" and "1.5" are stop bits.
TEST(PortSettings, MalformedTextIsInvalidPropertyValue) {
  for (const char* bad :
       {"", "9600", "9600,n,8", "9600,n,8,1,", "9600,n,8,1,1", ",n,8,1", "x,n,8,1", "-9600,n,8,1",
        "12345678,n,8,1", "9600,q,8,1", "9600,,8,1", "9600,nn,8,1", "9600,n,4,1", "9600,n,9,1",
        "9600,n,88,1", "9600,n,8,3", "9600,n,8,1.0", "9600,n,8,"}) {
    SCOPED_TRACE(bad);
    try {
      ParseLineSettings(bad);
      // Reached only when nothing was thrown; it records the failure without leaving the loop, so
      // the remaining texts are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrInvalidPropertyValue);
      EXPECT_EQ(e.description(), "Invalid property value");
    }
  }
}

// Both limits are themselves valid port numbers; zero, negatives and 256 upwards are not.
TEST(PortSettings, PortNumberRange) {
  for (int16_t good : {kMinCommPort, int16_t{2}, kMaxCommPort}) {
    EXPECT_NO_THROW(CheckCommPort(good)) << good;
  }
  for (int16_t bad : {int16_t{0}, int16_t{-1}, int16_t{256}, int16_t{32767}}) {
    try {
      CheckCommPort(bad);
      ADD_FAILURE() << bad;
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrInvalidPort);
      EXPECT_EQ(e.description(), "Invalid Port Number");
    }
  }
}

}  // namespace
}  // namespace fiscal
