/*
 * Runs one libcurl GET per call and passes the body, piece by piece, to a string or a new file.
 * Both kinds of fetch fill a Sink with a target and a limit and hand it to Get, which checks the
 * scheme, finds the CA bundle, sets the options and performs the transfer. During it libcurl calls
 * back Write and Progress, which can end it through their return value. Get then judges the
 * outcome by the Sink's flag, the curl code and the HTTP status, in that order. A download grows
 * under a ".part" name and is renamed over its destination only after it succeeded.
 */
#include "cluster/update/https_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "cluster/protocol/message_conventions.h"
#include "core/platform.h"
#include "net/machine_facts.h"

namespace router::cluster::update {
namespace {

// Bounds the connection phase even when a transfer has no total time-out.
constexpr long kConnectTimeoutMs = 30000;
constexpr long kMaxRedirects = 5;
// A transfer slower than this many bytes a second for this long is given up.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 120;

// Where the body of one transfer goes; exactly one target is set.
struct Sink {
  std::string* text = nullptr;
  platform::NewFile* file = nullptr;
  std::int64_t received = 0;
  std::int64_t limit = 0;
  // Tells Get that Write refused the body for its size; libcurl itself reports that and a failed
  // file write with the same code.
  bool too_large = false;
};

// The write callback of libcurl: returning less than the bytes offered ends the transfer, so each
// refusal returns 0.
std::size_t Write(char* bytes, std::size_t size, std::size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  // libcurl passes size 1; the product is still checked against overflow.
  if (size != 0 && count > static_cast<std::size_t>(INT64_MAX) / size) {
    sink.too_large = true;
    return 0;
  }
  // The check above makes this cast lossless. The comparison below subtracts instead of adding, so
  // it cannot overflow: with a limit of 100 and 90 received, a piece of 10 passes, while one of 11
  // is refused whole and none of it is stored.
  const auto n = static_cast<std::int64_t>(size * count);
  // The limit itself may be reached exactly.
  if (n > sink.limit - sink.received) {
    sink.too_large = true;
    return 0;
  }
  sink.received += n;
  const std::string_view piece(bytes, static_cast<std::size_t>(n));
  if (sink.text != nullptr) {
    sink.text->append(piece);
  } else if (sink.file != nullptr && !sink.file->Append(piece)) {
    return 0;  // libcurl ends the transfer with its write error
  }
  return static_cast<std::size_t>(n);
}

// libcurl calls this during the transfer, also while no data arrives, but only because SetOptions
// turns CURLOPT_NOPROGRESS off. A non-zero return aborts the transfer; with a null flag it cannot
// be cancelled.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel != nullptr && cancel->load() ? 1 : 0;
}

// Only https is ever fetched; checked before anything else happens.
std::optional<HttpsResult> RefuseUnlessHttps(std::string_view url) {
  // The comparison is case-sensitive, so a scheme written "HTTPS" is refused as well.
  if (url.size() >= 8 && url.starts_with("https://")) return std::nullopt;
  HttpsResult result;
  result.error = "only https is fetched: " + std::string(url);
  return result;
}

// The CA bundle to trust, or nothing with the error set.
std::optional<std::string> CaBundle(std::string& error) {
  // The file named here is not checked for existence, unlike the one beside the program.
  if (const char* given = std::getenv("CURL_CA_BUNDLE"); given != nullptr && *given != '\0') return std::string(given);
  const std::filesystem::path program = net::ExecutablePath();
  const std::filesystem::path bundle = program.parent_path() / "ca-bundle.crt";
  // With an unknown program path the bundle would be a bare "ca-bundle.crt", looked up in the
  // working directory; the test for an empty path rules that out.
  if (program.empty() || !platform::EntryExists(bundle)) {
    error = "no ca-bundle.crt beside " + program.string() + "; reinstall to restore it";
    return std::nullopt;
  }
  return bundle.string();
}

bool VerboseWanted() {
  const char* verbose = std::getenv("ROUTER_CURL_VERBOSE");
  return verbose != nullptr && verbose[0] == '1';
}

// One easy handle, released on every path.
struct Handle {
  CURL* curl = curl_easy_init();
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
  Handle() = default;
  // A copy would release the same curl handle a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// Sets every option of one transfer; the first option libcurl refuses ends
// it, so no transfer ever runs without the https-only and certificate rules.
CURLcode SetOptions(CURL* curl, const std::string& url, const std::string& ca_bundle, const std::string& user_agent,
                    std::int64_t timeout_ms, Sink& sink, const std::atomic<bool>* cancel, char* error_buffer) {
  CURLcode code = CURLE_OK;
  // After the first refusal the remaining calls do nothing, so the code returned is that of the
  // first failure. curl_easy_setopt is variadic and converts nothing: each value must already have
  // the type its option expects, hence the 1L and the casts to long.
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_CAINFO, ca_bundle.c_str());
  set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // Zero or less keeps libcurl's default of no total limit; a stalled transfer is then still ended
  // by the low-speed rule below.
  if (timeout_ms > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  set(CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  set(CURLOPT_WRITEFUNCTION, &Write);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &Progress);
  set(CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(cancel)));
  set(CURLOPT_ERRORBUFFER, error_buffer);
  if (VerboseWanted()) set(CURLOPT_VERBOSE, 1L);
  return code;
}

HttpsResult Get(std::string_view url_text, Sink& sink, std::int64_t timeout_ms, const std::atomic<bool>* cancel) {
  // The global set-up has to precede the first handle and must not run twice at once, so
  // concurrent first callers wait here until it is done.
  static std::once_flag started;
  std::call_once(started, [] { curl_global_init(CURL_GLOBAL_ALL); });

  if (std::optional<HttpsResult> refused = RefuseUnlessHttps(url_text)) return *refused;
  HttpsResult result;
  // A string_view need not end in NUL, while libcurl takes a C string.
  const std::string url(url_text);
  const std::optional<std::string> ca_bundle = CaBundle(result.error);
  if (!ca_bundle) return result;
  Handle handle;
  if (handle.curl == nullptr) {
    result.error = "curl could not start";
    return result;
  }
  const std::string user_agent = "Tamsket-Agent/" + std::string(cluster::ClientVersion());
  // Zeroed, so that an empty first byte below means libcurl left no detail and the general text
  // for the code is used instead.
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode code = SetOptions(handle.curl, url, *ca_bundle, user_agent, timeout_ms, sink, cancel, error_buffer);
  if (code == CURLE_OK) {
    code = curl_easy_perform(handle.curl);
    // Asked for after a failed transfer too: a body that breaks off or grows too large can leave
    // status 200 with ok false.
    long status = 0;
    if (curl_easy_getinfo(handle.curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
      result.status = static_cast<std::int32_t>(status);
    }
  }
  // Tested before the code, because a refusal by Write also makes curl_easy_perform fail, and its
  // general write error would hide the real reason.
  if (sink.too_large) {
    result.error = "more than " + std::to_string(sink.limit) + " bytes from " + url;
  } else if (code != CURLE_OK) {
    result.error = url + ": " + (error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code));
  } else if (result.status != 200) {
    // An HTTP error page is a completed transfer to libcurl, so it gets this far, and its body has
    // already gone to the sink.
    result.error = url + ": HTTP " + std::to_string(result.status);
  } else {
    result.ok = true;
  }
  return result;
}

// A negative limit becomes 0, which admits only an empty body.
std::int64_t Limit(std::int64_t max_bytes) { return max_bytes > 0 ? max_bytes : 0; }

}  // namespace

bool HttpsAvailable() { return true; }

HttpsResult HttpsGet(std::string_view url, std::string& body, std::int64_t max_bytes, std::int64_t timeout_ms,
                     const std::atomic<bool>* cancel) {
  body.clear();
  Sink sink;
  sink.text = &body;
  sink.limit = Limit(max_bytes);
  return Get(url, sink, timeout_ms, cancel);
}

HttpsResult HttpsDownloadToTemporary(std::string_view url, const std::filesystem::path& destination,
                                     std::int64_t max_bytes, const std::atomic<bool>* cancel,
                                     std::filesystem::path& temporary) {
  // Get checks this too, but only after the folder and the temporary would have been made.
  if (std::optional<HttpsResult> refused = RefuseUnlessHttps(url)) return *refused;
  std::error_code ignored;
  std::filesystem::create_directories(destination.parent_path(), ignored);  // a failure shows in the create below
  temporary = destination;
  temporary += ".part";
  // A leftover of a run that ended half-way; removing the entry (never what
  // a link there points to) lets the exclusive create below succeed.
  std::filesystem::remove(temporary, ignored);
  platform::NewFile file;
  if (!file.Create(temporary).written) {
    HttpsResult result;
    result.error = "cannot write " + temporary.string();
    return result;
  }
  Sink sink;
  sink.file = &file;
  sink.limit = Limit(max_bytes);
  HttpsResult result = Get(url, sink, 0, cancel);
  // Finish runs whatever the transfer's result was. Its failure only turns a success into an
  // error, so the text of a failed transfer is kept.
  const bool finished = file.Finish().written;
  if (result.ok && !finished) {
    result.ok = false;
    result.error = "cannot write " + temporary.string();
  }
  if (!result.ok) std::filesystem::remove(temporary, ignored);
  return result;
}

HttpsResult HttpsDownload(std::string_view url, const std::filesystem::path& destination, std::int64_t max_bytes,
                          const std::atomic<bool>* cancel) {
  std::filesystem::path temporary;
  HttpsResult result = HttpsDownloadToTemporary(url, destination, max_bytes, cancel, temporary);
  if (!result.ok) return result;
  const platform::PublishResult published = platform::PublishReplacing(temporary, destination);
  if (!published.Published()) {
    // The status stays as the server sent it: a failed rename gives ok false with status 200.
    result.ok = false;
    result.error = "cannot rename " + temporary.string() + ": " + published.reason;
  }
  return result;
}

}  // namespace router::cluster::update
