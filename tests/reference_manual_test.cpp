// What the reference manual says of the members, and the C++ header, from the member
// tables; the whole manual is compared with the committed files by the test
// reference_manual_is_current.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/reference/cpp_header.h"
#include "tools/reference/manual.h"

namespace fiscal::reference {
namespace {

// Compares whole strings, not parts of them, so a problem message must match to the letter.
bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A name folds into its family only when the underscore is followed by digits and nothing else:
// "Resp_12" becomes "Resp_n", while "Resp_" with no digit and "Resp_1a" with a trailing letter
// stay as they are.
TEST(ReferenceManualTest, FamiliesAreDescribedOnce) {
  EXPECT_EQ(EntryName("Resp_12"), "Resp_n");
  EXPECT_EQ(EntryName("EstadoFiscal_0"), "EstadoFiscal_n");
  EXPECT_EQ(EntryName("Resp"), "Resp");
  EXPECT_EQ(EntryName("Resp_"), "Resp_");
  EXPECT_EQ(EntryName("Resp_1a"), "Resp_1a");
}

TEST(ReferenceManualTest, AnEntryNamesWhereTheMemberIs) {
  // The whole entry is compared, so a change to the table's layout fails here too. The short
  // number is the low part of the DISPID: 0x6003003B is shown as 0x3B. The classes without the
  // member are listed after the table.
  EXPECT_EQ(MemberEntry("StatusTM"),
            "### `StatusTM`\n\n| Library and class | DISPID | Declaration |\n|---|---|---|\n"
            "| DAVEZAD VS90 | M 0x3B (0x6003003B) | `Function StatusTM(ByRef Tipo As String) As "
            "Boolean` |\n\nLacking in: DAVEZAD KR40, TRUVOFISCAL KR40, TRUVOFISCAL VS90.\n");
  const std::string item = MemberEntry("Item");
  EXPECT_NE(item.find("| DAVEZAD KR40 | M 0x38 (0x60030038) | `Function Item(ByRef Des As String, "
                      "ByRef efecto As Integer, ByRef Cant As String, ByRef Monto As String, "
                      "ByRef Tasa As String, Optional ByRef Tipo As Integer) As Boolean` |"),
            std::string::npos);
  // A member present in all four classes gets this sentence in place of the "Lacking in" list.
  EXPECT_NE(item.find("In both classes of both libraries."), std::string::npos);
  EXPECT_NE(MemberEntry("NPuerto").find("help string \"Returns/sets the communications port "
                                        "number.\""),
            std::string::npos);
}

// Feeds Manual a small faulty source: the return value is false, each fault is reported in
// problems, and markdown is filled in nevertheless.
TEST(ReferenceManualTest, WhatIsWrongWithTheDescriptions) {
  std::string markdown;
  std::vector<std::string> problems;
  EXPECT_FALSE(
      Manual("# Members\n@@ member Item\nSells.\n@@ member Nada\n@@ member Item\n"
             "@@ table\n@@ index\n",
             markdown, problems));
  EXPECT_TRUE(Has(problems, "Nada is described but is no member"));
  EXPECT_TRUE(Has(problems, "Item is described twice"));
  EXPECT_TRUE(Has(problems, "unknown directive @@ table"));
  EXPECT_TRUE(Has(problems, "member CerrarCF has no description"));
  // The first Item block has the text "Sells.", which is enough; the second, empty one counts only
  // as a duplicate.
  EXPECT_FALSE(Has(problems, "member Item has no description"));
  // The manual is made all the same, the index where the directive stood.
  EXPECT_EQ(markdown.find("<!-- Written by"), 0u);
  EXPECT_NE(markdown.find("Sells.\n"), std::string::npos);
  // One "yes" for each class of each library, four in all.
  EXPECT_NE(markdown.find("| [`Item`](#item) | yes | yes | yes | yes |"), std::string::npos);
}

TEST(ReferenceManualTest, TheHeaderDeclaresEveryInterfaceOfBothLibraries) {
  const std::string h = CppHeader();
  const std::size_t newer = h.find("namespace DAVEZAD {");
  const std::size_t older = h.find("namespace TRUVO_FISCAL {");
  ASSERT_NE(newer, std::string::npos);
  // Both positions serve as starting points for later searches, so they are asserted first. With
  // npos as the start, a search finds nothing, and the check that DescuentopF is absent would pass
  // without looking at any text.
  ASSERT_NE(older, std::string::npos);
  for (std::size_t at : {newer, older}) {
    EXPECT_NE(h.find("struct _KR40 : public IDispatch {", at), std::string::npos);
    EXPECT_NE(h.find("struct _VS90 : public IDispatch {", at), std::string::npos);
  }
  // The Boolean that the function returns becomes a last pointer parameter, since the C++ method
  // itself returns an HRESULT. That an argument is optional survives only as a comment in the
  // declaration.
  EXPECT_NE(h.find("  virtual HRESULT STDMETHODCALLTYPE Item(BSTR* Des, short* efecto, BSTR* "
                   "Cant, BSTR* Monto, BSTR* Tasa, short* Tipo /* optional */, VARIANT_BOOL* "
                   "result) = 0;\n"),
            std::string::npos);
  EXPECT_NE(h.find("  virtual HRESULT STDMETHODCALLTYPE Enviar() = 0;\n"), std::string::npos);
  // A property read turns into a method with the prefix get_ that delivers its value through a
  // pointer.
  EXPECT_NE(h.find("  virtual HRESULT STDMETHODCALLTYPE get_TotalBases(long* value) = 0;\n"),
            std::string::npos);
  // The older library has no DescuentopF at all.
  EXPECT_EQ(h.find("DescuentopF", older), std::string::npos);
}

}  // namespace
}  // namespace fiscal::reference
