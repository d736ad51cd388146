#pragma once
// The toolbox bitmaps of the two classes: uncompressed 24-bit device-independent bitmaps
// of 16 by 15 pixels, a 40-byte header and 720 bytes of pixels (rows bottom-up, 48 bytes
// a row). KR40 has blue lettering on white, VS90 white lettering on dark blue.
#include <cstdint>
#include <vector>

#include "control/edition.h"

namespace fiscal::packaging {

inline constexpr int kToolboxWidth = 16;
inline constexpr int kToolboxHeight = 15;

// The resource data: header and pixels, 760 bytes.
std::vector<uint8_t> ToolboxBitmap(ControlClass cls);

// The same as a .bmp file (a 14-byte file header in front), as resource compilers read it.
std::vector<uint8_t> ToolboxBitmapFile(ControlClass cls);

}  // namespace fiscal::packaging
