/*
 * Measures a board from its pad geometry and nets alone, in two independent studies. For the gaps,
 * every copper pad shrinks to an upright box, the boxes are compared pair by pair, and each pair
 * that faces across one axis and shares a layer becomes a gap with its trace count. For the
 * channel, the pads of two-pin nets are split into two sides, the crossing pattern becomes a list
 * of positions, and increasing subsequences are peeled from it layer by layer. AnalyseInstance
 * runs both and joins their results. Nothing is kept between calls, and the sorts are set up so
 * that equal boards give equal results.
 */
#include "routing/congestion/instance_analysis.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "core/int128.h"
#include "core/saturating.h"
#include "routing/escape/package_rules.h"

namespace router::routing {
namespace {

// A pad reduced to what the pair walk compares: its upright box and the
// positions (in the board's layer list, ascending) of its copper layers.
struct PadBox {
  // Positions in board.footprints and in that footprint's pads. They are stored because pads
  // without copper get no box, so a box's place in the list says nothing about its pad.
  std::uint64_t footprint = 0;
  std::uint64_t pad = 0;
  std::int64_t x0 = 0;
  std::int64_t y0 = 0;
  std::int64_t x1 = 0;
  std::int64_t y1 = 0;
  std::vector<std::uint32_t> layers;
};

// A pad without layers of its own sits on its footprint's layer. The wildcard matches whatever
// name is passed in, so the caller has to test first that the layer is copper.
bool PadListsLayer(const Footprint& footprint, const Pad& pad, const std::string& layer) {
  if (pad.layers.empty()) return footprint.layer == layer;
  return std::any_of(pad.layers.begin(), pad.layers.end(),
                     [&](const std::string& name) { return name == layer || name == "*.Cu"; });
}

std::vector<PadBox> PadBoxes(const Board& board) {
  std::vector<PadBox> boxes;
  for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      const Pad& pad = footprint.pads[p];
      PadBox box;
      // Walking the board's layers upwards leaves box.layers ascending, which the merge walk in
      // SharedLayer relies on.
      for (std::uint32_t l = 0; l < board.layers.size(); ++l) {
        if (board.layers[l].copper && PadListsLayer(footprint, pad, board.layers[l].name)) box.layers.push_back(l);
      }
      if (box.layers.empty()) continue;
      box.footprint = f;
      box.pad = p;
      const std::array<Point, 4> corners = board.PadBoardCorners(footprint, pad);
      // The box starts from a real corner and not from zero, or it would stretch to the board's
      // origin. For a pad turned by 45 degrees the box is larger than the pad: a 1000 by 1000
      // square gets sides of about 1414, and gaps are measured from those sides.
      box.x0 = box.x1 = corners[0].x;
      box.y0 = box.y1 = corners[0].y;
      for (const Point& corner : corners) {
        box.x0 = std::min(box.x0, corner.x);
        box.x1 = std::max(box.x1, corner.x);
        box.y0 = std::min(box.y0, corner.y);
        box.y1 = std::max(box.y1, corner.y);
      }
      boxes.push_back(std::move(box));
    }
  }
  return boxes;
}

// The first of p's layers that q shares; both lists ascend, so one merge walk.
std::optional<std::uint32_t> SharedLayer(const PadBox& p, const PadBox& q) {
  // With layers {0, 2} and {1, 2}, 0 is passed over first, then 1, and 2 is returned. An empty
  // list on either side ends the walk at once with no layer.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < p.layers.size() && j < q.layers.size()) {
    if (p.layers[i] == q.layers[j]) return p.layers[i];
    if (p.layers[i] < q.layers[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return std::nullopt;
}

// The gap between two boxes facing each other across one axis, with its
// corridor; none when they overlap in both ranges, in neither, or touch.
std::optional<std::pair<std::int64_t, Bounds>> Facing(const PadBox& p, const PadBox& q) {
  // Overlap is strict while apart includes equality, so boxes that share only an edge reach a
  // branch below with a gap of 0 and are dropped there.
  const bool y_overlap = p.y0 < q.y1 && q.y0 < p.y1;
  const bool x_overlap = p.x0 < q.x1 && q.x0 < p.x1;
  const bool x_apart = p.x1 <= q.x0 || q.x1 <= p.x0;
  const bool y_apart = p.y1 <= q.y0 || q.y1 <= p.y0;
  Bounds corridor;
  // Example: p covers x 0 to 100 and y 0 to 50, q covers x 300 to 400 and y 20 to 80. The corridor
  // is x 100 to 300 and y 20 to 50, and the gap is 200.
  if (y_overlap && x_apart) {
    const bool q_right = p.x1 <= q.x0;
    const std::int64_t left_edge = q_right ? p.x1 : q.x1;
    const std::int64_t right_edge = q_right ? q.x0 : p.x0;
    corridor.Include({left_edge, std::max(p.y0, q.y0)});
    corridor.Include({right_edge, std::min(p.y1, q.y1)});
    // The difference of two 64-bit coordinates can exceed 64 bits, so it is taken in 128 bits and
    // then clamped.
    const std::int64_t gap = ClampToInt64(Int128{right_edge} - left_edge);
    if (gap <= 0) return std::nullopt;
    return std::make_pair(gap, corridor);
  }
  if (x_overlap && y_apart) {
    const bool q_below = p.y1 <= q.y0;
    const std::int64_t low_edge = q_below ? p.y1 : q.y1;
    const std::int64_t high_edge = q_below ? q.y0 : p.y0;
    corridor.Include({std::max(p.x0, q.x0), low_edge});
    corridor.Include({std::min(p.x1, q.x1), high_edge});
    const std::int64_t gap = ClampToInt64(Int128{high_edge} - low_edge);
    if (gap <= 0) return std::nullopt;
    return std::make_pair(gap, corridor);
  }
  return std::nullopt;
}

// One pad of a two-pin net, so each net that enters the channel study supplies two of these.
struct ChannelTerminal {
  std::int32_t net = 0;
  Point position;
};

// Parts the terminals at the largest step of one coordinate into two equal
// sides that hold the same nets once each; fills the channel's lists only
// when that works.
bool SplitSides(std::vector<ChannelTerminal> terminals, bool on_x, ChannelInstance& channel) {
  // Primary runs across the channel and secondary along it; swapping them lets the same code try
  // columns and rows.
  const auto primary = [on_x](const ChannelTerminal& t) { return on_x ? t.position.x : t.position.y; };
  const auto secondary = [on_x](const ChannelTerminal& t) { return on_x ? t.position.y : t.position.x; };
  std::stable_sort(terminals.begin(), terminals.end(),
                   [&](const ChannelTerminal& a, const ChannelTerminal& b) { return primary(a) < primary(b); });
  std::size_t step = 0;
  Int128 largest = 0;
  for (std::size_t s = 1; s < terminals.size(); ++s) {
    // Only a strictly larger step replaces the best, so the first of equal steps wins. Coordinates
    // 0, 10, 500, 510 give step 2. When all terminals share one coordinate, step stays 0 and the
    // split fails.
    const Int128 difference = Int128{primary(terminals[s])} - primary(terminals[s - 1]);
    if (difference > largest) {
      largest = difference;
      step = s;
    }
  }
  if (step == 0 || step * 2 != terminals.size()) return false;
  std::vector<ChannelTerminal> first(terminals.begin(), terminals.begin() + static_cast<std::ptrdiff_t>(step));
  std::vector<ChannelTerminal> second(terminals.begin() + static_cast<std::ptrdiff_t>(step), terminals.end());
  // Each side refuses a repeated net, and the second side refuses a net the first lacks. As the
  // sides are equally long, passing both tests means they hold the same nets.
  std::set<std::int32_t> first_nets;
  std::map<std::int32_t, std::uint64_t> second_position;
  for (const ChannelTerminal& t : first) {
    if (!first_nets.insert(t.net).second) return false;
  }
  for (const ChannelTerminal& t : second) {
    if (!second_position.emplace(t.net, 0).second || first_nets.count(t.net) == 0) return false;
  }
  const auto along = [&](const ChannelTerminal& a, const ChannelTerminal& b) { return secondary(a) < secondary(b); };
  std::stable_sort(first.begin(), first.end(), along);
  std::stable_sort(second.begin(), second.end(), along);
  // The channel is written only from here on, after the last failing return, so a failed attempt
  // by x leaves it untouched for the attempt by y.
  channel.first_side.clear();
  channel.second_side.clear();
  channel.order.clear();
  // The zeros stored during the net test are now replaced by real positions. Example: first side
  // 1, 2, 3 and second side 2, 1, 3 give the order {1, 0, 2}, where only nets 1 and 2 cross.
  for (std::uint64_t i = 0; i < second.size(); ++i) {
    channel.second_side.push_back(second[i].net);
    second_position[second[i].net] = i;
  }
  for (const ChannelTerminal& t : first) {
    channel.first_side.push_back(t.net);
    channel.order.push_back(second_position[t.net]);
  }
  channel.split_on_x = on_x;
  return true;
}

}  // namespace

// Example: with width 200000 and clearance 150000, one trace needs 500000 and two need 850000, so
// a gap of 700000 holds 1.
std::uint64_t TracesThatFit(std::int64_t gap_nm, std::int64_t width_nm, std::int64_t clearance_nm) {
  if (width_nm <= 0 || gap_nm <= 0) return 0;
  // The package rules count the same way; they leave out only these two tests.
  return static_cast<std::uint64_t>(TracesThroughGap(gap_nm, width_nm, clearance_nm));
}

std::vector<PadGap> FindPadGaps(const Board& board, const RoutingConfig& config) {
  std::vector<PadGap> gaps;
  const std::vector<PadBox> boxes = PadBoxes(board);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const PadBox& p = boxes[i];
    // Starting at i + 1 visits each pair once and makes p the earlier pad in board order. Pads of
    // one footprint are paired too; TargetGaps drops those later.
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const PadBox& q = boxes[j];
      const std::optional<std::pair<std::int64_t, Bounds>> facing = Facing(p, q);
      if (!facing) continue;
      const std::optional<std::uint32_t> layer = SharedLayer(p, q);
      if (!layer) continue;
      const Footprint& first = board.footprints[p.footprint];
      const Footprint& second = board.footprints[q.footprint];
      PadGap gap;
      gap.first_footprint_index = p.footprint;
      gap.first_pad_index = p.pad;
      gap.second_footprint_index = q.footprint;
      gap.second_pad_index = q.pad;
      // Names are stored beside the indices so that a gap can be reported without the board at
      // hand.
      gap.layer = board.layers[*layer].name;
      gap.gap_nm = facing->first;
      gap.traces = TracesThatFit(gap.gap_nm, config.trace_width, config.clearance);
      gap.corridor = facing->second;
      gap.first_reference = first.reference;
      gap.first_pad_number = first.pads[p.pad].number;
      gap.second_reference = second.reference;
      gap.second_pad_number = second.pads[q.pad].number;
      gaps.push_back(std::move(gap));
    }
  }
  // Every pair of pads occurs once, so the key is total.
  std::sort(gaps.begin(), gaps.end(), [](const PadGap& a, const PadGap& b) {
    return std::tie(a.gap_nm, a.first_footprint_index, a.first_pad_index, a.second_footprint_index,
                    a.second_pad_index) <
           std::tie(b.gap_nm, b.first_footprint_index, b.first_pad_index, b.second_footprint_index, b.second_pad_index);
  });
  return gaps;
}

InstanceAnalysis AnalyseInstance(const Board& board, const RoutingConfig& config, std::uint64_t limit) {
  InstanceAnalysis analysis;
  analysis.required_nm = ClampToInt64(Int128{config.trace_width} + 2 * Int128{config.clearance});
  std::vector<PadGap> gaps = FindPadGaps(board, config);
  // The counts cover every gap and must be taken before the list is cut. The list is sorted, so
  // the cut keeps the tightest; a limit of 0 empties it but leaves the counts.
  for (const PadGap& gap : gaps) {
    if (gap.traces == 0) ++analysis.closed_gaps;
    if (gap.traces == 1) ++analysis.single_trace_gaps;
  }
  if (gaps.size() > limit) gaps.resize(limit);
  analysis.tightest_gaps = std::move(gaps);
  analysis.channel = DetectCrossingChannel(board, config.stackup.Count());
  return analysis;
}

std::vector<std::uint64_t> LongestIncreasingSubsequence(const std::vector<std::uint64_t>& values) {
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::vector<std::uint64_t> tails;
  std::vector<std::uint64_t> predecessor(values.size(), kNone);
  for (std::uint64_t i = 0; i < values.size(); ++i) {
    // tails[k] is the position of the smallest value seen so far that ends an increasing run of
    // length k + 1. An equal value replaces its tail instead of extending it, which keeps the runs
    // strictly increasing. Example: for {1, 0, 2}, position 1 replaces position 0, position 2 is
    // appended with predecessor 1, and the result is {1, 2}.
    const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                     [&](std::uint64_t tail, std::uint64_t value) { return values[tail] < value; });
    const std::size_t k = static_cast<std::size_t>(at - tails.begin());
    if (k > 0) predecessor[i] = tails[k - 1];
    if (k == tails.size()) {
      tails.push_back(i);
    } else {
      tails[k] = i;
    }
  }
  std::vector<std::uint64_t> positions;
  if (tails.empty()) return positions;
  for (std::uint64_t at = tails.back(); at != kNone; at = predecessor[at]) positions.push_back(at);
  std::reverse(positions.begin(), positions.end());
  return positions;
}

ChannelInstance DetectCrossingChannel(const Board& board, std::uint64_t layers) {
  ChannelInstance channel;
  channel.layers = layers == 0 ? 1 : layers;
  // The ordered map yields terminals by rising net number, which gives the stable sorts in
  // SplitSides a fixed order for ties.
  std::map<std::int32_t, std::vector<ChannelTerminal>> by_net;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net > 0) by_net[pad.net].push_back({pad.net, board.PadBoardPosition(footprint, pad)});
    }
  }
  std::vector<ChannelTerminal> terminals;
  for (const auto& [net, pins] : by_net) {
    if (pins.size() == 2) terminals.insert(terminals.end(), pins.begin(), pins.end());
  }
  // A channel needs at least two nets, hence four terminals. On this return found is false, but
  // the layer count is already set.
  if (terminals.size() < 4) return channel;
  if (!SplitSides(terminals, true, channel) && !SplitSides(terminals, false, channel)) return channel;
  channel.found = true;
  channel.planar_one_layer = LongestIncreasingSubsequence(channel.order).size();
  // Each round gives one layer a longest set of nets that do not cross and hands the rest, in
  // unchanged order, to the next. Example: order {2, 1, 0} with two layers carries 1 net on one
  // layer and 2 on all.
  std::vector<std::uint64_t> remaining = channel.order;
  std::uint64_t used = 0;
  while (!remaining.empty()) {
    const std::vector<std::uint64_t> layer = LongestIncreasingSubsequence(remaining);
    if (layer.empty()) break;
    channel.planar_all_layers += layer.size();
    std::vector<std::uint64_t> rest;
    std::size_t next = 0;
    for (std::uint64_t i = 0; i < remaining.size(); ++i) {
      // The subsequence positions ascend, so a single cursor is enough to tell taken nets from the
      // rest.
      if (next < layer.size() && layer[next] == i) {
        ++next;
      } else {
        rest.push_back(remaining[i]);
      }
    }
    remaining = std::move(rest);
    if (++used >= channel.layers) break;
  }
  return channel;
}

}  // namespace router::routing
