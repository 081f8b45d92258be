#pragma once

// The verbs that hand work to a cluster server and read back what it did:
// --submit, --submit-probe, --submit-search, --cluster-status and
// --cluster-fetch.

#include <optional>
#include <ostream>

#include <string_view>

#include "app/options/cli_words.h"

namespace router::cluster {

// The verb's exit code when the first word is one of these verbs (the
// dispatcher has checked that an address follows it); nothing otherwise.
[[nodiscard]] std::optional<int> RunSubmissionVerb(const app::CliWords& words, std::ostream& out, std::ostream& err);

}  // namespace router::cluster
