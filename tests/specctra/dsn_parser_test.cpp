/*
 * Checks the DSN parser from raw text up to a whole document. Parse turns text into a tree of
 * nodes under given limits and a given lexical policy, ReadDeclaredPolicy reads the policy a tree
 * declares for itself, and ParseDocument joins the two by parsing once to find the policy and
 * again under it. Texts are kept small so that each expected line, column and offset can be
 * counted by hand. Lines and columns start at 1, offsets at 0.
 */
#include "specctra/dsn_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace router::specctra {
namespace {

// The two policies differ only in whether a quoted token may hold spaces; the quote character is
// the same.
const LexicalPolicy kForbidden{'"', false};
const LexicalPolicy kAdmitted{'"', true};

// The name labels a failed check, since several texts hold raw control characters or run to over a
// hundred brackets.
struct FailureCase {
  std::string name;
  std::string text;
  LexicalPolicy policy;
  std::string code;
  std::string message;
  SourceLocation location;
};

TEST(DsnParser, EachFailureNamesItsCodeMessageAndPlace) {
  // Both texts are balanced, so depth alone decides between them.
  const std::string deep_ok = std::string(64, '(') + std::string(64, ')');
  const std::string too_deep = std::string(65, '(') + std::string(65, ')');
  // The place is where the fault can be acted on, not always where it is noticed. An unclosed list
  // is reported at the innermost open bracket, (b at offset 4, and an open quote at its opening
  // quote, not at the end of the text. The 65th bracket is at offset 64. The same tab has two
  // codes: it counts as a space where spaces are forbidden, and as a control character where they
  // are admitted.
  const FailureCase cases[] = {
      {"empty", "", kForbidden, "DSN_SYN_EMPTY_DOCUMENT", "document contains no list", {1, 1, 0}},
      {"comments", "# a\n  # b\n", kForbidden, "DSN_SYN_EMPTY_DOCUMENT", "document contains no list", {1, 1, 0}},
      {"second root", "(a)(b)", kForbidden, "DSN_SYN_TRAILING_DATA", "a second top-level list follows the root list",
       {1, 4, 3}},
      {"close after root", "(a))", kForbidden, "DSN_SYN_TRAILING_DATA", "a close delimiter follows the root list",
       {1, 4, 3}},
      {"atom after root", "(a) b", kForbidden, "DSN_SYN_TRAILING_DATA", "an atom follows the root list", {1, 5, 4}},
      {"close first", " )", kForbidden, "DSN_SYN_UNEXPECTED_CLOSE", "close delimiter without a matching open delimiter",
       {1, 2, 1}},
      {"atom first", "\n ab (c)", kForbidden, "DSN_SYN_ATOM_OUTSIDE_LIST", "an atom appears outside any list",
       {2, 2, 2}},
      {"nested unclosed", "(a\n (b", kForbidden, "DSN_SYN_UNTERMINATED_LIST",
       "a list is not closed before the end of the document", {2, 2, 4}},
      {"65 levels", too_deep, kForbidden, "DSN_SYN_DEPTH_LIMIT", "nesting is deeper than the configured limit",
       {1, 65, 64}},
      {"tab, spaces forbidden", "(a \"x\ty\")", kForbidden, "DSN_SYN_SPACE_IN_QUOTED_TOKEN",
       "quoted token contains a space while space_in_quoted_tokens is off", {1, 6, 5}},
      {"tab, spaces admitted", "(a \"x\ty\")", kAdmitted, "DSN_SYN_CONTROL_CHARACTER",
       "quoted token contains a raw control character", {1, 6, 5}},
      {"control in atom", "(a b\x01)", kAdmitted, "DSN_SYN_CONTROL_CHARACTER", "atom contains a raw control character",
       {1, 5, 4}},
      {"open quote", "(a \"b c)", kAdmitted, "DSN_SYN_UNTERMINATED_QUOTE",
       "quoted token is not closed before the end of the document", {1, 4, 3}},
      // A bare quote after string_quote is an atom; a later quote opens a token.
      {"declared quote then quote", "(string_quote \" x \")", kAdmitted, "DSN_SYN_UNTERMINATED_QUOTE",
       "quoted token is not closed before the end of the document", {1, 19, 18}},
  };
  for (const FailureCase& c : cases) {
    const ParseResult result = Parse(c.text, ParseLimits::Default(), c.policy);
    EXPECT_FALSE(result.ok) << c.name;
    // A failed parse hands out no partial tree, and stops at one diagnostic.
    EXPECT_FALSE(result.root.has_value()) << c.name;
    ASSERT_EQ(result.diagnostics.size(), 1U) << c.name;
    EXPECT_EQ(result.diagnostics[0].code, c.code) << c.name;
    EXPECT_EQ(result.diagnostics[0].message, c.message) << c.name;
    EXPECT_EQ(result.diagnostics[0].location, c.location) << c.name;
  }
  // Exactly at the limit the text parses, and the statistic counts the root list as level 1.
  const ParseResult deep = Parse(deep_ok, ParseLimits::Default(), kForbidden);
  EXPECT_TRUE(deep.ok);
  EXPECT_EQ(deep.deepest_nesting, 64U);
}

TEST(DsnParser, TokenAndSourceLimitsHoldAtTheirEdge) {
  const ParseLimits defaults = ParseLimits::Default();
  // Spelled out in numbers so that a changed default fails here; the edges tested below are built
  // on these values.
  EXPECT_EQ(defaults.max_source_bytes, 64U * 1024 * 1024);
  EXPECT_EQ(defaults.max_token_bytes, 4096U);
  EXPECT_EQ(defaults.max_depth, 64U);
  EXPECT_EQ(defaults.max_nodes, 4'000'000U);
  EXPECT_EQ(defaults.max_diagnostics, 64U);
  const std::string token(4096, 'a');
  EXPECT_TRUE(Parse("(" + token + ")", ParseLimits::Default(), kForbidden).ok);
  const ParseResult long_atom = Parse("(" + token + "b)", ParseLimits::Default(), kForbidden);
  ASSERT_EQ(long_atom.diagnostics.size(), 1U);
  EXPECT_EQ(long_atom.diagnostics[0].code, "DSN_SYN_TOKEN_TOO_LONG");
  // The bracket is offset 0 and the 4096 admitted bytes are 1 to 4096, so the place is the first
  // byte over the limit, not the start of the token.
  EXPECT_EQ(long_atom.diagnostics[0].location, (SourceLocation{1, 4098, 4097}));
  // The two quotes do not count towards the token's length.
  EXPECT_TRUE(Parse("(\"" + token + "\")", ParseLimits::Default(), kForbidden).ok);
  const ParseResult long_quoted = Parse("(\"" + token + "b\")", ParseLimits::Default(), kForbidden);
  ASSERT_EQ(long_quoted.diagnostics.size(), 1U);
  EXPECT_EQ(long_quoted.diagnostics[0].message, "quoted token is longer than the configured limit");
  // One more than for the bare atom, because the opening quote takes a byte.
  EXPECT_EQ(long_quoted.diagnostics[0].location.offset, 4098U);

  // A text of exactly the default size parses; one byte more is refused
  // before anything is read, even when the rest would not parse.
  std::string largest(defaults.max_source_bytes, ' ');
  largest.front() = '(';
  largest[1] = 'a';
  largest.back() = ')';
  const ParseResult fits = Parse(largest, defaults, kForbidden);
  EXPECT_TRUE(fits.ok);
  EXPECT_EQ(fits.source_bytes, defaults.max_source_bytes);
  // The extra bracket would be trailing data if it were parsed; the size code proves that the size
  // is checked first.
  largest.push_back('(');
  const ParseResult refused = Parse(largest, defaults, kForbidden);
  ASSERT_EQ(refused.diagnostics.size(), 1U);
  EXPECT_EQ(refused.diagnostics[0].code, "DSN_SYN_SOURCE_TOO_LARGE");
  EXPECT_EQ(refused.diagnostics[0].location, (SourceLocation{1, 1, 0}));
  // The true size is still reported, while the other statistics stay at zero.
  EXPECT_EQ(refused.source_bytes, defaults.max_source_bytes + 1);
  EXPECT_EQ(refused.atoms, 0U);
  EXPECT_EQ(refused.deepest_nesting, 0U);

  ParseLimits few_nodes = ParseLimits::Default();
  // Lists count as nodes like atoms: (a b) is 3 nodes, and either a third atom or an empty list
  // makes the fourth.
  few_nodes.max_nodes = 3;
  EXPECT_TRUE(Parse("(a b)", few_nodes, kForbidden).ok);
  EXPECT_TRUE(Parse("(a b c)", few_nodes, kForbidden).HasCode("DSN_SYN_NODE_LIMIT"));
  EXPECT_TRUE(Parse("(a b ())", few_nodes, kForbidden).HasCode("DSN_SYN_NODE_LIMIT"));

  ParseLimits silent = ParseLimits::Default();
  // With no room for diagnostics a failure leaves the list empty, so callers must go by ok, not by
  // the absence of diagnostics.
  silent.max_diagnostics = 0;
  const ParseResult quiet = Parse(")", silent, kForbidden);
  EXPECT_FALSE(quiet.ok);
  EXPECT_TRUE(quiet.diagnostics.empty());
  EXPECT_TRUE(quiet.diagnostics_truncated);
  EXPECT_EQ(quiet.FirstDiagnostic(), nullptr);
}

TEST(DsnParser, TreeKeepsTextsQuotingLocationsAndStatistics) {
  // One text for many rules. A hash starts a comment between tokens but is an ordinary byte inside
  // a#b. Three quotes in a row close one token and then hold an empty one, so a doubled quote is
  // no escape. A line feed is kept within a quoted token.
  const ParseResult result =
      Parse("# head\r\n(pcb a#b \"q r\"\"\"\r\n  (x \"line\nfeed\" y) () # tail\n (x 2))\n# after", ParseLimits::Default(),
            kAdmitted);
  ASSERT_TRUE(result.ok);
  const Node& root = *result.root;
  // The comment line takes 6 bytes and its line end 2, so the root opens at offset 8.
  EXPECT_EQ(root.location, (SourceLocation{2, 1, 8}));
  EXPECT_EQ(root.Head(), "pcb");
  ASSERT_EQ(root.children.size(), 7U);
  EXPECT_EQ(root.children[1].text, "a#b");
  EXPECT_FALSE(root.children[1].quoted);
  EXPECT_EQ(root.children[2].text, "q r");
  EXPECT_TRUE(root.children[2].quoted);
  EXPECT_EQ(root.children[3].text, "");
  EXPECT_TRUE(root.children[3].quoted);
  // The carriage return is one column at the end of its line.
  EXPECT_EQ(root.children[4].location, (SourceLocation{3, 3, 28}));
  EXPECT_EQ(root.children[4].children[1].text, "line\nfeed");
  // The line feed inside the quoted token advances the line count for what follows.
  EXPECT_EQ(root.children[4].children[2].location.line, 4U);
  // An empty list has an empty head, which is why searching for the empty string finds it below.
  EXPECT_EQ(root.children[5].Head(), "");
  const Node* x = root.Find("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x, &root.children[4]);  // the first of two
  EXPECT_EQ(root.FindAll("x").size(), 2U);
  EXPECT_EQ(root.Find("a#b"), nullptr);  // atoms are not lists
  EXPECT_EQ(root.Find(""), &root.children[5]);
  // Seven children end at index 6; past the end the answer is null.
  EXPECT_EQ(root.At(7), nullptr);
  // Quoted tokens count as atoms, the empty one included: four in the root, three in the first x
  // list, two in the second. The longest is the 9-byte one with the line feed.
  EXPECT_EQ(result.atoms, 9U);
  EXPECT_EQ(result.deepest_nesting, 2U);
  EXPECT_EQ(result.longest_token, 9U);

  // A quote right after an atom's bytes ends the atom and opens a token.
  const ParseResult joined = Parse("(ab\"c d\")", ParseLimits::Default(), kAdmitted);
  ASSERT_TRUE(joined.ok);
  EXPECT_EQ(joined.root->children[0].text, "ab");
  EXPECT_EQ(joined.root->children[1].text, "c d");
  EXPECT_TRUE(Parse("(ab\"c d\")", ParseLimits::Default(), kForbidden).HasCode("DSN_SYN_SPACE_IN_QUOTED_TOKEN"));
  // A design names its quote bare after string_quote.
  const ParseResult declared = Parse("(string_quote \")", ParseLimits::Default(), kForbidden);
  ASSERT_TRUE(declared.ok);
  EXPECT_EQ(declared.root->children[1].text, "\"");
  // The unquoted flag tells this bare quote from a token whose text is a quote character.
  EXPECT_FALSE(declared.root->children[1].quoted);
  // A list without even a head is a complete document to the parser; its meaning is left to later
  // steps.
  EXPECT_TRUE(Parse("()", ParseLimits::Default(), kForbidden).ok);
}

struct PolicyCase {
  std::string text;
  bool spaces;
  bool declared;
  std::string message;  // empty when the block is admitted
  // Where a refusal points: offset 13 is the entry's own bracket, 27 and 37 the value after its
  // keyword.
  std::uint64_t offset;
};

TEST(DsnParser, DeclaredPolicyAdmitsOnlyTheKnownModes) {
  // Spaces are off unless declared, and a repeated entry overrides the earlier one, so on followed
  // by off ends as off. An empty parser block still counts as declared. Keywords are
  // case-sensitive.
  const PolicyCase cases[] = {
      {"(pcb x)", false, false, "", 0},
      {"(pcb (parser))", false, true, "", 0},
      {"(pcb (parser (space_in_quoted_tokens on) (space_in_quoted_tokens off)))", false, true, "", 0},
      {"(pcb (parser (string_quote \") (space_in_quoted_tokens on) (host_cad k) (generated_by_freeroute)))", true,
       true, "", 0},
      {"(pcb (parser (string_quote ')))", false, false, "only the double-quote string_quote is admitted", 27},
      // The byte after string_quote is always a one-byte atom.
      {"(pcb (parser (string_quote ab)))", false, false, "only the double-quote string_quote is admitted", 27},
      {"(pcb (parser (string_quote (x))))", false, false, "string_quote must name exactly one character", 13},
      {"(pcb (parser (string_quote)))", false, false, "string_quote must name exactly one character", 13},
      {"(pcb (parser (SPACE_IN_QUOTED_TOKENS on)))", false, false, "parser descriptor declares an unadmitted mode", 13},
      {"(pcb (parser (space_in_quoted_tokens)))", false, false, "space_in_quoted_tokens requires a value", 13},
      {"(pcb (parser (space_in_quoted_tokens yes)))", false, false, "space_in_quoted_tokens must be on or off", 37},
      {"(pcb (parser bare))", false, false, "parser descriptor contains a bare atom", 13},
      {"(pcb (parser ()))", false, false, "parser descriptor declares an unadmitted mode", 13},
      {"(pcb (parser ((a) b)))", false, false, "parser descriptor declares an unadmitted mode", 13},
  };
  for (const PolicyCase& c : cases) {
    // Parsed with spaces admitted, so that the declared policy cannot yet make the text fail.
    const ParseResult parsed = Parse(c.text, ParseLimits::Default(), kAdmitted);
    ASSERT_TRUE(parsed.ok) << c.text;
    const std::variant<DeclaredPolicy, Diagnostic> read = ReadDeclaredPolicy(*parsed.root);
    if (c.message.empty()) {
      ASSERT_TRUE(std::holds_alternative<DeclaredPolicy>(read)) << c.text;
      EXPECT_EQ(std::get<DeclaredPolicy>(read).policy.space_in_quoted_tokens, c.spaces) << c.text;
      EXPECT_EQ(std::get<DeclaredPolicy>(read).policy.string_quote, '"') << c.text;
      EXPECT_EQ(std::get<DeclaredPolicy>(read).declared, c.declared) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<Diagnostic>(read)) << c.text;
      EXPECT_EQ(std::get<Diagnostic>(read).code, "DSN_SYN_UNSUPPORTED_PARSER_MODE") << c.text;
      EXPECT_EQ(std::get<Diagnostic>(read).message, c.message) << c.text;
      EXPECT_EQ(std::get<Diagnostic>(read).location.offset, c.offset) << c.text;
    }
  }
}

TEST(DsnParser, DocumentIsParsedAgainUnderItsDeclaredPolicy) {
  // Without a parser block the second pass forbids spaces in quoted tokens.
  const ParseResult undeclared = ParseDocument("(pcb (net \"a b\"))", ParseLimits::Default());
  EXPECT_FALSE(undeclared.ok);
  ASSERT_EQ(undeclared.diagnostics.size(), 1U);
  EXPECT_EQ(undeclared.diagnostics[0].code, "DSN_SYN_SPACE_IN_QUOTED_TOKEN");
  // The place is the space itself, the second byte inside the quotes, not the quote at offset 10.
  EXPECT_EQ(undeclared.diagnostics[0].location, (SourceLocation{1, 13, 12}));
  // The same token passes once the design declares it, which only the second pass can honour.
  EXPECT_TRUE(ParseDocument("(pcb (parser (space_in_quoted_tokens on)) (net \"a b\"))", ParseLimits::Default()).ok);
  // A tab fails in the first pass, whatever the design declares.
  const ParseResult tab =
      ParseDocument("(pcb (parser (space_in_quoted_tokens on)) (net \"a\tb\"))", ParseLimits::Default());
  ASSERT_EQ(tab.diagnostics.size(), 1U);
  // The message of the policy that admits spaces: under the other one the tab would be reported as
  // a space.
  EXPECT_EQ(tab.diagnostics[0].message, "quoted token contains a raw control character");
  // A refused parser block is the one diagnostic, with the first pass's statistics.
  const ParseResult refused = ParseDocument("(pcb (parser (string_quote ')) (a b))", ParseLimits::Default());
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.root.has_value());
  ASSERT_EQ(refused.diagnostics.size(), 1U);
  EXPECT_EQ(refused.diagnostics[0].code, "DSN_SYN_UNSUPPORTED_PARSER_MODE");
  // Counted over the whole text, with pcb, parser, string_quote, the quote mark, a and b: the
  // first pass had finished when the block was refused.
  EXPECT_EQ(refused.atoms, 6U);
}

}  // namespace
}  // namespace router::specctra
