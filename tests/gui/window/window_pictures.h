#pragma once

// Reading the window's pictures: colours blended as the window blends
// them, the board view's transform from the notes, the pixel at a board
// point, and the straight pieces of a routed copy.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "window_harness.h"

namespace router::gui {

using Colour = std::array<int, 3>;
constexpr Colour kBackground{22, 24, 28};

// A colour of the given alpha laid over another, as the blending does.
inline Colour Over(const Colour& top, int alpha, const Colour& under) {
  Colour mixed{};
  for (std::size_t i = 0; i < 3; ++i) {
    mixed[i] = static_cast<int>(std::lround((top[i] * alpha + under[i] * (255 - alpha)) / 255.0));
  }
  return mixed;
}

inline int Distance(const Colour& a, const Colour& b) {
  int most = 0;
  for (std::size_t i = 0; i < 3; ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

inline std::string Show(const Colour& colour) {
  return "(" + std::to_string(colour[0]) + ", " + std::to_string(colour[1]) + ", " + std::to_string(colour[2]) + ")";
}

// The board view's transform as the notes give it.
struct Transform {
  double origin_x = 0;
  double origin_y = 0;
  double pixels_per_nm = 0;

  [[nodiscard]] std::array<int, 2> Pixel(double x_mm, double y_mm) const {
    return {static_cast<int>(std::floor(origin_x + x_mm * 1e6 * pixels_per_nm)),
            static_cast<int>(std::floor(origin_y + y_mm * 1e6 * pixels_per_nm))};
  }
};

inline Transform TransformOf(const json::Value& notes) {
  const json::Value* view = Member(notes, "board_view");
  Transform transform;
  if (view == nullptr) return transform;
  transform.origin_x = static_cast<double>(Int(Member(*view, "origin_x")));
  transform.origin_y = static_cast<double>(Int(Member(*view, "origin_y")));
  transform.pixels_per_nm =
      std::stod(Text(Member(*view, "pixels_per_nm")).empty() ? "0" : Text(Member(*view, "pixels_per_nm")));
  return transform;
}

// The pixel of the picture at a board point, and the one nearest a colour
// among those up to `reach` pixels away (for a thin line that may fall
// between two rows).
inline Colour At(const Picture& picture, const Transform& transform, double x_mm, double y_mm) {
  const std::array<int, 2> pixel = transform.Pixel(x_mm, y_mm);
  return picture.At(pixel[0], pixel[1]);
}
inline Colour NearestTo(const Picture& picture, const Transform& transform, double x_mm, double y_mm,
                        const Colour& wanted, int reach) {
  const std::array<int, 2> pixel = transform.Pixel(x_mm, y_mm);
  Colour best = picture.At(pixel[0], pixel[1]);
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      const Colour here = picture.At(pixel[0] + dx, pixel[1] + dy);
      if (Distance(here, wanted) < Distance(best, wanted)) best = here;
    }
  }
  return best;
}

// The segments a routed copy adds, in millimetres, with their layers.
struct Segment {
  double x0, y0, x1, y1;
  std::string layer;
};
inline std::vector<Segment> SegmentsOf(const std::string& text) {
  std::vector<Segment> segments;
  std::size_t at = 0;
  while ((at = text.find("(segment (start ", at)) != std::string::npos) {
    Segment segment{};
    std::istringstream in(text.substr(at + 16, 200));
    std::string end_word;
    in >> segment.x0 >> segment.y0;
    const std::size_t end = text.find("(end ", at);
    std::istringstream out(text.substr(end + 5, 100));
    out >> segment.x1 >> segment.y1;
    const std::size_t layer = text.find("(layer \"", at);
    segment.layer = text.substr(layer + 8, text.find('"', layer + 8) - layer - 8);
    segments.push_back(segment);
    at = end;
  }
  return segments;
}

// At the middle of each straight piece of a route across the two headers
// of the four-nets board that lies clear of the pads (longer than 1 mm, its
// middle 111.5 to 128.5 mm across), the picture after the route shows the
// piece's colour (within 2, up to `reach` pixels away) and the one before
// it does not (more than 20 off). Some piece must be there to check.
inline void ExpectPiecesDrawn(const std::vector<Segment>& pieces, const Transform& transform, const Picture& before,
                              const Picture& after, const std::function<Colour(const Segment&)>& colour, int reach) {
  int checked = 0;
  for (const Segment& piece : pieces) {
    const double x = (piece.x0 + piece.x1) / 2;
    const double y = (piece.y0 + piece.y1) / 2;
    if (std::hypot(piece.x1 - piece.x0, piece.y1 - piece.y0) < 1.0 || x < 111.5 || x > 128.5) continue;
    const Colour wanted = colour(piece);
    const Colour seen = NearestTo(after, transform, x, y, wanted, reach);
    EXPECT_LE(Distance(seen, wanted), 2) << piece.layer << " at " << x << ", " << y << ": " << Show(seen);
    EXPECT_GT(Distance(At(before, transform, x, y), wanted), 20) << x << ", " << y;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace router::gui
