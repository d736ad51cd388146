// make_reference: writes the reference manual of both libraries (docs/reference.md and
// docs/reference.html) and the C++ declarations of their interfaces for early-bound
// programs (samples/cpp/fiscal_controls.h), from the member tables and descriptors the
// libraries are built from, merged with the hand-written descriptions of
// tools/reference/descriptions.md.
//
//   make_reference [--check] DESCRIPTIONS REFERENCE.md REFERENCE.html HEADER.h
//
// With --check nothing is written: the program fails, naming the stale file, when a file
// differs from what it would write. It also fails when a member of a table has no
// description or a description names no member.
//
// The descriptions are Markdown with three kinds of directive lines:
//   @@ member NAME      a member's entry (NAME, or a family such as Resp_n): its heading
//                       and its generated declarations come first, then the text below
//   @@ index            the table of every member and where it exists
//   @@ flags            the table of the 32 status flags
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/library.h"
#include "packaging/members.h"

namespace {

using fiscal::ControlClass;
using fiscal::Edition;
using fiscal::members::Interface;
using fiscal::members::Kind;
using fiscal::members::Member;
using fiscal::members::Type;
using fiscal::packaging::Guid;
using fiscal::packaging::Library;
using fiscal::packaging::LibraryOf;

// The four interfaces, in the order the manual lists them.
struct Face {
  Edition edition;
  ControlClass cls;
  const Library& library() const { return LibraryOf(edition); }
  const Interface& iface() const { return fiscal::members::InterfaceOf(edition, cls); }
  std::string Label() const {
    return std::string(library().version.internal_name) + " " + library().ClassOf(cls).name;
  }
};
const Face kFaces[] = {{Edition::Newer, ControlClass::KR40},
                       {Edition::Newer, ControlClass::VS90},
                       {Edition::Older, ControlClass::KR40},
                       {Edition::Older, ControlClass::VS90}};

std::string Hex(unsigned long v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lX", width, v);
  return buf;
}

// "M 0x38" for 0x60030038, as the manual writes DISPIDs, with the full number.
std::string DispidText(int32_t dispid) {
  const unsigned long d = static_cast<unsigned long>(static_cast<uint32_t>(dispid));
  const char* kind = (d & 0xFFFF0000UL) == 0x60030000UL   ? "M"
                     : (d & 0xFFFF0000UL) == 0x68030000UL ? "P"
                                                          : "V";
  return std::string(kind) + " 0x" + Hex(d & 0xFFFFUL, 2) + " (0x" + Hex(d, 8) + ")";
}

const char* VbType(Type t) {
  switch (t) {
    case Type::Bstr:
      return "String";
    case Type::Short:
      return "Integer";
    case Type::Long:
      return "Long";
    case Type::Bool:
      return "Boolean";
    case Type::None:
      break;
  }
  return "";
}

const char* CType(Type t) {
  switch (t) {
    case Type::Bstr:
      return "BSTR";
    case Type::Short:
      return "short";
    case Type::Long:
      return "long";
    case Type::Bool:
      return "VARIANT_BOOL";
    case Type::None:
      break;
  }
  return "void";
}

// The member as a VB declaration.
std::string Declaration(const Member& m) {
  if (m.kind == Kind::Property) {
    std::string d = std::string("Property ") + m.name + " As " + VbType(m.type);
    return d;
  }
  std::string d = std::string(m.type == Type::None ? "Sub " : "Function ") + m.name + "(";
  for (size_t i = 0; i < m.params.size(); ++i) {
    if (i > 0) d += ", ";
    if (m.params[i].optional) d += "Optional ";
    d += std::string("ByRef ") + m.params[i].name + " As " + VbType(m.params[i].type);
  }
  d += ")";
  if (m.type != Type::None) d += std::string(" As ") + VbType(m.type);
  return d;
}

// The name under which a member is described: a numbered family member by its family.
std::string EntryName(const std::string& name) {
  const size_t underscore = name.rfind('_');
  if (underscore != std::string::npos && underscore + 1 < name.size() &&
      name.find_first_not_of("0123456789", underscore + 1) == std::string::npos)
    return name.substr(0, underscore) + "_n";
  return name;
}

bool IsFamily(const std::string& entry) {
  return entry.size() > 2 && entry.compare(entry.size() - 2, 2, "_n") == 0;
}

// ---- Generated parts of the manual ----

// The anchor of a heading, as Markdown viewers make it: lower case, letters, digits, "_"
// and "-" kept, spaces as "-", everything else dropped ("### `Resp_n`" is "resp_n").
std::string Anchor(const std::string& heading) {
  std::string a;
  for (char c : heading) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '_' || c == '-') {
      a += static_cast<char>(std::tolower(u));
    } else if (c == ' ') {
      a += '-';
    }
  }
  return a;
}

std::string MemberEntry(const std::string& entry) {
  std::ostringstream out;
  out << "### `" << entry << "`\n\n";
  std::vector<std::string> lacking;
  out << "| Library and class | DISPID | Declaration |\n|---|---|---|\n";
  for (const Face& f : kFaces) {
    std::vector<const Member*> found;
    for (const Member& m : f.iface().members)
      if (EntryName(m.name) == entry) found.push_back(&m);
    if (found.empty()) {
      lacking.push_back(f.Label());
      continue;
    }
    if (IsFamily(entry)) {
      std::string ids;
      for (const Member* m : found) {
        if (!ids.empty()) ids += ", ";
        ids += std::string(m->name) + " " + DispidText(m->dispid).substr(0, 6);
      }
      out << "| " << f.Label() << " | " << ids << " | `Property " << entry << " As "
          << VbType(found[0]->type) << "`, read and write, not browsable |\n";
      continue;
    }
    const Member& m = *found[0];
    std::string notes;
    if (m.kind == Kind::Property) notes += ", read and write";
    if (!m.browsable) notes += ", not browsable";
    if (m.help != nullptr) notes += std::string(", help string \"") + m.help + "\"";
    out << "| " << f.Label() << " | " << DispidText(m.dispid) << " | `" << Declaration(m) << "`"
        << notes << " |\n";
  }
  out << "\n";
  if (lacking.empty()) {
    out << "In both classes of both libraries.\n";
  } else {
    out << "Lacking in: ";
    for (size_t i = 0; i < lacking.size(); ++i) out << (i > 0 ? ", " : "") << lacking[i];
    out << ".\n";
  }
  return out.str();
}

std::string IndexTable(const std::vector<std::string>& entries) {
  std::ostringstream out;
  out << "| Member |";
  for (const Face& f : kFaces) out << " " << f.Label() << " |";
  out << "\n|---|---|---|---|---|\n";
  for (const std::string& entry : entries) {
    out << "| [`" << entry << "`](#" << Anchor(entry) << ") |";
    for (const Face& f : kFaces) {
      bool has = false;
      for (const Member& m : f.iface().members) has = has || EntryName(m.name) == entry;
      out << (has ? " yes |" : " — |");
    }
    out << "\n";
  }
  out << "\n";
  return out.str();
}

std::string FlagTable() {
  std::ostringstream out;
  out << "| Flag | Bit of the status word | DISPID in KR40 | DISPID in VS90 |\n"
         "|---|---|---|---|\n";
  for (const char* family : {"EstadoImpresora_", "EstadoFiscal_"}) {
    const std::string word =
        family[6] == 'I' ? "printer status word (`Resp_1`)" : "fiscal status word (`Resp_2`)";
    for (int n = 0; n < 16; ++n) {
      const std::string name = family + std::to_string(n);
      out << "| `" << name << "` | bit " << n << " (0x" << Hex(1UL << n, 4) << ") of the " << word
          << " |";
      for (ControlClass cls : {ControlClass::KR40, ControlClass::VS90}) {
        // The flags have the same DISPIDs in both libraries (the tests of the tables check
        // it); the manual gives the newer library's.
        const Member* m =
            fiscal::members::InterfaceOf(Edition::Newer, cls).FindByName(name.c_str());
        out << " " << (m != nullptr ? DispidText(m->dispid).substr(0, 6) : "—") << " |";
      }
      out << "\n";
    }
  }
  out << "\n";
  return out.str();
}

// ---- Markdown to HTML, for the subset the descriptions use ----

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// `code` and **strong** inside a line.
std::string Inline(const std::string& s) {
  std::string out;
  size_t i = 0;
  bool strong = false;
  while (i < s.size()) {
    if (s[i] == '`') {
      const size_t end = s.find('`', i + 1);
      if (end != std::string::npos) {
        out += "<code>" + Escape(s.substr(i + 1, end - i - 1)) + "</code>";
        i = end + 1;
        continue;
      }
    }
    if (s[i] == '[') {  // a link within the page: [text](#anchor)
      const size_t close = s.find("](#", i);
      const size_t end = close == std::string::npos ? close : s.find(')', close);
      if (end != std::string::npos) {
        out += "<a href=\"" + Escape(s.substr(close + 2, end - close - 2)) + "\">" +
               Inline(s.substr(i + 1, close - i - 1)) + "</a>";
        i = end + 1;
        continue;
      }
    }
    if (s.compare(i, 2, "**") == 0) {
      out += strong ? "</strong>" : "<strong>";
      strong = !strong;
      i += 2;
      continue;
    }
    out += Escape(std::string(1, s[i]));
    ++i;
  }
  if (strong) out += "</strong>";
  return out;
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  bool code = false;
  for (size_t i = 1; i < row.size(); ++i) {
    const char c = row[i];
    if (c == '`') code = !code;
    if (c == '|' && !code) {
      const size_t b = cell.find_first_not_of(' ');
      const size_t e = cell.find_last_not_of(' ');
      cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
      cell.clear();
    } else {
      cell += c;
    }
  }
  return cells;
}

std::string HeadingText(const std::string& line, size_t level) {
  return line.substr(level + 1);
}

std::string Html(const std::string& markdown) {
  std::istringstream in(markdown);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::ostringstream out;
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>Fiscal printer controls: reference</title>\n<style>\n"
         "body{font-family:sans-serif;max-width:60em;margin:2em auto;padding:0 1em;"
         "line-height:1.45}\n"
         "table{border-collapse:collapse;margin:0.5em 0}\n"
         "th,td{border:1px solid #bbb;padding:0.2em 0.5em;vertical-align:top;text-align:left}\n"
         "code,pre{font-family:monospace;background:#f4f4f4}\npre{padding:0.5em;overflow:auto}\n"
         "h3{border-top:1px solid #ddd;padding-top:0.6em}\n"
         "</style>\n</head>\n<body>\n";
  size_t i = 0;
  while (i < lines.size()) {
    const std::string& line = lines[i];
    if (line.empty() || line.compare(0, 4, "<!--") == 0) {
      ++i;
    } else if (line.compare(0, 3, "```") == 0) {
      out << "<pre><code>";
      for (++i; i < lines.size() && lines[i].compare(0, 3, "```") != 0; ++i)
        out << Escape(lines[i]) << "\n";
      out << "</code></pre>\n";
      ++i;
    } else if (line[0] == '#') {
      const size_t level = line.find_first_not_of('#');
      const std::string text = HeadingText(line, level);
      out << "<h" << level << " id=\"" << Anchor(text) << "\">" << Inline(text) << "</h" << level
          << ">\n";
      ++i;
    } else if (line[0] == '|') {
      out << "<table>\n";
      bool head = true;
      for (; i < lines.size() && !lines[i].empty() && lines[i][0] == '|'; ++i) {
        if (lines[i].compare(0, 4, "|---") == 0) continue;
        out << "<tr>";
        for (const std::string& cell : Cells(lines[i]))
          out << (head ? "<th>" : "<td>") << Inline(cell) << (head ? "</th>" : "</td>");
        out << "</tr>\n";
        head = false;
      }
      out << "</table>\n";
    } else if (line.compare(0, 2, "- ") == 0 ||
               (std::isdigit(static_cast<unsigned char>(line[0])) &&
                line.find(". ") != std::string::npos &&
                line.find_first_not_of("0123456789") == line.find(". "))) {
      const bool numbered = line[0] != '-';
      out << (numbered ? "<ol>\n" : "<ul>\n");
      while (i < lines.size() && !lines[i].empty() &&
             (numbered ? std::isdigit(static_cast<unsigned char>(lines[i][0])) != 0
                       : lines[i].compare(0, 2, "- ") == 0)) {
        std::string item = lines[i].substr(lines[i].find(' ') + 1);
        // Continuation lines of the item are indented; indented "- " lines are a list
        // inside the item.
        std::vector<std::string> inner;
        for (++i; i < lines.size() && lines[i].compare(0, 2, "  ") == 0; ++i) {
          const std::string text = lines[i].substr(lines[i].find_first_not_of(' '));
          if (text.compare(0, 2, "- ") == 0) {
            inner.push_back(text.substr(2));
          } else if (!inner.empty()) {
            inner.back() += " " + text;
          } else {
            item += " " + text;
          }
        }
        out << "<li>" << Inline(item);
        if (!inner.empty()) {
          out << "\n<ul>\n";
          for (const std::string& sub : inner) out << "<li>" << Inline(sub) << "</li>\n";
          out << "</ul>\n";
        }
        out << "</li>\n";
      }
      out << (numbered ? "</ol>\n" : "</ul>\n");
    } else {
      std::string para = line;
      for (++i; i < lines.size() && !lines[i].empty() && lines[i][0] != '|' && lines[i][0] != '#' &&
                lines[i].compare(0, 3, "```") != 0 && lines[i].compare(0, 2, "- ") != 0;
           ++i)
        para += " " + lines[i];
      out << "<p>" << Inline(para) << "</p>\n";
    }
  }
  out << "</body>\n</html>\n";
  return out.str();
}

// ---- C++ declarations for early binding ----

std::string GuidInit(const Guid& g) {
  std::string s =
      "{0x" + Hex(g.data1, 8) + ", 0x" + Hex(g.data2, 4) + ", 0x" + Hex(g.data3, 4) + ", {";
  for (int i = 0; i < 8; ++i) s += (i > 0 ? ", 0x" : "0x") + Hex(g.data4[i], 2);
  return s + "}}";
}

std::string GuidString(const Guid& g) {
  std::string s = Hex(g.data1, 8) + "-" + Hex(g.data2, 4) + "-" + Hex(g.data3, 4) + "-";
  for (int i = 0; i < 8; ++i) s += (i == 2 ? "-" : "") + Hex(g.data4[i], 2);
  return "{" + s + "}";
}

std::string Header() {
  std::ostringstream out;
  out << "// The dual interfaces of both control libraries, for C++ programs that bind early\n"
         "// (through the interface's table of functions rather than IDispatch::Invoke).\n"
         "// Written by tools/reference/make_reference from the member tables; do not edit.\n"
         "//\n"
         "// Every method parameter is passed by reference and may be written back; an optional\n"
         "// one that is left out is passed as nullptr. A method's last parameter receives its\n"
         "// Boolean result. A failure is an HRESULT 0x800A0000 + error number, with Source and\n"
         "// Description in the thread's IErrorInfo.\n"
         "#pragma once\n#include <windows.h>\n\n#include <oaidl.h>\n\n// clang-format off\n\n";
  for (Edition e : {Edition::Newer, Edition::Older}) {
    const Library& library = LibraryOf(e);
    out << "namespace " << library.typelib_name << " {\n\n";
    out << "// Type library " << library.typelib_name << " " << library.typelib_major << "."
        << library.typelib_minor << " " << GuidString(library.libid) << ", in " << library.file_name
        << "\n";
    out << "inline const GUID LIBID_" << library.typelib_name << " = " << GuidInit(library.libid)
        << ";\n\n";
    for (ControlClass cls : {ControlClass::KR40, ControlClass::VS90}) {
      const auto& info = library.ClassOf(cls);
      const Interface& iface = fiscal::members::InterfaceOf(e, cls);
      out << "// " << info.prog_id << "\n";
      out << "inline const GUID CLSID_" << info.name << " = " << GuidInit(info.clsid) << ";\n";
      out << "inline const GUID IID_" << iface.name << " = " << GuidInit(info.default_iid)
          << ";\n\n";
      out << "struct " << iface.name << " : public IDispatch {\n";
      for (const Member& m : iface.members) {
        if (m.kind == Kind::Property) {
          out << "  virtual HRESULT STDMETHODCALLTYPE get_" << m.name << "(" << CType(m.type)
              << "* value) = 0;\n";
          out << "  virtual HRESULT STDMETHODCALLTYPE put_" << m.name << "(" << CType(m.type)
              << " value) = 0;\n";
          continue;
        }
        out << "  virtual HRESULT STDMETHODCALLTYPE " << m.name << "(";
        std::string args;
        for (const auto& p : m.params) {
          if (!args.empty()) args += ", ";
          args += std::string(CType(p.type)) + "* " + p.name;
          if (p.optional) args += " /* optional */";
        }
        if (m.type != Type::None) {
          if (!args.empty()) args += ", ";
          args += std::string(CType(m.type)) + "* result";
        }
        out << args << ") = 0;\n";
      }
      out << "};\n\n";
    }
    out << "}  // namespace " << library.typelib_name << "\n\n";
  }
  out << "// clang-format on\n";
  return out.str();
}

// ---- The descriptions and the whole manual ----

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// Every entry of the four tables, in the order of first appearance.
std::vector<std::string> TableEntries() {
  std::vector<std::string> entries;
  std::set<std::string> seen;
  for (const Face& f : kFaces)
    for (const Member& m : f.iface().members)
      if (seen.insert(EntryName(m.name)).second) entries.push_back(EntryName(m.name));
  return entries;
}

bool Manual(const std::string& descriptions, std::string& markdown) {
  const std::vector<std::string> entries = TableEntries();
  const std::set<std::string> known(entries.begin(), entries.end());
  std::set<std::string> described;
  std::vector<std::string> order;
  bool ok = true;
  std::ostringstream out;
  std::istringstream in(descriptions);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 3, "@@ ") != 0) {
      out << line << "\n";
      continue;
    }
    const std::string directive = line.substr(3);
    if (directive.compare(0, 7, "member ") == 0) {
      const std::string entry = directive.substr(7);
      if (known.count(entry) == 0) {
        std::fprintf(stderr, "make_reference: %s is described but is no member\n", entry.c_str());
        ok = false;
      } else if (!described.insert(entry).second) {
        std::fprintf(stderr, "make_reference: %s is described twice\n", entry.c_str());
        ok = false;
      }
      order.push_back(entry);
      out << MemberEntry(entry);
    } else if (directive == "flags") {
      out << FlagTable();
    } else if (directive == "index") {
      out << "@@INDEX@@\n";
    } else {
      std::fprintf(stderr, "make_reference: unknown directive %s\n", line.c_str());
      ok = false;
    }
  }
  for (const std::string& entry : entries) {
    if (described.count(entry) == 0) {
      std::fprintf(stderr, "make_reference: member %s has no description\n", entry.c_str());
      ok = false;
    }
  }
  markdown =
      "<!-- Written by tools/reference/make_reference from the member tables and "
      "tools/reference/descriptions.md: edit those, not this file. -->\n" +
      out.str();
  const size_t at = markdown.find("@@INDEX@@\n");
  if (at != std::string::npos) markdown.replace(at, 10, IndexTable(order));
  return ok;
}

// Writes `text` to `path`, or with `check` compares it; false on failure or difference.
bool Output(const std::string& path, const std::string& text, bool check) {
  if (check) {
    std::string current;
    if (ReadFile(path, current) && current == text) return true;
    std::fprintf(stderr,
                 "make_reference: %s is stale: run make_reference (ninja -C build/native "
                 "reference) and commit it\n",
                 path.c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "make_reference: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool check = false;
  if (!args.empty() && args[0] == "--check") {
    check = true;
    args.erase(args.begin());
  }
  if (args.size() != 4) {
    std::fprintf(stderr,
                 "usage: make_reference [--check] DESCRIPTIONS REFERENCE.md REFERENCE.html "
                 "HEADER.h\n");
    return 2;
  }
  std::string descriptions;
  if (!ReadFile(args[0], descriptions)) {
    std::fprintf(stderr, "make_reference: cannot read %s\n", args[0].c_str());
    return 2;
  }
  std::string markdown;
  bool ok = Manual(descriptions, markdown);
  ok = Output(args[1], markdown, check) && ok;
  ok = Output(args[2], Html(markdown), check) && ok;
  ok = Output(args[3], Header(), check) && ok;
  return ok ? 0 : 1;
}
