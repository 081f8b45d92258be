/*
 * Lists the files a board command reads and writes, then refuses option sets in which they
 * collide. CheckOutputPaths is the gate: it builds both lists from the parsed options, tests the
 * trace against them, checks the endings of the side files, and last compares outputs with inputs
 * and with each other. The first conflict found is recorded in the options through RefuseOptions
 * and ends the check. RefuseCopyDestination is separate: it looks at the disk and returns its
 * refusal instead of recording it.
 */
#include "app/options/board_output_paths.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "app/options/board_option_values.h"
#include "core/platform.h"

namespace router::app {

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
  // tolower is defined only for values of unsigned char and EOF, so the lambda takes an unsigned
  // char; a plain char could pass a negative value for a byte of a non-ASCII name.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The comparison is case-sensitive: "moves.JSON" does not end in ".json".
bool EndsIn(const fs::path& path, std::string_view ending) { return path.filename().string().ends_with(ending); }

// A side file with the name of a board, project or design file would be
// taken for one by the next program that opens the folder.
std::string_view ForbiddenEnding(const fs::path& path) {
  static constexpr std::array<std::string_view, 5> kEndings = {".kicad_pcb", ".kicad_pro", ".kicad_dru", ".dsn",
                                                               ".ses"};
  // Lower-casing first catches "Demo.KICAD_PCB" as well. The view returned points into the static
  // table, so it outlives this local name.
  const std::string name = Lower(path.filename().string());
  for (const std::string_view ending : kEndings) {
    if (name.ends_with(ending)) return ending;
  }
  return {};
}

bool Refuse(BoardCliOptions& options, std::string code, std::string message) {
  RefuseOptions(options, std::move(code), std::move(message));
  return false;
}

// The companions carry the option of their board, so a refusal names a word the user typed. They
// are added whether or not they exist on disk.
void AddBoard(std::vector<NamedPath>& inputs, const std::string& option, const fs::path& board) {
  if (board.empty()) return;
  inputs.push_back({option, board});
  for (fs::path& companion : BoardCompanions(board)) inputs.push_back({option, std::move(companion)});
}

bool CheckSideFileKinds(BoardCliOptions& o) {
  const std::array<std::pair<const char*, const fs::path*>, 3> typed = {{
      {"--placement-changes", &o.placement_changes},
      {"--density-map", &o.density_map},
      {"--finish-report", &o.finish_report},
  }};
  for (const auto& [option, path] : typed) {
    // The finish report is the one CSV file of this table; the other two must be JSON.
    const std::string_view ending = std::string_view(option) == "--finish-report" ? ".csv" : ".json";
    if (!path->empty() && !EndsIn(*path, ending)) {
      return Refuse(o, "CLI_OUTPUT_EXTENSION", std::string(option) + " must end in " + std::string(ending));
    }
  }
  // Files with no required ending, such as the hotspots, are held back only by this second table.
  const std::array<std::pair<const char*, const fs::path*>, 6> side = {{
      {"--record-out", &o.record_out},
      {"--placement-changes", &o.placement_changes},
      {"--hotspots", &o.hotspots},
      {"--density-map", &o.density_map},
      {"--finish-report", &o.finish_report},
      {"--optimise-report", &o.optimise_report},
  }};
  for (const auto& [option, path] : side) {
    const std::string_view ending = ForbiddenEnding(*path);
    if (!path->empty() && !ending.empty()) {
      return Refuse(o, "CLI_OUTPUT_EXTENSION",
                    std::string(option) + " may not write a " + std::string(ending) + " file");
    }
  }
  return true;
}

}  // namespace

std::vector<fs::path> BoardCompanions(const fs::path& board) {
  fs::path project = board;
  fs::path rules = board;
  fs::path script = board;
  // Only the last extension is replaced: "demo.v2.kicad_pcb" gives "demo.v2.kicad_pro",
  // "demo.v2.kicad_dru" and "demo.v2.rules.lua".
  project.replace_extension(".kicad_pro");
  rules.replace_extension(".kicad_dru");
  script.replace_extension(".rules.lua");
  return {project, rules, script};
}

std::vector<NamedPath> BoardCommandInputs(const BoardCliOptions& o) {
  std::vector<NamedPath> inputs;
  AddBoard(inputs, "the input board", o.input);
  AddBoard(inputs, "--source", o.source);
  AddBoard(inputs, "--compare", o.compare);
  if (!o.play.empty()) inputs.push_back({"--play", o.play});
  // Scripts that came from the setting are in this list too, and are also reported as "--rules".
  for (const fs::path& script : o.rule_scripts) inputs.push_back({"--rules", script});
  if (!o.session.empty()) inputs.push_back({"--session", o.session});
  return inputs;
}

std::vector<NamedPath> BoardCommandOutputs(const BoardCliOptions& o) {
  std::vector<NamedPath> outputs;
  const auto add = [&](const char* option, const fs::path& path) {
    if (!path.empty()) outputs.push_back({option, path});
  };
  add("--output", o.output);
  add("--record-out", o.record_out);
  add("--placement-changes", o.placement_changes);
  add("--hotspots", o.hotspots);
  add("--density-map", o.density_map);
  add("--finish-report", o.finish_report);
  add("--frontier-output", o.frontier_output);
  add("--optimise-report", o.optimise_report);
  if (!o.profile_base.empty()) {
    // The endings are appended, not put in place of an extension: the base "run.v2" gives
    // "run.v2.txt" and "run.v2.csv".
    add("--profile", fs::path(o.profile_base.string() + ".txt"));
    add("--profile", fs::path(o.profile_base.string() + ".csv"));
  }
  return outputs;
}

std::optional<CopyRefusal> RefuseCopyDestination(const fs::path& output) {
  // Tested before the folder, so an existing destination is reported as a conflict even where the
  // folder would refuse new files.
  if (platform::EntryExists(output)) {
    return CopyRefusal{CliExit::OUTPUT_CONFLICT, "KICAD_WRITE_EXISTS",
                       output.string() + " already exists and is left untouched"};
  }
  const fs::path folder = output.parent_path();
  if (const std::string reason = platform::FolderRefusesNewFiles(folder); !reason.empty()) {
    // A bare file name has an empty parent path, which the message calls the working folder.
    const std::string named = folder.empty() ? std::string("the working folder") : "the folder " + folder.string();
    return CopyRefusal{CliExit::OUTPUT_FAILURE, "KICAD_WRITE_IO",
                       output.string() + ": " + named + " cannot take a new file: " + reason};
  }
  return std::nullopt;
}

bool CheckOutputPaths(BoardCliOptions& o) {
  const std::vector<NamedPath> inputs = BoardCommandInputs(o);
  const std::vector<NamedPath> outputs = BoardCommandOutputs(o);
  // The trace is not in the list of outputs, so the loops below would not catch it; it gets its
  // own test and code here.
  if (!o.trace.empty()) {
    const auto same = [&](const NamedPath& file) { return platform::SamePath(o.trace, file.path); };
    if (std::any_of(inputs.begin(), inputs.end(), same) || std::any_of(outputs.begin(), outputs.end(), same)) {
      return Refuse(o, "TRACE_WRITE_SAME_PATH", "the trace may not be written over the board or the routed copy");
    }
  }
  if (!CheckSideFileKinds(o)) return false;
  for (std::size_t index = 0; index < outputs.size(); ++index) {
    const NamedPath& output = outputs[index];
    for (const NamedPath& input : inputs) {
      if (platform::SamePath(output.path, input.path)) {
        return Refuse(o, "CLI_OUTPUT_IS_INPUT",
                      output.option + " may not write over a file the command reads (" + input.option + ")");
      }
    }
    // Starting after the current output compares each pair once and no file with itself. With
    // "--finish-report run.csv --profile run" the second profile file is "run.csv" too, and the
    // pair is refused.
    for (std::size_t other = index + 1; other < outputs.size(); ++other) {
      if (platform::SamePath(output.path, outputs[other].path)) {
        return Refuse(o, "CLI_OUTPUT_IS_INPUT",
                      output.option + " and " + outputs[other].option + " name the same file");
      }
    }
  }
  return true;
}

}  // namespace router::app
