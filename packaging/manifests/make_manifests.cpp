// Build step: writes the side-by-side manifests of this build's bitness into a folder
// (dist/win32 or dist/win64), from the descriptors that registration uses:
//
//   DAVEZAD.manifest, TRUVOFISCAL.manifest   the assembly manifest of each library file:
//       the file, its two classes (class identifier, programmatic identifier, threading
//       model, misc status, type library), its type library and its four interfaces
//   SampleApp.exe.manifest                   an application manifest that depends on both
//
//   make_manifests.exe FOLDER
//
// A program that carries DAVEZAD.OCX and DAVEZAD.manifest in its own folder, with an
// application manifest naming the assembly DAVEZAD, creates the controls through its
// activation context: no registration and no administrator rights are needed. The
// manifests say what DllRegisterServer would write (packaging/server/registration.h).
// It runs under Wine during the cross build; the architecture written is this program's.
#include <windows.h>

#include <olectl.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "packaging/library.h"
#include "packaging/server/registration.h"
#include "packaging/server/win32_guid.h"

namespace {

using namespace fiscal;
using namespace fiscal::packaging;

constexpr const char* kArchitecture = sizeof(void*) == 8 ? "amd64" : "x86";
constexpr const char* kBitness = sizeof(void*) == 8 ? "64-bit" : "32-bit";

// The standard proxy-stub of dual and dispatch interfaces described by a type library:
// what RegisterTypeLib enters for the interfaces.
constexpr const char* kTypeLibMarshaler = "{00020424-0000-0000-C000-000000000046}";

std::string Text(const Guid& g) {
  const std::wstring w = GuidText(g);
  return std::string(w.begin(), w.end());
}

// The misc status flags as the manifest schema names them.
std::string MiscStatusNames(DWORD status) {
  static const struct {
    DWORD flag;
    const char* name;
  } kNames[] = {
      {OLEMISC_RECOMPOSEONRESIZE, "recomposeonresize"},
      {OLEMISC_ONLYICONIC, "onlyiconic"},
      {OLEMISC_INSERTNOTREPLACE, "insertnotreplace"},
      {OLEMISC_STATIC, "static"},
      {OLEMISC_CANTLINKINSIDE, "cantlinkinside"},
      {OLEMISC_CANLINKBYOLE1, "canlinkbyole1"},
      {OLEMISC_ISLINKOBJECT, "islinkobject"},
      {OLEMISC_INSIDEOUT, "insideout"},
      {OLEMISC_ACTIVATEWHENVISIBLE, "activatewhenvisible"},
      {OLEMISC_RENDERINGISDEVICEINDEPENDENT, "renderingisdeviceindependent"},
      {OLEMISC_INVISIBLEATRUNTIME, "invisibleatruntime"},
      {OLEMISC_ALWAYSRUN, "alwaysrun"},
      {OLEMISC_ACTSLIKEBUTTON, "actslikebutton"},
      {OLEMISC_ACTSLIKELABEL, "actslikelabel"},
      {OLEMISC_NOUIACTIVATE, "nouiactivate"},
      {OLEMISC_ALIGNABLE, "alignable"},
      {OLEMISC_SIMPLEFRAME, "simpleframe"},
      {OLEMISC_SETCLIENTSITEFIRST, "setclientsitefirst"},
      {OLEMISC_IMEMODE, "imemode"},
  };
  std::string names;
  DWORD named = 0;
  for (const auto& n : kNames) {
    if ((status & n.flag) == 0) continue;
    if (!names.empty()) names += ",";
    names += n.name;
    named |= n.flag;
  }
  return named == status ? names : std::string();
}

// "2.10.0.36"
std::string AssemblyVersion(const Library& library) {
  const uint16_t* v = library.version.file_version;
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

// The assembly's name: the library's internal name, as the file without its extension.
std::string AssemblyName(const Library& library) {
  return library.version.internal_name;
}

std::string Identity(const Library& library) {
  return "<assemblyIdentity type=\"win32\" name=\"" + AssemblyName(library) + "\" version=\"" +
         AssemblyVersion(library) + "\" processorArchitecture=\"" + kArchitecture + "\"/>";
}

std::string AssemblyManifest(const Library& library, const std::string& misc_status) {
  const std::string libid = Text(library.libid);
  const std::string version =
      std::to_string(library.typelib_major) + "." + std::to_string(library.typelib_minor);
  std::string m;
  m += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  m += "<!-- " + std::string(library.file_name) + " (" + kBitness +
       ") used side by side: keep this file beside it, in the program's folder, and name\n"
       "     the assembly " +
       AssemblyName(library) + " in the program's application manifest. -->\n";
  m += "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n";
  m += "  " + Identity(library) + "\n";
  m += "  <file name=\"" + std::string(library.file_name) + "\">\n";
  m += "    <typelib tlbid=\"" + libid + "\" version=\"" + version +
       "\" helpdir=\"\" flags=\"control\"/>\n";
  for (const ClassInfo* cls : {&library.kr40, &library.vs90}) {
    m += "    <comClass clsid=\"" + Text(cls->clsid) + "\" progid=\"" + cls->prog_id +
         "\" description=\"" + cls->name + "\" threadingModel=\"Apartment\" tlbid=\"" + libid +
         "\" miscStatusContent=\"" + misc_status + "\"/>\n";
  }
  m += "  </file>\n";
  for (const ClassInfo* cls : {&library.kr40, &library.vs90}) {
    const std::pair<const char*, Guid> interfaces[] = {{"_", cls->default_iid},
                                                       {"__", cls->event_iid}};
    for (const auto& [prefix, iid] : interfaces) {
      m += "  <comInterfaceExternalProxyStub name=\"" + std::string(prefix) + cls->name +
           "\" iid=\"" + Text(iid) + "\" proxyStubClsid32=\"" + kTypeLibMarshaler + "\" tlbid=\"" +
           libid + "\"/>\n";
    }
  }
  m += "</assembly>\n";
  return m;
}

std::string ApplicationManifest() {
  std::string m;
  m += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  m += "<!-- Application manifest of a ";
  m += kBitness;
  m += " point-of-sale program that uses the controls without registering them.\n"
       "     Save it beside the program as <program>.exe.manifest (or embed it as the program's\n"
       "     resource 1 of type RT_MANIFEST), and put the .OCX files and their .manifest files\n"
       "     in the same folder. Keep a dependency only for a library that is there: a missing\n"
       "     assembly stops the program from starting. -->\n";
  m += "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n";
  m += "  <assemblyIdentity type=\"win32\" name=\"SampleApp\" version=\"1.0.0.0\" "
       "processorArchitecture=\"";
  m += kArchitecture;
  m += "\"/>\n";
  for (Edition e : {Edition::Newer, Edition::Older}) {
    m += "  <dependency>\n    <dependentAssembly>\n      " + Identity(LibraryOf(e)) +
         "\n    </dependentAssembly>\n  </dependency>\n";
  }
  m += "</assembly>\n";
  return m;
}

bool Write(const std::string& folder, const std::string& name, const std::string& text) {
  const std::string path = folder + "\\" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "make_manifests: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_manifests FOLDER\n");
    return 2;
  }
  const std::string misc_status = MiscStatusNames(kMiscStatus);
  if (misc_status.empty()) {
    std::fprintf(stderr, "make_manifests: misc status 0x%lX has no manifest names\n",
                 static_cast<unsigned long>(kMiscStatus));
    return 1;
  }
  bool ok = true;
  for (Edition e : {Edition::Newer, Edition::Older}) {
    const Library& library = LibraryOf(e);
    ok = Write(argv[1], AssemblyName(library) + ".manifest",
               AssemblyManifest(library, misc_status)) &&
         ok;
  }
  ok = Write(argv[1], "SampleApp.exe.manifest", ApplicationManifest()) && ok;
  return ok ? 0 : 1;
}
