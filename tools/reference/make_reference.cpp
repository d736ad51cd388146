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
// What the manual says: tools/reference/manual.h (the directives of the descriptions are
// listed there); how its Markdown becomes HTML: tools/reference/markdown_html.h; the C++
// header: tools/reference/cpp_header.h.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/reference/cpp_header.h"
#include "tools/reference/manual.h"
#include "tools/reference/markdown_html.h"

namespace {

// The manual as one HTML page.
std::string HtmlPage(const std::string& markdown) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>Fiscal printer controls: reference</title>\n<style>\n"
         "body{font-family:sans-serif;max-width:60em;margin:2em auto;padding:0 1em;"
         "line-height:1.45}\n"
         "table{border-collapse:collapse;margin:0.5em 0}\n"
         "th,td{border:1px solid #bbb;padding:0.2em 0.5em;vertical-align:top;text-align:left}\n"
         "code,pre{font-family:monospace;background:#f4f4f4}\npre{padding:0.5em;overflow:auto}\n"
         "h3{border-top:1px solid #ddd;padding-top:0.6em}\n"
         "</style>\n</head>\n<body>\n" +
         fiscal::reference::MarkdownToHtml(markdown) + "</body>\n</html>\n";
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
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
  std::vector<std::string> problems;
  bool ok = fiscal::reference::Manual(descriptions, markdown, problems);
  for (const std::string& p : problems) std::fprintf(stderr, "make_reference: %s\n", p.c_str());
  ok = Output(args[1], markdown, check) && ok;
  ok = Output(args[2], HtmlPage(markdown), check) && ok;
  ok = Output(args[3], fiscal::reference::CppHeader(), check) && ok;
  return ok ? 0 : 1;
}
