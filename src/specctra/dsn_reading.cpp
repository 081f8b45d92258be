/*
 * Supplies the shared steps the section readers are built from: turning atoms into exact
 * nanometres or millidegrees, checking which lists a record holds, and taking a keep-out from
 * parsed record to board object. A keep-out goes through ReadAdmittedKeepout, which parses it and
 * checks its layer, then KeepoutPolygon, which places it, then RoutingKeepout, which wraps the
 * outline. Problems gather in the one report inside Reading, and Publish hands over the board only
 * if that report is not blocked.
 */
#include "specctra/dsn_reading.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "core/saturating.h"

namespace router::specctra::reading {

namespace {

// Common path of Converter's X and Y, with the flag picking the axis. A missing node, a list, a
// malformed number and a value the scale refuses all give false, and out is then left as it was.
bool Convert(const UnitScale& scale, const Node* node, bool y, std::int64_t& out) {
  if (node == nullptr || !node->IsAtom()) return false;
  const std::variant<Number, NumberError> number = ParseNumber(node->text);
  const Number* value = std::get_if<Number>(&number);
  if (value == nullptr) return false;
  const std::variant<std::int64_t, UnitError> converted = y ? scale.ToBoardY(*value) : scale.ToBoardX(*value);
  const std::int64_t* nanometres = std::get_if<std::int64_t>(&converted);
  if (nanometres == nullptr) return false;
  out = *nanometres;
  return true;
}

}  // namespace

bool Converter::X(const Node* node, std::int64_t& out) const { return Convert(scale, node, false, out); }

bool Converter::Y(const Node* node, std::int64_t& out) const { return Convert(scale, node, true, out); }

// Looks only at the direct child lists, not at atoms or deeper levels. A head in known but not in
// single may repeat freely; one in both blocks from its second occurrence on, so three of them
// give two reports.
void CheckLists(Reading& reading, const Node& record, std::string_view path,
                std::initializer_list<std::string_view> known, std::initializer_list<std::string_view> single) {
  const auto among = [](std::initializer_list<std::string_view> heads, std::string_view head) {
    return std::find(heads.begin(), heads.end(), head) != heads.end();
  };
  std::set<std::string_view> seen;
  for (const Node& child : record.children) {
    if (child.IsAtom()) continue;
    const std::string_view head = child.Head();
    const std::string construct = std::string(path) + "." + std::string(head);
    if (!among(known, head)) {
      reading.Block(construct, "DSN_CAP_CONSTRUCT_UNKNOWN",
                    "(" + std::string(head) + " ...) is not a construct this reader knows, and what it says of the "
                    "board would be lost",
                    child.location);
    } else if (among(single, head) && !seen.insert(head).second) {
      reading.Block(construct, "DSN_CAP_RECORD_REPEATED",
                    "(" + std::string(head) + " ...) is stated more than once and only one is read",
                    child.location);
    }
  }
}

// Here held says whether a wider rule exists to cover the typed clearance, and held_nm is its
// width. Equal widths pass, since the held clearance already keeps that distance. A null
// held_detail accepts the clearance without an entry in the report.
void CheckTypedClearance(Reading& reading, const Node& clearance, const std::string& construct, bool held,
                         std::int64_t held_nm, const std::string& held_name, const char* held_detail) {
  const std::string type = AtomValue(clearance.Find("type"), 1);
  std::int64_t value = 0;
  if (!reading.Convert().X(clearance.At(1), value)) {
    reading.Block(construct, "DSN_NUM_INEXACT", "the " + type + " clearance does not convert exactly",
                  clearance.location);
    return;
  }
  if (!held) {
    reading.Block(construct, "DSN_CAP_TYPED_CLEARANCE_UNSUPPORTED",
                  "the " + type + " clearance of " + std::to_string(value) +
                      " nm cannot be applied: clearances by object type are not modelled and no general clearance "
                      "holds the copper",
                  clearance.location);
    return;
  }
  if (value > held_nm) {
    reading.Block(construct, "DSN_CAP_TYPED_CLEARANCE_UNSUPPORTED",
                  "the " + type + " clearance of " + std::to_string(value) + " nm is wider than " + held_name + " (" +
                      std::to_string(held_nm) + " nm), and clearances by object type are not modelled",
                  clearance.location);
    return;
  }
  if (held_detail != nullptr) {
    reading.Record(construct, Disposition::IgnoredMetadata, "", held_detail, clearance.location);
  }
}

// An absent node, a missing element and a list in that place all read as empty text, which lets
// callers chain this onto Find without a null test.
std::string AtomValue(const Node* node, std::size_t i) {
  if (node == nullptr) return {};
  const Node* element = node->At(i);
  if (element == nullptr || !element->IsAtom()) return {};
  return element->text;
}

// Scales by 1000 first, then takes off one decimal digit per fraction digit: 22.5 has mantissa 225
// and one fraction digit, so 225000 becomes 22500. Anything finer than a millidegree is cut off
// and reported as Inexact with the truncated value still written: 0.0005 goes 5000, 500, 50, 5, 0.
// Invalid and Overflow leave millidegrees alone.
AngleStatus ReadAngle(std::string_view text, std::int64_t& millidegrees) {
  const std::variant<Number, NumberError> parsed = ParseNumber(text);
  const Number* number = std::get_if<Number>(&parsed);
  if (number == nullptr) return AngleStatus::Invalid;
  std::int64_t value = 0;
  if (!CheckedMultiply(number->mantissa, 1000, value)) return AngleStatus::Overflow;
  bool exact = true;
  for (std::uint32_t i = 0; i < number->fraction_digits; ++i) {
    if (value % 10 != 0) exact = false;
    value /= 10;
  }
  millidegrees = value;
  return exact ? AngleStatus::Ok : AngleStatus::Inexact;
}

// Returns an empty code on success, otherwise the code, with its message set. The shape may be
// partly filled on failure and points are appended, so it needs a fresh shape for each record.
// When a record holds both forms, the circle wins.
std::string ReadKeepoutShape(const Node& record, const Converter& converter, KeepoutShape& shape,
                             std::string& message) {
  shape.location = record.location;
  if (const Node* circle = record.Find("circle")) {
    shape.circle = true;
    shape.layer = AtomValue(circle, 1);
    if (!converter.X(circle->At(2), shape.diameter)) {
      message = "a keepout diameter does not convert exactly";
      return "DSN_NUM_INEXACT";
    }
    if (shape.diameter <= 0) {
      // A square of no size, or turned inside out, would keep nothing out.
      message = "a keepout circle has no positive diameter";
      return "DSN_CAP_KEEPOUT_UNSUPPORTED";
    }
    // The centre may be left out, but only as a pair; with neither coordinate it stays as the
    // shape was handed in.
    if (circle->At(4) != nullptr) {
      if (!converter.X(circle->At(3), shape.centre_x) || !converter.Y(circle->At(4), shape.centre_y)) {
        message = "a keepout centre does not convert exactly";
        return "DSN_NUM_INEXACT";
      }
    } else if (circle->At(3) != nullptr) {
      message = "a keepout circle has an X coordinate without a Y coordinate";
      return "DSN_CAP_KEEPOUT_UNSUPPORTED";
    }
    return {};
  }
  if (const Node* polygon = record.Find("polygon")) {
    shape.circle = false;
    shape.layer = AtomValue(polygon, 1);
    const std::size_t elements = polygon->children.size();
    // Three leading elements plus pairs make an odd count, and three pairs make 9; with 10
    // elements one coordinate would lack its partner.
    if (elements % 2 == 0 || elements < 9) {
      message = "a keepout polygon needs at least three complete coordinate pairs";
      return "DSN_CAP_KEEPOUT_UNSUPPORTED";
    }
    for (std::size_t i = 3; i + 1 < elements; i += 2) {
      Point point;
      if (!converter.X(polygon->At(i), point.x) || !converter.Y(polygon->At(i + 1), point.y)) {
        message = "a keepout polygon coordinate does not convert exactly";
        return "DSN_NUM_INEXACT";
      }
      shape.points.push_back(point);
    }
    // A closing point that repeats the first is dropped, so A, B, C, A becomes a triangle; the
    // size test keeps at least three entries.
    if (shape.points.size() > 3 && shape.points.back() == shape.points.front()) shape.points.pop_back();
    return {};
  }
  message = "a keepout is neither a circle nor a polygon";
  return "DSN_CAP_KEEPOUT_UNSUPPORTED";
}

std::vector<Point> KeepoutPolygon(const KeepoutShape& shape, const Board& board, const Footprint* footprint,
                                  bool front) {
  const auto place = [&](Point point) {
    if (footprint == nullptr) return point;
    // The mirror for the back comes before the footprint places the point, because it acts in the
    // image's own frame. INT64_MIN has no positive counterpart, so it is clamped.
    if (!front) point.x = point.x == INT64_MIN ? INT64_MAX : -point.x;
    return board.FootprintBoardPosition(*footprint, point);
  };
  if (!shape.circle) {
    std::vector<Point> outline;
    outline.reserve(shape.points.size());
    for (const Point& point : shape.points) outline.push_back(place(point));
    return outline;
  }
  // Only the centre is placed, since a circle is the same at any angle, and the square stays
  // aligned with the board's axes. Centre (1000, 2000) with diameter 5 gives r = 3 and a square
  // from (997, 1997) to (1003, 2003).
  const Point centre = place(Point{shape.centre_x, shape.centre_y});
  // Half the side rounded up, so that the square never falls inside the circle.
  const std::int64_t r = shape.diameter / 2 + shape.diameter % 2;
  const std::int64_t left = SaturatingAdd(centre.x, -r);
  const std::int64_t right = SaturatingAdd(centre.x, r);
  const std::int64_t top = SaturatingAdd(centre.y, -r);
  const std::int64_t bottom = SaturatingAdd(centre.y, r);
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

bool ReadAdmittedKeepout(Reading& reading, const Node& record, const char* construct, KeepoutShape& shape) {
  std::string message;
  const std::string code = ReadKeepoutShape(record, reading.Convert(), shape, message);
  if (!code.empty()) {
    reading.Block(construct, code, message, record.location);
    return false;
  }
  if (!reading.LayerMapped(shape.layer)) {
    // A keep-out on a layer no copper lies on would keep nothing out.
    reading.Block(construct, "DSN_CAP_KEEPOUT_UNSUPPORTED", "keepout layer " + shape.layer + " is not a mapped signal layer",
                  record.location);
    return false;
  }
  return true;
}

Keepout RoutingKeepout(std::string layer, std::vector<Point> outline, std::string label) {
  Keepout keepout;
  keepout.layers = {std::move(layer)};
  keepout.outline = std::move(outline);
  keepout.label = std::move(label);
  keepout.no_tracks = true;
  keepout.no_vias = true;
  keepout.no_footprints = false;
  return keepout;
}

void Reading::Record(std::string construct, Disposition disposition, std::string code, std::string detail,
                     SourceLocation location) {
  result.report.capabilities.Record(std::move(construct), disposition, std::move(code), std::move(detail), location);
}

// Only records the problem; it does not stop the reader, so callers have to return or continue
// themselves.
void Reading::Block(std::string construct, std::string code, std::string detail, SourceLocation location) {
  Record(std::move(construct), Disposition::Blocking, std::move(code), std::move(detail), location);
}

// Answers false for every name until ReadLayers has filled layer_map.
bool Reading::LayerMapped(std::string_view name) const {
  for (const LayerMapEntry& entry : context.layer_map) {
    if (entry.dsn_name == name) return true;
  }
  return false;
}

}  // namespace router::specctra::reading
