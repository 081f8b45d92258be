#pragma once

// How hard a board is before anything is routed: the gaps between pads that
// face each other on a copper layer with the number of traces of the run
// that pass through each, and whether the board's two-pin nets form one
// crossing channel (two facing rows of pins) with how many of its nets
// cross it without crossing each other on one layer and on all layers.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"

namespace router::routing {

// The free space between two pads facing each other on a copper layer. The
// first pad is the earlier one in board order; the indices are valid for the
// board the gap was found on and for no other.
struct PadGap {
  std::uint64_t first_footprint_index = 0;
  std::uint64_t first_pad_index = 0;
  std::uint64_t second_footprint_index = 0;
  std::uint64_t second_pad_index = 0;
  std::string layer;
  std::int64_t gap_nm = 0;   // across the gap; always above 0
  std::uint64_t traces = 0;  // TracesThatFit of the run's width and clearance
  // The free rectangle between the two facing pad-box edges; its extent
  // across the gap equals gap_nm.
  Bounds corridor;
  std::string first_reference;
  std::string first_pad_number;
  std::string second_reference;
  std::string second_pad_number;

  friend bool operator==(const PadGap&, const PadGap&) = default;
};

// n traces need n widths and n + 1 clearances: each keeps the clearance
// from both pads and from its neighbours. 0 for a width or a gap of 0 or
// below.
[[nodiscard]] std::uint64_t TracesThatFit(std::int64_t gap_nm, std::int64_t width_nm, std::int64_t clearance_nm);

// Every pair of pad boxes (the upright box of a pad's turned size rectangle)
// that share a copper layer and face each other across x or y, however far
// apart: at most one gap per pair, on the first shared layer in board order.
// Tightest first; equal widths by the four indices. Reads the run-wide
// trace width and clearance only.
[[nodiscard]] std::vector<PadGap> FindPadGaps(const Board& board, const RoutingConfig& config);

struct ChannelInstance {
  bool found = false;
  // The sides were told apart by x (two columns, each ordered by y); false:
  // by y (two rows, each ordered by x).
  bool split_on_x = false;
  std::vector<std::int32_t> first_side;   // nets of the side with the smaller coordinate, along the channel
  std::vector<std::int32_t> second_side;  // nets of the other side, along the channel
  // For each net of first_side, its position in second_side: nets i before
  // j cross in the channel exactly when order[i] > order[j].
  std::vector<std::uint64_t> order;
  std::uint64_t planar_one_layer = 0;   // longest increasing subsequence of order
  std::uint64_t planar_all_layers = 0;  // peeling one such subsequence per layer
  std::uint64_t layers = 1;             // layers the peeling may use; at least 1

  friend bool operator==(const ChannelInstance&, const ChannelInstance&) = default;
};

struct InstanceAnalysis {
  std::int64_t required_nm = 0;       // trace width + 2 x clearance: the narrowest gap that passes one trace
  std::vector<PadGap> tightest_gaps;  // the first gaps of FindPadGaps, at most the limit
  std::uint64_t closed_gaps = 0;      // of all gaps, those with 0 traces
  std::uint64_t single_trace_gaps = 0;
  ChannelInstance channel;
};

[[nodiscard]] InstanceAnalysis AnalyseInstance(const Board& board, const RoutingConfig& config, std::uint64_t limit);

// The board's nets with exactly two netted pads, taken as one crossing
// channel when the largest step of x (else of y) between their pads parts
// them into two sides holding each net once. A layer count of 0 counts as 1.
[[nodiscard]] ChannelInstance DetectCrossingChannel(const Board& board, std::uint64_t layers);

// Positions (ascending) of one longest strictly increasing subsequence: the
// one traced back from the last tail of the patience method.
[[nodiscard]] std::vector<std::uint64_t> LongestIncreasingSubsequence(const std::vector<std::uint64_t>& values);

}  // namespace router::routing
