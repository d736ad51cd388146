// The resources made from the library descriptors at build time: toolbox bitmaps, the
// _IID_/_SRCIID_ resources and the version block's script.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "packaging/library.h"
#include "packaging/resources/resource_data.h"
#include "packaging/resources/toolbox_bitmaps.h"

namespace fiscal::packaging {
namespace {

// Reads four bytes, lowest first; the caller makes sure that at + 3 is inside the vector. The top
// byte is cast before the shift because a uint8_t is promoted to int, where a value of 0x80 or
// more shifted by 24 would not fit.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A row is 16 pixels of 3 bytes, 48 in all, already a multiple of four and so without padding.
// Fifteen rows make 720 bytes, and the 40-byte header brings the bitmap to 760.
TEST(ToolboxBitmaps, UncompressedDibOf16By15At24Bits) {
  for (ControlClass cls : {ControlClass::KR40, ControlClass::VS90}) {
    const std::vector<uint8_t> dib = ToolboxBitmap(cls);
    // Asserted rather than expected, since the reads below use fixed offsets and must not run past
    // the end.
    ASSERT_EQ(dib.size(), 760u);
    EXPECT_EQ(Le32(dib, 0), 40u);           // header size
    EXPECT_EQ(Le32(dib, 4), 16u);           // width
    EXPECT_EQ(Le32(dib, 8), 15u);           // height, positive: rows bottom-up
    EXPECT_EQ(dib[12] | dib[13] << 8, 1);   // planes
    EXPECT_EQ(dib[14] | dib[15] << 8, 24);  // bits per pixel
    EXPECT_EQ(Le32(dib, 16), 0u);           // BI_RGB
    EXPECT_EQ(Le32(dib, 20), 720u);         // pixel bytes

    const std::vector<uint8_t> file = ToolboxBitmapFile(cls);
    // The file form puts a 14-byte file header before the same bitmap: 760 + 14 = 774. Its pixels
    // therefore start at 14 + 40 = 54.
    ASSERT_EQ(file.size(), 774u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Le32(file, 2), 774u);
    EXPECT_EQ(Le32(file, 10), 54u);
    EXPECT_TRUE(std::equal(dib.begin(), dib.end(), file.begin() + 14));
  }
}

// Counts the pixels of one colour (blue, green, red as stored).
int Count(const std::vector<uint8_t>& dib, uint8_t b, uint8_t g, uint8_t r) {
  int n = 0;
  // Starts behind the 40-byte header and steps by whole pixels, which works only because the rows
  // have no padding between them.
  for (size_t i = 40; i + 2 < dib.size(); i += 3)
    n += dib[i] == b && dib[i + 1] == g && dib[i + 2] == r;
  return n;
}

TEST(ToolboxBitmaps, TwoColoursOfEachClass) {
  const std::vector<uint8_t> kr40 = ToolboxBitmap(ControlClass::KR40);
  const std::vector<uint8_t> vs90 = ToolboxBitmap(ControlClass::VS90);
  const int kr40_white = Count(kr40, 0xFF, 0xFF, 0xFF);
  const int kr40_blue = Count(kr40, 0xE0, 0x00, 0x00);
  EXPECT_GT(kr40_white, kr40_blue);  // a white ground
  EXPECT_GT(kr40_blue, 30);          // with blue lettering
  // 16 by 15 is 240 pixels, so this sum leaves no room for a third colour.
  EXPECT_EQ(kr40_white + kr40_blue, 240);
  const int vs90_blue = Count(vs90, 0x80, 0x00, 0x00);
  const int vs90_white = Count(vs90, 0xFF, 0xFF, 0xFF);
  EXPECT_GT(vs90_blue, vs90_white);  // a dark-blue ground
  EXPECT_GT(vs90_white, 30);         // with white lettering
  EXPECT_EQ(vs90_white + vs90_blue, 240);
  EXPECT_NE(kr40, vs90);
}

// The length 16 comes first as a 32-bit little-endian number. The first three GUID fields are
// stored lowest byte first, so 0x01020304 becomes 04 03 02 01, while the last eight bytes keep
// their order.
TEST(GuidResources, LengthThenTheGuidInMemoryLayout) {
  const Guid g = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  const std::vector<uint8_t> want = {16,   0,    0,    0,    0x04, 0x03, 0x02, 0x01, 0x06, 0x05,
                                     0x08, 0x07, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  EXPECT_EQ(GuidResource(g), want);
}

// Looks for fragments, so their order in the script is not checked. The language id joins both
// LANGUAGE numbers, the second shifted left by ten bits: 0x0A and 0x03 give 0x0C0A, which the
// block name and Translation must repeat.
TEST(VersionResource, ScriptOfEachLibrary) {
  const std::string d = VersionResourceScript(LibraryOf(Edition::Newer));
  const std::string t = VersionResourceScript(LibraryOf(Edition::Older));
  for (const char* line :
       {"LANGUAGE 0x09, 0x01\n1 VERSIONINFO\n", "FILEVERSION 2,10,0,36\n",
        "PRODUCTVERSION 2,10,0,36\n", "FILEFLAGS 0x0L\n", "FILEOS 0x4L\n", "FILETYPE 0x2L\n",
        "BLOCK \"040904B0\"\n", "VALUE \"FileVersion\", \"2.10.0036\"\n",
        "VALUE \"ProductVersion\", \"2.10.0036\"\n", "VALUE \"InternalName\", \"DAVEZAD\"\n",
        "VALUE \"OriginalFilename\", \"DAVEZAD.OCX\"\n", "VALUE \"OLESelfRegister\", \"\"\n",
        "VALUE \"Translation\", 0x0409, 0x04B0\n"}) {
    EXPECT_NE(d.find(line), std::string::npos) << line;
  }
  for (const char* line :
       {"LANGUAGE 0x0A, 0x03\n1 VERSIONINFO\n", "FILEVERSION 2,10,0,22\n", "BLOCK \"0C0A04B0\"\n",
        "VALUE \"FileVersion\", \"2.10.0022\"\n", "VALUE \"InternalName\", \"TRUVOFISCAL\"\n",
        "VALUE \"OriginalFilename\", \"TRUVOFISCAL.OCX\"\n", "VALUE \"OLESelfRegister\", \"\"\n",
        "VALUE \"Translation\", 0x0C0A, 0x04B0\n"}) {
    EXPECT_NE(t.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace fiscal::packaging
