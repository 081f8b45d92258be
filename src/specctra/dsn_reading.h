#pragma once

// The working state of one DSN reading, shared by the section readers
// (structure, library, placement and network, footprints); none of it
// leaves the reader.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "specctra/dsn_import.h"
#include "specctra/dsn_numbers.h"
#include "specctra/dsn_parser.h"

namespace router::specctra::reading {

// Turns coordinate atoms into board nanometres; y is negated. Any failure
// (not a number, inexact, out of range) is a plain false.
struct Converter {
  const UnitScale& scale;

  [[nodiscard]] bool X(const Node* node, std::int64_t& out) const;
  [[nodiscard]] bool Y(const Node* node, std::int64_t& out) const;
};

// The text of element i when the node and that element exist and it is an
// atom; otherwise empty.
[[nodiscard]] std::string AtomValue(const Node* node, std::size_t i);

// Thousandths of a degree of an angle atom, refused when digits beyond the
// third decimal are not zero.
enum class AngleStatus { Ok, Invalid, Overflow, Inexact };
[[nodiscard]] AngleStatus ReadAngle(std::string_view text, std::int64_t& millidegrees);

struct KeepoutShape {
  std::string layer;
  bool circle = false;
  std::int64_t diameter = 0;
  std::int64_t centre_x = 0;
  std::int64_t centre_y = 0;
  std::vector<Point> points;
  SourceLocation location;
};

// Empty when the shape was read, else a finding code with its detail in
// `message`.
[[nodiscard]] std::string ReadKeepoutShape(const Node& record, const Converter& converter, KeepoutShape& shape,
                                           std::string& message);
// Reads a keepout record's shape for `construct`; a refused shape, or one on
// a layer that is not a mapped signal layer, blocks and gives false.
struct Reading;
[[nodiscard]] bool ReadAdmittedKeepout(Reading& reading, const Node& record, const char* construct,
                                       KeepoutShape& shape);
// A keep-out of tracks and vias on one layer; footprints may stand on it.
[[nodiscard]] Keepout RoutingKeepout(std::string layer, std::vector<Point> outline, std::string label);
// The outline on the board: a circle by its circumscribed square, a polygon
// by its points; with a footprint, mirrored on the back and placed.
[[nodiscard]] std::vector<Point> KeepoutPolygon(const KeepoutShape& shape, const Board& board,
                                                const Footprint* footprint, bool front);

struct PadstackShape {
  std::string layer;
  std::string kind;  // "circle", "rect", "oval" or "roundrect"
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t centre_x = 0;
  std::int64_t centre_y = 0;
  std::vector<Point> points;  // "roundrect" only
};

// Whether a pad of this shape is read as its polygon, drawn about its pin
// (a polygon drawn off its pin, or one its box does not stand for, that
// holds a rectangle about the pin), rather than as its box.
[[nodiscard]] bool PolygonReadAsDrawn(const PadstackShape& shape);

struct PadstackDefinition {
  std::string name;
  std::vector<PadstackShape> shapes;
};

struct ImagePin {
  std::string padstack;
  std::string id;  // as written, "@" suffix included
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t rotation = 0;
  SourceLocation location;
};

struct ImageDefinition {
  std::string name;
  std::vector<ImagePin> pins;
  std::vector<KeepoutShape> keepouts;
};

struct Placement {
  std::string image;
  std::string reference;
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool front = true;
  std::int64_t rotation = 0;
  SourceLocation location;
};

struct PinNet {
  std::int32_t net = 0;
  std::string name;
  SourceLocation location;  // the pin element that claimed it
};

struct Reading {
  ReadResult result;
  Board board;
  ImportContext context;
  const Node* root = nullptr;
  std::optional<UnitScale> scale;
  std::map<std::string, PadstackDefinition> padstacks;
  std::map<std::string, ImageDefinition> images;
  std::vector<Placement> placements;
  std::map<std::string, PinNet> pin_map;
  std::vector<std::string> pin_claims;  // the pin map's keys in the order claimed
  std::set<std::string> pads_made;      // reference + "-" + pin id of every pad on the board

  [[nodiscard]] Converter Convert() const { return Converter{*scale}; }
  void Record(std::string construct, Disposition disposition, std::string code, std::string detail,
              SourceLocation location);
  void Block(std::string construct, std::string code, std::string detail, SourceLocation location);
  // Whether a layer name of a keep-out or padstack shape is a mapped signal layer.
  [[nodiscard]] bool LayerMapped(std::string_view name) const;
};

// What a record may hold: every child list whose head is not in `known`
// blocks with "DSN_CAP_CONSTRUCT_UNKNOWN", and every child list after the
// first of a head in `single` with "DSN_CAP_RECORD_REPEATED", each under
// `path` + "." + its head. A list the reader passed over would take what it
// says of the copper with it, unseen (a misspelled keep-out, a second rule).
void CheckLists(Reading& reading, const Node& record, std::string_view path,
                std::initializer_list<std::string_view> known, std::initializer_list<std::string_view> single);

// A clearance between two kinds of object, (clearance V (type T)). The
// router holds one clearance between all copper, so a typed clearance no
// wider than the one the copper is held to (`held_nm`, named `held_name`)
// is met by it and, when `held_detail` is given, recorded with that detail;
// a wider one, or one with nothing held (`held` false), cannot be applied:
// it blocks rather than let copper come closer than the design allows.
void CheckTypedClearance(Reading& reading, const Node& clearance, const std::string& construct, bool held,
                         std::int64_t held_nm, const std::string& held_name, const char* held_detail);

// Each returns false when the reading must stop.
[[nodiscard]] bool ReadUnits(Reading& reading);
[[nodiscard]] bool ReadStructure(Reading& reading);
[[nodiscard]] bool ReadLibrary(Reading& reading);
[[nodiscard]] bool ReadPlacement(Reading& reading);
[[nodiscard]] bool ReadNetwork(Reading& reading);
void ReadWiringAndPlanes(Reading& reading);
void BuildFootprints(Reading& reading);
void CheckNetworkPins(Reading& reading);
void Publish(Reading& reading);

}  // namespace router::specctra::reading
