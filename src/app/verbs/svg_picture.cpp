/*
 * Writes a board, or two side by side, as the text of one SVG document. The two Render functions
 * choose the region, then drive a Picture through Header, Title, Board and the closing tags.
 * Picture appends each piece to a single stream, so the order of calls is both the nesting of the
 * tags and the order of painting, later shapes covering earlier ones. Lengths stay whole
 * nanometres until SvgMillimetres writes them; arcs, ovals and combs are worked out in double and
 * brought back through Round.
 */
#include "app/verbs/svg_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <sstream>
#include <vector>

namespace router::app {
namespace {

// Nanometres in one millimetre, the unit of the board's coordinates here.
constexpr std::int64_t kMillimetre = 1'000'000;
constexpr const char* kOutlineColour = "#9a9a20";
constexpr const char* kCombColour = "#7a2bb5";

// Rounded to the nearest whole number, halves away from zero, held inside
// the 64-bit range (a near-straight arc's centre lies very far away).
std::int64_t Round(double value) {
  // Has to come before the clamp, which would pass a NaN on to the cast, where the result is
  // undefined.
  if (std::isnan(value)) return 0;
  // Just under 2^63, about 9.22e18. The largest 64-bit integer itself has no exact double and
  // would round up to 2^63, which no longer fits.
  constexpr double kLimit = 9.0e18;
  return static_cast<std::int64_t>(std::round(std::clamp(value, -kLimit, kLimit)));
}

std::string Mm(std::int64_t value) { return SvgMillimetres(value); }

// Gives the form a "points" attribute takes: (0, 0) and (1500000, 0) become "0,0 1.5,0". No points
// give an empty string.
std::string PointList(const std::vector<Point>& points) {
  std::string text;
  for (const Point& point : points) {
    if (!text.empty()) text += ' ';
    text += Mm(point.x) + "," + Mm(point.y);
  }
  return text;
}

// Meant for text between tags, as Title uses it. Quotes pass through unchanged, so the result does
// not suit an attribute value.
std::string Escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '&': escaped += "&amp;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Grey stands for any layer not named here, and for the empty name DrawPad passes when a pad lists
// no layers.
std::string_view LayerColour(std::string_view layer) {
  if (layer == "F.Cu") return "#c83232";
  if (layer == "B.Cu") return "#3c6ec8";
  if (layer == "In1.Cu") return "#c8a000";
  if (layer == "In2.Cu") return "#32a064";
  return "#8c8c8c";
}

// The number an inner layer's name holds after "In", read as atoi would
// (blanks, a sign, digits), held inside the int range.
long InnerNumber(std::string_view digits) {
  // Reading stops at the first character that is not a digit, so "2.Cu" gives 2, and text without
  // a leading number gives 0.
  std::size_t at = 0;
  while (at < digits.size() && (digits[at] == ' ' || (digits[at] >= '\t' && digits[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < digits.size() && (digits[at] == '+' || digits[at] == '-')) negative = digits[at++] == '-';
  long value = 0;
  for (; at < digits.size() && digits[at] >= '0' && digits[at] <= '9'; ++at) {
    value = std::min<long>(value * 10 + (digits[at] - '0'), std::numeric_limits<int>::max());
  }
  return negative ? -value : value;
}

// Sort key for painting, lowest first: B.Cu 0, In1.Cu 2, In2.Cu 3, a layer of any other name 50,
// F.Cu 100.
long LayerOrder(std::string_view layer) {
  if (layer == "B.Cu") return 0;
  if (layer == "F.Cu") return 100;
  if (layer.size() >= 2 && layer.starts_with("In")) return InnerNumber(layer.substr(2)) + 1;
  return 50;
}

// Left at its zeros, it stands for "no circle": CircleOf returns it so for points on one line.
struct Circle {
  double x = 0;
  double y = 0;
  double radius = 0;
};

// Finds the point equally far from all three, working relative to p1 so that the products stay
// small for a board far from the origin. For (0,0), (1,1), (2,0): d = -4, b2 = 2, c2 = 4, so ux =
// 1 and uy = 0, a circle of radius 1 around (1,0).
Circle CircleOf(Point p1, Point p2, Point p3) {
  const double bx = static_cast<double>(p2.x) - static_cast<double>(p1.x);
  const double by = static_cast<double>(p2.y) - static_cast<double>(p1.y);
  const double cx = static_cast<double>(p3.x) - static_cast<double>(p1.x);
  const double cy = static_cast<double>(p3.y) - static_cast<double>(p1.y);
  const double d = 2 * (bx * cy - by * cx);
  if (d == 0) return {};
  const double b2 = bx * bx + by * by;
  const double c2 = cx * cx + cy * cy;
  const double ux = (cy * b2 - by * c2) / d;
  const double uy = (bx * c2 - cx * b2) / d;
  return {static_cast<double>(p1.x) + ux, static_cast<double>(p1.y) + uy, std::hypot(ux, uy)};
}

// An arc through start, mid and end: its circle, the angle of its start,
// how far it turns (above 0, at most a whole turn) and which way.
struct ArcSweep {
  Circle circle;
  double start_angle = 0;
  double sweep = 0;
  bool positive = false;  // the cross product of its two chords is above 0
};

// With y pointing down, angles from atan2 grow clockwise on the screen, so `positive` means a
// clockwise arc. ArcData and Comb both rely on that sense.
ArcSweep SweepOf(Point s, Point m, Point e) {
  ArcSweep arc;
  arc.circle = CircleOf(s, m, e);
  const double cross = static_cast<double>(m.x - s.x) * static_cast<double>(e.y - m.y) -
                       static_cast<double>(m.y - s.y) * static_cast<double>(e.x - m.x);
  arc.positive = cross > 0;
  arc.start_angle = std::atan2(static_cast<double>(s.y) - arc.circle.y, static_cast<double>(s.x) - arc.circle.x);
  const double end_angle = std::atan2(static_cast<double>(e.y) - arc.circle.y, static_cast<double>(e.x) - arc.circle.x);
  // The difference is taken in the direction of travel and can come out at or below 0 where the
  // arc crosses the half-turn mark. Starting at 170 degrees and turning positively to -170 gives
  // -340; one whole turn added makes it the true 20.
  arc.sweep = arc.positive ? end_angle - arc.start_angle : arc.start_angle - end_angle;
  while (!(arc.sweep > 0)) arc.sweep += 2 * std::numbers::pi;
  return arc;
}

// The two flags after the radii pick one of the four arcs SVG could draw: the first is 1 above
// half a turn, the second 1 for a positive turn. From (0,0) through (1,1) to (2,0) mm the result
// is "M 0 0 A 1 1 0 0 0 2 0". Points on one line give radius 0, which SVG draws as a straight
// line.
std::string ArcData(Point s, Point m, Point e) {
  const ArcSweep arc = SweepOf(s, m, e);
  const std::string radius = Mm(Round(arc.circle.radius));
  return "M " + Mm(s.x) + " " + Mm(s.y) + " A " + radius + " " + radius + " 0 " +
         (arc.sweep > std::numbers::pi ? "1" : "0") + " " + (arc.positive ? "1" : "0") + " " + Mm(e.x) + " " +
         Mm(e.y);
}

// Callers that draw strokes pass the full width as margin, twice what a stroke reaches to each
// side, so the box errs towards keeping a shape. The clip path cuts whatever sticks out.
Bounds BoxOf(std::initializer_list<Point> points, std::int64_t margin) {
  Bounds box;
  for (const Point point : points) box.Include(point, margin);
  return box;
}

// Each fallback runs only if the box is still invalid: first the outline's points, then tracks and
// pads, last a patch around the origin. The last one matters for an empty board, since a viewBox
// without width or height shows nothing.
Bounds DefaultRegion(const Board& board) {
  Bounds box;
  for (const Graphic& graphic : board.graphics) {
    if (graphic.layer != "Edge.Cuts") continue;
    for (const Point point : graphic.points) box.Include(point);
  }
  if (!box.valid) {
    for (const Track& track : board.tracks) {
      box.Include(track.start, track.width);
      box.Include(track.end, track.width);
    }
    for (const Footprint& footprint : board.footprints) {
      for (const Pad& pad : footprint.pads) {
        for (const Point corner : board.PadBoardCorners(footprint, pad)) box.Include(corner);
      }
    }
  }
  if (!box.valid) box.Include(Point{0, 0}, kMillimetre);
  return Grown(box, kMillimetre);
}

// Keeps its own copy of the region but only a reference to the options, so the options must
// outlive it.
class Picture {
 public:
  Picture(const Bounds& region, const SvgRenderOptions& options) : region_(region), options_(options) {}

  // Width and height repeat the viewBox's numbers with "mm" added, which is what makes one user
  // unit a millimetre. The svg element is left open for the caller to close through Line.
  void Header(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" << Mm(x) << ' ' << Mm(y) << ' ' << Mm(w) << ' '
         << Mm(h) << "\" width=\"" << Mm(w) << "mm\" height=\"" << Mm(h) << "mm\">\n";
  }

  void Title(std::string_view title) {
    if (title.empty()) return;
    const std::int64_t w = region_.max_x - region_.min_x;
    // The letters follow the region's width between two bounds: 0.5 mm below 20 mm, a fortieth of
    // the width from there, at most 1.6 mm. A 40 mm region gets 1 mm, a 100 mm one 1.6 mm instead
    // of 2.5.
    const std::int64_t size = w < 20 * kMillimetre ? 500'000 : std::min<std::int64_t>(w / 40, 1'600'000);
    out_ << "<text x=\"" << Mm(region_.min_x) << "\" y=\"" << Mm(region_.min_y - kMillimetre)
         << "\" font-family=\"sans-serif\" font-size=\"" << Mm(size) << "\" fill=\"#202020\">" << Escaped(title)
         << "</text>\n";
  }

  // Paints from the bottom up: background, outline, pads, copper, vias, combs. `clip` becomes an
  // id, so two boards in one document need different ones. Inside this class the plain name Board
  // means this method, hence router::Board for the type.
  void Board(const router::Board& board, std::string_view clip) {
    const std::string x = Mm(region_.min_x);
    const std::string y = Mm(region_.min_y);
    const std::string w = Mm(region_.max_x - region_.min_x);
    const std::string h = Mm(region_.max_y - region_.min_y);
    out_ << "<clipPath id=\"" << clip << "\"><rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << w
         << "\" height=\"" << h << "\"/></clipPath>\n";
    // Shown only drops shapes whose box lies wholly outside the region; this group cuts those that
    // straddle its edge.
    out_ << "<g clip-path=\"url(#" << clip << ")\">\n";
    out_ << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << w << "\" height=\"" << h
         << "\" fill=\"#ffffff\" stroke=\"#cccccc\" stroke-width=\"0.05\"/>\n";
    Outline(board);
    for (const Footprint& footprint : board.footprints) {
      for (const Pad& pad : footprint.pads) {
        const std::array<Point, 4> corners = board.PadBoardCorners(footprint, pad);
        if (Shown(BoxOf({corners[0], corners[1], corners[2], corners[3]}, 0))) DrawPad(board, footprint, pad);
      }
    }
    Copper(board);
    // Drawn after the copper so that tracks ending at a via do not cover its hole: a grey disc
    // first, then a white one of the drill's size.
    for (const Via& via : board.vias) {
      if (!Shown(BoxOf({via.position}, via.diameter))) continue;
      out_ << "<circle cx=\"" << Mm(via.position.x) << "\" cy=\"" << Mm(via.position.y) << "\" r=\""
           << Mm(via.diameter / 2) << "\" fill=\"#a0a0a0\"/>\n";
      out_ << "<circle cx=\"" << Mm(via.position.x) << "\" cy=\"" << Mm(via.position.y) << "\" r=\""
           << Mm(via.drill / 2) << "\" fill=\"#ffffff\"/>\n";
    }
    if (options_.curvature_comb) {
      for (const TrackArc& arc : board.track_arcs) {
        if (Shown(BoxOf({arc.start, arc.end}, arc.width))) Comb(arc);
      }
    }
    out_ << "</g>\n";
  }

  // Writes the text as it stands, without escaping, because callers use it for tags.
  void Line(std::string_view text) { out_ << text << '\n'; }
  [[nodiscard]] std::string Text() const { return out_.str(); }

 private:
  [[nodiscard]] bool Shown(const Bounds& box) const { return BoundsTouch(box, region_); }

  void Outline(const router::Board& board) {
    for (const Graphic& graphic : board.graphics) {
      if (graphic.layer != "Edge.Cuts" || graphic.points.empty()) continue;
      // Ends the tag and follows directly on the closing quote of each shape below. Lines thinner
      // than 0.05 mm are raised to that, so an outline of width 0 still shows.
      const std::string common = " fill=\"none\" stroke=\"" + std::string(kOutlineColour) + "\" stroke-width=\"" +
                                 Mm(std::max<std::int64_t>(graphic.width, 50'000)) + "\"/>\n";
      const std::vector<Point>& p = graphic.points;
      if (graphic.kind == GraphicKind::arc && p.size() == 3) {
        out_ << "<path d=\"" << ArcData(p[0], p[1], p[2]) << '"' << common;
      } else if (graphic.kind == GraphicKind::rect && p.size() >= 2) {
        // The two points may be any pair of opposite corners, while SVG wants the top left one and
        // a size that is not negative.
        out_ << "<rect x=\"" << Mm(std::min(p[0].x, p[1].x)) << "\" y=\"" << Mm(std::min(p[0].y, p[1].y))
             << "\" width=\"" << Mm(std::max(p[0].x, p[1].x) - std::min(p[0].x, p[1].x)) << "\" height=\""
             << Mm(std::max(p[0].y, p[1].y) - std::min(p[0].y, p[1].y)) << '"' << common;
      } else if (graphic.kind == GraphicKind::poly) {
        out_ << "<polygon points=\"" << PointList(p) << '"' << common;
      } else {
        // Also takes an arc without exactly three points and a rectangle with fewer than two, so
        // they are drawn as plain lines through what they have.
        out_ << "<polyline points=\"" << PointList(p) << '"' << common;
      }
    }
  }

  void DrawPad(const router::Board& board, const Footprint& footprint, const Pad& pad) {
    // A drill or the "*.Cu" wildcard marks a pad as being on more than one layer, which gets a
    // colour of its own. Any other pad takes the colour of the first layer it lists.
    const bool through = pad.drill > 0 || std::find(pad.layers.begin(), pad.layers.end(), "*.Cu") != pad.layers.end();
    const std::string colour(through ? "#d4a017" : LayerColour(pad.layers.empty() ? "" : pad.layers.front()));
    const Point centre = board.PadBoardPosition(footprint, pad);
    if (pad.shape == "circle") {
      out_ << "<circle cx=\"" << Mm(centre.x) << "\" cy=\"" << Mm(centre.y) << "\" r=\"" << Mm(pad.size.x / 2)
           << "\" fill=\"" << colour << "\" fill-opacity=\"0.55\"/>\n";
    } else if (pad.shape == "oval") {
      OvalPad(board.PadBoardCorners(footprint, pad), colour);
    } else {
      // Every other shape is drawn as the quadrilateral of its corners, which already lie in board
      // coordinates.
      const std::array<Point, 4> c = board.PadBoardCorners(footprint, pad);
      out_ << "<polygon points=\"" << PointList({c[0], c[1], c[2], c[3]}) << "\" fill=\"" << colour
           << "\" fill-opacity=\"0.55\"/>\n";
    }
    // Comes last so that the white hole lies on top of the pad's fill, whichever shape was drawn.
    if (pad.drill > 0) {
      out_ << "<circle cx=\"" << Mm(centre.x) << "\" cy=\"" << Mm(centre.y) << "\" r=\"" << Mm(pad.drill / 2)
           << "\" fill=\"#ffffff\"/>\n";
    }
  }

  // An oval pad as one stroke with round caps between the middles of its
  // two short sides, pulled in by the caps' radius.
  void OvalPad(const std::array<Point, 4>& c, const std::string& colour) {
    const auto distance = [](Point a, Point b) {
      return std::hypot(static_cast<double>(a.x) - static_cast<double>(b.x),
                        static_cast<double>(a.y) - static_cast<double>(b.y));
    };
    const auto middle = [](Point a, Point b) {
      return std::array<double, 2>{(static_cast<double>(a.x) + static_cast<double>(b.x)) / 2,
                                   (static_cast<double>(a.y) + static_cast<double>(b.y)) / 2};
    };
    // Relies on the corners running around the pad in order. For (0,0), (0,1), (3,1), (3,0) mm the
    // first side is short: the middles are (0,0.5) and (3,0.5), h is 0.5, and the line runs from x
    // = 0.5 to 2.5 with width 1, its caps reaching 0 and 3 again.
    const bool first_short = distance(c[2], c[1]) >= distance(c[1], c[0]);
    const std::array<double, 2> m1 = first_short ? middle(c[0], c[1]) : middle(c[1], c[2]);
    const std::array<double, 2> m2 = first_short ? middle(c[2], c[3]) : middle(c[3], c[0]);
    const double h = (first_short ? distance(c[0], c[1]) : distance(c[1], c[2])) / 2;
    const double vx = m2[0] - m1[0];
    const double vy = m2[1] - m1[1];
    const double length = std::hypot(vx, vy);
    // Avoids dividing by zero for a pad without length. For a square pad k is 0.5, both ends meet
    // in the centre and the round caps alone draw a disc.
    const double k = length > 0 ? h / length : 0;
    out_ << "<line x1=\"" << Mm(Round(m1[0] + vx * k)) << "\" y1=\"" << Mm(Round(m1[1] + vy * k)) << "\" x2=\""
         << Mm(Round(m2[0] - vx * k)) << "\" y2=\"" << Mm(Round(m2[1] - vy * k)) << "\" stroke=\"" << colour
         << "\" stroke-opacity=\"0.55\" stroke-width=\"" << Mm(Round(2 * h)) << "\" stroke-linecap=\"round\"/>\n";
  }

  void Copper(const router::Board& board) {
    // Layers come from tracks and arcs alike, since one may hold only arcs. The views point into
    // the board's own strings, which do not change while it is drawn.
    std::vector<std::string_view> layers;
    std::set<std::string_view> seen;
    for (const Track& track : board.tracks) {
      if (seen.insert(track.layer).second) layers.push_back(track.layer);
    }
    for (const TrackArc& arc : board.track_arcs) {
      if (seen.insert(arc.layer).second) layers.push_back(arc.layer);
    }
    // Bottom first, inner layers by number, front last: the front lies on top.
    std::sort(layers.begin(), layers.end(), [](std::string_view a, std::string_view b) {
      const long order_a = LayerOrder(a);
      const long order_b = LayerOrder(b);
      // Equal keys, such as two unknown layers at 50, fall back on the name, so the painting order
      // does not depend on the order of the tracks.
      return order_a != order_b ? order_a < order_b : a < b;
    });
    for (const std::string_view layer : layers) {
      // Colour, opacity and caps sit on the group, leaving each track to state just its ends and
      // width.
      out_ << "<g stroke=\"" << LayerColour(layer)
           << "\" stroke-opacity=\"0.85\" stroke-linecap=\"round\" fill=\"none\">\n";
      for (const Track& track : board.tracks) {
        if (track.layer != layer || !Shown(BoxOf({track.start, track.end}, track.width))) continue;
        out_ << "<line x1=\"" << Mm(track.start.x) << "\" y1=\"" << Mm(track.start.y) << "\" x2=\"" << Mm(track.end.x)
             << "\" y2=\"" << Mm(track.end.y) << "\" stroke-width=\"" << Mm(track.width) << "\"/>\n";
      }
      for (const TrackArc& arc : board.track_arcs) {
        if (arc.layer != layer || !Shown(BoxOf({arc.start, arc.mid, arc.end}, arc.width))) continue;
        out_ << "<path d=\"" << ArcData(arc.start, arc.mid, arc.end) << "\" stroke-width=\"" << Mm(arc.width)
             << "\"/>\n";
      }
      out_ << "</g>\n";
    }
  }

  // Ticks every 0.05 mm of arc, each as long as the curvature times the
  // scale, and the line through their outer ends.
  void Comb(const TrackArc& track_arc) {
    const ArcSweep arc = SweepOf(track_arc.start, track_arc.mid, track_arc.end);
    const double r = arc.circle.radius;
    // Points on one line have radius 0: there is no curvature to show, and the tick length below
    // divides by the radius.
    if (!(r > 0)) return;
    // Arc length in millimetres over 0.05, rounded up. A quarter turn of radius 1 mm is about
    // 1.571 mm long, so 32 steps.
    const double steps = std::ceil(r * arc.sweep / 1'000'000.0 / 0.05);
    // The loop below draws n + 1 ticks, both ends included, so n stops one short of the maximum.
    // The comparison is made in double because a huge arc's step count might not fit the integer
    // it is cast to.
    std::uint64_t n = kMaximumCombTicks - 1;
    if (steps < static_cast<double>(n)) n = static_cast<std::uint64_t>(steps);
    if (n == 0) n = 1;
    // 1'000'000 / r is one over the radius in millimetres; times the scale it is the tick's length
    // in millimetres, and the outer factor turns that into nanometres. Radius 2 mm at scale 0.1
    // gives ticks of 0.05 mm, pointing away from the centre.
    const double outer = r + 1'000'000.0 * ((1'000'000.0 / r) * options_.comb_scale);
    const double signed_sweep = arc.positive ? arc.sweep : -arc.sweep;
    std::vector<Point> ends;
    for (std::uint64_t i = 0; i <= n; ++i) {
      // Each angle is computed from i rather than added up, so rounding does not build up along
      // the arc and the last tick falls on its end.
      const double theta = arc.start_angle + static_cast<double>(i) * signed_sweep / static_cast<double>(n);
      const Point inner{Round(arc.circle.x + r * std::cos(theta)), Round(arc.circle.y + r * std::sin(theta))};
      const Point tip{Round(arc.circle.x + outer * std::cos(theta)), Round(arc.circle.y + outer * std::sin(theta))};
      out_ << "<line x1=\"" << Mm(inner.x) << "\" y1=\"" << Mm(inner.y) << "\" x2=\"" << Mm(tip.x) << "\" y2=\""
           << Mm(tip.y) << "\" stroke=\"" << kCombColour << "\" stroke-width=\"0.02\"/>\n";
      ends.push_back(tip);
    }
    out_ << "<polyline points=\"" << PointList(ends) << "\" fill=\"none\" stroke=\"" << kCombColour
         << "\" stroke-width=\"0.03\"/>\n";
  }

  Bounds region_;
  const SvgRenderOptions& options_;
  std::ostringstream out_;
};

}  // namespace

std::string SvgMillimetres(std::int64_t nanometres) {
  // The magnitude as unsigned, so that the most negative value has one too.
  const std::uint64_t magnitude =
      nanometres < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(nanometres) : static_cast<std::uint64_t>(nanometres);
  std::string text = nanometres < 0 ? "-" : "";
  text += std::to_string(magnitude / 1'000'000);
  // Works on integers alone, so no digit is lost to floating point. A whole number of millimetres
  // gets no decimal point.
  if (const std::uint64_t rest = magnitude % 1'000'000; rest != 0) {
    std::string digits = std::to_string(rest);
    // Restores the leading zeros that to_string drops: 1050000 leaves 50000, padded to "050000"
    // and trimmed to "05", which gives "1.05" and not "1.5". The trim finds a digit to keep
    // because the rest is not 0.
    digits.insert(0, 6 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text;
}

std::string RenderBoardSvg(const Board& board, const SvgRenderOptions& options, std::string_view title) {
  const Bounds region = options.region ? *options.region : DefaultRegion(board);
  // A title adds a strip of 3 mm above the region, and the height passed to Header grows with it,
  // so the board keeps its scale.
  const std::int64_t top = title.empty() ? region.min_y : region.min_y - 3 * kMillimetre;
  Picture picture(region, options);
  picture.Header(region.min_x, top, region.max_x - region.min_x, region.max_y - top);
  picture.Title(title);
  picture.Board(board, "board");
  picture.Line("</svg>");
  return picture.Text();
}

std::string RenderBoardComparisonSvg(const Board& left, std::string_view left_title, const Board& right,
                                     std::string_view right_title, const SvgRenderOptions& options) {
  // Without a region in the options the left board alone decides, so parts of the right board
  // beyond it are cut off.
  const Bounds region = options.region ? *options.region : DefaultRegion(left);
  const std::int64_t w = region.max_x - region.min_x;
  const std::int64_t top = region.min_y - 3 * kMillimetre;
  Picture picture(region, options);
  // Room for two regions and the 2 mm between them. The title strip is there even if both titles
  // are empty.
  picture.Header(region.min_x, top, 2 * w + 2 * kMillimetre, region.max_y - top);
  picture.Title(left_title);
  picture.Board(left, "left");
  // The right board is written with its own coordinates and moved as a group, so equal places have
  // equal numbers on both sides. Its title and clip rectangle sit inside the group and move along.
  picture.Line("<g transform=\"translate(" + Mm(w + 2 * kMillimetre) + ",0)\">");
  picture.Title(right_title);
  picture.Board(right, "right");
  picture.Line("</g>");
  picture.Line("</svg>");
  return picture.Text();
}

}  // namespace router::app
