#include "cluster/verbs/submission_verbs.h"

#include "cluster/verbs/fetch_verb.h"
#include "cluster/verbs/search_verb.h"
#include "cluster/verbs/status_verb.h"
#include "cluster/verbs/submit_verbs.h"

namespace router::cluster {

std::optional<int> RunSubmissionVerb(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  if (words.empty()) return std::nullopt;
  const std::string_view verb = words.front();
  if (verb == "--submit") return RunSubmit(words, out, err);
  if (verb == "--submit-probe") return RunSubmitProbe(words, out, err);
  if (verb == "--submit-search") return RunSubmitSearch(words, out, err);
  if (verb == "--cluster-status") return RunStatus(words, out, err);
  if (verb == "--cluster-fetch") return RunFetch(words, out, err);
  return std::nullopt;
}

}  // namespace router::cluster
