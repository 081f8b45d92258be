#pragma once

// The "product" job: a route, a routing step or a via-cost variants run of
// the window's open board, carried out by an agent. What crosses between
// the two processes (the inputs, the payload, the result objects, a step's
// outcome and a variant table, with their readers), and the agent's side of
// the work: the window's state rebuilt from the job's files and inputs, then
// routed, stepped or run through the variant ladder.
//
// Every text here may come from another process: the readers refuse what
// they cannot use whole, and nothing a payload says names a file outside
// the job's own folder (the executor checks trace and profile names before
// the work starts).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/product/product_state.h"
#include "app/product/routing_steps.h"
#include "app/records/product_run.h"
#include "core/json.h"
#include "routing/model/routing_control.h"
#include "trace/jsonl_trace_writer.h"

namespace router::app {

// What a product job carries besides its files.
struct ProductJobInputs {
  std::string settings;                     // the window's settings text (settings.txt form)
  std::vector<std::uint8_t> poured;         // per net in board order: declared poured
  std::vector<std::uint8_t> layer_enabled;  // per copper layer in board order: routing may use it
  std::string start_copper;                 // the working board's copper beyond the file's, canonical text
  std::string trace_path;                   // the routing trace to write; empty for none
  std::int32_t trace_level = 0;
  std::string profile_path;  // the run's profile, written at this path + ".txt" and ".csv"; empty for none

  friend bool operator==(const ProductJobInputs&, const ProductJobInputs&) = default;
};

struct VariantRow {
  std::int64_t via_cost_nm = 0;
  std::int64_t unrouted = 0;
  std::int64_t vias = 0;
  std::int64_t length_nm = 0;
  bool clean = false;
  bool retained = false;  // no other variant beats it
  std::int64_t from_nm = 0;  // the band in which the retained variant is the choice; 0 when not retained
  std::int64_t to_nm = 0;
  bool to_unbounded = false;

  friend bool operator==(const VariantRow&, const VariantRow&) = default;
};

// The answer of a variants run: its rows and, read independently of them,
// the refusal (empty on success).
struct VariantTable {
  std::vector<VariantRow> rows;
  std::string error;

  friend bool operator==(const VariantTable&, const VariantTable&) = default;
};

// The blob addresses of the files an agent wrote for a route in the job's
// folder, which the window publishes at its own paths; empty when none.
struct ProductJobFiles {
  std::string trace_sha256;
  std::string profile_txt_sha256;
  std::string profile_csv_sha256;

  friend bool operator==(const ProductJobFiles&, const ProductJobFiles&) = default;
};

// A route job's answer: the run, or the text that says why there is none.
struct AgentRouteResult {
  std::optional<ProductRun> run;
  std::string error;
  std::string trace_note;  // on the requested trace; empty when there is nothing to say
  // The error came from the work itself (an exception of the route), not
  // from what the job gave: the job failed on this machine, not for good.
  bool work_failed = false;
  ProductJobFiles files;  // filled by the window's reader of the result
  // Where the window published the agent's trace; empty when it did not.
  std::filesystem::path trace_published;
};

// A step job's answer: the outcome, or the text that says why there is none.
struct AgentStepResult {
  std::optional<StepOutcome> outcome;
  std::string error;
  bool work_failed = false;  // as for a route
};

// --- inputs, payload and results as JSON ---

// The open board's inputs: its settings text, poured and enabled flags,
// working copper, trace path and level, and "<board>.profile" when the
// settings ask for profiles and the board has a path.
[[nodiscard]] ProductJobInputs ProductJobInputsFor(const ProductState& state);

// The inputs object: "settings", "poured", "layer_enabled", "start_copper",
// "trace_path", "trace_level", "profile_path".
[[nodiscard]] std::string ProductJobFieldsJson(const ProductJobInputs& inputs);

// Fills `inputs` from the inputs object and returns true; false with "the
// product job's inputs lack settings, start copper, poured nets or layers"
// when a required member is missing or mistyped (a flag list must be an
// array of integers) or "trace_level" lies outside 32 bits.
[[nodiscard]] bool ReadProductJobFields(const json::Members& members, ProductJobInputs& inputs, std::string& error);

// The payload of a product job: "board" and "companions" (the upload's
// entries, raw JSON), "inputs", "checkpoint_ms", then `extra_members` (each
// beginning with a comma: StepJobMembers or kVariantsJobMembers). The trace
// and profile paths travel as their file names only: the agent writes them
// in its own folder and sends them back, and the window publishes them.
[[nodiscard]] std::string ProductJobPayload(std::string_view board_entry, std::string_view companion_entries,
                                            const ProductJobInputs& inputs, std::int64_t checkpoint_ms,
                                            std::string_view extra_members = {});
// ",\"step\":N", then ",\"record\":…" when the record is not empty and
// ",\"run\":{…}" when there is a current run.
[[nodiscard]] std::string StepJobMembers(RoutingStep step, std::string_view record, const ProductRun* run);
inline constexpr std::string_view kVariantsJobMembers = ",\"variants\":true";

// The step outcome object; "copper" (ordered copper text) and
// "ordered_copper" only when present.
[[nodiscard]] std::string StepOutcomeJson(const StepOutcome& outcome);
// The outcome, its stepped board rebuilt on the state's board as loaded; nothing,
// with the reason, for "the step's result lacks its step or note" (also a
// step that is no routing step), "the stepped board has no file to be laid
// on" or "the stepped board's copper does not read".
[[nodiscard]] std::optional<StepOutcome> ReadStepOutcome(const json::Members& members, const ProductState& state,
                                                         std::string& error);

// {"rows":[…],"error":…}.
[[nodiscard]] std::string VariantTableJson(const VariantTable& table);
// Never fails: a value that is no object gives "no variant table".
[[nodiscard]] VariantTable ReadVariantTable(const json::Value& value);

// The result object of a finished route job: "board_sha256", "stopped",
// "trace_note", "run", then the file addresses that are not empty.
[[nodiscard]] std::string RouteResultJson(std::string_view board_sha256, bool stopped, std::string_view trace_note,
                                          const ProductRun& run, const ProductJobFiles& files);
// The window's reading of a route job's result: its run, whose
// configuration is the open board's run configuration (the record does not
// carry one), its trace note and file addresses; or "the agent's run could
// not be read: " and the reason.
[[nodiscard]] AgentRouteResult ReadRouteResult(const json::Value& result, const ProductState& state);

// --- the agent's side ---

// Routes the board rebuilt from the file at `board_path` (and the project
// files beside it) and the inputs, writing the trace and the profile when
// the inputs name them. Never leaves a standard exception to the caller.
[[nodiscard]] AgentRouteResult RunProductJob(const std::filesystem::path& board_path, const ProductJobInputs& inputs,
                                             routing::RoutingControl* control);
// Puts the window's run (its record text; empty for none) on the rebuilt
// board and runs one step with the placement record text.
[[nodiscard]] AgentStepResult RunProductStepJob(const std::filesystem::path& board_path,
                                                const ProductJobInputs& inputs, RoutingStep step,
                                                std::string_view run_text, routing::RoutingControl* control,
                                                std::string_view record);
// The via-cost variants of the rebuilt board; a failure is the table's error.
[[nodiscard]] VariantTable RunProductVariantsJob(const std::filesystem::path& board_path,
                                                 const ProductJobInputs& inputs, routing::RoutingControl* control);

// The variant ladder on an open board. A `variant_via_costs` piece that is
// no unsigned decimal below 2^63 (a sign, letters, an overflow) throws
// std::invalid_argument "stoull".
[[nodiscard]] VariantTable RouteVariants(const ProductState& state, routing::RoutingControl* control);

// The trace identity of a product route of the open board.
[[nodiscard]] trace::TraceIdentity RunTraceIdentity(const ProductState& state);

}  // namespace router::app
