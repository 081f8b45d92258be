/*
 * Turns a project's rules into routing options and checks the resulting sizes and net rules.
 * Default sizes are raised to the project's minimums, and nets with a class of their own get an
 * entry in net_rules.
 */
#include "pipeline/project_routing.h"

#include <gtest/gtest.h>

#include "pipeline_test_support.h"

namespace router::pipeline {
namespace {

TEST(OptionsUnderProject, SizesFromTheDefaultClassNeverBelowTheMinimumsAndTheBoardRules) {
  const Board board = testing::BoardWithNets({"GND", "SIG"});
  kicad::ProjectRules project = testing::ProjectWithClasses({{"POWER", 800000, 280000, {}, {}}}, {{"GND", "POWER"}});
  project.track_width = 200000;
  project.min_track_width = 300000;
  project.clearance = 200000;
  project.via_diameter = 900000;
  project.via_drill = 500000;
  project.min_hole_to_hole = 250000;
  project.min_copper_edge_clearance = 500000;
  const ProjectRouting under = OptionsUnderProject(board, project, false, false);
  const BoardRoutingOptions& options = under.options;
  // The project asks for 200000, but its minimum of 300000 wins.
  EXPECT_EQ(options.trace_width_nm, 300000);
  EXPECT_EQ(options.clearance_nm, 200000);
  EXPECT_EQ(options.via_diameter_nm, 900000);
  EXPECT_EQ(options.via_drill_nm, 500000);
  EXPECT_EQ(options.edge_clearance_nm, 500000);
  EXPECT_EQ(options.hole_clearance_nm, 0);
  EXPECT_EQ(options.grid_step_nm, 0);
  // The list is indexed by net number and ends at the last net with a rule: GND is net 1, so
  // entries 0 and 1 exist and SIG, net 2, has none.
  ASSERT_EQ(options.net_rules.size(), 2u);
  EXPECT_EQ(options.net_rules[1], (routing::NetRule{800000, 280000, 0, 0}));
  EXPECT_EQ(options.hole_spacings, under.rules.hole_spacings);

  EXPECT_TRUE(OptionsUnderProject(board, project, true, false).options.net_rules.empty());
}

}  // namespace
}  // namespace router::pipeline
