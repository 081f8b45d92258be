/*
 * Feeds short documents to ParseSExpression and checks the resulting tree, or the place and
 * wording of the ParseError. Locations are pairs of line and column, both starting at 1, with
 * columns counted in bytes. The tests cover malformed input, the decoding of atoms, lookups among
 * a list's children, and the nesting limit.
 */
#include "kicad/sexpr_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace router::kicad {
namespace {

struct ErrorCase {
  std::string text;
  std::string what;
};

TEST(SExpressionParser, MalformedDocumentsNameTheirPlace) {
  const ErrorCase cases[] = {
      {"", "line 1, column 1: document is empty"},
      {"  \n  ", "line 2, column 3: document is empty"},
      {"(a)(b)", "line 1, column 4: unexpected content after root expression"},
      {"(a) (b)", "line 1, column 5: unexpected content after root expression"},
      {"\xEF\xBB\xBF(kicad_pcb)", "line 1, column 4: unexpected content after root expression"},
      {"a b", "line 1, column 3: unexpected content after root expression"},
      {"word", "line 1, column 1: root must be a list"},
      {")", "line 1, column 1: unexpected closing parenthesis"},
      {"(a (b c)", "line 1, column 1: unterminated list"},
      {"(a\n  (b (c)", "line 2, column 3: unterminated list"},
      {"(a \"open", "line 1, column 4: unterminated quoted string"},
      {"(a \"open\\", "line 1, column 4: unterminated string escape"},
  };
  for (const ErrorCase& c : cases) {
    try {
      (void)ParseSExpression(c.text);
      // Without this line a document that parses without an error would pass the test silently.
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const ParseError& error) {
      EXPECT_EQ(error.what(), c.what) << c.text;
    }
  }
}

TEST(SExpressionParser, AtomsKeepTheirBytesAndLocations) {
  const SExpression root = ParseSExpression("(a\tb \"q\\\"x\\\\y\\z\" a\"b;c #h\n \"l\\nm\\tn\\ro\" \"\" ())");
  ASSERT_FALSE(root.is_atom);
  // The eight children include the head `a` at index 0, so the values under test start at index 1.
  ASSERT_EQ(root.children.size(), 8U);
  EXPECT_EQ(root.children[1].text, "b");
  EXPECT_EQ(root.children[1].location, (SourceLocation{1, 4}));  // a tab is one column
  // `\"` and `\\` give the escaped character, and an escape without a meaning of its own, such as
  // `\z`, drops the backslash and keeps the letter.
  EXPECT_EQ(root.children[2].text, "q\"x\\yz");
  EXPECT_EQ(root.children[3].text, "a\"b;c");  // quote and semicolon inside a bare word
  EXPECT_EQ(root.children[4].text, "#h");
  EXPECT_EQ(root.children[5].text, "l\nm\tn\ro");
  EXPECT_EQ(root.children[5].location, (SourceLocation{2, 2}));
  // An empty quoted string and an empty list both have an empty Head(), so `is_atom` is what tells
  // them apart.
  EXPECT_TRUE(root.children[6].is_atom);
  EXPECT_EQ(root.children[6].text, "");
  EXPECT_FALSE(root.children[7].is_atom);
  EXPECT_TRUE(root.children[7].children.empty());
  EXPECT_EQ(root.children[7].Head(), "");
  // Quoted and bare forms of a word are the same node.
  EXPECT_EQ(ParseSExpression("(\"a\")").Head(), ParseSExpression("(a)").Head());
}

TEST(SExpressionParser, LinesAndColumnsCountBytesAcrossQuotedLineFeeds) {
  const SExpression root = ParseSExpression("(a \"x\ny\" \xC3\xA9 z)");
  EXPECT_EQ(root.children[1].text, "x\ny");
  EXPECT_EQ(root.children[2].text, "\xC3\xA9");
  EXPECT_EQ(root.children[2].location, (SourceLocation{2, 4}));
  EXPECT_EQ(root.children[3].location, (SourceLocation{2, 7}));  // UTF-8 counts by bytes
}

TEST(SExpressionParser, QueriesLookAtDirectChildrenOnly) {
  const SExpression root = ParseSExpression("(a x (b 1) (c (b 9)) (b 2) ((b) 3))");
  ASSERT_NE(root.Find("b"), nullptr);
  EXPECT_EQ(root.Find("b")->children[1].text, "1");
  const auto all = root.FindAll("b");
  // `(b 9)` sits one level deeper, inside `(c ...)`, and `((b) 3)` has a list as its head, so
  // neither is counted.
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[1]->children[1].text, "2");
  EXPECT_EQ(root.Find("x"), nullptr);  // atoms are not lists
  EXPECT_EQ(root.Find("zz"), nullptr);
  EXPECT_EQ(root.children[5].Head(), "");  // the head is a list
  // An empty name matches the first child list whose Head() is empty, here the one that starts
  // with a list.
  EXPECT_EQ(root.Find(""), &root.children[5]);
  EXPECT_EQ(root.At(1)->text, "x");
  EXPECT_EQ(root.At(6), nullptr);
  EXPECT_EQ(root.At(0)->At(0), nullptr);  // an atom has no children
  EXPECT_EQ(root.At(0)->Head(), "");
}

TEST(SExpressionParser, NestingIsBoundedAt512Lists) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '(') + std::string(depth, ')'); };
  EXPECT_NO_THROW((void)ParseSExpression(nested(512)));
  try {
    (void)ParseSExpression(nested(513));
    ADD_FAILURE() << "513 levels accepted";
  } catch (const ParseError& error) {
    // The error points at the parenthesis that goes one level too deep, the 513th byte.
    EXPECT_EQ(error.Location(), (SourceLocation{1, 513}));
    EXPECT_STREQ(error.what(), "line 1, column 513: nesting deeper than 512 levels");
  }
  // Deep enough to overflow any recursive descent; unclosed, too.
  EXPECT_THROW((void)ParseSExpression(nested(100000)), ParseError);
  EXPECT_THROW((void)ParseSExpression(std::string(100000, '(')), ParseError);
}

}  // namespace
}  // namespace router::kicad
