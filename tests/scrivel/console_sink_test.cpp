/*
 * Drives the console sink against descriptors the test owns instead of the real console. A pipe
 * stands for redirected output and lets a test read exactly which bytes have been written so far;
 * a pseudo-terminal stands for an interactive one. Since a sink also writes its buffer when
 * destroyed, several tests close a sink's scope before they read the pipe.
 */
#include "scrivel/console_sink.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capture_sink.h"

namespace {

using scrivel::ColorMode;
using scrivel::ConsoleSinkConfig;
using scrivel::Format;
using scrivel::Level;
using scrivel::Record;
using scrivel::TimestampPrecision;
using scrivel::detail::ConsoleSink;
using scrivel::platform::Console;
using scrivel::testing::ScopedEnv;

// A pipe whose read end never blocks, so tests can see what has been written so far.
class Pipe {
 public:
  // The enlarged capacity lets a test write first and read later on the same thread without
  // blocking in between.
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
  }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  Console console() const { return Console::on_descriptor(fds_[1]); }
  // Reads until the pipe has nothing more to give, then returns at once, possibly with an empty
  // string. What it returns is consumed, so the next call sees only newer output.
  std::string take() {
    std::string text;
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fds_[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

 private:
  int fds_[2];
};

// Time and thread keep their defaults, which is why the JSON test can expect the 1970 timestamp
// and thread 0.
Record record(Level level, std::string_view message) {
  Record r;
  r.level = level;
  r.message = message;
  return r;
}

// Leaves out the timestamp so that text output can be compared byte for byte.
ConsoleSinkConfig bare_config(ColorMode color) {
  ConsoleSinkConfig config;
  config.color = color;
  config.layout.timestamp = TimestampPrecision::none;
  return config;
}

TEST(ConsoleSink, OnlyTheLevelNameIsColoured) {
  Pipe pipe;
  {
    ConsoleSinkConfig config = bare_config(ColorMode::always);
    config.layout.thread = true;
    ConsoleSink sink(config, pipe.console());
    ASSERT_TRUE(sink.use_color());
    // The escape byte inside the message must come out as the four visible characters \x1b, so a
    // message cannot send its own terminal sequences. Its trailing newline is dropped, leaving
    // just the one that ends the line.
    Record r = record(Level::error, "disk \x1b full\n");
    r.thread = 7;
    sink.write(r);
    sink.flush();
  }
  EXPECT_EQ(pipe.take(), "[\x1b[1;31merror\x1b[0m] [7] disk \\x1b full\n");

  // Without the level shown there is nothing to colour.
  {
    ConsoleSinkConfig config = bare_config(ColorMode::always);
    config.layout.show_level = false;
    ConsoleSink sink(config, pipe.console());
    sink.write(record(Level::error, "plain"));
  }
  EXPECT_EQ(pipe.take(), "plain\n");
}

TEST(ConsoleSink, ColourDecision) {
  int master = -1;
  int terminal = -1;
  // The sink has to see a real terminal device for automatic colouring to say yes; a pipe would
  // not do.
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  Pipe pipe;
  struct Case {
    const char* name;
    bool on_terminal;
    const char* term;
    std::optional<std::string> no_color;
    ColorMode mode;
    Format format;
    bool expected;
  };
  // An empty NO_COLOR counts as unset. The mode always overrides NO_COLOR, a dumb terminal and
  // redirection, but not JSON, which stays uncoloured.
  const Case cases[] = {
      {"terminal", true, "xterm", std::nullopt, ColorMode::automatic, Format::text, true},
      {"empty NO_COLOR", true, "xterm", "", ColorMode::automatic, Format::text, true},
      {"NO_COLOR=1", true, "xterm", "1", ColorMode::automatic, Format::text, false},
      {"dumb terminal", true, "dumb", std::nullopt, ColorMode::automatic, Format::text, false},
      {"redirected", false, "xterm", std::nullopt, ColorMode::automatic, Format::text, false},
      {"always beats NO_COLOR", false, "dumb", "1", ColorMode::always, Format::text, true},
      {"never", true, "xterm", std::nullopt, ColorMode::never, Format::text, false},
      {"json", true, "xterm", std::nullopt, ColorMode::always, Format::json, false},
  };
  for (const Case& c : cases) {
    ScopedEnv term("TERM", c.term);
    ScopedEnv no_color("NO_COLOR", c.no_color);
    ConsoleSinkConfig config = bare_config(c.mode);
    config.layout.format = c.format;
    const Console console = c.on_terminal ? Console::on_descriptor(terminal) : pipe.console();
    EXPECT_EQ(ConsoleSink(config, console).use_color(), c.expected) << c.name;
  }
  ::close(terminal);
  ::close(master);
}

TEST(ConsoleSink, RedirectedOutputIsPlainTextOrJson) {
  Pipe pipe;
  {
    ConsoleSink sink(bare_config(ColorMode::automatic), pipe.console());
    // These UTF-8 bytes pass through unescaped, unlike the control byte in the earlier test.
    sink.write(record(Level::info, "gr\xc3\xbc\xc3\x9f"));
  }
  {
    ConsoleSinkConfig json = bare_config(ColorMode::automatic);
    json.layout.format = Format::json;
    ConsoleSink json_sink(json, pipe.console());
    json_sink.write(record(Level::info, "x"));
  }
  // JSON keeps its ts field although the layout asks for no timestamp.
  EXPECT_EQ(pipe.take(),
            "[info] gr\xc3\xbc\xc3\x9f\n"
            "{\"ts\":\"1970-01-01T00:00:00Z\",\"level\":\"info\",\"thread\":0,\"msg\":\"x\"}\n");
}

TEST(ConsoleSink, BuffersUntilFlushOrThirtyTwoKilobytes) {
  Pipe pipe;
  ConsoleSinkConfig config = bare_config(ColorMode::never);
  config.layout.show_level = false;
  {
    ConsoleSink sink(config, pipe.console());
    sink.write(record(Level::info, "one"));
    sink.write(record(Level::info, "two"));
    EXPECT_EQ(pipe.take(), "");
    sink.flush();
    EXPECT_EQ(pipe.take(), "one\ntwo\n");

    const std::string big(40000, 'x');
    // With its newline this record is 40001 bytes, over the limit, so it is written without a
    // flush.
    sink.write(record(Level::info, big));
    EXPECT_EQ(pipe.take(), big + "\n");

    // The big record left the buffer empty, so a small one is held back again.
    sink.write(record(Level::info, "left over"));
    EXPECT_EQ(pipe.take(), "");
  }
  EXPECT_EQ(pipe.take(), "left over\n");  // the destructor writes what is buffered
}

TEST(ConsoleSink, MadeFromConfigWithItsLevel) {
  ConsoleSinkConfig config;
  config.stream = scrivel::ConsoleStream::err;
  config.level = Level::warning;
  const auto sink = scrivel::make_console_sink(config);
  EXPECT_EQ(sink->level, Level::warning);
}

}  // namespace
