/*
 * Checks the pictures that stand for the controls at design time by examining their pixels instead
 * of comparing them with stored images. Small helpers reduce a picture to its set of colours, a
 * count of one colour or a text drawing, and the tests set bounds on those results. The lettered
 * pictures are checked for size, frame and balance of ink, the icons for depth and transparency. A
 * last test pins the registration flags. The text drawing also goes into failure messages, so a
 * bad picture can be seen in the log.
 */
#include "control/design_picture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace fiscal {
namespace {

std::set<std::tuple<int, int, int>> ColoursOf(const Picture& p) {
  std::set<std::tuple<int, int, int>> colours;
  for (const Rgb& c : p.pixels) colours.insert({c.r, c.g, c.b});
  return colours;
}

int Count(const Picture& p, Rgb colour) {
  int n = 0;
  for (const Rgb& c : p.pixels) n += c == colour ? 1 : 0;
  return n;
}

// The picture as text, one character a pixel, for failure messages.
std::string Render(const Picture& p, Rgb ink) {
  std::string out;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) out += p.at(x, y) == ink ? '#' : '.';
    out += '\n';
  }
  return out;
}

struct MarkCase {
  ControlClass cls;
  Rgb ink;
  Rgb ground;
};

TEST(DesignPicture, EachClassShowsItsLetteringInItsColours) {
  const MarkCase cases[] = {{ControlClass::KR40, kBlue, kWhite},
                            {ControlClass::VS90, kWhite, kDarkBlue}};
  for (Edition edition : {Edition::Newer, Edition::Older}) {
    for (const auto& c : cases) {
      const Picture& p = DesignPicture(edition, c.cls);
      ASSERT_EQ(p.width, 32);
      ASSERT_EQ(p.height, 32);
      ASSERT_EQ(p.pixels.size(), 32u * 32u);
      EXPECT_EQ(p.bits_per_pixel, 4);
      EXPECT_FALSE(p.has_transparent);
      EXPECT_EQ(ColoursOf(p).size(), 2u);
      // A frame in the lettering colour, and more ground than ink inside it.
      for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(p.at(i, 0), c.ink);
        EXPECT_EQ(p.at(i, 31), c.ink);
        EXPECT_EQ(p.at(0, i), c.ink);
        EXPECT_EQ(p.at(31, i), c.ink);
      }
      EXPECT_EQ(p.at(1, 1), c.ground);
      // The frame takes 4 * 32 - 4 = 124 pixels, as each corner belongs to two sides. Without it,
      // what is left is the lettering alone.
      const int ink = Count(p, c.ink) - 124;
      EXPECT_GT(ink, 100) << Render(p, c.ink);
      EXPECT_LT(ink, Count(p, c.ground));
    }
  }
  // Each picture is drawn with its own ink as '#', so a difference comes from the shape of the
  // letters and not from the swapped colours.
  EXPECT_NE(Render(DesignPicture(Edition::Newer, ControlClass::KR40), kBlue),
            Render(DesignPicture(Edition::Newer, ControlClass::VS90), kWhite));
}

TEST(DesignPicture, TheNewerVS90CarriesAPrinterIconIn256Colours) {
  const auto& icon = SecondDesignIcon(Edition::Newer);
  ASSERT_EQ(icon.size(), 2u);
  EXPECT_EQ(icon[0].width, 32);
  EXPECT_EQ(icon[0].height, 32);
  EXPECT_EQ(icon[1].width, 16);
  EXPECT_EQ(icon[1].height, 16);
  for (const Picture& p : icon) {
    EXPECT_EQ(p.bits_per_pixel, 8);
    EXPECT_EQ(p.pixels.size(), static_cast<size_t>(p.width * p.height));
    const auto colours = ColoursOf(p);
    EXPECT_GT(colours.size(), 4u);
    EXPECT_LE(colours.size(), 256u);
    ASSERT_TRUE(p.has_transparent);
    const int clear = Count(p, p.transparent);
    EXPECT_GT(clear, 0);
    // Less than half may be clear: under 512 of 1024 pixels in the large image and under 128 of
    // 256 in the small one.
    EXPECT_LT(clear, p.width * p.height / 2) << Render(p, p.transparent);
  }
}

TEST(DesignPicture, TheOlderVS90sSecondIconIsItsFirstPicture) {
  const auto& icon = SecondDesignIcon(Edition::Older);
  ASSERT_EQ(icon.size(), 1u);
  const Picture& first = DesignPicture(Edition::Older, ControlClass::VS90);
  EXPECT_EQ(icon[0].width, 32);
  EXPECT_EQ(icon[0].bits_per_pixel, 4);
  EXPECT_EQ(icon[0].pixels, first.pixels);
}

TEST(DesignPicture, TheControlsAreRegisteredInvisibleAtRunTime) {
  EXPECT_EQ(kMiscStatus, 0x20591u);
  // 0x591 is 0x400 + 0x191, so the bit is present in the full value.
  EXPECT_NE(kMiscStatus & kOleMiscInvisibleAtRuntime, 0u);
  EXPECT_EQ(kOleMiscInvisibleAtRuntime, 0x400u);
}

}  // namespace
}  // namespace fiscal
