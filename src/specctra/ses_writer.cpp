/*
 * Turns a finished route into Specctra session text held in memory, with counts and issue codes
 * beside it. Serialize first checks its inputs, then groups segments, arcs and vias by net name,
 * chains and sorts them, and last writes the nested lists in order. The helpers append to one
 * shared string, and Emitter also remembers whether a value fell off the session grid. Inputs that
 * make the whole text impossible return early with no text, while a single segment, arc or via
 * that cannot be stated is left out and its code raised, so one call can gather several issues.
 * The verdict in `ok` is settled only after the last list is closed.
 */
#include "specctra/ses_writer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "geometry/circular_arc.h"
#include "specctra/ses_chains.h"

namespace router::specctra {

namespace {

// An arc as the qarc shape states it: two ends and a centre. The midpoint is gone, so the
// direction of travel is not kept.
struct WireArc {
  std::string layer;
  std::int64_t width_nm = 0;
  Point start;
  Point end;
  Point centre;
};

// The copper of one net, held in the order it is written: paths, then arcs, then vias.
struct NetRoutes {
  std::vector<WirePath> paths;
  std::vector<WireArc> arcs;
  std::vector<Point> vias;
};

using Segments = std::vector<std::pair<Point, Point>>;
using LayerWidth = std::pair<std::string, std::int64_t>;

// A digit or a dot may not lead, so "3V3" is quoted while "V3.3" stays bare; a hyphen is refused
// anywhere, so "GND-1" is quoted too.
bool BareByte(char c, bool first) {
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (letter || c == '_' || c == '/') return true;
  return !first && ((c >= '0' && c <= '9') || c == '.');
}

// A later field is consulted only when the earlier ones are equal: layer name, width, start, end,
// centre.
bool ArcLess(const WireArc& a, const WireArc& b) {
  if (a.layer != b.layer) return a.layer < b.layer;
  if (a.width_nm != b.width_nm) return a.width_nm < b.width_nm;
  if (!(a.start == b.start)) return PointLess(a.start, b.start);
  if (!(a.end == b.end)) return PointLess(a.end, b.end);
  return PointLess(a.centre, b.centre);
}

// Writes values on the session grid; a value off it clears `exact`.
struct Emitter {
  // Both references are borrowed, so the emitter must not outlive the scale or the text. Serialize
  // also writes to the same string directly, and the two kinds of write interleave in call order.
  const UnitScale& scale;
  std::string& text;
  bool exact = true;

  // Serves widths and diameters as well as x coordinates; only y has a conversion of its own.
  [[nodiscard]] std::optional<std::int64_t> Length(std::int64_t nm) {
    const std::variant<Number, UnitError> steps = scale.FromBoardX(nm);
    if (const Number* n = std::get_if<Number>(&steps)) return n->mantissa;
    exact = false;
    return std::nullopt;
  }
  [[nodiscard]] std::optional<std::int64_t> Y(std::int64_t nm) {
    const std::variant<Number, UnitError> steps = scale.FromBoardY(nm);
    if (const Number* n = std::get_if<Number>(&steps)) return n->mantissa;
    exact = false;
    return std::nullopt;
  }
  // Both coordinates, or nothing (and `exact` cleared) when either fails.
  [[nodiscard]] std::optional<std::pair<std::int64_t, std::int64_t>> At(const Point& p) {
    const std::optional<std::int64_t> x = Length(p.x);
    const std::optional<std::int64_t> y = Y(p.y);
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
  }
  // The leading spaces part the pair from whatever precedes it, so callers add no separator.
  void Pair(std::pair<std::int64_t, std::int64_t> xy) {
    text += "  ";
    AppendInteger(text, xy.first);
    text += ' ';
    AppendInteger(text, xy.second);
  }
};

void Line(std::string& text, int indent, std::string_view content) {
  text.append(static_cast<std::size_t>(indent), ' ');
  text += content;
}

}  // namespace

bool SessionCandidate::HasIssue(std::string_view code) const {
  return std::find(issues.begin(), issues.end(), code) != issues.end();
}

void AppendToken(std::string& text, std::string_view token) {
  bool bare = !token.empty();
  for (std::size_t i = 0; bare && i < token.size(); ++i) bare = BareByte(token[i], i == 0);
  if (bare) {
    text += token;
    return;
  }
  text += '"';
  text += token;
  text += '"';
}

void AppendInteger(std::string& text, std::int64_t value) {
  // The digit loop below yields nothing for zero, so zero is written here.
  if (value == 0) {
    text += '0';
    return;
  }
  // The magnitude as unsigned, so the most negative value is exact too.
  std::uint64_t magnitude =
      value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // The largest magnitude, 2^63, has 19 digits, so 20 places are enough.
  char digits[20];
  std::size_t count = 0;
  while (magnitude != 0) {
    // Digits come out lowest first and the last loop reverses them: -120 is stored as 0, 2, 1 and
    // written as "-120".
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  if (value < 0) text += '-';
  while (count != 0) text += digits[--count];
}

SessionCandidate SessionWriter::Serialize(const SessionWriteRequest& request) const {
  SessionCandidate candidate;
  if (request.board == nullptr || request.context == nullptr || request.route == nullptr) {
    candidate.issues = {"SES_ENC_MISSING_INPUT"};
    return candidate;
  }
  const Board& board = *request.board;
  const ImportContext& context = *request.context;
  const routing::RoutePreview& route = *request.route;
  auto raise = [&](std::string code) { candidate.issues.push_back(std::move(code)); };

  // These two codes do not stop the work: the text is still built, and the end of the function
  // decides whether it is `ok`.
  if (!request.complete) raise("ROUTE_INCOMPLETE");
  if (!request.independently_valid) raise("ROUTE_NOT_INDEPENDENTLY_VALID");
  const std::variant<UnitScale, UnitError> made = UnitScale::CreateSessionScale(context.unit, context.resolution);
  const UnitScale* scale = std::get_if<UnitScale>(&made);
  if (scale == nullptr) {
    raise("SES_ENC_UNIT_TRANSFORM");
    return candidate;
  }
  if (context.layer_map.size() < 2) {
    raise("SES_ENC_LAYER_MAP");
    return candidate;
  }
  // One centre per arc in route order, so centres[i] belongs to route.arcs[i] further down. A
  // single refused arc ends the call, which keeps the two lists in step.
  std::vector<Point> centres;
  centres.reserve(route.arcs.size());
  for (const routing::RouteArc& arc : route.arcs) {
    const std::optional<Point> centre = geometry::IntegerCentre(arc.start, arc.mid, arc.end);
    if (!centre || geometry::ArcSweepOf(arc.start, arc.mid, arc.end) != 0) {
      raise("SES_ENC_ARC_UNSUPPORTED");
      return candidate;
    }
    centres.push_back(*centre);
  }

  std::map<std::int32_t, std::string> net_names;
  for (const Net& net : board.nets) {
    // A net without a name is left out, so its copper fails the lookup and raises an issue. When
    // two nets share a number, emplace keeps the first name.
    if (!net.name.empty()) net_names.emplace(net.number, net.name);
  }
  auto name_of = [&](std::int32_t number) -> const std::string* {
    const auto found = net_names.find(number);
    return found == net_names.end() ? nullptr : &found->second;
  };
  // The routing layer is an index into the layer map: with two entries, 0 and 1 resolve and 2
  // gives null.
  auto layer_of = [&](routing::RoutingLayer layer) -> const std::string* {
    return layer < context.layer_map.size() ? &context.layer_map[layer].dsn_name : nullptr;
  };

  // Keyed by name, so nets of different numbers but one name share a block. The inner key keeps
  // segments of different layer or width out of the same path, since a path states one of each.
  std::map<std::string, std::map<LayerWidth, Segments>> segments_by_net;
  for (const routing::RouteSegment& segment : route.segments) {
    const std::string* net = name_of(segment.net);
    if (net == nullptr) {
      raise("SES_ENC_UNRESOLVED_NET");
      continue;
    }
    // A zero-length segment states no copper; the chaining drops it.
    const std::string* layer = layer_of(segment.layer);
    if (layer == nullptr) {
      raise("SES_ENC_LAYER_MAP");
      continue;
    }
    segments_by_net[*net][{*layer, segment.width}].emplace_back(segment.start, segment.end);
  }
  std::map<std::string, std::vector<WireArc>> arcs_by_net;
  for (std::size_t i = 0; i < route.arcs.size(); ++i) {
    const routing::RouteArc& arc = route.arcs[i];
    const std::string* net = name_of(arc.net);
    if (net == nullptr) {
      raise("SES_ENC_UNRESOLVED_NET");
      continue;
    }
    const std::string* layer = layer_of(arc.layer);
    if (layer == nullptr) {
      raise("SES_ENC_LAYER_MAP");
      continue;
    }
    WireArc wire{*layer, arc.width, arc.start, arc.end, centres[i]};
    // Ordering the ends gives an arc drawn in either direction the same record and the same place
    // in the sort.
    if (PointLess(wire.end, wire.start)) std::swap(wire.start, wire.end);
    arcs_by_net[*net].push_back(std::move(wire));
  }
  std::map<std::string, std::vector<Point>> vias_by_net;
  for (const routing::RouteVia& via : route.vias) {
    const std::string* net = name_of(via.net);
    if (net == nullptr) {
      raise("SES_ENC_UNRESOLVED_NET");
      continue;
    }
    // Each via is written with the one padstack name of the context, so another diameter would be
    // misstated. A context diameter of 0 turns the check off.
    if (context.via.diameter_nm != 0 && via.diameter != context.via.diameter_nm) {
      raise("SES_ENC_VIA_MISMATCH");
      continue;
    }
    vias_by_net[*net].push_back(via.position);
  }

  std::map<std::string, NetRoutes> nets;
  for (auto& [net, groups] : segments_by_net) {
    NetRoutes& routes = nets[net];
    for (auto& [key, segments] : groups) {
      // The segments are moved out, so segments_by_net is spent after this loop. The two counters
      // are passed along to be updated across all groups.
      std::vector<WirePath> paths = ChainSegments(std::move(segments), key.first, key.second, candidate.segments,
                                                  candidate.duplicate_segments);
      // Groups already come in layer and width order, so sorting each by first point fixes the
      // order of the whole net. The comparison reads points[0] and needs every path to have a
      // point.
      std::stable_sort(paths.begin(), paths.end(),
                       [](const WirePath& a, const WirePath& b) { return PointLess(a.points[0], b.points[0]); });
      for (WirePath& path : paths) routes.paths.push_back(std::move(path));
    }
  }
  for (auto& [net, arcs] : arcs_by_net) {
    std::stable_sort(arcs.begin(), arcs.end(), ArcLess);
    nets[net].arcs = std::move(arcs);
  }
  for (auto& [net, vias] : vias_by_net) {
    // Vias at the same position are all kept; nothing here merges them.
    std::stable_sort(vias.begin(), vias.end(), PointLess);
    nets[net].vias = std::move(vias);
  }
  // A net whose segments all had zero length ends up with no paths, and would otherwise be written
  // and counted as an empty block.
  std::erase_if(nets, [](const auto& entry) {
    return entry.second.paths.empty() && entry.second.arcs.empty() && entry.second.vias.empty();
  });

  std::string& text = candidate.text;
  Emitter emit{*scale, text};
  Line(text, 0, "(session ");
  AppendToken(text, context.design);
  text += '\n';
  Line(text, 2, "(base_design ");
  AppendToken(text, context.design);
  text += ")\n";
  Line(text, 2, "(routes\n");
  Line(text, 4, "(resolution ");
  text += EngineeringUnitName(context.unit);
  text += ' ';
  AppendInteger(text, context.resolution);
  text += ")\n";
  Line(text, 4, "(parser\n");
  // Declares the quoting that AppendToken uses; the two must change together.
  Line(text, 6, "(string_quote \")\n");
  Line(text, 6, "(space_in_quoted_tokens on)\n");
  if (!context.host_cad.empty()) {
    Line(text, 6, "(host_cad ");
    AppendToken(text, context.host_cad);
    text += ")\n";
  }
  if (!context.host_version.empty()) {
    Line(text, 6, "(host_version ");
    AppendToken(text, context.host_version);
    text += ")\n";
  }
  Line(text, 4, ")\n");
  Line(text, 4, "(library_out\n");
  Line(text, 6, "(padstack ");
  AppendToken(text, context.via.name);
  text += '\n';
  // With a diameter off the grid the padstack is written without shapes, and the cleared `exact`
  // keeps the candidate from being `ok`.
  if (const std::optional<std::int64_t> diameter = emit.Length(context.via.diameter_nm)) {
    for (const std::string& layer : context.via.layers) {
      Line(text, 8, "(shape (circle ");
      AppendToken(text, layer);
      text += ' ';
      AppendInteger(text, *diameter);
      text += "))\n";
    }
  }
  Line(text, 8, "(attach off)\n");
  Line(text, 6, ")\n");
  Line(text, 4, ")\n");
  Line(text, 4, "(network_out\n");
  for (const auto& [net, routes] : nets) {
    Line(text, 6, "(net ");
    AppendToken(text, net);
    text += '\n';
    ++candidate.nets;
    for (const WirePath& path : routes.paths) {
      const std::optional<std::int64_t> width = emit.Length(path.width_nm);
      // Without a width the path cannot be stated, so the wire is skipped before anything of it is
      // written or counted.
      if (!width) continue;
      candidate.wire_points += path.points.size();
      Line(text, 8, "(wire (path ");
      AppendToken(text, path.layer);
      text += ' ';
      AppendInteger(text, *width);
      for (const Point& point : path.points) {
        // A point off the grid is left out while its wire is still written; the candidate then
        // fails through `exact`.
        if (const auto xy = emit.At(point)) emit.Pair(*xy);
      }
      text += "))\n";
      ++candidate.wires;
    }
    for (const WireArc& arc : routes.arcs) {
      const std::optional<std::int64_t> width = emit.Length(arc.width_nm);
      const auto start = emit.At(arc.start);
      const auto end = emit.At(arc.end);
      const auto centre = emit.At(arc.centre);
      // All four values are converted before the first byte is written, so an arc appears whole or
      // not at all.
      if (!width || !start || !end || !centre) continue;
      Line(text, 8, "(wire (qarc ");
      AppendToken(text, arc.layer);
      text += ' ';
      AppendInteger(text, *width);
      emit.Pair(*start);
      emit.Pair(*end);
      emit.Pair(*centre);
      text += "))\n";
      // An arc counts both as a wire and as an arc.
      ++candidate.wires;
      ++candidate.arcs;
    }
    for (const Point& via : routes.vias) {
      const auto xy = emit.At(via);
      if (!xy) continue;
      Line(text, 8, "(via ");
      AppendToken(text, context.via.name);
      text += ' ';
      AppendInteger(text, xy->first);
      text += ' ';
      AppendInteger(text, xy->second);
      text += ")\n";
      ++candidate.vias;
    }
    Line(text, 6, ")\n");
  }
  Line(text, 4, ")\n");
  Line(text, 2, ")\n");
  Line(text, 0, ")\n");

  // Raised once, however many values were off the grid.
  if (!emit.exact) raise("SES_ENC_INEXACT_COORDINATE");
  candidate.bytes = text.size();
  const bool only_incomplete =
      std::all_of(candidate.issues.begin(), candidate.issues.end(), [](const std::string& c) {
        return c == "ROUTE_INCOMPLETE";
      });
  // With allow_incomplete, ROUTE_INCOMPLETE alone still gives `ok`; together with
  // SES_ENC_LAYER_MAP, for example, it does not.
  candidate.ok = candidate.issues.empty() || (request.allow_incomplete && only_incomplete);
  return candidate;
}

}  // namespace router::specctra
