/*
 * Checks the exact bytes that records turn into as text and JSON lines, along with the helpers for
 * timestamps, level words, colours and file names. Most line tests take one sample record, change
 * a field or a layout switch and compare the whole line, so a stray space or a changed order fails
 * too. The timestamp tests call Formatter directly, because it remembers state between calls that
 * a single line would not show.
 */
#include "scrivel/format.h"

#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "capture_sink.h"

namespace {

using scrivel::Format;
using scrivel::Layout;
using scrivel::Level;
using scrivel::Record;
using scrivel::TimePoint;
using scrivel::TimestampPrecision;
using scrivel::detail::Formatter;

// 2024-03-05 14:07:09.123456789 UTC.
const TimePoint kTime{std::chrono::nanoseconds(1709647629123456789)};

// Every optional field is filled, so a test only has to blank the one it is about. The message
// ends in a line feed on purpose: the output must still have just one.
Record sample_record() {
  Record record;
  record.level = Level::warning;
  record.time = kTime;
  record.thread = 4242;
  record.location = {"/src/app/worker.cpp", "void run()", 77};
  record.message = "queue full\n";
  record.channel = "net";
  return record;
}

// Fixes the time base to UTC, so expected text does not depend on the time zone of the machine.
Layout utc_layout() {
  Layout layout;
  layout.utc = true;
  return layout;
}

std::string text_line(const Record& record, const Layout& layout) {
  std::string out;
  scrivel::format_record(record, layout, out);
  return out;
}

TEST(TextLine, FieldsComeInTheirFixedOrder) {
  Layout layout = utc_layout();
  layout.thread = true;
  layout.source = true;
  EXPECT_EQ(text_line(sample_record(), layout),
            "[2024-03-05 14:07:09.123] [warning] [net] [4242] [worker.cpp:77] queue full\n");

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each one changes a
    // fresh layout and record, so cases cannot affect each other.
    void (*change)(Layout&, Record&);
    const char* expected;
  };
  // A field without a value disappears together with its brackets and space, as with the empty
  // channel or the null file. Fractions are cut, not rounded: .123456789 gives .123456 in micros.
  const Case cases[] = {
      {"default layout", [](Layout&, Record&) {}, "[2024-03-05 14:07:09.123] [warning] [net] queue full\n"},
      {"everything off",
       [](Layout& l, Record&) {
         l.timestamp = TimestampPrecision::none;
         l.show_level = false;
         l.channel = false;
       },
       "queue full\n"},
      {"seconds", [](Layout& l, Record&) { l.timestamp = TimestampPrecision::seconds; },
       "[2024-03-05 14:07:09] [warning] [net] queue full\n"},
      {"micros", [](Layout& l, Record&) { l.timestamp = TimestampPrecision::micros; },
       "[2024-03-05 14:07:09.123456] [warning] [net] queue full\n"},
      {"empty channel", [](Layout&, Record& r) { r.channel = ""; }, "[2024-03-05 14:07:09.123] [warning] queue full\n"},
      {"source without a file",
       [](Layout& l, Record& r) {
         l.source = true;
         r.location.file = nullptr;
       },
       "[2024-03-05 14:07:09.123] [warning] [net] queue full\n"},
      {"level above off", [](Layout&, Record& r) { r.level = static_cast<Level>(9); },
       "[2024-03-05 14:07:09.123] [unknown] [net] queue full\n"},
  };
  for (const Case& c : cases) {
    Layout changed = utc_layout();
    Record record = sample_record();
    c.change(changed, record);
    EXPECT_EQ(text_line(record, changed), c.expected) << c.name;
  }
}

TEST(TextLine, OneTrailingLineEndIsDropped) {
  struct Case {
    const char* message;
    const char* expected;
  };
  // At most one line end is removed, with "\r\n" counting as one, and then the line's own line
  // feed is added. An empty message therefore still yields a line.
  const Case cases[] = {
      {"done\r\n", "done\n"},
      {"done\n\n", "done\\x0a\n"},  // the first line feed is inside the message
      {"\n", "\n"},
      {"", "\n"},
      {"no end", "no end\n"},
  };
  Layout layout;
  layout.timestamp = TimestampPrecision::none;
  layout.show_level = false;
  layout.channel = false;
  for (const Case& c : cases) {
    Record record = sample_record();
    record.message = c.message;
    EXPECT_EQ(text_line(record, layout), c.expected) << c.message;
  }
}

TEST(TextLine, ControlBytesFromOutsideAreEscaped) {
  Layout layout = utc_layout();
  layout.timestamp = TimestampPrecision::none;
  Record record = sample_record();
  // Tab and the two UTF-8 bytes pass unchanged, while other control bytes and 0x7f become \x and
  // two hex digits. Escaping the inner line end keeps one record on one line.
  record.message = "\x1b[2Jred\tok\r\nnext\x7f \xc3\xa9\x01";
  record.channel = "ch\nx";
  EXPECT_EQ(text_line(record, layout), "[warning] [ch\\x0ax] \\x1b[2Jred\tok\\x0d\\x0anext\\x7f \xc3\xa9\\x01\n");

  // The console path writes the message on its own and escapes the same way.
  std::string out;
  // The literal is split because a hex escape takes in every hex digit that follows, so "\x1bb"
  // would be read as one oversized escape.
  scrivel::detail::append_text_message(out, "a\x1b" "b\n");
  EXPECT_EQ(out, "a\\x1bb\n");
}

TEST(TextLine, PrefixReportsWhereTheLevelNameIs) {
  Formatter formatter(utc_layout());
  // Text already in the buffer shows that the returned positions count from the start of the whole
  // string, not from the start of the prefix.
  std::string out = "xx";
  const auto [begin, end] = formatter.format_prefix(sample_record(), out);
  EXPECT_EQ(out.substr(begin, end - begin), "warning");

  Layout hidden = utc_layout();
  hidden.show_level = false;
  Formatter without_level(hidden);
  std::string other = "xx";
  const auto span = without_level.format_prefix(sample_record(), other);
  // With the level hidden the span is empty and sits at 2, the old length of the buffer, even
  // though the prefix has added a timestamp and a channel.
  EXPECT_EQ(span.first, 2u);
  EXPECT_EQ(span.second, 2u);
}

TEST(JsonLine, MembersInOrderWithUtcTime) {
  Layout layout;  // local time, thread and source off: JSON ignores them
  layout.format = Format::json;
  EXPECT_EQ(text_line(sample_record(), layout),
            "{\"ts\":\"2024-03-05T14:07:09.123Z\",\"level\":\"warning\",\"channel\":\"net\",\"thread\":4242,"
            "\"file\":\"worker.cpp\",\"line\":77,\"func\":\"void run()\",\"msg\":\"queue full\"}\n");

  Record bare = sample_record();
  bare.channel = "";
  bare.location.file = nullptr;  // a function name alone gives no "func"
  // JSON does not drop the time: without a precision, "ts" is still written, in whole seconds.
  layout.timestamp = TimestampPrecision::none;
  EXPECT_EQ(text_line(bare, layout),
            "{\"ts\":\"2024-03-05T14:07:09Z\",\"level\":\"warning\",\"thread\":4242,\"msg\":\"queue full\"}\n");

  Record no_function = sample_record();
  no_function.location.function = nullptr;
  // Switching the channel off removes the member although the record has one. The null function
  // drops only "func"; "file" and "line" stay.
  layout.channel = false;
  EXPECT_EQ(text_line(no_function, layout),
            "{\"ts\":\"2024-03-05T14:07:09Z\",\"level\":\"warning\",\"thread\":4242,\"file\":\"worker.cpp\","
            "\"line\":77,\"msg\":\"queue full\"}\n");
}

TEST(JsonLine, StringsAreEscaped) {
  Layout layout;
  layout.format = Format::json;
  layout.timestamp = TimestampPrecision::none;
  Record record = sample_record();
  record.location = {};
  record.channel = "a\"b";
  record.message = "q\"b\\s/t\tn\nr\r\x1b\x01\x1f\x7f\xc3\xa9\xff\r\n";
  EXPECT_EQ(text_line(record, layout),
            "{\"ts\":\"2024-03-05T14:07:09Z\",\"level\":\"warning\",\"channel\":\"a\\\"b\",\"thread\":4242,"
            "\"msg\":\"q\\\"b\\\\s/t\\tn\\nr\\r\\u001b\\u0001\\u001f\x7f\xc3\xa9\xff\"}\n");
}

TEST(Timestamp, OneNanosecondBeforeTheEpoch) {
  // The second has to be rounded down, to -1 with a fraction of .999999999. Rounding towards zero
  // would give 1970 and a negative fraction.
  const TimePoint before{std::chrono::nanoseconds(-1)};
  for (const auto& [precision, expected] :
       {std::pair{TimestampPrecision::millis, "1969-12-31 23:59:59.999"},
        std::pair{TimestampPrecision::micros, "1969-12-31 23:59:59.999999"},
        std::pair{TimestampPrecision::seconds, "1969-12-31 23:59:59"}}) {
    Layout layout;
    layout.timestamp = precision;
    Formatter formatter(layout);
    std::string out;
    formatter.append_timestamp(before, true, false, out);
    EXPECT_EQ(out, expected);
  }
}

TEST(Timestamp, CacheFollowsTheSecondAndTheTimeBase) {
  // POSIX zone strings count westwards, so "UTC-5:30" lies five and a half hours ahead of UTC and
  // 14:07 becomes 19:37.
  scrivel::testing::ScopedEnv zone("TZ", "UTC-5:30");
  ::tzset();
  Formatter formatter;  // millis
  std::string out;
  // One formatter serves all five calls, so a stale cache would show. The second call stays in the
  // same second, and the third changes both second and base, as .123 plus .900 carries over to
  // 10.023. The last changes only the base.
  formatter.append_timestamp(kTime, true, false, out);
  formatter.append_timestamp(kTime + std::chrono::milliseconds(500), true, true, out);
  formatter.append_timestamp(kTime + std::chrono::milliseconds(900), false, false, out);
  formatter.append_timestamp(kTime + std::chrono::seconds(1), false, false, out);
  formatter.append_timestamp(kTime + std::chrono::seconds(1), true, false, out);
  EXPECT_EQ(out,
            "2024-03-05 14:07:09.123"
            "2024-03-05T14:07:09.623"
            "2024-03-05 19:37:10.023"
            "2024-03-05 19:37:10.123"
            "2024-03-05 14:07:10.123");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LevelWords, ParsedByNameDigitAndAlias) {
  struct Case {
    const char* word;
    std::optional<Level> level;
  };
  // Blanks around the word and its case are ignored. A number has to be a single digit from 0 to
  // 7, so "07" and "8" give nothing.
  const Case cases[] = {
      {"warning", Level::warning}, {"  WaRnInG\t", Level::warning}, {"WARN", Level::warning},
      {"3", Level::warning},       {"0", Level::trace},             {"7", Level::off},
      {"crit", Level::critical},   {"None", Level::off},            {"verbose", Level::trace},
      {"err", Level::error},       {"fatal", Level::fatal},         {"8", std::nullopt},
      {"07", std::nullopt},        {"", std::nullopt},              {"   ", std::nullopt},
      {"warnings", std::nullopt},  {"-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(scrivel::parse_level(c.word), c.level) << '"' << c.word << '"';

  // Each name that to_string produces has to parse back to the same level.
  for (int n = 0; n <= 7; ++n) {
    const auto level = static_cast<Level>(n);
    EXPECT_EQ(scrivel::parse_level(scrivel::to_string(level)), level);
  }
  EXPECT_EQ(scrivel::to_string(static_cast<Level>(8)), "unknown");
}

TEST(LevelColours, EachLevelHasItsSequence) {
  EXPECT_EQ(scrivel::detail::ansi_color(Level::info), "\x1b[32m");
  EXPECT_EQ(scrivel::detail::ansi_color(Level::fatal), "\x1b[1;37;41m");
  // off is a threshold and not a level to print, so it has no colour.
  EXPECT_EQ(scrivel::detail::ansi_color(Level::off), "");
}

TEST(FileName, KeepsWhatFollowsTheLastSeparator) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // Both slash and backslash separate, whatever the platform, and the last of either kind wins. A
  // path that ends in one has an empty name.
  const Case cases[] = {
      {"src/a\\b.cpp", "b.cpp"}, {"c:\\x/y.cpp", "y.cpp"}, {"plain.cpp", "plain.cpp"}, {"dir/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(scrivel::detail::file_name(c.path), c.expected) << c.path;
  EXPECT_EQ(scrivel::detail::file_name(nullptr), "");
}

}  // namespace
