/*
 * Turns a library descriptor into bytes and text for the resource compiler. GuidResource emits a
 * length-prefixed GUID through PutLe, while VersionResourceScript assembles a VERSIONINFO script
 * line by line, with its texts passing through Quoted and its language and code page through Hex4.
 * Both build their result in memory and share no state, so they can be called in any order.
 */
#include "packaging/resources/resource_data.h"

#include <cstdio>

namespace fiscal::packaging {

namespace {

// Shifting out the low byte first fixes the byte order whatever the host's is: the value 16 in
// four bytes becomes 10 00 00 00.
void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A string of the script, quoted. The texts of the descriptor are plain ASCII without
// quotes or backslashes; anything else is refused rather than written wrongly.
std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return "\"<invalid text>\"";
    out.push_back(*p);
  }
  return out + "\"";
}

// The mask keeps the result at exactly four digits, so it always fits the buffer; 0x409 gives
// "0409".
std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFFu);
  return buf;
}

}  // namespace

std::vector<uint8_t> GuidResource(const Guid& guid) {
  std::vector<uint8_t> out;
  PutLe(out, 16, 4);
  PutLe(out, guid.data1, 4);
  PutLe(out, guid.data2, 2);
  PutLe(out, guid.data3, 2);
  // The last eight bytes of a GUID are a plain byte array, so they are copied in order with no
  // swapping.
  for (uint8_t b : guid.data4) out.push_back(b);
  return out;
}

std::string VersionResourceScript(const Library& library) {
  const VersionInfo& v = library.version;
  const std::string numbers =
      std::to_string(v.file_version[0]) + "," + std::to_string(v.file_version[1]) + "," +
      std::to_string(v.file_version[2]) + "," + std::to_string(v.file_version[3]);
  const unsigned kUnicode = 0x04B0;  // code page 1200
  std::string s;
  char language[48];
  // A language identifier holds the primary language in its low ten bits and the sublanguage above
  // them: 0x0409 splits into 0x09 and 0x01.
  std::snprintf(language, sizeof language, "LANGUAGE 0x%02X, 0x%02X\n", v.language & 0x3FFu,
                static_cast<unsigned>(v.language >> 10));
  s += "// Made at build time from the library's descriptor.\n";
  s += language;  // the version resource is in the language of its string table
  s += "1 VERSIONINFO\n";
  s += "FILEVERSION " + numbers + "\n";
  s += "PRODUCTVERSION " + numbers + "\n";
  s += "FILEFLAGSMASK 0x3FL\n";
  s += "FILEFLAGS 0x0L\n";
  s += "FILEOS 0x4L\n";    // VOS__WINDOWS32
  s += "FILETYPE 0x2L\n";  // VFT_DLL
  s += "FILESUBTYPE 0x0L\n";
  s += "BEGIN\n";
  s += "  BLOCK \"StringFileInfo\"\n";
  s += "  BEGIN\n";
  // The block name is language then code page as eight hex digits, and has to agree with the
  // Translation pair below, by which readers find this string table.
  s += "    BLOCK \"" + Hex4(v.language) + Hex4(kUnicode) + "\"\n";
  s += "    BEGIN\n";
  const std::pair<const char*, const char*> values[] = {
      {"CompanyName", v.company_name}, {"FileDescription", library.typelib_help},
      {"FileVersion", v.version_text}, {"InternalName", v.internal_name},
      {"OLESelfRegister", ""},         {"OriginalFilename", library.file_name},
      {"ProductName", v.product_name}, {"ProductVersion", v.version_text},
  };
  for (const auto& [key, value] : values) {
    s += "      VALUE " + Quoted(key) + ", " + Quoted(value) + "\n";
  }
  s += "    END\n";
  s += "  END\n";
  s += "  BLOCK \"VarFileInfo\"\n";
  s += "  BEGIN\n";
  s += "    VALUE \"Translation\", 0x" + Hex4(v.language) + ", 0x" + Hex4(kUnicode) + "\n";
  s += "  END\n";
  s += "END\n";
  return s;
}

}  // namespace fiscal::packaging
