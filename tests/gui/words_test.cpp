/*
 * Checks the wording the GUI shows for refusal codes and keepouts, and how findings and help
 * tooltips are drawn. The wording checks compare returned strings with tables of cases and need no
 * GUI frame. The drawing checks run frames through HeadlessFrames with item notes switched on,
 * then read back what the last frame recorded. That switch is set by free functions rather than
 * held by the frames object, so it goes on before a frame and off again afterwards. Within a
 * frame, BeginItemNotes comes before the first window, and EndItemNotes follows once the frame is
 * done.
 */
#include "gui/words.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "gui/item_notes.h"
#include "gui/widgets.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

// Codes must match exactly: the last four cases, a lower-case code, one with a trailing space, an
// unknown one and an empty one, all expect empty words. The first seven cases run from the advice
// table's first code to its last; the ten after them have words too, though the table is held to
// seven rows.
TEST(RefusalInWords, EveryTableRowAndFindingCodeHasItsWordsAndNothingElseHasAny) {
  struct Case {
    const char* code;
    const char* words;
  };
  const Case cases[] = {
      {"ROUTING_TERMINAL_ACCESS_BLOCKED", "a pad could not be reached from the routing grid"},
      {"ROUTING_LAYER_NOT_ENABLED", "a pad is on a layer routing was not allowed to use"},
      {"ROUTING_EXPANSION_BUDGET_EXHAUSTED", "the search ran out of budget before finding a way"},
      {"ROUTING_NO_PATH", "copper already laid leaves no legal route"},
      {"ROUTING_TERMINALS_DISCONNECTED", "a net was left with pads not joined"},
      {"ROUTING_CANCELLED", "the run was stopped before these were attempted"},
      {"ROUTING_BRANCH_NOT_TWO_TERMINALS", "a connection was not a two-pad branch the router could take"},
      {"ROUTING_SEGMENT_COLLISION", "a track runs within clearance of copper that is not its own"},
      {"ROUTING_VIA_COLLISION", "a via sits within clearance of copper that is not its own"},
      {"ROUTING_SMD_PAD_ENTRY", "a trace turns inside a surface pad or does not leave along its outward principal axis"},
      {"ROUTING_VIA_BORDER_OVERLAP", "two via barrels interpenetrate instead of merely touching at their outer borders"},
      {"ROUTING_VIA_DISCONNECTED", "a via has copper on only one of the layers it joins"},
      {"ROUTING_SEGMENT_UNSUPPORTED_ANGLE", "a track runs at an angle the chosen policy does not allow"},
      {"ROUTING_SMD_PAD_LAYER_MISMATCH",
       "a trace ends beneath a surface pad on a layer the pad does not occupy, without a via"},
      {"ROUTING_VIA_OFF_CENTRE_CONTACT",
       "same-net trace copper touches a via without its centreline crossing the barrel centre"},
      {"ROUTING_VIA_PAD_OVERLAP", "a via overlaps pad copper while the default no-via-in-pad policy is active"},
      {"ROUTING_SEGMENT_OFF_BOARD", "a track leaves the board outline"},
      {"routing_no_path", ""},
      {"ROUTING_NO_PATH ", ""},
      {"ROUTING_SOMETHING_ELSE", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RefusalInWords(c.code), c.words) << c.code;
  // This assertion ends the test on a wrong size, so front() and back() are not reached on an
  // empty table, where they would be undefined.
  ASSERT_EQ(RefusalAdviceTable().size(), 7u);
  EXPECT_EQ(RefusalAdviceTable().front().code, "ROUTING_TERMINAL_ACCESS_BLOCKED");
  EXPECT_EQ(RefusalAdviceTable().back().code, "ROUTING_BRANCH_NOT_TWO_TERMINALS");
}

Keepout MakeKeepout(std::string name, std::string origin, std::vector<std::string> layers, bool tracks, bool vias) {
  Keepout keepout;
  keepout.name = std::move(name);
  // The origin is stored as the keepout's label, which KeepoutLabel falls back on when the name is
  // empty.
  keepout.label = std::move(origin);
  keepout.layers = std::move(layers);
  keepout.no_tracks = tracks;
  keepout.no_vias = vias;
  return keepout;
}

// The layer suffix appears when the keepout names some layers but not all of the board's, whatever
// their order: B.Cu, F.Cu gives no suffix on the two-layer board but "on B.Cu, F.Cu" on the
// four-layer one. A keepout without layers gets no suffix. With from_rules set, the text starts
// with "Rule" and the name, and the origin is ignored.
TEST(KeepoutLabel, NamesOriginsProhibitionsAndLayers) {
  const std::vector<std::string> two{"F.Cu", "B.Cu"};
  const std::vector<std::string> four{"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"};
  struct Case {
    Keepout keepout;
    bool from_rules;
    // The board's layers, against which the keepout's own list is compared; when empty, the
    // keepout's layers are still named.
    std::vector<std::string> layers;
    std::string label;
  };
  const Case cases[] = {
      // The two examples: a named via keepout everywhere, an unnamed rule area of a part on F.Cu only.
      {MakeKeepout("Antenna", "", four, false, true), false, four, "Antenna keepout: no vias"},
      {MakeKeepout("", "rule area in U3", {"F.Cu"}, true, true), false, four, "U3 keepout: no tracks, vias on F.Cu"},
      {MakeKeepout("", "rule area in ", two, true, true), false, two, "Keepout: no tracks, vias"},
      {MakeKeepout("", "rule area", two, true, false), false, two, "Keepout: no tracks"},
      {MakeKeepout("", "structure keepout 2", two, false, false), false, two, "Keepout: tracks, vias allowed"},
      {MakeKeepout("", "", two, false, true), false, two, "Keepout: no vias"},
      {MakeKeepout("", "board edge", two, true, true), false, two, "board edge keepout: no tracks, vias"},
      {MakeKeepout("", "", {"B.Cu", "F.Cu"}, true, true), false, two, "Keepout: no tracks, vias"},
      {MakeKeepout("", "", {"B.Cu", "F.Cu"}, true, true), false, four, "Keepout: no tracks, vias on B.Cu, F.Cu"},
      {MakeKeepout("", "", {}, true, true), false, four, "Keepout: no tracks, vias"},
      {MakeKeepout("", "", {"F.Cu"}, true, true), false, {}, "Keepout: no tracks, vias on F.Cu"},
      {MakeKeepout("clear", "rule area in U3", two, true, true), true, two, "Rule clear: no tracks, vias"},
      {MakeKeepout("", "", two, true, true), true, two, "Rule : no tracks, vias"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeepoutLabel(c.keepout, c.from_rules, c.layers), c.label) << c.label;
}

// The texts one frame of `draw` shows.
std::string DrawnText(HeadlessFrames& frames, const std::function<void()>& draw) {
  // Notes must be on before the frame is built, and the text is read only after EndItemNotes has
  // closed the recording.
  EnableItemNotes(true);
  frames.Frame([&] {
    BeginItemNotes();
    ui::Begin("words");
    draw();
    ImGui::End();
  });
  EndItemNotes();
  EnableItemNotes(false);
  return LastFrameText();
}

TEST(DrawFinding, ShowsTheWordsThenTheCodeWithItsMessage) {
  HeadlessFrames frames;
  const std::string with_message = DrawnText(frames, [] { DrawFinding("ROUTING_NO_PATH", "net 4 at (1, 2)"); });
  EXPECT_NE(with_message.find("copper already laid leaves no legal route"), std::string::npos) << with_message;
  EXPECT_NE(with_message.find("ROUTING_NO_PATH - net 4 at (1, 2)"), std::string::npos) << with_message;

  const std::string bare = DrawnText(frames, [] { DrawFinding("ROUTING_NO_PATH", ""); });
  // The separator appears only with a message, so an empty one leaves no dangling dash.
  EXPECT_EQ(bare.find(" - "), std::string::npos) << bare;

  const std::string unknown = DrawnText(frames, [] { DrawFinding("routing_no_path", "m"); });
  EXPECT_EQ(unknown.find("copper already laid"), std::string::npos) << unknown;
  // The line break tells the code standing in for the missing words from the later line where the
  // same code precedes its message.
  EXPECT_NE(unknown.find("routing_no_path\n"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("routing_no_path - m"), std::string::npos) << unknown;
}

// ImGui keeps a window's record after it stops being shown, so finding it by name is not enough;
// Active tells whether it is in use in the current frame. The name is ImGui's internal one for the
// first tooltip.
bool TooltipShown() {
  const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  return tooltip != nullptr && tooltip->Active;
}

TEST(Help, OpensAfterTheShortDelayAlsoOverADisabledItem) {
  for (const bool disabled : {false, true}) {
    HeadlessFrames frames;  // 0.05 s a frame
    EnableItemNotes(true);
    const auto frame = [&] {
      frames.Frame([&] {
        BeginItemNotes();
        // A fixed position keeps the button where the first frame measured it, so the pointer
        // aimed from that rectangle still hits it later.
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ui::Begin("help");
        ImGui::BeginDisabled(disabled);
        ui::Button("Explained");
        // Help has to come right after the button, because its text is expected in that item's
        // note.
        Help("What the button does.");
        ImGui::EndDisabled();
        ImGui::End();
      });
      EndItemNotes();
    };
    // One frame without hovering comes first, since the button's rectangle is known only once it
    // has been laid out.
    frame();
    // This points into the recorded items, so everything needed from it is read before the next
    // frame is drawn.
    const NotedItem* button = nullptr;
    for (const NotedItem& item : LastFrameItems()) {
      if (item.id == "Explained") button = &item;
    }
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->tooltip, "What the button does.");
    EXPECT_EQ(button->enabled, !disabled);
    // Aims at the centre: x0 = 10 and x1 = 90 would give 50.
    frames.PointAt(ImVec2((button->rect.x0 + button->rect.x1) / 2, (button->rect.y0 + button->rect.y1) / 2));
    frame();  // hovered from here on
    frame();
    frame();  // 0.10 s hovered
    // With the check after four hovered steps below, this brackets the delay: two steps of 0.05 s
    // are too few, four are enough.
    EXPECT_FALSE(TooltipShown()) << "disabled " << disabled;
    frame();
    frame();  // 0.20 s hovered
    EXPECT_TRUE(TooltipShown()) << "disabled " << disabled;
    frames.PointAt(ImVec2(-1000, -1000));
    frame();
    EXPECT_FALSE(TooltipShown());
    EnableItemNotes(false);
  }
}

}  // namespace
}  // namespace router::gui
