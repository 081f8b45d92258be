// The run report in the log and the modal "Routing finished" dialog that
// show a finished route's outcome, as its copy makes it, and offer its
// remedies: Continue keeps
// the route, applies the remedies left checked and routes the rest.

#include "gui/run_report.h"

#include <imgui.h>

#include <algorithm>
#include <map>

#include "app/product/escalation.h"
#include "app/records/log_file.h"
#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/run_facts.h"
#include "gui/widgets.h"
#include "gui/words.h"
#include "pipeline/rule_sources.h"
#include "rules/rule_tuning.h"

namespace router::gui {

namespace {

using std::to_string;

const ImVec4 kAmber(0.6F, 0.38F, 0.0F, 1.0F);
const ImVec4 kRed(0.8F, 0.2F, 0.12F, 1.0F);
const ImVec4 kGreen(0.07F, 0.49F, 0.13F, 1.0F);
constexpr float kDialogWidth = 420.0F;
// Both the window title and the popup's ID: OpenPopup and BeginPopupModal must be given the same
// string.
constexpr const char* kDialog = "Routing finished";

// A code without a row in the table is returned as it came, so the result may view the caller's
// own string and must not outlive it.
std::string_view AdviceWords(std::string_view code) {
  for (const RefusalWords& row : RefusalAdviceTable()) {
    if (row.code == code) return row.words;
  }
  return code;
}

// The key under which a declined remedy is remembered. The remedy list is rebuilt every frame, so
// the setting identifies a remedy, not its position; remedies for the same setting share one check
// mark.
std::int32_t RemedyKind(const routing::Remedy& remedy) { return static_cast<std::int32_t>(remedy.setting); }

}  // namespace

// Builds the lines from two sources: the totals and open nets come from `copy`, while the reasons
// come from the issues of the selected grid route. The why counts are therefore refusals by code
// and need not add up to the unrouted connections.
std::vector<std::string> RunReportLines(const app::ProductRun& run, const CopyFacts& copy) {
  std::vector<std::string> lines;
  const routing::MazeTreeRouteResult* selected = run.Selected();
  if (selected == nullptr) return lines;
  const RunCounts* counts = &copy.counts;
  lines.push_back("result: " + to_string(counts->routed) + " of " + to_string(counts->routed + counts->unrouted) +
                  " connections, " + to_string(counts->routed_nets) + " of " +
                  to_string(counts->routed_nets + counts->unrouted_nets) + " nets");
  if (selected->poured_branches != 0) {
    lines.push_back("result: " + to_string(selected->poured_branches) + " connection(s) on " +
                    to_string(selected->poured_net_names.size()) + " poured net(s), not routed by instruction");
  }
  if (run.hand_off) {
    const app::ProductRun::HandOff& hand_off = *run.hand_off;
    std::string line = "hand-off: " + to_string(hand_off.nets_handed_over) + " net(s), " + to_string(hand_off.wanted) +
                       " connection(s) handed over; " + to_string(hand_off.found) + " found, " +
                       to_string(hand_off.realised) + " became copper";
    if (hand_off.kept) {
      // The counts are unsigned: going from 42 connections to 40 must read as 0 more, not wrap to
      // a huge number.
      const std::uint64_t more = hand_off.connections_after > hand_off.connections_before
                                     ? hand_off.connections_after - hand_off.connections_before
                                     : 0;
      line += "; kept, " + to_string(more) + " more than the grid router";
    } else {
      line += "; " + hand_off.note;
    }
    lines.push_back(std::move(line));
  }
  if (run.later_stages) {
    const app::ProductRun::LaterStages& later = *run.later_stages;
    lines.push_back("shove and rip-up: " + to_string(later.connections_before) + " -> " +
                    to_string(later.connections_after) + " connection(s); " + to_string(later.shoved) + " shoved, " +
                    to_string(later.rip_up_kept) + " rip-up(s) kept");
    if (later.given_up) {
      lines.push_back("shove and rip-up: " + to_string(later.given_up_connections) +
                      " more connection(s) not kept: they moved copper the board already had");
    }
    for (const std::string& note : later.notes) lines.push_back("combined: " + note);
  }
  // With nothing left open, the reasons, remedies and open nets are left out, even if the grid
  // route recorded issues that later stages overcame.
  if (counts->unrouted == 0) return lines;

  // std::map: the codes in ascending byte order.
  std::map<std::string, std::uint64_t> by_code;
  for (const routing::RoutingIssue& issue : selected->issues) ++by_code[issue.code];
  for (const auto& [code, count] : by_code) {
    lines.push_back("why: " + to_string(count) + " x " + std::string(AdviceWords(code)));
  }
  // The same diagnosis the dialog makes, from the same inputs. The log lists all its remedies,
  // while the dialog offers a checkbox only for the automatic ones.
  const routing::SettingsDiagnosis diagnosis = routing::DiagnoseRefusals(*selected, run.config, AttemptHistoryOf(run));
  lines.push_back("try next: " + diagnosis.summary);
  for (const routing::Remedy& remedy : diagnosis.remedies) {
    lines.push_back("try next: " + remedy.change + " - " + remedy.explanation);
  }
  if (!copy.open_nets.empty()) {
    std::string open = "open nets: ";
    bool first = true;
    for (const std::int32_t net : copy.open_nets) {
      if (!first) open += ", ";
      open += to_string(net);
      first = false;
    }
    lines.push_back(std::move(open));
  }
  return lines;
}

void BoardCanvas::LogRunReport() const {
  const std::optional<app::ProductRun>& run = product_state.Run();
  // The report is logged only as the dialog opens, so `run_copy` has to be set before
  // `show_result_dialog` is raised.
  if (!run || !run_copy) return;
  for (const std::string& line : RunReportLines(*run, *run_copy)) app::LogInfo(line);
}

// Runs once per frame. The first block acts on a one-shot request to open; the rest draws the
// popup while it is open and acts on its buttons. Past BeginPopupModal, each return must be
// preceded by exactly one EndPopup, which `close_only` does for the early ones.
void BoardCanvas::DrawResultDialog() {
  if (show_result_dialog) {
    ImGui::OpenPopup(kDialog);
    show_result_dialog = false;
    // Forgetting earlier refusals makes each automatic remedy start checked for the new run.
    declined_remedies.clear();
    LogRunReport();
  }
  ImGui::SetNextWindowSize(ImVec2(kDialogWidth, 0), ImGuiCond_Appearing);
  if (!ui::BeginPopupModal(kDialog, ImGuiWindowFlags_AlwaysAutoResize)) return;

  const std::optional<app::ProductRun>& run = product_state.Run();
  // A route that did not run leaves nothing to stop or continue: one
  // button closes the dialog.
  const auto close_only = [&](const char* line) {
    if (line != nullptr) ImGui::TextUnformatted(line);
    if (ui::Button("Close")) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  };
  if (!run) return close_only("The run produced no route.");
  // Checked before the route itself, so a blocked run shows its reasons and not the general line
  // about no route.
  if (!run->blocking_codes.empty()) {
    ImGui::TextUnformatted("The board was not routed.");
    for (const std::string& note : run->blocking_codes) ImGui::TextWrapped("%s", note.c_str());
    return close_only(nullptr);
  }
  const routing::MazeTreeRouteResult* selected = run->Selected();
  const routing::RoutePreview* copper = run->Copper();
  const RunCounts* counts = run_copy ? &run_copy->counts : nullptr;
  // Also guards the uses of `run_copy` below: `counts` is non-null only when the copy has been
  // judged.
  if (selected == nullptr || copper == nullptr || counts == nullptr) return close_only("The run produced no route.");

  const std::uint64_t left = counts->unrouted;
  // Comes first because a cancelled run is reported as stopped whatever its counts say, even with
  // nothing left open.
  if (selected->status == routing::RouteRunStatus::Cancelled) {
    ImGui::TextColored(kAmber, "Stopped before finishing.");
  } else if (left != 0) {
    ImGui::TextColored(kRed, "%zu connection(s) left unrouted.", static_cast<std::size_t>(left));
  } else {
    ImGui::TextColored(kGreen, "Every connection routed.");
  }
  ImGui::Text("%zu of %zu connections, %zu vias, %.1f s", static_cast<std::size_t>(counts->routed),
              static_cast<std::size_t>(counts->routed + left), copper->vias.size(),
              std::chrono::duration<double>(run->elapsed).count());
  if (!run_copy->findings.empty()) {
    ImGui::TextColored(kAmber, "%zu validator finding(s), listed in the inspector.", run_copy->findings.size());
  }

  std::vector<routing::Remedy> remedies;
  if (left != 0) {
    remedies = routing::DiagnoseRefusals(*selected, run->config, AttemptHistoryOf(*run)).remedies;
    bool headed = false;
    std::uint64_t unreachable = 0;
    for (std::size_t i = 0; i < remedies.size(); ++i) {
      const routing::Remedy& remedy = remedies[i];
      // A remedy that cannot be applied from here gets no checkbox; its refusals are summed for
      // the closing line instead.
      if (!remedy.automatic) {
        unreachable += remedy.refusals;
        continue;
      }
      // Drawn on meeting the first automatic remedy, so no heading stands over an empty list.
      if (!headed) compat::SeparatorText("Try next");
      headed = true;
      // The index keeps the IDs of two remedies with the same wording apart.
      ImGui::PushID(static_cast<int>(i));
      // The set holds what was declined, not what was accepted, so a remedy is checked until the
      // user clears it.
      bool checked = declined_remedies.count(RemedyKind(remedy)) == 0;
      if (ui::Checkbox(remedy.change.c_str(), &checked)) {
        if (checked) {
          declined_remedies.erase(RemedyKind(remedy));
        } else {
          declined_remedies.insert(RemedyKind(remedy));
        }
      }
      const std::string refusals = to_string(remedy.refusals) + " refusal(s)";
      Help(refusals.c_str());
      ImGui::PopID();
    }
    if (unreachable != 0) {
      ImGui::TextDisabled("%llu refusal(s) no setting here reaches.", static_cast<unsigned long long>(unreachable));
    }
  }

  ImGui::Separator();
  ImGui::BeginDisabled(left == 0);
  const bool continued = ui::Button("Continue");
  Help(left == 0 ? "Nothing left to route." : "Keep, try the checked, route the rest.");
  // The default focus is set only on the frame the window appears, so it doesn't pull keyboard
  // focus back later. It goes to Continue when connections are left, otherwise to Stop.
  if (left != 0 && ImGui::IsWindowAppearing()) ImGui::SetItemDefaultFocus();
  ImGui::EndDisabled();
  ImGui::SameLine();
  const bool stopped = ui::Button("Stop");
  Help("Close; the route stays to save.");
  if (left == 0 && ImGui::IsWindowAppearing()) ImGui::SetItemDefaultFocus();

  // Enter counts wherever the focus lies within the dialog, not just on a button. The false turns
  // off key repeat, so holding the key down doesn't trigger it again.
  const bool enter = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
                     compat::KeyPressed(compat::kKeyEnter, false);
  // With nothing left, Continue is disabled and Enter means the same as Stop.
  if (left == 0) {
    if (enter || stopped) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  // Tested before Enter: if the key press also activates a focused Stop button, the dialog closes
  // and no new route starts.
  if (stopped) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  if (continued || enter) {
    // The settings are changed before Route() is called below, so the new route starts with the
    // accepted remedies in place. The sizes are derived anew for each remedy, after the earlier
    // ones have been applied.
    for (const routing::Remedy& remedy : remedies) {
      if (!remedy.automatic || declined_remedies.count(RemedyKind(remedy)) != 0) continue;
      pipeline::RuleAttribution attribution;
      const rules::RemedySizes sizes = rules::DeriveRemedySizes(product_state.RuleRegistry(attribution));
      app::ApplyRemedyToSettings(Settings(), remedy, sizes);
    }
    // Keeping the route may replace the run that `run`, `selected` and `copper` refer to, so none
    // of them is read from here on. The new revision and the cleared net list apply only when the
    // route was kept.
    if (product_state.KeepRoute()) {
      board_revision = NextBoardRevision();
      unrouted_nets.clear();
    }
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    // Called last, once the popup has been ended, and whether or not KeepRoute() succeeded.
    Route();
    return;
  }
  ImGui::EndPopup();
}

}  // namespace router::gui
