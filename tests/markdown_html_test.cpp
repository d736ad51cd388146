// The manual's Markdown to HTML, block by block and inside a line.
#include "tools/reference/markdown_html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fiscal::reference {
namespace {

// The what text goes into the failure message alone; markdown is a whole input document and html
// its whole output, compared byte for byte, so line ends count.
struct Case {
  const char* what;
  std::string markdown;
  std::string html;
};

// Indentation decides the nesting in the list row: two spaces make "more" part of item "one",
// joined by a blank, while two spaces before a dash open a list inside that item. The inner list
// is closed before its parent item is.
TEST(MarkdownHtmlTest, Blocks) {
  const std::vector<Case> cases = {
      {"heading with the anchor a viewer gives it", "### `Resp_n` and Co.\n",
       "<h3 id=\"resp_n-and-co\"><code>Resp_n</code> and Co.</h3>\n"},
      {"paragraph lines joined, blank line ends it", "one\ntwo\n\nthree\n",
       "<p>one two</p>\n<p>three</p>\n"},
      {"a heading ends a paragraph", "text\n# Top\n", "<p>text</p>\n<h1 id=\"top\">Top</h1>\n"},
      {"table: head row, rule skipped, a | inside code stays in its cell",
       "| A | B |\n|---|---|\n| `x|y` | **z** |\n",
       "<table>\n<tr><th>A</th><th>B</th></tr>\n"
       "<tr><td><code>x|y</code></td><td><strong>z</strong></td></tr>\n</table>\n"},
      {"bulleted list with a continuation line and a list inside an item",
       "- one\n  more\n  - inner\n    still inner\n- two\n",
       "<ul>\n<li>one more\n<ul>\n<li>inner still inner</li>\n</ul>\n</li>\n<li>two</li>\n</ul>\n"},
      {"numbered list", "1. first\n2. second\n", "<ol>\n<li>first</li>\n<li>second</li>\n</ol>\n"},
      {"a number without a point is text", "2026 was\n", "<p>2026 was</p>\n"},
      {"fenced code is escaped, not read", "```\n<a> & **b**\n```\n",
       "<pre><code>&lt;a&gt; &amp; **b**\n</code></pre>\n"},
      {"comment lines are left out", "<!-- written by a tool -->\ntext\n", "<p>text</p>\n"},
  };
  // EXPECT rather than ASSERT lets the rows after a failing one still run.
  for (const Case& c : cases) EXPECT_EQ(MarkdownToHtml(c.markdown), c.html) << c.what;
}

// These inputs have no line end, yet the output still ends its paragraph with one, so the rows
// also cover a last line that is not terminated.
TEST(MarkdownHtmlTest, InsideALine) {
  const std::vector<Case> cases = {
      {"text is escaped", "a < b & \"c\" > d", "<p>a &lt; b &amp; &quot;c&quot; &gt; d</p>\n"},
      {"code is escaped and not read further", "`<**x**>`", "<p><code>&lt;**x**&gt;</code></p>\n"},
      {"a lone backquote is text", "a ` b", "<p>a ` b</p>\n"},
      {"strong left open is closed at the end of the block", "**bold",
       "<p><strong>bold</strong></p>\n"},
      {"a link within the page", "see [`Item`](#item).",
       "<p>see <a href=\"#item\"><code>Item</code></a>.</p>\n"},
      {"a bracket that opens no link is text", "[1] and [x](#y)",
       "<p>[1] and <a href=\"#y\">x</a></p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(MarkdownToHtml(c.markdown), c.html) << c.what;
}

// Letters are lowered, backquotes and parentheses dropped, blanks turned into hyphens, underscores
// and existing hyphens kept: "Status flags (32)" gives status-flags-32. Links in the manual work
// when their target follows this same rule.
TEST(MarkdownHtmlTest, Anchors) {
  EXPECT_EQ(Anchor("`Resp_n`"), "resp_n");
  EXPECT_EQ(Anchor("Status flags (32)"), "status-flags-32");
  EXPECT_EQ(Anchor("A-B c"), "a-b-c");
}

}  // namespace
}  // namespace fiscal::reference
