/*
 * Tests the helpers that move single fields between C++ values and JSON: Writer and ToValue on the
 * way out, Reader and FromValue on the way in. Faults are not thrown but put into a shared error
 * string, which keeps the first one while reading goes on. Simple fields keep their old value on a
 * fault, whereas lists and tables replace their content. Copper lists are stricter than other
 * lists and drop a faulty element instead of keeping a default in its place.
 */
#include "app/records/record_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/json.h"

namespace router::app::records {
namespace {

json::Value Parsed(const std::string& text) {
  std::string error;
  std::optional<json::Value> value = json::ParseDocument(text, &error);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that has one. After a failure an empty value is returned and the test goes on.
  EXPECT_TRUE(value.has_value()) << text << ": " << error;
  return value.value_or(json::Value{});
}

// A field type read from {"f": <json>} into a target that starts at `start`.
template <typename T>
std::pair<T, std::string> ReadField(const std::string& json, T start) {
  const json::Value document = Parsed("{\"f\":" + json + "}");
  std::string error;
  Reader{*ObjectOf(document), error}("f", start);
  return {start, error};
}

TEST(RecordFields, IntegersAreRangeCheckedAndLeaveTheFieldOnAFault) {
  using Read32 = std::pair<std::int32_t, std::string>;
  EXPECT_EQ(ReadField<std::int32_t>("-7", 5), (Read32{-7, ""}));
  // Outside their field's range, numbers are refused, never wrapped.
  EXPECT_EQ(ReadField<std::int32_t>("4294967297", 5), (Read32{5, "a field is not a number"}));
  // One below the smallest 32-bit value, -2147483648. In the line above, 4294967297 is 2^32 + 1
  // and would wrap to 1.
  EXPECT_EQ(ReadField<std::int32_t>("-2147483649", 5), (Read32{5, "a field is not a number"}));
  EXPECT_EQ(ReadField<std::int32_t>("\"1\"", 5), (Read32{5, "a field is not a number"}));
  using ReadLayer = std::pair<std::uint8_t, std::string>;
  // 255 is the largest layer byte and still passes.
  EXPECT_EQ(ReadField<std::uint8_t>("255", 1), (ReadLayer{255, ""}));
  EXPECT_EQ(ReadField<std::uint8_t>("257", 1), (ReadLayer{1, "a field is not a number"}));
  EXPECT_EQ(ReadField<std::uint8_t>("-1", 1), (ReadLayer{1, "a field is not a number"}));
  using Read64 = std::pair<std::int64_t, std::string>;
  // 2^63, one above the largest signed 64-bit value.
  EXPECT_EQ(ReadField<std::int64_t>("9223372036854775808", 3), (Read64{3, "a field is not a number"}));
  // Null counts as a wrong type for a plain field, unlike a missing member, which is no fault.
  EXPECT_EQ(ReadField<std::int64_t>("null", 3), (Read64{3, "a field is not a number"}));
  using ReadU64 = std::pair<std::uint64_t, std::string>;
  EXPECT_EQ(ReadField<std::uint64_t>("-1", 3), (ReadU64{3, "a field is not a number"}));
  using ReadFlag = std::pair<bool, std::string>;
  // Kinds are not converted into each other: 1 is not true, and below, the number 5 is not text.
  EXPECT_EQ(ReadField<bool>("1", false), (ReadFlag{false, "a field is not a flag"}));
  using ReadText = std::pair<std::string, std::string>;
  EXPECT_EQ(ReadField<std::string>("5", std::string("kept")), (ReadText{"kept", "a field is not text"}));
  using ReadDuration = std::pair<std::chrono::nanoseconds, std::string>;
  EXPECT_EQ(ReadField<std::chrono::nanoseconds>("true", std::chrono::nanoseconds(4)),
            (ReadDuration{std::chrono::nanoseconds(4), "a field is not a duration"}));
}

TEST(RecordFields, UnsignedCountersAndDecimalsRoundTrip) {
  json::Value object = NewObject();
  const Writer write{MembersOf(object)};
  // The middle two stand on either side of the signed 64-bit limit, where a writer might change
  // its way of storing the number.
  const std::uint64_t counters[] = {0, 9223372036854775807ull, 9223372036854775808ull,
                                    std::numeric_limits<std::uint64_t>::max()};
  for (std::size_t i = 0; i < 4; ++i) write("c" + std::to_string(i), counters[i]);
  // 0.1 has no exact binary form, -2.5e-310 is below the normal range of a double, and 5.0 is
  // whole and must still come back as a decimal.
  const double decimals[] = {0.1, 1e300, -2.5e-310, 5.0, 123456789.125};
  for (std::size_t i = 0; i < 5; ++i) write("d" + std::to_string(i), decimals[i]);
  const std::string text = json::Write(object);
  EXPECT_NE(text.find("\"c3\":18446744073709551615"), std::string::npos) << text;
  const json::Value back = Parsed(text);
  std::string error;
  const Reader read{*ObjectOf(back), error};
  for (std::size_t i = 0; i < 4; ++i) {
    // Starts at a value that is none of the counters, so a read that did nothing would be noticed.
    // The decimals below start at 0 for the same reason.
    std::uint64_t value = 1;
    read("c" + std::to_string(i), value);
    EXPECT_EQ(value, counters[i]);
  }
  for (std::size_t i = 0; i < 5; ++i) {
    double value = 0;
    read("d" + std::to_string(i), value);
    EXPECT_EQ(value, decimals[i]);
  }
  EXPECT_EQ(error, "");
  using ReadDouble = std::pair<double, std::string>;
  // A plain integer is refused for a decimal field, so the writer has to give 5.0 a form that is
  // distinct from 5.
  EXPECT_EQ(ReadField<double>("5", 1.5), (ReadDouble{1.5, "a field is not a decimal"}));
  // 1e999 lies beyond the largest double, about 1.8e308. It is refused and does not turn into
  // infinity.
  EXPECT_EQ(ReadField<double>("\"1e999\"", 1.5), (ReadDouble{1.5, "a field is not a decimal"}));
}

TEST(RecordFields, OnlyTheFirstFaultIsKeptAndReadingGoesOn) {
  const json::Value document = Parsed(R"({"width_nm":"wide","net_id":true,"x":4,"y":9})");
  std::string error;
  const Reader read{*ObjectOf(document), error};
  std::int64_t width = 11;
  std::int32_t net = 12;
  Point point{1, 2};
  std::int64_t absent = 13;
  read("width_nm", width);
  read("net_id", net);
  // Still read after two faults: the error string does not stop later fields from being filled.
  read("x", point.x);
  // A missing key leaves the target at 13 and adds no error.
  read("missing", absent);
  EXPECT_EQ(error, "a field is not a number");
  EXPECT_EQ(width, 11);
  EXPECT_EQ(net, 12);
  EXPECT_EQ(point.x, 4);
  EXPECT_EQ(absent, 13);
  std::string earlier = "an earlier fault";
  std::vector<std::string> texts;
  // The error string is already taken, so the fault of the 1 goes unrecorded. The list still gets
  // three entries, with an empty text in the faulty place, so positions stay aligned with the
  // document.
  FromValue(Parsed(R"(["a", 1, "b"])"), texts, earlier);
  EXPECT_EQ(earlier, "an earlier fault");
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "", "b"}));
}

TEST(RecordFields, CompoundValuesReplaceTheirTargetAndReportTheirWord) {
  std::string error;
  // Member lists built in code may repeat a key; the last integer counts.
  CountTable table{{"old", 1}};
  json::Value counts = NewObject();
  MembersOf(counts).emplace_back("B", 1);
  MembersOf(counts).emplace_back("A", "two");
  MembersOf(counts).emplace_back("B", 3);
  FromValue(counts, table, error);
  // The old entry is gone, A is kept with 0 because "two" is no integer, and B has the last of its
  // two values.
  EXPECT_EQ(table, (CountTable{{"A", 0}, {"B", 3}}));
  EXPECT_EQ(error, "a field is not a number");
  json::Value written = NewObject();
  Writer{MembersOf(written)}("t", CountTable{{"B", 1}, {"A", 2}});
  // Entries come out sorted by key, although B was listed first.
  EXPECT_EQ(json::Write(written), R"({"t":{"A":2,"B":1}})");

  error.clear();
  FromValue(Parsed("[]"), table, error);
  EXPECT_EQ(error, "a field is not a table");
  std::vector<routing::RoutingIssue> issues{{"OLD", "", {}}};
  error.clear();
  FromValue(Parsed(R"([{"code":"A","detail":"d"}, 3])"), issues, error);
  // In a list of issues the faulty 3 leaves a default entry behind, so two elements in give two
  // out.
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].code, "A");
  EXPECT_EQ(issues[1].code, "");
  EXPECT_EQ(error, "a field is not a record");
  Point point{7, 8};
  error.clear();
  // A list is not accepted as a point, and the target keeps both its coordinates.
  FromValue(Parsed("[1]"), point, error);
  EXPECT_EQ(point, (Point{7, 8}));
  EXPECT_EQ(error, "a field is not a record");

  routing::TangentRealisationStats stats;
  stats.runs_considered = 3;
  stats.refusals = {{"TANGENT_NOT_SHORTER", 2}};
  stats.length_before_nm = 1.25;
  stats.smallest_radius_nm = -4;
  routing::TangentRealisationStats back;
  error.clear();
  // Goes through text and not just through the JSON value, so number formatting is tested too.
  FromValue(Parsed(json::Write(ToValue(stats))), back, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(back.runs_considered, 3u);
  EXPECT_EQ(back.refusals, stats.refusals);
  EXPECT_EQ(back.length_before_nm, 1.25);
  EXPECT_EQ(back.smallest_radius_nm, -4);
}

TEST(RecordFields, RoutePreviewsRoundTripAndKeepListsThatAreMissing) {
  routing::RoutePreview preview;
  preview.segments = {{{1, 2}, {3, 4}, 1, 250000, 7}};
  preview.arcs = {{{0, 0}, {5, 5}, {10, 0}, 2, 100, -3}};
  preview.vias = {{{6, 6}, 800000, 400000, 7, 0, 255}};
  json::Value holder = NewObject();
  // The key handed in is ignored for a route preview, which is written under the fixed name
  // "preview". Hence the check of the first 24 characters and the read by that name below.
  Writer{MembersOf(holder)}("any key", preview);
  const std::string text = json::Write(holder);
  EXPECT_EQ(text.substr(0, 24), R"({"preview":{"segments":[)");
  const json::Value back = Parsed(text);
  routing::RoutePreview read;
  std::string error;
  Reader{*ObjectOf(back), error}("preview", read);
  EXPECT_EQ(error, "");
  EXPECT_EQ(read, preview);

  routing::RoutePreview kept = preview;
  // Missing and empty differ: the empty segments list clears the segments, while arcs and vias are
  // not mentioned and stay.
  FromValue(Parsed(R"({"segments":[]})"), kept, error);
  EXPECT_TRUE(kept.segments.empty());
  EXPECT_EQ(kept.arcs, preview.arcs);
  EXPECT_EQ(kept.vias, preview.vias);
  // A list that is present but null is a fault, and its target is emptied all the same.
  FromValue(Parsed(R"({"arcs":null})"), kept, error);
  EXPECT_TRUE(kept.arcs.empty());
  EXPECT_EQ(error, "a field is not a list");
}

TEST(RecordFields, CopperIsNeverHalfReadNorPaddedWithZeroElements) {
  struct Case {
    std::string segments;
    // How many segments must be left. A wrong one is dropped, as a segment filled with defaults
    // would be copper that nobody routed.
    std::size_t kept;
    std::string error;
  };
  const std::string good = R"({"start":{"x":1,"y":1},"end":{"x":2,"y":2},"layer":1,"width_nm":5,"net_id":2})";
  // The good segment is tried after, before and without a faulty one, so a fault must neither end
  // the list nor take its neighbour along. In the second row the net id of 2^32 + 1 is out of
  // range; in the third, layer 257 does not fit a byte.
  const Case cases[] = {
      {"[3," + good + "]", 1, "a field is not a record"},
      {"[" + good + R"(,{"net_id":4294967297})" + "]", 1, "a field is not a number"},
      {R"([{"layer":257},)" + good + "]", 1, "a field is not a number"},
      {R"([{"start":[1,2]}])", 0, "a field is not a record"},
      {"[" + good + "," + good + "]", 2, ""},
  };
  for (const Case& c : cases) {
    // Three default segments stand in the target beforehand and must be gone afterwards.
    std::vector<routing::RouteSegment> segments(3);
    std::string error;
    FromValue(Parsed(c.segments), segments, error);
    EXPECT_EQ(segments.size(), c.kept) << c.segments;
    EXPECT_EQ(error, c.error) << c.segments;
    // Net 2 marks the good segment, so what is left must be that one and not a leftover or a
    // half-read element.
    for (const routing::RouteSegment& segment : segments) EXPECT_EQ(segment.net, 2) << c.segments;
  }
  std::vector<routing::RouteVia> vias;
  std::string error;
  // The first via is dropped because 256 is one too many for a layer byte. The second names just
  // its net and is kept: missing members are no fault, even in copper.
  FromValue(Parsed(R"([{"top":0,"bottom":256},{"net_id":1}])"), vias, error);
  ASSERT_EQ(vias.size(), 1u);
  EXPECT_EQ(vias[0].net, 1);
  EXPECT_EQ(error, "a field is not a number");
}

}  // namespace
}  // namespace router::app::records
