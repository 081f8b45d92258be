// What the submission, status and fetch verbs make of a server's answers,
// under arbitrary bytes. The first byte picks the reader, the rest is the
// answer's body. Every line they print is terminal-safe, whatever the
// server sent, and a variant's standing is read the same way twice.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/verbs/job_wait.h"
#include "cluster/verbs/search_verb.h"
#include "cluster/verbs/status_verb.h"
#include "cluster/verbs/submit_verbs.h"
#include "core/json.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace json = router::json;

constexpr const char* kTarget = "submission answers";

// Tab is the one control byte allowed; a line break or an escape byte fails the line. Bytes from
// 0x80 up pass, so UTF-8 text is accepted. The cast matters where char is signed: 0xC3 would be
// negative there and count as below 0x20.
bool TerminalSafe(std::string_view line) {
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

void Status(std::string_view text) {
  const std::vector<std::string> lines = cluster::StatusLines(text);
  // No output at all is accepted only when the text parses as a document, so a broken body has to
  // yield at least one line.
  Require(!lines.empty() || json::ParseDocument(text, nullptr).has_value(), kTarget,
          "a body that is no document printed nothing");
  for (const std::string& line : lines) Require(TerminalSafe(line), kTarget, "a status line drives the terminal");
}

void Record(std::string_view text) {
  const std::optional<json::Value> record = json::ParseDocument(text, nullptr);
  if (!record) return;
  Require(TerminalSafe(cluster::JobStateLine(*record)), kTarget, "a job state line drives the terminal");
  Require(TerminalSafe(cluster::SearchStateLine(*record)), kTarget, "a search state line drives the terminal");
  // Both scorings get the same 7 and 0, so a difference between them can come only from the
  // record.
  const cluster::VariantScore score = cluster::ScoreVariant(7, 0, *record);
  Require(score.has_result == (cluster::ResultOf(*record) != nullptr), kTarget, "a result is seen and not seen");
  // What Write produced must parse again: on an empty optional, value() throws, nothing here
  // catches it, and the run ends as a failure.
  const cluster::VariantScore again = cluster::ScoreVariant(7, 0, json::ParseDocument(json::Write(*record), nullptr).value());
  Require(again.has_result == score.has_result && again.connections_left == score.connections_left &&
              again.hard_findings == score.hard_findings && again.copper == score.copper,
          kTarget, "a record written and read back ranks otherwise");
  // The two scores are equal, so the answer is index 0, or nothing when neither has a result.
  const std::optional<std::size_t> best = cluster::BestVariant({score, again});
  Require(best == (score.has_result ? std::optional<std::size_t>(0) : std::nullopt), kTarget,
          "of two equal variants the earlier is not the best");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no reader to pick, and size - 1 would wrap around.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Even picks Status, odd Record: the character '0' (48) goes to the first, '1' (49) to the
  // second.
  if (data[0] % 2 == 0) {
    Status(text);
  } else {
    Record(text);
  }
  return 0;
}
