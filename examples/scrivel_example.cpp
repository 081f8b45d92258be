// scrivel in use: a program that logs a few records to the console, a
// channel of its own, and whatever SCRIVEL_CONFIG adds. For example
//
//   SCRIVEL_CONFIG='file=/tmp/demo/app.log;rotate.size=1K;rotate.compress=zstd' scrivel_example
//
// leaves /tmp/demo/app.log and rotated app.YYYYMMDD-HHMMSS.log.zst files beside it.

#include <cstdio>
#include <exception>
#include <string>

#include "scrivel/core.h"

int main() {
  // The defaults: info and above, synchronous, a console sink on standard
  // output. init applies SCRIVEL_CONFIG and SCRIVEL_LEVEL on top.
  scrivel::Config config;
  try {
    scrivel::init(config);
  } catch (const std::exception& e) {
    // The library still logs to the console; the program decides what a bad
    // configuration means for it.
    std::fprintf(stderr, "scrivel_example: %s\n", e.what());
    return 2;
  }

  scrivel::info("scrivel {} example starting", scrivel::version());
  scrivel::debug("not shown unless the level is debug: {}", 42);

  // A channel with its own level whose records also reach the global sinks.
  scrivel::ChannelConfig jobs_config;
  jobs_config.level = scrivel::Level::info;
  jobs_config.propagate = true;
  const scrivel::Channel jobs = scrivel::open_channel("jobs", jobs_config);

  const std::string payload(48, '.');
  for (int job = 1; job <= 40; ++job) {
    jobs.info("job {} routed {} nets {}", job, job * 17 % 97, payload);
    if (job % 10 == 0) scrivel::warning("job {}: {} nets left unrouted", job, job / 10);
  }
  // Outside text cannot break a line: control bytes come out as \x escapes.
  scrivel::write(scrivel::Level::error, "board name from a file: \"evil\x1b[2J\nname\"");
  scrivel::info(fmt::runtime("a run-time format: {} of {}"), 3, 4);

  scrivel::close_channel("jobs");
  const scrivel::Stats counted = scrivel::stats();
  scrivel::info("{} records, {} rotations", counted.records, counted.rotations);

  // Waits for rotated files to be compressed before the program ends.
  scrivel::wait_idle();
  scrivel::shutdown();
  return 0;
}
