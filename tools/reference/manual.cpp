/*
 * Merges the descriptions with what the member tables hold into one Markdown text. Manual goes
 * through the descriptions line by line, copies plain text and puts a generated part in place of
 * each directive it knows. Numbered members are folded into one family entry first, and that
 * folded name is the key for the checks, the headings and the links. The index is filled in after
 * the last line, since its rows follow the order of the member directives.
 */
#include "tools/reference/manual.h"

#include <set>
#include <sstream>

#include "packaging/library.h"
#include "packaging/members.h"
#include "tools/reference/hex.h"
#include "tools/reference/markdown_html.h"

namespace fiscal::reference {

namespace {

using fiscal::ControlClass;
using fiscal::Edition;
using fiscal::members::Interface;
using fiscal::members::Kind;
using fiscal::members::Member;
using fiscal::members::Type;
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
// The order here is also the column order of the index and the row order of each member's table.
const Face kFaces[] = {{Edition::Newer, ControlClass::KR40},
                       {Edition::Newer, ControlClass::VS90},
                       {Edition::Older, ControlClass::KR40},
                       {Edition::Older, ControlClass::VS90}};

// "M 0x38" for 0x60030038, as the manual writes DISPIDs, with the full number.
std::string DispidText(int32_t dispid) {
  // Going through uint32_t keeps a negative DISPID at 32 bits where unsigned long has 64, so that
  // it prints as eight digits and not sixteen.
  const unsigned long d = static_cast<unsigned long>(static_cast<uint32_t>(dispid));
  const char* kind = (d & 0xFFFF0000UL) == 0x60030000UL   ? "M"
                     : (d & 0xFFFF0000UL) == 0x68030000UL ? "P"
                                                          : "V";
  // The width of 2 is a minimum. Callers that want the short form cut the first six characters, "M
  // 0x38", which takes a low word of at most 0xFF.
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

// The member as a VB declaration.
std::string Declaration(const Member& m) {
  if (m.kind == Kind::Property) {
    std::string d = std::string("Property ") + m.name + " As " + VbType(m.type);
    return d;
  }
  // A method returning a String, with a Long and an optional Boolean parameter, comes out as
  // "Function Name(ByRef a As Long, Optional ByRef b As Boolean) As String".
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

bool IsFamily(const std::string& entry) {
  return entry.size() > 2 && entry.compare(entry.size() - 2, 2, "_n") == 0;
}

// ---- Generated parts of the manual ----

std::string IndexTable(const std::vector<std::string>& entries) {
  std::ostringstream out;
  out << "| Member |";
  for (const Face& f : kFaces) out << " " << f.Label() << " |";
  // One column for the entry and four for kFaces: another face needs another column here.
  out << "\n|---|---|---|---|---|\n";
  for (const std::string& entry : entries) {
    // The link finds its target because the entry's heading gets its id from the same Anchor
    // function.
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
    // The seventh letter tells the two families apart: "I" in EstadoImpresora_, "F" in
    // EstadoFiscal_.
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

// Every entry of the four tables, in the order of first appearance.
std::vector<std::string> TableEntries() {
  std::vector<std::string> entries;
  // The set drops repeats; the vector keeps the table order, which a set alone would lose to
  // sorting.
  std::set<std::string> seen;
  for (const Face& f : kFaces)
    for (const Member& m : f.iface().members)
      if (seen.insert(EntryName(m.name)).second) entries.push_back(EntryName(m.name));
  return entries;
}

}  // namespace

// Only digits after the last underscore make a family: "Resp_12" becomes "Resp_n", while "Resp_",
// "Resp_1a" and "Resp_n" come back unchanged.
std::string EntryName(const std::string& name) {
  const size_t underscore = name.rfind('_');
  if (underscore != std::string::npos && underscore + 1 < name.size() &&
      name.find_first_not_of("0123456789", underscore + 1) == std::string::npos)
    return name.substr(0, underscore) + "_n";
  return name;
}

// Writes one row per interface that has the entry and names the others below the table. An entry
// found nowhere yields a table with only its head, and all four labels as lacking.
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
    // A family takes one row with the short DISPID of each member. The type comes from the first
    // one and the rest is fixed text, so the members of a family must agree in type, access and
    // visibility.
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

bool Manual(const std::string& descriptions, std::string& markdown,
            std::vector<std::string>& problems) {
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
      // An unknown or repeated entry is reported but still gets its section and index row, and the
      // run goes on to the lines after it.
      if (known.count(entry) == 0) {
        problems.push_back(entry + " is described but is no member");
        ok = false;
      } else if (!described.insert(entry).second) {
        problems.push_back(entry + " is described twice");
        ok = false;
      }
      order.push_back(entry);
      out << MemberEntry(entry);
    } else if (directive == "flags") {
      out << FlagTable();
    } else if (directive == "index") {
      // A placeholder, because the directive may come before member lines that have yet to add to
      // `order`.
      out << "@@INDEX@@\n";
    } else {
      problems.push_back("unknown directive " + line);
      ok = false;
    }
  }
  for (const std::string& entry : entries) {
    if (described.count(entry) == 0) {
      problems.push_back("member " + entry + " has no description");
      ok = false;
    }
  }
  // This opening line starts with "<!--", so MarkdownToHtml leaves it out of the page.
  markdown =
      "<!-- Written by tools/reference/make_reference from the member tables and "
      "tools/reference/descriptions.md: edit those, not this file. -->\n" +
      out.str();
  const size_t at = markdown.find("@@INDEX@@\n");
  // 10 is the length of the placeholder with its line end. Only the first one is replaced, so the
  // descriptions should hold a single index directive.
  if (at != std::string::npos) markdown.replace(at, 10, IndexTable(order));
  return ok;
}

}  // namespace fiscal::reference
