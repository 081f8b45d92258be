// The session reader under arbitrary bytes: it never throws, a second
// reading gives the same copper, every wire is copper or counted unread, and
// the copper it reads, written again by our own writer on a 1 nm grid, reads
// back as the same copper.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_require.h"
#include "specctra/ses_reader.h"
#include "specctra/ses_writer.h"

namespace {

using router::Point;

router::Board FuzzBoard() {
  router::Board board;
  board.layers = {router::Layer{0, "F.Cu", true}, router::Layer{1, "In1.Cu", true}, router::Layer{2, "B.Cu", true}};
  board.nets = {router::Net{0, ""}, router::Net{1, "GND"}, router::Net{2, "VCC"}, router::Net{3, "a b"}};
  return board;
}

router::specctra::ImportContext FuzzContext() {
  router::specctra::ImportContext context;
  context.design = "fuzz";
  context.unit = router::specctra::EngineeringUnit::Um;
  context.resolution = 1000;  // one step per nanometre: every value is exact
  context.nanometres_per_unit = 1000;
  for (const char* name : {"F.Cu", "In1.Cu", "B.Cu"}) {
    context.layer_map.push_back(router::specctra::LayerMapEntry{name, 0, 0, name, true});
  }
  context.via = router::specctra::ViaTemplate{"v", 0, 0, {"F.Cu", "B.Cu"}};
  return context;
}

struct Copper {
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, int, std::int64_t, int>> segments;
  std::vector<std::pair<std::int64_t, std::int64_t>> vias;
  std::size_t arcs = 0;
  friend bool operator==(const Copper&, const Copper&) = default;
};

// The copper as a session states it: segments from their smaller end,
// repeats and zero-length ones gone; vias by position.
Copper Canonical(const router::routing::RoutePreview& route) {
  Copper copper;
  for (const auto& s : route.segments) {
    if (s.start == s.end) continue;
    Point a = s.start;
    Point b = s.end;
    if (b.x < a.x || (b.x == a.x && b.y < a.y)) std::swap(a, b);
    copper.segments.emplace_back(a.x, a.y, b.x, b.y, s.layer, s.width, s.net);
  }
  std::sort(copper.segments.begin(), copper.segments.end());
  copper.segments.erase(std::unique(copper.segments.begin(), copper.segments.end()), copper.segments.end());
  for (const auto& v : route.vias) copper.vias.emplace_back(v.position.x, v.position.y);
  std::sort(copper.vias.begin(), copper.vias.end());
  copper.arcs = route.arcs.size();
  return copper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const router::Board board = FuzzBoard();
  static const router::specctra::ImportContext context = FuzzContext();
  const router::specctra::ParseLimits limits = router::specctra::ParseLimits::Default();
  const router::specctra::SessionReadResult first = router::specctra::ReadSession(text, board, context, 1, limits);
  const router::specctra::SessionReadResult second = router::specctra::ReadSession(text, board, context, 1, limits);
  router::fuzz::Require(first.route == second.route, "ses_reader", "a second reading gives the same copper");
  router::fuzz::Require(first.route || !first.diagnostics.empty(), "ses_reader", "no copper comes with a reason");
  if (!first.route) return 0;
  router::fuzz::Require(first.segments == first.route->segments.size() && first.arcs == first.route->arcs.size() &&
                            first.vias == first.route->vias.size(),
                        "ses_reader", "the counts match the copper");
  // A wire becomes copper (one segment or arc at least) or is counted
  // unread: none is read as nothing without a word.
  router::fuzz::Require(first.segments + first.arcs + first.copper_unread >= first.wires, "ses_reader",
                        "every wire is copper or counted unread");

  router::specctra::SessionWriteRequest request;
  request.board = &board;
  request.context = &context;
  request.route = &*first.route;
  request.complete = true;
  request.independently_valid = true;
  const router::specctra::SessionCandidate written = router::specctra::SessionWriter{}.Serialize(request);
  // Widths and coordinates of a foreign session may lie outside what a
  // session can state again; only a text that says everything is compared.
  if (!written.ok) return 0;
  const router::specctra::SessionReadResult again =
      router::specctra::ReadSession(written.text, board, context, 1, limits);
  router::fuzz::Require(again.route.has_value() && again.diagnostics.empty(), "ses_reader",
                        "our own session reads back cleanly");
  router::fuzz::Require(Canonical(*again.route) == Canonical(*first.route), "ses_reader",
                        "our own session reads back as the copper it was written from");
  return 0;
}
