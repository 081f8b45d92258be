#include "cluster/exec/exec_job.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stop_token>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app/dispatch/verb_dispatch.h"
#include "app/options/board_options.h"
#include "app/options/dsn_command.h"
#include "app/settings/app_config.h"
#include "app/verbs/legacy_cli.h"
#include "app/verbs/trace_cli.h"
#include "cluster/runners/board_verbs.h"
#include "cluster/update/internet_update.h"
#include "cluster/worker/worker_files.h"
#include "core/run_guarded.h"

namespace router::cluster {

namespace {

namespace fs = std::filesystem;

using cluster::FailureKind;
using cluster::JobContext;
using cluster::JobOutcome;

constexpr const char* kPayloadLacks = "the exec job's payload lacks its arguments, inputs or outputs";
constexpr const char* kInputNamedBadly = "an input of the exec job is named badly";
constexpr const char* kOutputNamedBadly = "an output of the exec job is named badly";
constexpr std::chrono::milliseconds kWatchPause{200};

// The local path of each placed file and the argument the sender gave for it.
using PathMap = std::map<std::string, std::string>;

// Standard error as the command writes it, from any of its threads, and as
// the watcher and the executor read it. No buffer of its own: every
// character arrives at once, so the watcher sees each line as it ends.
class LockedText : public std::streambuf {
 public:
  LockedText() = default;
  LockedText(const LockedText&) = delete;
  LockedText& operator=(const LockedText&) = delete;
  ~LockedText() override = default;

  [[nodiscard]] std::string Copy() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  std::streamsize xsputn(const char* characters, std::streamsize count) override {
    const std::lock_guard lock(mutex_);
    text_.append(characters, static_cast<std::size_t>(count));
    return count;
  }

  int_type overflow(int_type character) override {
    if (traits_type::eq_int_type(character, traits_type::eof())) return 0;
    const std::lock_guard lock(mutex_);
    text_.push_back(traits_type::to_char_type(character));
    return character;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

JobOutcome Failed(FailureKind kind, std::string error) {
  JobOutcome outcome;
  outcome.kind = kind;
  outcome.error = std::move(error);
  return outcome;
}

ExecPayloadRead Refused(FailureKind kind, std::string error) {
  ExecPayloadRead read;
  read.kind = kind;
  read.error = std::move(error);
  return read;
}

// The elements of an array value; nothing for any other kind of value.
const json::Elements* ElementsOf(const json::Value* value) {
  static const json::Elements kNone;
  if (value == nullptr || value->Index() != json::kArrayIndex) return nullptr;
  const std::shared_ptr<json::Elements>& elements = std::get<json::kArrayIndex>(value->data);
  return elements ? elements.get() : &kNone;
}

// An index into `count` arguments, or nothing.
std::optional<std::uint64_t> IndexIn(const json::Members& members, std::size_t count) {
  const std::optional<std::int64_t> index = json::IntegerField(members, "index");
  if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= count) return std::nullopt;
  return static_cast<std::uint64_t>(*index);
}

// A {"name", "sha256"} object with a plain name.
std::optional<ExecFile> FileOf(const json::Value* value) {
  const json::Members* members = value != nullptr ? cluster::ObjectMembersOf(*value) : nullptr;
  if (members == nullptr) return std::nullopt;
  std::optional<std::string> name = json::TextField(*members, "name");
  std::optional<std::string> sha256 = json::TextField(*members, "sha256");
  if (!name || !sha256 || !ExecNameIsPlain(*name)) return std::nullopt;
  return ExecFile{std::move(*name), std::move(*sha256)};
}

bool IsDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void WriteFile(json::StreamWriter& writer, const ExecFile& file) {
  writer.BeginObject().Key("name").Text(file.name).Key("sha256").Text(file.sha256).EndObject();
}

// Every occurrence of each local path replaced by the sender's argument,
// in key order; the scan resumes after each inserted value, so a value
// that holds its own key is not replaced again.
std::string Rewritten(std::string text, const PathMap& paths) {
  for (const auto& [local, sent] : paths) {
    if (local.empty() || local == sent) continue;
    for (std::size_t at = text.find(local); at != std::string::npos; at = text.find(local, at)) {
      text.replace(at, local.size(), sent);
      at += sent.size();
    }
  }
  return text;
}

// Publishes the complete lines of standard error as the job's live report
// every pause until a stop is asked for, and once more then, so that the
// last report holds every line the command ended.
void Watch(const std::stop_token& stop, const JobContext& context, const LockedText& err, const PathMap& paths) {
  std::size_t published = 0;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (true) {
    const std::string text = err.Copy();
    const std::size_t last = text.rfind('\n');
    if (last != std::string::npos && context.log && last + 1 != published) {
      context.log(json::ObjectWriter().Text("stderr", Rewritten(text.substr(0, last + 1), paths)).Str());
      published = last + 1;
    }
    if (stop.stop_requested()) return;
    std::unique_lock lock(mutex);
    (void)wake.wait_for(lock, stop, kWatchPause, [] { return false; });
  }
}

// The files a board command would touch, with the option that names each;
// the input board is named by its own text. Rule scripts of the routing
// defaults are the agent's own (a sent configuration brings none).
std::vector<std::pair<std::string, fs::path>> BoardFiles(const app::BoardCliOptions& o, bool with_input) {
  std::vector<std::pair<std::string, fs::path>> files;
  if (with_input) files.emplace_back(o.input.string(), o.input);
  const std::pair<const char*, const fs::path*> named[] = {
      {"--output", &o.output},
      {"--source", &o.source},
      {"--compare", &o.compare},
      {"--play", &o.play},
      {"--session", &o.session},
      {"--record-out", &o.record_out},
      {"--placement-changes", &o.placement_changes},
      {"--hotspots", &o.hotspots},
      {"--density-map", &o.density_map},
      {"--finish-report", &o.finish_report},
      {"--frontier-output", &o.frontier_output},
      {"--optimise-report", &o.optimise_report},
      {"--profile", &o.profile_base},
      {"--cluster-dir", &o.cluster_folder},
  };
  for (const auto& [option, path] : named) files.emplace_back(option, *path);
  files.emplace_back(app::Typed(o, "--trace") ? "--trace" : "--trace-output", o.trace);
  std::size_t typed_scripts = 0;
  for (const std::size_t at : o.option_positions) {
    if (at < o.typed.size() && o.typed[at] == "--rules") ++typed_scripts;
  }
  const std::size_t first = o.rule_scripts.size() - std::min(typed_scripts, o.rule_scripts.size());
  for (std::size_t i = first; i < o.rule_scripts.size(); ++i) files.emplace_back("--rules", o.rule_scripts[i]);
  return files;
}

// The routing verbs of the older command line: they read one board (after
// a net name for the first three) and write nothing.
bool IsLegacyRoutingVerb(std::string_view verb) {
  return verb == "--route" || verb == "--topology" || verb == "--compare" || verb == "--challenge" ||
         verb == "--tree-challenge" || verb == "--optimize-tree" || verb == "--cleanup-tree";
}

// The option (or, for a file named without one, the text) of the first
// file the command would touch that is none of the placed files.
std::optional<std::string> UnsentFile(const std::vector<std::string>& arguments, const std::set<std::string>& placed,
                                      const std::string& routing_defaults) {
  const app::CliWords words(arguments.begin(), arguments.end());
  std::vector<std::pair<std::string, fs::path>> files;
  const app::TraceCliOptions trace = app::ParseTraceCommand(words);
  const app::DsnCliOptions dsn = app::ParseDsnCommand(words, routing_defaults);
  if (IsLegacyRoutingVerb(arguments.front())) {
    // Every word that is no flag is the board, but the net name.
    const bool named_net = arguments.front() == "--route" || arguments.front() == "--topology" ||
                           arguments.front() == "--compare";
    for (std::size_t i = named_net ? 2 : 1; i < arguments.size(); ++i) {
      if (!arguments[i].starts_with("-")) files.emplace_back(arguments[i], arguments[i]);
    }
  } else if (trace.verb != app::TraceVerb::None) {
    files = {{trace.trace.string(), trace.trace}, {trace.second_trace.string(), trace.second_trace},
             {"--output", trace.output}};
  } else if (dsn.mode != app::DsnMode::None) {
    files = {{dsn.input.string(), dsn.input}, {"--output", dsn.output}, {"--report", dsn.report},
             {"--session", dsn.session}};
    if (dsn.mode == app::DsnMode::Route) {
      for (auto& file : BoardFiles(app::ParseDsnRoutingFlags(dsn), false)) files.push_back(std::move(file));
    }
  } else {
    files = BoardFiles(app::ParseBoardCommand(words, routing_defaults), true);
  }
  for (const auto& [option, path] : files) {
    if (!path.empty() && !placed.contains(path.string())) return option;
  }
  return std::nullopt;
}

// The command as it runs on this agent: each sent file placed in the
// job's folder and named by its local path, with what the sender called it.
struct PlacedCommand {
  std::vector<std::string> arguments;
  PathMap paths;
  std::set<std::string> placed;
  std::vector<std::pair<std::uint64_t, fs::path>> outputs;  // argument index, local path

  void Place(const ExecPayload& payload, std::uint64_t index, const fs::path& local) {
    const std::string text = local.string();
    paths[text] = payload.arguments[index];
    arguments[index] = text;
    placed.insert(text);
  }
};

// Fetches each input with its project files into a folder of its own and
// places it; the failure when one could not be fetched.
std::optional<JobOutcome> PlaceInputs(const JobContext& context, const ExecPayload& payload, PlacedCommand& command) {
  for (const ExecInput& input : payload.inputs) {
    const fs::path folder = context.scratch / "in" / std::to_string(input.index);
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const std::optional<fs::path> file =
        context.fetch_blob ? context.fetch_blob(input.file.sha256, input.file.name, folder) : std::nullopt;
    if (!file) return Failed(FailureKind::Worker, "the input " + input.file.name + " could not be fetched");
    // A companion lay beside its input on the sender's machine too, so
    // its local path reads back as the file of that name there.
    const fs::path sender_folder = fs::path(payload.arguments[input.index]).parent_path();
    for (const ExecFile& companion : input.companions) {
      const std::optional<fs::path> beside = context.fetch_blob(companion.sha256, companion.name, folder);
      if (!beside) {
        return Failed(FailureKind::Worker, "a project file of " + input.file.name + " could not be fetched");
      }
      command.paths[beside->string()] = (sender_folder / companion.name).string();
    }
    command.Place(payload, input.index, *file);
  }
  return std::nullopt;
}

// Each output placed in an empty folder of its own.
void PlaceOutputs(const JobContext& context, const ExecPayload& payload, PlacedCommand& command) {
  for (const ExecOutput& output : payload.outputs) {
    const fs::path folder = context.scratch / "out" / std::to_string(output.index);
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    command.Place(payload, output.index, folder / output.name);
    command.outputs.emplace_back(output.index, folder / output.name);
  }
}

// The verbs the command runs under: the program's, with the sent
// configuration's routing section as their defaults.
app::CliEntryPoints EntriesFor(const ExecPayload& payload) {
  app::CliEntryPoints entries = app::ProductEntryPoints();
  entries.board = cluster::RunBoardVerbs;
  if (payload.config) {
    app::AppConfig sent;
    std::string error;
    // Only the routing section applies, and a remote text brings no paths
    // (its rule scripts are the built-in none).
    if (app::AppConfigFromText(*payload.config, sent, error, app::TextOrigin::Remote))
      entries.routing_defaults = sent.routing;
  }
  return entries;
}

// Runs the command as the command line would, with its standard error
// published line by line while it runs; the texts speak of the sender's
// paths.
ExecResult RunPlaced(const JobContext& context, const PlacedCommand& command, const app::CliEntryPoints& entries) {
  std::ostringstream out;
  LockedText captured;
  std::ostream err(&captured);
  ExecResult result;
  {
    std::jthread watcher([&](const std::stop_token& stop) {
      (void)RunGuarded([&] { Watch(stop, context, captured, command.paths); });
    });
    const app::CliWords words(command.arguments.begin(), command.arguments.end());
    const std::optional<app::CliExit> code = app::DispatchProductCommand(words, out, err, entries);
    result.exit_code = code ? static_cast<int>(*code) : app::RunLegacyCommand(words, out, err);
    watcher.request_stop();
  }
  result.stdout_text = Rewritten(out.str(), command.paths);
  result.stderr_text = Rewritten(captured.Copy(), command.paths);
  return result;
}

// Sends back each output the command wrote, with its project files; the
// failure when one could not be sent.
std::optional<JobOutcome> SendOutputs(const JobContext& context, const PlacedCommand& command, ExecResult& result) {
  for (const auto& [index, local] : command.outputs) {
    const std::optional<std::string> bytes = cluster::ReadFile(local);
    if (!bytes || !context.upload_blob) continue;
    const std::optional<std::string> address = context.upload_blob(*bytes);
    if (!address) return Failed(FailureKind::Worker, "the output " + local.filename().string() + " could not be sent");
    ExecOutputBlob sent{index, *address, {}};
    for (const std::string& name : ExecOutputCompanionNames(local.filename().string())) {
      const std::optional<std::string> beside = cluster::ReadFile(local.parent_path() / name);
      if (!beside) continue;
      const std::optional<std::string> beside_address = context.upload_blob(*beside);
      if (!beside_address) return Failed(FailureKind::Worker, "the output " + name + " could not be sent");
      sent.companions.push_back({name, *beside_address});
    }
    result.outputs.push_back(std::move(sent));
  }
  return std::nullopt;
}

JobOutcome RunExec(const JobContext& context) {
  ExecPayloadRead read = ReadExecPayload(context.payload);
  if (!read.payload) return Failed(read.kind, std::move(read.error));
  const ExecPayload& payload = *read.payload;
  if (std::optional<std::string> refusal = ExecCommandRefusal(payload.arguments)) {
    return Failed(FailureKind::Input, std::move(*refusal));
  }
  PlacedCommand command;
  command.arguments = payload.arguments;
  if (std::optional<JobOutcome> failed = PlaceInputs(context, payload, command)) return std::move(*failed);
  PlaceOutputs(context, payload, command);
  // A file or input placed over the verb leaves a command this agent does
  // not run.
  if (command.arguments.front() != payload.arguments.front()) {
    return Failed(FailureKind::Input, "the exec job's command is not allowed on an agent: " + payload.arguments.front());
  }
  const app::CliEntryPoints entries = EntriesFor(payload);
  if (std::optional<std::string> option = UnsentFile(command.arguments, command.placed, entries.routing_defaults)) {
    return Failed(FailureKind::Input, "the exec job names a file it does not send: " + *option);
  }
  ExecResult result = RunPlaced(context, command, entries);
  if (std::optional<JobOutcome> failed = SendOutputs(context, command, result)) return std::move(*failed);
  JobOutcome outcome;
  outcome.ok = true;
  outcome.result = WriteExecResult(result);
  return outcome;
}

}  // namespace

bool ExecNameIsPlain(std::string_view name) { return update::IsPlainName(name); }

std::vector<std::string> ExecOutputCompanionNames(std::string_view output_name) {
  std::vector<std::string> names;
  for (const char* extension : {".kicad_pro", ".kicad_dru"}) {
    fs::path name{std::string(output_name)};
    name.replace_extension(extension);
    // An output named as a project file has no project file of its own.
    if (name.string() != output_name) names.push_back(name.string());
  }
  return names;
}

std::string WriteExecPayload(const ExecPayload& payload) {
  std::string text;
  json::StreamWriter writer(text, json::StreamWriter::Layout::Compact);
  writer.BeginObject().Key("arguments").BeginArray();
  for (const std::string& argument : payload.arguments) writer.Element().Text(argument);
  writer.EndArray().Key("inputs").BeginArray();
  for (const ExecInput& input : payload.inputs) {
    writer.Element().BeginObject().Key("index").Unsigned(input.index).Key("file");
    WriteFile(writer, input.file);
    writer.Key("companions").BeginArray();
    for (const ExecFile& companion : input.companions) WriteFile(writer.Element(), companion);
    writer.EndArray().EndObject();
  }
  writer.EndArray().Key("outputs").BeginArray();
  for (const ExecOutput& output : payload.outputs) {
    writer.Element().BeginObject().Key("index").Unsigned(output.index).Key("name").Text(output.name).EndObject();
  }
  writer.EndArray();
  if (payload.config) writer.Key("config").Text(*payload.config);
  writer.EndObject();
  return text;
}

ExecPayloadRead ReadExecPayload(const json::Value& value) {
  const json::Members* members = cluster::ObjectMembersOf(value);
  if (members == nullptr) return Refused(FailureKind::Input, kPayloadLacks);
  std::optional<std::vector<std::string>> arguments = json::TextsField(*members, "arguments");
  const json::Elements* inputs = ElementsOf(json::Find(*members, "inputs"));
  const json::Elements* outputs = ElementsOf(json::Find(*members, "outputs"));
  if (!arguments || arguments->empty() || inputs == nullptr || outputs == nullptr) {
    return Refused(FailureKind::Input, kPayloadLacks);
  }
  ExecPayload payload;
  payload.arguments = std::move(*arguments);
  const std::size_t count = payload.arguments.size();
  for (const json::Value& element : *inputs) {
    const json::Members* input = cluster::ObjectMembersOf(element);
    const std::optional<std::uint64_t> index = input != nullptr ? IndexIn(*input, count) : std::nullopt;
    std::optional<ExecFile> file = input != nullptr ? FileOf(json::Find(*input, "file")) : std::nullopt;
    if (!index || !file) return Refused(FailureKind::Input, kInputNamedBadly);
    ExecInput placed{*index, std::move(*file), {}};
    if (const json::Elements* companions = ElementsOf(json::Find(*input, "companions"))) {
      for (const json::Value& companion : *companions) {
        std::optional<ExecFile> beside = FileOf(&companion);
        if (!beside) return Refused(FailureKind::Worker, "a project file of " + placed.file.name + " could not be fetched");
        placed.companions.push_back(std::move(*beside));
      }
    }
    payload.inputs.push_back(std::move(placed));
  }
  for (const json::Value& element : *outputs) {
    const json::Members* output = cluster::ObjectMembersOf(element);
    const std::optional<std::uint64_t> index = output != nullptr ? IndexIn(*output, count) : std::nullopt;
    std::optional<std::string> name = output != nullptr ? json::TextField(*output, "name") : std::nullopt;
    if (!index || !name || !ExecNameIsPlain(*name)) return Refused(FailureKind::Input, kOutputNamedBadly);
    payload.outputs.push_back({*index, std::move(*name)});
  }
  payload.config = json::TextField(*members, "config");
  ExecPayloadRead read;
  read.payload = std::move(payload);
  return read;
}

std::optional<std::string> ExecCommandRefusal(const std::vector<std::string>& arguments) {
  const auto refused = [](std::string_view word) {
    return "the exec job's command is not allowed on an agent: " + std::string(word);
  };
  if (arguments.empty()) return refused("");
  const app::CliWords verb = {arguments.front()};
  const bool allowed = IsLegacyRoutingVerb(arguments.front()) ||
                       app::ParseTraceCommand(verb).verb != app::TraceVerb::None ||
                       app::ParseDsnCommand(verb, {}).mode != app::DsnMode::None ||
                       app::ParseBoardCommand(verb, {}).verb != app::BoardVerb::None;
  if (!allowed) return refused(arguments.front());
  for (const std::string& word : arguments) {
    if (word == "--serve" || word == "--server" || word == "--execute-job" || word == "--rules-from-trace" ||
        word.starts_with("--release-") || word.starts_with("--write-") || word.starts_with("--cluster-")) {
      return refused(word);
    }
  }
  return std::nullopt;
}

std::optional<std::string> ExecRefusalBeforeSending(const std::vector<std::string>& arguments,
                                                    const std::vector<std::uint64_t>& inputs,
                                                    const std::vector<std::uint64_t>& outputs,
                                                    const std::string& routing_defaults) {
  if (std::optional<std::string> refusal = ExecCommandRefusal(arguments)) return refusal;
  std::set<std::string> placed;
  for (const std::vector<std::uint64_t>* indices : {&inputs, &outputs}) {
    for (const std::uint64_t index : *indices) {
      if (index < arguments.size()) placed.insert(arguments[index]);
    }
  }
  if (std::optional<std::string> option = UnsentFile(arguments, placed, routing_defaults)) {
    return "the exec job names a file it does not send: " + *option;
  }
  return std::nullopt;
}

std::string WriteExecResult(const ExecResult& result) {
  std::string text;
  json::StreamWriter writer(text, json::StreamWriter::Layout::Compact);
  writer.BeginObject()
      .Key("exit_code")
      .Integer(result.exit_code)
      .Key("stdout")
      .Text(result.stdout_text)
      .Key("stderr")
      .Text(result.stderr_text)
      .Key("outputs")
      .BeginArray();
  for (const ExecOutputBlob& output : result.outputs) {
    writer.Element().BeginObject().Key("index").Unsigned(output.index).Key("sha256").Text(output.sha256);
    if (!output.companions.empty()) {
      writer.Key("companions").BeginArray();
      for (const ExecFile& companion : output.companions) WriteFile(writer.Element(), companion);
      writer.EndArray();
    }
    writer.EndObject();
  }
  writer.EndArray().EndObject();
  return text;
}

std::optional<ExecResult> ReadExecResult(const json::Value& value) {
  const json::Members* members = cluster::ObjectMembersOf(value);
  if (members == nullptr) return std::nullopt;
  ExecResult result;
  const std::optional<std::int64_t> code = json::IntegerField(*members, "exit_code");
  const bool fits = code && *code >= std::numeric_limits<std::int32_t>::min() &&
                    *code <= std::numeric_limits<std::int32_t>::max();
  result.exit_code = fits ? static_cast<std::int32_t>(*code) : kExecNoExitCode;
  result.stdout_text = json::TextField(*members, "stdout").value_or("");
  result.stderr_text = json::TextField(*members, "stderr").value_or("");
  const json::Elements* outputs = ElementsOf(json::Find(*members, "outputs"));
  if (outputs == nullptr) return result;
  std::set<std::uint64_t> seen;
  for (const json::Value& element : *outputs) {
    const json::Members* output = cluster::ObjectMembersOf(element);
    if (output == nullptr) continue;
    const std::optional<std::int64_t> index = json::IntegerField(*output, "index");
    std::optional<std::string> sha256 = json::TextField(*output, "sha256");
    if (!index || *index < 0 || !sha256 || !IsDigest(*sha256)) continue;
    if (!seen.insert(static_cast<std::uint64_t>(*index)).second) continue;
    ExecOutputBlob read{static_cast<std::uint64_t>(*index), std::move(*sha256), {}};
    if (const json::Elements* companions = ElementsOf(json::Find(*output, "companions"))) {
      for (const json::Value& companion : *companions) {
        std::optional<ExecFile> beside = FileOf(&companion);
        if (beside && IsDigest(beside->sha256)) read.companions.push_back(std::move(*beside));
      }
    }
    result.outputs.push_back(std::move(read));
  }
  return result;
}

cluster::JobExecutor ExecJobExecutor() {
  return [](const JobContext& context) { return RunExec(context); };
}

}  // namespace router::cluster
