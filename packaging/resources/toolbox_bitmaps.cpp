/*
 * Draws a small two-colour toolbox picture for a control class and encodes it as a bitmap.
 * ToolboxBitmap marks the lit pixels in a grid, using the glyph table for the lettering, then
 * writes a header and the grid as 24-bit pixels. ToolboxBitmapFile calls it and puts a file header
 * in front. Everything is computed afresh on each call from constant tables.
 */
#include "packaging/resources/toolbox_bitmaps.h"

#include <cstddef>

namespace fiscal::packaging {

namespace {

// Glyphs of three by five pixels.
struct Glyph {
  char c;
  const char* rows[5];
};
constexpr Glyph kGlyphs[] = {
    {'K', {"X.X", "X.X", "XX.", "X.X", "X.X"}}, {'R', {"XX.", "X.X", "XX.", "X.X", "X.X"}},
    {'4', {"X.X", "X.X", "XXX", "..X", "..X"}}, {'0', {"XXX", "X.X", "X.X", "X.X", "XXX"}},
    {'V', {"X.X", "X.X", "X.X", "X.X", ".X."}}, {'S', {"XXX", "X..", "XXX", "..X", "XXX"}},
    {'9', {"XXX", "X.X", "XXX", "..X", "XXX"}},
};

// An unknown character falls back to the first glyph, K; the two labels used below contain only
// characters that the table has.
const Glyph& GlyphOf(char c) {
  for (const Glyph& g : kGlyphs) {
    if (g.c == c) return g;
  }
  return kGlyphs[0];
}

struct Rgb {
  uint8_t r, g, b;
};

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, and Put16 writes its low byte first, so the four bytes come out little-endian.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Bitmap rows must end on a four-byte boundary; 16 pixels make 48 bytes, so no padding is written.
// Another width could need some.
constexpr int kRowBytes = kToolboxWidth * 3;  // already a multiple of four
constexpr int kPixelBytes = kRowBytes * kToolboxHeight;

}  // namespace

std::vector<uint8_t> ToolboxBitmap(ControlClass cls) {
  const bool kr40 = cls == ControlClass::KR40;
  const char* label = kr40 ? "KR40" : "VS90";
  const Rgb ground = kr40 ? Rgb{0xFF, 0xFF, 0xFF} : Rgb{0x00, 0x00, 0x80};
  const Rgb ink = kr40 ? Rgb{0x00, 0x00, 0xE0} : Rgb{0xFF, 0xFF, 0xFF};

  // The picture, top row first: a rule above and below the four characters.
  bool lit[kToolboxHeight][kToolboxWidth] = {};
  for (int x = 1; x < kToolboxWidth - 1; ++x) {
    lit[2][x] = true;
    lit[12][x] = true;
  }
  for (int i = 0; i < 4; ++i) {
    const Glyph& g = GlyphOf(label[i]);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 3; ++x) {
        // Each character takes three columns and a blank one, starting at column 1. The last (i =
        // 3) covers columns 13 to 15, just inside the 16-pixel width, so a fifth would overrun the
        // grid.
        if (g.rows[y][x] == 'X') lit[5 + y][1 + i * 4 + x] = true;
      }
    }
  }

  std::vector<uint8_t> out;
  out.reserve(40 + kPixelBytes);
  Put32(out, 40);              // biSize
  Put32(out, kToolboxWidth);   // biWidth
  Put32(out, kToolboxHeight);  // biHeight: positive, rows bottom-up
  Put16(out, 1);               // biPlanes
  Put16(out, 24);              // biBitCount
  Put32(out, 0);               // biCompression: BI_RGB
  Put32(out, kPixelBytes);     // biSizeImage
  Put32(out, 0);               // biXPelsPerMeter
  Put32(out, 0);               // biYPelsPerMeter
  Put32(out, 0);               // biClrUsed
  Put32(out, 0);               // biClrImportant
  // The grid is top row first but a positive height means bottom row first, so the rows are walked
  // backwards.
  for (int row = kToolboxHeight - 1; row >= 0; --row) {
    for (int x = 0; x < kToolboxWidth; ++x) {
      const Rgb& c = lit[row][x] ? ink : ground;
      // 24-bit bitmap pixels are stored blue, green, red.
      out.push_back(c.b);
      out.push_back(c.g);
      out.push_back(c.r);
    }
  }
  return out;
}

std::vector<uint8_t> ToolboxBitmapFile(ControlClass cls) {
  const std::vector<uint8_t> dib = ToolboxBitmap(cls);
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  // 14 bytes of file header plus the 760 of the bitmap give 774.
  Put32(out, static_cast<uint32_t>(14 + dib.size()));  // file size
  Put32(out, 0);                                       // reserved
  Put32(out, 14 + 40);                                 // offset of the pixels
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

}  // namespace fiscal::packaging
