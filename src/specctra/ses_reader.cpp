/*
 * Reads the copper of a session text onto a board. ReadSession parses the text, takes the scale
 * from the routes section, tabulates via diameters, layers and net numbers, and passes the wires
 * and vias of each net to ReadWire and ReadVia. The scale must come first, because diameters,
 * widths and coordinates are all converted through it by Placer. A session without a usable root,
 * routes section, scale or network_out ends the reading with a diagnostic, while a bad wire or via
 * costs only itself and is added to `copper_unread`.
 */
#include "specctra/ses_reader.h"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "geometry/circular_arc.h"

namespace router::specctra {

namespace {

constexpr std::int64_t kMidSearchBound = 5000;

void Report(std::vector<Diagnostic>& diagnostics, std::string code, std::string message, SourceLocation at) {
  diagnostics.push_back(Diagnostic{std::move(code), std::move(message), at});
}

// A missing element, a nested list and an empty atom all give an empty view, so callers cannot
// tell them apart. The view must not outlive the parsed tree.
std::string_view TextAt(const Node& list, std::size_t index) {
  const Node* element = list.At(index);
  return element != nullptr && element->IsAtom() ? std::string_view(element->text) : std::string_view();
}

// The element read as a number and placed on the board by `place`, or nothing.
template <typename Place>
std::optional<std::int64_t> Placed(const Node& list, std::size_t index, Place place) {
  // A missing element, text that is not a number and a value the scale refuses all give nothing; a
  // caller that has to tell them apart tests again itself, as ReadVia does.
  const Node* element = list.At(index);
  if (element == nullptr || !element->IsAtom()) return std::nullopt;
  const std::variant<Number, NumberError> number = ParseNumber(element->text);
  const Number* value = std::get_if<Number>(&number);
  if (value == nullptr) return std::nullopt;
  const std::variant<std::int64_t, UnitError> nm = place(*value);
  const std::int64_t* placed = std::get_if<std::int64_t>(&nm);
  return placed != nullptr ? std::optional<std::int64_t>(*placed) : std::nullopt;
}

// Holds the scale by reference, so the UnitScale must outlive it.
struct Placer {
  const UnitScale& scale;
  // Wire widths and circle diameters are read through this as well, so it must stay a plain
  // scaling: an offset added here would change them too.
  [[nodiscard]] std::optional<std::int64_t> X(const Node& list, std::size_t index) const {
    return Placed(list, index, [&](const Number& n) { return scale.ToBoardX(n); });
  }
  [[nodiscard]] std::optional<std::int64_t> Y(const Node& list, std::size_t index) const {
    return Placed(list, index, [&](const Number& n) { return scale.ToBoardY(n); });
  }
  // Takes x at `index` and y right after it; if either fails there is no point.
  [[nodiscard]] std::optional<Point> At(const Node& list, std::size_t index) const {
    const std::optional<std::int64_t> x = X(list, index);
    const std::optional<std::int64_t> y = Y(list, index + 1);
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
  }
};

using PadstackTable = std::map<std::string, std::int64_t, std::less<>>;
using LayerTable = std::map<std::string, routing::RoutingLayer, std::less<>>;

// Each refusal adds one diagnostic of its own and returns nothing, so the caller can stop without
// reporting again.
std::optional<UnitScale> ScaleOf(const Node& routes, std::vector<Diagnostic>& diagnostics) {
  const Node* resolution = routes.Find("resolution");
  // The head is child 0, so a complete record has three children: head, unit and count.
  if (resolution == nullptr || resolution->children.size() < 3) {
    Report(diagnostics, "SES_NO_RESOLUTION",
           "the routes section declares no (resolution <unit> <n>), so no coordinate in it can be placed",
           routes.location);
    return std::nullopt;
  }
  const std::string_view unit_text = TextAt(*resolution, 1);
  const std::optional<EngineeringUnit> unit = ParseEngineeringUnit(unit_text);
  if (!unit) {
    Report(diagnostics, "SES_BAD_UNIT", "unrecognised engineering unit " + std::string(unit_text),
           resolution->location);
    return std::nullopt;
  }
  const std::string_view steps_text = TextAt(*resolution, 2);
  const std::variant<Number, NumberError> steps = ParseNumber(steps_text);
  const Number* count = std::get_if<Number>(&steps);
  // The count of steps must be whole and above zero: 10 passes, while 0, -10 and 2.5 are refused.
  if (count == nullptr || count->fraction_digits != 0 || count->mantissa <= 0) {
    Report(diagnostics, "SES_BAD_RESOLUTION",
           "resolution " + std::string(steps_text) + " is not a positive whole number", resolution->location);
    return std::nullopt;
  }
  std::variant<UnitScale, UnitError> scale = UnitScale::CreateSessionScale(*unit, count->mantissa);
  if (const UnitError* error = std::get_if<UnitError>(&scale)) {
    Report(diagnostics, std::string(UnitErrorCode(*error)), UnitErrorMessage(*error), resolution->location);
    return std::nullopt;
  }
  return std::get<UnitScale>(scale);
}


// Reads one wire's first shape into the route; false when it gave no copper
// (the reason is counted or reported).
bool ReadWire(const Node& wire_list, const Placer& place, const LayerTable& layers,
              const std::optional<std::int32_t>& number, const std::string& name, routing::RoutePreview& route,
              SessionReadResult& result) {
  const Node* wire = &wire_list;
  // An arc takes precedence: if the wire also holds a path, that path is not read here, and
  // ReadSession counts it as unread.
  if (const Node* qarc = wire->Find("qarc")) {
    if (!number) {
      ++result.wires_on_unknown_nets;
      return false;
    }
    // Head, layer and width make three children and three points of two coordinates make six, nine
    // in all.
    if (qarc->children.size() != 9) {
      ++result.arcs_unread;
      Report(result.diagnostics, "SES_ARC_UNREADABLE",
             "an arc on net " + name + " does not have a layer, a width and three points", qarc->location);
      return false;
    }
    const auto layer = layers.find(TextAt(*qarc, 1));
    if (layer == layers.end()) {
      ++result.wires_on_unknown_layers;
      return false;
    }
    const std::optional<std::int64_t> width = place.X(*qarc, 2);
    const std::optional<Point> start = place.At(*qarc, 3);
    const std::optional<Point> end = place.At(*qarc, 5);
    const std::optional<Point> centre = place.At(*qarc, 7);
    std::optional<Point> mid;
    // The session gives the centre, but a route arc is built from its start, a point on it and its
    // end, so a grid point between the ends has to be found. For an arc from (5,0) to (0,5) about
    // (0,0), both (4,3) and (3,4) would do.
    if (width && start && end && centre) mid = geometry::LatticeMidOfMinorArc(*start, *end, *centre, kMidSearchBound);
    if (mid) {
      const routing::RouteArcConstructionResult arc =
          routing::ConstructRouteArc(*start, *mid, *end, layer->second, *width, *number);
      if (arc.Valid()) {
        route.arcs.push_back(arc.arc);
        ++result.arcs;
        return true;
      }
    }
    // An unreadable number, a missing middle point and an arc refused by ConstructRouteArc all end
    // here, so the arc is counted and reported once.
    ++result.arcs_unread;
    Report(result.diagnostics, "SES_ARC_UNREADABLE",
           "an arc on net " + name +
               " cannot be stated by three integer points: its ends are not equidistant from its centre, it is "
               "half a turn or more, or no grid point lies on it between its ends",
           qarc->location);
    return false;
  }
  const Node* path = wire->Find("path");
  if (path == nullptr) {
    ++result.wires_of_other_shapes;
    return false;
  }
  // Head, layer and width fill the first three children; without a fourth there is no coordinate
  // at all.
  if (path->children.size() < 4) {
    Report(result.diagnostics, "SES_BAD_COORDINATE", "a wire on net " + name + " has no coordinates",
           path->location);
    return false;
  }
  if (!number) {
    ++result.wires_on_unknown_nets;
    return false;
  }
  const auto layer = layers.find(TextAt(*path, 1));
  if (layer == layers.end()) {
    ++result.wires_on_unknown_layers;
    return false;
  }
  const std::optional<std::int64_t> width = place.X(*path, 2);
  if (!width) {
    Report(result.diagnostics, "SES_BAD_WIDTH", "a wire on net " + name + " has an unreadable width",
           path->location);
    return false;
  }
  // After those three children, whole x and y pairs keep the total odd: two points give 3 + 4 = 7.
  // An even total such as 6 means a coordinate without its partner.
  if (path->children.size() % 2 == 0) {
    Report(result.diagnostics, "SES_ODD_PATH", "a wire on net " + name + " has an odd number of coordinates",
           path->location);
    return false;
  }
  // The points are gathered before a segment is added, so a bad coordinate halfway through leaves
  // no part of the wire in the route.
  std::vector<Point> points;
  bool placed = true;
  for (std::size_t i = 3; i + 1 < path->children.size(); i += 2) {
    const std::optional<Point> point = place.At(*path, i);
    if (!point) {
      placed = false;
      break;
    }
    points.push_back(*point);
  }
  if (!placed) {
    Report(result.diagnostics, "SES_BAD_COORDINATE",
           "a wire on net " + name + " has a coordinate that could not be placed", path->location);
    return false;
  }
  result.wire_points += points.size();
  const std::uint64_t segments_before = result.segments;
  // A path of one point never enters this loop and ends as a dot below.
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Repeated neighbours make no zero-length segment: A, A, B gives the one segment A-B.
    if (points[i - 1] == points[i]) continue;
    route.segments.push_back(routing::RouteSegment{points[i - 1], points[i], layer->second, *width, *number});
    ++result.segments;
  }
  if (result.segments == segments_before) {
    // Another tool lays such a wire as a dot as wide as the wire, which can
    // break a clearance; read as nothing, it would be judged clean.
    Report(result.diagnostics, "SES_DOT_WIRE",
           "a wire on net " + name +
               " has no length (its points all stand at one place): a dot of copper this reader does not place",
           path->location);
    return false;
  }
  return true;
}

// What a short via list gives of its place, as written: " (given: 140000)".
std::string GivenPosition(const Node& via) {
  // Starts behind the head and the padstack name. Nested lists read as empty text and are passed
  // over; if nothing is left, the message gets no parenthesis.
  std::string given;
  for (std::size_t i = 2; i < via.children.size(); ++i) {
    const std::string_view text = TextAt(via, i);
    if (text.empty()) continue;
    given += (given.empty() ? "" : " ") + std::string(text);
  }
  return given.empty() ? std::string() : " (given: " + given + ")";
}

// Reads one via into the route, or counts or reports why not.
void ReadVia(const Node& via_list, const Placer& place, const PadstackTable& padstacks,
             const routing::RoutingStackup& stackup, const std::optional<std::int32_t>& number, const std::string& name,
             std::int64_t via_drill_nm, routing::RoutePreview& route, SessionReadResult& result) {
  const Node* via = &via_list;
  // Head, padstack, x and y make the four children needed.
  if (via->children.size() < 4) {
    // A via is copper of the route all the same: dropped in silence, the
    // session would read as whole with a hole of its net missing.
    Report(result.diagnostics, "SES_BAD_VIA",
           "a via on net " + name + " does not have a padstack, an x and a y" + GivenPosition(*via),
           via->location);
    return;
  }
  if (!number) {
    ++result.vias_on_unknown_nets;
    return;
  }
  // Tested apart from the placing below, because Placer gives nothing both for text that is not a
  // number and for a number the scale refuses, and the two get different messages.
  bool readable = true;
  for (std::size_t i = 2; i <= 3; ++i) {
    const Node* element = via->At(i);
    readable = readable && element != nullptr && element->IsAtom() &&
               std::holds_alternative<Number>(ParseNumber(element->text));
  }
  if (!readable) {
    Report(result.diagnostics, "SES_BAD_VIA", "a via on net " + name + " has an unreadable position",
           via->location);
    return;
  }
  const std::optional<Point> centre = place.At(*via, 2);
  if (!centre) {
    Report(result.diagnostics, "SES_BAD_VIA", "a via on net " + name + " could not be placed", via->location);
    return;
  }
  const auto padstack = padstacks.find(TextAt(*via, 1));
  // A padstack without a readable circle is not in the table; a via on it is still added, with a
  // diameter of 0.
  const std::int64_t diameter = padstack == padstacks.end() ? 0 : padstack->second;
  // The drill comes from the caller, not from the session, and the via spans front to back
  // whatever layers its padstack names.
  route.vias.push_back(
      routing::RouteVia{*centre, diameter, via_drill_nm, *number, stackup.Front(), stackup.Back()});
  ++result.vias;
}

}  // namespace

// The route is built in a local and moved into the result at the very end, so an early return
// carries diagnostics and perhaps a via diameter, but no copper.
SessionReadResult ReadSession(std::string_view text, const Board& board, const ImportContext& /*context*/,
                              std::int64_t via_drill_nm, const ParseLimits& limits) {
  SessionReadResult result;
  // The quoting rules may be declared inside the session itself, so a first parse with assumed
  // rules has to find them before a second can apply them.
  LexicalPolicy first_policy = LexicalPolicy::Default();
  first_policy.space_in_quoted_tokens = true;
  ParseResult parsed = Parse(text, limits, first_policy);
  if (parsed.root) {
    const Node* holder = nullptr;
    // The parser record is accepted under the root or under routes, and the root's wins if both
    // have one.
    if (parsed.root->Find("parser") != nullptr) {
      holder = &*parsed.root;
    } else if (const Node* routes = parsed.root->Find("routes"); routes != nullptr && routes->Find("parser")) {
      holder = routes;
    }
    if (holder != nullptr) {
      const std::variant<DeclaredPolicy, Diagnostic> declared = ReadDeclaredPolicy(*holder);
      if (const DeclaredPolicy* policy = std::get_if<DeclaredPolicy>(&declared)) {
        ParseResult again = Parse(text, limits, policy->policy);
        // If the second parse gives no root, the first tree stays in use. Once it is replaced,
        // `holder` points into a tree that is gone and must not be used.
        if (again.root) parsed = std::move(again);
      }
    }
  }
  if (!parsed.root) {
    result.diagnostics = std::move(parsed.diagnostics);
    // A failed parse that brings no diagnostic of its own gets this one, so the caller is not left
    // with an empty route and no reason.
    if (result.diagnostics.empty()) {
      Report(result.diagnostics, "SES_PARSE_FAILED", "the session could not be parsed", SourceLocation{});
    }
    return result;
  }
  // Taken only after the tree can no longer be replaced; the node pointers below all point into
  // it.
  const Node& root = *parsed.root;
  if (root.Head() != "session") {
    Report(result.diagnostics, "SES_NOT_A_SESSION",
           "the document head is " + std::string(root.Head()) + " and not session", root.location);
    return result;
  }
  const Node* routes = root.Find("routes");
  if (routes == nullptr) {
    Report(result.diagnostics, "SES_NO_ROUTES", "the session has no routes section", root.location);
    return result;
  }
  const std::optional<UnitScale> scale = ScaleOf(*routes, result.diagnostics);
  if (!scale) return result;
  const Placer place{*scale};

  PadstackTable padstacks;
  if (const Node* library = routes->Find("library_out")) {
    for (const Node* padstack : library->FindAll("padstack")) {
      if (padstack->children.size() < 2) continue;
      const Node* circle = nullptr;
      // The first shape with a circle decides the diameter, under either spelling of the head.
      for (const Node* shape : padstack->FindAll("shape")) {
        circle = shape->Find("circ");
        if (circle == nullptr) circle = shape->Find("circle");
        if (circle != nullptr) break;
      }
      // The diameter is child 2, behind the head and the layer.
      if (circle == nullptr || circle->children.size() < 3) continue;
      const std::optional<std::int64_t> diameter = place.X(*circle, 2);
      if (!diameter) continue;
      // Assignment lets the last of several padstacks with one name win, and `via_diameter_nm`
      // likewise keeps the last diameter read.
      padstacks[std::string(TextAt(*padstack, 1))] = *diameter;
      result.via_diameter_nm = *diameter;
    }
  }

  const routing::RoutingStackup stackup = routing::RoutingStackupForBoard(board);
  LayerTable layers;
  // A layer is known by the board's own name for it, and its position in the stackup becomes the
  // routing layer.
  for (std::uint64_t i = 0; i < stackup.Count(); ++i) {
    layers.emplace(stackup.Names()[i], routing::MakeRoutingLayer(i));
  }
  std::map<std::string, std::int32_t, std::less<>> net_numbers;
  // Unlike the padstack table, emplace keeps the first number when a name comes twice.
  for (const Net& net : board.nets) net_numbers.emplace(net.name, net.number);

  const Node* network = routes->Find("network_out");
  if (network == nullptr) {
    Report(result.diagnostics, "SES_NO_NETWORK_OUT", "the routes section has no network_out", routes->location);
    return result;
  }
  routing::RoutePreview route;
  for (const Node* net : network->FindAll("net")) {
    if (net->children.size() < 2) continue;
    ++result.nets;
    const std::string name(TextAt(*net, 1));
    // A name the board lacks does not end the net: its wires and vias are still visited with an
    // empty number, so that they are counted as left out.
    const auto found = net_numbers.find(name);
    const std::optional<std::int32_t> number =
        found == net_numbers.end() ? std::nullopt : std::optional<std::int32_t>(found->second);

    for (const Node* wire : net->FindAll("wire")) {
      ++result.wires;
      // One shape is read from a wire; any other is copper left unread.
      const std::size_t shapes = wire->FindAll("qarc").size() + wire->FindAll("path").size();
      // The test also keeps the unsigned subtraction from wrapping when a wire has neither shape.
      // A wire with one arc and one path adds 1 here, and another 1 below if the arc cannot be
      // read.
      if (shapes > 1) result.copper_unread += shapes - 1;
      if (!ReadWire(*wire, place, layers, number, name, route, result)) ++result.copper_unread;
    }

    for (const Node* via : net->FindAll("via")) {
      // ReadVia returns nothing, so growth of the list is the sign that the via was placed.
      const std::size_t vias_before = route.vias.size();
      ReadVia(*via, place, padstacks, stackup, number, name, via_drill_nm, route, result);
      if (route.vias.size() == vias_before) ++result.copper_unread;
    }
  }
  result.route = std::move(route);
  return result;
}

}  // namespace router::specctra
