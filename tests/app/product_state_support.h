#pragma once

// A folder per test holding a small KiCad board (two resistors, nets GND
// and /SIG, nothing routed) with the project files a test writes beside it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>

#include "app/product/product_state.h"
#include "kicad/kicad_reader.h"
#include "rules/rule_declaration.h"
#include "rules/rule_registry.h"

namespace router::app {

class BoardFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvel_product_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    board_path_ = folder_ / "amp.kicad_pcb";
    std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb",
                               board_path_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  [[nodiscard]] Board ReadBoard() const { return kicad::KicadReader{}.Read(board_path_); }
  // The state with the board opened as the board verbs open it.
  [[nodiscard]] ProductState Opened() const {
    ProductState state;
    state.LoadNative(ReadBoard(), board_path_);
    return state;
  }

  std::filesystem::path folder_;
  std::filesystem::path board_path_;
};

// A project whose default class states the given members (JSON text).
inline std::string ProjectWithDefaultClass(const std::string& members, const std::string& more_classes = "",
                                           const std::string& patterns = "[]") {
  return R"({"board":{"design_settings":{"rules":{}}},"meta":{"version":1},"net_settings":{"classes":[{"name":"Default")" +
         (members.empty() ? std::string() : "," + members) + "}" + more_classes +
         R"(],"meta":{"version":3},"netclass_assignments":null,"netclass_patterns":)" + patterns + "}}";
}

// The board's GND pads: R1's pad 1 and R2's pad 1.
inline constexpr Point kR1Gnd{108500000, 105000000};
inline constexpr Point kR2Gnd{118500000, 115000000};

// A run whose grid stage kept `copper`.
inline ProductRun RunWithCopper(routing::RoutePreview copper) {
  ProductRun run;
  run.comparison.emplace();
  run.comparison->baseline.preview = std::move(copper);
  return run;
}

// A GND segment from R1 to R2 on F.Cu.
inline routing::RoutePreview GndTrack() {
  routing::RoutePreview copper;
  copper.segments.push_back({kR1Gnd, kR2Gnd, 0, 250000, 1});
  return copper;
}

inline Track TrackOf(Point from, Point to, std::int32_t net, const char* net_name) {
  return Track{from, to, 250000, "F.Cu", net, net_name};
}

// The board's R1 and R2 declared equal, R1's pads declared swappable, and
// swaps and reassignments permitted.
inline void PermitSwapsAndReassignments(ProductState& state) {
  auto set = std::make_shared<rules::DeclarationSet>();
  const auto declare = [&](const char* id, const char* name, rules::ParameterValue value) {
    rules::Declaration declaration;
    declaration.id = id;
    declaration.parameters.emplace(name, std::move(value));
    declaration.source = "script:amp.rules.lua:1";
    set->declarations.push_back(std::move(declaration));
  };
  declare("placement.swap", "enabled", rules::FlagValue(true));
  declare("placement.reassign", "enabled", rules::FlagValue(true));
  declare("placement.equivalent", "groups", rules::NamesValue({"R1,R2"}));
  declare("placement.swappable_pins", "groups", rules::NamesValue({"R1:1,2"}));
  state.Settings().declarations = std::move(set);
}

}  // namespace router::app
