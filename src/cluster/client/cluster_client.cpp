/*
 * Turns job and blob operations into signed HTTP requests and hands back only what a verified
 * answer with the expected status holds. A request goes through Call, which signs, sends and
 * checks the reply's signature, and then through Expect, which tells transport failures from
 * refusals; where a value is wanted, the body is then read or checked. A failure at any of these
 * stages gives nothing and fills the caller's CallFailure when there is one. UploadBoard alone
 * writes to the client.
 */
#include "cluster/client/cluster_client.h"

#include <algorithm>
#include <utility>

#include "cluster/client/board_upload.h"
#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/request_signing.h"
#include "core/json.h"
#include "core/sha256.h"

namespace router::cluster {
namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kOctets = "application/octet-stream";

// A missing header reads as empty text, so for a reply without a signature Call hands the check an
// empty value.
std::string HeaderOf(const net::HttpHeaders& headers, const std::string& lower_name) {
  const auto found = headers.find(lower_name);
  return found == headers.end() ? std::string() : found->second;
}

net::HttpResult TransportFailure(std::string error) {
  net::HttpResult result;
  result.error = std::move(error);
  return result;
}

// An answer without a valid signature tells nothing; only its status is
// named, and a 401 is the one place where the tokens differ.
net::HttpResult UnsignedAnswer(const net::HttpResult& answer, const std::string& where,
                               const std::string& token_source) {
  if (answer.status == kUnauthenticatedStatus) {
    return TransportFailure(where + " refused the request: this client's cluster token is not the server's" +
                            (token_source.empty() ? std::string() : " (it is read from " + token_source + ")"));
  }
  return TransportFailure(std::string(kUnsignedAnswerError) + " (" + where + ", status " +
                          std::to_string(answer.status) + ")");
}

// Callers may pass null when they do not want the reason. Status 0 marks a failure without a
// usable answer, which lets WaitForJob tell a signed 404 from a server that could not be reached.
void Report(CallFailure* failure, std::int32_t status, std::string text) {
  if (failure == nullptr) return;
  failure->status = status;
  failure->text = std::move(text);
}

// The body of an answer with the expected status; otherwise nothing, and
// the failure as the verbs print it.
std::optional<std::string> Expect(const net::HttpResult& answer, std::int32_t expected, CallFailure* failure,
                                  const std::string& where) {
  // This test comes before the status: an unsigned 404 arrives here as a transport failure with ok
  // false, is reported with status 0, and so is not taken for the server's word that a job is
  // unknown.
  if (!answer.ok) {
    Report(failure, 0, answer.error);
    return std::nullopt;
  }
  if (answer.status != expected) {
    // A refusal without a body would leave the failure text blank, so the server and the status
    // stand in for it.
    Report(failure, answer.status,
           answer.body.empty() ? where + " answered " + std::to_string(answer.status) : answer.body);
    return std::nullopt;
  }
  return answer.body;
}

// Reported with status 0 although the expected status arrived, since the body held nothing usable.
// T appears only in the return type, so each caller has to name it.
template <typename T>
std::optional<T> Unreadable(CallFailure* failure, const std::string& where, std::string_view method,
                            std::string_view path) {
  Report(failure, 0, "an unreadable answer from " + where + " to " + std::string(method) + " " + std::string(path));
  return std::nullopt;
}

}  // namespace

std::string JobPath(std::int64_t job_id) { return "/v1/jobs/" + std::to_string(job_id); }

net::HttpResult ClusterClient::Call(std::string_view method, std::string_view path, std::string_view body,
                                    std::string_view content_type, std::int32_t timeout_ms) const {
  if (token.empty()) return TransportFailure(std::string(kNoTokenError));
  // A time-out of 0 or below is raised to 1 ms, so HttpCall is not given a bound that is not
  // positive.
  const std::int32_t bound_ms = std::max(timeout_ms, 1);
  // The method, path and body signed here must be the very ones sent below; changing one between
  // the two calls would leave the signature covering another request.
  const SignedRequest signed_request = SignRequest(token, method, path, body, WallClockMs());
  net::HttpResult answer =
      net::HttpCall(server, method, path, body, content_type, bound_ms, signed_request.Headers(), bound_ms);
  // Refusals are checked like successes, so the status that Expect compares is one the server
  // signed. The nonce of this request goes into the check, which ties the reply to it.
  if (answer.ok && !ReplyIsSigned(token, signed_request.nonce, answer.status, answer.body,
                                  HeaderOf(answer.headers, "x-quorvel-reply"))) {
    return UnsignedAnswer(answer, server.Str(), token_source);
  }
  return answer;
}

std::optional<std::int64_t> ClusterClient::SubmitJob(std::string_view job_type, std::string_view payload_json,
                                                     std::string_view note, std::int64_t parent_job_id,
                                                     std::int64_t parent_attempt, CallFailure* failure) const {
  // The payload is written into the body as it stands, so a text that is
  // not exactly one JSON value could add members of its own to the body.
  if (!json::ParseDocument(payload_json, nullptr)) {
    Report(failure, 0, "the job's payload is not one JSON value");
    return std::nullopt;
  }
  json::ObjectWriter writer;
  writer.Text("job_type", job_type).Raw("payload", payload_json).Text("note", note);
  // Both parent keys are written or neither: a parent id of 0 with an attempt of 2 writes no
  // parent at all.
  if (parent_job_id > 0) writer.Integer("parent_job_id", parent_job_id).Integer("parent_attempt", parent_attempt);
  const std::string path = "/v1/jobs";
  const std::optional<std::string> body =
      Expect(Call("POST", path, writer.Str(), kJson, timeouts.job_ms), 201, failure, server.Str());
  if (!body) return std::nullopt;
  const std::optional<std::int64_t> id = JobIdFromAnswer(*body);
  // The server has already answered 201 here, so the job may exist although the caller gets no id;
  // submitting again could make a second one.
  if (!id) return Unreadable<std::int64_t>(failure, server.Str(), "POST", path);
  return id;
}

std::optional<JobView> ClusterClient::JobState(std::int64_t job_id, CallFailure* failure) const {
  const std::string path = JobPath(job_id);
  const std::optional<std::string> body = Expect(Call("GET", path, "", kJson, timeouts.job_ms), 200, failure, server.Str());
  if (!body) return std::nullopt;
  std::optional<JobView> view = JobViewFromRecord(*body);
  if (!view) return Unreadable<JobView>(failure, server.Str(), "GET", path);
  return view;
}

// The status alone decides: the body of a 200 is dropped, and any other status is a failure, even
// another 2xx.
bool ClusterClient::FinishJob(std::int64_t job_id, CallFailure* failure) const {
  return Expect(Call("POST", JobPath(job_id) + "/finish", "", kJson, timeouts.job_ms), 200, failure, server.Str())
      .has_value();
}

bool ClusterClient::CancelJob(std::int64_t job_id, CallFailure* failure) const {
  return Expect(Call("POST", JobPath(job_id) + "/cancel", "", kJson, timeouts.job_ms), 200, failure, server.Str())
      .has_value();
}

// The bound is the caller's own; timeouts.blob_ms is not consulted here.
std::optional<std::string> ClusterClient::PutBlob(std::string_view bytes, std::int32_t timeout_ms,
                                                  CallFailure* failure) const {
  const std::string path = "/v1/blobs";
  const std::optional<std::string> body = Expect(Call("POST", path, bytes, kOctets, timeout_ms), 201, failure, server.Str());
  if (!body) return std::nullopt;
  std::optional<std::string> address = BlobAddressFromAnswer(*body);
  if (!address) return Unreadable<std::string>(failure, server.Str(), "POST", path);
  return address;
}

std::optional<std::string> ClusterClient::FetchBlob(std::string_view sha256, CallFailure* failure) const {
  // The address becomes part of the path: only a blob address may.
  if (!IsLowerHexadecimal(sha256, 64)) {
    Report(failure, 0, "a blob address is 64 lower-case hexadecimal digits");
    return std::nullopt;
  }
  std::optional<std::string> bytes =
      Expect(Call("GET", "/v1/blobs/" + std::string(sha256), "", kJson, timeouts.blob_ms), 200, failure, server.Str());
  if (!bytes) return std::nullopt;
  // A valid signature shows only who sent the bytes. The hash also catches a blob that was already
  // damaged where the server keeps it, and its bytes are then dropped.
  if (Sha256Hexadecimal(*bytes) != sha256) {
    Report(failure, 0, "the blob " + std::string(sha256) + " from " + server.Str() + " does not match its address");
    return std::nullopt;
  }
  return bytes;
}

bool ClusterClient::UploadBoard(const std::filesystem::path& board, std::ostream& err) {
  // The qualifier is needed: inside this method the plain name finds the method itself and hides
  // the free function.
  std::optional<BoardUpload> upload = cluster::UploadBoard(*this, board, err);
  if (!upload) return false;
  // Both texts are replaced only after the whole upload succeeded, so a failure does not mix the
  // entries of two boards.
  board_json = std::move(upload->board_json);
  companions_json = std::move(upload->companions_json);
  return true;
}

}  // namespace router::cluster
