#pragma once

// What the route-board verb tells a user, held against what it wrote: the
// progress lines against the rules they keep (each carries a percentage,
// counts never go back within their stage and phase, a phase is one
// stage's own, the last joined count is the report's), and the report's
// figures against the routed copy read back from its file.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"

namespace router::test {

// The value of the first line "<key>: <value>" in `text`; none without one.
inline std::optional<std::string> ReportValue(std::string_view text, std::string_view key) {
  const std::string start = std::string(key) + ": ";
  std::size_t at = text.starts_with(start) ? 0 : text.find("\n" + start);
  if (at == std::string_view::npos) return std::nullopt;
  if (text[at] == '\n') ++at;
  at += start.size();
  return std::string(text.substr(at, text.find('\n', at) - at));
}

// "a/b" as two numbers.
inline std::pair<std::uint64_t, std::uint64_t> Fraction(const std::string& text) {
  const std::size_t slash = text.find('/');
  return {std::strtoull(text.c_str(), nullptr, 10), std::strtoull(text.c_str() + slash + 1, nullptr, 10)};
}

struct ProgressLine {
  std::string text;
  std::string route_stage;  // empty outside the combined route's stages
  std::string phase;
  std::optional<std::uint64_t> completed;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> joined;  // joined of wanted
};

// The labels of the combined route's stages, as the lines name them.
inline const std::set<std::string>& RouteStageLabels() {
  static const std::set<std::string> labels = {
      "fanout", "escape", "grid", "hand-off", "shove", "rip-up", "via reduction", "search again",
      "via reduction after the search again"};
  return labels;
}

inline ProgressLine ParseProgressLine(const std::string& line) {
  ProgressLine parsed{line, {}, {}, {}, {}};
  std::string_view rest(line);
  rest.remove_prefix(rest.find(" s ") + 3);
  if (const std::size_t colon = rest.find(": ");
      colon != std::string_view::npos && RouteStageLabels().count(std::string(rest.substr(0, colon))) != 0) {
    parsed.route_stage = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 2);
  }
  if (const std::size_t open = rest.find(" ["); open != std::string_view::npos) {
    const std::size_t close = rest.find("] ", open);
    const std::size_t end = close == std::string_view::npos ? rest.rfind(']') : close;
    parsed.phase = std::string(rest.substr(open + 2, end - open - 2));
    rest.remove_prefix(end + 1);
  }
  // " c/t (p%)" before any " - " detail or "; joined".
  const std::size_t joined = rest.find("; joined ");
  const std::string_view count_part = rest.substr(0, std::min(rest.find(" - "), joined));
  if (const std::size_t slash = count_part.find('/'); slash != std::string_view::npos) {
    const std::size_t blank = count_part.rfind(' ', slash);
    parsed.completed = std::strtoull(std::string(count_part.substr(blank + 1, slash - blank - 1)).c_str(), nullptr, 10);
  }
  if (joined != std::string_view::npos) {
    std::istringstream numbers(std::string(rest.substr(joined + 9)));
    std::uint64_t made = 0;
    std::uint64_t wanted = 0;
    std::string of;
    numbers >> made >> of >> wanted;
    parsed.joined = std::make_pair(made, wanted);
  }
  return parsed;
}

inline std::vector<ProgressLine> ProgressLines(const std::string& err) {
  std::vector<ProgressLine> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("progress: ")) lines.push_back(ParseProgressLine(line));
  }
  return lines;
}

// The rules the progress lines break, one text each; empty when they keep
// them all.
inline std::vector<std::string> ProgressFaults(const std::vector<ProgressLine>& lines) {
  std::vector<std::string> faults;
  std::map<std::pair<std::string, std::string>, std::uint64_t> counts;
  std::map<std::string, std::uint64_t> joined;
  std::map<std::string, std::string> stage_of_phase;
  for (const ProgressLine& line : lines) {
    if (line.text.find("%)") == std::string::npos) faults.push_back("no percentage: " + line.text);
    if (line.completed) {
      const auto key = std::make_pair(line.route_stage, line.phase);
      const auto [at, fresh] = counts.emplace(key, *line.completed);
      if (!fresh && *line.completed < at->second) faults.push_back("count went back: " + line.text);
      at->second = *line.completed;
    }
    // The later stages keep a board only when it loses no connection.
    if (line.joined && !line.route_stage.empty()) {
      const auto [at, fresh] = joined.emplace(line.route_stage, line.joined->first);
      if (!fresh && line.joined->first < at->second) faults.push_back("joined count went back: " + line.text);
      at->second = line.joined->first;
    }
    if (!line.phase.empty()) {
      const auto [at, fresh] = stage_of_phase.emplace(line.phase, line.route_stage);
      if (!fresh && at->second != line.route_stage) faults.push_back("another stage's phase: " + line.text);
    }
    if (line.text.find(" - partial") != std::string::npos && line.text.find("left open") == std::string::npos) {
      faults.push_back("a partial finish that does not say what is left: " + line.text);
    }
  }
  return faults;
}

// The copy's copper as a preview, for its length.
inline routing::RoutePreview CopperOf(const Board& board) {
  routing::RoutePreview copper;
  for (const Track& track : board.tracks) {
    copper.segments.push_back({track.start, track.end, 0, track.width, track.net});
  }
  for (const TrackArc& arc : board.track_arcs) {
    copper.arcs.push_back({arc.start, arc.mid, arc.end, 0, arc.width, arc.net});
  }
  return copper;
}

// The nets among a board's airwires.
inline std::uint64_t OpenNets(const Board& board) {
  std::set<std::int32_t> nets;
  for (const Airwire& airwire : board.airwires) nets.insert(airwire.net);
  return nets.size();
}

// The report's figures that disagree with the copy, one text each: the
// connections and nets routed of those the bare board left open, the
// copper the copy holds beyond the bare board's, its length, and the last
// progress line's joined count. `bare` and `copy` have their derived data
// rebuilt.
inline std::vector<std::string> SummaryFaults(const std::string& out, const std::vector<ProgressLine>& progress,
                                              const Board& bare, const Board& copy) {
  std::vector<std::string> faults;
  const auto expect = [&](std::string_view key, const std::string& wanted) {
    const std::optional<std::string> printed = ReportValue(out, key);
    if (!printed) {
      faults.push_back(std::string(key) + " is missing");
    } else if (*printed != wanted) {
      faults.push_back(std::string(key) + ": " + *printed + ", the copy " + wanted);
    }
  };
  const std::uint64_t wanted = bare.airwires.size();
  const std::uint64_t open = copy.airwires.size();
  expect("route_branches", std::to_string(wanted - open) + "/" + std::to_string(wanted));
  expect("route_nets", std::to_string(OpenNets(bare) - OpenNets(copy)) + "/" + std::to_string(OpenNets(bare)));
  expect("route_segments", std::to_string(copy.tracks.size() - bare.tracks.size()));
  expect("route_arcs", std::to_string(copy.track_arcs.size() - bare.track_arcs.size()));
  expect("route_vias", std::to_string(copy.vias.size() - bare.vias.size()));
  expect("route_length_nm", std::to_string(routing::CopperLengthNm(CopperOf(copy))));
  if (progress.empty() || !progress.back().joined) {
    faults.push_back("the last progress line counts no connections");
  } else if (*progress.back().joined != std::make_pair(wanted - open, wanted)) {
    faults.push_back("the last progress line: " + progress.back().text);
  }
  return faults;
}

}  // namespace router::test
