#include "cluster/verbs/cluster_verbs.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "app/options/cli_exit.h"
#include "app/settings/product_settings_store.h"
#include "cluster/client/client_token.h"
#include "cluster/client/cluster_client.h"
#include "cluster/verbs/admin_verbs.h"
#include "cluster/verbs/cluster_help.h"
#include "cluster/verbs/submission_verbs.h"
#include "cluster/verbs/serve_verb.h"
#include "cluster/verbs/worker_verb.h"
#include "core/platform.h"

namespace router::cluster {
namespace {

// What the dispatcher checks of a verb's words before the verb runs.
enum class Check {
  None,
  Address,      // at least one word (the server's HOST:PORT) after the verb
  OneWord,      // exactly one word after the verb
  AgentOfHost,  // an address, then exactly two words after the verb
};

struct Verb {
  std::string_view word;
  Check check;
  std::string_view usage;  // the usage line of OneWord and AgentOfHost
};

constexpr std::array kVerbs = {
    Verb{"--execute-job", Check::OneWord, "--execute-job DIR"},
    Verb{"--check-update", Check::None, {}},
    Verb{"--release-manifest", Check::None, {}},
    Verb{"--release-keygen", Check::OneWord, "--release-keygen KEYFILE"},
    Verb{"--benchmark", Check::None, {}},
    Verb{"--serve", Check::Address, {}},
    Verb{"--server", Check::Address, {}},
    Verb{"--submit", Check::Address, {}},
    Verb{"--submit-search", Check::Address, {}},
    Verb{"--cluster-fetch", Check::Address, {}},
    Verb{"--cluster-drain", Check::Address, {}},
    Verb{"--submit-probe", Check::Address, {}},
    Verb{"--cluster-status", Check::Address, {}},
    Verb{"--cluster-cancel", Check::Address, {}},
    Verb{"--cluster-resume", Check::Address, {}},
    Verb{"--cluster-forget", Check::Address, {}},
    Verb{"--cluster-jobs-on", Check::Address, {}},
    Verb{"--cluster-jobs-off", Check::Address, {}},
    Verb{"--cluster-probe", Check::Address, {}},
    Verb{"--cluster-log", Check::AgentOfHost, "--cluster-log HOST:PORT AGENT"},
};

const Verb* FindVerb(std::string_view word) {
  for (const Verb& verb : kVerbs) {
    if (verb.word == word) return &verb;
  }
  return nullptr;
}

// The usage line the dispatcher refuses the words with; empty when they
// pass its check.
std::string Refusal(const Verb& verb, const app::CliWords& words) {
  const std::size_t after = words.size() - 1;
  const bool needs_address = verb.check == Check::Address || verb.check == Check::AgentOfHost;
  if (needs_address && after == 0) return std::string(verb.word) + " needs HOST:PORT";
  if (verb.check == Check::AgentOfHost && after != 2) return std::string(verb.usage);
  if (verb.check == Check::OneWord && after != 1) return std::string(verb.usage);
  return {};
}

}  // namespace

std::optional<int> RunClusterCommand(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  if (words.empty()) return std::nullopt;
  // Asked for, the help is the answer: standard output, success, nothing
  // else read.
  if (const std::optional<std::string_view> asked = ClusterHelpAskedFor(words)) {
    out << *ClusterHelpText(*asked) << std::flush;
    return static_cast<int>(app::CliExit::SUCCESS);
  }
  const Verb* verb = FindVerb(words.front());
  if (verb == nullptr) return std::nullopt;
  if (const std::string refusal = Refusal(*verb, words); !refusal.empty()) {
    err << "error: CLI_USAGE: " << refusal << '\n';
    return static_cast<int>(app::CliExit::USAGE);
  }
  if (verb->word == "--server") return RunWorker(words, out, err);
  // A client verb signs with the token of cluster.token unless the
  // environment holds one: others must not be able to read that file.
  if (verb->word != "--serve" && (verb->check == Check::Address || verb->check == Check::AgentOfHost)) {
    if (const std::string warning = ReadableTokenWarning(app::DefaultSettingsFolder()); !warning.empty()) {
      err << warning << '\n';
    }
  }
  if (const std::optional<int> code = RunOperatorVerb(words, out, err)) return *code;
  if (const std::optional<int> code = RunSubmissionVerb(words, out, err)) return *code;
  if (verb->word == "--serve") return RunServe(words, out, err);
  // Every verb of the table has its runner above; a word added to the table
  // without one says so by name rather than passing for another verb.
  return static_cast<int>(app::RefuseNotBuilt(words.front(), err));
}

// The client builds the same paths; one spelling of the route.
std::string JobsPath(std::int64_t job_id) { return JobPath(job_id); }

}  // namespace router::cluster
