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

namespace {

// SaturatingAdd by the overflow flag instead of a 128-bit sum and clamp:
// every step question works out its destination first, hit or miss.
std::int64_t StepCoordinate(std::int64_t value, std::int64_t offset) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(value, offset, &sum)) return sum;
  return offset > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

Point StepDestination(Point from, std::uint64_t direction, std::int64_t pitch) {
  if (direction > 7) return from;
  return Point{StepCoordinate(from.x, kUnitX[direction] * pitch), StepCoordinate(from.y, kUnitY[direction] * pitch)};
}

// An atomic OR only while prefill threads may write the same field: a
// locked OR costs the step and via questions many cycles each, and with no
// prefill running the calling thread is the only one touching the tables.
void OrWord(std::uint16_t& word, std::uint16_t bits, bool shared) {
  if (shared) {
    std::atomic_ref<std::uint16_t>(word).fetch_or(bits, std::memory_order_relaxed);
  } else {
    word = static_cast<std::uint16_t>(word | bits);
  }
}

void OrByte(std::uint8_t& byte, std::uint8_t bits, bool shared) {
  if (shared) {
    std::atomic_ref<std::uint8_t>(byte).fetch_or(bits, std::memory_order_relaxed);
  } else {
    byte = static_cast<std::uint8_t>(byte | bits);
  }
}

}  // namespace

bool LegalityCache::StepLegal(std::int32_t net, RoutingLayer layer, Point from, std::uint64_t direction,
                              std::int64_t reach, AnglePolicy policy) {
  const Point to = StepDestination(from, direction, pitch_);
  std::uint64_t column = 0;
  std::uint64_t row = 0;
  if (!prepared_ || layer >= layers_ || !StepCell(from, direction, column, row)) {
    return ClassifyRoutingSegment(*geometry_, from, to, layer, net, reach, policy).Legal();
  }
  NetTable& table = TableFor(net);
  ReachCheck(table, reach);
  const unsigned shift = static_cast<unsigned>(2 * direction);
  const unsigned bits = (table.Steps(layer, column, row) >> shift) & 3u;
  if (bits != 0) {
    ++statistics_.step_hits;
    return bits == 1;
  }
  // Without a broad phase no raster certifies anything.
  if (broad_phase_ != nullptr && IsSupportedRouteSegment(from, to, policy) &&
      RasterCertifiesAt(net, layer, column, row, direction, reach)) {
    OrWord(StepsPlace(table, net, layer, column, row), static_cast<std::uint16_t>(1u << shift), PrefillRunning());
    ++statistics_.raster_hits;
    return true;
  }
  const bool legal = ClassifyRoutingSegment(*geometry_, from, to, layer, net, reach, policy).Legal();
  OrWord(StepsPlace(table, net, layer, column, row), static_cast<std::uint16_t>((legal ? 1u : 2u) << shift),
         PrefillRunning());
  ++statistics_.step_fills;
  return legal;
}

std::uint16_t LegalityCache::KnownSteps(std::int32_t net, RoutingLayer layer, Point from, std::int64_t reach) {
  if (!prepared_ || layer >= layers_ || !PlaceStepStart(from.x, from.y)) return 0;
  NetTable& table = TableFor(net);
  ReachCheck(table, reach);
  return table.Steps(layer, step_column_, step_row_);
}

ConductorVerdict LegalityCache::StepVerdict(std::int32_t net, RoutingLayer layer, Point from, std::uint64_t direction,
                                            std::int64_t reach, AnglePolicy policy) {
  QUORVEL_HOT_ZONE("StepVerdict");
  const Point to = StepDestination(from, direction, pitch_);
  std::uint64_t column = 0;
  std::uint64_t row = 0;
  if (!prepared_ || layer >= layers_ || !StepCell(from, direction, column, row)) {
    return ClassifyRoutingSegment(*geometry_, from, to, layer, net, reach, policy);
  }
  NetTable& table = TableFor(net);
  ReachCheck(table, reach);
  const unsigned shift = static_cast<unsigned>(2 * direction);
  const unsigned bits = (table.Steps(layer, column, row) >> shift) & 3u;
  if (bits == 1) {
    ++statistics_.step_hits;
    return ConductorVerdict{};
  }
  const std::uint64_t cell = row * columns_ + column;
  const std::uint64_t key = direction | (cell << 4) | (std::uint64_t{layer} << 56);
  if (bits == 2) {
    const std::uint64_t* found = table.refusals.Find(key);
    if (found == nullptr) found = table.fixed_refusals.Find(key);
    if (found != nullptr) {
      ++statistics_.step_hits;
      const std::uint64_t obstacle = *found & kNoObstacle32;
      const auto code = static_cast<ConductorLegality>(static_cast<std::int32_t>(*found >> 32));
      if (obstacle == kNoObstacle32 || obstacle >= geometry_->obstacles.size()) return VerdictWithCode(code);
      return RefusedBy(*geometry_, obstacle);
    }
  }
  // Without a broad phase no raster certifies anything.
  if (broad_phase_ != nullptr && IsSupportedRouteSegment(from, to, policy) &&
      RasterCertifiesAt(net, layer, column, row, direction, reach)) {
    OrWord(StepsPlace(table, net, layer, column, row), static_cast<std::uint16_t>(1u << shift), PrefillRunning());
    ++statistics_.raster_hits;
    return ConductorVerdict{};
  }
  ConductorVerdict verdict = ClassifyRoutingSegment(*geometry_, from, to, layer, net, reach, policy);
  // The reverse step joins the same two points, and every test is exact and
  // blind to a segment's direction: the verdict is the reverse step's too,
  // kept at the destination's cell unless something is kept there already.
  const std::uint64_t reverse = ReverseDirection(direction);
  const std::uint64_t to_column = column + static_cast<std::uint64_t>(kUnitX[direction]);
  const std::uint64_t to_row = row + static_cast<std::uint64_t>(kUnitY[direction]);
  const auto reverse_shift = static_cast<unsigned>(2 * reverse);
  const bool keep_reverse = ((table.Steps(layer, to_column, to_row) >> reverse_shift) & 3u) == 0;
  const unsigned kept = verdict.Legal() ? 1u : 2u;
  OrWord(StepsPlace(table, net, layer, column, row), static_cast<std::uint16_t>(kept << shift), PrefillRunning());
  if (keep_reverse) {
    OrWord(StepsPlace(table, net, layer, to_column, to_row), static_cast<std::uint16_t>(kept << reverse_shift),
           PrefillRunning());
  }
  if (!verdict.Legal()) {
    const std::uint64_t obstacle = verdict.obstacle >= kNoObstacle32 ? kNoObstacle32 : verdict.obstacle;
    const auto code = static_cast<std::uint32_t>(static_cast<std::int32_t>(verdict.code));
    FlatKeyTable& refusals = FixedRefusal(verdict.obstacle, verdict.code) ? table.fixed_refusals : table.refusals;
    refusals.Set(key, obstacle | (std::uint64_t{code} << 32));
    if (keep_reverse) {
      const std::uint64_t to_cell = to_row * columns_ + to_column;
      refusals.Set(reverse | (to_cell << 4) | (std::uint64_t{layer} << 56), obstacle | (std::uint64_t{code} << 32));
    }
  }
  ++statistics_.step_fills;
  return verdict;
}

bool LegalityCache::ViaLegal(std::int32_t net, Point at, const Board& board, const RoutingConfig& config) {
  QUORVEL_HOT_ZONE("ViaLegal");
  // A via is asked about at the point whose steps were just expanded.
  if (!prepared_ || !PlaceStepStart(at.x, at.y)) return ViaLegalOnBoard(net, at, board, config);
  const std::uint64_t column = step_column_;
  const std::uint64_t row = step_row_;
  NetTable& table = TableFor(net);
  const std::uint8_t known = table.Via(column, row);
  if (known != 0) {
    ++statistics_.via_hits;
    return known == 1;
  }
  NoteViaAsked(config);
  const bool legal = ViaLegalAtCell(net, at, row * columns_ + column, board, config);
  std::uint64_t added = 0;
  OrByte(table.ViaPlace(column, row, added), legal ? 1 : 2, PrefillRunning());
  if (added != 0) TilesMade(net, added);
  ++statistics_.via_fills;
  return legal;
}

std::optional<bool> LegalityCache::KnownVia(std::int32_t net, Point at) {
  if (!prepared_ || !PlaceStepStart(at.x, at.y)) return std::nullopt;
  const std::uint8_t known = TableFor(net).Via(step_column_, step_row_);
  if (known == 0) return std::nullopt;
  ++statistics_.via_hits;
  return known == 1;
}

bool LegalityCache::ViaLegalAtCell(std::int32_t net, Point at, std::uint64_t cell, const Board& board,
                                   const RoutingConfig& config) const {
  if (ViaInPadEnabled(config) || config.via_diameter != pad_via_diameter_ || cell >= pad_vias_.size()) {
    return ViaLegalOnBoard(net, at, board, config);
  }
  std::atomic_ref<std::uint8_t> pads(pad_vias_[cell]);
  // A site over a pad is refused for every net: its landing, the dearest of
  // the tests, is not asked again.
  std::uint8_t known = pads.load(std::memory_order_relaxed);
  if (known == 2) return false;
  if (!ViaLandingIsLegal(*geometry_, config.stackup, at, net, config.via_diameter, config.clearance)) return false;
  if (known == 0) {
    const ViaInPadCheck check =
        CheckViaOnPads(board, geometry_->pad_rectangles, config, at, config.via_diameter, config.via_drill, net);
    known = check.ok ? 1 : 2;
    pads.fetch_or(known, std::memory_order_relaxed);
  }
  if (known != 1) return false;
  return NetTracksMeetViaAtCentre(net, at, config.via_diameter / 2);
}

namespace {

// Coordinates and reaches below this add up to sums far inside 64 bits.
constexpr std::int64_t kSmallContact = std::int64_t{1} << 60;

bool Small(Point p) {
  return p.x > -kSmallContact && p.x < kSmallContact && p.y > -kSmallContact && p.y < kSmallContact;
}

}  // namespace

bool LegalityCache::NetTracksMeetViaAtCentre(std::int32_t net, Point at, std::int64_t via_radius) const {
  const auto found = net_tracks_.find(net);
  if (found == net_tracks_.end()) return true;
  const NetContactTracks& net_tracks = found->second;
  Bounds site;
  site.Include(at);
  // Whether the site lies inside the track's contact box with area. Almost
  // every track asked about misses it; where no sum can come near the
  // 64-bit limits the box needs no saturation, and the test is plain words.
  const bool site_small = Small(at) && via_radius > -kSmallContact && via_radius < kSmallContact;
  const auto in_contact_box = [&](const ContactTrack& track) {
    if (site_small && Small(track.start) && Small(track.end) && track.half_width > -kSmallContact &&
        track.half_width < kSmallContact) {
      const std::int64_t reach = via_radius + track.half_width;
      return reach > 0 && std::min(track.start.x, track.end.x) - reach < at.x &&
             at.x < std::max(track.start.x, track.end.x) + reach &&
             std::min(track.start.y, track.end.y) - reach < at.y &&
             at.y < std::max(track.start.y, track.end.y) + reach;
    }
    const Bounds contact = ViaContactBox(track.start, track.end, via_radius, track.half_width);
    return contact.valid && OverlapWithArea(contact, site);
  };
  const auto off_centre = [&](const ContactTrack& track) {
    if (!in_contact_box(track)) return false;
    return !ViaSegmentContactIsCentred(at, via_radius, track.start, track.end, track.half_width);
  };
  if (net_tracks.index.count != net_tracks.tracks.size()) {
    return std::none_of(net_tracks.tracks.begin(), net_tracks.tracks.end(), off_centre);
  }
  // A track whose contact box holds the site has its ends' box within the
  // widest reach of it, so it is listed in a cell that box reaches.
  const std::int64_t reach = SaturatingAdd(via_radius, net_tracks.widest_half_width);
  const Bounds query{SaturatingAdd(at.x, -reach), SaturatingAdd(at.y, -reach), SaturatingAdd(at.x, reach),
                     SaturatingAdd(at.y, reach), true};
  bool centred = true;
  net_tracks.index.ForLists(0, query, [&](const std::uint32_t* first, const std::uint32_t* last) {
    for (const std::uint32_t* item = first; item != last && centred; ++item) {
      if (off_centre(net_tracks.tracks[*item])) centred = false;
    }
  });
  return centred;
}

bool LegalityCache::ViaLegalOnBoard(std::int32_t net, Point at, const Board& board,
                                    const RoutingConfig& config) const {
  if (!ViaLandingIsLegal(*geometry_, config.stackup, at, net, config.via_diameter, config.clearance)) return false;
  if (!CheckViaOnPads(board, geometry_->pad_rectangles, config, at, config.via_diameter, config.via_drill, net).ok) {
    return false;
  }
  return ViaTrackContactsCentred(net, at, board, config);
}


}  // namespace router::routing
