#pragma once

// "--submit": a board routed as one or more route jobs (variants of one
// route) that the verb waits for, reporting each and picking the best; and
// "--submit-probe": probe jobs that test a cluster end to end. Report lines
// go to `out` through PrintLine, errors to `err`.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/options/cli_words.h"
#include "core/json.h"

namespace router::cluster {

[[nodiscard]] int RunSubmit(const app::CliWords& words, std::ostream& out, std::ostream& err);
[[nodiscard]] int RunSubmitProbe(const app::CliWords& words, std::ostream& out, std::ostream& err);

// One variant's standing as its job's record gives it.
struct VariantScore {
  std::int64_t job_id = 0;
  std::uint64_t variant = 0;
  bool has_result = false;  // the record carries a "result" object
  // From the result; the largest value when it states none, so that a
  // result without a count ranks after every result with one.
  std::uint64_t hard_findings = UINT64_MAX;
  std::uint64_t connections_left = UINT64_MAX;
  std::string copper;  // "copy_copper" of the result, else its "copper"; empty when absent
};

[[nodiscard]] VariantScore ScoreVariant(std::int64_t job_id, std::uint64_t variant, const json::Value& record);

// The index of the best variant with a result, ranked as the server ranks a
// search's boards: fewer hard findings, then fewer connections left, then
// the earlier variant. Nothing when no variant has a result.
[[nodiscard]] std::optional<std::size_t> BestVariant(const std::vector<VariantScore>& variants);

}  // namespace router::cluster
