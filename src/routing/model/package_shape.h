#pragma once

// What kind of package a footprint is, read from its pad geometry and pad
// types alone, in the footprint's own frame: pad centres as stored, sizes not
// turned by any rotation. Every package-aware stage relies on this one answer,
// so its tolerances and tie-breaks are fixed to the nanometre.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/board_model.h"

namespace router::routing {

enum class PackageFamily : std::int32_t {
  Other = 0,
  Single = 1,
  Chip = 2,
  SmallOutline = 3,
  QuadFlat = 4,
  QuadNoLead = 5,
  GridArray = 6,
  ThroughHoleInline = 7,
  ThroughHoleGrid = 8,
};

struct PackageShape {
  PackageFamily family = PackageFamily::Other;
  // Copper pads counted, after an exposed centre pad and the pads on it are taken out.
  std::uint64_t pads = 0;
  // Along the pad lines; 0 when none was found or the family leaves it unset.
  std::int64_t pitch = 0;
  // Inline families: lines the pads stand in; quads: 4; grids and chips: distinct y lines.
  std::uint64_t rows = 0;
  // Grids and chips: distinct x lines; 0 otherwise.
  std::uint64_t columns = 0;
  bool exposed_pad = false;

  friend bool operator==(const PackageShape&, const PackageShape&) = default;
};

struct PackageGridStep {
  std::int64_t step = 0;
  // The footprint that decided the step. A footprint's reference may itself be
  // empty, so whether one decided at all is `found`, never an empty reference.
  std::string reference;
  PackageFamily family = PackageFamily::Other;
  std::uint64_t pads = 0;
  std::int64_t pitch = 0;
  bool found = false;
};

// A pad that counts for a package: not "np_thru_hole", both sizes above 0,
// and on some copper layer (a layer name of four or more characters ending
// in ".Cu", "*.Cu" included).
[[nodiscard]] bool IsCopperPad(const Pad& pad);

// Any pad list yields a shape; family Other when nothing fits.
[[nodiscard]] PackageShape ClassifyPackage(const Footprint& footprint);

// "other" for any value outside the named families.
[[nodiscard]] std::string_view PackageFamilyName(PackageFamily family);

// The footprint with the most counted pads, then the finer pitch, then the
// first in board order decides: step = max(minimum, pitch / 4). Without any
// pitched footprint the default step stands.
[[nodiscard]] PackageGridStep GridStepFromPackages(const Board& board, std::int64_t default_step_nm,
                                                   std::int64_t minimum_step_nm);

}  // namespace router::routing
