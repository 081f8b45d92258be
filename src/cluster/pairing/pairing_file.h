#pragma once

// The pairing file: one cluster's identity, its token and the agents paired
// with it, kept by the cluster server beside its store ("pairing.json").
//
// The file holds the cluster token, so it is written as a secret: readable
// by its owner only, never seen half written. The functions keep no state
// and take no lock; an error text is written only on failure, and then
// replaced as a whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/protocol/capabilities.h"

namespace router::cluster {

// What is needed to recognise one paired agent again (its machine id) and
// to reach it (the host and port of its own HTTP endpoints), with the facts
// it last reported about itself.
struct PairedAgent {
  std::int64_t agent_id = 0;  // 0 when unknown
  std::string machine_id;     // never empty in a record read from a file
  std::string name;
  std::string hostname;
  std::string platform;
  std::string host;
  std::uint16_t port = 0;  // 0 when the agent has no endpoints
  std::string server_address;
  Capabilities capabilities;
  std::int64_t paired_ms = 0;  // wall clock; 0 when unknown

  friend bool operator==(const PairedAgent&, const PairedAgent&) = default;
};

struct PairingFile {
  std::string cluster_id;  // never empty in a file that was read
  std::string token;       // never empty in a file that was read
  // In file order, new agents at the end. Machine ids may repeat: nothing
  // checks them, and Find returns the first.
  std::vector<PairedAgent> agents;

  // The first agent with exactly this machine id (case matters), or null;
  // valid until `agents` changes.
  [[nodiscard]] PairedAgent* Find(std::string_view machine_id);
  [[nodiscard]] const PairedAgent* Find(std::string_view machine_id) const;

  friend bool operator==(const PairingFile&, const PairingFile&) = default;
};

// A fresh cluster id and token (two independent random UUIDs), no agents.
[[nodiscard]] PairingFile NewPairingFile();

// The compact JSON text of the file, without the line feed that ends it on
// disk: "format" 1, "cluster_id", "token", "agents".
[[nodiscard]] std::string ToJson(const PairingFile& pairing);

// The file read from its text. Unknown members are dropped; refusals:
// "not a JSON object: " + the parser's message, "cluster_id and token must
// be present", "agents must be objects", "a paired agent needs a
// machine_id", or the capabilities reader's message.
[[nodiscard]] std::optional<PairingFile> PairingFileFromJson(std::string_view text, std::string& error);

// Writes the file (its text and one line feed), creating missing folders.
// False with "cannot write " + the temporary's path, or "cannot replace " +
// the path + ": " + the system's message; the destination then keeps its
// old content and no temporary is left behind.
[[nodiscard]] bool SavePairingFile(const std::filesystem::path& path, const PairingFile& pairing, std::string& error);

// Files larger than this are refused unread: a pairing file holds one short
// record per agent.
inline constexpr std::uint64_t kPairingFileLimitBytes = 16u << 20;
// Enrolments that need no token add no agent once the file holds this many,
// or once its text would pass this size (half of what is read back, so the
// file always loads again and is never kept aside for its size).
inline constexpr std::size_t kMaxPairedAgents = 1024;
inline constexpr std::uint64_t kPairingTextBudgetBytes = kPairingFileLimitBytes / 2;

// The file at the path. "cannot read " + the path when it cannot be opened
// or read (", larger than 16 MiB" is added for an oversized file), else what
// PairingFileFromJson says. A file its group or others may read gives them
// the cluster's token: it is made its owner's alone, and `note` (when given)
// says so, or why that failed; it is empty otherwise.
[[nodiscard]] std::optional<PairingFile> LoadPairingFile(const std::filesystem::path& path, std::string& error,
                                                         std::string* note = nullptr);

}  // namespace router::cluster
