#pragma once
// What a control shows at design time, as plain data for the packaging.
//
// At design time a control is a fixed 480 by 480 twips square (32 by 32 pixels at 96
// dots per inch) that paints its design picture: KR40 blue lettering on white, VS90
// white lettering on dark blue, each with a one-pixel frame in the lettering colour.
// Both libraries paint the same pictures. VS90 also carries a second icon: in the newer
// library a printer drawn in 256 colours at 32 by 32 and 16 by 16, in the older one the
// same 32 by 32, 16-colour mark as its first picture.
//
// While the host runs, the controls are invisible: the class is registered with
// kMiscStatus, which holds OLEMISC_INVISIBLEATRUNTIME.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/edition.h"

namespace fiscal {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Rgb& a, const Rgb& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
  }
  friend bool operator!=(const Rgb& a, const Rgb& b) { return !(a == b); }
};

// The colours of the pictures (all from the standard 16-colour palette).
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kDarkBlue{0, 0, 128};

struct Picture {
  int width = 0;
  int height = 0;
  // 4 for a 16-colour image, 8 for a 256-colour image: the pixels use at most
  // 2^bits_per_pixel distinct colours.
  int bits_per_pixel = 4;
  // When set, pixels of this colour are transparent (the icon's mask).
  bool has_transparent = false;
  Rgb transparent{};
  // Row-major, top row first: pixel (x, y) is pixels[y * width + x].
  std::vector<Rgb> pixels;

  const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The 32 by 32 design picture of a class.
const Picture& DesignPicture(Edition edition, ControlClass cls);

// The images of VS90's second design icon, largest first: newer library 32 by 32 and
// 16 by 16 at 8 bits per pixel; older library one 32 by 32 image, the first picture.
const std::vector<Picture>& SecondDesignIcon(Edition edition);

// Misc status registered for both classes (content aspect).
inline constexpr uint32_t kOleMiscRecomposeOnResize = 0x1;
inline constexpr uint32_t kOleMiscCantLinkInside = 0x10;
inline constexpr uint32_t kOleMiscInsideOut = 0x80;
inline constexpr uint32_t kOleMiscActivateWhenVisible = 0x100;
inline constexpr uint32_t kOleMiscInvisibleAtRuntime = 0x400;
inline constexpr uint32_t kOleMiscSetClientSiteFirst = 0x20000;
inline constexpr uint32_t kMiscStatus = kOleMiscSetClientSiteFirst | kOleMiscInvisibleAtRuntime |
                                        kOleMiscActivateWhenVisible | kOleMiscInsideOut |
                                        kOleMiscCantLinkInside | kOleMiscRecomposeOnResize;
static_assert(kMiscStatus == 0x20591);

}  // namespace fiscal
