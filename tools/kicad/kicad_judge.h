#pragma once

// KiCad 6 as the outside judge of tests and benchmarks: runs the scripts
// beside this header (strip a board's copper, refill its zones, run the DRC,
// count its items) under the Python interpreter that carries KiCad's pcbnew
// module, and reads what they print. Both places come from the build
// (QUORVEL_KICAD_TOOLS, QUORVEL_KICAD_PYTHON), so the judge works wherever
// the source tree and KiCad are, and says why when it cannot: a test asks
// QUORVEL_NEED_JUDGE(KicadJudgeAbsent(...)) (outside_judge.h), which fails
// it where every judge must be here and skips it elsewhere.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/json.h"
#include "outside_judge.h"

namespace router::test_support {

// KiCad's demo boards, as the kicad-demos package installs them.
inline constexpr const char* kKicadDemos = "/usr/share/kicad/demos";

// The text without the "swig/python detected a memory leak" lines that
// KiCad's Python bindings print on standard output as objects die.
inline std::string WithoutSwigNoise(const std::string& text) {
  std::string kept;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("swig/python")) kept += line + "\n";
  }
  return kept;
}

inline std::string KicadPython() { return QUORVEL_KICAD_PYTHON; }

// One of the judge scripts: strip_copper.py, refill_zones.py, drc.py,
// count_items.py.
inline std::string KicadScript(const std::string& name) {
  return (std::filesystem::path(QUORVEL_KICAD_TOOLS) / name).string();
}

// Runs a Python script (a judge script's name, or any path) with its
// arguments under KiCad's interpreter, without the bindings' noise.
inline RunResult RunKicadScript(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KicadPython(), script.find('/') == std::string::npos ? KicadScript(script) : script};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult result = RunProgram(std::move(argv));
  result.output = WithoutSwigNoise(result.output);
  return result;
}

// Why KiCad cannot judge here, or nothing when it can: the interpreter
// runs, pcbnew loads under it, the scripts are in place and, when asked
// for, the demo boards are installed. The import is tried once a process.
inline std::optional<std::string> KicadJudgeAbsent(bool need_demos) {
  static const std::optional<std::string> tools_absent = []() -> std::optional<std::string> {
    const std::string python = KicadPython();
    if (python.empty() || python.ends_with("-NOTFOUND")) {
      return "no Python interpreter for KiCad was found at configure time (set QUORVEL_KICAD_PYTHON)";
    }
    if (!std::filesystem::exists(python)) return "the configured Python interpreter " + python + " does not exist";
    for (const char* script :
         {"strip_copper.py", "refill_zones.py", "drc.py", "count_items.py", "export_specctra.py", "session_judge.py"}) {
      if (!std::filesystem::exists(KicadScript(script))) {
        return "the judge script " + KicadScript(script) + " is missing";
      }
    }
    if (RunProgram({python, "-c", "import pcbnew"}).exit_code != 0) {
      return "KiCad's pcbnew module does not load under " + python + " (install the kicad package)";
    }
    return std::nullopt;
  }();
  if (tools_absent) return tools_absent;
  if (need_demos && !std::filesystem::is_directory(kKicadDemos)) {
    return std::string("KiCad's demo boards are not in ") + kKicadDemos + " (install the kicad-demos package)";
  }
  return std::nullopt;
}

// The last line a failed run wrote on standard error (a Python
// traceback's last line names the failure), or its exit code.
inline std::string FailureOf(const RunResult& run) {
  std::string last;
  std::istringstream lines(run.errors);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && !line.starts_with("swig/python")) last = line;
  }
  return last.empty() ? "exit code " + std::to_string(run.exit_code) : last;
}

// A file's bytes, for comparing two written boards; empty when it cannot be
// read.
inline std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Refills the zones of a routed copy into `judged`, both under the given
// project file (copied beside each), so that KiCad judges the copy by the
// board's own net classes and rules. Why it could not, or nothing.
inline std::optional<std::string> RefillUnderProject(const std::filesystem::path& project,
                                                     const std::filesystem::path& routed,
                                                     const std::filesystem::path& judged) {
  namespace fs = std::filesystem;
  const auto beside = [&](const fs::path& board) -> std::optional<std::string> {
    std::error_code error;
    const fs::path target = fs::path(board).replace_extension(".kicad_pro");
    fs::copy_file(project, target, fs::copy_options::overwrite_existing, error);
    if (error) return "cannot copy " + project.string() + " to " + target.string() + ": " + error.message();
    return std::nullopt;
  };
  if (auto failed = beside(routed)) return failed;
  const RunResult refill = RunKicadScript("refill_zones.py", {routed.string(), judged.string()});
  if (refill.exit_code != 0) return "refill_zones.py failed on " + routed.string() + ": " + FailureOf(refill);
  return beside(judged);
}

// What drc.py prints: one JSON line of integers. `loaded` is false when
// the script failed or printed no such line; the counts are -1 then and
// `failure` says why.
struct DrcReport {
  bool loaded = false;
  std::string failure;
  std::int64_t unconnected = -1;
  std::int64_t copper_violations = -1;
  std::int64_t vias = -1;
  std::int64_t tracks = -1;
  std::int64_t arcs = -1;
  std::int64_t length_nm = -1;
  std::map<std::string, std::int64_t> by_kind;
};

inline DrcReport ReadDrcReport(const RunResult& run) {
  DrcReport report;
  if (run.exit_code != 0) {
    report.failure = "drc.py failed: " + FailureOf(run);
    return report;
  }
  report.failure = "drc.py printed no report";
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("{")) continue;
    const std::optional<json::Value> value = json::ParseDocument(line, nullptr);
    if (!value || value->Index() != json::kObjectIndex || !std::get<json::kObjectIndex>(value->data)) continue;
    const json::Members& members = *std::get<json::kObjectIndex>(value->data);
    const auto integer = [&](const char* key) { return json::IntegerField(members, key).value_or(-1); };
    report.loaded = true;
    report.failure.clear();
    report.unconnected = integer("unconnected");
    report.copper_violations = integer("copper_violations");
    report.vias = integer("vias");
    report.tracks = integer("tracks");
    report.arcs = integer("arcs");
    report.length_nm = integer("length_nm");
    const json::Value* kinds = json::Find(members, "by_kind");
    if (kinds != nullptr && kinds->Index() == json::kObjectIndex && std::get<json::kObjectIndex>(kinds->data)) {
      for (const auto& [kind, count] : *std::get<json::kObjectIndex>(kinds->data)) {
        if (count.Index() == json::kIntegerIndex) report.by_kind[kind] = std::get<json::kIntegerIndex>(count.data);
      }
    }
  }
  return report;
}

// KiCad's verdict on a routed copy under a board's project: the project
// beside it, zones refilled into "<copy>-judged.kicad_pcb", then the DRC.
inline DrcReport JudgeCopyUnderProject(const std::filesystem::path& project, const std::filesystem::path& copy) {
  const std::filesystem::path judged =
      std::filesystem::path(copy).replace_extension("").string() + "-judged.kicad_pcb";
  if (auto failed = RefillUnderProject(project, copy, judged)) {
    DrcReport report;
    report.failure = *failed;
    return report;
  }
  return ReadDrcReport(RunKicadScript("drc.py", {judged.string()}));
}

// The violation kinds and their counts, "kind n; " each.
inline std::string KindsText(const DrcReport& report) {
  std::string text;
  for (const auto& [kind, count] : report.by_kind) text += kind + " " + std::to_string(count) + "; ";
  return text;
}

}  // namespace router::test_support
