// Build step: writes the resources of one library file that come from its descriptor and
// member tables, into the current directory.
//
//   make_resources.exe DAVEZAD|TRUVOFISCAL
//
// writes library.tlb (the type library), iid_kr40.bin, iid_vs90.bin, srciid_kr40.bin,
// srciid_vs90.bin, kr40.bmp, vs90.bmp and version.rc. It runs under Wine during the
// cross build; the type library gets the system kind of this program's bitness.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "packaging/library.h"
#include "packaging/resources/resource_data.h"
#include "packaging/resources/toolbox_bitmaps.h"
#include "packaging/typelib/write_typelib.h"

namespace {

using namespace fiscal;
using namespace fiscal::packaging;

bool WriteFile(const char* name, const void* data, size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::fprintf(stderr, "make_resources: cannot write %s\n", name);
  return static_cast<bool>(out);
}

bool WriteFile(const char* name, const std::vector<uint8_t>& data) {
  return WriteFile(name, data.data(), data.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_resources DAVEZAD|TRUVOFISCAL\n");
    return 2;
  }
  const Library* library = nullptr;
  for (Edition e : {Edition::Newer, Edition::Older}) {
    if (std::strcmp(argv[1], LibraryOf(e).version.internal_name) == 0) library = &LibraryOf(e);
  }
  if (library == nullptr) {
    std::fprintf(stderr, "make_resources: unknown library %s\n", argv[1]);
    return 2;
  }

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  DeleteFileW(L"library.tlb");
  std::string step;
  const HRESULT hr = WriteTypeLib(*library, L"library.tlb", step);
  CoUninitialize();
  if (FAILED(hr)) {
    std::fprintf(stderr, "make_resources: type library: %s failed with 0x%08lX\n", step.c_str(),
                 static_cast<unsigned long>(hr));
    return 1;
  }

  const std::string version = VersionResourceScript(*library);
  const bool ok = WriteFile("iid_kr40.bin", GuidResource(library->kr40.default_iid)) &&
                  WriteFile("iid_vs90.bin", GuidResource(library->vs90.default_iid)) &&
                  WriteFile("srciid_kr40.bin", GuidResource(library->kr40.event_iid)) &&
                  WriteFile("srciid_vs90.bin", GuidResource(library->vs90.event_iid)) &&
                  WriteFile("kr40.bmp", ToolboxBitmapFile(ControlClass::KR40)) &&
                  WriteFile("vs90.bmp", ToolboxBitmapFile(ControlClass::VS90)) &&
                  WriteFile("version.rc", version.data(), version.size());
  return ok ? 0 : 1;
}
