/*
 * Fixes the behaviour of the JSON reader, its value type, the lookups and the writers.
 * ParseDocument turns text into a Value, a variant whose lists are held by shared pointers, and
 * Write turns that back into compact text, so many checks compare text with text. The reader
 * refuses fractions, repeated keys, unicode escapes above 007F and nesting past 256 levels, yet
 * takes leading zeros and raw control characters in strings. The writers check less than the
 * reader does, so a caller can produce text that the reader will not take.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace router::json {
namespace {

using namespace std::string_literals;

// The starting text differs from any expected message, so a failure that sets no message is caught
// by the caller's comparison. A text that parses after all is reported here and still returns.
std::string ParseError(std::string_view text) {
  std::string error = "untouched";
  const std::optional<Value> value = ParseDocument(text, &error);
  EXPECT_FALSE(value.has_value()) << "parsed: " << testing::PrintToString(std::string(text));
  return error;
}

std::string Reparsed(std::string_view text) {
  std::string error;
  const std::optional<Value> value = ParseDocument(text, &error);
  EXPECT_TRUE(value.has_value()) << testing::PrintToString(std::string(text)) << ": " << error;
  return value ? Write(*value) : "<failed>";
}

// Repeats open and close the given number of times around one inner text: a depth of 2 with
// brackets and 7 gives [[7]]. The levels inside open or inner come on top of that count.
std::string Nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// The message depends on where the reader stops. After "[1," the array finds no more text and is
// unterminated; after "[1, " the space leads it to start a value, and that meets the end of the
// record. The first letter picks the branch: "tru" fails as a literal, while "True" fails as a
// number.
TEST(JsonReader, EveryFailureHasItsMessage) {
  struct Case {
    std::string text;
    // Compared in full, so rewording a message in the reader means changing it here too.
    std::string message;
  };
  const Case cases[] = {
      {"", "unexpected end of record"},
      {" \t\r\n ", "unexpected end of record"},
      {"[1, ", "unexpected end of record"},
      {"{\"a\":", "unexpected end of record"},
      {"{\"a\": ", "unexpected end of record"},
      {"tru", "unrecognized literal"},
      {"nul", "unrecognized literal"},
      {"fals", "unrecognized literal"},
      {"[trUe]", "unrecognized literal"},
      {"True", "expected a number"},
      {"\f1", "expected a number"},
      {"\v1", "expected a number"},
      {"+1", "expected a number"},
      {".5", "expected a number"},
      {"-", "expected a number"},
      {"-a", "expected a number"},
      {"[1,]", "expected a number"},
      {"1.5", "a non-integer number is not admitted"},
      {"1e3", "a non-integer number is not admitted"},
      {"2E5", "a non-integer number is not admitted"},
      {"-0.0", "a non-integer number is not admitted"},
      {"99999999999999999999.5", "a non-integer number is not admitted"},
      {"{\"a\":1,}", "expected a string"},
      {"{1:2}", "expected a string"},
      {"\"abc", "unterminated string"},
      {"\"abc\\", "unterminated string"},
      {"[\"a]", "unterminated string"},
      {"\"\\x\"", "unrecognized escape"},
      {"\"\\U0041\"", "unrecognized escape"},
      {"\"\\u00\"", "truncated unicode escape"},
      {"\"\\u", "truncated unicode escape"},
      {"\"\\u00\" ", "bad unicode escape"},
      {"\"\\u12g4\"", "bad unicode escape"},
      {"\"\\u0080\"", "unsupported unicode escape"},
      {"\"\\u00e9\"", "unsupported unicode escape"},
      {"\"\\uD83D\\uDE00\"", "unsupported unicode escape"},
      {"[", "unterminated array"},
      {"[  ", "unterminated array"},
      {"[1,", "unterminated array"},
      {"[1", "expected a comma or a closing bracket"},
      {"[1 2]", "expected a comma or a closing bracket"},
      {"[1;2]", "expected a comma or a closing bracket"},
      {"{", "unterminated object"},
      {"{ \n", "unterminated object"},
      {"{\"a\":1,", "unterminated object"},
      {"{\"a\":1,\"a\":2}", "duplicate key a"},
      {"{\"a\":1,\"a\"", "duplicate key a"},
      {"{\"a\":1,\"\\u0061\":2}", "duplicate key a"},
      {"{\"\":1,\"\":2}", "duplicate key "},
      {"{\"a\" 1}", "expected a colon after a key"},
      {"{\"a\"", "expected a colon after a key"},
      {"{\"a\":1", "expected a comma or a closing brace"},
      {"{\"a\":1 \"b\":2}", "expected a comma or a closing brace"},
      {"{\"a\":1]", "expected a comma or a closing brace"},
      {"1 2", "trailing content after the value"},
      {"truex", "trailing content after the value"},
      {"[] []", "trailing content after the value"},
      {"1\0"s, "trailing content after the value"},
      {"1\f", "trailing content after the value"},
      {"18446744073709551616", "integer out of range"},
      {"99999999999999999999", "integer out of range"},
      {"-9223372036854775809", "integer out of range"},
      {"-18446744073709551615", "integer out of range"},
      {"[1,-99999999999999999999999]", "integer out of range"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseError(c.text), c.message) << testing::PrintToString(c.text);
  }
}

TEST(JsonReader, ValidDocumentsWriteBackCompactly) {
  struct Case {
    std::string text;
    // What Write gives for the parsed text, which need not be the input: spaces go, and escapes
    // take the writer's own form.
    std::string written;
  };
  const Case cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"007", "7"},
      {" \t42\r\n", "42"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"true", "true"},
      {"false", "false"},
      {" null ", "null"},
      {"[]", "[]"},
      {"[ \n ]", "[]"},
      {"{}", "{}"},
      {"{ \t }", "{}"},
      {"\"\\u0000\"", "\"\\u0000\""},
      {"\"\\u007F\"", "\"\x7f\""},
      {"\"\\u0041\\u004a\"", "\"AJ\""},
      {"\"\\/\"", "\"/\""},
      {"\"\\b\\f\\n\\r\\t\\\"\\\\\"", "\"\\u0008\\u000c\\n\\r\\t\\\"\\\\\""},
      {"\"a\nb\tc\x01\"", "\"a\\nb\\tc\\u0001\""},
      {"\"gr\xc3\xbc\xc3\x9f\"", "\"gr\xc3\xbc\xc3\x9f\""},
      {"[{\"a\":[1,\"x\",{\"b\":null}]},true]", "[{\"a\":[1,\"x\",{\"b\":null}]},true]"},
      {" [ { \"a\" : [ 1 , -2 ] } , { } , [ ] ] ", "[{\"a\":[1,-2]},{},[]]"},
      {"{\"b\":1,\"a\":2,\"B\":3}", "{\"b\":1,\"a\":2,\"B\":3}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Reparsed(c.text), c.written) << testing::PrintToString(c.text);
  }
}

TEST(JsonReader, ReadsTheValuesTheTextHolds) {
  // A null error pointer is allowed when the caller does not want the message.
  const std::optional<Value> nul = ParseDocument("\"a\\u0000b\"", nullptr);
  ASSERT_TRUE(nul.has_value());
  ASSERT_EQ(nul->Index(), kTextIndex);
  // The s suffix gives the expected text its full three bytes; a plain literal would stop at the
  // NUL.
  EXPECT_EQ(std::get<kTextIndex>(nul->data), "a\0b"s);

  const std::optional<Value> zero = ParseDocument("-0", nullptr);
  ASSERT_TRUE(zero.has_value());
  ASSERT_EQ(zero->Index(), kIntegerIndex);
  EXPECT_EQ(std::get<kIntegerIndex>(zero->data), 0);
  EXPECT_FALSE(zero->IsUnsignedLiteral());

  const std::optional<Value> lowest = ParseDocument("-9223372036854775808", nullptr);
  ASSERT_TRUE(lowest.has_value());
  EXPECT_EQ(std::get<kIntegerIndex>(lowest->data), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(lowest->IsUnsignedLiteral());

  const std::optional<Value> empty = ParseDocument("[{}, []]", nullptr);
  ASSERT_TRUE(empty.has_value());
  const auto& elements = std::get<kArrayIndex>(empty->data);
  // An empty list that was read has a list behind its pointer. A null pointer occurs only in
  // values made or moved from in code, as the tests below show.
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(elements->size(), 2u);
  ASSERT_NE(std::get<kObjectIndex>((*elements)[0].data), nullptr);
  ASSERT_NE(std::get<kArrayIndex>((*elements)[1].data), nullptr);
}

// Both kinds of integer share one alternative, and a flag marks the numbers above the signed
// maximum. 9223372036854775807 is still a plain integer; one more sets the flag, and then
// IntegerField gives nothing while UnsignedField gives the full value.
TEST(JsonReader, IntegersAboveTheSignedRangeKeepTheirBitsAsUnsigned) {
  struct Case {
    std::string text;
    std::uint64_t value;
    bool unsigned_literal;
  };
  const Case cases[] = {
      {"9223372036854775807", 9223372036854775807ull, false},
      {"9223372036854775808", 9223372036854775808ull, true},
      {"18446744073709551615", 18446744073709551615ull, true},
      {"00018446744073709551615", 18446744073709551615ull, true},
  };
  for (const Case& c : cases) {
    const std::optional<Value> document = ParseDocument("{\"n\":" + c.text + "}", nullptr);
    ASSERT_TRUE(document.has_value()) << c.text;
    // The reference points into the list that the document holds, so the document must outlive it.
    const Members& members = *std::get<kObjectIndex>(document->data);
    EXPECT_EQ(members[0].second.Index(), kIntegerIndex);
    EXPECT_EQ(members[0].second.IsUnsignedLiteral(), c.unsigned_literal) << c.text;
    EXPECT_EQ(UnsignedField(members, "n"), c.value) << c.text;
    EXPECT_EQ(IntegerField(members, "n").has_value(), !c.unsigned_literal) << c.text;
  }

  // A negative integer is not an unsigned one.
  const std::optional<Value> negative = ParseDocument("{\"n\":-1}", nullptr);
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(UnsignedField(*std::get<kObjectIndex>(negative->data), "n"), std::nullopt);

  // Values made in code: small unsigned numbers are plain integers.
  EXPECT_FALSE(Value::Unsigned(5).IsUnsignedLiteral());
  EXPECT_EQ(Write(Value::Unsigned(5)), "5");
  EXPECT_EQ(Write(Value::Unsigned(~std::uint64_t{0})), "18446744073709551615");
  EXPECT_EQ(Value::Unsigned(~std::uint64_t{0}).AsUnsigned(), ~std::uint64_t{0});
  // Assigning a plain Value clears the flag.
  Value reused = Value::Unsigned(~std::uint64_t{0});
  // A flag left over from the old value would make the same bits print as 18446744073709551615.
  reused = Value(-1);
  EXPECT_EQ(Write(reused), "-1");
}

TEST(JsonReader, NestingIsLimitedTo256Levels) {
  // Arrays and objects count towards one limit. 256 arrays fit, as do 255 objects around one
  // array; 256 objects around one more object make 257. The text built from 200 pairs opens 400
  // levels.
  EXPECT_EQ(Reparsed(Nested(256, "[", "", "]")), Nested(256, "[", "", "]"));
  EXPECT_EQ(Reparsed(Nested(255, "{\"a\":", "[7]", "}")), Nested(255, "{\"a\":", "[7]", "}"));
  EXPECT_EQ(ParseError(Nested(257, "[", "", "]")), "nesting deeper than 256 levels");
  EXPECT_EQ(ParseError(Nested(256, "{\"a\":", "{}", "}")), "nesting deeper than 256 levels");
  EXPECT_EQ(ParseError(Nested(200, "[{\"k\":", "1", "}]")), "nesting deeper than 256 levels");
  // Hostile input: far deeper, unterminated.
  EXPECT_EQ(ParseError(std::string(1000000, '[')), "nesting deeper than 256 levels");
  // Siblings do not add up: depth is what is open, not what was seen.
  std::string wide = "[";
  // Each sibling is two levels deep, so no more than three are open at once although 601 arrays
  // are read.
  for (int i = 0; i < 300; ++i) wide += (i ? ",[[]]" : "[[]]");
  wide += "]";
  EXPECT_EQ(Reparsed(wide), wide);
}

TEST(JsonReader, RepeatedKeysAreFoundInLargeObjects) {
  // Past the linear search of small objects the ordered set takes over.
  for (const int members : {3, 16, 17, 18, 40, 1000}) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    EXPECT_EQ(Reparsed(text + "}"), text + "}");
    // Repeats the first, a middle and the last key, so keys added before and after the change of
    // search method are both looked for.
    for (const int repeated : {0, members / 2, members - 1}) {
      EXPECT_EQ(ParseError(text + ",\"k" + std::to_string(repeated) + "\":0}"),
                "duplicate key k" + std::to_string(repeated))
          << members << " members";
    }
  }
}

TEST(JsonReader, ParseDocumentReportsThroughItsErrorTextOnly) {
  EXPECT_FALSE(ParseDocument("[1,]", nullptr).has_value());
  std::string error = "kept";
  EXPECT_TRUE(ParseDocument("[1]", &error).has_value());
  // A successful parse leaves the error text alone, so callers must go by the returned optional
  // and not by an empty message.
  EXPECT_EQ(error, "kept");

  Parser parser{"{\"a\":tru}"};
  EXPECT_FALSE(parser.Parse().has_value());
  EXPECT_EQ(parser.error, "unrecognized literal");

  // Runs the parser's steps by hand. ParseString stops just after the closing quote, SkipSpace
  // passes the gap, and ParseNumber leaves the position at the end of the text.
  Parser steps{"\"x\" 5"};
  EXPECT_EQ(steps.ParseString(), "x");
  steps.SkipSpace();
  const std::optional<Value> number = steps.ParseNumber();
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(std::get<kIntegerIndex>(number->data), 5);
  EXPECT_EQ(steps.position, steps.text.size());
}

TEST(JsonWriter, QuoteEscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // Quotes, backslashes and bytes below 0x20 are escaped. The slash, 0x7f and bytes from 0x80 up
  // pass through unchanged, even where they do not form valid UTF-8.
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"\x01\x08\x0c\x1f", "\"\\u0001\\u0008\\u000c\\u001f\""},
      {"\0"s, "\"\\u0000\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"/\x7f\x80\xff", "\"/\x7f\x80\xff\""},
      {"a\x08z", "\"a\\u0008z\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.text), c.quoted) << testing::PrintToString(c.text);
  }
}

TEST(JsonWriter, WrittenValuesReadBackEqual) {
  // Used both as a key and as a text, so that the two are known to escape and read back each byte
  // alike.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));

  auto inner = std::make_shared<Elements>();
  inner->push_back(Value());
  inner->push_back(true);
  inner->push_back(false);
  inner->push_back(std::numeric_limits<std::int64_t>::min());
  inner->push_back(std::numeric_limits<std::int64_t>::max());
  // The first value above the signed range, so it must come back with its unsigned flag, as is
  // checked below on element 5.
  inner->push_back(Value::Unsigned(1ull << 63));
  inner->push_back(every_byte);
  auto members = std::make_shared<Members>();
  members->emplace_back(every_byte, inner);
  // A null list pointer is written as {} here and as [] for the next member, so the alternative
  // alone decides the brackets.
  members->emplace_back("absent object", std::shared_ptr<Members>());
  members->emplace_back("absent array", std::shared_ptr<Elements>());
  members->emplace_back("", "");
  const Value original(members);

  const std::string text = Write(original);
  std::string error;
  const std::optional<Value> read = ParseDocument(text, &error);
  ASSERT_TRUE(read.has_value()) << error;
  // Comparing the text covers the whole tree; the checks after it look at what the text alone
  // would hide.
  EXPECT_EQ(Write(*read), text);

  const Members& read_members = *std::get<kObjectIndex>(read->data);
  ASSERT_EQ(read_members.size(), 4u);
  EXPECT_EQ(read_members[0].first, every_byte);
  const Elements& read_inner = *std::get<kArrayIndex>(read_members[0].second.data);
  EXPECT_EQ(std::get<kTextIndex>(read_inner[6].data), every_byte);
  EXPECT_TRUE(read_inner[5].IsUnsignedLiteral());
  // An absent list reads back as a present, empty one.
  const auto& absent_object = std::get<kObjectIndex>(read_members[1].second.data);
  ASSERT_NE(absent_object, nullptr);
  EXPECT_TRUE(absent_object->empty());
  const auto& absent_array = std::get<kArrayIndex>(read_members[2].second.data);
  ASSERT_NE(absent_array, nullptr);
  EXPECT_TRUE(absent_array->empty());
}

TEST(JsonWriter, WritesValuesNestedFarBeyondTheReadersLimit) {
  // A writer that called itself once for each level would risk running out of stack at this depth.
  constexpr std::size_t kDepth = 200000;
  Value root;
  for (std::size_t i = 0; i < kDepth; ++i) {
    auto wrapper = std::make_shared<Elements>();
    // Each round moves the tree so far into a new one-element list, which avoids copying and
    // leaves one owner for each level.
    wrapper->push_back(std::move(root));
    root = Value(std::move(wrapper));
  }
  const std::string text = Write(root);
  EXPECT_EQ(text, Nested(kDepth, "[", "null", "]"));
  // Taken apart from the top, so that destruction stays shallow too.
  while (root.Index() == kArrayIndex) {
    // The child goes through a local because root owns the list that holds it; a direct assignment
    // could free the source while it is being read. Each round then releases one list whose
    // element has already been emptied.
    Value child = std::move(std::get<kArrayIndex>(root.data)->front());
    root = std::move(child);
  }
}

TEST(JsonValue, CopiesShareListsAndMovesHandThemOver) {
  Value object(std::make_shared<Members>());
  Value copy = object;
  // The list is shared, so the member added through the copy also shows up in the first value.
  // Code that wants a separate tree must copy the list itself.
  std::get<kObjectIndex>(copy.data)->emplace_back("added", 1);
  EXPECT_EQ(Write(object), "{\"added\":1}");

  Value moved = std::move(copy);
  // The moved-from value keeps its object alternative but holds a null pointer, so Write still
  // gives {} while code that follows the pointer must check it.
  EXPECT_EQ(copy.Index(), kObjectIndex);
  EXPECT_EQ(std::get<kObjectIndex>(copy.data), nullptr);
  EXPECT_EQ(Write(copy), "{}");
  EXPECT_EQ(std::get<kObjectIndex>(moved.data), std::get<kObjectIndex>(object.data));

  // Texts are owned: a copy is independent.
  Value text("abc");
  Value text_copy = text;
  std::get<kTextIndex>(text_copy.data) += "d";
  EXPECT_EQ(std::get<kTextIndex>(text.data), "abc");
}

// The indices go with the constants passed to std::get, so reordering the variant would break its
// readers. The cases also cover the conversions: a string literal becomes text and not a bool, and
// nullptr becomes null.
TEST(JsonValue, AlternativesKeepTheirIndices) {
  EXPECT_EQ(Value().Index(), 0u);
  EXPECT_EQ(Value(nullptr).Index(), 0u);
  EXPECT_EQ(Value(false).Index(), 1u);
  EXPECT_EQ(Value(7).Index(), 2u);
  EXPECT_EQ(Value(std::int64_t{7}).Index(), 2u);
  EXPECT_EQ(Value::Unsigned(~std::uint64_t{0}).Index(), 2u);
  EXPECT_EQ(Value("x").Index(), 3u);
  EXPECT_EQ(Value(std::string_view("x")).Index(), 3u);
  EXPECT_EQ(Value(std::make_shared<Members>()).Index(), 4u);
  EXPECT_EQ(Value(std::make_shared<Elements>()).Index(), 5u);
}

TEST(JsonObjectWriter, BuildsFlatObjects) {
  EXPECT_EQ(ObjectWriter().Str(), "{}");

  ObjectWriter writer;
  // Each call returns the writer for chaining and adds the comma that the previous member needs.
  writer.Text("t", "v\"").Integer("i", -5).Flag("f", false);
  EXPECT_EQ(writer.Str(), "{\"t\":\"v\\\"\",\"i\":-5,\"f\":false}");
  // Str leaves the writer open.
  writer.Texts("none", {}).Texts("two", {"a", "\n"}).Integer("min", std::numeric_limits<std::int64_t>::min());
  const std::string text = writer.Str();
  EXPECT_EQ(text, "{\"t\":\"v\\\"\",\"i\":-5,\"f\":false,\"none\":[],\"two\":[\"a\",\"\\n\"],"
                  "\"min\":-9223372036854775808}");
  EXPECT_EQ(writer.Str(), text);
  EXPECT_TRUE(ParseDocument(text, nullptr).has_value());

  ObjectWriter nested;
  // Raw takes a finished JSON text, which is how a nested value gets into this otherwise flat
  // writer.
  nested.Raw("inner", Write(Value(std::make_shared<Elements>(Elements{1, "x"})))).Flag("ok", true);
  EXPECT_EQ(nested.Str(), "{\"inner\":[1,\"x\"],\"ok\":true}");

  // Neither raw text nor keys are checked.
  ObjectWriter unchecked;
  // Key writes only the key and its colon, so the caller must add the value; here the closing
  // brace follows at once.
  unchecked.Raw("r", "{not json").Key("k");
  EXPECT_EQ(unchecked.Str(), "{\"r\":{not json,\"k\":}");
  ObjectWriter twice;
  // The writer remembers no keys, and the reader would refuse this text for its repeated one.
  twice.Integer("a", 1).Integer("a", 2);
  EXPECT_EQ(twice.Str(), "{\"a\":1,\"a\":2}");
}

TEST(JsonLookups, SeeOnlyTheFirstMemberWithTheKeyAndConvertNothing) {
  // The list holds two members named a on purpose. Only the first is seen, so asking for an
  // integer finds the text and gives nothing, although the second is 2.
  Members members;
  members.emplace_back("a", "first");
  members.emplace_back("a", 2);
  members.emplace_back("digits", "12");
  members.emplace_back("one", 1);
  members.emplace_back("flag", true);
  members.emplace_back("mixed", std::make_shared<Elements>(Elements{"x", 1}));
  members.emplace_back("empty", std::make_shared<Elements>());
  members.emplace_back("absent", std::shared_ptr<Elements>());
  members.emplace_back("texts", std::make_shared<Elements>(Elements{"x", "y"}));
  members.emplace_back("", 0);

  ASSERT_NE(Find(members, "a"), nullptr);
  // Find returns a pointer into the list and not a copy, so it goes stale once the list grows and
  // moves its members.
  EXPECT_EQ(Find(members, "a"), &members[0].second);
  EXPECT_EQ(Find(members, "A"), nullptr);
  EXPECT_EQ(Find(members, "a\0"s), nullptr);
  EXPECT_EQ(Find(members, ""), &members[9].second);
  EXPECT_EQ(TextField(members, "a"), "first");
  EXPECT_EQ(IntegerField(members, "a"), std::nullopt);
  EXPECT_EQ(IntegerField(members, "digits"), std::nullopt);
  EXPECT_EQ(IntegerField(members, "one"), 1);
  EXPECT_EQ(TextField(members, "one"), std::nullopt);
  EXPECT_EQ(FlagField(members, "one"), std::nullopt);
  EXPECT_EQ(FlagField(members, "flag"), true);
  EXPECT_EQ(TextField(members, "missing"), std::nullopt);
  // One element that is not a text spoils the whole list. An empty list gives an empty result, but
  // a null list counts as no value.
  EXPECT_EQ(TextsField(members, "mixed"), std::nullopt);
  EXPECT_EQ(TextsField(members, "empty"), std::vector<std::string>{});
  EXPECT_EQ(TextsField(members, "absent"), std::nullopt);
  EXPECT_EQ(TextsField(members, "texts"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(TextsField(members, "a"), std::nullopt);

  // The writer keeps both members; the reader refuses the text.
  const std::string text = Write(Value(std::make_shared<Members>(members)));
  EXPECT_TRUE(text.starts_with("{\"a\":\"first\",\"a\":2,\"digits\":")) << text;
  EXPECT_EQ(ParseError(text), "duplicate key a");
}


// One document in both layouts: nested and empty containers, every kind of
// value, and a text the reader reads back as the value written.
TEST(StreamWriter, WritesBothLayoutsThatReadBack) {
  // Runs the same calls for both layouts, so that only the spacing may differ between the two
  // texts.
  const auto write = [](StreamWriter::Layout layout) {
    std::string out;
    // The writer appends to the caller's string, which must therefore outlive it.
    StreamWriter json(out, layout);
    json.BeginObject();
    json.Key("name").Text("a \"b\"\n");
    json.Key("empty").BeginObject().EndObject();
    json.Key("list").BeginArray();
    // Each array value is announced by Element, which places the comma and, when indented, the new
    // line; in an object Key does the same.
    json.Element().Integer(-3);
    json.Element().Unsigned(18446744073709551615u);
    json.Element().BeginObject().Key("on").Flag(true).Key("none").Null().EndObject();
    json.Element().BeginArray().EndArray();
    json.EndArray();
    // Raw text goes in as given, so [1] stays on one line even in the indented layout.
    json.Key("raw").Raw("[1]");
    json.EndObject();
    return out;
  };
  const std::string compact = write(StreamWriter::Layout::Compact);
  EXPECT_EQ(compact,
            "{\"name\":\"a \\\"b\\\"\\n\",\"empty\":{},\"list\":[-3,18446744073709551615,"
            "{\"on\":true,\"none\":null},[]],\"raw\":[1]}");
  EXPECT_EQ(write(StreamWriter::Layout::Indented),
            "{\n  \"name\": \"a \\\"b\\\"\\n\",\n  \"empty\": {},\n  \"list\": [\n    -3,\n"
            "    18446744073709551615,\n    {\n      \"on\": true,\n      \"none\": null\n    },\n    []\n  ],\n"
            "  \"raw\": [1]\n}");
  const std::optional<Value> read = ParseDocument(compact, nullptr);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(Write(*read), compact);
}

// Values at the top of the text, as a file of records holds them, take no
// comma and no line of their own.
TEST(StreamWriter, TopLevelValuesStandApart) {
  std::string out;
  StreamWriter json(out, StreamWriter::Layout::Indented);
  json.Element().BeginObject().EndObject();
  // The two values run together as {}1, so a caller that wants one record a line must add the line
  // breaks to the string.
  json.Element().Integer(1);
  EXPECT_EQ(out, "{}1");
}
}  // namespace
}  // namespace router::json
