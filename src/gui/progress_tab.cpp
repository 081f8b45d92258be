// The "Routing progress" tab: how the route on this machine's agent is
// getting on, from a snapshot of the route's control each frame (which the
// route thread keeps mirrored from the agent): the run's bar (connections
// joined of those it set out to make) and the stage's,
// what runs now, a stall notice, the tallies, a grid of the nets, the
// attempts compared, a running list of what happened, and Stop. It never
// blocks and takes no lock of its own.

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/run_facts.h"
#include "gui/widgets.h"
#include "gui/words.h"
#include "net/machine_facts.h"

namespace router::gui {

namespace {

using Clock = std::chrono::steady_clock;

const ImVec4 kAmber(0.6F, 0.38F, 0.0F, 1.0F);
const ImVec4 kGreen(0.07F, 0.49F, 0.13F, 1.0F);
const ImVec4 kBlue(0.15F, 0.42F, 0.77F, 1.0F);
constexpr std::size_t kMostActivityLines = 400;
constexpr std::size_t kShownActivityLines = 14;
constexpr auto kStallAfter = std::chrono::seconds(60);
constexpr std::int64_t kSampleEveryNs = 249'999'999;

// The process's own load, sampled at most every quarter second.
struct ProcessSample {
  bool taken = false;
  Clock::time_point at{};
  bool has_cpu = false;
  double cpu_seconds = 0;
  std::uint64_t resident_bytes = 0;
  double cpu_percent = 0;
  bool memory_read = false;
};

const ProcessSample& SampleProcess() {
  static ProcessSample sample;
  const Clock::time_point now = Clock::now();
  if (sample.taken && sample.memory_read &&
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - sample.at).count() <= kSampleEveryNs) {
    return sample;
  }
  const std::optional<std::uint64_t> resident = net::ProcessResidentBytes();
  sample.memory_read = resident.has_value();
  sample.resident_bytes = resident.value_or(0);
  const std::optional<double> cpu = net::ProcessProcessorSeconds();
  const double seconds = sample.taken ? std::chrono::duration<double>(now - sample.at).count() : 0.0;
  if (!cpu || !sample.has_cpu) {
    sample.cpu_percent = 0;
  } else if (seconds > 0) {
    sample.cpu_percent = (*cpu - sample.cpu_seconds) * 100.0 / seconds;
  }
  if (cpu) {
    sample.cpu_seconds = *cpu;
    sample.has_cpu = true;
  }
  sample.at = now;
  sample.taken = true;
  return sample;
}

double NetAgeSeconds(const routing::NetActivity& net, std::int64_t now_ns) {
  if (net.started == 0) return 0.0;
  const std::int64_t end = net.finished != 0 ? net.finished : now_ns;
  return static_cast<double>(end - net.started) / 1e9;
}

ImVec4 NetColour(const routing::NetActivity& net, bool& drawn) {
  drawn = true;
  switch (net.state) {
    case routing::NetActivityState::Waiting:
      return ImVec4(0.8F, 0.8F, 0.82F, 1.0F);
    case routing::NetActivityState::Routing:
      return ImVec4(0.15F, 0.42F, 0.77F, 0.55F + 0.45F * static_cast<float>(std::sin(5.0 * ImGui::GetTime())));
    case routing::NetActivityState::Routed:
      return ImVec4(0.07F, 0.49F, 0.13F, 1.0F);
    case routing::NetActivityState::Failed:
      return net.routed == 0 ? ImVec4(0.8F, 0.2F, 0.12F, 1.0F) : ImVec4(0.6F, 0.38F, 0.0F, 1.0F);
  }
  drawn = false;
  return ImVec4();
}

std::string ProgressSignature(const routing::RoutingProgress& progress) {
  const auto finished = std::count_if(progress.nets.begin(), progress.nets.end(), [](const routing::NetActivity& net) {
    return net.state == routing::NetActivityState::Routed || net.state == routing::NetActivityState::Failed;
  });
  return std::to_string(progress.completed) + "/" + std::to_string(progress.connections_routed) + "/" +
         std::to_string(progress.connections_failed) + "/" + std::to_string(progress.attempts.size()) + "/" +
         std::to_string(finished) + "/" + progress.phase + "/" + progress.detail;
}

void DrawNow(const routing::RoutingProgress& progress, const Board& board, std::int64_t now_ns) {
  std::vector<const routing::NetActivity*> routing_now;
  for (const routing::NetActivity& net : progress.nets) {
    if (net.state == routing::NetActivityState::Routing) routing_now.push_back(&net);
  }
  std::stable_sort(routing_now.begin(), routing_now.end(), [&](const routing::NetActivity* a, const routing::NetActivity* b) {
    return NetAgeSeconds(*a, now_ns) > NetAgeSeconds(*b, now_ns);
  });
  const std::string stage(routing::RoutingStageName(progress.stage));
  if (routing_now.empty()) {
    ImGui::Text("Now: %s", stage.c_str());
    return;
  }
  const routing::NetActivity& longest = *routing_now.front();
  const std::string name = NetLabel(board, longest.net_id);
  const std::string age = FormatDuration(NetAgeSeconds(longest, now_ns));
  if (routing_now.size() == 1) {
    ImGui::Text("Now: %s, %u connection(s), %s", name.c_str(), longest.connections, age.c_str());
  } else {
    ImGui::Text("Now: %zu nets at once; %s the longest, %s", routing_now.size(), name.c_str(), age.c_str());
  }
}

// What the tally tells of the run so far, beside the progress: the most
// connections it has joined, the copper it has laid as the board view
// shows it, and the grid stage's own estimate when there is one.
struct RunSoFar {
  std::uint64_t joined = 0;
  std::int64_t copper_nm = -1;  // below 0: no live copper yet
  std::uint64_t vias = 0;
  std::string estimate;         // empty: withheld
};

void DrawTally(const routing::RoutingProgress& progress, const RunSoFar& run, double run_seconds) {
  const ProcessSample& sample = SampleProcess();
  if (!ImGui::BeginTable("progress-tally", 2, ImGuiTableFlags_SizingStretchProp)) return;
  const auto row = [](const char* label, const std::string& value) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(value.c_str());
  };
  // A stage counts its own work from nothing: until the route has counted
  // what it sets out to make, only the stage's own words are there.
  if (progress.connections_wanted != 0) {
    const std::uint64_t wanted = progress.connections_wanted;
    const std::uint64_t joined = std::min(run.joined, wanted);
    row("Routed", std::to_string(joined) + " of " + std::to_string(wanted) + " connection(s)");
    row("Open", std::to_string(wanted - joined) + " connection(s) not joined yet");
  } else {
    row("Routed", std::to_string(progress.connections_routed) + " connection(s) in this stage");
    row("Failed", std::to_string(progress.connections_failed) + " connection(s) in this stage");
  }
  char text[160];
  const std::uint64_t copper_nm = run.copper_nm >= 0 ? static_cast<std::uint64_t>(run.copper_nm) : progress.copper_nm;
  const std::uint64_t vias = run.copper_nm >= 0 ? run.vias : progress.vias;
  std::snprintf(text, sizeof text, "%.3f mm, %llu via(s)", static_cast<double>(copper_nm) / 1e6,
                static_cast<unsigned long long>(vias));
  row("Copper", text);
  if (sample.memory_read) {
    std::snprintf(text, sizeof text, "%.0f MB, %.0f %% of one core",
                  static_cast<double>(sample.resident_bytes) / 1048576.0, sample.cpu_percent);
    row("This process", text);
  }
  std::snprintf(text, sizeof text, "%.1f s", run_seconds);
  std::string elapsed = text;
  if (!run.estimate.empty()) elapsed += "  (" + run.estimate + ")";
  row("Elapsed", elapsed);
  ImGui::EndTable();
}

// Whether the progress counts the grid stage's connections, as no later
// stage's count does: a later stage counts passes, rounds or a budget of
// search steps, whose end says nothing of when the stage ends.
bool CountsGridConnections(const routing::RoutingProgress& progress) {
  return (progress.route_stage.empty() || progress.route_stage == "grid") &&
         progress.stage == routing::RoutingStage::Routing && progress.unit == routing::kConnectionsAttempted &&
         progress.attempts.empty() && progress.Determinate();
}

// The stage's own count in its own words: of its total where it has one,
// else what it has done. A count whose unit is not named (a step of a
// stage, the share of an agent's job before its first report) has none.
std::string StageCount(const routing::RoutingProgress& progress) {
  if (progress.unit.empty()) return {};
  if (progress.Determinate()) {
    return std::to_string(progress.completed) + " / " + std::to_string(progress.total) + " " + progress.unit;
  }
  if (progress.completed == 0) return {};
  return std::to_string(progress.completed) + " " + progress.unit;
}

// The text over the stage's bar: the stage of the route, its phase, then
// its count.
std::string StageText(const routing::RoutingProgress& progress) {
  const std::string stage = progress.route_stage.empty() ? std::string(routing::RoutingStageName(progress.stage))
                                                          : progress.route_stage;
  std::string text = progress.phase.empty()        ? stage
                     : progress.route_stage.empty() ? progress.phase
                                                    : stage + ": " + progress.phase;
  const std::string count = StageCount(progress);
  if (!count.empty()) text += " - " + count;
  return text;
}

void DrawNetsGrid(const routing::RoutingProgress& progress, const Board& board, std::int64_t now_ns) {
  compat::SeparatorText("Nets");
  const float side = std::round(ImGui::GetFontSize() * 1.1F);
  const float pitch = side + 3;
  const float width = std::max(side, ImGui::GetContentRegionAvail().x);
  const std::size_t columns = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor((width + 3) / pitch)));
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool window_hovered = ImGui::IsWindowHovered();
  for (std::size_t i = 0; i < progress.nets.size(); ++i) {
    const routing::NetActivity& net = progress.nets[i];
    bool drawn = false;
    const ImVec4 colour = NetColour(net, drawn);
    if (!drawn) continue;
    const ImVec2 min(corner.x + static_cast<float>(i % columns) * pitch, corner.y + static_cast<float>(i / columns) * pitch);
    const ImVec2 max(min.x + side, min.y + side);
    draw->AddRectFilled(min, max, ImGui::GetColorU32(colour), 2.0F);
    if (window_hovered && mouse.x >= min.x && mouse.x < max.x && mouse.y >= min.y && mouse.y < max.y) {
      const std::string name = NetLabel(board, net.net_id);
      const std::string age = FormatDuration(NetAgeSeconds(net, now_ns));
      ImGui::BeginTooltip();
      ImGui::Text("%s: %u of %u, %s", name.c_str(), net.routed, net.connections, age.c_str());
      ui::EndTooltip();
    }
  }
  const std::size_t rows = (progress.nets.size() + columns - 1) / columns;
  ImGui::Dummy(ImVec2(width, static_cast<float>(rows) * pitch));
  ImGui::TextDisabled("Grey waiting, blue routing, green routed, red failed, amber part.");
}

}  // namespace

// A stage's count starts again from nothing, and a pass of the grid router
// takes the joined count back to where it began: the run keeps the most it
// joined.
std::uint64_t BoardCanvas::JoinedSoFar(const routing::RoutingProgress& progress) {
  progress_joined = std::max(progress_joined, progress.connections_joined);
  return std::min(progress_joined, progress.connections_wanted);
}

void BoardCanvas::DrawProgressTab() {
  if (cluster_route_running.load()) {
    DrawClusterProgressContent();
  } else if (product_state.Running()) {
    DrawRunProgressContent();
  } else if (host_starting.load()) {
    ImGui::TextDisabled("Starting this machine's agent...");
  } else {
    ImGui::TextDisabled("No route is running.");
  }
}

void BoardCanvas::DrawRunProgressContent() {
  const routing::RoutingProgress progress = route_control->Snapshot();
  const double run_seconds = std::chrono::duration<double>(product_state.Elapsed()).count();
  const Clock::time_point now = Clock::now();
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const Board& board = product_state.BoardData();
  const std::string stage(routing::RoutingStageName(progress.stage));

  const std::uint64_t joined = JoinedSoFar(progress);
  const std::string stage_key = progress.route_stage + "/" + stage + "/" + progress.unit + "/" +
                                std::to_string(progress.total) + "/" + std::to_string(progress.attempts.size());
  if (stage_key != progress_stage) {
    progress_stage = stage_key;
    progress_stage_since = now;
  }
  RunSoFar so_far;
  so_far.joined = joined;
  if (route_control->CopperRevision() != 0) {
    const routing::RoutingPreview& copper = LiveCopper(*route_control);
    if (live_copper_length_revision != live_copper_revision) {
      live_copper_length_nm = 0;
      for (const routing::RouteSegment& segment : copper.segments) {
        live_copper_length_nm += routing::RouteSegmentLengthNm(segment.start, segment.end);
      }
      live_copper_length_revision = live_copper_revision;
    }
    so_far.copper_nm = live_copper_length_nm;
    so_far.vias = copper.vias.size();
  }
  // The grid stage's estimate, from its own count since it began, once
  // eight connections and three seconds have passed.
  const double stage_seconds = std::chrono::duration<double>(now - progress_stage_since).count();
  if (CountsGridConnections(progress) && progress.completed < progress.total && progress.completed > 7 &&
      stage_seconds > 3) {
    const double left = stage_seconds / static_cast<double>(progress.completed) *
                        static_cast<double>(progress.total - progress.completed);
    so_far.estimate = "the grid stage: about " + FormatDuration(left) + " left";
  }

  // The run's bar: the connections joined of those it set out to make.
  if (progress.connections_wanted != 0) {
    char counts[96];
    std::snprintf(counts, sizeof counts, "%llu / %llu connections joined", static_cast<unsigned long long>(joined),
                  static_cast<unsigned long long>(progress.connections_wanted));
    compat::ProgressBar(static_cast<float>(static_cast<double>(joined) / static_cast<double>(progress.connections_wanted)),
                        ImVec2(-1, 0), counts);
  } else {
    compat::ProgressBar(-0.2F * std::max(static_cast<float>(ImGui::GetTime()), 0.001F), ImVec2(-1, 0), stage.c_str());
  }
  // The stage's bar: what it does, as far as it has counted, in its own
  // words.
  const std::string stage_text = StageText(progress);
  if (progress.Determinate()) {
    compat::ProgressBar(static_cast<float>(progress.PerMille()) / 1000.0F, ImVec2(-1, 0), stage_text.c_str());
  } else {
    compat::ProgressBar(-0.2F * std::max(static_cast<float>(ImGui::GetTime()), 0.001F), ImVec2(-1, 0),
                        stage_text.c_str());
  }
  DrawNow(progress, board, now_ns);

  const std::string signature = ProgressSignature(progress);
  if (signature != progress_signature) {
    progress_signature = signature;
    progress_changed_at = now;
  }
  if (now - progress_changed_at >= kStallAfter) {
    const std::string still = FormatDuration(std::chrono::duration<double>(now - progress_changed_at).count());
    ImGui::TextColored(kAmber, "No change for %s.", still.c_str());
  }

  ImGui::Separator();
  DrawTally(progress, so_far, run_seconds);
  if (!progress.nets.empty()) DrawNetsGrid(progress, board, now_ns);

  compat::SeparatorText("Attempts");
  if (progress.attempts.empty()) {
    ImGui::TextDisabled("One attempt. Routing passes above 1 compares orders.");
  } else {
    if (ImGui::BeginTable("progress-attempts", 4,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn("#");
      ImGui::TableSetupColumn("Unrouted");
      ImGui::TableSetupColumn("Vias");
      ImGui::TableSetupColumn("Copper");
      ImGui::TableHeadersRow();
      for (const routing::RoutingProgress::Attempt& attempt : progress.attempts) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::PushID(std::to_string(attempt.ordinal).c_str());
        const bool selected = shown_attempt == attempt.ordinal;
        if (ui::Selectable("##attempt", selected,
                           ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap)) {
          if (selected) {
            shown_attempt.reset();
          } else {
            shown_attempt = attempt.ordinal;
          }
        }
        ImGui::SameLine(0.0F, 0.0F);
        ImGui::Text("%llu", static_cast<unsigned long long>(attempt.ordinal));
        ImGui::PopID();
        ImGui::TableNextColumn();
        if (attempt.best) {
          ImGui::TextColored(kGreen, "%llu  (best)", static_cast<unsigned long long>(attempt.unrouted));
        } else {
          ImGui::TextDisabled("%llu", static_cast<unsigned long long>(attempt.unrouted));
        }
        ImGui::TableNextColumn();
        ImGui::Text("%llu", static_cast<unsigned long long>(attempt.vias));
        ImGui::TableNextColumn();
        ImGui::Text("%.1f mm", static_cast<double>(attempt.copper_nm) / 1e6);
      }
      ImGui::EndTable();
    }
    if (shown_attempt) {
      ImGui::TextColored(kBlue, "Showing attempt %llu. Click it again to follow the run.",
                         static_cast<unsigned long long>(*shown_attempt));
    } else {
      ImGui::TextDisabled("Click an attempt to show its board.");
    }
    if (progress.attempts_without_gain >= 2) {
      ImGui::TextColored(kAmber, "%llu attempts without gain. Stop keeps the best.",
                         static_cast<unsigned long long>(progress.attempts_without_gain));
    }
  }

  const auto log = [&](std::string text) { activity_log.push_back(ActivityLine{run_seconds, std::move(text)}); };
  if (!progress.phase.empty() && progress.phase != last_phase) {
    log(progress.phase);
    last_phase = progress.phase;
  }
  for (const routing::NetActivity& net : progress.nets) {
    const auto seen = net_states_seen.find(net.net_id);
    if (seen != net_states_seen.end() && seen->second == net.state) continue;
    net_states_seen[net.net_id] = net.state;
    const std::string name = NetLabel(board, net.net_id);
    const std::string age = FormatDuration(NetAgeSeconds(net, now_ns));
    switch (net.state) {
      case routing::NetActivityState::Routing:
        log(name + " started, " + std::to_string(net.connections) + " connection(s)");
        break;
      case routing::NetActivityState::Routed:
        log(name + " routed in " + age);
        break;
      case routing::NetActivityState::Failed:
        log(name + " failed " + std::to_string(net.failed) + " of " + std::to_string(net.connections) + " after " + age);
        break;
      case routing::NetActivityState::Waiting:
        break;
    }
  }
  for (std::size_t i = attempts_logged; i < progress.attempts.size(); ++i) {
    const routing::RoutingProgress::Attempt& attempt = progress.attempts[i];
    log("attempt " + std::to_string(attempt.ordinal) + " ended, " + std::to_string(attempt.unrouted) + " unrouted" +
        (attempt.best ? ", best" : ""));
  }
  attempts_logged = progress.attempts.size();
  if (activity_log.size() > kMostActivityLines) {
    activity_log.erase(activity_log.begin(),
                       activity_log.begin() + static_cast<std::ptrdiff_t>(activity_log.size() - kMostActivityLines));
  }
  if (!activity_log.empty()) {
    compat::SeparatorText("Activity");
    const std::size_t shown = std::min(kShownActivityLines, activity_log.size());
    for (std::size_t i = 0; i < shown; ++i) {
      const ActivityLine& line = activity_log[activity_log.size() - 1 - i];
      ImGui::TextDisabled("%8.1f s", line.at_seconds);
      ImGui::SameLine();
      ImGui::TextUnformatted(line.text.c_str());
    }
  }

  ImGui::Separator();
  const bool cancelled = route_control->Cancelled();
  ImGui::BeginDisabled(cancelled);
  if (ui::Button("Stop")) route_control->Cancel();
  Help("Keeps what is routed.");
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ui::Button("Watch the board")) select_board_tab = true;
  if (cancelled) ImGui::TextDisabled("Stopping after the current connection.");
}

}  // namespace router::gui
