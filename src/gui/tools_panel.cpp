// The Routing tab's "Tools": the command-line program's checks and
// experiments run on an agent of this machine, one at a time on a thread of
// its own, their output logged and the copper of a board they wrote put on
// the canvas; and the board's picture as SVG, made in the window.

#include <imgui.h>

#include <sstream>
#include <utility>

#include "app/records/log_file.h"
#include "app/verbs/svg_picture.h"
#include "cluster/exec/run_via_agent.h"
#include "cluster/host/local_agents.h"
#include "core/platform.h"
#include "core/run_guarded.h"
#include "gui/board_canvas.h"
#include "gui/side_files.h"
#include "gui/widgets.h"
#include "gui/words.h"
#include "kicad/kicad_reader.h"
#include "pipeline/copper_text.h"

namespace router::gui {

// What the verb's thread hands to PollVerb. The last line is the outcome, so `lines` is never
// empty once handed over; `output_board` is empty unless the verb was given an output path and
// ended with 0.
struct BoardCanvas::VerbResult {
  std::vector<std::string> lines;
  std::filesystem::path output_board;
};

namespace {

constexpr std::string_view kNoAgent = "not run: no agent could run it";

// Splits at line feeds and keeps empty lines between others, but a final line feed adds none:
// "a\n\nb\n" gives "a", "" and "b".
void AppendLines(const std::string& text, std::vector<std::string>& lines) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The file the verb writes beside the working copy `copy`.
std::filesystem::path BesideCopy(const std::filesystem::path& copy, const char* ending) {
  // Only the last extension goes: "demo.kicad_pcb" with ".optimised.kicad_pcb" becomes
  // "demo.optimised.kicad_pcb" in the same folder.
  return copy.parent_path() / (copy.stem().string() + ending);
}

}  // namespace

// Draws the tools that suit the board's source; the verb buttons only build an argument list for
// RunVerb, and the outcome arrives later through PollVerb.
void BoardCanvas::DrawToolsPanel() {
  if (!HasBoard()) return;
  if (!ui::CollapsingHeader("Tools")) return;
  const std::filesystem::path& board = Path();
  const std::string board_text = board.string();

  // Evaluated once for the whole panel, so buttons after a clicked one stay enabled for the rest
  // of this frame; RunVerb tests the same condition again.
  ImGui::BeginDisabled(verb_running.load() || Busy());
  if (product_state.Source() == app::BoardSource::Kicad) {
    // The tools judge the board with the copper the window shows.
    const auto working_copy = [&](bool say_why) -> std::optional<std::filesystem::path> {
      std::string error;
      std::optional<std::filesystem::path> copy = WorkingCopy(error);
      if (!copy && say_why) {
        message = "Not checked: " + error;
        app::LogWarning("not checked: " + error);
      }
      return copy;
    };
    if (ui::Button("Check the copper")) {
      if (const auto copy = working_copy(true)) {
        RunVerb("check", {"--check-board", copy->string(), "--explain-unrouted"}, {});
      }
    }
    Help("Every rule on the board as it stands (--check-board).");
    if (ui::Button("Take violations out")) {
      if (const auto copy = working_copy(false)) {
        // Any file of this name from an earlier run is removed before the verb starts, since
        // PollVerb takes the copper of whatever stands at this path after exit 0.
        const std::filesystem::path output = BesideCopy(*copy, ".mitigated.kicad_pcb");
        (void)platform::RemoveEntry(output);
        // The verb works on the copy, while --source names the board's own file.
        RunVerb("mitigate", {"--mitigate-board", copy->string(), "--source", board_text, "--output", output.string()},
                output);
      }
    }
    Help("After a route that committed violations (--mitigate-board).");
    if (ui::Button("Optimise vias against length")) {
      if (const auto copy = working_copy(false)) {
        const std::filesystem::path output = BesideCopy(*copy, ".optimised.kicad_pcb");
        (void)platform::RemoveEntry(output);
        RunVerb("optimise", {"--optimise-board", copy->string(), "--source", board_text, "--output", output.string()},
                output);
      }
    }
    Help("The frontier optimiser (--optimise-board).");
    // Given the board's own file and not a working copy. The empty output path means no copper is
    // taken afterwards.
    if (ui::Button("Package report")) RunVerb("package report", {"--package-report", board_text}, {});
    Help("Each package's escape and channels (--package-report).");
    if (ui::Button("Topological engine alone")) RunVerb("topological", {"--route-topological", board_text}, {});
    Help("The second engine on the whole board (--route-topological).");
    if (ui::Button("Beam search")) {
      std::string error;
      // No working copy is made here, so the folder for the output has to be prepared before its
      // path is used.
      if (PrepareToolsFolder(error)) {
        const std::filesystem::path output = ToolsFolder() / (board.stem().string() + ".beam.kicad_pcb");
        (void)platform::RemoveEntry(output);
        RunVerb("beam", {"--route-beam", board_text, "--output", output.string()}, output);
      } else {
        app::LogWarning("beam: " + error);
      }
    }
    Help("Several orders kept at each net (--route-beam).");
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 140.0F);
    (void)ui::InputTextWithHint("##verb-net", "Net name", verb_net.data(), verb_net.size());
    ImGui::SameLine();
    if (ui::Button("Old engines")) {
      const std::string net = verb_net.data();
      if (net.empty()) {
        RunVerb("tree challenge", {"--tree-challenge", board_text}, {});
      } else {
        RunVerb("compare", {"--compare", net, board_text}, {});
      }
    }
    Help("Without a net: --tree-challenge; with one: --compare.");
  } else {
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 120.0F);
    (void)ui::InputTextWithHint("##session-file", "A session file (.ses)", session_file.data(), session_file.size());
    ImGui::SameLine();
    if (ui::Button("Check it")) {
      RunVerb("check session", {"--check-session", board_text, "--session", session_file.data()}, {});
    }
    Help("A foreign session judged by this program (--check-session).");
    if (ui::Button("Inspect the DSN")) RunVerb("inspect", {"--inspect-dsn", board_text}, {});
    Help("What the DSN carries and what is approximated.");
  }
  if (ui::Button("Export SVG")) {
    // Replaces the board's extension: "demo.kicad_pcb" is pictured in "demo.svg" in the same
    // folder.
    std::filesystem::path svg = board;
    svg.replace_extension(".svg");
    // Drawn from the board data in memory, on the window's thread, with no agent and no verb
    // thread.
    const std::string picture =
        app::RenderBoardSvg(product_state.BoardData(), app::SvgRenderOptions{}, board.filename().string());
    const SideFileResult written = WriteSideFile(svg, picture, board);
    if (written.written) {
      app::LogInfo("SVG saved: " + svg.string());
    } else {
      app::LogWarning(CouldNotWrite(svg) + ": " + written.reason);
    }
  }
  Help("The board as an SVG beside it (--render-svg).");
  ImGui::EndDisabled();
  if (verb_running.load()) ImGui::TextDisabled("Running %s on an agent...", verb_label.c_str());
  ImGui::TextDisabled("Beam search: the Cluster tab's variant search.");
}

// Starts one verb on its own thread and returns at once. `output_board` is the file whose copper
// is to be taken on success, or empty for a verb that only reports.
void BoardCanvas::RunVerb(std::string label, std::vector<std::string> arguments, std::filesystem::path output_board) {
  if (verb_running.load() || Busy()) return;
  // Assigning to a std::thread that is still joinable ends the program, so an earlier one is
  // joined first.
  if (verb_thread.joinable()) verb_thread.join();
  // Set before the thread exists and cleared only by PollVerb, so the verb counts as running until
  // its result has been collected.
  verb_running.store(true);
  verb_label = std::move(label);
  std::string line = verb_label + ": quorvel_cli";
  for (const std::string& argument : arguments) line += " " + argument;
  app::LogInfo(line);

  ++run_starts;
  // The arguments, the program's path, the output and the road are evaluated here and owned by the
  // thread. Through `this` it touches only the mutex and the result, so the canvas must outlive
  // it.
  verb_thread = std::thread([this, arguments = std::move(arguments), program = cluster::AgentProgramIn(program_folder),
                             output = std::move(output_board), road = seams.verb_road]() {
    // Declared outside the guarded call, so what a verb printed before it failed is still logged.
    std::ostringstream out;
    std::ostringstream err;
    std::optional<int> code;
    const GuardedOutcome guarded = RunGuarded([&] {
      // A road set in the seams takes the place of the agent and gets the same arguments and
      // streams.
      if (road) {
        code = road(arguments, program, out, err);
        return;
      }
      const app::CliWords words(arguments.begin(), arguments.end());
      code = cluster::RunViaAgent(words, program, out, err);
    });
    auto result = std::make_shared<VerbResult>();
    // Standard output comes first as a whole, then the errors; how the two were interleaved is
    // lost.
    AppendLines(out.str(), result->lines);
    AppendLines(err.str(), result->lines);
    // Each branch adds one closing line, which PollVerb shows as the outcome. No failure and no
    // exit code means that no agent ran the verb.
    if (guarded.failed) {
      result->lines.push_back("not run: " + guarded.message);
    } else if (code) {
      result->lines.push_back("exit " + std::to_string(*code));
      // Any other exit code leaves the path empty, so a file written by a failed verb is not
      // adopted.
      if (*code == 0) result->output_board = output;
    } else {
      result->lines.emplace_back(kNoAgent);
    }
    // Held only to hand over the pointer; the verb itself ran without the lock.
    const std::lock_guard<std::mutex> lock(verb_mutex);
    verb_result = std::move(result);
  });
}

// Collects a finished verb on the window's side without waiting for one that still runs. The
// result is moved out under the lock, so it is handled once.
void BoardCanvas::PollVerb() {
  std::shared_ptr<VerbResult> result;
  {
    const std::lock_guard<std::mutex> lock(verb_mutex);
    result = std::move(verb_result);
    verb_result.reset();
  }
  if (!result) return;
  // Handing over the result is the thread's last act, so this join hardly waits.
  if (verb_thread.joinable()) verb_thread.join();
  verb_running.store(false);
  for (const std::string& line : result->lines) app::LogInfo("  " + line);
  // For a check that passed the message is "check: exit 0 (see the Log)".
  message = verb_label + ": " + result->lines.back() + " (see the Log)";

  // A verb may end with 0 and write no file; then there is no copper to take.
  if (result->output_board.empty() || !platform::EntryExists(result->output_board)) return;
  try {
    // Both boards are read from disk: the one the verb wrote, and the open board's file, against
    // which its copper is put into canonical form.
    const Board written = kicad::KicadReader{}.Read(result->output_board);
    const Board file = kicad::KicadReader{}.Read(Path());
    if (AdoptCopper(pipeline::CanonicalCopper(written, file))) {
      app::LogInfo(verb_label + ": its copper taken; " + product_state.AdoptNote());
    }
  } catch (const std::exception& error) {
    // An unreadable file costs only the copper: the verb's output is already logged and the next
    // verb can start.
    app::LogWarning(verb_label + ": its copy could not be read: " + error.what());
  }
}

}  // namespace router::gui
