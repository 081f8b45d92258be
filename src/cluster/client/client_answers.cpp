/*
 * Turns the JSON bodies of cluster answers into plain values and writes a job view back as JSON.
 * Each reader first requires one JSON object and then picks its fields. Absent fields are
 * tolerated in a job view, but an answer without a usable job id or blob address gives nothing.
 */
#include "cluster/client/client_answers.h"

#include <array>

#include "cluster/protocol/cluster_mac.h"

namespace router::cluster {
namespace {

// The members of a body that is one JSON object; nothing for any other.
std::optional<json::Members> ObjectOf(std::string_view body) {
  std::optional<json::Value> document = json::ParseDocument(body, nullptr);
  if (!document || document->Index() != json::kObjectIndex) return std::nullopt;
  const auto& members = std::get<json::kObjectIndex>(document->data);
  // The members are copied because the document ends with this function; a null pointer counts as
  // an empty object.
  return members ? *members : json::Members{};
}

}  // namespace

// Any other state, an empty or unknown one included, counts as not ended.
bool JobEnded(const JobView& view) {
  constexpr std::array<std::string_view, 3> kEnded{"completed", "failed", "cancelled"};
  for (const std::string_view ended : kEnded)
    if (view.state == ended) return true;
  return false;
}

std::optional<JobView> JobViewFromRecord(std::string_view body) {
  const std::optional<json::Members> members = ObjectOf(body);
  if (!members) return std::nullopt;
  JobView view;
  // Without a state the view keeps its default, so "{}" still gives a view, with progress 0 and
  // empty texts.
  if (std::optional<std::string> state = json::TextField(*members, "state")) view.state = std::move(*state);
  if (const json::Value* result = json::Find(*members, "result")) view.result = *result;
  view.progress_permille = json::IntegerField(*members, "progress_permille").value_or(0);
  view.detail = json::TextField(*members, "detail").value_or("");
  view.report = json::TextField(*members, "report").value_or("");
  view.error = json::TextField(*members, "error").value_or("");
  return view;
}

// Uses the field names that JobViewFromRecord reads, so the two must change together.
std::string JobViewJson(const JobView& view) {
  return json::ObjectWriter()
      .Text("state", view.state)
      .Raw("result", json::Write(view.result))
      .Integer("progress_permille", view.progress_permille)
      .Text("detail", view.detail)
      .Text("report", view.report)
      .Text("error", view.error)
      .Str();
}

std::optional<std::int64_t> JobIdFromAnswer(std::string_view body) {
  const std::optional<json::Members> members = ObjectOf(body);
  if (!members) return std::nullopt;
  const std::optional<std::int64_t> id = json::IntegerField(*members, "job_id");
  // Ids start at 1; 0 or a negative number is treated like a missing one.
  if (!id || *id < 1) return std::nullopt;
  return id;
}

std::optional<std::string> BlobAddressFromAnswer(std::string_view body) {
  const std::optional<json::Members> members = ObjectOf(body);
  if (!members) return std::nullopt;
  std::optional<std::string> address = json::TextField(*members, "sha256");
  // Uppercase digits or another length are refused.
  if (!address || !IsLowerHexadecimal(*address, 64)) return std::nullopt;
  return address;
}

}  // namespace router::cluster
