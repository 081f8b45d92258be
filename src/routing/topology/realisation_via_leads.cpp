// Repairs of a section's copper around vias: a pad via moved out along the
// copper, leads that graze a via bent or straightened through its centre,
// and two overlapping vias of one section spread apart along their chain.
// All of them keep the segment list and its lead flags parallel and leave
// pad leads, and the segments joining them, as they were built.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "routing/legality/distance_kernels.h"
#include "routing/legality/pad_escape.h"
#include "routing/topology/realisation.h"
#include "routing/topology/realisation_internal.h"

namespace router::routing {
namespace {

bool Eligible(const std::vector<bool>& leads, std::size_t i) {
  if (i < leads.size() && leads[i]) return false;
  if (i > 0 && i - 1 < leads.size() && leads[i - 1]) return false;
  if (i + 1 < leads.size() && leads[i + 1]) return false;
  return true;
}

bool Grazes(const RouteVia& via, const RouteSegment& segment) {
  return !ViaSegmentContactIsCentred(via.position, via.diameter / 2, segment.start, segment.end, segment.width / 2);
}

bool ViaCentredAt(const std::vector<RouteVia>& vias, Point point) {
  for (const RouteVia& via : vias) {
    if (via.position == point) return true;
  }
  return false;
}

double Length(const RouteSegment& segment) {
  return std::hypot(static_cast<double>(segment.end.x) - static_cast<double>(segment.start.x),
                    static_cast<double>(segment.end.y) - static_cast<double>(segment.start.y));
}

// Segments [from, to] become one, from `start` to `end`, with the look of
// segment `like` and a clear lead flag.
void ReplaceRun(std::vector<RouteSegment>& segments, std::vector<bool>& leads, std::size_t from, std::size_t to,
                Point start, Point end, std::size_t like) {
  RouteSegment joined = segments[like];
  joined.start = start;
  joined.end = end;
  segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                 segments.begin() + static_cast<std::ptrdiff_t>(to) + 1);
  segments[from] = joined;
  leads.erase(leads.begin() + static_cast<std::ptrdiff_t>(from) + 1, leads.begin() + static_cast<std::ptrdiff_t>(to) + 1);
  leads[from] = false;
}

// Segment i is cut at `point`; the second part goes in after it with
// `second_layer` and `second_lead`.
void Split(std::vector<RouteSegment>& segments, std::vector<bool>& leads, std::size_t i, Point point,
           RoutingLayer first_layer, RoutingLayer second_layer, bool second_lead) {
  RouteSegment second = segments[i];
  second.start = point;
  second.layer = second_layer;
  segments[i].end = point;
  segments[i].layer = first_layer;
  segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(i) + 1, second);
  leads.insert(leads.begin() + static_cast<std::ptrdiff_t>(i) + 1, second_lead);
}

void IntoVia(std::vector<RouteSegment>& segments, std::vector<bool>& leads, const RouteVia& via) {
  std::size_t c = 0;
  while (c < segments.size() && segments[c].end != via.position) ++c;
  if (c == segments.size()) return;
  std::size_t h = c;
  for (std::size_t g = c; g-- > 0;) {
    if (segments[g].layer != segments[c].layer || segments[g].end != segments[g + 1].start || !Eligible(leads, g)) {
      break;
    }
    if (segments[g].net == via.net && Grazes(via, segments[g])) h = g;
  }
  if (h < c) ReplaceRun(segments, leads, h, c, segments[h].start, via.position, c);
}

void OutOfVia(std::vector<RouteSegment>& segments, std::vector<bool>& leads, const RouteVia& via) {
  std::size_t c = 0;
  while (c < segments.size() && segments[c].start != via.position) ++c;
  if (c + 1 >= segments.size()) return;
  std::size_t h = c;
  for (std::size_t g = c + 1; g < segments.size(); ++g) {
    if (segments[g].layer != segments[c].layer || segments[g].start != segments[g - 1].end || !Eligible(leads, g)) {
      break;
    }
    if (segments[g].net == via.net && Grazes(via, segments[g])) h = g;
  }
  if (h > c) ReplaceRun(segments, leads, c, h, via.position, segments[h].end, c);
}

// ---------------------------------------------------------------------------
// Spreading

// Where a via moved along the chain lands: the segment and the point.
struct Landing {
  std::size_t segment = 0;
  Point point;
};

// The first k >= 1 where segment k leaves the via's centre on a layer other
// than segment k - 1's.
std::optional<std::size_t> ChangeIndex(const std::vector<RouteSegment>& segments, const RouteVia& via) {
  for (std::size_t k = 1; k < segments.size(); ++k) {
    if (segments[k].start == via.position && segments[k].layer != segments[k - 1].layer) return k;
  }
  return std::nullopt;
}

Point Toward(Point from, Point to, double r, double length) {
  return {from.x + std::llround((static_cast<double>(to.x) - static_cast<double>(from.x)) * r / length),
          from.y + std::llround((static_cast<double>(to.y) - static_cast<double>(from.y)) * r / length)};
}

// Moves a via r along the chain: backward from its change index k through
// segments k - 1, k - 2, ..., or forward through k, k + 1, .... None when
// the walk meets a lead, another via or the end of the chain first, or would
// land on a segment's end.
std::optional<Landing> Walk(const std::vector<RouteSegment>& segments, const std::vector<bool>& leads,
                            const std::vector<RouteVia>& vias, std::size_t k, double r, bool forward) {
  const std::size_t steps = forward ? segments.size() - std::min(k, segments.size()) : k;
  for (std::size_t n = 0; n < steps; ++n) {
    const std::size_t u = forward ? k + n : k - 1 - n;
    const RouteSegment& segment = segments[u];
    // Walking forward the via enters at the start, backward at the end.
    const Point entry = forward ? segment.start : segment.end;
    const Point exit = forward ? segment.end : segment.start;
    if (!Eligible(leads, u)) return std::nullopt;
    if (n > 0 && ViaCentredAt(vias, entry)) return std::nullopt;
    const double length = Length(segment);
    if (r < length) {
      const Point point = Toward(entry, exit, r, length);
      if (point == segment.start || point == segment.end) return std::nullopt;
      if (ViaCentredAt(vias, exit)) return std::nullopt;
      return Landing{u, point};
    }
    r -= length;
  }
  return std::nullopt;
}

double Distance(Point a, Point b) {
  return std::hypot(static_cast<double>(b.x) - static_cast<double>(a.x),
                    static_cast<double>(b.y) - static_cast<double>(a.y));
}

constexpr int kSpreadAttempts = 30;
constexpr std::int64_t kSpreadUnitNm = 50000;

// Tries the shifts of one pair; true when one was taken.
bool SpreadPair(std::vector<RouteSegment>& segments, std::vector<bool>& leads, std::vector<RouteVia>& vias,
                std::size_t i, std::size_t j, std::size_t ki, std::size_t kj,
                const std::function<bool(const RouteVia&, Point)>& may_sit) {
  for (int t = 1; t <= kSpreadAttempts; ++t) {
    const std::int64_t b = kSpreadUnitNm * t;
    const std::int64_t shifts[3][2] = {{b / 2, b / 2}, {b, 0}, {0, b}};
    for (const auto& shift : shifts) {
      std::optional<Landing> back;
      std::optional<Landing> ahead;
      Point new_i = vias[i].position;
      Point new_j = vias[j].position;
      if (shift[0] > 0) {
        back = Walk(segments, leads, vias, ki, static_cast<double>(shift[0]), false);
        if (!back) continue;
        new_i = back->point;
      }
      if (shift[1] > 0) {
        ahead = Walk(segments, leads, vias, kj, static_cast<double>(shift[1]), true);
        if (!ahead) continue;
        new_j = ahead->point;
      }
      if (!may_sit(vias[i], new_i) || !may_sit(vias[j], new_j)) continue;
      const double apart = static_cast<double>(vias[i].diameter + vias[j].diameter) / 2 + 1;
      if (Distance(new_i, new_j) < apart) continue;
      if (ViaBordersOverlap(new_i, vias[i].diameter, new_j, vias[j].diameter)) continue;
      // The later via first: its split lies after every index the earlier one uses.
      if (ahead) {
        const RoutingLayer before = segments[kj - 1].layer;
        for (std::size_t u = kj; u < ahead->segment; ++u) segments[u].layer = before;
        Split(segments, leads, ahead->segment, new_j, before, segments[ahead->segment].layer, leads[ahead->segment]);
        vias[j].position = new_j;
      }
      if (back) {
        const RoutingLayer after = segments[ki].layer;
        for (std::size_t u = back->segment + 1; u < ki; ++u) segments[u].layer = after;
        Split(segments, leads, back->segment, new_i, segments[back->segment].layer, after, leads[back->segment]);
        vias[i].position = new_i;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

bool EscapeToVia(std::vector<RouteSegment>& segments, std::vector<bool>& leads, bool from_start, const Escape& escape,
                 RoutingLayer pad_layer, const std::vector<RouteVia>& vias) {
  const std::size_t count = segments.size();
  if (leads.size() < count) leads.resize(count, false);
  const auto position = [&](std::size_t n) { return from_start ? n : count - 1 - n; };
  // The copper between the pad and the escape goes onto the pad's layer; a
  // via standing at a joint on the way would be cut off from its copper.
  std::size_t n = 0;
  while (n < count && position(n) != escape.segment) {
    segments[position(n)].layer = pad_layer;
    if (++n == count) return false;
    const RouteSegment& next = segments[position(n)];
    if (ViaCentredAt(vias, from_start ? next.start : next.end)) return false;
  }
  if (n == count) return false;
  const std::size_t m = escape.segment;
  const Point far = from_start ? segments[m].end : segments[m].start;
  if (escape.at == far) {
    segments[m].layer = pad_layer;
    return true;
  }
  const RoutingLayer old_layer = segments[m].layer;
  const bool flag = leads[m];
  if (from_start) {
    Split(segments, leads, m, escape.at, pad_layer, old_layer, false);
  } else {
    Split(segments, leads, m, escape.at, old_layer, pad_layer, flag);
    leads[m] = false;
  }
  return true;
}

void LeadRunsThroughOwnVias(std::vector<RouteSegment>& segments, std::vector<bool>& leads,
                            const std::vector<RouteVia>& vias) {
  for (const RouteVia& via : vias) {
    IntoVia(segments, leads, via);
    OutOfVia(segments, leads, via);
  }
}

void LeadRunsThroughEarlierVias(std::vector<RouteSegment>& segments, std::vector<bool>& leads,
                                const std::vector<RouteVia>& laid, std::int32_t net) {
  constexpr int kPasses = 4;
  for (int pass = 0; pass < kPasses; ++pass) {
    bool split = false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (!Eligible(leads, i)) continue;
      for (const RouteVia& via : laid) {
        if (via.net != net || via.position == segments[i].start || via.position == segments[i].end) continue;
        if (!Grazes(via, segments[i])) continue;
        // Through the barrel's centre, even where it lies off the segment's line.
        Split(segments, leads, i, via.position, segments[i].layer, segments[i].layer, false);
        split = true;
        break;
      }
    }
    if (!split) return;
  }
}

namespace realisation_detail {

void SpreadCloseViaPairs(std::vector<RouteSegment>& segments, std::vector<bool>& leads, std::vector<RouteVia>& vias,
                         const std::function<bool(const RouteVia&, Point)>& may_sit) {
  for (std::size_t k = 1; k < segments.size(); ++k) {
    if (segments[k].start != segments[k - 1].end) return;
  }
  if (leads.size() < segments.size()) leads.resize(segments.size(), false);
  for (std::size_t pass = 0; pass < vias.size(); ++pass) {
    std::vector<std::optional<std::size_t>> change(vias.size());
    for (std::size_t v = 0; v < vias.size(); ++v) change[v] = ChangeIndex(segments, vias[v]);
    bool spread = false;
    for (std::size_t i = 0; i < vias.size() && !spread; ++i) {
      for (std::size_t j = 0; j < vias.size() && !spread; ++j) {
        if (j == i || !change[i] || !change[j] || *change[i] >= *change[j]) continue;
        if (!ViaBordersOverlap(vias[i].position, vias[i].diameter, vias[j].position, vias[j].diameter)) continue;
        bool between = false;
        for (const std::optional<std::size_t>& k : change) {
          between = between || (k && *k > *change[i] && *k < *change[j]);
        }
        if (between) continue;
        spread = SpreadPair(segments, leads, vias, i, j, *change[i], *change[j], may_sit);
      }
    }
    if (!spread) return;
  }
}

}  // namespace realisation_detail
}  // namespace router::routing
