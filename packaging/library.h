#pragma once
// What tells the two libraries apart: names, identifiers, versions. One descriptor per
// library; everything else is shared.
#include <cstdint>

#include "control/edition.h"

namespace fiscal::packaging {

// A GUID as plain data, laid out as in memory (Data1..Data4).
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

struct ClassInfo {
  ControlClass cls;
  const char* name;     // "KR40"
  const char* prog_id;  // "DAVEZAD.KR40"
  Guid clsid;
  Guid default_iid;    // _KR40
  Guid event_iid;      // __KR40
  int toolbox_bitmap;  // resource id
};

// The version resource of a library file.
struct VersionInfo {
  uint16_t file_version[4];   // file and product version: 2, 10, 0, 36
  const char* version_text;   // "FileVersion" and "ProductVersion": "2.10.0036"
  const char* internal_name;  // "InternalName": "DAVEZAD"; "OriginalFilename" is file_name
  uint16_t language;          // of the string table: 0x0409; code page always 1200
  const char* company_name;
  const char* product_name;
};

struct Library {
  Edition edition;
  const char* file_name;     // "DAVEZAD.OCX"
  const char* typelib_name;  // "DAVEZAD"
  const char* typelib_help;  // "DAVEZAD Protocolo Fiscal 1.01"
  uint16_t typelib_major;
  uint16_t typelib_minor;
  Guid libid;
  ClassInfo kr40;
  ClassInfo vs90;
  VersionInfo version;

  const ClassInfo& ClassOf(ControlClass cls) const {
    return cls == ControlClass::KR40 ? kr40 : vs90;
  }
};

bool operator==(const Guid& a, const Guid& b);
inline bool operator!=(const Guid& a, const Guid& b) {
  return !(a == b);
}

// The library this binary is (chosen at build time for the .OCX), and both for tools.
const Library& ThisLibrary();
const Library& LibraryOf(Edition edition);

}  // namespace fiscal::packaging
