#pragma once
// Markdown to HTML, for the subset the reference manual is written in: ATX headings (with
// an id, the anchor a Markdown viewer gives them), paragraphs, pipe tables (the first row
// the head), bulleted and numbered lists with indented continuation lines and one level
// of bulleted list inside an item, fenced code blocks, and inside a line `code`,
// **strong** and links within the page, [text](#anchor). Lines that open an HTML comment
// are left out. Everything else is text, escaped.
#include <string>

namespace fiscal::reference {

// The anchor of a heading, as Markdown viewers make it: lower case, letters, digits, "_"
// and "-" kept, spaces as "-", everything else dropped ("`Resp_n`" is "resp_n").
std::string Anchor(const std::string& heading);

// The HTML elements of a Markdown text, one block a line (no page around them).
std::string MarkdownToHtml(const std::string& markdown);

}  // namespace fiscal::reference
