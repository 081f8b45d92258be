// The product job's texts: the inputs object, the payload, the result
// objects, a step's outcome and a variant table, written compact in the
// order the readers on the other side expect, and read back.

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "app/product/product_job.h"
#include "app/records/run_record.h"
#include "pipeline/copper_text.h"

namespace router::app {

namespace {

// Turns a product job into JSON text and reads it back for both processes. On the window's side,
// the open board's state becomes an inputs object, which is wrapped in a payload with the board
// entries and any step or variant members. On the agent's side, the inputs are read back, and the
// run, step outcome or variant table is written as a result object. The readers look members up by
// key, so a key must be spelled the same in a writer and its reader. Nothing is shared between
// calls apart from constant empty containers.
constexpr const char* kInputsRefusal = "the product job's inputs lack settings, start copper, poured nets or layers";
constexpr const char* kStepRefusal = "the step's result lacks its step or note";

// Each flag's byte as its decimal number: "[1,0,2]", "[]" when empty.
std::string NumberList(const std::vector<std::uint8_t>& flags) {
  std::string text = "[";
  for (std::size_t index = 0; index < flags.size(); ++index) {
    if (index != 0) text += ',';
    // std::to_string takes the byte as a number; appending the byte itself would add the character
    // with that code, so a flag of 1 would become a control character instead of "1".
    text += std::to_string(flags[index]);
  }
  return text + "]";
}

// Null means the value is no object. An object whose member pointer is null comes back as a shared
// empty list, so callers can tell "wrong type" from "nothing in it". The result points into the
// value and must not outlive it.
const json::Members* ObjectOf(const json::Value& value) {
  if (value.Index() != json::kObjectIndex) return nullptr;
  static const json::Members kNone;
  const auto& members = std::get<json::kObjectIndex>(value.data);
  return members ? members.get() : &kNone;
}

// Takes a null pointer so that the result of json::Find can be passed straight in: a missing key
// and a value of another type both give null, while an empty array gives an empty list.
const json::Elements* ArrayOf(const json::Value* value) {
  if (value == nullptr || value->Index() != json::kArrayIndex) return nullptr;
  static const json::Elements kNone;
  const auto& elements = std::get<json::kArrayIndex>(value->data);
  return elements ? elements.get() : &kNone;
}

// An array of integers only, each as a flag (set when not 0); false for
// anything else, the whole list refused.
bool ReadFlags(const json::Members& members, std::string_view key, std::vector<std::uint8_t>& flags) {
  flags.clear();
  const json::Elements* elements = ArrayOf(json::Find(members, key));
  if (elements == nullptr) return false;
  for (const json::Value& element : *elements) {
    if (element.Index() != json::kIntegerIndex) {
      flags.clear();
      return false;
    }
    // Any number but 0 becomes 1, so the list "[1,0,2]" reads back as 1, 0, 1.
    flags.push_back(std::get<json::kIntegerIndex>(element.data) != 0 ? 1 : 0);
  }
  return true;
}

// Cuts a path down to its last part: "out/trace.jsonl" becomes "trace.jsonl", while "out/" has no
// last part and is returned unchanged. An empty path stays empty, which keeps its meaning of "no
// file wanted".
std::string FileNameOf(const std::string& path) {
  if (path.empty()) return path;
  const std::string name = std::filesystem::path(path).filename().string();
  // A path without a file name (a folder) travels as it is, and the agent
  // refuses it, rather than losing the trace without a word.
  return name.empty() ? path : name;
}

}  // namespace

ProductJobInputs ProductJobInputsFor(const ProductState& state) {
  const ProductSettings& settings = state.Settings();
  ProductJobInputs inputs;
  inputs.settings = ProductSettingsText(settings);
  inputs.poured = settings.poured_nets;
  inputs.layer_enabled = settings.route_layers;
  inputs.start_copper = state.WorkingCopper().copper;
  inputs.trace_path = settings.trace_file;
  // The level is capped before the cast to a signed type: 4294967295 becomes 2147483647, where a
  // bare cast would turn it into -1.
  inputs.trace_level = static_cast<std::int32_t>(
      std::min<std::uint32_t>(settings.trace_level, std::numeric_limits<std::int32_t>::max()));
  // The extension is replaced, not added to: a board at "b/main.kicad_pcb" gives "b/main.profile",
  // and the report writer then appends ".txt" and ".csv". Without a board path there is nothing to
  // derive the name from, so the profile path stays empty and no profile is written.
  if (settings.profile_runs && !state.Path().empty()) {
    std::filesystem::path profile = state.Path();
    profile.replace_extension(".profile");
    inputs.profile_path = profile.string();
  }
  return inputs;
}

std::string ProductJobFieldsJson(const ProductJobInputs& inputs) {
  json::ObjectWriter writer;
  writer.Text("settings", inputs.settings)
      .Raw("poured", NumberList(inputs.poured))
      .Raw("layer_enabled", NumberList(inputs.layer_enabled))
      .Text("start_copper", inputs.start_copper)
      .Text("trace_path", inputs.trace_path)
      .Integer("trace_level", inputs.trace_level)
      .Text("profile_path", inputs.profile_path);
  return writer.Str();
}

// Everything that can be refused is read into locals first, and `inputs` is assigned only after
// the last check, so a refusal leaves the caller's object as it was and sets only `error`.
bool ReadProductJobFields(const json::Members& members, ProductJobInputs& inputs, std::string& error) {
  const auto refuse = [&] {
    error = kInputsRefusal;
    return false;
  };
  std::optional<std::string> settings = json::TextField(members, "settings");
  std::optional<std::string> start_copper = json::TextField(members, "start_copper");
  // This tests whether the texts are present, not whether they hold anything: an empty start
  // copper is accepted and means that the board has no copper beyond its file's.
  if (!settings || !start_copper) return refuse();
  std::vector<std::uint8_t> poured;
  std::vector<std::uint8_t> layer_enabled;
  if (!ReadFlags(members, "poured", poured) || !ReadFlags(members, "layer_enabled", layer_enabled)) return refuse();
  // A level beyond 32 bits is no level: it is refused, not cut down.
  const std::optional<std::int64_t> level = json::IntegerField(members, "trace_level");
  // The check runs on the 64-bit value, before the cast below could cut it: 4294967297 would
  // otherwise arrive as level 1. A job without a level passes and gets 0.
  if (level && (*level < std::numeric_limits<std::int32_t>::min() || *level > std::numeric_limits<std::int32_t>::max())) {
    return refuse();
  }
  inputs.settings = std::move(*settings);
  inputs.start_copper = std::move(*start_copper);
  inputs.poured = std::move(poured);
  inputs.layer_enabled = std::move(layer_enabled);
  inputs.trace_path = json::TextField(members, "trace_path").value_or("");
  inputs.trace_level = static_cast<std::int32_t>(level.value_or(0));
  inputs.profile_path = json::TextField(members, "profile_path").value_or("");
  return true;
}

std::string ProductJobPayload(std::string_view board_entry, std::string_view companion_entries,
                              const ProductJobInputs& inputs, std::int64_t checkpoint_ms,
                              std::string_view extra_members) {
  // Only a copy gets the shortened paths. The caller's inputs keep the full ones, which the window
  // needs later to publish the files that come back.
  ProductJobInputs sent = inputs;
  sent.trace_path = FileNameOf(inputs.trace_path);
  sent.profile_path = FileNameOf(inputs.profile_path);
  json::ObjectWriter writer;
  writer.Raw("board", board_entry)
      .Raw("companions", companion_entries.empty() ? std::string_view("[]") : companion_entries)
      .Raw("inputs", ProductJobFieldsJson(sent))
      .Integer("checkpoint_ms", checkpoint_ms);
  std::string text = writer.Str();
  // The extra members go in just before the closing brace: {…,"checkpoint_ms":500} with
  // ,"variants":true becomes {…,"checkpoint_ms":500,"variants":true}. That is why each of them
  // must begin with a comma and already be valid JSON.
  text.insert(text.size() - 1, extra_members);
  return text;
}

// Builds a fragment, not an object, for ProductJobPayload to insert. The record travels as a
// quoted string, the run as a nested object. Step 2 with an empty record and no run gives just
// ,"step":2.
std::string StepJobMembers(RoutingStep step, std::string_view record, const ProductRun* run) {
  std::string members = ",\"step\":" + std::to_string(static_cast<std::int32_t>(step));
  if (!record.empty()) members += ",\"record\":" + json::Quote(record);
  if (run != nullptr) members += ",\"run\":" + RunRecordJson(*run);
  return members;
}

std::string StepOutcomeJson(const StepOutcome& outcome) {
  json::ObjectWriter writer;
  writer.Integer("step", static_cast<std::int32_t>(outcome.step)).Text("note", outcome.note);
  // The board itself does not travel, only its copper as text; ReadStepOutcome lays that text on
  // its own state's board again. Without a stepped board the key is left out, and the reader then
  // leaves the copper unset.
  if (outcome.copper) writer.Text("copper", pipeline::OrderedCopper(*outcome.copper));
  writer.Texts("record_lines", outcome.record_lines)
      .Texts("report", outcome.report)
      .Texts("changes", outcome.changes)
      .Flag("ahead_of_schematic", outcome.ahead_of_schematic);
  if (outcome.ordered_copper) writer.Text("ordered_copper", *outcome.ordered_copper);
  return writer.Str();
}

std::optional<StepOutcome> ReadStepOutcome(const json::Members& members, const ProductState& state,
                                           std::string& error) {
  const std::optional<std::int64_t> step = json::IntegerField(members, "step");
  std::optional<std::string> note = json::TextField(members, "note");
  // A number that names no step is no step.
  if (!step || *step < 0 || *step >= static_cast<std::int64_t>(kDoing.size()) || !note) {
    error = kStepRefusal;
    return std::nullopt;
  }
  StepOutcome outcome;
  outcome.step = static_cast<RoutingStep>(*step);
  outcome.note = std::move(*note);
  // The three lists and the flag are optional: one that cannot be read becomes empty or false and
  // does not refuse the outcome.
  outcome.record_lines = json::TextsField(members, "record_lines").value_or(std::vector<std::string>{});
  outcome.report = json::TextsField(members, "report").value_or(std::vector<std::string>{});
  outcome.changes = json::TextsField(members, "changes").value_or(std::vector<std::string>{});
  outcome.ahead_of_schematic = json::FlagField(members, "ahead_of_schematic").value_or(false);
  outcome.ordered_copper = json::TextField(members, "ordered_copper");
  if (const std::optional<std::string> copper = json::TextField(members, "copper")) {
    std::uint64_t skipped = 0;
    // The copper is laid on the board as loaded from its file, and `skipped` reports what could
    // not be taken. Both failures return nothing, so the fields already filled are dropped and no
    // half-read outcome reaches the caller.
    outcome.copper = state.FileBoardWith(*copper, &skipped);
    if (!outcome.copper) {
      error = "the stepped board has no file to be laid on";
      return std::nullopt;
    }
    // Copper from another process is taken whole or not at all.
    if (skipped != 0) {
      error = "the stepped board's copper does not read";
      return std::nullopt;
    }
  }
  return outcome;
}

// The rows are joined by hand into an array and passed on as raw JSON, so a table without rows
// gives "[]". The error is written even when empty.
std::string VariantTableJson(const VariantTable& table) {
  std::string rows = "[";
  for (std::size_t index = 0; index < table.rows.size(); ++index) {
    const VariantRow& row = table.rows[index];
    if (index != 0) rows += ',';
    json::ObjectWriter writer;
    writer.Integer("via_cost_nm", row.via_cost_nm)
        .Integer("unrouted", row.unrouted)
        .Integer("vias", row.vias)
        .Integer("length_nm", row.length_nm)
        .Flag("clean", row.clean)
        .Flag("retained", row.retained)
        .Integer("from_nm", row.from_nm)
        .Integer("to_nm", row.to_nm)
        .Flag("to_unbounded", row.to_unbounded);
    rows += writer.Str();
  }
  rows += ']';
  json::ObjectWriter writer;
  writer.Raw("rows", rows).Text("error", table.error);
  return writer.Str();
}

VariantTable ReadVariantTable(const json::Value& value) {
  VariantTable table;
  const json::Members* members = ObjectOf(value);
  if (members == nullptr) {
    table.error = "no variant table";
    return table;
  }
  // The error is taken before the rows are looked at, so a table that carries only a refusal still
  // delivers its text when "rows" is missing.
  table.error = json::TextField(*members, "error").value_or("");
  const json::Elements* rows = ArrayOf(json::Find(*members, "rows"));
  if (rows == nullptr) return table;
  for (const json::Value& element : *rows) {
    const json::Members* row_members = ObjectOf(element);
    // An entry that is no object is passed over, and a missing member counts as 0 or false: the
    // rows [5,{"vias":3}] give a single row with 3 vias and everything else at its default.
    if (row_members == nullptr) continue;
    const auto integer = [&](std::string_view key) { return json::IntegerField(*row_members, key).value_or(0); };
    const auto flag = [&](std::string_view key) { return json::FlagField(*row_members, key).value_or(false); };
    VariantRow row;
    row.via_cost_nm = integer("via_cost_nm");
    row.unrouted = integer("unrouted");
    row.vias = integer("vias");
    row.length_nm = integer("length_nm");
    row.clean = flag("clean");
    row.retained = flag("retained");
    row.from_nm = integer("from_nm");
    row.to_nm = integer("to_nm");
    row.to_unbounded = flag("to_unbounded");
    table.rows.push_back(row);
  }
  return table;
}

std::string RouteResultJson(std::string_view board_sha256, bool stopped, std::string_view trace_note,
                            const ProductRun& run, const ProductJobFiles& files) {
  json::ObjectWriter writer;
  writer.Text("board_sha256", board_sha256)
      .Flag("stopped", stopped)
      .Text("trace_note", trace_note)
      .Raw("run", RunRecordJson(run));
  // An address is written only if that file exists for the run; ReadRouteResult turns a missing
  // key back into an empty string, so both sides see the same value.
  if (!files.trace_sha256.empty()) writer.Text("trace_sha256", files.trace_sha256);
  if (!files.profile_txt_sha256.empty()) writer.Text("profile_txt_sha256", files.profile_txt_sha256);
  if (!files.profile_csv_sha256.empty()) writer.Text("profile_csv_sha256", files.profile_csv_sha256);
  return writer.Str();
}

AgentRouteResult ReadRouteResult(const json::Value& result, const ProductState& state) {
  AgentRouteResult answer;
  const json::Members* members = ObjectOf(result);
  // A result that is no object and an object without "run" both end in a null pointer here and
  // share one refusal.
  const json::Value* run_value = members != nullptr ? json::Find(*members, "run") : nullptr;
  if (run_value == nullptr) {
    answer.error = "the agent's run could not be read: the result holds no run";
    return answer;
  }
  ProductRun run;
  std::string reason;
  // ReadRunRecord works on text, so the parsed value is written out as JSON again before it is
  // read as a record.
  if (!ReadRunRecord(json::Write(*run_value), run, reason)) {
    answer.error = "the agent's run could not be read: " + reason;
    return answer;
  }
  // The configuration comes from the state passed in, so that state must be the board the job was
  // made for; with another one, the run would be paired with settings it was not routed under.
  run.config = state.RunConfig();
  answer.run = std::move(run);
  // `members` can be dereferenced from here on, because a run was found in it. The note and
  // addresses are optional and fall back to empty text.
  answer.trace_note = json::TextField(*members, "trace_note").value_or("");
  answer.files.trace_sha256 = json::TextField(*members, "trace_sha256").value_or("");
  answer.files.profile_txt_sha256 = json::TextField(*members, "profile_txt_sha256").value_or("");
  answer.files.profile_csv_sha256 = json::TextField(*members, "profile_csv_sha256").value_or("");
  return answer;
}

}  // namespace router::app
