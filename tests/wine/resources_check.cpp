// resources_check: the resources of a control library file besides its type library:
// the toolbox bitmaps, the _IID_ and _SRCIID_ resources and the version block.
//
//   resources_check.exe PATH\TO\DAVEZAD.OCX DAVEZAD
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "packaging/library.h"
#include "packaging/resources/resource_data.h"
#include "packaging/resources/toolbox_bitmaps.h"
#include "tests/wine/check.h"

namespace {

using namespace fiscal;
using namespace fiscal::packaging;
using fiscal::wine_test::Narrow;
using fiscal::wine_test::Wide;

// Returns a copy, so the bytes stay valid after the module is freed. A missing resource gives an
// empty vector, which the callers detect by its size.
std::vector<uint8_t> ResourceBytes(HMODULE module, const wchar_t* type, const wchar_t* name) {
  HRSRC res = FindResourceW(module, name, type);
  if (res == nullptr) return {};
  HGLOBAL mem = LoadResource(module, res);
  // LockResource only yields a pointer into the loaded module. Nothing is unlocked or freed
  // afterwards, because the memory belongs to the module.
  const auto* data = static_cast<const uint8_t*>(LockResource(mem));
  if (data == nullptr) return {};
  return std::vector<uint8_t>(data, data + SizeofResource(module, res));
}

// Tests each bitmap twice: first its raw bytes, field by field and against ToolboxBitmap, then by
// having Windows load it as a picture.
void CheckBitmaps(HMODULE module) {
  struct Case {
    int id;
    ControlClass cls;
    const char* name;
  };
  // The ids are written out here and not read from a library descriptor, so the pairing of 30000
  // with VS90 and 30001 with KR40 is itself under test.
  for (const Case& c :
       {Case{30000, ControlClass::VS90, "VS90"}, Case{30001, ControlClass::KR40, "KR40"}}) {
    const std::string what =
        std::string("toolbox bitmap ") + std::to_string(c.id) + " (" + c.name + ")";
    // Type 2 is RT_BITMAP. Such a resource has no BITMAPFILEHEADER, so its first byte already
    // belongs to the BITMAPINFOHEADER.
    const std::vector<uint8_t> got =
        ResourceBytes(module, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(c.id));
    // A row of 16 pixels at 3 bytes takes 48 bytes, already a multiple of 4 and so without
    // padding. Fifteen rows make 720, and the 40-byte header brings that to 760.
    WT_EQ(got.size(), 760, what + " size");
    // The header copied next is 40 bytes long. A shorter or missing resource ends this case only,
    // and the loop goes on to the other bitmap.
    if (got.size() < 40) continue;
    BITMAPINFOHEADER h;
    std::memcpy(&h, got.data(), sizeof h);
    WT_EQ(h.biSize, 40, what + " header size");
    WT_EQ(h.biWidth, 16, what + " width");
    WT_EQ(h.biHeight, 15, what + " height");
    WT_EQ(h.biBitCount, 24, what + " bits per pixel");
    WT_EQ(h.biCompression, BI_RGB, what + " uncompressed");
    WT_CHECK(got == ToolboxBitmap(c.cls), what + " pixels");
    // The two colours of the picture: the ground is the corner pixel.
    const uint8_t* corner = got.data() + 40;
    // Pixels are stored as blue, green, red, and a positive height puts the bottom row first, so
    // this is the lower left corner. The bytes 80 00 00 are therefore half-bright blue without
    // green or red.
    if (c.cls == ControlClass::KR40) {
      WT_CHECK(corner[0] == 0xFF && corner[1] == 0xFF && corner[2] == 0xFF, what + " white ground");
    } else {
      WT_CHECK(corner[0] == 0x80 && corner[1] == 0 && corner[2] == 0, what + " dark-blue ground");
    }
    // The bitmap also loads as one.
    HBITMAP bmp = static_cast<HBITMAP>(
        LoadImageW(module, MAKEINTRESOURCEW(c.id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    WT_CHECK(bmp != nullptr, what + " loads");
    if (bmp != nullptr) {
      BITMAP info;
      // Reads the size of the bitmap as Windows loaded it. It equals the stored size, because
      // LoadImageW was given 0 for both dimensions.
      GetObjectW(bmp, sizeof info, &info);
      WT_EQ(info.bmWidth, 16, what + " loaded width");
      WT_EQ(info.bmHeight, 15, what + " loaded height");
      DeleteObject(bmp);
    }
  }
}

// Each resource has a text as its type and the number 1 as its name. The pairs below tie the _IID_
// types to the default interfaces and the _SRCIID_ types to the event interfaces.
void CheckGuidResources(HMODULE module, const Library& library) {
  struct Case {
    const wchar_t* type;
    const Guid* guid;
  };
  const Case cases[] = {
      {L"_IID_KR40", &library.kr40.default_iid},
      {L"_IID_VS90", &library.vs90.default_iid},
      {L"_SRCIID_KR40", &library.kr40.event_iid},
      {L"_SRCIID_VS90", &library.vs90.event_iid},
  };
  for (const Case& c : cases) {
    const std::string what = "resource " + Narrow(c.type) + " 1";
    const std::vector<uint8_t> got = ResourceBytes(module, c.type, MAKEINTRESOURCEW(1));
    // Four bytes of length followed by the 16 bytes of the GUID.
    WT_EQ(got.size(), 20, what + " size");
    // The reads below use fixed offsets up to byte 20, so another size cannot be examined further.
    if (got.size() != 20) continue;
    uint32_t length = 0;
    std::memcpy(&length, got.data(), 4);
    // The length counts the GUID alone and not itself, hence 16 and not 20.
    WT_EQ(length, 16, what + " length field");
    // Compares memory directly, which relies on Guid being laid out as the 16 bytes stored in the
    // resource.
    WT_CHECK(std::memcmp(got.data() + 4, c.guid, 16) == 0, what + " GUID");
    // The checks above test the format on their own terms; this one also ties the file to what
    // GuidResource produces.
    WT_CHECK(got == GuidResource(*c.guid), what + " bytes");
  }
  // Only the presence of the type library is tested here, not its content.
  WT_CHECK(!ResourceBytes(module, L"TYPELIB", MAKEINTRESOURCEW(1)).empty(), "TYPELIB 1 present");
  // The version resource, id 1, in the language of its string table.
  WT_CHECK(FindResourceExW(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),
                           library.version.language) != nullptr,
           "version resource 1 in the library's language");
}

std::string QueryString(const std::vector<uint8_t>& block, const std::wstring& path, bool* found) {
  void* value = nullptr;
  UINT chars = 0;
  *found = VerQueryValueW(block.data(), path.c_str(), &value, &chars) != 0;
  // An absent string and an empty one both return empty text; *found is what tells them apart.
  if (!*found || value == nullptr || chars == 0) return std::string();
  // The text lies inside block and is converted before returning, so no pointer into the block
  // reaches the caller.
  return Narrow(static_cast<const wchar_t*>(value));
}

// Works from the path and not from a loaded module, so main can call it even when loading the file
// as data has failed.
void CheckVersion(const std::wstring& path, const Library& library) {
  const VersionInfo& v = library.version;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  WT_CHECK(size > 0, "version block present");
  // A size of 0 means there is no version block to read, and the queries below would have nothing
  // to work on.
  if (size == 0) return;
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
    WT_CHECK(false, "version block read");
    return;
  }

  void* value = nullptr;
  UINT bytes = 0;
  if (VerQueryValueW(block.data(), L"\\", &value, &bytes) && bytes >= sizeof(VS_FIXEDFILEINFO)) {
    // The root query yields the fixed part. Its reported length is tested before the cast, so the
    // fields read below are all present.
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    const DWORD ms = MAKELONG(v.file_version[1], v.file_version[0]);
    const DWORD ls = MAKELONG(v.file_version[3], v.file_version[2]);
    WT_EQ(fixed->dwSignature, 0xFEEF04BD, "fixed part signature");
    WT_EQ(fixed->dwFileVersionMS, ms, "file version (high)");
    WT_EQ(fixed->dwFileVersionLS, ls, "file version (low)");
    // The product version is expected to repeat the file version, so the same two values serve for
    // both.
    WT_EQ(fixed->dwProductVersionMS, ms, "product version (high)");
    WT_EQ(fixed->dwProductVersionLS, ls, "product version (low)");
    // Only bits that the mask declares valid count as flags.
    WT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0, "no file flags");
    WT_EQ(fixed->dwFileOS, VOS__WINDOWS32, "operating system");
    WT_EQ(fixed->dwFileType, VFT_DLL, "file type");
  } else {
    WT_CHECK(false, "fixed part of the version block");
  }

  // One translation: the library's language, code page 1200 (Unicode).
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &bytes)) {
    // A pair is two 16-bit words, language then code page. A second translation would make this 8.
    WT_EQ(bytes, 4, "one translation pair");
    const auto* pair = static_cast<const WORD*>(value);
    WT_EQ(pair[0], v.language, "translation language");
    WT_EQ(pair[1], 0x04B0, "translation code page");
  } else {
    WT_CHECK(false, "translation present");
  }

  char table[16];
  // A string table is named by language and code page in eight hexadecimal digits: language 0x0409
  // gives "040904B0". With the final null that takes 9 of the 16 characters.
  std::snprintf(table, sizeof table, "%04X04B0", static_cast<unsigned>(v.language));
  const std::wstring prefix = L"\\StringFileInfo\\" + Wide(table) + L"\\";
  struct Entry {
    const char* key;
    std::string value;
  };
  const Entry entries[] = {
      {"FileVersion", v.version_text},   {"ProductVersion", v.version_text},
      {"InternalName", v.internal_name}, {"OriginalFilename", library.file_name},
      {"OLESelfRegister", ""},           {"CompanyName", v.company_name},
      {"ProductName", v.product_name},
  };
  for (const Entry& e : entries) {
    bool found = false;
    const std::string got = QueryString(block, prefix + Wide(e.key), &found);
    // Presence is tested apart from the value, because an absent string would otherwise look like
    // an empty one.
    WT_CHECK(found, std::string("string ") + e.key + " present in table " + table);
    WT_STREQ(got, e.value, std::string("string ") + e.key);
  }
  // The comparison above would also pass if descriptor and file were both empty, so these two
  // names are required to have text.
  WT_CHECK(!std::string(v.company_name).empty(), "company name given");
  WT_CHECK(!std::string(v.product_name).empty(), "product name given");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: resources_check PATH.OCX DAVEZAD|TRUVOFISCAL\n");
    return 2;
  }
  const Library* library = wine_test::LibraryNamed(argv[2]);
  if (library == nullptr) return 2;
  const std::wstring path = Wide(argv[1]);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  WT_CHECK(module != nullptr, "library file loads as data");
  if (module != nullptr) {
    CheckBitmaps(module);
    CheckGuidResources(module, *library);
    FreeLibrary(module);
  }
  CheckVersion(path, *library);
  return fiscal::wine_test::Finish(argv[2]);
}
