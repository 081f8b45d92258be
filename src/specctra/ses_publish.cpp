/*
 * Takes a session from request to finished file, ending at the first step that fails with one
 * outcome and one code. WriteNew serializes and hands the candidate to Publish, which has
 * ReconcileSession parse the text again before the disk is touched, so a refused candidate leaves
 * nothing behind. After that come the destination, its folder, the temporary, the read-back and
 * the move, in that order.
 */
#include "specctra/ses_publish.h"

#include <cerrno>
#include <system_error>

#include "core/platform.h"
#include "specctra/dsn_parser.h"

namespace router::specctra {

std::string_view SessionOutcomeName(SessionOutcome outcome) {
  switch (outcome) {
    case SessionOutcome::Written:
      return "written";
    case SessionOutcome::NotEligible:
      return "not_eligible";
    case SessionOutcome::EncodingFailure:
      return "encoding_failure";
    case SessionOutcome::DestinationExists:
      return "destination_exists";
    case SessionOutcome::WriteFailure:
      break;
  }
  return "write_failure";
}

// Counts from a fresh parse, not from the writer's own counters, so text that does not parse back
// as meant shows up here. Without a session root or a network_out there is nothing to count and
// the check ends early; the other findings add up.
std::vector<std::string> ReconcileSession(const std::string& text, const SessionWriteRequest& request) {
  LexicalPolicy policy;
  policy.string_quote = '"';
  policy.space_in_quoted_tokens = true;
  const ParseResult parsed = Parse(text, ParseLimits::Default(), policy);
  if (!parsed.root || parsed.root->Head() != "session") return {"SES_ENC_SELF_PARSE_FAILED"};
  const Node& root = *parsed.root;
  std::vector<std::string> issues;
  const Node* base = root.Find("base_design");
  const Node* name = base != nullptr ? base->At(1) : nullptr;
  // A request without a context has no design name to compare with and counts as a mismatch.
  if (name == nullptr || request.context == nullptr || name->text != request.context->design) {
    issues.emplace_back("SES_ENC_BASE_IDENTITY");
  }
  const Node* routes = root.Find("routes");
  const Node* network = routes != nullptr ? routes->Find("network_out") : nullptr;
  if (network == nullptr) {
    issues.emplace_back("SES_ENC_SELF_PARSE_FAILED");
    return issues;
  }
  if (root.Find("placement") != nullptr || routes->Find("placement") != nullptr) {
    issues.emplace_back("SES_ENC_PLACEMENT_EMITTED");
  }
  std::uint64_t wires = 0;
  std::uint64_t arcs = 0;
  std::uint64_t vias = 0;
  for (const Node* net : network->FindAll("net")) {
    for (const Node* wire : net->FindAll("wire")) {
      ++wires;
      // An arc is a wire as well and goes into both counts.
      if (wire->Find("qarc") != nullptr) ++arcs;
    }
    vias += net->FindAll("via").size();
  }
  // A request without a route is held to an empty one, so an arc or via in the text is then a
  // mismatch.
  const routing::RoutePreview empty;
  const routing::RoutePreview& route = request.route != nullptr ? *request.route : empty;
  if (arcs != route.arcs.size()) issues.emplace_back("SES_ENC_ARC_COUNT");
  if (vias != route.vias.size()) issues.emplace_back("SES_ENC_VIA_COUNT");
  // Segments are chained into paths and repeats are merged, so the two numbers need not agree:
  // five segments in a row can be one wire. Only having no wire at all for a route with segments
  // is a finding.
  if (wires == 0 && !route.segments.empty()) issues.emplace_back("SES_ENC_WIRE_COUNT");
  return issues;
}

SessionWriteResult SessionWriter::WriteNew(const SessionWriteRequest& request) const {
  return Publish(Serialize(request), request);
}

SessionWriteResult SessionWriter::Publish(const SessionCandidate& candidate, const SessionWriteRequest& request) const {
  SessionWriteResult result;
  result.nets = candidate.nets;
  result.wires = candidate.wires;
  result.wire_points = candidate.wire_points;
  result.segments = candidate.segments;
  result.duplicate_segments = candidate.duplicate_segments;
  result.arcs = candidate.arcs;
  result.vias = candidate.vias;
  result.bytes = candidate.bytes;
  result.issues = candidate.issues;
  // Ends the successful path too. It returns a copy of `result` as it stands, so the reason, the
  // path and the issues must be set before the call.
  auto fail = [&](SessionOutcome outcome, std::string code) {
    result.outcome = outcome;
    result.code = std::move(code);
    return result;
  };

  if (!candidate.ok) {
    // The first issue that is not excused becomes the code. If the list is empty or holds only the
    // excused one, the candidate is still refused, with the general code below.
    for (const std::string& issue : candidate.issues) {
      if (request.allow_incomplete && issue == "ROUTE_INCOMPLETE") continue;
      return fail(SessionOutcome::NotEligible, issue);
    }
    return fail(SessionOutcome::NotEligible, "SES_ENC_NOT_ELIGIBLE");
  }
  const std::vector<std::string> self_check = ReconcileSession(candidate.text, request);
  if (!self_check.empty()) {
    result.issues.insert(result.issues.end(), self_check.begin(), self_check.end());
    return fail(SessionOutcome::EncodingFailure, self_check.front());
  }

  const std::filesystem::path& destination = request.destination;
  std::error_code unknown;  // a destination that cannot be looked at is replaced by nothing
  // The test follows symbolic links, so a link to a regular file counts as one. With a folder or
  // nothing there this stays false and the no-replace move is used.
  const bool replacing = request.replace_file && std::filesystem::is_regular_file(destination, unknown);
  // Early, plain answers for what is already in the way; the publishing
  // below still never replaces what appears meanwhile, unless replacing.
  if (!replacing && platform::EntryExists(destination)) {
    return fail(SessionOutcome::DestinationExists, "SES_IO_DESTINATION_EXISTS");
  }
  const std::filesystem::path parent = destination.parent_path();
  // A bare file name such as out.ses has an empty parent and lands in the working folder, so there
  // is nothing to look for or create.
  if (!parent.empty() && !platform::EntryExists(parent)) {
    if (!request.create_parents) {
      result.reason = "its folder does not exist";
      return fail(SessionOutcome::WriteFailure, "SES_IO_PARENT_MISSING");
    }
    std::error_code error;
    const bool created = std::filesystem::create_directories(parent, error);
    // A folder that another writer made meanwhile serves as well.
    if (!created && !std::filesystem::is_directory(parent, error)) {
      result.reason = error ? error.message() : std::string("nothing was created");
      return fail(SessionOutcome::WriteFailure, "SES_IO_PARENT_NOT_CREATED");
    }
  }
  // The suffix is added to the whole name, so out.ses becomes out.ses.partial. Staying in the same
  // folder keeps the final move within one directory.
  std::filesystem::path temporary = destination;
  temporary += ".partial";
  if (platform::EntryExists(temporary)) {
    result.reason = "a leftover " + temporary.filename().string() + " is in the way; it is left as it is";
    return fail(SessionOutcome::WriteFailure, "SES_IO_TEMPORARY_EXISTS");
  }
  const platform::WriteResult wrote = platform::WriteNewFile(temporary, candidate.text);
  if (!wrote.written) {
    result.reason = wrote.reason;
    // One that appeared since the test above is someone else's: left alone.
    if (wrote.error_number == EEXIST) return fail(SessionOutcome::WriteFailure, "SES_IO_TEMPORARY_EXISTS");
    return fail(SessionOutcome::WriteFailure, "SES_IO_TEMPORARY_NOT_WRITTEN");
  }
  // The limit is one byte above the expected size, 101 for a text of 100, so that a longer file
  // cannot pass for the text.
  const platform::ReadResult back = platform::ReadFileUpTo(temporary, candidate.text.size() + 1);
  if (!back.Read() || back.bytes != candidate.text) {
    std::error_code ignored;
    // This call created the temporary, so it may remove it; an error in doing so is dropped in
    // favour of the verification failure.
    std::filesystem::remove(temporary, ignored);
    result.reason = "the bytes read back differ from the text written";
    return fail(SessionOutcome::WriteFailure, "SES_IO_VERIFICATION_FAILED");
  }
  const platform::PublishResult published = replacing ? platform::PublishReplacing(temporary, destination)
                                                      : platform::PublishNoReplace(temporary, destination);
  // A file that appeared after the early test gets the same outcome and code as one found by it.
  if (published.outcome == platform::PublishOutcome::DestinationExists) {
    return fail(SessionOutcome::DestinationExists, "SES_IO_DESTINATION_EXISTS");
  }
  if (!published.Published()) {
    result.reason = published.reason;
    return fail(SessionOutcome::WriteFailure, "SES_IO_PUBLISH_FAILED");
  }
  result.path = destination;
  return fail(SessionOutcome::Written, "SES_IO_WRITTEN");
}

}  // namespace router::specctra
