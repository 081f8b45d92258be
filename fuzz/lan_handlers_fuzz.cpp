// What the datagram services do with arbitrary datagrams: the agent
// beacon's answers to listings and takes (with a running worker taking),
// the discovery responder's answer, and the worker's own check of a take.
// The first byte picks the service; for takes, an odd second byte signs the
// take afresh with the worker's token for its machine and loopback, so
// that the worker's whole check runs. Whatever comes, the answers are
// JSON, a listing's answers take at most three times the query's bytes, a
// discovery answer verifies for its query, and nothing is taken twice.

#include <atomic>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cluster/lan/agent_beacon.h"
#include "cluster/lan/datagram_service.h"
#include "cluster/lan/discovery.h"
#include "cluster/worker/worker.h"
#include "core/json.h"
#include "fuzz_request.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace json = router::json;

constexpr const char* kTarget = "LAN handlers";
using router::fuzz::kFuzzToken;

// A worker that runs against a port where nothing listens, so that it only
// takes: started once, stopped when the process exits.
struct TakingWorker {
  TakingWorker() {
    cluster::WorkerSettings settings;
    settings.ephemeral = true;
    settings.server = {"127.0.0.1", 1};
    settings.cluster_token = std::string(kFuzzToken);
    settings.stop = &stop;
    worker = std::make_unique<cluster::Worker>(settings, cluster::ExecutorTable{});
    thread = std::thread([this] { static_cast<void>(worker->Run()); });
    while (!worker->Describe()) std::this_thread::yield();
    machine_id = worker->Describe()->machine_id;
  }
  ~TakingWorker() {
    stop.store(true);
    thread.join();
  }
  std::atomic<bool> stop{false};
  std::unique_ptr<cluster::Worker> worker;
  std::thread thread;
  std::string machine_id;
};

TakingWorker& Taker() {
  static TakingWorker* taker = [] {
    auto* made = new TakingWorker();
    std::atexit([] { delete &Taker(); });
    return made;
  }();
  return *taker;
}

std::vector<cluster::LanAgent> Agents(std::size_t count) {
  std::vector<cluster::LanAgent> agents;
  for (std::size_t i = 0; i < count; ++i) {
    cluster::LanAgent agent;
    agent.machine_id = "machine-" + std::to_string(i);
    agent.name = "worker-" + std::to_string(i + 1);
    agent.hostname = "host";
    agent.platform = "linux-x64";
    agent.version = "0.1.10";
    agent.state = "idle";
    agent.server = "10.0.0.5:8888";
    agents.push_back(agent);
  }
  return agents;
}

void Beacon(std::string_view datagram, bool sign_again) {
  static cluster::NonceCache nonces;
  TakingWorker& taker = Taker();
  std::string text(datagram);
  if (sign_again) {
    const std::optional<json::Value> document = json::ParseDocument(datagram, nullptr);
    if (document && document->Index() == json::kObjectIndex && std::get<json::kObjectIndex>(document->data)) {
      if (std::optional<cluster::TakeRequest> take =
              cluster::TakeRequestFromJson(*std::get<json::kObjectIndex>(document->data))) {
        // On loopback only: a take the worker applies moves it there.
        take->machine_ids.push_back(taker.machine_id);
        *take = cluster::SignedTake(take->machine_ids, static_cast<std::uint16_t>(take->server_port.value_or(1)), "",
                                    take->cluster, kFuzzToken, cluster::WallClockMs());
        text = cluster::ToJson(*take);
      }
    }
  }
  const std::vector<cluster::LanAgent> agents = Agents(datagram.size() % 24);
  std::size_t taken_calls = 0;
  const std::vector<std::string> answers = cluster::BeaconAnswers(
      text, "127.0.0.1", [&] { return agents; },
      [&](const cluster::TakeRequest& request, std::string_view host) {
        ++taken_calls;
        std::vector<std::string> agreed;
        if (taker.worker->Take(request, host)) agreed.push_back(taker.machine_id);
        // Played again, it is refused.
        Require(!taker.worker->Take(request, host), kTarget, "a take was applied twice");
        return agreed;
      },
      [] { return std::string(kFuzzToken); }, nonces, cluster::WallClockMs());
  std::size_t bytes = 0;
  for (const std::string& answer : answers) {
    Require(json::ParseDocument(answer, nullptr).has_value(), kTarget, "a beacon answer is no JSON");
    bytes += answer.size();
  }
  if (taken_calls == 0) {
    Require(bytes <= cluster::kAnswerFactor * text.size(), kTarget, "a listing was answered with too many bytes");
  }
}

void Discovery(std::string_view datagram) {
  const std::optional<std::string> answer =
      cluster::DiscoveryAnswerTo(datagram, {"office", "lab"}, 8888, kFuzzToken, datagram.size() % 2 == 0);
  if (!answer) return;
  Require(answer->size() <= cluster::kAnswerFactor * datagram.size(), kTarget, "a discovery answer is too large");
  const std::optional<cluster::DiscoveryQuery> query = cluster::DiscoveryQueryFromJson(datagram);
  const std::optional<cluster::DiscoveryAnswer> read = cluster::DiscoveryAnswerFromJson(*answer);
  Require(query.has_value() && read.has_value(), kTarget, "a discovery answer does not read back");
  Require(cluster::AnswerIsTaken(*read, query->cluster_id, query->nonce, kFuzzToken), kTarget,
          "a discovery answer does not verify for its query");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view datagram(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (data[0] % 2 == 0) {
    Beacon(datagram, data[1] % 2 == 1);
  } else {
    Discovery(datagram);
  }
  return 0;
}
