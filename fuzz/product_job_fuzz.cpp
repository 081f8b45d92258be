// The product job's readers under arbitrary bytes: the inputs object, a
// step's outcome, a variant table, a route job's result and the executor's
// payload. The first byte picks the reader, the rest is the JSON text. What
// reads, written again, reads back the same; the executor refuses what it
// cannot use with a text and a kind, and never gets past the fetch of a
// board that is not there.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/product/product_job.h"
#include "app/records/run_record.h"
#include "cluster/jobs/product_executor.h"
#include "core/json.h"
#include "fuzz_require.h"
#include "fuzz_scratch.h"
#include "pipeline/copper_text.h"

namespace {

using router::fuzz::Require;
namespace app = router::app;
namespace cluster = router::cluster;
namespace json = router::json;

constexpr const char* kTarget = "product job round trip";

// A state with a board from a file, so that stepped copper has a board to
// be laid on: one net, no copper.
const app::ProductState& OpenState() {
  // Built on the first call and shared by every later one. It is const, so one input cannot leave
  // anything behind that changes how the next is read.
  static const app::ProductState state = [] {
    router::Board board;
    // The unnamed net 0 goes in first, so GND's number, 1, is also its index in nets.
    board.nets.push_back(router::Net{0, ""});
    board.nets.push_back(router::Net{1, "GND"});
    app::ProductState opened;
    opened.LoadNative(std::move(board), "fuzz-board-that-is-not-there.kicad_pcb");
    return opened;
  }();
  return state;
}

// Gives null for a failed parse or a value that is not an object. Otherwise the pointer reaches
// into the value, which must outlive it; a parse passed as a temporary lives to the end of the
// full expression, long enough for the reader called there.
const json::Members* MembersOf(const std::optional<json::Value>& value) {
  if (!value || value->Index() != json::kObjectIndex) return nullptr;
  static const json::Members kNone;
  const auto& members = std::get<json::kObjectIndex>(value->data);
  // An object may hold a null member pointer. It counts as an object with no members, so the
  // readers still run on it instead of being skipped.
  return members ? members.get() : &kNone;
}

void CheckInputs(const json::Members& members) {
  app::ProductJobInputs inputs;
  std::string error;
  if (!app::ReadProductJobFields(members, inputs, error)) {
    Require(!error.empty(), kTarget, "refused inputs have no reason");
    return;
  }
  const std::string written = app::ProductJobFieldsJson(inputs);
  app::ProductJobInputs again;
  // The writer's text goes through the same reader as the input, so a field written in a form the
  // reader refuses fails here.
  Require(app::ReadProductJobFields(*MembersOf(json::ParseDocument(written, nullptr)), again, error), kTarget,
          "written inputs are refused");
  Require(again == inputs, kTarget, "inputs read back differ");
}

void CheckStepOutcome(const json::Members& members) {
  std::string error;
  // Both readings use the same opened state, so a difference between them cannot come from the
  // board.
  const std::optional<app::StepOutcome> outcome = app::ReadStepOutcome(members, OpenState(), error);
  if (!outcome) {
    Require(!error.empty(), kTarget, "a refused step outcome has no reason");
    return;
  }
  const std::string written = app::StepOutcomeJson(*outcome);
  const std::optional<app::StepOutcome> again =
      app::ReadStepOutcome(*MembersOf(json::ParseDocument(written, nullptr)), OpenState(), error);
  Require(again.has_value(), kTarget, "a written step outcome is refused");
  Require(app::StepOutcomeJson(*again) == written, kTarget, "a step outcome read back writes differently");
}

// This reader has no way to refuse: any JSON value gives a table, so the round trip is checked for
// every value.
void CheckVariantTable(const json::Value& value) {
  const app::VariantTable table = app::ReadVariantTable(value);
  const std::optional<json::Value> written = json::ParseDocument(app::VariantTableJson(table), nullptr);
  Require(written.has_value(), kTarget, "a written variant table is no JSON");
  Require(app::ReadVariantTable(*written) == table, kTarget, "a variant table read back differs");
}

void CheckRouteResult(const json::Value& value) {
  const app::AgentRouteResult result = app::ReadRouteResult(value, OpenState());
  if (!result.run) {
    Require(!result.error.empty(), kTarget, "a refused route result has no reason");
    return;
  }
  // The first two arguments are fixed and take no part in the comparison. The run is compared by
  // its record text, the trace note and files directly.
  const std::string written = app::RouteResultJson("ab", false, result.trace_note, *result.run, result.files);
  const app::AgentRouteResult again = app::ReadRouteResult(*json::ParseDocument(written, nullptr), OpenState());
  Require(again.run.has_value(), kTarget, "a written route result is refused");
  Require(app::RunRecordJson(*again.run) == app::RunRecordJson(*result.run), kTarget, "a run read back differs");
  Require(again.trace_note == result.trace_note && again.files == result.files, kTarget,
          "a route result read back differs");
}

void CheckPayload(const json::Value& payload) {
  std::atomic<bool> cancel{false};
  const router::cluster::JobContext context{
      1,
      1,
      "product",
      payload,
      1,
      router::fuzz::ScratchFolder("product_job"),
      [](std::int64_t, const std::string&) {},
      [](const std::string&) {},
      cancel,
      std::nullopt,
      [](const std::string&, const std::string&, const std::filesystem::path&) {
        // Every fetch comes back empty and cancel is never set, so whatever the payload says, the
        // job has to end as a failure with a text.
        return std::optional<std::filesystem::path>();
      },
      {},
      5000,
  };
  const router::cluster::JobOutcome outcome = cluster::ProductJobExecutor()(context);
  Require(!outcome.ok && !outcome.error.empty(), kTarget, "a payload without a board to fetch did not fail");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without this, data[0] would be read from an empty input and size - 1 would wrap round to a
  // huge length.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::optional<json::Value> value = json::ParseDocument(text, nullptr);
  if (!value) return 0;
  const json::Members* members = MembersOf(value);
  // A first byte of 7 gives 2, the variant table; 9 gives 4, which falls to default, the payload.
  // The first two readers need an object and skip other JSON, while the rest take any value.
  switch (data[0] % 5) {
    case 0:
      if (members != nullptr) CheckInputs(*members);
      break;
    case 1:
      if (members != nullptr) CheckStepOutcome(*members);
      break;
    case 2:
      CheckVariantTable(*value);
      break;
    case 3:
      CheckRouteResult(*value);
      break;
    default:
      CheckPayload(*value);
      break;
  }
  return 0;
}
