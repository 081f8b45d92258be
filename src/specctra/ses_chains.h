#pragma once

// Straight session copper as wire paths: the router hands over loose
// two-point segments, a session states polylines. The segments of one net on
// one layer at one width are walked into maximal paths between end and
// branch points; closed loops become closed paths.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"

namespace router::specctra {

struct WirePath {
  std::string layer;  // the DSN layer name
  std::int64_t width_nm = 0;
  std::vector<Point> points;

  friend bool operator==(const WirePath&, const WirePath&) = default;
};

// x first, then y, both signed.
[[nodiscard]] bool PointLess(const Point& a, const Point& b);

// Orients every segment from its smaller end, drops zero-length ones, merges
// repeats (the kept count goes to `segments`, the removed one to
// `duplicates`; both are added to, never reset) and walks the rest: chains
// from every point of degree other than 2 in point order, then what is left
// as loops from their smallest point towards its smaller neighbour.
[[nodiscard]] std::vector<WirePath> ChainSegments(std::vector<std::pair<Point, Point>> segments,
                                                  const std::string& layer, std::int64_t width_nm,
                                                  std::uint64_t& segments_kept, std::uint64_t& duplicates);

}  // namespace router::specctra
