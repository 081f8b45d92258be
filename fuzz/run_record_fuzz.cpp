// The records of a product run under arbitrary bytes: the progress record,
// the live copper, the grid result and the run record. Whatever a reader accepts is written,
// and the written text reads again and writes back to the same bytes. A
// refused progress record or live copper says why and leaves its target as
// it was.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/run_record.h"
#include "core/json.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;

// One input goes to four checks in turn, each with records of its own, so no check depends on what
// another read. Accepted text becomes a record, which is written, read into a fresh record and
// written again. The two writings are compared with each other and not with the input, which may
// state the same record in another layout.
constexpr const char* kTarget = "run record round trip";
// A fixed "now", so the times before it that the progress record carries
// are the same on every reading.
constexpr std::int64_t kNowNs = 5'000'000'000'123;

// The target starts with values a default record lacks, so a reader that fails after clearing or
// partly filling it shows up as a difference from the text in before. The checkpoint is covered
// too, because the same call writes both.
void CheckProgress(std::string_view text) {
  router::routing::RoutingProgress progress;
  progress.detail = "before";
  router::app::CopperCheckpoint checkpoint{"sha", 3};
  const std::string before = router::app::ProgressRecordJsonAt(progress, checkpoint, kNowNs);
  std::string error;
  if (!router::app::ReadProgressRecordAt(text, progress, error, &checkpoint, kNowNs)) {
    Require(!error.empty(), kTarget, "a refused progress record has no reason");
    Require(router::app::ProgressRecordJsonAt(progress, checkpoint, kNowNs) == before, kTarget,
            "a refused progress record changed its target");
    return;
  }
  const std::string written = router::app::ProgressRecordJsonAt(progress, checkpoint, kNowNs);
  // Fresh objects are used here, so a field the reader skips cannot be hidden by a value left from
  // the first reading.
  router::routing::RoutingProgress again;
  router::app::CopperCheckpoint again_checkpoint;
  Require(router::app::ReadProgressRecordAt(written, again, error, &again_checkpoint, kNowNs), kTarget,
          "a written progress record is refused");
  Require(router::app::ProgressRecordJsonAt(again, again_checkpoint, kNowNs) == written, kTarget,
          "a progress record read back writes differently");
}

void CheckLiveCopper(std::string_view text) {
  router::routing::RoutingPreview copper;
  // One default segment makes the target differ from empty copper, so a refusal that empties it is
  // noticed.
  copper.segments.emplace_back();
  const std::string before = router::app::LiveCopperJson(copper);
  std::string error;
  if (!router::app::ReadLiveCopper(text, copper, error)) {
    Require(!error.empty(), kTarget, "refused live copper has no reason");
    Require(router::app::LiveCopperJson(copper) == before, kTarget, "refused live copper changed its target");
    return;
  }
  const std::string written = router::app::LiveCopperJson(copper);
  router::routing::RoutingPreview again;
  Require(router::app::ReadLiveCopper(written, again, error), kTarget, "written live copper is refused");
  Require(router::app::LiveCopperJson(again) == written, kTarget, "live copper read back writes differently");
}

// Visit fills the members of a new JSON object through the Writer, and the object is then
// serialized. Both writings go through here, so equal text means equal written fields.
std::string GridResultText(const router::routing::MazeTreeRouteResult& result) {
  router::json::Value record = router::app::records::NewObject();
  router::app::records::Visit(router::app::records::Writer{router::app::records::MembersOf(record)}, result);
  return router::json::Write(record);
}

void CheckGridResult(std::string_view text) {
  const std::optional<router::json::Value> document = router::json::ParseDocument(text, nullptr);
  // Text that is not JSON ends the check, as FromValue takes a parsed value.
  if (!document) return;
  router::routing::MazeTreeRouteResult result;
  std::string error;
  router::app::records::FromValue(*document, result, error);
  // FromValue reports a refusal through error. Unlike the other three checks, this one requires
  // nothing of the target after a refusal.
  if (!error.empty()) return;
  const std::string written = GridResultText(result);
  const std::optional<router::json::Value> reread = router::json::ParseDocument(written, nullptr);
  Require(reread.has_value(), kTarget, "a written grid result is no JSON");
  router::routing::MazeTreeRouteResult again;
  // The string is still empty here, since a non-empty one returned above, so a message after this
  // call comes from the second reading.
  router::app::records::FromValue(*reread, again, error);
  Require(error.empty(), kTarget, "a written grid result is refused");
  Require(GridResultText(again) == written, kTarget, "a grid result read back writes differently");
}

void CheckRun(std::string_view text) {
  router::app::ProductRun run;
  // The marker code plays the same part as the preset values in CheckProgress: losing it on a
  // refusal changes the written text.
  run.blocking_codes = {"BEFORE"};
  const std::string before = router::app::RunRecordJson(run);
  std::string error;
  if (!router::app::ReadRunRecord(text, run, error)) {
    Require(!error.empty(), kTarget, "a refused run record has no reason");
    Require(router::app::RunRecordJson(run) == before, kTarget, "a refused run record changed its target");
    return;
  }
  const std::string written = router::app::RunRecordJson(run);
  router::app::ProductRun again;
  Require(router::app::ReadRunRecord(written, again, error), kTarget, "a written run record is refused");
  Require(router::app::RunRecordJson(again) == written, kTarget, "a run record read back writes differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view does not copy the input, and with size 0 it is an empty text that still goes through
  // all four checks.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckProgress(text);
  CheckLiveCopper(text);
  CheckGridResult(text);
  CheckRun(text);
  return 0;
}
