/*
 * Reads KiCad boards, runs the shared checks on them, and writes or measures a board that carries
 * copper given as text. ReadKicadBoard turns a reader exception into an error line and passes the
 * result through TakesFormat, so a refused format stops the caller early; ReadBoardFile then adds
 * the derived data. SaveBoardWithCopper and ConnectionsLeft call the reader directly and share one
 * path: read, rebuild, lay the copper on, rebuild again. The remaining functions compare two
 * boards or turn a board and the options into net names, layer flags and a broad-phase back-end.
 */
#include "app/runs/board_checks.h"

#include <algorithm>
#include <exception>

#include "kicad/kicad_reader.h"
#include "pipeline/added_copper.h"
#include "pipeline/copper_text.h"
#include "routing/model/routing_model.h"

namespace router::app {

namespace {

// Indexes `b` by the layer count of `a`, so the two counts must already be known to be equal.
// SameDesign checks that first, for SameNets too.
bool SameLayers(const Board& a, const Board& b) {
  for (std::size_t index = 0; index < a.layers.size(); ++index) {
    const Layer& x = a.layers[index];
    const Layer& y = b.layers[index];
    if (x.ordinal != y.ordinal || x.name != y.name || x.copper != y.copper) return false;
  }
  return true;
}

bool SameNets(const Board& a, const Board& b) {
  for (std::size_t index = 0; index < a.nets.size(); ++index) {
    if (a.nets[index].number != b.nets[index].number || a.nets[index].name != b.nets[index].name) return false;
  }
  return true;
}

bool SamePad(const Pad& x, const Pad& y) {
  return x.number == y.number && x.position == y.position && x.rotation == y.rotation && x.size == y.size &&
         x.drill == y.drill && x.layers == y.layers && x.net == y.net;
}

bool SameFootprint(const Footprint& x, const Footprint& y) {
  if (x.reference != y.reference || x.position != y.position || x.rotation != y.rotation ||
      x.pads.size() != y.pads.size()) {
    return false;
  }
  // Pads are paired by index, so the same pads in another order make the footprints differ. The
  // size test above keeps y.pads[index] in range.
  for (std::size_t index = 0; index < x.pads.size(); ++index) {
    if (!SamePad(x.pads[index], y.pads[index])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> FormatRefusal(const Board& board) {
  for (const CapabilityIssue& issue : board.issues) {
    if (issue.code == "KICAD_FORMAT_VERSION_UNSUPPORTED") return issue.code + ": " + issue.message;
  }
  return std::nullopt;
}

bool TakesFormat(const Board& board, const std::filesystem::path& path, std::ostream& err) {
  // The refusal is tested before the warnings, so a refused board prints its error line and
  // nothing else.
  if (const std::optional<std::string> refusal = FormatRefusal(board)) {
    err << "error: " << *refusal << "\n";
    return false;
  }
  for (const CapabilityIssue& issue : board.issues) {
    if (issue.code == "KICAD_FORMAT_VERSION_NEWER") {
      err << "warning: " << issue.code << ": " << path.string() << ": " << issue.message << "\n";
    }
  }
  return true;
}

std::optional<Board> ReadKicadBoard(const std::filesystem::path& path, std::ostream& err) {
  std::optional<Board> board;
  try {
    board = kicad::KicadReader{}.Read(path);
  } catch (const std::exception& failure) {
    err << "error: KICAD_READ_FAILED: " << failure.what() << "\n";
    return std::nullopt;
  }
  // A board of a format the reader does not read holds nothing to work on:
  // every later refusal (no stackup, no outline) would only hide this one.
  if (!TakesFormat(*board, path, err)) return std::nullopt;
  return board;
}

// Each refusal comes back with an empty companion list. Only the read sits inside the try, so an
// exception from a later step reaches the caller.
CopperCopy SaveBoardWithCopper(const std::filesystem::path& source, const std::filesystem::path& output,
                               std::string_view copper_text, bool project_files) {
  Board base;
  try {
    base = kicad::KicadReader{}.Read(source);
  } catch (const std::exception& error) {
    return {std::string("KICAD_READ_FAILED: ") + error.what(), {}};
  }
  base.RebuildDerivedData();
  // `base` is kept apart from `routed` because AddedCopper compares the two to find what the text
  // adds; laying the copper on `base` itself would leave no difference to save.
  Board routed = pipeline::BoardFromCopper(base, copper_text);
  routed.RebuildDerivedData();
  const routing::RoutingStackup stackup = routing::RoutingStackupForBoard(base);
  const pipeline::AddedCopperResult added = pipeline::AddedCopper(routed, base, stackup);
  if (!added.issues.empty()) return {added.issues.front().code + ": " + added.issues.front().detail, {}};
  SaveRequest request;
  request.input = source;
  request.destination = output;
  // The request holds pointers to the locals `base` and `added.preview`, so both must stay alive
  // until Save returns.
  request.board = &base;
  request.copper = &added.preview;
  request.stackup = stackup;
  request.project_files = project_files;
  SaveOutcome saved = Save(request);
  if (!saved.written) return {saved.code + ": " + saved.message, {}};
  return {{}, std::move(saved.companions)};
}

std::optional<std::uint64_t> ConnectionsLeft(const std::filesystem::path& board, std::string_view copper_text) {
  // The try spans the whole chain, so a failure to build the routed board gives none just as a
  // failed read does. Zero is a different answer: the board was built and no airwire is left.
  try {
    Board base = kicad::KicadReader{}.Read(board);
    base.RebuildDerivedData();
    Board routed = pipeline::BoardFromCopper(base, copper_text);
    routed.RebuildDerivedData();
    return routed.airwires.size();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool SameDesign(const Board& a, const Board& b) {
  // The counts come first because the loops below index both boards by the size of `a`. Matching
  // is by position: nets 1 GND, 2 VCC against 2 VCC, 1 GND count as different designs.
  if (a.layers.size() != b.layers.size() || a.nets.size() != b.nets.size() ||
      a.footprints.size() != b.footprints.size()) {
    return false;
  }
  if (!SameLayers(a, b) || !SameNets(a, b)) return false;
  for (std::size_t index = 0; index < a.footprints.size(); ++index) {
    if (!SameFootprint(a.footprints[index], b.footprints[index])) return false;
  }
  return true;
}

std::vector<std::string_view> EveryNet(const Board& board) {
  std::vector<std::string_view> names;
  for (const Net& net : board.nets) {
    // The views point at the names inside `board`, so they dangle once that board is destroyed or
    // its nets are changed.
    if (net.number != 0) names.emplace_back(net.name);
  }
  return names;
}

std::optional<std::vector<std::uint8_t>> RoutableLayerFlags(const BoardCliOptions& options, const Board& board,
                                                            std::ostream& err) {
  const std::vector<std::string> names = routing::RoutingStackupForBoard(board).Names();
  // Flags follow the order of Names(). With F.Cu, In1.Cu and B.Cu, excluding In1.Cu gives 1, 0, 1;
  // naming it twice changes nothing more.
  std::vector<std::uint8_t> flags(names.size(), 1);
  for (const std::string& name : options.layers_not_routed) {
    const auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) {
      err << "error: CLI_UNKNOWN_LAYER: --no-route-layer " << name << " is not a copper layer of the board\n";
      return std::nullopt;
    }
    flags[static_cast<std::size_t>(at - names.begin())] = 0;
  }
  return flags;
}

std::unique_ptr<compute::BroadPhaseBackend> MakeBroadPhase(const BoardCliOptions& options, std::ostream& out) {
  // "off" yields a null pointer and prints no line, so callers must be ready for null.
  if (options.settings.broad_phase == "off") return nullptr;
  if (options.settings.broad_phase == "opencl") {
    out << "broad_phase: opencl is not in this build (configure with -DROUTER_OPENCL=ON); the CPU reference is used\n";
  } else {
    out << "broad_phase: cpu\n";
  }
  return compute::MakeCpuBroadPhase(0);
}

std::unique_ptr<compute::BroadPhaseBackend> MakeCliBroadPhase(const BoardCliOptions& options, std::ostream& out) {
  return MakeBroadPhase(options, out);
}

std::optional<Board> ReadBoardFile(const std::filesystem::path& path, std::ostream& err) {
  std::optional<Board> board = ReadKicadBoard(path, err);
  if (board) board->RebuildDerivedData();
  return board;
}

}  // namespace router::app
