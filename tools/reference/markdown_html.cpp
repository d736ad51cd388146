/*
 * Turns Markdown into HTML in one pass over the lines. MarkdownToHtml picks a block by how a line
 * starts; each branch then takes the lines that belong to it and leaves `i` on the next one to
 * read. Text goes through Inline, which escapes it and sets its marks, while fenced code is only
 * escaped. Table rows are split by Cells before their cells reach Inline.
 */
#include "tools/reference/markdown_html.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace fiscal::reference {

namespace {

// Quotes are escaped too because Inline puts the result inside an href attribute.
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
      // Marks inside the code stay plain text. A backtick with no partner falls through and is
      // written as itself.
      if (end != std::string::npos) {
        out += "<code>" + Escape(s.substr(i + 1, end - i - 1)) + "</code>";
        i = end + 1;
        continue;
      }
    }
    if (s[i] == '[') {  // a link within the page: [text](#anchor), the text without "]"
      const size_t bracket = s.find(']', i + 1);
      const size_t close = bracket != std::string::npos && s.compare(bracket, 3, "](#") == 0
                               ? bracket
                               : std::string::npos;
      const size_t end = close == std::string::npos ? close : s.find(')', close);
      if (end != std::string::npos) {
        // The target starts at close + 2 to keep its "#": in "[a](#b)" close is 2 and end is 6,
        // which gives "#b". The text goes through Inline again, so it may hold code.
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
  // An unpaired "**" is closed here, so the element does not run on into the next block.
  if (strong) out += "</strong>";
  return out;
}

// The row must start with "|", which is skipped. A cell is stored when its closing "|" is met, so
// text after the last one is dropped. A "|" between backticks does not split: "| a | `b|c` |"
// gives "a" and "`b|c`".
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

}  // namespace

std::string Anchor(const std::string& heading) {
  std::string a;
  for (char c : heading) {
    // std::isalnum and std::tolower are undefined for negative values, which a plain char beyond
    // ASCII can have.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '_' || c == '-') {
      a += static_cast<char>(std::tolower(u));
    } else if (c == ' ') {
      a += '-';
    }
  }
  return a;
}

std::string MarkdownToHtml(const std::string& markdown) {
  std::istringstream in(markdown);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::ostringstream out;
  size_t i = 0;
  while (i < lines.size()) {
    const std::string& line = lines[i];
    if (line.empty() || line.compare(0, 4, "<!--") == 0) {
      ++i;
    } else if (line.compare(0, 3, "```") == 0) {
      out << "<pre><code>";
      // Without a closing fence the block runs to the end of the text.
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
      // An opening number counts only when ". " follows its digits at once: "12. x" starts a list,
      // "3.5 mm. x" does not.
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
            // Once an inner item exists, plain indented text continues that one and no longer the
            // outer item.
            inner.back() += " " + text;
          } else {
            item += " " + text;
          }
        }
        // Inline runs on the joined item, so a mark may open on one line and close on the next.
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
      // A line that starts with a number does not end a paragraph, so a numbered list needs a
      // blank line or another block before it.
      std::string para = line;
      for (++i; i < lines.size() && !lines[i].empty() && lines[i][0] != '|' && lines[i][0] != '#' &&
                lines[i].compare(0, 3, "```") != 0 && lines[i].compare(0, 2, "- ") != 0;
           ++i)
        para += " " + lines[i];
      out << "<p>" << Inline(para) << "</p>\n";
    }
  }
  return out.str();
}

}  // namespace fiscal::reference
