// The agent's side of a product job: the window's open board rebuilt from
// the job's files and inputs, then routed (with its trace and profile),
// stepped or run through the via-cost variant ladder. Each call owns the
// state it builds; the routing control is the only thing it shares.

#include <cctype>
#include <charconv>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "app/product/product_job.h"
#include "app/product/trace_identity.h"
#include "app/records/run_record.h"
#include "kicad/kicad_reader.h"
#include "routing/grid/maze_router.h"
#include "routing/tree/variant_portfolio.h"
#include "scrivel/lapwatch.h"
#include "specctra/dsn_reader.h"

namespace router::app {

namespace {

// The profiler's records belong to the whole process: one profiled route
// at a time resets them, routes and reports, so that no other product job
// resets them under it.
std::mutex& ProfilerMutex() {
  static std::mutex mutex;
  return mutex;
}

// Recording on for the life of the object, off again however it ends.
struct Recording {
  Recording() { lapwatch::setRecording(true); }
  ~Recording() { lapwatch::setRecording(false); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
};

std::uint64_t NotNegative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

std::int64_t Signed(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(value);
}

// The window's state, rebuilt: the board and the project files beside it,
// the window's settings over what the load derived (read as a text from
// another process, so no key of it names a file of this machine), its
// flags, its rule script and its working copper.
ProductState WindowState(const std::filesystem::path& board_path, const ProductJobInputs& inputs,
                         routing::RoutingControl* control) {
  ProductState state;
  const std::string extension = board_path.extension().string();
  if (extension == ".dsn" || extension == ".DSN") {
    specctra::ReadRequest request;
    request.path = board_path;
    request.limits = specctra::ParseLimits::Default();
    request.max_capability_records = 256;
    specctra::ReadResult read = specctra::DsnReader{}.Read(request);
    if (!read.board || !read.context || read.report.Blocked()) throw std::runtime_error("the DSN could not be imported");
    state.LoadDsn(std::move(*read.board), std::move(*read.context), std::move(read.report), board_path);
  } else {
    state.LoadNative(kicad::KicadReader{}.Read(board_path), board_path);
  }
  (void)ReadProductSettingsText(inputs.settings, state.Settings(), TextOrigin::Remote);
  state.Settings().poured_nets = inputs.poured;
  state.Settings().route_layers = inputs.layer_enabled;
  state.LoadBoardRuleScript();
  if (!inputs.start_copper.empty() && state.SetWorkingCopper(inputs.start_copper) != 0) {
    throw std::runtime_error("the job's start copper does not read");
  }
  state.Settings().control = control;
  return state;
}

// One profiler report at `path`; nothing when nothing was recorded, and a
// file that cannot be written is passed over.
void WriteProfileReport(const std::filesystem::path& path, bool (*print)(std::ostream&)) {
  std::ostringstream text;
  if (!print(text)) return;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file << text.str();
}

void WriteProfile(const std::string& profile_path) {
  if (lapwatch::rows().empty()) return;
  WriteProfileReport(profile_path + ".txt", [](std::ostream& out) { return lapwatch::printText(out); });
  WriteProfileReport(profile_path + ".csv", [](std::ostream& out) { return lapwatch::printCsv(out); });
}

// One piece of the via-cost ladder: an unsigned decimal, blanks around it
// allowed. A sign, anything after the digits or a number beyond the rows'
// 63 bits is refused, never wrapped ("-1" is no via cost of 2^64 - 1).
std::uint64_t ViaCost(std::string_view piece) {
  while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front())) != 0) piece.remove_prefix(1);
  while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back())) != 0) piece.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, failure] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (failure == std::errc::result_out_of_range) throw std::out_of_range("stoull");
  if (piece.empty() || failure != std::errc() || end != piece.data() + piece.size()) {
    throw std::invalid_argument("stoull");
  }
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw std::out_of_range("stoull");
  return value;
}

// The ladder of the settings' text, split at commas; empty pieces skipped.
std::vector<std::uint64_t> ViaCostLadder(std::string_view text) {
  std::vector<std::uint64_t> ladder;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) ladder.push_back(ViaCost(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return ladder;
}

}  // namespace

trace::TraceIdentity RunTraceIdentity(const ProductState& state) {
  trace::TraceIdentity identity;
  identity.source_kind = state.Source() == BoardSource::Dsn ? "dsn" : "native";
  identity.source_name = state.Path().filename().string();
  identity.engine = "maze_tree";
  const routing::RouterStageSelection stages = SelectProductStages(state.Settings());
  identity.strategy = std::string(routing::StageMethodName(stages, routing::RouterStage::Ordering));
  identity.stages = trace::TraceStagesFor(stages);
  if (state.HasBoard()) NameNetsAndScripts(identity, state.BoardData(), state.Settings().declarations.get());
  return identity;
}

AgentRouteResult RunProductJob(const std::filesystem::path& board_path, const ProductJobInputs& inputs,
                               routing::RoutingControl* control) {
  AgentRouteResult result;
  std::unique_ptr<trace::JsonlTraceWriter> writer;
  bool rebuilt = false;
  try {
    ProductState state = WindowState(board_path, inputs, control);
    rebuilt = true;
    if (!inputs.trace_path.empty()) {
      trace::TraceObservation observation;
      observation.tool_version = TraceToolVersion();
      const routing::RoutingTraceLimits limits{NotNegative(state.Settings().trace_max_events),
                                               NotNegative(state.Settings().trace_max_bytes)};
      writer = std::make_unique<trace::JsonlTraceWriter>(inputs.trace_path,
                                                         static_cast<routing::TraceLevel>(inputs.trace_level),
                                                         RunTraceIdentity(state), limits, std::move(observation));
      if (writer->Failed()) {
        result.trace_note = writer->FailureCode() + ": no record was written; the board routed anyway.";
        writer.reset();
      } else {
        state.Settings().trace_sink = writer.get();
        if (state.Source() == BoardSource::Kicad) {
          pipeline::RuleAttribution attribution;
          state.Settings().rule_registry = std::make_shared<const rules::Registry>(state.RuleRegistry(attribution));
        }
      }
    }
    if (inputs.profile_path.empty()) {
      result.run = state.Route();
    } else {
      const std::lock_guard profiling(ProfilerMutex());
      lapwatch::reset();
      {
        const Recording recording;
        result.run = state.Route();
      }
      WriteProfile(inputs.profile_path);
    }
    if (writer) {
      const routing::MazeTreeRouteResult* selected = result.run->Selected();
      const std::string terminal =
          selected != nullptr ? std::string(routing::RouteRunStatusName(selected->status)) : "ROUTE_FAILED";
      const trace::TraceWriteResult closed = writer->Close(terminal, 0);
      if (!closed.published) result.trace_note = closed.code + ": the record was not published.";
      writer.reset();
    }
  } catch (const std::exception& failure) {
    // An open trace is abandoned: nothing is published at its path.
    writer.reset();
    result.error = std::string("the board could not be routed: ") + failure.what();
    result.work_failed = rebuilt;
  }
  return result;
}

AgentStepResult RunProductStepJob(const std::filesystem::path& board_path, const ProductJobInputs& inputs,
                                  RoutingStep step, std::string_view run_text, routing::RoutingControl* control,
                                  std::string_view record) {
  AgentStepResult result;
  bool rebuilt = false;
  try {
    ProductState state = WindowState(board_path, inputs, nullptr);
    rebuilt = true;
    if (!run_text.empty()) {
      ProductRun run;
      std::string reason;
      if (!ReadRunRecord(run_text, run, reason)) {
        result.error = "the run on screen could not be read: " + reason;
        return result;
      }
      run.config = state.RunConfig();
      state.FinishRun(std::move(run));
    }
    result.outcome = state.RunStep(step, control, record);
  } catch (const std::exception& failure) {
    result.outcome.reset();
    result.error = std::string("the step could not run: ") + failure.what();
    result.work_failed = rebuilt;
  }
  return result;
}

VariantTable RunProductVariantsJob(const std::filesystem::path& board_path, const ProductJobInputs& inputs,
                                   routing::RoutingControl* control) {
  try {
    const ProductState state = WindowState(board_path, inputs, nullptr);
    return RouteVariants(state, control);
  } catch (const std::exception& failure) {
    VariantTable table;
    table.error = std::string("the variants could not run: ") + failure.what();
    return table;
  }
}

VariantTable RouteVariants(const ProductState& state, routing::RoutingControl* control) {
  const ProductSettings& settings = state.Settings();
  routing::VariantPortfolioOptions options;
  options.via_costs = ViaCostLadder(settings.variant_via_costs);
  options.passes = settings.routing_passes <= 0 ? 1 : static_cast<std::uint64_t>(settings.routing_passes);
  options.net_order = settings.net_order;
  options.prim_dijkstra_gamma = settings.prim_dijkstra_gamma;
  options.final_45_pass = settings.final_45_pass;
  options.minimise_vias = settings.minimise_vias;
  options.control = control;

  VariantTable table;
  if (!state.HasBoard()) {
    table.error = "there is no board to route";
    return table;
  }
  try {
    const routing::VariantPortfolio portfolio =
        routing::RouteVariantPortfolio(state.BoardData(), state.NativeRunConfig(), options);
    for (std::size_t index = 0; index < portfolio.variants.size(); ++index) {
      const routing::RouteVariant& variant = portfolio.variants[index];
      VariantRow row;
      row.via_cost_nm = Signed(variant.via_cost_nm);
      row.unrouted = Signed(variant.unrouted);
      row.vias = Signed(variant.vias);
      row.length_nm = Signed(variant.length_nm);
      row.clean = variant.clean;
      for (const routing::VariantBand& band : portfolio.bands) {
        if (band.variant != index) continue;
        row.retained = true;
        row.from_nm = Signed(band.from_nm);
        row.to_nm = Signed(band.to_nm);
        row.to_unbounded = band.to_unbounded;
      }
      table.rows.push_back(row);
    }
  } catch (const std::exception& failure) {
    table.error = failure.what();
  }
  return table;
}

}  // namespace router::app
