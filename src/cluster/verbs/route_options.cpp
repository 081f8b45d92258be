/*
 * Reads one shared option per call for a caller's own option loop, and judges the output path
 * before a board is sent.
 */
#include "cluster/verbs/route_options.h"

#include "app/options/board_output_paths.h"
#include "cluster/client/board_upload.h"

namespace router::cluster {

bool ReadRouteJobOption(std::string_view name, Arguments& args, std::string& error, const ClusterClient& client,
                        RouteJobOptions& options, std::ostream& err) {
  if (name == "--min-memory-mb") {
    if (const auto n = args.Integer(name, error)) options.min_memory_mb = *n;
  } else if (name == "--max-attempts") {
    if (const auto n = args.Integer(name, error)) options.max_attempts = *n;
  } else if (name == "--require") {
    if (const auto word = args.Value(name, error)) options.requirements.emplace_back(*word);
  } else if (name == "--build") {
    if (const auto word = args.Value(name, error)) {
      if (std::optional<std::string> pin = UploadBuildPin(client, *word, err)) {
        options.requirements.push_back(std::move(*pin));
      } else {
        // A text in `error` ends the caller's loop, so no word after a failed build is read.
        error = "the build could not be sent";
      }
    }
  } else if (name == "--output") {
    if (const auto word = args.Value(name, error)) options.output = std::string(*word);
  } else if (name == "--no-wait") {
    options.no_wait = true;
  } else {
    return false;
  }
  // True says the name was one of these, not that its value was good: a value that cannot be read
  // leaves the field as it was, so callers look at `error` too.
  return true;
}

std::optional<int> RefusedOutput(const RouteJobOptions& options, std::ostream& err) {
  // With --no-wait the verb ends before a copy could be written, so an --output beside it is not
  // checked.
  if (!options.output || options.no_wait) return std::nullopt;
  const std::optional<app::CopyRefusal> refused = app::RefuseCopyDestination(*options.output);
  if (!refused) return std::nullopt;
  err << "error: " << refused->code << ": " << refused->message << '\n';
  return static_cast<int>(refused->exit);
}

}  // namespace router::cluster
