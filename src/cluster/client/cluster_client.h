#pragma once

// The client of one cluster server's job and blob API: how a program that
// is not a worker gets work done on the cluster. Every call is one signed
// request on a fresh connection, and only an answer signed with the
// cluster's token counts as an answer.
//
// No call retries: a call without an answer gives nothing, and its caller
// decides what that means (a transaction is routed here instead, a poll is
// asked again next round). A POST whose answer was lost may still have been
// acted on, and sent again it would be a second job. No call outlasts its
// time-out as a whole, however slowly a server answers.
//
// The record has no lock. The job calls only read it, so several threads
// may call them on one client at once; UploadBoard writes the two texts and
// runs before the client is handed to other threads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cluster/client/client_answers.h"
#include "net/endpoint.h"
#include "net/http_client.h"

namespace router::cluster {

inline constexpr std::string_view kNoTokenError = "no cluster token is configured";

struct ClientTimeouts {
  std::int32_t job_ms = 30000;     // submit, job record, finish, cancel
  std::int32_t blob_ms = 120000;   // a board or companion blob, up or down
  std::int32_t build_ms = 300000;  // a program build
};

// Why a call gave no answer, in the form the verbs print after their code:
// the body of the server's signed refusal, or what went wrong, naming the
// server.
struct CallFailure {
  std::int32_t status = 0;  // the status of a signed refusal; 0 when no usable answer arrived
  std::string text;
};

struct ClusterClient {
  using JobView = cluster::JobView;

  net::Endpoint server;
  // The board's file entry ({"name":…,"sha256":…}) and its companions'
  // entries (a JSON array) as UploadBoard made them; empty until an upload
  // succeeded. Job payloads copy them verbatim under "board" and
  // "companions".
  std::string board_json;
  std::string companions_json;
  // The cluster token every request is signed with and every answer must
  // be signed with; never logged, never part of an error text.
  std::string token;
  // Where the token came from (TokenSource), named when a server refuses
  // it; may be empty.
  std::string token_source;
  ClientTimeouts timeouts;

  ClusterClient() = default;
  ClusterClient(net::Endpoint server_in, std::string token_in)
      : server(std::move(server_in)), token(std::move(token_in)) {}

  // POST "/v1/jobs": {"job_type","payload","note"}, and "parent_job_id" and
  // "parent_attempt" only when the parent id is above 0. The payload text
  // goes in verbatim, so it must be one JSON value; any other text is
  // refused before anything is sent. The new job's id on 201.
  [[nodiscard]] std::optional<std::int64_t> SubmitJob(std::string_view job_type, std::string_view payload_json,
                                                      std::string_view note, std::int64_t parent_job_id,
                                                      std::int64_t parent_attempt,
                                                      CallFailure* failure = nullptr) const;
  // GET "/v1/jobs/<id>": the job's record on 200.
  [[nodiscard]] std::optional<JobView> JobState(std::int64_t job_id, CallFailure* failure = nullptr) const;
  // POST "/v1/jobs/<id>/finish": let a running job end with the board it
  // has (a queued one is cancelled). True on 200.
  [[nodiscard]] bool FinishJob(std::int64_t job_id, CallFailure* failure = nullptr) const;
  // POST "/v1/jobs/<id>/cancel": true on 200.
  [[nodiscard]] bool CancelJob(std::int64_t job_id, CallFailure* failure = nullptr) const;

  // POST "/v1/blobs": the address the server stored the bytes under, on
  // 201. The server addresses blobs; whoever must be sure of the address
  // compares it with the bytes' SHA-256.
  [[nodiscard]] std::optional<std::string> PutBlob(std::string_view bytes, std::int32_t timeout_ms,
                                                   CallFailure* failure = nullptr) const;
  // GET "/v1/blobs/<sha256>": the blob's bytes, when they hash to the
  // address asked for.
  [[nodiscard]] std::optional<std::string> FetchBlob(std::string_view sha256, CallFailure* failure = nullptr) const;

  // Uploads the board and its companions (UploadBoard in board_upload.h)
  // and keeps their entries; on failure the client is left as it was and
  // the failure line was written to `err`.
  [[nodiscard]] bool UploadBoard(const std::filesystem::path& board, std::ostream& err);

  // One signed request, ended within `timeout_ms` as a whole. An answer
  // that is not signed for this request is a transport failure (ok false,
  // kUnsignedAnswerError). Without a token nothing is sent.
  [[nodiscard]] net::HttpResult Call(std::string_view method, std::string_view path, std::string_view body,
                                     std::string_view content_type, std::int32_t timeout_ms) const;
};

// "/v1/jobs/" and the id in decimal.
[[nodiscard]] std::string JobPath(std::int64_t job_id);

}  // namespace router::cluster
