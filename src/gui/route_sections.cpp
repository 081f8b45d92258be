// The last three sections of the Routing tab: Route (keep trying and its
// rounds, the variants), Result (what the finished run routed, what
// blocked the rest, how its copper was made, what the validator found, net
// by net, all of it of the run's copy as the command line judges it) and
// Save. Everything is read from the held run every frame; the
// only thing started here is a save request.

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/copyable_lines.h"
#include "gui/run_facts.h"
#include "gui/widgets.h"
#include "gui/words.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/stage_methods.h"

namespace router::gui {

namespace {

const ImVec4 kAmber(0.6F, 0.38F, 0.0F, 1.0F);

void DrawCurves(const routing::CurveRealisationResult& curves) {
  compat::SeparatorText("Curves");
  ImGui::Text("Sharp joins: %zu -> %zu", static_cast<std::size_t>(curves.sharp_joins_before),
              static_cast<std::size_t>(curves.sharp_joins_after));
  ImGui::Text("Corners: %zu considered, %zu curved", static_cast<std::size_t>(curves.corners_considered),
              static_cast<std::size_t>(curves.corners_curved));
  if (curves.worst_tangent_error_ppm != 0 || curves.smallest_radius_nm != 0) {
    ImGui::TextDisabled("Worst committed tangent error: %lld ppm; smallest radius %.3f mm",
                        static_cast<long long>(curves.worst_tangent_error_ppm),
                        static_cast<double>(curves.smallest_radius_nm) / 1e6);
  }
}

void DrawFinishingOutcome(const routing::FinishingResult& finishing, const app::ProductRun::Tidy& tidy) {
  compat::SeparatorText("Finishing");
  ImGui::Text("Idle copper removed: %zu tracks, %zu vias", static_cast<std::size_t>(tidy.tracks_removed),
              static_cast<std::size_t>(tidy.vias_removed));
  if (finishing.taut_runs != 0) {
    ImGui::Text("Pulled tight: %zu of %zu runs, %zu wrapped round a pad or via",
                static_cast<std::size_t>(finishing.taut_runs_pulled), static_cast<std::size_t>(finishing.taut_runs),
                static_cast<std::size_t>(finishing.taut_wraps));
  }
  if (finishing.compound_bends_found != 0 || finishing.s_bends_found != 0) {
    ImGui::Text("Close bends: %zu of %zu joined into one arc, %zu of %zu into an S",
                static_cast<std::size_t>(finishing.compound_bends_smoothed),
                static_cast<std::size_t>(finishing.compound_bends_found),
                static_cast<std::size_t>(finishing.s_bends_smoothed), static_cast<std::size_t>(finishing.s_bends_found));
  }
  ImGui::Text("Corners curved: %zu of %zu", static_cast<std::size_t>(finishing.curved),
              static_cast<std::size_t>(finishing.joins));
  if (finishing.tessellation_segments != 0) {
    ImGui::TextDisabled("Written as %zu straight pieces for the session",
                        static_cast<std::size_t>(finishing.tessellation_segments));
  }
  for (const routing::RoutingIssue& issue : finishing.issues) {
    ImGui::TextWrapped("%s: %s", issue.code.c_str(), issue.detail.c_str());
  }
}

void DrawStages(const routing::RouterStageSelection& stages) {
  if (!ImGui::TreeNode("How this was routed")) return;
  for (const routing::RouterStage stage : routing::kRouterStages) {
    const std::string name(routing::RouterStageName(stage));
    const std::string method(routing::StageMethodName(stages, stage));
    ImGui::Text("%s: %s", name.c_str(), method.c_str());
    const std::string question(routing::RouterStageQuestion(stage));
    Help(question.c_str());
    const std::string detail = routing::StageMethodDetail(stages, stage);
    if (!detail.empty()) {
      ImGui::SameLine();
      ImGui::TextDisabled("(%s)", detail.c_str());
    }
  }
  ImGui::TreePop();
}

}  // namespace

void BoardCanvas::DrawRouteSection() {
  compat::SeparatorText("Route");
  ui::Checkbox("Keep trying", &Settings().view.keep_trying);
  Help("Apply the suggested remedy and route again.");
  if (!escalation_log.empty()) {
    ImGui::BeginChild("escalation-log", ImVec2(0, 90), true);
    ImGui::PushTextWrapPos(0.0F);
    for (const std::string& line : escalation_log) ImGui::TextDisabled("%s", line.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
  }
  DrawVariants();
}

void BoardCanvas::DrawResultSection() {
  const std::optional<app::ProductRun>& held = product_state.Run();
  if (!held) {
    // Copper kept, or adopted from the cluster or a tool, lies on the board
    // without a run: it is saved all the same, a design's route as the
    // session it was before the keep.
    const bool saves = product_state.Source() == app::BoardSource::Kicad || product_state.KeptDesignRoute();
    if (saves && product_state.HasRouterCopper()) DrawSaveSection(app::ProductRun{});
    return;
  }
  const app::ProductRun& run = *held;
  if (!run.blocking_codes.empty()) {
    compat::SeparatorText("Result");
    ImGui::TextUnformatted("Not routed. Blocked by:");
    for (const std::string& line : run.blocking_codes) ImGui::TextWrapped("%s", line.c_str());
    return;
  }
  const routing::MazeTreeRouteResult* result = run.Selected();
  const routing::RoutePreview* copper = run.Copper();
  if (result == nullptr || copper == nullptr) return;

  compat::SeparatorText("Result");
  ui::Checkbox("Show routed copper", &Settings().view.show_routed);
  ImGui::BeginDisabled(unrouted_nets.empty());
  ui::Checkbox("Show only unrouted nets", &show_only_unrouted);
  ImGui::EndDisabled();
  Help(unrouted_nets.empty() ? "Every net routed." : "Hide the nets that routed.");
  const std::string status(routing::RouteRunStatusName(result->status));
  ImGui::Text("Status: %s", status.c_str());
  // What the copy makes, as the command line counts the copy it writes:
  // the grid stage's own figures leave out what the later stages joined.
  if (!run_copy) {
    ImGui::TextColored(kAmber, "The routed copy could not be judged (see the log).");
    DrawSaveSection(run);
    return;
  }
  const CopyFacts& copy = *run_copy;
  ImGui::Text("Nets routed: %zu of %zu attempted; %zu declared poured",
              static_cast<std::size_t>(copy.counts.routed_nets),
              static_cast<std::size_t>(copy.counts.routed_nets + copy.counts.unrouted_nets),
              result->poured_net_names.size());
  ImGui::Text("Branches: %zu routed, %zu unrouted, %zu poured", static_cast<std::size_t>(copy.counts.routed),
              static_cast<std::size_t>(copy.counts.unrouted), static_cast<std::size_t>(result->poured_branches));
  if (!run.dead_terminals.empty()) {
    ImGui::TextColored(kAmber, "%zu pad(s) have no way out under the rules", run.dead_terminals.size());
    Help("The net's track cannot leave these pads.");
    if (ImGui::TreeNode("Pads without a way out")) {
      std::vector<std::string> lines;
      lines.reserve(run.dead_terminals.size());
      for (const routing::DeadTerminal& terminal : run.dead_terminals) {
        lines.push_back(routing::DescribeDeadTerminal(terminal));
      }
      CopyableLines("##dead-terminals", lines, ImVec2(-1, 100));
      ImGui::TreePop();
    }
  }
  DrawBlockers();
  ImGui::Text("Copper: %.3f mm in %zu segments, %zu arcs, %zu vias", static_cast<double>(copy.length_nm) / 1e6,
              copper->segments.size(), copper->arcs.size(), copper->vias.size());
  ImGui::Text("Runtime: %.1f s (%zu expansions)", std::chrono::duration<double>(run.elapsed).count(),
              static_cast<std::size_t>(result->branch_metrics.expansions));
  if (run.comparison && run.comparison->passes > 1) {
    ImGui::Text("Passes: %zu, best was pass %zu", static_cast<std::size_t>(run.comparison->passes),
                static_cast<std::size_t>(run.comparison->best_pass + 1));
    std::string per_pass;
    for (const std::uint64_t unrouted : run.comparison->unrouted_per_pass) {
      if (!per_pass.empty()) per_pass += ' ';
      per_pass += std::to_string(unrouted);
    }
    ImGui::TextWrapped("Unrouted per pass: %s", per_pass.c_str());
  }
  DrawStages(run.stages);
  if (copy.findings.empty()) {
    ImGui::TextDisabled("Validator: no findings");
  } else {
    ImGui::TextColored(kAmber, "Validator: %zu finding(s)", copy.findings.size());
    ImGui::BeginChild("route-issues", ImVec2(0, 140), true);
    for (const routing::RoutingIssue& finding : copy.findings) DrawFinding(finding.code, finding.detail);
    ImGui::EndChild();
  }
  if (run.curves) DrawCurves(*run.curves);
  if (run.finishing) DrawFinishingOutcome(*run.finishing, run.tidy);

  ImGui::BeginChild("net-results", ImVec2(0, 220), true);
  if (ImGui::BeginTable("nets", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("Net");
    ImGui::TableSetupColumn("Branches");
    ImGui::TableSetupColumn("Outcome");
    ImGui::TableHeadersRow();
    // The grid stage's nets in its order, each as the copy has it; a net
    // with nothing to make (one pad, or none) is no row, a poured one keeps
    // the grid stage's word.
    for (const routing::NetTreeRouteRecord& net : result->nets) {
      const bool poured = net.outcome == routing::NetOutcome::NotRoutedBecausePoured;
      const NetCopy* made = copy.Net(net.intent.net_id);
      if (made == nullptr && !poured) continue;
      if (show_only_unrouted && unrouted_nets.count(net.intent.net_id) == 0) continue;
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::Text("%d", net.intent.net_id);
      ImGui::TableNextColumn();
      const std::uint64_t wanted = made != nullptr ? made->wanted : net.routed_branches + net.unrouted_branches;
      const std::uint64_t joined = made != nullptr ? made->wanted - std::min(made->open, made->wanted) : net.routed_branches;
      ImGui::Text("%zu / %zu", static_cast<std::size_t>(joined), static_cast<std::size_t>(wanted));
      ImGui::TableNextColumn();
      const routing::NetOutcome outcome = poured             ? net.outcome
                                          : made->open == 0 ? routing::NetOutcome::Routed
                                                            : routing::NetOutcome::Unrouted;
      const std::string name(routing::NetOutcomeName(outcome));
      ImGui::TextUnformatted(name.c_str());
    }
    ImGui::EndTable();
  }
  ImGui::EndChild();
  DrawSaveSection(run);
}

void BoardCanvas::DrawSaveSection(const app::ProductRun& run) {
  compat::SeparatorText("Save");
  const routing::MazeTreeRouteResult* result = run.Selected();
  const std::optional<app::KeptRouteFacts>& kept = product_state.KeptDesignRoute();
  if (product_state.Source() == app::BoardSource::Dsn && (result != nullptr || kept)) {
    // A session is written only for a grid route that joins everything
    // and validates, as the save itself asks; one that is short of
    // connections says that first, whatever the validator found. A route
    // kept onto the design answers as its run did.
    const bool every_connection =
        result != nullptr ? result->issues.empty() && result->status == routing::RouteRunStatus::Complete
                          : kept->complete;
    const bool valid = result != nullptr ? result->validation.Valid() : kept->valid;
    const bool complete = result != nullptr ? result->Complete() : kept->complete;
    const char* reason = !every_connection ? "Not every connection is routed."
                         : !valid          ? "The validator raised findings."
                         : !complete       ? "Not every connection is routed."
                                           : nullptr;
    ImGui::BeginDisabled(reason != nullptr);
    if (ui::Button("Save session (.ses)...")) product_state.RequestSave();
    ImGui::EndDisabled();
    Help(reason != nullptr ? reason : "Writes a Specctra session file beside the board.");
    if (reason != nullptr) {
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
      ImGui::TextWrapped("%s", reason);
      ImGui::PopStyleColor();
    }
  } else if (ui::Button("Save routed copy (.kicad_pcb)...")) {
    product_state.RequestSave();
  }
  if (!product_state.SaveStatus().empty()) ImGui::TextWrapped("%s", product_state.SaveStatus().c_str());
  // Which project files the copy took beside it, and one of another board
  // it now pairs with, in amber.
  const std::vector<app::CompanionCopy>& companions = product_state.SaveCompanions();
  const std::vector<std::string> sentences = app::CompanionSentences(product_state.Path(), companions);
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    if (companions[i].written) {
      ImGui::TextWrapped("%s", sentences[i].c_str());
    } else {
      ImGui::PushStyleColor(ImGuiCol_Text, kAmber);
      ImGui::TextWrapped("%s", sentences[i].c_str());
      ImGui::PopStyleColor();
    }
  }
}

}  // namespace router::gui
