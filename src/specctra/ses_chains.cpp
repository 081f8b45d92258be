/*
 * Joins loose segments into polylines in three stages: the input is normalised, each point is
 * mapped to the segments that touch it, and that map is walked, with `taken` keeping a segment out
 * of a second path. One point order rules the sort, the map and the walks, so the result does not
 * depend on the order of the input.
 */
#include "specctra/ses_chains.h"

#include <algorithm>
#include <map>

namespace router::specctra {

bool PointLess(const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

namespace {

struct PointOrder {
  bool operator()(const Point& a, const Point& b) const { return PointLess(a, b); }
};

bool SegmentLess(const std::pair<Point, Point>& a, const std::pair<Point, Point>& b) {
  if (!(a.first == b.first)) return PointLess(a.first, b.first);
  return PointLess(a.second, b.second);
}

}  // namespace

std::vector<WirePath> ChainSegments(std::vector<std::pair<Point, Point>> segments, const std::string& layer,
                                    std::int64_t width_nm, std::uint64_t& segments_kept, std::uint64_t& duplicates) {
  for (auto& segment : segments) {
    if (PointLess(segment.second, segment.first)) std::swap(segment.first, segment.second);
  }
  // Left in, such a segment would enter its index twice at one point and falsify the degree
  // counted there.
  std::erase_if(segments, [](const auto& segment) { return segment.first == segment.second; });
  std::sort(segments.begin(), segments.end(), SegmentLess);
  const std::size_t given = segments.size();
  segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
  segments_kept += segments.size();
  duplicates += given - segments.size();

  std::map<Point, std::vector<std::size_t>, PointOrder> incidence;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    incidence[segments[i].first].push_back(i);
    incidence[segments[i].second].push_back(i);
  }
  std::vector<bool> taken(segments.size(), false);
  std::vector<WirePath> paths;

  // With A-B and B-C, a walk from A passes B, where two segments meet, and stops at C, giving A,
  // B, C.
  auto walk = [&](Point from, std::size_t along) {
    WirePath path{layer, width_nm, {from}};
    Point at = from;
    std::size_t s = along;
    while (true) {
      taken[s] = true;
      at = segments[s].first == at ? segments[s].second : segments[s].first;
      path.points.push_back(at);
      const std::vector<std::size_t>& here = incidence[at];
      if (here.size() != 2) break;
      const auto next = std::find_if(here.begin(), here.end(), [&](std::size_t i) { return !taken[i]; });
      if (next == here.end()) break;
      s = *next;
    }
    paths.push_back(std::move(path));
  };

  // Open chains go first: a walk begun at a middle joint would cut one in two.
  for (const auto& [point, indices] : incidence) {
    if (indices.size() == 2) continue;
    for (const std::size_t i : indices) {
      if (!taken[i]) walk(point, i);
    }
  }
  // Only rings are left; a ring of three segments gives four points, the last equal to the first.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!taken[i]) walk(segments[i].first, i);
  }
  return paths;
}

}  // namespace router::specctra
