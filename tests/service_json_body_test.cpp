// Request bodies read as JSON (service/json_body.h): the values of good bodies as the JSON
// library reads them, and every other body refused with a 400 in the service's own words,
// saying where: a member given twice (named, with the pointer of its object), text that is
// not UTF-8, half a surrogate pair, nesting too deep, text that is not JSON.
#include "service/json_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/problem.h"

namespace fiscal::service {
namespace {

using nlohmann::json;

TEST(ServiceJsonBodyTest, GoodBodiesReadAsTheJsonLibraryReadsThem) {
  const std::string nested64 = std::string(64, '[') + std::string(64, ']');
  const std::vector<std::string> bodies = {
      "{}",
      R"({"items": [{"text": "Pan", "quantity": "2", "unit_price": "1.25", "rate": "16.00"},
                    {"comment": "baked today"}],
          "subtotal": true, "payments": [{"amount": "10.00"}]})",
      R"([1, -2, 2.5, 1e3, 18446744073709551615, true, false, null, "", {}, []])",
      // One name in sibling objects and at other levels is no member given twice.
      R"({"a": {"a": {"a": 1}}, "b": [{"a": 1}, {"a": 2}]})",
      "{\"text\": \"Jam\xc3\xb3n \xe2\x82\xac \xf0\x9f\x98\x80\"}",  // 2, 3 and 4 bytes
      R"({"text": "Jam\u00f3n \u20ac \ud83d\ude00 \"\\\/\b\f\n\r\t"})",
      " \t\r\n{\"a\": 1} \n",
      nested64,
  };
  for (const std::string& body : bodies) {
    try {
      EXPECT_EQ(ParseBody(body), json::parse(body)) << body;
    } catch (const ProblemError& e) {
      ADD_FAILURE() << body << ": " << e.problem().detail;
    }
  }
  EXPECT_EQ(ParseBody(""), json::object()) << "an empty body is an empty object";
}

TEST(ServiceJsonBodyTest, BodiesThatAreNotJsonTheServiceReadsAreRefusedSayingWhere) {
  struct Case {
    const char* what;
    std::string body;
    const char* field;
    std::vector<std::string> words;  // each in the detail
  };
  const std::vector<Case> cases = {
      {"a member twice in the body",
       R"({"items": [], "payments": [], "items": []})",
       "/",
       {"\"items\" twice"}},
      {"a member twice in an item",
       R"({"items": [{"text": "a"}, {"text": "b", "rate": "16.00", "text": "c"}]})",
       "/items/1",
       {"\"text\" twice"}},
      {"a member twice in an object",
       R"({"customer": {"name": "Ana", "name": "Eva"}})",
       "/customer",
       {"\"name\" twice"}},
      {"a member twice under a name a pointer escapes",
       R"({"a/b~c": {"x": 1, "x": 1}})",
       "/a~1b~0c",
       {"\"x\" twice"}},
      {"a byte that is no UTF-8 in a value",
       "{\"text\": \"Pan \xff\"}",
       "/",
       {"not UTF-8", "0xFF", "byte offset 14"}},
      {"a cut character in a key",
       "{\"Pa\xc3\": \"x\"}",
       "/",
       {"not UTF-8", "0xC3 begins is cut short", "byte offset 4"}},
      {"a continuation byte alone",
       "{\"text\": \"\x80\"}",
       "/",
       {"0x80 continues no character", "byte offset 10"}},
      {"an overlong form of two bytes",
       "{\"text\": \"\xc0\xaf\"}",
       "/",
       {"0xC0", "overlong", "byte offset 10"}},
      {"an overlong form of three bytes",
       "{\"text\": \"\xe0\x80\xaf\"}",
       "/",
       {"an overlong form of U+002F", "byte offset 10"}},
      {"an overlong form of four bytes",
       "{\"t\xf0\x82\x82\xac\": 1}",
       "/",
       {"an overlong form of U+20AC", "byte offset 3"}},
      {"a surrogate written in UTF-8",
       "{\"text\": \"\xed\xa0\x80\"}",
       "/",
       {"U+D800, a UTF-16 surrogate", "byte offset 10"}},
      {"a code point beyond U+10FFFF",
       "{\"text\": \"\xf4\x90\x80\x80\"}",
       "/",
       {"U+110000, beyond U+10FFFF", "byte offset 10"}},
      {"a body cut in a character", "{\"text\": \"\xe2\x82", "/", {"cut short", "byte offset 10"}},
      {"a lone first half of a surrogate pair",
       R"({"text": "ab\ud800"})",
       "/",
       {"\\ud800 is the first half", "byte offset 12"}},
      {"a first half before another escape",
       R"({"text": "\ud83d\u0041"})",
       "/",
       {"\\ud83d is the first half", "byte offset 10"}},
      {"a lone second half of a surrogate pair",
       R"({"\uDC00": 1})",
       "/",
       {"\\uDC00 is the second half", "byte offset 2"}},
      {"a body cut short", R"({"items": [)", "/", {"not JSON", "ends at byte offset 11"}},
      {"something after the value", R"({"a": 1}x)", "/", {"not JSON", "byte offset 8 ('x')"}},
      {"a trailing comma", R"({"a": 1,})", "/", {"not JSON", "byte offset 8 ('}')"}},
      {"a line break inside a string", "{\"a\": \"x\ny\"}", "/", {"byte offset 8 (0x0A)"}},
      {"a name in single quotes", "{'a': 1}", "/", {"not JSON", "byte offset 1 (0x27)"}},
      // A token is read whole before it is found out of place: "50" ends at offset 14.
      {"a number the till wrote in its own format",
       R"({"amount": 1,50})",
       "/",
       {"byte offset 14 ('0')"}},
      {"nesting too deep", std::string(65, '[') + std::string(65, ']'), "/", {"more than 64 deep"}},
      {"only spaces", "   ", "/", {"not JSON", "ends at byte offset 3"}},
  };
  for (const Case& c : cases) {
    try {
      ParseBody(c.body);
      ADD_FAILURE() << c.what << ": taken";
    } catch (const ProblemError& e) {
      const Problem& p = e.problem();
      EXPECT_EQ(p.status, 400) << c.what;
      EXPECT_EQ(p.type, ProblemType::kMalformedBody) << c.what;
      EXPECT_EQ(p.field, c.field) << c.what << ": " << p.detail;
      for (const std::string& words : c.words)
        EXPECT_NE(p.detail.find(words), std::string::npos) << c.what << ": " << p.detail;
      EXPECT_EQ(p.detail.find("json.exception"), std::string::npos) << c.what << ": " << p.detail;
      // The refusal itself is JSON that can be written: nothing of the body's bytes in it.
      EXPECT_NO_THROW(p.Body().dump()) << c.what;
    }
  }
}

}  // namespace
}  // namespace fiscal::service
