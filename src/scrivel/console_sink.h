#pragma once

// The console sink: formatted records on standard output or standard error,
// the level name coloured when the stream is a terminal that understands ANSI
// sequences, TERM is not "dumb" and NO_COLOR is unset or empty.

#include <memory>
#include <string>

#include "scrivel/core.h"
#include "scrivel/format.h"
#include "scrivel/platform.h"

namespace scrivel {

[[nodiscard]] std::shared_ptr<Sink> make_console_sink(const ConsoleSinkConfig& config);

namespace detail {

class ConsoleSink final : public Sink {
 public:
  explicit ConsoleSink(const ConsoleSinkConfig& config);
  // Writes to the given console instead of the configured stream.
  ConsoleSink(const ConsoleSinkConfig& config, platform::Console console);
  ~ConsoleSink() override;

  ConsoleSink(const ConsoleSink&) = delete;
  ConsoleSink& operator=(const ConsoleSink&) = delete;

  // Formats into the buffer; writes it out once 32 KiB have gathered.
  void write(const Record& record) override;
  // Writes out what the buffer holds.
  void flush() override;

  // Decided once, when the sink is made.
  [[nodiscard]] bool use_color() const noexcept { return use_color_; }

 private:
  platform::Console console_;
  Formatter formatter_;
  std::string buffer_;
  bool use_color_;
};

}  // namespace detail
}  // namespace scrivel
