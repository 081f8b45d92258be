#pragma once

// The legs of a free-space path search (free_space_path.cpp): a leg's two
// ends, how near it runs to an obstacle's box or an upright obstacle, and
// the verdicts of the legs between a window's nodes, kept from one window
// to the next.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/saturating.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/obstacle_index.h"
#include "routing/legality/routing_geometry.h"

namespace router::routing::free_space {

inline constexpr AnglePolicy kAnyAngle = AnglePolicy::AnyAngle;

inline bool LessPoint(Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// A segment's two ends, the lexicographically smaller first: one verdict
// whichever way the leg is walked.
struct Leg {
  Point a;
  Point b;
};

inline Leg OrderedLeg(Point p, Point q) { return LessPoint(q, p) ? Leg{q, p} : Leg{p, q}; }

// Without a branch per side: most legs are tested against boxes that one
// side or another misses, and which side is a coin toss.
inline bool BoxesTouch(const Bounds& a, const Bounds& b) {
  return static_cast<bool>(static_cast<int>(a.min_x <= b.max_x) & static_cast<int>(b.min_x <= a.max_x) &
                           static_cast<int>(a.min_y <= b.max_y) & static_cast<int>(b.min_y <= a.max_y));
}

// The difference a - b as a double: the exact difference rounded once, in
// 64 bits where it fits (the same value, without the 128-bit conversion).
inline double Difference(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return static_cast<double>(difference);
  return static_cast<double>(Int128{a} - b);
}

inline double Distance(Point p, Point q) {
  const double dx = Difference(p.x, q.x);
  const double dy = Difference(p.y, q.y);
  return std::sqrt(dx * dx + dy * dy);
}

// Where a leg stands against a box, from the box grown along both axes and
// the separating line through the leg: Clear, more than `distance` + 1 from
// every point of the box (a polygon refuses a leg at exactly its distance,
// which its test takes a nanometre further); Near, closer than `distance` to
// some point of it (it meets the box grown so by less than distance / sqrt 2,
// at most 0.7 of it here, and a point that near along both axes is nearer than
// `distance` in all); Unknown otherwise. Exact in 128 bits, and Unknown for
// coordinates or distances beyond 2^60, which no board reaches. An
// obstacle's shape lies in its box, so a leg clear of the box is clear of
// the shape; a box obstacle is its box, so a leg near its box is near it.
// The axes of the box test the caller has made already; the leg's normal is
// the one left, and between them they separate any segment from any box it
// misses.
enum class BoxReach : std::uint8_t { Clear, Near, Unknown };

inline constexpr std::int64_t kAxesLimit = std::int64_t{1} << 60;

inline bool WithinAxesLimit(std::int64_t value) { return value > -kAxesLimit && value < kAxesLimit; }

// What LegReachOfBox needs of a leg, made once for all the boxes a leg is
// tested against; not usable beyond the limit.
struct LegAxes {
  bool usable = false;
  Point a;
  std::int64_t dx = 0;
  std::int64_t dy = 0;
  // The leg's normal (dy, -dx), by the size of each part.
  std::int64_t normal_x = 0;
  std::int64_t normal_y = 0;
  Bounds box;  // the leg's own
};

inline LegAxes AxesOf(const Leg& leg) {
  LegAxes axes;
  if (!WithinAxesLimit(leg.a.x) || !WithinAxesLimit(leg.a.y) || !WithinAxesLimit(leg.b.x) ||
      !WithinAxesLimit(leg.b.y)) {
    return axes;
  }
  axes.usable = true;
  axes.a = leg.a;
  axes.dx = leg.b.x - leg.a.x;
  axes.dy = leg.b.y - leg.a.y;
  axes.normal_x = axes.dy < 0 ? -axes.dy : axes.dy;
  axes.normal_y = axes.dx < 0 ? -axes.dx : axes.dx;
  axes.box = Bounds{std::min(leg.a.x, leg.b.x), std::min(leg.a.y, leg.b.y), std::max(leg.a.x, leg.b.x),
                    std::max(leg.a.y, leg.b.y), true};
  return axes;
}

inline bool BoxWithinAxesLimit(const Bounds& box) {
  return WithinAxesLimit(box.min_x) && WithinAxesLimit(box.min_y) && WithinAxesLimit(box.max_x) &&
         WithinAxesLimit(box.max_y);
}

inline bool DistanceWithinAxesLimit(std::int64_t distance) { return distance > 0 && WithinAxesLimit(distance); }

// LegReachOfBox once the caller knows the leg usable and the box and the
// distance within the limit: a search asks it of millions of pairs, whose
// limits it checks once per leg and once per window.
inline BoxReach FittingLegReachOfBox(const LegAxes& leg, const Bounds& box, std::int64_t distance) {
  // In doubled units, so that the box's centre is whole; every value below
  // 2^63, every product of two below 2^125.
  const std::int64_t centre_x = box.min_x + box.max_x - 2 * leg.a.x;
  const std::int64_t centre_y = box.min_y + box.max_y - 2 * leg.a.y;
  const Int128 across = Int128{leg.dy} * centre_x - Int128{leg.dx} * centre_y;
  const Int128 magnitude = across < 0 ? -across : across;
  const std::int64_t width = box.max_x - box.min_x;
  const std::int64_t height = box.max_y - box.min_y;
  // The projection, on the leg's normal, of the box grown by `grow`, doubled.
  const auto half_reach = [&](std::int64_t grow) {
    return Int128{leg.normal_x} * (width + 2 * grow) + Int128{leg.normal_y} * (height + 2 * grow);
  };
  if (magnitude > half_reach(distance + 1)) return BoxReach::Clear;
  const std::int64_t near = distance / 10 * 7;
  if (magnitude > half_reach(near)) return BoxReach::Unknown;
  // The line meets the box grown by `near`; the segment does when their
  // boxes meet too.
  const bool meets = leg.box.min_x <= box.max_x + near && box.min_x - near <= leg.box.max_x &&
                     leg.box.min_y <= box.max_y + near && box.min_y - near <= leg.box.max_y;
  return meets ? BoxReach::Near : BoxReach::Unknown;
}

inline BoxReach LegReachOfBox(const LegAxes& leg, const Bounds& box, std::int64_t distance) {
  if (!leg.usable || !DistanceWithinAxesLimit(distance) || !BoxWithinAxesLimit(box)) return BoxReach::Unknown;
  return FittingLegReachOfBox(leg, box, distance);
}

// A disc, or a track that runs along an axis, is as near a leg as the box
// of its centre line grown by its radius: for such a track that box is the
// line itself. The box and the distance so grown (as
// SegmentCloserThanToObstacle grows it), when the obstacle is such a one and
// they are within LegReachOfBox's limit; an invalid box otherwise.
struct UprightTest {
  Bounds centre;
  std::int64_t distance = 0;
};

inline UprightTest UprightTestOf(const RoutingObstacle& obstacle, std::int64_t distance) {
  const bool upright = obstacle.shape == ObstacleShape::Disc ||
                       (obstacle.shape == ObstacleShape::Segment &&
                        (obstacle.start.x == obstacle.end.x || obstacle.start.y == obstacle.end.y));
  if (!upright) return {};
  const Point end = obstacle.shape == ObstacleShape::Disc ? obstacle.start : obstacle.end;
  const Bounds centre{std::min(obstacle.start.x, end.x), std::min(obstacle.start.y, end.y),
                      std::max(obstacle.start.x, end.x), std::max(obstacle.start.y, end.y), true};
  const std::int64_t grown = SaturatingAdd(distance, obstacle.radius);
  if (!DistanceWithinAxesLimit(grown) || !BoxWithinAxesLimit(centre)) return {};
  return UprightTest{centre, grown};
}

// Whether the leg is closer than `distance` to a disc or to a track that
// runs along an axis. False says nothing.
inline bool NearUprightObstacle(const LegAxes& leg, const RoutingObstacle& obstacle, std::int64_t distance) {
  const UprightTest test = UprightTestOf(obstacle, distance);
  return leg.usable && test.centre.valid && FittingLegReachOfBox(leg, test.centre, test.distance) == BoxReach::Near;
}

inline bool InClosedBox(Point point, const Bounds& box) {
  return box.min_x <= point.x && point.x <= box.max_x && box.min_y <= point.y && point.y <= box.max_y;
}

// SegmentCloserThanToObstacle's answer for a leg. A polygon's area lies in
// its box, so when neither end of the leg lies in that box neither lies in
// the area, and only the edges of its outline and holes can come close
// enough: the two point-in-area tests, half the cost of a polygon's test,
// are left out. Corners, the ends of most legs, lie outside every kept box.
inline bool LegCloserThanToObstacle(const Leg& leg, const RoutingObstacle& obstacle, std::int64_t distance) {
  if (obstacle.shape != ObstacleShape::Polygon || obstacle.polygon.size() <= 2 ||
      InClosedBox(leg.a, obstacle.bounds) || InClosedBox(leg.b, obstacle.bounds)) {
    return SegmentCloserThanToObstacle(leg.a, leg.b, obstacle, distance);
  }
  // The polygon's own test takes a nanometre further, as
  // SegmentCloserThanToObstacle asks it.
  const std::int64_t reach = SaturatingAdd(distance, 1);
  const auto ring_closer = [&](const std::vector<Point>& ring) {
    const std::size_t n = ring.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (SegmentsCloserThan(leg.a, leg.b, ring[k], ring[(k + 1) % n], reach)) return true;
    }
    return false;
  };
  if (ring_closer(obstacle.polygon)) return true;
  return std::any_of(obstacle.holes.begin(), obstacle.holes.end(),
                     [&](const std::vector<Point>& hole) { return hole.size() > 2 && ring_closer(hole); });
}

// The verdicts of the legs among one window's nodes: for each node a row of
// bits, one per other node, saying whether the leg between them has a
// verdict and which. Each verdict is written in both nodes' rows, so that
// the ways out of one node, asked of every other node in turn, read one
// short row rather than a byte far apart per node. A leg's verdict depends
// on the geometry alone, so each window takes over the verdicts the window
// before it found for the nodes both have.
//
// A row holds, for each 64 nodes, the word saying which have a verdict and
// beside it the word saying which are legal, so that a verdict is read from
// one cache line. The rows of a large window run to megabytes of which a
// search sets a few thousand bits: the words are kept per thread from one
// search to the next and only the bits set are cleared, rather than
// megabytes allocated and zeroed for every window.
class LegVerdicts {
 public:
  LegVerdicts() : store_(Claim()) {}
  ~LegVerdicts() {
    if (store_ != &Kept()) return;
    // The callers' windows keep at most a few thousand nodes; the words of
    // a window far larger are not worth holding on to.
    if (store_->bits.size() > kKeptWords) *store_ = Store{};
    store_->in_use = false;
  }
  LegVerdicts(const LegVerdicts&) = delete;
  LegVerdicts& operator=(const LegVerdicts&) = delete;

  // The nodes of the next window: start, end, then corners ascending by
  // (x, y), as WindowNodes gives them.
  void Start(const std::vector<Point>& nodes) {
    Store& store = *store_;
    // Only the pairs with a verdict are carried over: a window holds
    // millions of pairs, of which a search classifies a few thousand.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> carried;
    std::vector<bool> carried_legal;
    if (nodes_.size() >= 2) {
      // Where each of the earlier window's nodes stands among these.
      std::vector<std::size_t> moved(nodes_.size(), kAbsent);
      moved[0] = 0;
      moved[1] = 1;
      for (std::size_t i = 2; i < nodes_.size(); ++i) {
        const auto at = std::lower_bound(nodes.begin() + 2, nodes.end(), nodes_[i], LessPoint);
        if (at != nodes.end() && *at == nodes_[i]) moved[i] = static_cast<std::size_t>(at - nodes.begin());
      }
      for (const auto& [i, j] : store.known) {
        if (moved[i] == kAbsent || moved[j] == kAbsent) continue;
        carried.emplace_back(static_cast<std::uint32_t>(moved[i]), static_cast<std::uint32_t>(moved[j]));
        carried_legal.push_back(Word(i, j, 1) & Mask(j));
      }
    }
    // Whatever an earlier window or search left is cleared, in its own rows.
    for (const auto& [i, j] : store.known) {
      Word(i, j, 0) = 0;
      Word(i, j, 1) = 0;
      Word(j, i, 0) = 0;
      Word(j, i, 1) = 0;
    }
    store.known.clear();
    nodes_ = nodes;
    const std::size_t count = nodes_.size();
    store.stride = 2 * ((count + 63) / 64);
    if (store.bits.size() < count * store.stride) store.bits.resize(count * store.stride, 0);
    for (std::size_t k = 0; k < carried.size(); ++k) Set(carried[k].first, carried[k].second, carried_legal[k]);
  }

  // Records a verdict for a pair that had none.
  void Set(std::size_t i, std::size_t j, bool legal) {
    std::uint64_t* const at_ij = &Word(i, j, 0);
    if (at_ij[0] & Mask(j)) return;
    std::uint64_t* const at_ji = &Word(j, i, 0);
    store_->known.emplace_back(static_cast<std::uint32_t>(std::min(i, j)), static_cast<std::uint32_t>(std::max(i, j)));
    at_ij[0] |= Mask(j);
    at_ji[0] |= Mask(i);
    if (legal) {
      at_ij[1] |= Mask(j);
      at_ji[1] |= Mask(i);
    }
  }

  [[nodiscard]] std::uint64_t Classified() const { return classified_; }

  // Classified once per pair of nodes (and once per call for a pair every
  // window holds), by classify(i, j, leg); a leg of no length is legal.
  template <typename Classify>
  bool Legal(std::size_t i, std::size_t j, Classify&& classify) {
    if (nodes_[i] == nodes_[j]) return true;
    const std::uint64_t* words = &Word(i, j, 0);
    if (words[0] & Mask(j)) return (words[1] & Mask(j)) != 0;
    ++classified_;
    const bool legal = classify(i, j, OrderedLeg(nodes_[i], nodes_[j]));
    Set(i, j, legal);
    return legal;
  }

 private:
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
  static constexpr std::size_t kKeptWords = std::size_t{1} << 20;  // 8 MB

  // The words of the window searched, zero but for the pairs in `known`.
  struct Store {
    std::vector<std::uint64_t> bits;
    std::size_t stride = 0;  // words per row, the verdict words and the legal words together
    std::vector<std::pair<std::uint32_t, std::uint32_t>> known;  // the pairs with a verdict, lower node first
    bool in_use = false;
  };

  static Store& Kept() {
    thread_local Store kept;
    return kept;
  }
  // The thread's kept words, or words of its own for a search that starts
  // while another on the same thread still holds them.
  Store* Claim() {
    Store& kept = Kept();
    if (kept.in_use) return &own_;
    kept.in_use = true;
    return &kept;
  }

  static std::uint64_t Mask(std::size_t column) { return std::uint64_t{1} << (column % 64); }
  // Which 0 for the verdict word, 1 for the legal word.
  std::uint64_t& Word(std::size_t row, std::size_t column, std::size_t which) const {
    return store_->bits[row * store_->stride + 2 * (column / 64) + which];
  }

  Store own_;
  Store* store_;
  std::vector<Point> nodes_;
  std::uint64_t classified_ = 0;  // over every window
};

}  // namespace router::routing::free_space
