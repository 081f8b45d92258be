#pragma once

// KiCad demo boards routed end to end for the tests that let KiCad 6 judge
// the result: a demo board's copper is stripped, the bare board read and
// routed as net trees with the default policy, and any copper laid on it is
// written as a routed copy, its zones refilled and KiCad's DRC run twice:
// under the board's own rules, and with every board rule stricter than the
// routing defaults loosened to them (the router does not yet take the
// board's own clearances and widths).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "kicad_judge.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"

namespace router::kicad::demo_boards {

namespace fs = std::filesystem;

// Lowers, in a KiCad project file, every rule that is stricter than the
// routing defaults to those defaults (millimetres on the command line):
// net-class clearances, the minimum track width, via diameter and through-
// hole size, and hole-to-hole spacing, which the router does not keep by
// default. Looser board rules stay as they are.
inline const char* const kLoosenProject = R"(
import json, sys
path = sys.argv[1]
track, clearance, via, drill = (float(v) for v in sys.argv[2:6])
project = json.load(open(path))
rules = project["board"]["design_settings"]["rules"]
for key, value in (("min_clearance", clearance), ("min_track_width", track),
                   ("min_via_diameter", via), ("min_through_hole_diameter", drill),
                   ("min_hole_to_hole", 0.0)):
    rules[key] = min(rules.get(key, value), value)
for net_class in project["net_settings"]["classes"]:
    net_class["clearance"] = min(net_class["clearance"], clearance)
json.dump(project, open(path, "w"), indent=2)
print("loosened")
)";

inline double Millimetres(std::int64_t nm) { return static_cast<double>(nm) / 1e6; }

// A scratch folder per test process, removed at the end unless
// QUORVEL_KEEP_DEMO_ROUTING asks to keep the boards for a look in KiCad.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix)
      : path_(fs::temp_directory_path() / (prefix + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    if (std::getenv("QUORVEL_KEEP_DEMO_ROUTING") != nullptr) {
      std::cout << "kept " << path_.string() << "\n";
    } else {
      fs::remove_all(path_);
    }
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  [[nodiscard]] const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

struct RoutedDemo {
  fs::path stripped;  // the demo board without copper, with its project beside it
  Board board;        // as read from `stripped`
  routing::RoutingConfig config;
  routing::MazeTreeRouteResult result;
};

// Strips the demo board's copper into `folder` and reads the bare board.
// Fails the test (and returns nothing) when a step fails.
inline std::optional<RoutedDemo> StripDemoBoard(const fs::path& folder, const std::string& demo,
                                                const std::string& name) {
  const fs::path source = fs::path(test_support::kKicadDemos) / demo / (name + ".kicad_pcb");
  if (!fs::exists(source)) {
    ADD_FAILURE() << source << " is missing";
    return std::nullopt;
  }
  RoutedDemo routed;
  routed.stripped = folder / (name + "-stripped.kicad_pcb");
  if (test_support::RunKicadScript("strip_copper.py", {source.string(), routed.stripped.string()}).exit_code != 0) {
    ADD_FAILURE() << "strip_copper.py failed on " << source;
    return std::nullopt;
  }
  routed.board = KicadReader{}.Read(routed.stripped);
  EXPECT_TRUE(routed.board.tracks.empty() && routed.board.vias.empty());
  routed.config.stackup = routing::RoutingStackupForBoard(routed.board);
  return routed;
}

// StripDemoBoard, then the bare board routed with the routing defaults.
inline std::optional<RoutedDemo> RouteDemoBoard(const fs::path& folder, const std::string& demo,
                                                const std::string& name) {
  std::optional<RoutedDemo> routed = StripDemoBoard(folder, demo, name);
  if (!routed) return std::nullopt;
  routed->result = routing::RouteAllNetTrees(routed->board, routed->config, routing::TreeRoutingPolicy{},
                                             routing::RoutingTraceContext{}, nullptr);
  return routed;
}

struct Judgement {
  RoutedCopyResult written;
  test_support::DrcReport strict;  // under the board's rules
  test_support::DrcReport loose;   // with the stricter rules loosened to the routing defaults
};

// Writes `copper` as a routed copy of the stripped board under the name
// `tag`, refills its zones under the board's project and runs the DRC under
// the board's rules; the judged copy is `tag` + "-judged.kicad_pcb". Fails
// the test (and returns nothing) when a step fails.
inline std::optional<Judgement> JudgeUnderBoardRules(const fs::path& folder, const RoutedDemo& routed,
                                                     const routing::RoutePreview& copper, const std::string& tag) {
  Judgement judgement;
  const fs::path copy = folder / (tag + "-routed.kicad_pcb");
  judgement.written = WriteRoutedCopy(routed.stripped, copy, routed.board, copper, routed.config.stackup);
  if (!judgement.written.written) {
    ADD_FAILURE() << judgement.written.code << ": " << judgement.written.message;
    return std::nullopt;
  }
  const fs::path judged = folder / (tag + "-judged.kicad_pcb");
  const fs::path project = fs::path(routed.stripped).replace_extension(".kicad_pro");
  if (const std::optional<std::string> failed = test_support::RefillUnderProject(project, copy, judged)) {
    ADD_FAILURE() << *failed;
    return std::nullopt;
  }
  judgement.strict = test_support::ReadDrcReport(test_support::RunKicadScript("drc.py", {judged.string()}));
  if (!judgement.strict.loaded) {
    ADD_FAILURE() << judgement.strict.failure;
    return std::nullopt;
  }
  return judgement;
}

// JudgeUnderBoardRules, then the DRC again with the board's stricter rules
// loosened to the routing defaults.
inline std::optional<Judgement> JudgeCopper(const fs::path& folder, const RoutedDemo& routed,
                                            const routing::RoutePreview& copper, const std::string& tag) {
  std::optional<Judgement> strict = JudgeUnderBoardRules(folder, routed, copper, tag);
  if (!strict) return std::nullopt;
  Judgement judgement = std::move(*strict);
  const fs::path judged = folder / (tag + "-judged.kicad_pcb");
  const routing::RoutingConfig& config = routed.config;
  const auto mm = [](std::int64_t nm) { return std::to_string(Millimetres(nm)); };
  if (test_support::RunProgram({test_support::KicadPython(), "-c", kLoosenProject,
                                fs::path(judged).replace_extension(".kicad_pro").string(), mm(config.trace_width),
                                mm(config.clearance), mm(config.via_diameter), mm(config.via_drill)})
          .exit_code != 0) {
    ADD_FAILURE() << "the project of " << judged << " could not be loosened";
    return std::nullopt;
  }
  judgement.loose = test_support::ReadDrcReport(test_support::RunKicadScript("drc.py", {judged.string()}));
  if (!judgement.loose.loaded) {
    ADD_FAILURE() << judgement.loose.failure;
    return std::nullopt;
  }
  return judgement;
}

// Prints KiCad's unconnected items and copper violations of a board's copy
// before and after a change, under both sets of rules.
inline void PrintJudgements(const std::string& name, const Judgement& before, const Judgement& after) {
  const auto print = [&](const char* rules, const test_support::DrcReport& a, const test_support::DrcReport& b) {
    std::cout << name << " under " << rules << ": unconnected " << a.unconnected << " -> " << b.unconnected
              << ", copper violations " << a.copper_violations << " -> " << b.copper_violations << " ("
              << test_support::KindsText(a) << "-> " << test_support::KindsText(b) << ")\n";
  };
  print("the board's rules", before.strict, after.strict);
  print("the routing defaults", before.loose, after.loose);
}

}  // namespace router::kicad::demo_boards
