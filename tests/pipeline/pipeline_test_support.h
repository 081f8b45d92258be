#pragma once

// Small boards and rule builders shared by the pipeline tests: nets given a
// class by explicit assignment, custom rules read from .kicad_dru text.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "kicad/custom_rules.h"
#include "kicad/kicad_project.h"
#include "routing/model/routing_config.h"

namespace router::pipeline::testing {

// A two-layer board whose nets are numbered 1.. in the order given.
inline Board BoardWithNets(const std::vector<std::string>& names) {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  std::int32_t number = 0;
  board.nets.push_back({number++, ""});
  for (const std::string& name : names) board.nets.push_back({number++, name});
  return board;
}

// Project rules naming classes, each net name put into its class.
inline kicad::ProjectRules ProjectWithClasses(
    const std::vector<kicad::NetClass>& classes,
    const std::vector<std::pair<std::string, std::string>>& assignments) {
  kicad::ProjectRules project;
  project.default_class = "Default";
  project.net_classes.push_back({"Default", 250000, 200000, 800000, 400000});
  for (const kicad::NetClass& netclass : classes) project.net_classes.push_back(netclass);
  project.netclass_assignments = assignments;
  return project;
}

// The rules of a .kicad_dru text; the test fails when it is not read whole.
inline std::vector<kicad::CustomRule> Rules(std::string_view text) {
  kicad::CustomRulesResult read = kicad::ParseCustomRules(text, "test.kicad_dru");
  EXPECT_TRUE(read.issues.empty()) << read.issues.front().detail;
  return read.rules;
}

inline kicad::CustomRule Rule(std::string_view text) {
  std::vector<kicad::CustomRule> rules = Rules(text);
  EXPECT_EQ(rules.size(), 1u);
  return rules.empty() ? kicad::CustomRule{} : rules.front();
}

// Adds U7 at (10 mm, 20 mm) turned 90 degrees with a 2 mm by 4 mm courtyard,
// and the rule area "Keep" on F.Cu.
inline void AddTurnedU7AndKeepArea(Board& board) {
  Footprint part;
  part.reference = "U7";
  part.position = {10000000, 20000000};
  part.rotation = 90000;
  part.courtyard = {{-1000000, -2000000}, {1000000, -2000000}, {1000000, 2000000}, {-1000000, 2000000}};
  board.footprints.push_back(part);
  Keepout area;
  area.name = "Keep";
  area.layers = {"F.Cu"};
  area.outline = {{0, 0}, {5000000, 0}, {5000000, 5000000}};
  board.keepouts.push_back(area);
}

// The board's stackup under the orthogonal policy, on a session grid of
// `quantum_nm`.
inline routing::RoutingConfig QuantumConfig(const Board& board, std::int64_t quantum_nm) {
  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(board);
  config.angle_policy = routing::AnglePolicy::Orthogonal;
  config.output_quantum = quantum_nm;
  return config;
}

}  // namespace router::pipeline::testing
