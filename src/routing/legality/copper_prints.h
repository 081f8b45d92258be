#pragma once

// The legality cache's prints of a board's copper (CopperPrints), worked out
// for each search from the last board's: only the items between the runs a
// board's lists share with the copper the last prints were made from are
// printed again, the fingerprint follows the prints that change, and the
// change between the two boards is matched over the changed ranges alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/legality_cache.h"
#include "routing/legality/routing_geometry.h"

namespace router::routing::copper_prints {

// CopperFingerprint before its final mix: a sum and a product over the
// prints, each of which a print can be taken out of again (every factor is
// odd, so it has an inverse modulo 2^64), so that a board's fingerprint
// follows from the last board's by the prints that changed.
struct FingerprintParts {
  std::uint64_t sum = 0x14650FB0739D0383ull;
  std::uint64_t product = 1;

  void Add(const CopperPrint& print);
  void Remove(const CopperPrint& print);
  [[nodiscard]] std::uint64_t Mixed() const;

  // The inverse modulo 2^64 of an odd number.
  static std::uint64_t OddInverse(std::uint64_t odd);
};

// How one board's copper differs from another's, item prints taken as a
// multiset: the boxes of the items only one of them holds, those of the
// later board first, and the nets of those items, ascending and once each.
struct CopperChange {
  std::vector<Bounds> boxes;
  std::vector<std::int64_t> extents;  // each box's item's CopperPrint::extent
  std::vector<std::int32_t> nets;
};

[[nodiscard]] CopperChange ChangedCopper(std::span<const CopperPrint> before, std::span<const CopperPrint> after);

// A board's prints: either all of them made anew, or the last prints with
// one range of each list (tracks, vias, arcs, in the order of prints) given
// way to the prints of the items that changed.
struct NewPrints {
  struct Splice {
    std::size_t first = 0;  // in the last prints
    std::size_t last = 0;
    std::vector<CopperPrint> made;
  };
  bool spliced = false;
  std::vector<CopperPrint> whole;  // when not spliced
  std::array<Splice, 3> splices;   // tracks, vias, arcs
  std::size_t size = 0;
};

// The prints of `board`, made only for the items inside `runs` when the
// last prints were made from the copper `record` holds and the runs were
// found against it; all of them made anew otherwise.
[[nodiscard]] NewPrints PrintsOf(const Board& board, std::span<const CopperPrint> last, const CopperLayout& record,
                                 const std::optional<CopperRuns>& runs);
// The parts of the new prints' fingerprint, from `parts`, the last prints'.
[[nodiscard]] FingerprintParts PartsOf(const NewPrints& prints, std::span<const CopperPrint> last,
                                       FingerprintParts parts);
// ChangedCopper from the last prints to these: for spliced prints, from the
// ranges that gave way to the prints made, the rest being the same items.
[[nodiscard]] CopperChange ChangeOf(const NewPrints& prints, std::span<const CopperPrint> last);
// `last` made the new prints.
void TakePrints(NewPrints&& prints, std::vector<CopperPrint>& last);

}  // namespace router::routing::copper_prints
