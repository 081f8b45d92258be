/*
 * Produces the figures and text lines that the Specctra verbs print about a route, and cleans up
 * repeated segments. Open nets are found by rebuilding the airwires of the board before and after
 * routing and comparing the counts net by net. Lengths are measured on copper with its repeats
 * dropped, so RouteLengthNm runs DropRepeatedSegments on a copy first. The functions share no
 * state; apart from DropRepeatedSegments, they leave the route or board they are given unchanged.
 */
#include "app/verbs/specctra_report_lines.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "app/verbs/certificates.h"
#include "app/verbs/combined_report.h"
#include "routing/escape/certificate.h"
#include "routing/escape/unrouted_diagnosis.h"

namespace router::app {

namespace {

// The airwires are rebuilt on a copy because the caller's board is const and its stored ones may
// not match its copper. Net numbers of zero or below are skipped, and a net with nothing left has
// no entry at all.
std::map<std::int32_t, std::uint64_t> AirwiresByNet(const Board& board) {
  Board copy = board;
  copy.RebuildDerivedData();
  std::map<std::int32_t, std::uint64_t> counts;
  for (const Airwire& airwire : copy.airwires) {
    if (airwire.net > 0) ++counts[airwire.net];
  }
  return counts;
}

}  // namespace

void ReportCombinedStages(std::ostream& out, const pipeline::CombinedRoutingResult& result) {
  out << "combined_connections_wanted: " << result.connections_wanted << '\n';
  if (result.poured_left != 0) {
    out << "combined_poured_left: " << result.poured_left
        << " connection(s) of declared poured nets their zones do not reach; the pour's, not counted\n";
  }
  out << "combined_after_grid: " << result.after_grid << '\n';
  const pipeline::HandOffReport& hand_off = pipeline::ReportOr(result.hand_off);
  out << "combined_handed_over_nets: " << hand_off.handed_over_nets.size() << '\n';
  if (hand_off.topological) {
    out << "combined_topological_found: " << hand_off.topological->search.ConnectionsMade() << '\n';
    out << "combined_topological_realised: " << hand_off.topological->realisation.realised << '\n';
  }
  out << "combined_hand_off_kept: " << (hand_off.kept ? "yes" : "no") << '\n';
  if (result.shove && !result.shove->attempts.empty()) {
    std::uint64_t settled = 0;
    for (const pipeline::CombinedShoveAttempt& attempt : result.shove->attempts) settled += attempt.placed ? 1 : 0;
    out << "combined_shove: " << settled << " of " << result.shove->attempts.size() << " attempt(s) settled; "
        << result.shove->connections_before << " connection(s) before it\n";
  }
  if (result.rip_up && !result.rip_up->attempts.empty()) {
    out << "combined_rip_up: " << result.rip_up->kept << " kept of " << result.rip_up->attempts.size()
        << " attempt(s)\n";
  }
  out << "combined_connections_final: " << result.connections_final << '\n';
  for (const std::string& note : result.notes) out << "combined_note: " << note << '\n';
  // A result that wanted no connections also comes through here; only a nonzero count that was met
  // in full skips the open connections.
  if (result.connections_wanted == 0 || result.connections_wanted != result.connections_final) {
    PrintOpenConnections(out, result, CertifyOpenConnections(result));
  }
  for (const auto& [stage, seconds] : result.stage_seconds) {
    out << "combined_stage_seconds: " << stage << ' ' << std::fixed << std::setprecision(1) << seconds << '\n';
    // Fixed notation is cleared after each time and the precision is set back to the stream
    // default of 6 at the end, so later numbers on the caller's stream print as usual.
    out.unsetf(std::ios_base::floatfield);
  }
  out << std::setprecision(6);
}

// A net with 5 airwires before and 2 after reads "3 of 5"; one with 3 before and 4 after takes 4
// as its total and reads "0 of 4", so the subtraction cannot wrap. Lines are keyed by name, which
// sorts them and keeps one line when two net numbers share a name. A number without a net is shown
// as "#" and the number.
std::vector<std::string> OpenNetLines(const Board& before, const Board& routed) {
  const std::map<std::int32_t, std::uint64_t> first = AirwiresByNet(before);
  const std::map<std::int32_t, std::uint64_t> second = AirwiresByNet(routed);
  std::map<std::string, std::string> lines;
  for (const auto& [number, left] : second) {
    std::string name = "#" + std::to_string(number);
    for (const Net& net : before.nets) {
      if (net.number == number) {
        name = net.name;
        break;
      }
    }
    const auto was = first.find(number);
    const std::uint64_t total = std::max(left, was == first.end() ? std::uint64_t{0} : was->second);
    lines.emplace(name, name + " (" + std::to_string(total - left) + " of " + std::to_string(total) +
                            " connection(s) routed)");
  }
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (auto& [name, line] : lines) out.push_back(std::move(line));
  return out;
}

std::uint64_t DropRepeatedSegments(routing::RoutePreview& route) {
  using Key = std::tuple<std::int32_t, routing::RoutingLayer, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                         std::int64_t>;
  std::set<Key> seen;
  const std::size_t before = route.segments.size();
  std::erase_if(route.segments, [&](const routing::RouteSegment& segment) {
    // The ends are ordered by x and then by y, so a segment from (5,0) to (0,0) gets the same key
    // as one from (0,0) to (5,0).
    const bool forward = std::pair(segment.start.x, segment.start.y) <= std::pair(segment.end.x, segment.end.y);
    const Point low = forward ? segment.start : segment.end;
    const Point high = forward ? segment.end : segment.start;
    return !seen.emplace(segment.net, segment.layer, segment.width, low.x, low.y, high.x, high.y).second;
  });
  return before - route.segments.size();
}

std::int64_t RouteLengthNm(const routing::RoutePreview& route) {
  // Repeated copper is one piece of copper, and the session states it once.
  routing::RoutePreview pieces;
  pieces.segments = route.segments;
  (void)DropRepeatedSegments(pieces);
  double total = 0.0;
  for (const routing::RouteSegment& segment : pieces.segments) {
    total += std::hypot(static_cast<double>(segment.end.x - segment.start.x),
                        static_cast<double>(segment.end.y - segment.start.y));
  }
  for (const routing::RouteArc& arc : route.arcs) total += routing::ArcLengthNm(arc);
  // Rounding happens once, on the sum: two segments of 1 by 1 nm add up to about 2.83 and give 3,
  // where rounding each would give 2.
  return static_cast<std::int64_t>(std::llround(total));
}

// Binary mode keeps line endings as they are, so the bytes match the file. An empty file and an
// unreadable one look the same to the caller.
std::string ReadFileOrEmpty(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace router::app
