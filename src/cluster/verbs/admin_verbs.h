#pragma once

// Acting on a running cluster server from the command line: the six
// administration verbs that cancel a job or change an agent's standing, an
// agent's recent log lines (--cluster-log), the pairing probe of the paired
// agents (--cluster-probe), and the agent benchmark run here
// (--benchmark). Each talks to the server in one signed exchange and never
// retries; what the server sent is shown with its control bytes as \xHH.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/options/cli_words.h"
#include "cluster/client/client_token.h"
#include "core/json.h"

namespace router::cluster {

// The request path of an administration verb: "/v1/jobs/<id>/cancel" for
// --cluster-cancel, else "/v1/agents/<id>/" and the verb's action
// ("resume", "drain", "forget", "jobs-on", "jobs-off"). Nothing for a word
// that is none of them.
[[nodiscard]] std::optional<std::string> AdminPath(std::string_view verb, std::int64_t id);

// One line of the probe's answer: "Paired Agent <id>: <reached>", " failed"
// unless "ok" is true, " - <detail>"; a missing id prints 0, a missing step
// "?", a missing detail nothing.
[[nodiscard]] std::string ProbeLine(const json::Members& report);

// The verbs with the command's words, signed with `token`; each returns
// its exit code (0 done, 2 usage or a malformed address, 3 refused or not
// reached). Without a token nothing is sent and the token's error is the
// reason.
[[nodiscard]] int RunAdmin(const app::CliWords& words, const ClientToken& token, std::ostream& out,
                           std::ostream& err);
[[nodiscard]] int RunClusterLog(const app::CliWords& words, const ClientToken& token, std::ostream& out,
                                std::ostream& err);
[[nodiscard]] int RunClusterProbe(const app::CliWords& words, const ClientToken& token, std::ostream& out,
                                  std::ostream& err);

// The benchmark in a scratch folder of the system's temporary folder,
// removed afterwards whatever happened; 0 with the "benchmark: " line, 3
// with "error: BENCHMARK: " and why.
[[nodiscard]] int RunBenchmarkVerb(std::ostream& out, std::ostream& err);

// The administration, log, probe, benchmark, pinned-job and release verbs
// as the dispatcher hands them over (its checks done); nothing for any
// other verb. The client's token is loaded as every command-line client
// loads it.
[[nodiscard]] std::optional<int> RunOperatorVerb(const app::CliWords& words, std::ostream& out, std::ostream& err);

}  // namespace router::cluster
