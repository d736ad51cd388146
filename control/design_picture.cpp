#include "control/design_picture.h"

#include <algorithm>

namespace fiscal {

namespace {

constexpr int kSize = 32;

// A 5 by 7 letter; '#' is ink.
struct Glyph {
  char ch;
  const char* rows[7];
};

constexpr Glyph kFont[] = {
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
};

const Glyph& GlyphOf(char ch) {
  for (const Glyph& g : kFont)
    if (g.ch == ch) return g;
  return kFont[0];
}

Picture Blank(int size, int bits_per_pixel, Rgb ground) {
  Picture p;
  p.width = size;
  p.height = size;
  p.bits_per_pixel = bits_per_pixel;
  p.pixels.assign(static_cast<size_t>(size * size), ground);
  return p;
}

void Fill(Picture& p, int x0, int y0, int x1, int y1, Rgb colour) {  // x1, y1 exclusive
  for (int y = std::max(y0, 0); y < std::min(y1, p.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, p.width); ++x)
      p.pixels[static_cast<size_t>(y * p.width + x)] = colour;
}

// Four letters, 5 pixels wide and 14 high (each row of the font doubled), 2 pixels
// apart, centred, inside a one-pixel frame.
Picture Mark(const char (&text)[5], Rgb ink, Rgb ground) {
  Picture p = Blank(kSize, 4, ground);
  Fill(p, 0, 0, kSize, 1, ink);
  Fill(p, 0, kSize - 1, kSize, kSize, ink);
  Fill(p, 0, 0, 1, kSize, ink);
  Fill(p, kSize - 1, 0, kSize, kSize, ink);
  const int left = (kSize - (4 * 5 + 3 * 2)) / 2;
  const int top = (kSize - 14) / 2;
  for (int i = 0; i < 4; ++i) {
    const Glyph& g = GlyphOf(text[i]);
    const int x0 = left + i * 7;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g.rows[row][col] == '#')
          Fill(p, x0 + col, top + 2 * row, x0 + col + 1, top + 2 * row + 2, ink);
  }
  return p;
}

// The printer of the newer VS90's second icon: paper coming out of the top, the body
// with its shading, the paper slot and a green lamp. Each size is drawn for itself, so
// that the small one keeps its outline.
struct Shape {
  int x0, y0, x1, y1;  // x1, y1 exclusive
  Rgb colour;
};

constexpr Rgb kTransparent{255, 0, 255};
constexpr Rgb kOutline{0, 0, 0};
constexpr Rgb kPaper{255, 255, 255};
constexpr Rgb kPaperLine{160, 160, 160};
constexpr Rgb kBodyLight{224, 224, 224};
constexpr Rgb kBody{192, 192, 192};
constexpr Rgb kBodyDark{128, 128, 128};
constexpr Rgb kSlot{64, 64, 64};
constexpr Rgb kLamp{0, 192, 0};

constexpr Shape kPrinter32[] = {
    {7, 2, 25, 14, kOutline},     // paper outline
    {8, 3, 24, 14, kPaper},       // paper
    {10, 6, 22, 7, kPaperLine},   // printed lines
    {10, 9, 20, 10, kPaperLine},  //
    {2, 12, 30, 28, kOutline},    // body outline
    {3, 13, 29, 27, kBody},       // body
    {3, 13, 29, 15, kBodyLight},  // lit top edge
    {3, 24, 29, 27, kBodyDark},   // shaded base
    {6, 17, 26, 19, kSlot},       // paper slot
    {24, 21, 27, 23, kLamp},      // lamp
    {4, 28, 8, 30, kOutline},     // feet
    {24, 28, 28, 30, kOutline},   //
};

constexpr Shape kPrinter16[] = {
    {4, 1, 12, 7, kOutline},     // paper outline
    {5, 2, 11, 7, kPaper},       // paper
    {6, 3, 10, 4, kPaperLine},   // printed lines
    {6, 5, 9, 6, kPaperLine},    //
    {1, 6, 15, 14, kOutline},    // body outline
    {2, 7, 14, 13, kBody},       // body
    {2, 7, 14, 8, kBodyLight},   // lit top edge
    {2, 12, 14, 13, kBodyDark},  // shaded base
    {3, 9, 13, 10, kSlot},       // paper slot
    {11, 10, 13, 11, kLamp},     // lamp
    {2, 14, 4, 15, kOutline},    // feet
    {12, 14, 14, 15, kOutline},  //
};

template <size_t N>
Picture Printer(int size, const Shape (&shapes)[N]) {
  Picture p = Blank(size, 8, kTransparent);
  p.has_transparent = true;
  p.transparent = kTransparent;
  for (const Shape& s : shapes) Fill(p, s.x0, s.y0, s.x1, s.y1, s.colour);
  return p;
}

}  // namespace

const Picture& DesignPicture(Edition /*edition*/, ControlClass cls) {
  static const Picture kr40 = Mark("KR40", kBlue, kWhite);
  static const Picture vs90 = Mark("VS90", kWhite, kDarkBlue);
  return cls == ControlClass::VS90 ? vs90 : kr40;
}

const std::vector<Picture>& SecondDesignIcon(Edition edition) {
  static const std::vector<Picture> newer = {Printer(32, kPrinter32), Printer(16, kPrinter16)};
  static const std::vector<Picture> older = {DesignPicture(Edition::Older, ControlClass::VS90)};
  return edition == Edition::Newer ? newer : older;
}

}  // namespace fiscal
