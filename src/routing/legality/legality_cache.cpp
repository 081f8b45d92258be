#include "routing/legality/legality_cache.h"
#include "routing/legality/legality_cache_internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/saturating.h"
#include "routing/legality/copper_prints.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/via_in_pad.h"
#include "scrivel/lapwatch.h"

namespace router::routing {

using namespace legality_cache_parts;

using copper_prints::ChangeOf;
using copper_prints::CopperChange;
using copper_prints::FingerprintParts;
using copper_prints::NewPrints;
using copper_prints::PartsOf;
using copper_prints::PrintsOf;
using copper_prints::TakePrints;

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
// A table word per layer and cell must stay addressable and allocatable; a
// lattice beyond this is not served and the search tests legality itself.
constexpr std::uint64_t kMaxLatticeWords = std::uint64_t{1} << 31;

bool SameStackup(const RoutingStackup& a, const RoutingStackup& b) {
  if (a.Names() != b.Names()) return false;
  const std::uint64_t count = std::min<std::uint64_t>(a.Count(), 256);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto layer = static_cast<RoutingLayer>(i);
    if (a.Enabled(layer) != b.Enabled(layer)) return false;
  }
  return true;
}

// The largest sizes and clearances the configuration can ask of copper.
struct CopperLimits {
  std::int64_t width = 0;
  std::int64_t via = 0;
  std::int64_t drill = 0;
  std::int64_t clearance = 0;
  std::int64_t hole_spacing = 0;
};

CopperLimits LimitsOf(const Board& board, const RoutingConfig& config) {
  CopperLimits limits{config.trace_width, config.via_diameter, config.via_drill, config.clearance, 0};
  for (const NetRule& rule : config.net_rules) {
    limits.width = std::max(limits.width, rule.width);
    limits.via = std::max(limits.via, rule.via_diameter);
    limits.drill = std::max(limits.drill, rule.via_drill);
    limits.clearance = std::max(limits.clearance, rule.clearance);
  }
  for (const AreaRule& rule : config.area_rules) {
    limits.clearance = std::max(limits.clearance, rule.clearance.value_or(0));
  }
  // Pair rules can demand more than any class; a margin without them would
  // keep stale verdicts beside moved copper of a paired net.
  for (const NetPairClearance& pair : config.pair_clearances) {
    limits.clearance = std::max(limits.clearance, pair.clearance);
  }
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) limits.clearance = std::max(limits.clearance, pad.clearance);
  }
  for (const HoleSpacing& spacing : config.hole_spacings) {
    limits.hole_spacing = std::max(limits.hole_spacing, spacing.minimum);
  }
  return limits;
}

// How far a change of copper can reach into verdicts: one track and one via
// beside it, each with its clearance, any hole spacing, and the two cells a
// step spans.
std::int64_t ChangeMargin(const CopperLimits& limits, const RoutingConfig& config, std::int64_t pitch) {
  const Int128 margin = Int128{limits.width} + limits.via + Int128{2} * limits.clearance + config.hole_clearance +
                        limits.hole_spacing + Int128{2} * pitch;
  return ClampToInt64(margin);
}

// How far from a via site, past an obstacle's box, the via's tests look:
// the landing's obstacle query (clearance and radius, and the 16 nm its
// query adds), the spacing of its drill from another hole, and its contact
// with its net's tracks. The largest extra clearance comes on top.
std::int64_t ViaTestReach(const CopperLimits& limits) {
  const Int128 via_radius = Int128{std::max<std::int64_t>(limits.via, 0)} / 2 + 1;
  const Int128 landing = Int128{std::max<std::int64_t>(limits.clearance, 0)} + via_radius + 16;
  const Int128 holes = (Int128{std::max<std::int64_t>(limits.drill, 0)} + 1) / 2 + 1 +
                       std::max<std::int64_t>(limits.hole_spacing, 0);
  return ClampToInt64(std::max({landing, holes, via_radius}));
}

Int128 FloorDiv(Int128 a, Int128 b) {
  Int128 quotient = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --quotient;
  return quotient;
}

std::uint64_t ClampIndex(Int128 value, std::uint64_t count) {
  if (value < 0) return 0;
  if (value >= static_cast<Int128>(count)) return count - 1;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

namespace legality_cache_parts {

ConductorVerdict VerdictWithCode(ConductorLegality code) {
  ConductorVerdict verdict;
  verdict.code = code;
  return verdict;
}

// Every track of the net that the via touches meets it at the via's centre.
bool ViaTrackContactsCentred(std::int32_t net, Point at, const Board& board, const RoutingConfig& config) {
  const std::int64_t radius = config.via_diameter / 2;
  for (const Track& track : board.tracks) {
    if (track.net != net) continue;
    if (!ViaSegmentContactIsCentred(at, radius, track.start, track.end, track.width / 2)) return false;
  }
  return true;
}

}  // namespace legality_cache_parts

std::size_t FlatKeyTable::SlotOf(std::uint64_t key) const {
  const std::size_t mask = keys_.size() - 1;
  // The product's top bits, which every bit of the key reaches: a key's
  // layer sits in its top byte, which no lower bit of the product sees, and
  // the same step on two layers shared a slot's chain.
  std::size_t slot = static_cast<std::size_t>((key * kGolden) >> slot_shift_);
  while (keys_[slot] != kFree && keys_[slot] != key) slot = (slot + 1) & mask;
  return slot;
}

const std::uint64_t* FlatKeyTable::Find(std::uint64_t key) const {
  if (count_ == 0) return nullptr;
  const std::size_t slot = SlotOf(key);
  return keys_[slot] == key ? &values_[slot] : nullptr;
}

void FlatKeyTable::Set(std::uint64_t key, std::uint64_t value) {
  if ((count_ + 1) * 2 > keys_.size()) {
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<std::uint64_t> values = std::move(values_);
    keys_.assign(std::max<std::size_t>(64, keys.size() * 2), kFree);
    values_.assign(keys_.size(), 0);
    slot_shift_ = static_cast<unsigned>(64 - std::countr_zero(keys_.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == kFree) continue;
      const std::size_t slot = SlotOf(keys[i]);
      keys_[slot] = keys[i];
      values_[slot] = values[i];
    }
  }
  const std::size_t slot = SlotOf(key);
  if (keys_[slot] != key) ++count_;
  keys_[slot] = key;
  values_[slot] = value;
}

// Gives the memory back: a cache invalidation clears every net's table, and
// a table kept at its largest size by each net would hold memory the
// cache's budget no longer sees in use.
void FlatKeyTable::clear() {
  keys_ = std::vector<std::uint64_t>();
  values_ = std::vector<std::uint64_t>();
  count_ = 0;
}

void LegalityCache::NetTable::Lay(std::uint64_t columns, std::uint64_t rows, std::uint64_t layers) {
  columns_ = columns;
  rows_ = rows;
  layers_ = layers;
  tile_columns_ = (columns + kTileSide - 1) / kTileSide;
  const std::uint64_t tiles = tile_columns_ * ((rows + kTileSide - 1) / kTileSide);
  step_tiles_ = std::vector<std::unique_ptr<std::uint16_t[]>>(tiles);
  via_tiles_ = std::vector<std::unique_ptr<std::uint8_t[]>>(tiles);
  step_tiles_made_ = 0;
  via_tiles_made_ = 0;
  made_tile_c0_ = 1;
  made_tile_c1_ = 0;
  made_tile_r0_ = 1;
  made_tile_r1_ = 0;
  refusals.clear();
  fixed_refusals.clear();
  reach = 0;
}

void LegalityCache::NetTable::NoteMadeTile(std::uint64_t tile) {
  const std::uint64_t column = tile % tile_columns_;
  const std::uint64_t row = tile / tile_columns_;
  if (made_tile_c0_ > made_tile_c1_) {
    made_tile_c0_ = made_tile_c1_ = column;
    made_tile_r0_ = made_tile_r1_ = row;
    return;
  }
  made_tile_c0_ = std::min(made_tile_c0_, column);
  made_tile_c1_ = std::max(made_tile_c1_, column);
  made_tile_r0_ = std::min(made_tile_r0_, row);
  made_tile_r1_ = std::max(made_tile_r1_, row);
}

bool LegalityCache::NetTable::MadeCells(std::uint64_t& c0, std::uint64_t& r0, std::uint64_t& c1,
                                        std::uint64_t& r1) const {
  if (made_tile_c0_ > made_tile_c1_) return false;
  c0 = made_tile_c0_ * kTileSide;
  r0 = made_tile_r0_ * kTileSide;
  c1 = std::min(columns_, (made_tile_c1_ + 1) * kTileSide) - 1;
  r1 = std::min(rows_, (made_tile_r1_ + 1) * kTileSide) - 1;
  return true;
}

std::uint16_t* LegalityCache::NetTable::MakeStepTile(std::uint64_t tile, std::uint64_t& added) {
  step_tiles_[tile] = std::make_unique<std::uint16_t[]>(layers_ * kTileCells);
  ++step_tiles_made_;
  NoteMadeTile(tile);
  added += layers_ * kTileCells * sizeof(std::uint16_t);
  return step_tiles_[tile].get();
}

std::uint8_t* LegalityCache::NetTable::MakeViaTile(std::uint64_t tile, std::uint64_t& added) {
  via_tiles_[tile] = std::make_unique<std::uint8_t[]>(kTileCells);
  ++via_tiles_made_;
  NoteMadeTile(tile);
  added += kTileCells;
  return via_tiles_[tile].get();
}

void LegalityCache::NetTable::MakeTiles(std::uint64_t c0, std::uint64_t r0, std::uint64_t c1, std::uint64_t r1,
                                        std::uint64_t& added) {
  for (std::uint64_t row = r0 - r0 % kTileSide; row <= r1; row += kTileSide) {
    for (std::uint64_t column = c0 - c0 % kTileSide; column <= c1; column += kTileSide) {
      static_cast<void>(StepsPlace(0, column, row, added));
      static_cast<void>(ViaPlace(column, row, added));
    }
  }
}

std::uint64_t LegalityCache::NetTable::ForgetSteps() {
  const std::uint64_t freed = step_tiles_made_ * layers_ * kTileCells * sizeof(std::uint16_t);
  for (std::unique_ptr<std::uint16_t[]>& tile : step_tiles_) tile.reset();
  step_tiles_made_ = 0;
  return freed;
}

void LegalityCache::NetTable::ForgetRun(std::uint64_t row, std::uint64_t first, std::uint64_t last, bool steps,
                                        bool vias) {
  for (std::uint64_t column = first; column <= last;) {
    // The run's cells in this tile: up to the tile's last column.
    const std::uint64_t end = std::min(last, column - column % kTileSide + kTileSide - 1);
    const std::uint64_t tile = TileOf(column, row);
    const std::uint64_t from = Within(column, row);
    const std::uint64_t to = Within(end, row) + 1;
    if (std::uint16_t* words = steps ? step_tiles_[tile].get() : nullptr) {
      for (std::uint64_t layer = 0; layer < layers_; ++layer) {
        std::fill(words + layer * kTileCells + from, words + layer * kTileCells + to, std::uint16_t{0});
      }
    }
    if (std::uint8_t* bytes = vias ? via_tiles_[tile].get() : nullptr) {
      std::fill(bytes + from, bytes + to, std::uint8_t{0});
    }
    column = end + 1;
  }
}

std::uint64_t LegalityCache::NetTable::TileBytes() const {
  return (step_tiles_.size() + via_tiles_.size()) * sizeof(std::unique_ptr<std::uint8_t[]>) +
         step_tiles_made_ * layers_ * kTileCells * sizeof(std::uint16_t) + via_tiles_made_ * kTileCells;
}

namespace {

// Nets with more tracks than this get an index of them for via questions.
constexpr std::size_t kScannedNetTracks = 32;

// The configuration's values a geometry build reads, with the lengths of
// its rule lists: a change of any of them asks for a build.
std::vector<std::uint64_t> GeometryInputs(const RoutingConfig& config) {
  const auto word = [](std::int64_t value) { return static_cast<std::uint64_t>(value); };
  return {word(config.clearance),
          word(config.hole_clearance),
          word(config.edge_clearance),
          word(config.via_drill),
          config.via_cost,
          config.escape_via_cost,
          config.escape_via_margin,
          config.exact_obstacle_shapes ? 1U : 0U,
          config.net_rules.size(),
          config.pair_clearances.size(),
          config.keepouts.size(),
          config.area_rules.size(),
          config.hole_spacings.size()};
}

}  // namespace

LegalityCache::LegalityCache(const RoutingConfig& config)
    : pitch_(config.grid_step < 1 ? 1 : config.grid_step),
      stackup_(config.stackup),
      layers_(config.stackup.Count()),
      broad_phase_(config.broad_phase) {}

LegalityCache::~LegalityCache() {
  try {
    StopPrefill();
  } catch (...) {
    // A destructor cannot report; the owner that wanted the failure called
    // StopPrefill itself.
  }
}

bool LegalityCache::Prepare(const Board& board, const RoutingConfig& config) {
  LAPWATCH_ZONE("Prepare");
  StopPrefill();
  if (config.grid_step != pitch_ || !SameStackup(config.stackup, stackup_)) return false;
  if (config.broad_phase != broad_phase_) {
    broad_phase_ = config.broad_phase;
    rasters_.clear();
  }
  CopperLimits limits = LimitsOf(board, config);
  // A board's own copper can be wider than any width the rules give, and a
  // change reaches as far as the widest item it adds or removes: the widest
  // ever prepared, so that one taken away is still forgotten far enough.
  for (const Track& track : board.tracks) widest_copper_ = std::max(widest_copper_, track.width);
  for (const TrackArc& arc : board.track_arcs) widest_copper_ = std::max(widest_copper_, arc.width);
  limits.width = std::max(limits.width, widest_copper_);
  margin_ = ChangeMargin(limits, config, pitch_);
  via_test_reach_ = ViaTestReach(limits);
  if (config.via_diameter != pad_via_diameter_) {
    pad_via_diameter_ = config.via_diameter;
    std::fill(pad_vias_.begin(), pad_vias_.end(), std::uint8_t{0});
  }
  if (prepared_ && pad_vias_.size() != columns_ * rows_) pad_vias_.assign(columns_ * rows_, 0);

  // What of the last geometry bounds how far its copper reached into step
  // verdicts, read before it may be given the new copper in place.
  const std::int64_t last_extra = geometry_->largest_extra_clearance;
  const std::int64_t last_allowance = geometry_->copper.hole_allowance_nm;
  std::optional<CopperRuns> runs;
  if (prepared_ && prints_follow_geometry_) runs = RecordedCopperRuns(geometry_->copper, board);
  // The tracks the runs take out, read before the geometry's record changes.
  std::vector<Track> removed_tracks;
  if (runs) {
    const std::vector<Track>& recorded = geometry_->copper.tracks;
    removed_tracks.assign(recorded.begin() + static_cast<std::ptrdiff_t>(runs->tracks.head),
                          recorded.begin() + static_cast<std::ptrdiff_t>(runs->tracks.old_end));
  }
  NewPrints prints = PrintsOf(board, prints_, geometry_->copper, runs);
  const FingerprintParts parts = PartsOf(prints, prints_, {print_sum_, print_product_});
  const std::uint64_t fingerprint = parts.Mixed();
  if (prepared_ && prints.size == prints_.size() && fingerprint == fingerprint_) return true;

  std::shared_ptr<RoutingGeometry> geometry;
  std::vector<std::uint64_t> inputs = GeometryInputs(config);
  bool edited_in_place = false;
  if (leader_ != nullptr && prints.spliced) {
    // Only a follower compares whole lists of prints.
    std::vector<CopperPrint> whole = prints_;
    TakePrints(std::move(prints), whole);
    prints = NewPrints{};
    prints.size = whole.size();
    prints.whole = std::move(whole);
  }
  bool edited_spare = false;
  bool took_leaders = false;
  if (leader_ != nullptr && leader_->prepared_ && leader_->prints_ == prints.whole) {
    geometry = leader_->geometry_;
    inputs = leader_->geometry_inputs_;
    took_leaders = true;
  } else if (prepared_ && geometry_.use_count() == 1 && inputs == geometry_inputs_ &&
             !(runs ? ReplaceGeometryCopper(*geometry_, board, *runs) : ReplaceGeometryCopper(*geometry_, board))
                  .has_value()) {
    // Only the copper changed since the last board (everything else the
    // cache keeps assumes as much), and the swap gives the geometry a build
    // would: a search after every routed connection rebuilt the whole board's
    // geometry, most of a rip-up's time on large boards.
    geometry = geometry_;
    edited_in_place = true;
    ++statistics_.geometry_edits;
  } else if (prepared_ && spare_ != nullptr && spare_.use_count() == 1 && inputs == spare_inputs_ &&
             !ReplaceGeometryCopper(*spare_, board).has_value()) {
    // The geometry is shared with a follower, which may still search on the
    // last copper; the one before, which the followers have let go, is
    // given this copper in place of a build. A leader whose followers take
    // its geometry after every search built one for every search.
    geometry = std::move(spare_);
    edited_spare = true;
    ++statistics_.geometry_edits;
  } else {
    geometry = std::make_shared<RoutingGeometry>(BuildRoutingGeometry(board, config));
    ++statistics_.geometry_builds;
  }

  Bounds box;
  for (const Point& point : geometry->outline) box.Include(point);
  if (geometry->outline.empty()) box = board.bounds;
  Bounds window;
  window.Include(Point{box.min_x, box.min_y}, margin_);
  window.Include(Point{box.max_x, box.max_y}, margin_);
  const Int128 origin_x = FloorDiv(window.min_x, pitch_) * pitch_;
  const Int128 origin_y = FloorDiv(window.min_y, pitch_) * pitch_;
  const Int128 columns = (Int128{window.max_x} - origin_x) / pitch_ + 2;
  const Int128 rows = (Int128{window.max_y} - origin_y) / pitch_ + 2;
  const Int128 words = columns * rows * std::max<Int128>(static_cast<Int128>(layers_), 1);
  if (origin_x < std::numeric_limits<std::int64_t>::min() || origin_y < std::numeric_limits<std::int64_t>::min() ||
      columns > std::numeric_limits<std::int32_t>::max() || rows > std::numeric_limits<std::int32_t>::max() ||
      words > static_cast<Int128>(kMaxLatticeWords)) {
    // The geometry already holds the new copper: the tables, made for the
    // old, must not be taken for it again.
    if (edited_in_place) {
      prepared_ = false;
      prints_follow_geometry_ = false;
    }
    return false;
  }

  if (geometry != geometry_ && geometry_.use_count() > 1 && leader_ == nullptr) {
    spare_ = geometry_;
    spare_inputs_ = geometry_inputs_;
  }
  geometry_ = std::move(geometry);
  ++geometry_serial_;
  const bool same_inputs = inputs == geometry_inputs_;
  geometry_inputs_ = std::move(inputs);
  // A search after every routed connection prepares the cache again: only
  // the nets whose copper changed have their contact tracks read again.
  std::optional<CopperChange> change;
  if (prepared_) change = ChangeOf(prints, prints_);
  const std::span<const Track> added_tracks =
      runs ? std::span<const Track>(board.tracks).subspan(runs->tracks.head, runs->tracks.new_end - runs->tracks.head)
           : std::span<const Track>();
  if (!change || !runs || !EditContactTracks(removed_tracks, added_tracks)) {
    ReadContactTracks(board, change ? &change->nets : nullptr);
  }
  // The next table asked for goes through SwitchTable, which makes its net's
  // index if the change left it due.
  last_table_ = nullptr;
  const auto new_origin_x = static_cast<std::int64_t>(origin_x);
  const auto new_origin_y = static_cast<std::int64_t>(origin_y);
  const auto new_columns = static_cast<std::uint64_t>(columns);
  const auto new_rows = static_cast<std::uint64_t>(rows);
  if (prepared_ && new_origin_x == origin_x_ && new_origin_y == origin_y_ && new_columns == columns_) {
    window_ = window;
    if (new_rows == rows_) {
      const std::uint64_t last_fixed = fixed_obstacles_;
      NoteFixedObstacles();
      ForgetChangedCopper(*change, std::max(last_extra, geometry_->largest_extra_clearance),
                          std::max(last_allowance, geometry_->copper.hole_allowance_nm),
                          same_inputs && last_fixed != 0 && last_fixed == fixed_obstacles_);
    } else {
      rows_ = new_rows;
      step_from_valid_ = false;
      InvalidateAll();
    }
  } else {
    window_ = window;
    step_from_valid_ = false;
    origin_x_ = new_origin_x;
    origin_y_ = new_origin_y;
    columns_ = new_columns;
    rows_ = new_rows;
    InvalidateAll();
  }
  NoteFixedObstacles();
  if (pad_vias_.size() != columns_ * rows_) pad_vias_.assign(columns_ * rows_, 0);
  TakePrints(std::move(prints), prints_);
  // A geometry given this board's copper records it, and so does a leader's
  // geometry taken for the same prints once the leader recorded its copper
  // there (while shared, nobody changes it); a built one records none.
  prints_follow_geometry_ = edited_in_place || edited_spare || (took_leaders && geometry_->copper.items_recorded);
  print_sum_ = parts.sum;
  print_product_ = parts.product;
  fingerprint_ = fingerprint;
  prepared_ = true;
  return true;
}

void LegalityCache::ForgetChangedCopper(const CopperChange& change, std::int64_t extra, std::int64_t allowance,
                                        bool fixed) {
  StopPrefill();
  ++statistics_.invalidations;
  std::vector<Bounds> grown;
  grown.reserve(change.boxes.size());
  for (const Bounds& box : change.boxes) grown.push_back(Grown(box, margin_));
  // A via's tests look at the obstacles whose boxes meet its query, which
  // reaches the via test reach (for the largest via and clearance asked)
  // and the largest extra clearance from the site; a changed item's
  // obstacle boxes, holes and track contacts reach its extent and a hole's
  // allowance past its box.
  const std::int64_t via_reach = SaturatingAdd(
      std::max(via_test_reach_, ViaTestReach(CopperLimits{0, asked_via_diameter_, 0, asked_clearance_, 0})),
      SaturatingAdd(SaturatingAdd(std::max<std::int64_t>(extra, 0), std::max<std::int64_t>(allowance, 0)), 2));
  std::vector<Bounds> via_boxes;
  via_boxes.reserve(change.boxes.size());
  for (std::size_t i = 0; i < change.boxes.size(); ++i) {
    const std::int64_t extent = i < change.extents.size() ? change.extents[i] : margin_;
    via_boxes.push_back(
        Grown(change.boxes[i], std::min(margin_, SaturatingAdd(std::max<std::int64_t>(extent, 0), via_reach))));
  }
  const std::vector<CellRun> via_runs = CellRuns(via_boxes);
  // A step's obstacle test looks at the obstacles whose boxes meet, with
  // area, the box of its swept square grown by the largest extra clearance;
  // the square's box reaches a step (a lattice step along each axis at
  // most) from the step's cell, and a changed item's obstacle boxes reach
  // its extent, and a hole's allowance, past its box. Cells farther than all
  // of that from every changed item keep their steps' verdicts.
  const std::int64_t reaches_past = SaturatingAdd(
      SaturatingAdd(std::max<std::int64_t>(extra, 0), std::max<std::int64_t>(allowance, 0)), SaturatingAdd(pitch_, 2));
  std::map<std::int64_t, std::vector<CellRun>> step_runs;  // by the tables' reach
  for (auto& [net, table] : tables_) {
    if (!table.LaidFor(columns_, rows_, layers_)) continue;
    table.refusals.clear();
    // A kept refusal may outlive its cell's verdict, but only as the verdict
    // the cell would be given again: the pads and holes before the one it
    // names, which did not refuse the step, are the same.
    if (!fixed) table.fixed_refusals.clear();
    auto found = step_runs.find(table.reach);
    if (found == step_runs.end()) {
      std::vector<Bounds> boxes;
      boxes.reserve(change.boxes.size());
      const std::int64_t reach = std::max<std::int64_t>(table.reach, 0);
      for (std::size_t i = 0; i < change.boxes.size(); ++i) {
        const std::int64_t extent = i < change.extents.size() ? change.extents[i] : margin_;
        const std::int64_t step_margin =
            std::min(margin_, SaturatingAdd(SaturatingAdd(std::max<std::int64_t>(extent, 0), reach), reaches_past));
        boxes.push_back(Grown(change.boxes[i], step_margin));
      }
      found = step_runs.emplace(table.reach, CellRuns(boxes)).first;
    }
    ForgetRuns(table, found->second, true, false);
    ForgetRuns(table, via_runs, false, true);
  }
  RefreshRasters(grown);
}

std::vector<LegalityCache::CellRun> LegalityCache::CellRuns(const std::vector<Bounds>& boxes) const {
  std::vector<CellRun> merged;
  if (columns_ * rows_ == 0) return merged;
  // Each box's cells as one span of rows and columns; every row of a span
  // holds the same columns.
  struct Span {
    std::uint64_t r0 = 0;
    std::uint64_t r1 = 0;
    std::uint64_t c0 = 0;
    std::uint64_t c1 = 0;
  };
  thread_local std::vector<Span> spans;
  spans.clear();
  std::uint64_t low = rows_;
  std::uint64_t high = 0;
  for (const Bounds& box : boxes) {
    const std::uint64_t r0 = ClampIndex((Int128{box.min_y} - origin_y_) / pitch_, rows_);
    const std::uint64_t r1 = ClampIndex((Int128{box.max_y} - origin_y_) / pitch_, rows_);
    const std::uint64_t c0 = ClampIndex((Int128{box.min_x} - origin_x_) / pitch_, columns_);
    const std::uint64_t c1 = ClampIndex((Int128{box.max_x} - origin_x_) / pitch_, columns_);
    if (r1 < r0 || c1 < c0) continue;
    spans.push_back({r0, r1, c0, c1});
    low = std::min(low, r0);
    high = std::max(high, r1);
  }
  if (spans.empty()) return merged;
  // The spans by first column, then their rows' runs dealt out by row in
  // that order: the runs come out by row and first column without sorting
  // every row of every box, which was most of forgetting a change.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.c0 < b.c0; });
  thread_local std::vector<std::uint64_t> next;  // by row from `low`: where its next run goes
  next.assign(high - low + 2, 0);
  for (const Span& span : spans) {
    ++next[span.r0 - low + 1];
    if (span.r1 + 1 <= high) --next[span.r1 - low + 1 + 1];
  }
  // Runs over each row, then where each row's runs start.
  for (std::size_t k = 1; k < next.size(); ++k) next[k] += next[k - 1];
  for (std::size_t k = 1; k < next.size(); ++k) next[k] += next[k - 1];
  thread_local std::vector<CellRun> runs;
  runs.resize(next.back());
  for (const Span& span : spans) {
    for (std::uint64_t row = span.r0; row <= span.r1; ++row) runs[next[row - low]++] = {row, span.c0, span.c1};
  }
  for (const CellRun& run : runs) {
    if (!merged.empty() && merged.back().row == run.row && run.first <= merged.back().last + 1) {
      merged.back().last = std::max(merged.back().last, run.last);
    } else {
      merged.push_back(run);
    }
  }
  return merged;
}

void LegalityCache::ForgetRuns(NetTable& table, const std::vector<CellRun>& runs, bool steps, bool vias) {
  std::uint64_t c0 = 0;
  std::uint64_t r0 = 0;
  std::uint64_t c1 = 0;
  std::uint64_t r1 = 0;
  if (!table.MadeCells(c0, r0, c1, r1)) return;
  auto run = std::lower_bound(runs.begin(), runs.end(), r0,
                              [](const CellRun& a, std::uint64_t row) { return a.row < row; });
  for (; run != runs.end() && run->row <= r1; ++run) {
    const std::uint64_t first = std::max(run->first, c0);
    const std::uint64_t last = std::min(run->last, c1);
    if (first <= last) table.ForgetRun(run->row, first, last, steps, vias);
  }
}

namespace {

// A net's contact tracks indexed by their ends' boxes.
template <typename NetTracks>
void IndexTracks(NetTracks& net) {
  std::vector<Bounds> ends;
  ends.reserve(net.tracks.size());
  for (const auto& track : net.tracks) {
    Bounds box;
    box.Include(track.start);
    box.Include(track.end);
    ends.push_back(box);
  }
  net.index = PlaneGrid(ends, std::vector<std::uint32_t>(ends.size(), 0));
}

}  // namespace

void LegalityCache::ReadContactTracks(const Board& board, const std::vector<std::int32_t>* nets) {
  const auto listed = [&](std::int32_t net) {
    return nets == nullptr || std::binary_search(nets->begin(), nets->end(), net);
  };
  if (nets == nullptr) {
    net_tracks_.clear();
  } else {
    for (const std::int32_t net : *nets) net_tracks_.erase(net);
  }
  for (const Track& track : board.tracks) {
    if (!listed(track.net)) continue;
    NetContactTracks& net = net_tracks_[track.net];
    net.tracks.push_back({track.start, track.end, track.width / 2});
    net.widest_half_width = std::max(net.widest_half_width, track.width / 2);
  }
  for (auto& [number, net] : net_tracks_) {
    if (listed(number)) net.index_due = net.tracks.size() > kScannedNetTracks;
  }
}

void LegalityCache::IndexDueTracks(std::int32_t net) {
  const auto found = net_tracks_.find(net);
  if (found == net_tracks_.end() || !found->second.index_due) return;
  IndexTracks(found->second);
  found->second.index_due = false;
}

bool LegalityCache::EditContactTracks(std::span<const Track> removed, std::span<const Track> added) {
  const auto contact = [](const Track& track) { return ContactTrack{track.start, track.end, track.width / 2}; };
  const auto before = [](const ContactTrack& a, const ContactTrack& b) {
    return std::tie(a.start.x, a.start.y, a.end.x, a.end.y, a.half_width) <
           std::tie(b.start.x, b.start.y, b.end.x, b.end.y, b.half_width);
  };
  // Each net's removals sorted, so that one pass over the net's tracks finds
  // them all: looking each removal up along a power net's hundreds of tracks
  // was most of preparing the cache after a rip-up. A track is taken by the
  // first removal equal to it not yet matched, so the tracks taken are the
  // first equal ones in the net's order, as one lookup per removal took.
  std::map<std::int32_t, std::vector<ContactTrack>> gone;
  for (const Track& track : removed) gone[track.net].push_back(contact(track));
  // Every removal found before anything changes: a miss leaves the tracks
  // as they were for a whole reading.
  std::map<std::int32_t, std::vector<bool>> taken;
  for (auto& [number, removals] : gone) {
    const auto net = net_tracks_.find(number);
    if (net == net_tracks_.end()) return false;
    std::sort(removals.begin(), removals.end(), before);
    std::vector<bool> matched(removals.size(), false);
    std::size_t left = removals.size();
    const std::vector<ContactTrack>& tracks = net->second.tracks;
    std::vector<bool>& used = taken[number];
    used.assign(tracks.size(), false);
    for (std::size_t i = 0; i < tracks.size() && left > 0; ++i) {
      auto at = std::lower_bound(removals.begin(), removals.end(), tracks[i], before);
      while (at != removals.end() && *at == tracks[i] && matched[static_cast<std::size_t>(at - removals.begin())]) ++at;
      if (at == removals.end() || !(*at == tracks[i])) continue;
      matched[static_cast<std::size_t>(at - removals.begin())] = true;
      used[i] = true;
      --left;
    }
    if (left > 0) return false;
  }
  std::vector<std::int32_t> nets;
  for (auto& [number, used] : taken) {
    std::vector<ContactTrack>& tracks = net_tracks_[number].tracks;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (!used[i]) tracks[kept++] = tracks[i];
    }
    tracks.resize(kept);
    nets.push_back(number);
  }
  for (const Track& track : added) {
    net_tracks_[track.net].tracks.push_back(contact(track));
    nets.push_back(track.net);
  }
  std::sort(nets.begin(), nets.end());
  nets.erase(std::unique(nets.begin(), nets.end()), nets.end());
  // What a whole reading leaves for each net touched: its widest track and
  // an index past the scanned size; no entry for a net without tracks. The
  // order of a net's tracks differs from the board's, which no answer reads.
  for (const std::int32_t number : nets) {
    const auto entry = net_tracks_.find(number);
    NetContactTracks& net = entry->second;
    if (net.tracks.empty()) {
      net_tracks_.erase(entry);
      continue;
    }
    net.widest_half_width = 0;
    for (const ContactTrack& track : net.tracks) {
      net.widest_half_width = std::max(net.widest_half_width, track.half_width);
    }
    net.index = PlaneGrid();
    net.index_due = net.tracks.size() > kScannedNetTracks;
  }
  return true;
}

void LegalityCache::Invalidate(const std::vector<Bounds>& boxes) {
  StopPrefill();
  ++statistics_.invalidations;
  const std::vector<CellRun> runs = CellRuns(boxes);
  for (auto& [net, table] : tables_) {
    if (!table.LaidFor(columns_, rows_, layers_)) continue;
    table.refusals.clear();
    table.fixed_refusals.clear();
    ForgetRuns(table, runs, true, true);
  }
  RefreshRasters(boxes);
}

void LegalityCache::InvalidateAll() {
  StopPrefill();
  ++statistics_.invalidations;
  tables_.clear();
  tile_bytes_ = 0;
  last_table_ = nullptr;
  rasters_.clear();
  pad_vias_.clear();
}

LegalityCache::NetTable& LegalityCache::SwitchTable(std::int32_t net) {
  // Every via question of the net, the prefill threads' too, comes after
  // its table was asked for.
  IndexDueTracks(net);
  NetTable& table = tables_[net];
  table.last_use = use_tick_;
  last_net_ = net;
  last_table_ = &table;
  if (!table.LaidFor(columns_, rows_, layers_)) {
    LAPWATCH_ZONE("NetTableBuild");
    tile_bytes_ -= table.TileBytes();
    table.Lay(columns_, rows_, layers_);
    tile_bytes_ += table.TileBytes();
    EnforceBudget(net);
  }
  return table;
}

void LegalityCache::TilesMade(std::int32_t net, std::uint64_t added) {
  tile_bytes_ += added;
  if (table_budget_ != 0 && tile_bytes_ > table_budget_) EnforceBudget(net);
}

void LegalityCache::DropTable(std::map<std::int32_t, NetTable>::iterator table) {
  LAPWATCH_ZONE("NetTableDrop");
  if (&table->second == last_table_) last_table_ = nullptr;
  tile_bytes_ -= table->second.TileBytes();
  tables_.erase(table);
  ++statistics_.tables_evicted;
}

void LegalityCache::EnforceBudget(std::optional<std::int32_t> keep, std::uint64_t coming) {
  if (table_budget_ == 0) return;
  while (TableBytes() + coming > table_budget_) {
    auto oldest = tables_.end();
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
      if (it->first == keep || it->first == prefill_net_) continue;
      if (oldest == tables_.end() || it->second.last_use < oldest->second.last_use) oldest = it;
    }
    if (oldest == tables_.end()) return;
    DropTable(oldest);
  }
}

void LegalityCache::SetTableBudget(std::uint64_t bytes) {
  table_budget_ = bytes;
  EnforceBudget(last_table_ != nullptr ? std::optional<std::int32_t>(last_net_) : std::nullopt);
}

void LegalityCache::EvictExcept(std::span<const std::int32_t> nets) {
  const auto listed = [&](std::int32_t net) { return std::find(nets.begin(), nets.end(), net) != nets.end(); };
  // Prefill threads write into their net's table; it must outlive them.
  if (prefill_net_ && !listed(*prefill_net_)) StopPrefill();
  for (auto it = tables_.begin(); it != tables_.end();) {
    const auto next = std::next(it);
    if (!listed(it->first)) DropTable(it);
    it = next;
  }
}

std::uint64_t LegalityCache::TableBytes() const {
  std::uint64_t bytes = 0;
  for (const auto& [net, table] : tables_) {
    bytes += table.TileBytes() + table.refusals.Bytes() + table.fixed_refusals.Bytes();
  }
  return bytes;
}

void LegalityCache::ReachCheck(NetTable& table, std::int64_t reach) {
  if (table.reach == reach) return;
  StopPrefill();
  tile_bytes_ -= table.ForgetSteps();
  table.refusals.clear();
  table.fixed_refusals.clear();
  table.reach = reach;
}

LegalityCacheStatistics LegalityCache::Statistics() const {
  LegalityCacheStatistics statistics = statistics_;
  statistics.prefilled = prefilled_.load(std::memory_order_relaxed);
  return statistics;
}

bool LegalityCache::OnLatticeCell(Point point, std::uint64_t& column, std::uint64_t& row) const {
  if (point.x < origin_x_ || point.y < origin_y_) return false;
  // Exact in unsigned arithmetic: both points are at or above the origin.
  const std::uint64_t dx = static_cast<std::uint64_t>(point.x) - static_cast<std::uint64_t>(origin_x_);
  const std::uint64_t dy = static_cast<std::uint64_t>(point.y) - static_cast<std::uint64_t>(origin_y_);
  const auto pitch = static_cast<std::uint64_t>(pitch_);
  if (dx % pitch != 0 || dy % pitch != 0) return false;
  column = dx / pitch;
  row = dy / pitch;
  return column < columns_ && row < rows_;
}

bool LegalityCache::PlaceStepStart(std::int64_t x, std::int64_t y) {
  // The search asks for a point's known steps and then about the steps it
  // does not know, one by one: the divisions that place the point are done
  // once for all of them.
  if (!step_from_valid_ || x != step_from_.x || y != step_from_.y) {
    step_from_valid_ = false;
    if (!OnLatticeCell(Point{x, y}, step_column_, step_row_)) return false;
    step_from_ = Point{x, y};
    step_from_valid_ = true;
  }
  return true;
}

bool LegalityCache::StepCell(Point from, std::uint64_t direction, std::uint64_t& column, std::uint64_t& row) {
  if (direction > 7 || !PlaceStepStart(from.x, from.y)) return false;
  // The destination in cells; a step off the low edge wraps and fails too.
  const std::uint64_t to_column = step_column_ + static_cast<std::uint64_t>(kUnitX[direction]);
  const std::uint64_t to_row = step_row_ + static_cast<std::uint64_t>(kUnitY[direction]);
  if (to_column >= columns_ || to_row >= rows_) return false;
  column = step_column_;
  row = step_row_;
  return true;
}

bool LegalityCache::OnLattice(Point point) const {
  std::uint64_t column = 0;
  std::uint64_t row = 0;
  return OnLatticeCell(point, column, row);
}

std::uint64_t LegalityCache::CellIndex(Point point) const {
  const auto column = static_cast<std::uint64_t>((point.x - origin_x_) / pitch_);
  const auto row = static_cast<std::uint64_t>((point.y - origin_y_) / pitch_);
  return row * columns_ + column;
}

LatticeWindow LegalityCache::Lattice() const {
  return LatticeWindow{pitch_, origin_x_, origin_y_, columns_, rows_, layers_, window_};
}

const std::array<Point, 8>& LegalityCache::StepOffsets(std::int64_t step) {
  thread_local std::array<Point, 8> offsets{};
  thread_local std::optional<std::int64_t> for_step;
  if (for_step != step) {
    const std::int64_t s = step;
    const std::int64_t m = ClampToInt64(-Int128{step});
    offsets = {Point{m, 0}, Point{0, m}, Point{0, s}, Point{s, 0},
               Point{m, m}, Point{m, s}, Point{s, m}, Point{s, s}};
    for_step = step;
  }
  return offsets;
}

std::optional<std::uint8_t> LegalityCache::DirectionOf(Point delta, std::int64_t step) {
  const std::array<Point, 8>& offsets = StepOffsets(step);
  for (std::uint8_t direction = 0; direction < 8; ++direction) {
    if (offsets[direction] == delta) return direction;
  }
  return std::nullopt;
}

}  // namespace router::routing
