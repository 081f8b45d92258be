/*
 * Gathers the timings that scoped timers leave in their sites and turns them into reports. A site
 * enters a lock-free list when one of its timers first ends, and nothing here takes it off again,
 * so readers walk the list without a lock. Both printers take one snapshot through rows() and
 * compute shares from that snapshot, not from the live counters. Counters are read one by one with
 * relaxed loads, so a row taken while timers are running may mix values from slightly different
 * moments.
 */
#include "scrivel/lapwatch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace lapwatch {
namespace detail {

// Pushes the site at the front of the list. The timer calls this only after winning the exchange
// on `registered`, so a site is linked once; linking it twice could close the list into a loop.
void Register(Site& site) {
  Site* current = head.load(std::memory_order_acquire);
  do {
    // Set again on each attempt, because a failed exchange reloads `current` with the newer head.
    // The release half of the exchange publishes this pointer to readers that load the head with
    // acquire.
    site.next = current;
  } while (!head.compare_exchange_weak(current, &site, std::memory_order_acq_rel, std::memory_order_acquire));
}

// Returns the text as it is unless it holds a comma, a quote or a line feed. Otherwise it is
// wrapped in quotes and inner quotes are doubled: a"b becomes "a""b".
std::string csvField(const char* text) {
  const bool quote = std::strpbrk(text, ",\"\n") != nullptr;
  if (!quote) return text;
  std::string field = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"') field += '"';
    field += *c;
  }
  field += '"';
  return field;
}

}  // namespace detail

namespace {

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') base = c + 1;
  }
  return base;
}

// Walks the buckets from the shortest times up until they hold the wanted share of calls, then
// gives that bucket's lower bound. With 10 calls and share 0.95 the target is ceil(9.5) = 10, the
// slowest call; if that took 100 ns it sits in bucket 22, reported as 96.
std::uint64_t Percentile(const Site& site, std::uint64_t calls, std::uint64_t max, double share) {
  std::uint64_t target = static_cast<std::uint64_t>(std::ceil(static_cast<double>(calls) * share));
  // A target of 0 would match the first bucket even when it is empty.
  if (target < 1) target = 1;
  std::uint64_t sum = 0;
  for (int bucket = 0; bucket < kBuckets; ++bucket) {
    sum += site.histogram[bucket].load(std::memory_order_relaxed);
    if (sum >= target) return detail::BucketLowerBound(bucket);
  }
  // Reached when the buckets add up to less than the target, as can happen when a timer has raised
  // `calls` but not yet its bucket.
  return max;
}

double SelfShare(std::uint64_t self, std::uint64_t total_self) {
  return total_self == 0 ? 0.0 : static_cast<double>(self) * 100.0 / static_cast<double>(total_self);
}

std::uint64_t TotalSelf(const std::vector<Row>& all) {
  std::uint64_t total = 0;
  for (const Row& row : all) total += row.self;
  return total;
}

}  // namespace

std::vector<Row> rows() {
  std::vector<Row> result;
  for (const Site* site = detail::head.load(std::memory_order_acquire); site != nullptr; site = site->next) {
    Row row;
    row.site = site;
    row.calls = site->calls.load(std::memory_order_relaxed);
    // Registered sites have no calls after a reset. Skipping them also keeps the printers'
    // averages from dividing by zero.
    if (row.calls == 0) continue;
    row.inclusive = site->inclusive.load(std::memory_order_relaxed);
    row.self = site->self.load(std::memory_order_relaxed);
    row.min = site->min.load(std::memory_order_relaxed);
    row.max = site->max.load(std::memory_order_relaxed);
    row.p50 = Percentile(*site, row.calls, row.max, 0.5);
    row.p95 = Percentile(*site, row.calls, row.max, 0.95);
    result.push_back(row);
  }
  // Ties broken by position on the list so the order is stable run to run.
  std::stable_sort(result.begin(), result.end(), [](const Row& a, const Row& b) { return a.self > b.self; });
  return result;
}

bool printText(std::ostream& out) {
  const std::vector<Row> all = rows();
  if (all.empty()) return false;
  const std::uint64_t total = TotalSelf(all);
  char line[512];
  out << "===== LapWatch report =====\n";
  std::snprintf(line, sizeof line, "sites: %zu   total self time: %.3f ms\n", all.size(),
                static_cast<double>(total) / 1000000.0);
  out << line;
  out << "self  = time in the function, excluding instrumented calls it made\n"
      << "incl  = time in the function, including them\n"
      << "p50/p95 are histogram lower bounds, accurate to 25%\n\n";
  std::snprintf(line, sizeof line, "%-46s %10s %8s %12s %12s %10s %10s %10s\n", "site", "calls", "self%", "self ms",
                "incl ms", "avg us", "p50 us", "p95 us");
  out << line;
  for (const Row& row : all) {
    char site[256];
    std::snprintf(site, sizeof site, "%s (%s:%d)", row.site->function, BaseName(row.site->file), row.site->line);
    // The label is padded and cut to 46 characters, so a long function name cannot shift the
    // columns. The average is inclusive time per call: 3,000,000 ns over 2 calls prints as 1500.0
    // us.
    std::snprintf(line, sizeof line, "%-46.46s %10llu %7.1f%% %12.3f %12.3f %10.1f %10.1f %10.1f\n", site,
                  static_cast<unsigned long long>(row.calls), SelfShare(row.self, total),
                  static_cast<double>(row.self) / 1000000.0, static_cast<double>(row.inclusive) / 1000000.0,
                  static_cast<double>(row.inclusive) / 1000.0 / static_cast<double>(row.calls),
                  static_cast<double>(row.p50) / 1000.0, static_cast<double>(row.p95) / 1000.0);
    out << line;
  }
  return true;
}

bool printCsv(std::ostream& out) {
  const std::vector<Row> all = rows();
  if (all.empty()) return false;
  const std::uint64_t total = TotalSelf(all);
  out << "function,file,line,calls,self_ns,inclusive_ns,avg_ns,min_ns,max_ns,p50_ns,p95_ns,self_share_pct\n";
  for (const Row& row : all) {
    // Times stay in whole nanoseconds, and the average is an integer division that drops the
    // remainder: 10 ns over 4 calls gives 2.
    out << detail::csvField(row.site->function) << ',' << detail::csvField(BaseName(row.site->file)) << ','
        << row.site->line << ',' << row.calls << ',' << row.self << ',' << row.inclusive << ','
        << row.inclusive / row.calls << ',' << row.min << ',' << row.max << ',' << row.p50 << ',' << row.p95 << ','
        << SelfShare(row.self, total) << '\n';
  }
  return true;
}

void setRecording(bool on) { detail::recording.store(on, std::memory_order_relaxed); }

bool recording() { return detail::recording.load(std::memory_order_relaxed); }

void reset() {
  for (Site* site = detail::head.load(std::memory_order_acquire); site != nullptr; site = site->next) {
    site->calls.store(0, std::memory_order_relaxed);
    site->inclusive.store(0, std::memory_order_relaxed);
    site->self.store(0, std::memory_order_relaxed);
    // The minimum restarts at the largest value, so the next timer to end lowers it to its own
    // time; a 0 here would stay forever.
    site->min.store(std::numeric_limits<std::uint64_t>::max(), std::memory_order_relaxed);
    site->max.store(0, std::memory_order_relaxed);
    for (auto& bucket : site->histogram) bucket.store(0, std::memory_order_relaxed);
  }
}

}  // namespace lapwatch
