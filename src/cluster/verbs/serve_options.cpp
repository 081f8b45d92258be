#include "cluster/verbs/serve_options.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "cluster/protocol/message_conventions.h"
#include "cluster/verbs/verb_arguments.h"

namespace router::cluster {
namespace {

constexpr std::int64_t kLastPort = 65535;
constexpr std::int64_t kMsPerMinute = 60000;

// One option loop over the words after the endpoint; `error` holds the
// first problem, after which nothing more is read.
class OptionReader {
 public:
  OptionReader(const app::CliWords& words, ServeSettings& verb) : args_{words, 2}, verb_(verb) {}

  std::string Read() {
    while (error_.empty() && args_.More()) Option(args_.Take());
    return error_;
  }

 private:
  void Option(std::string_view name) {
    ServerSettings& server = verb_.server;
    if (Flag(name)) return;
    if (name == "--server-dir") {
      if (const auto word = args_.Value(name, error_)) verb_.state_dir = std::filesystem::path(std::string(*word));
    } else if (name == "--pairing-file") {
      if (const auto word = args_.Value(name, error_)) verb_.pairing_file = std::filesystem::path(std::string(*word));
    } else if (name == "--heartbeat-ms") {
      Timing(name, server.heartbeat_interval_ms);
    } else if (name == "--lease-ms") {
      Timing(name, server.lease_ms);
    } else if (name == "--offline-after-ms") {
      Timing(name, server.offline_after_ms);
    } else if (name == "--max-attempts") {
      if (const auto n = args_.Integer(name, error_)) server.max_attempts = *n == 0 ? 1 : *n;
    } else if (name == "--backup-factor") {
      if (const auto word = args_.Value(name, error_)) server.backup_factor = Factor(std::string(*word));
    } else if (name == "--stall-min") {
      if (const auto n = args_.Integer(name, error_)) {
        // A count of minutes past what 64 bits of milliseconds hold is as
        // good as no stall rule at all: it stays at the largest.
        const std::int64_t most = std::numeric_limits<std::int64_t>::max();
        server.stall_ms = *n > most / kMsPerMinute ? most : *n * kMsPerMinute;
      }
    } else if (name == "--minimum-client-version") {
      Text(name, server.minimum_client_version);
    } else if (name == "--client-package") {
      if (const auto word = args_.Value(name, error_)) verb_.client_packages.emplace_back(*word);
    } else if (name == "--client-version") {
      Text(name, verb_.client_version);
    } else if (name == "--discovery-port") {
      if (const auto n = args_.Integer(name, error_)) {
        if (*n > kLastPort) {
          error_ = "--discovery-port takes a UDP port, 0 for none";
        } else {
          verb_.discovery_port = static_cast<std::uint16_t>(*n);
        }
      }
    } else if (name == "--cluster") {
      Text(name, server.cluster);
    } else if (name == "--advertise") {
      if (const auto word = args_.Value(name, error_)) {
        if (net::ParseEndpoint(*word, "")) {
          server.advertise = std::string(*word);
        } else {
          error_ = "--advertise takes HOST:PORT";
        }
      }
    } else {
      error_ = "unknown --serve option " + std::string(name);
    }
  }

  // The options without a word of their own, and what each sets.
  bool Flag(std::string_view name) {
    ServerSettings& server = verb_.server;
    const struct {
      std::string_view name;
      bool* field;
      bool value;
    } flags[] = {
        {"--no-backups", &server.backups, false},
        {"--pair", &server.pairing_mode, true},
        {"--paired-only", &server.paired_only, true},
    };
    for (const auto& flag : flags) {
      if (name == flag.name) {
        *flag.field = flag.value;
        return true;
      }
    }
    return false;
  }

  void Text(std::string_view name, std::string& field) {
    if (const auto word = args_.Value(name, error_)) field = std::string(*word);
  }

  // A lease, heartbeat or silence so short that a tick or one exchange
  // outlasts it would end every attempt before its agent could answer.
  void Timing(std::string_view name, std::int64_t& field) {
    const auto n = args_.Integer(name, error_);
    if (!n) return;
    if (*n < kShortestTimingMs) {
      error_ = std::string(name) + " takes at least " + std::to_string(kShortestTimingMs) + " ms, not " +
               std::to_string(*n);
      return;
    }
    field = *n;
  }

  // The longest prefix that reads as a decimal number, 0 when none does;
  // a negative value or NaN switches the median rule off.
  static double Factor(const std::string& text) {
    const double value = std::strtod(text.c_str(), nullptr);
    return std::isnan(value) || value < 0 ? 0.0 : value;
  }

  Arguments args_;
  ServeSettings& verb_;
  std::string error_;
};

}  // namespace

ServeOptionsRead ReadServeOptions(const app::CliWords& words) {
  ServeOptionsRead read;
  const std::string_view word = words.size() > 1 ? words[1] : std::string_view();
  const std::optional<net::Endpoint> endpoint = net::ParseEndpoint(word, "0.0.0.0");
  if (!endpoint) {
    read.refusal = "error: CLI_BAD_ENDPOINT: --serve takes [HOST:]PORT, not " + std::string(word);
    return read;
  }
  ServeSettings verb;
  verb.endpoint = *endpoint;
  std::string error = OptionReader(words, verb).Read();
  if (error.empty() && !Version::Parse(verb.server.minimum_client_version)) {
    error = "--minimum-client-version must be x.y.z";
  }
  if (!error.empty()) {
    read.refusal = "error: CLI_USAGE: " + error;
    return read;
  }
  read.settings = std::move(verb);
  return read;
}

}  // namespace router::cluster
