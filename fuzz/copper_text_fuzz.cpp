// The copper text reader under arbitrary bytes. What it lays, written as
// ordered copper and read again, is the same copper and writes the same
// text, so a board's copper hash survives the round trip; and every line
// whose first word is a copper kind is either laid or counted as skipped,
// which is how a caller learns that a text was not read whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/board_model.h"
#include "fuzz_copper.h"
#include "fuzz_require.h"
#include "pipeline/copper_text.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Lines whose first word is exactly "T", "A" or "V".
std::uint64_t CopperLineCount(std::string_view text) {
  std::uint64_t count = 0;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || (line[0] != 'T' && line[0] != 'A' && line[0] != 'V')) continue;
    if (line.size() == 1 || IsBlank(line[1])) ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using router::fuzz::Require;
  constexpr const char* kTarget = "copper text round trip";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const router::Board base = router::fuzz::CopperBase();

  std::uint64_t skipped = 0;
  const router::Board first = router::pipeline::BoardWithOrderedCopper(base, text, &skipped);
  const std::uint64_t laid = first.tracks.size() + first.track_arcs.size() + first.vias.size();
  Require(laid + skipped == CopperLineCount(text), kTarget, "a copper line was neither laid nor counted as skipped");

  const std::string written = router::pipeline::OrderedCopper(first);
  std::uint64_t skipped_again = 0;
  const router::Board second = router::pipeline::BoardWithOrderedCopper(base, written, &skipped_again);
  Require(skipped_again == 0, kTarget, "the written text has lines the reader skips");
  Require(router::fuzz::SameCopper(first, second), kTarget, "the written text reads back as other copper");
  const std::string rewritten = router::pipeline::OrderedCopper(second);
  // The same text, so the same copper hash.
  Require(rewritten == written, kTarget, "the copper read back writes another text");
  return 0;
}
