#include "kicad/kicad_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "core/platform.h"
#include "geometry/circular_arc.h"

namespace router::kicad {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

bool IsDigit(char byte) { return byte >= '0' && byte <= '9'; }

bool AllDigits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char byte : text) {
    if (!IsDigit(byte)) {
      return false;
    }
  }
  return true;
}

// Shared by ParseFixed and ParseAngle: with `round_excess` the digits past
// the precision round the last unit (halves away from zero) instead of being
// refused.
std::int64_t ParseScaled(std::string_view text, int decimals, SourceLocation location, bool round_excess) {
  if (text.empty()) {
    throw ParseError(location, "empty fixed-point number");
  }
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) {
      throw ParseError(location, "invalid fixed-point number");
    }
  }
  const std::size_t stop = text.find('.');
  std::string_view integer_part = text.substr(0, stop);
  std::string_view fraction = stop == std::string_view::npos ? std::string_view{} : text.substr(stop + 1);
  if (stop != std::string_view::npos && integer_part.empty()) {
    throw ParseError(location, "fixed-point number needs an integer part");
  }
  bool round_up = false;
  const auto precision = static_cast<std::size_t>(decimals);
  if (fraction.size() > precision) {
    const std::string_view excess = fraction.substr(precision);
    if (round_excess) {
      if (!AllDigits(excess)) {
        throw ParseError(location, "invalid fixed-point fraction");
      }
      round_up = excess.front() >= '5';
    } else {
      for (char byte : excess) {
        if (byte != '0') {
          throw ParseError(location, "number exceeds supported fixed-point precision");
        }
      }
    }
    fraction = fraction.substr(0, precision);
  }
  const std::int64_t whole = ParseInteger(integer_part, location);
  if (integer_part.front() == '-') {
    throw ParseError(location, "unexpected sign in fixed-point integer part");
  }
  std::int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) {
    scale *= 10;
  }
  const std::int64_t whole_limit = kInt64Max / scale;
  if (whole > whole_limit) {
    throw ParseError(location, "fixed-point number overflows internal coordinate");
  }
  std::int64_t fraction_value = 0;
  for (char byte : fraction) {
    if (!IsDigit(byte)) {
      throw ParseError(location, "invalid fixed-point fraction");
    }
    fraction_value = fraction_value * 10 + (byte - '0');
  }
  for (std::size_t i = fraction.size(); i < precision; ++i) {
    fraction_value *= 10;
  }
  if (round_up) {
    ++fraction_value;
  }
  const std::int64_t scaled_whole = whole * scale;
  if (fraction_value > kInt64Max - scaled_whole) {
    throw ParseError(location, "fixed-point number overflows internal coordinate");
  }
  const std::int64_t magnitude = scaled_whole + fraction_value;
  return negative ? -magnitude : magnitude;
}

// Files that name nets only by name (no numbered net list, or a format that
// dropped net numbers) may have a net called "12": there a lone net item is
// a name, never a number.
constexpr std::int32_t kLastNumberedNetVersion = 20259999;

bool NamesNetsOnly(const SExpression& root, std::int32_t version) {
  if (version > kLastNumberedNetVersion) {
    return true;
  }
  for (const SExpression* net : root.FindAll("net")) {
    if (net->children.size() >= 3) {
      return false;
    }
  }
  return true;
}

// The net of a track, arc or via.
void ReadCopperNet(const SExpression& item, bool names_only, std::int32_t& net, std::string& net_name) {
  const SExpression* list = item.Find("net");
  if (list == nullptr) {
    return;
  }
  if (list->children.size() >= 3) {
    net = ParseInteger32(Atom(*list, 1), list->location);
    net_name = Atom(*list, 2);
    return;
  }
  const std::string& value = Atom(*list, 1);
  if (!names_only && AllDigits(value)) {
    net = ParseInteger32(value, list->location);
  } else {
    net_name = value;
  }
}

Point PointOf(const SExpression& item, std::string_view name) {
  const SExpression* list = item.Find(name);
  return list == nullptr ? Point{} : ParsePoint(*list);
}

std::int64_t LengthOf(const SExpression& item, std::string_view name) {
  const SExpression* list = item.Find(name);
  return list == nullptr ? 0 : ParseFixed(Atom(*list, 1), 6, list->location);
}

// The drawing's "fill" token: solid or yes fill its inside; without the
// token, `otherwise`.
bool FilledOr(const SExpression& list, bool otherwise) {
  const SExpression* fill = list.Find("fill");
  if (fill == nullptr || fill->At(1) == nullptr || !fill->At(1)->is_atom) return otherwise;
  const std::string& value = fill->At(1)->text;
  return value == "solid" || value == "yes";
}

void AddIssue(Board& board, std::int32_t severity, std::string code, std::string message) {
  board.issues.push_back(CapabilityIssue{severity, std::move(code), std::move(message)});
}

// The oldest format this reader reads: from it on, parts are "footprint"
// lists. KiCad 5 (20171130) and older wrote them as "module" lists, which
// are not read, so such a board would come out with no footprints and no
// pads and look merely unrouted.
constexpr std::int32_t kFirstReadVersion = 20201115;

// Why the board's format is not one this reader reads, naming its version;
// none when it is. A board that gives no version is read unless it lists
// parts the old way.
std::optional<std::string> UnreadFormat(const SExpression& root, std::int32_t version) {
  const std::string shown =
      version == 0 ? std::string("without a format version") : "of format " + std::to_string(version);
  if (version != 0 && version < kFirstReadVersion) {
    return "board file " + shown + " is older than this reader reads (" + std::to_string(kFirstReadVersion) +
           " and later, KiCad 6 on): its footprints and pads would be lost; save it with KiCad 6 or later";
  }
  if (root.Find("module") != nullptr) {
    return "board file " + shown + " lists its footprints as \"module\", as KiCad 5 and older wrote them, " +
           "which this reader does not read; save it with KiCad 6 or later";
  }
  return std::nullopt;
}

// The newest format this reader knows: those of 2026, which name a net by
// its name alone. A later one is read as that, and may hold forms it does
// not know.
constexpr std::int32_t kNewestKnownVersion = 20261231;

std::optional<std::string> NewerFormat(std::int32_t version) {
  if (version <= kNewestKnownVersion) return std::nullopt;
  return "board file of format " + std::to_string(version) + " is newer than any this reader knows (" +
         std::to_string(kNewestKnownVersion) + " at most): it is read as the newest it knows, and what a later " +
         "KiCad added or changed may be missed or misread; check the result in KiCad";
}

std::string MillimetreText(std::int64_t length_nm) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << static_cast<double>(length_nm) / 1e6;
  return out.str();
}

// A via that does not join the two outer copper layers is blind, buried or
// micro; routing would take it as a through via, so the caller must know.
bool SpansOuterLayers(const Via& via) {
  if (via.layers.size() != 2) {
    return false;
  }
  return (via.layers[0] == "F.Cu" && via.layers[1] == "B.Cu") || (via.layers[0] == "B.Cu" && via.layers[1] == "F.Cu");
}

// A circle on Edge.Cuts is a cut-out: copper must not cross it. It becomes
// a keepout whose polygon circumscribes the circle, so nothing that stays
// outside the polygon can touch the cut.
constexpr int kCircleKeepoutSides = 32;

std::vector<Point> CircumscribedPolygon(Point centre, std::int64_t radius_nm) {
  const double pi = std::acos(-1.0);
  const double reach = std::ceil(static_cast<double>(radius_nm) / std::cos(pi / kCircleKeepoutSides)) + 1.0;
  std::vector<Point> polygon;
  polygon.reserve(kCircleKeepoutSides);
  for (int i = 0; i < kCircleKeepoutSides; ++i) {
    const double angle = 2.0 * pi * i / kCircleKeepoutSides;
    polygon.push_back(Point{centre.x + std::llround(reach * std::cos(angle)),
                            centre.y + std::llround(reach * std::sin(angle))});
  }
  return polygon;
}

struct Circle {
  Point centre;
  std::int64_t radius_nm = 0;  // rounded up
};

// A drawn circle's centre and radius; none without both points or with a
// radius below 1 nm or beyond any board.
std::optional<Circle> CircleOf(const SExpression& list) {
  const SExpression* centre_list = list.Find("center");
  const SExpression* end_list = list.Find("end");
  if (centre_list == nullptr || end_list == nullptr) return std::nullopt;
  const Point centre = ParsePoint(*centre_list);
  const Point end = ParsePoint(*end_list);
  const double radius = std::hypot(static_cast<double>(end.x - centre.x), static_cast<double>(end.y - centre.y));
  if (!(radius >= 1.0) || radius > 1e15) return std::nullopt;
  return Circle{centre, static_cast<std::int64_t>(std::ceil(radius))};
}

void ReadEdgeCircles(const SExpression& root, Board& board) {
  std::vector<std::string> copper_layers;
  for (const Layer& layer : board.layers) {
    if (layer.copper) {
      copper_layers.push_back(layer.name);
    }
  }
  std::int64_t count = 0;
  for (const SExpression* circle : root.FindAll("gr_circle")) {
    if (ParseLayer(*circle) != "Edge.Cuts") {
      continue;
    }
    const std::optional<Circle> shape = CircleOf(*circle);
    if (!shape) {
      continue;
    }
    ++count;
    Keepout keepout;
    keepout.layers = copper_layers;
    keepout.outline = CircumscribedPolygon(shape->centre, shape->radius_nm);
    keepout.label = "Edge.Cuts circle " + std::to_string(count);
    keepout.no_tracks = true;
    keepout.no_vias = true;
    keepout.no_footprints = false;
    board.keepouts.push_back(std::move(keepout));
  }
  if (count > 0) {
    AddIssue(board, 0, "KICAD_EDGE_CIRCLE_KEEPOUT",
             std::to_string(count) +
                 " Edge.Cuts circle(s) read as cut-outs: keepouts for tracks and vias on every copper layer");
  }
}

}  // namespace

const std::string& Atom(const SExpression& list, std::size_t index) {
  const SExpression* item = list.At(index);
  if (item == nullptr || !item->is_atom) {
    throw ParseError(list.location, "expected atom at index " + std::to_string(index));
  }
  return item->text;
}

std::int64_t ParseInteger(std::string_view text, SourceLocation location) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) {
    digits.remove_prefix(1);
  }
  if (!AllDigits(digits)) {
    throw ParseError(location, "invalid integer '" + std::string(text) + "'");
  }
  // Accumulate the magnitude as unsigned so that the smallest value fits.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(kInt64Max);
  std::uint64_t magnitude = 0;
  for (char byte : digits) {
    const auto digit = static_cast<std::uint64_t>(byte - '0');
    if (magnitude > (limit - digit) / 10) {
      throw ParseError(location, "invalid integer '" + std::string(text) + "'");
    }
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::int64_t>(magnitude);
}

std::int32_t ParseInteger32(std::string_view text, SourceLocation location) {
  const std::int64_t value = ParseInteger(text, location);
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    throw ParseError(location, "invalid integer '" + std::string(text) + "'");
  }
  return static_cast<std::int32_t>(value);
}

std::int64_t ParseFixed(std::string_view text, int decimals, SourceLocation location) {
  return ParseScaled(text, decimals, location, false);
}

std::int64_t ParseAngle(std::string_view text, SourceLocation location) {
  // Whole turns change nothing; reducing them keeps every angle within one
  // turn, so sums and differences of angles cannot overflow and the cosine
  // and sine of an angle keep their precision.
  constexpr std::int64_t kTurn = 360000;
  return ParseScaled(text, 3, location, true) % kTurn;
}

std::optional<std::uint32_t> RatioPartsPerMillion(const SExpression& node) {
  if (!node.is_atom || node.text.empty()) {
    return std::nullopt;
  }
  const std::string_view text = node.text;
  const std::size_t stop = text.find('.');
  if (stop == std::string_view::npos) {
    if (text == "0") {
      return 0U;
    }
    if (text == "1") {
      return 1000000U;
    }
    return std::nullopt;
  }
  if (stop != 1 || (text[0] != '0' && text[0] != '1')) {
    return std::nullopt;
  }
  const std::string_view fraction = text.substr(2);
  for (char byte : fraction) {
    if (!IsDigit(byte)) {
      return std::nullopt;
    }
  }
  std::uint32_t value = text[0] == '1' ? 1000000U : 0U;
  std::uint32_t millionths = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    millionths = millionths * 10 + (i < fraction.size() ? static_cast<std::uint32_t>(fraction[i] - '0') : 0U);
  }
  value += millionths;
  for (std::size_t i = 6; i < fraction.size(); ++i) {
    if (fraction[i] != '0') {
      ++value;
      break;
    }
  }
  if (value > 1000000U) {
    return std::nullopt;
  }
  return value;
}

Point ParsePoint(const SExpression& list) {
  const Point point{ParseFixed(Atom(list, 1), 6, list.location), ParseFixed(Atom(list, 2), 6, list.location)};
  // KiCad keeps coordinates in 32-bit nanometres, and exact geometry is
  // only defined within that range: a point beyond it is no board.
  constexpr std::int64_t kLimitNm = 2147483647;
  if (point.x < -kLimitNm || point.x > kLimitNm || point.y < -kLimitNm || point.y > kLimitNm) {
    throw ParseError(list.location, "coordinate outside -2147.483647 to 2147.483647 mm");
  }
  return point;
}

std::string ParseLayer(const SExpression& list) {
  const SExpression* layer = list.Find("layer");
  return layer == nullptr ? std::string{} : Atom(*layer, 1);
}

std::int64_t ParseWidth(const SExpression& list) {
  if (const SExpression* width = list.Find("width"); width != nullptr) {
    return ParseFixed(Atom(*width, 1), 6, width->location);
  }
  if (const SExpression* stroke = list.Find("stroke"); stroke != nullptr) {
    if (const SExpression* width = stroke->Find("width"); width != nullptr) {
      return ParseFixed(Atom(*width, 1), 6, width->location);
    }
  }
  return 0;
}

Graphic ParseGraphic(const SExpression& list, GraphicKind kind) {
  Graphic graphic;
  graphic.kind = kind;
  graphic.width = ParseWidth(list);
  graphic.layer = ParseLayer(list);
  for (std::string_view name : {"start", "mid", "end"}) {
    if (const SExpression* point = list.Find(name); point != nullptr) {
      graphic.points.push_back(ParsePoint(*point));
    }
  }
  if (const SExpression* pts = list.Find("pts"); pts != nullptr) {
    graphic.points.clear();
    for (const SExpression* xy : pts->FindAll("xy")) {
      graphic.points.push_back(ParsePoint(*xy));
    }
  }
  // Polygons drawn before the fill token existed were always filled.
  graphic.filled = FilledOr(list, kind == GraphicKind::poly);
  return graphic;
}

std::optional<Graphic> CopperCircle(const SExpression& list) {
  const std::string layer = ParseLayer(list);
  if (!layer.ends_with(".Cu")) return std::nullopt;
  const std::optional<Circle> shape = CircleOf(list);
  if (!shape) return std::nullopt;
  Graphic circle;
  circle.kind = GraphicKind::poly;
  circle.layer = layer;
  circle.width = ParseWidth(list);
  circle.filled = FilledOr(list, false);
  // The polygon around the circle: a little more copper than drawn, never less.
  circle.points = CircumscribedPolygon(shape->centre, shape->radius_nm);
  return circle;
}

std::optional<Graphic> CopperTextBox(const Board& board, const SExpression& list, const Footprint* footprint) {
  const std::string layer = ParseLayer(list);
  // "gr_text TEXT ..." at board level, "fp_text KIND TEXT ..." in a footprint.
  const std::size_t text_index = footprint == nullptr ? 1 : 2;
  if (!layer.ends_with(".Cu") || list.At(text_index) == nullptr || !list.At(text_index)->is_atom) {
    return std::nullopt;
  }
  // Hidden footprint text is not drawn, so it is no copper.
  for (const SExpression& child : list.children) {
    if (child.is_atom && child.text == "hide") return std::nullopt;
  }
  const std::string& text = Atom(list, text_index);

  // Lines and the longest line in characters (UTF-8 lead bytes).
  std::uint64_t lines = 1;
  std::uint64_t longest = 0;
  std::uint64_t current = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char byte = text[i];
    if (byte == '\n' || (byte == '\\' && i + 1 < text.size() && text[i + 1] == 'n')) {
      if (byte == '\\') ++i;
      ++lines;
      current = 0;
      continue;
    }
    if ((static_cast<unsigned char>(byte) & 0xC0U) != 0x80U) longest = std::max(longest, ++current);
  }
  if (longest == 0) return std::nullopt;

  // KiCad's default text size when the file gives none.
  Point size{1524000, 1524000};  // height, width
  std::int64_t thickness = 0;
  bool left = false, right = false, top = false, bottom = false, mirror = false;
  if (const SExpression* effects = list.Find("effects"); effects != nullptr) {
    if (const SExpression* font = effects->Find("font"); font != nullptr) {
      if (const SExpression* font_size = font->Find("size"); font_size != nullptr) size = ParsePoint(*font_size);
      if (const SExpression* width = font->Find("thickness"); width != nullptr) {
        thickness = ParseFixed(Atom(*width, 1), 6, width->location);
      }
    }
    if (const SExpression* justify = effects->Find("justify"); justify != nullptr) {
      for (std::size_t i = 1; i < justify->children.size(); ++i) {
        const std::string& word = Atom(*justify, i);
        left = left || word == "left";
        right = right || word == "right";
        top = top || word == "top";
        bottom = bottom || word == "bottom";
        mirror = mirror || word == "mirror";
      }
    }
  }
  // The stroke font's glyphs stay within a character advance of 1.25 times
  // the glyph width and, descenders and overbars included, within 1.6 times
  // the height; further lines are 1.7 heights apart. Generous on purpose:
  // the box stands for copper whose exact strokes are not modelled.
  constexpr long double kLimitNm = 1e12L;
  const long double glyph_width = std::clamp<long double>(std::fabs(static_cast<long double>(size.y)), 0, kLimitNm);
  const long double glyph_height = std::clamp<long double>(std::fabs(static_cast<long double>(size.x)), 0, kLimitNm);
  const long double stroke = std::clamp<long double>(static_cast<long double>(thickness), 0, kLimitNm);
  const auto width = static_cast<std::int64_t>(
      std::min(kLimitNm, static_cast<long double>(longest) * glyph_width * 1.25L + stroke));
  const auto height = static_cast<std::int64_t>(std::min(
      kLimitNm, glyph_height * 1.6L + static_cast<long double>(lines - 1) * glyph_height * 1.7L + stroke));

  // A mirrored text runs the other way from its anchor.
  if (mirror) std::swap(left, right);
  const std::int64_t x0 = left ? 0 : right ? -width : -width / 2;
  const std::int64_t x1 = x0 + width;
  const std::int64_t y0 = top ? 0 : bottom ? -height : -height / 2;
  const std::int64_t y1 = y0 + height;

  Footprint anchor;  // only a frame: the text's position and angle
  std::int64_t angle = 0;
  if (const SExpression* at = list.Find("at"); at != nullptr) {
    anchor.position = ParsePoint(*at);
    if (at->At(3) != nullptr) angle = ParseAngle(Atom(*at, 3), at->location);
  }
  Graphic box;
  box.kind = GraphicKind::poly;
  box.layer = layer;
  box.filled = true;
  box.text = text;
  if (footprint == nullptr) {
    anchor.rotation = angle;
    for (const Point local : {Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}) {
      box.points.push_back(board.FootprintBoardPosition(anchor, local));
    }
    return box;
  }
  // A footprint's text turns with the footprint, and may keep itself
  // upright: the square around its anchor that holds the box in every
  // orientation stands for it.
  std::int64_t reach = 0;
  for (const std::int64_t x : {x0, x1}) {
    for (const std::int64_t y : {y0, y1}) {
      reach = std::max(reach, static_cast<std::int64_t>(std::ceil(std::hypot(static_cast<long double>(x),
                                                                             static_cast<long double>(y)))));
    }
  }
  const Point centre = board.FootprintBoardPosition(*footprint, anchor.position);
  box.points = {{centre.x - reach, centre.y - reach},
                {centre.x + reach, centre.y - reach},
                {centre.x + reach, centre.y + reach},
                {centre.x - reach, centre.y + reach}};
  return box;
}

void AddFootprintCopperDrawings(const SExpression& list, const Footprint& footprint, Board& board) {
  const std::pair<std::string_view, GraphicKind> drawing_kinds[] = {{"fp_line", GraphicKind::line},
                                                                    {"fp_arc", GraphicKind::arc},
                                                                    {"fp_rect", GraphicKind::rect},
                                                                    {"fp_poly", GraphicKind::poly}};
  for (const SExpression& child : list.children) {
    if (child.is_atom) continue;
    const std::string_view head = child.Head();
    if (head == "fp_text") {
      if (std::optional<Graphic> box = CopperTextBox(board, child, &footprint)) board.graphics.push_back(*box);
      continue;
    }
    if (head == "fp_circle") {
      if (std::optional<Graphic> circle = CopperCircle(child)) {
        for (Point& point : circle->points) point = board.FootprintBoardPosition(footprint, point);
        board.graphics.push_back(std::move(*circle));
      }
      continue;
    }
    for (const auto& [name, kind] : drawing_kinds) {
      if (head != name || !ParseLayer(child).ends_with(".Cu")) continue;
      Graphic graphic = ParseGraphic(child, kind);
      // A turned footprint turns its rectangles too: keep all four corners.
      if (kind == GraphicKind::rect && graphic.points.size() >= 2) {
        const Point a = graphic.points[0];
        const Point b = graphic.points[1];
        graphic.kind = GraphicKind::poly;
        graphic.points = {a, {b.x, a.y}, b, {a.x, b.y}};
      }
      for (Point& point : graphic.points) point = board.FootprintBoardPosition(footprint, point);
      board.graphics.push_back(std::move(graphic));
    }
  }
}

Board KicadReader::Read(const std::filesystem::path& path) const {
  const std::string shown = path.string();
  const platform::ReadResult read = platform::ReadRegularFileUpTo(path, kMaxBoardFileBytes);
  switch (read.outcome) {
    case platform::ReadOutcome::Read:
      break;
    case platform::ReadOutcome::OpenFailed:
      throw std::runtime_error("cannot open KiCad board read-only: " + shown + ": " + read.reason);
    case platform::ReadOutcome::ReadFailed:
      throw std::runtime_error("failed while reading KiCad board: " + shown + ": " + read.reason);
    case platform::ReadOutcome::TooLarge:
      throw std::runtime_error("KiCad board too large: " + shown + ": more than 1 GiB (" +
                               std::to_string(kMaxBoardFileBytes) + " bytes)");
  }
  try {
    return Parse(read.bytes);
  } catch (const ParseError& error) {
    throw error.InFile(shown);
  }
}

Board KicadReader::Parse(std::string_view text) const {
  const SExpression root = ParseSExpression(text);
  if (root.Head() != "kicad_pcb") {
    throw ParseError(root.location, "root expression is not kicad_pcb");
  }
  Board board;

  if (const SExpression* version = root.Find("version"); version != nullptr) {
    board.version = ParseInteger32(Atom(*version, 1), version->location);
  }
  if (const SExpression* generator = root.Find("generator"); generator != nullptr) {
    board.generator = Atom(*generator, 1);
  }
  // Nothing of a format read wrongly is kept: the board is refused whole.
  if (const std::optional<std::string> refusal = UnreadFormat(root, board.version)) {
    AddIssue(board, 2, "KICAD_FORMAT_VERSION_UNSUPPORTED", *refusal);
    board.RebuildDerivedData();
    return board;
  }
  if (const std::optional<std::string> newer = NewerFormat(board.version)) {
    AddIssue(board, 1, "KICAD_FORMAT_VERSION_NEWER", *newer);
  }
  if (const SExpression* layers = root.Find("layers"); layers != nullptr) {
    for (std::size_t i = 1; i < layers->children.size(); ++i) {
      const SExpression& entry = layers->children[i];
      if (entry.is_atom || entry.children.size() < 3) {
        continue;
      }
      Layer layer;
      layer.ordinal = ParseInteger32(Atom(entry, 0), entry.location);
      layer.name = Atom(entry, 1);
      layer.copper = layer.name.size() > 2 && layer.name.ends_with(".Cu");
      board.layers.push_back(std::move(layer));
    }
  }
  for (const SExpression* list : root.FindAll("net")) {
    Net net;
    if (list->children.size() >= 3) {
      net.number = ParseInteger32(Atom(*list, 1), list->location);
      net.name = Atom(*list, 2);
    } else {
      net.name = Atom(*list, 1);
    }
    board.nets.push_back(std::move(net));
  }
  const bool names_only = NamesNetsOnly(root, board.version);

  const std::pair<std::string_view, GraphicKind> drawing_kinds[] = {
      {"gr_line", GraphicKind::line}, {"gr_arc", GraphicKind::arc}, {"gr_rect", GraphicKind::rect},
      {"gr_poly", GraphicKind::poly}};
  for (const auto& [head, kind] : drawing_kinds) {
    for (const SExpression* drawing : root.FindAll(head)) {
      board.graphics.push_back(ParseGraphic(*drawing, kind));
    }
  }
  // Text on a copper layer is copper: KiCad keeps other nets' copper clear
  // of it, so the router must too.
  for (const SExpression* circle : root.FindAll("gr_circle")) {
    if (std::optional<Graphic> copper = CopperCircle(*circle)) board.graphics.push_back(std::move(*copper));
  }
  for (const SExpression* text : root.FindAll("gr_text")) {
    if (std::optional<Graphic> box = CopperTextBox(board, *text, nullptr)) board.graphics.push_back(std::move(*box));
  }

  for (const SExpression* footprint : root.FindAll("footprint")) {
    board.footprints.push_back(ParseFootprint(*footprint));
    // Drawings and text of a footprint on copper layers are copper too.
    AddFootprintCopperDrawings(*footprint, board.footprints.back(), board);
  }

  for (const SExpression* segment : root.FindAll("segment")) {
    Track track;
    track.start = PointOf(*segment, "start");
    track.end = PointOf(*segment, "end");
    track.width = ParseWidth(*segment);
    track.layer = ParseLayer(*segment);
    ReadCopperNet(*segment, names_only, track.net, track.net_name);
    board.tracks.push_back(std::move(track));
  }

  for (const SExpression* list : root.FindAll("via")) {
    Via via;
    via.position = PointOf(*list, "at");
    via.diameter = LengthOf(*list, "size");
    via.drill = LengthOf(*list, "drill");
    if (const SExpression* layers = list->Find("layers"); layers != nullptr) {
      for (std::size_t i = 1; i < layers->children.size(); ++i) {
        via.layers.push_back(Atom(*layers, i));
      }
    }
    ReadCopperNet(*list, names_only, via.net, via.net_name);
    if (!SpansOuterLayers(via)) {
      std::string spanned;
      for (const std::string& layer : via.layers) {
        spanned += spanned.empty() ? layer : ", " + layer;
      }
      AddIssue(board, 1, "KICAD_VIA_SPAN_UNSUPPORTED",
               "via at " + MillimetreText(via.position.x) + ", " + MillimetreText(via.position.y) +
                   " mm joins only " + (spanned.empty() ? std::string("no layers") : spanned) +
                   "; routing takes every via as spanning all copper layers");
    }
    board.vias.push_back(std::move(via));
  }

  if (board.CopperLayerCount() < 2) {
    AddIssue(board, 1, "ROUTING_LAYER_COUNT_UNSUPPORTED", "routing needs at least two copper layers");
  }

  ReadZonesAndRuleAreas(root, board);
  ReadEdgeCircles(root, board);

  std::int64_t dropped_arcs = 0;
  for (const SExpression* list : root.FindAll("arc")) {
    TrackArc arc;
    arc.start = PointOf(*list, "start");
    arc.mid = PointOf(*list, "mid");
    arc.end = PointOf(*list, "end");
    arc.width = ParseWidth(*list);
    arc.layer = ParseLayer(*list);
    ReadCopperNet(*list, names_only, arc.net, arc.net_name);
    if (geometry::CircleThrough(arc.start, arc.mid, arc.end).has_value()) {
      board.track_arcs.push_back(std::move(arc));
    } else {
      ++dropped_arcs;
    }
  }
  if (!board.track_arcs.empty()) {
    AddIssue(board, 0, "KICAD_TRACK_ARC_READ",
             std::to_string(board.track_arcs.size()) +
                 " routed track arc(s) read as curved copper: they obstruct routing, join their nets, and are drawn");
  }
  if (dropped_arcs > 0) {
    AddIssue(board, 1, "KICAD_TRACK_ARC_DEGENERATE",
             std::to_string(dropped_arcs) +
                 " routed track arc(s) have collinear or repeated points and were not admitted");
  }

  for (const SExpression* dimension : root.FindAll("dimension")) {
    if (ParseLayer(*dimension) == "UNDEFINED") {
      AddIssue(board, 2, "KICAD_UNSUPPORTED_LAYER",
               "dimension uses literal layer UNDEFINED; source is preserved and not repaired");
    }
  }

  bool has_outline = false;
  for (const Graphic& graphic : board.graphics) {
    has_outline = has_outline || graphic.layer == "Edge.Cuts";
  }
  if (!has_outline) {
    AddIssue(board, 2, "KICAD_BOARD_OUTLINE_MISSING", "no supported Edge.Cuts graphic found");
  }

  AssignNetIds(board);
  board.RebuildDerivedData();
  return board;
}

}  // namespace router::kicad
