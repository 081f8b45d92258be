#pragma once

// Reads a .kicad_pcb board into a router::Board. What the router does not
// model is passed over; what it reads but cannot honour fully is left on the
// board as CapabilityIssue findings. Malformed content that the reader needs
// throws ParseError with the line and column of the list that holds it.
//
// Lengths are exact: millimetre text becomes nanometres by integer
// arithmetic, so a board read twice gives identical coordinates.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "kicad/sexpr_parser.h"

namespace router::kicad {

// KiCad's own boards stay far below this; a larger file, or a device that
// never ends, is refused rather than read until memory runs out.
inline constexpr std::uint64_t kMaxBoardFileBytes = std::uint64_t{1} << 30;

struct KicadReader {
  // Throws std::runtime_error when the file cannot be opened or read (the
  // message names the path and the system's reason) or is larger than
  // kMaxBoardFileBytes, and what Parse throws with the path put in front.
  [[nodiscard]] Board Read(const std::filesystem::path& path) const;
  // Throws ParseError.
  [[nodiscard]] Board Parse(std::string_view text) const;
};

// ---- Accessors and numbers shared by the reader's steps ----

// The text of the list's item at `index`; a missing item or a list there
// throws "expected atom at index N" at the list's location.
[[nodiscard]] const std::string& Atom(const SExpression& list, std::size_t index);
// An optional minus sign and decimal digits, in the signed 64-bit range.
[[nodiscard]] std::int64_t ParseInteger(std::string_view text, SourceLocation location);
// ParseInteger for the 32-bit fields (versions, layer ordinals, net
// numbers): a value beyond them is refused as an invalid integer, not wrapped.
[[nodiscard]] std::int32_t ParseInteger32(std::string_view text, SourceLocation location);
// Decimal text with at most `decimals` significant fraction digits, scaled
// by 10^decimals (6: millimetres to nanometres, 3: degrees to thousandths).
// Never rounds: a non-zero digit past the precision throws.
[[nodiscard]] std::int64_t ParseFixed(std::string_view text, int decimals, SourceLocation location);
// Degrees to thousandths of a degree, rounded to the nearest thousandth,
// halves away from zero: editors write angles such as 33.6901 that no
// thousandth expresses, and refusing the board for them helps no one. Whole
// turns are dropped, keeping the sign: the result lies strictly between
// -360000 and 360000, and an angle within one turn is kept as written.
[[nodiscard]] std::int64_t ParseAngle(std::string_view text, SourceLocation location);
// A ratio from 0 to 1 in parts per million, rounded up at the last unit;
// none when the node is no such ratio. Never throws.
[[nodiscard]] std::optional<std::uint32_t> RatioPartsPerMillion(const SExpression& node);
// x from item 1, y from item 2, millimetres, at the list's location; each
// within ±2147.483647 mm (KiCad's own range), else ParseError.
[[nodiscard]] Point ParsePoint(const SExpression& list);
// Item 1 of the first child "layer"; empty when there is none.
[[nodiscard]] std::string ParseLayer(const SExpression& list);
// The child "width", else the "width" of the child "stroke", else 0.
[[nodiscard]] std::int64_t ParseWidth(const SExpression& list);
// A board drawing: start, mid and end points when present, or the "xy"
// points of its "pts" child instead.
[[nodiscard]] Graphic ParseGraphic(const SExpression& list, GraphicKind kind);
// A "gr_text" (no footprint) or an "fp_text" of `footprint` on a copper
// layer as the filled box its glyphs stay within, in board coordinates; a
// footprint's text as the square around its anchor that holds that box in
// any orientation. None for text on other layers, hidden footprint text or
// text without characters.
[[nodiscard]] std::optional<Graphic> CopperTextBox(const Board& board, const SExpression& list,
                                                   const Footprint* footprint);
// A "gr_circle" or "fp_circle" on a copper layer as the polygon around it
// (its own frame), with its stroke width and fill; none on other layers or
// for a radius below 1 nm.
[[nodiscard]] std::optional<Graphic> CopperCircle(const SExpression& list);
// Appends the drawings (fp_line, fp_arc, fp_rect as a polygon, fp_poly,
// fp_circle as the polygon around it) and texts of one "footprint" list that
// lie on copper layers to the board's graphics, in board coordinates.
void AddFootprintCopperDrawings(const SExpression& list, const Footprint& footprint, Board& board);

// ---- The reader's steps ----

// One "footprint" list, everything in the footprint frame; pad rotations are
// relative to the footprint.
[[nodiscard]] Footprint ParseFootprint(const SExpression& list);

// The prohibitions of a rule area, each true when the file says not_allowed.
struct RuleArea {
  bool no_tracks = false;
  bool no_vias = false;
  bool no_pads = false;
  bool no_copperpour = false;
  bool no_footprints = false;
};

// A "zone" list as a copper zone record; the intake sets its label.
[[nodiscard]] Zone ParseZone(const SExpression& list);
// Present exactly when the zone has a "keepout" child.
[[nodiscard]] std::optional<RuleArea> ParseRuleArea(const SExpression& list);
// The list's child headed `entry` has the atom "not_allowed" as item 1.
[[nodiscard]] bool Forbids(const SExpression& list, std::string_view entry);
// Copper wildcards ("*.Cu", "F&B.Cu", "*.In.Cu") expand over the board's
// copper layers; `fallback_label` names the keepout when the zone has no name.
// The keepout takes `outline` and the zone's holes.
[[nodiscard]] Keepout MakeKeepout(const Board& board, const Zone& zone, const RuleArea& area,
                                  std::vector<Point> outline, const std::string& fallback_label);
// Appends the board's copper zones and the keepouts of its rule areas (board
// level and inside footprints) with their notes. The root's j-th "footprint"
// list belongs to the board's j-th footprint, already read.
void ReadZonesAndRuleAreas(const SExpression& root, Board& board);

// Gives every net name in use a number (names without one take the smallest
// free numbers in byte order of name), completes the net list, sorts it by
// number (stably) and writes the numbers into items that carry only a name.
void AssignNetIds(Board& board);

}  // namespace router::kicad
