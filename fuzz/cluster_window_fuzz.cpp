// The window's reader of a cluster server's status document under
// arbitrary bytes: the agent rows it makes leave offline agents out, keep
// no more rows than the document lists, and carry no byte a terminal or a
// log line would act on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/window/server_calls.h"
#include "core/json.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace json = router::json;

constexpr const char* kTarget = "cluster window status";

bool Displayable(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Require(Displayable(cluster::EscapedServerText(text)), kTarget, "an escaped text keeps a control byte");
  const std::optional<json::Value> document = json::ParseDocument(text, nullptr);
  if (!document || document->Index() != json::kObjectIndex) return 0;
  const json::Members& members = *std::get<json::kObjectIndex>(document->data);
  const std::vector<cluster::ClusterAgentProgress> rows = cluster::AgentsFrom(members);
  const json::Value* agents = json::Find(members, "agents");
  const std::size_t listed = agents != nullptr && agents->Index() == json::kArrayIndex
                                 ? std::get<json::kArrayIndex>(agents->data)->size()
                                 : 0;
  Require(rows.size() <= listed, kTarget, "more rows than agents listed");
  for (const cluster::ClusterAgentProgress& row : rows) {
    Require(row.state != "offline", kTarget, "an offline agent is listed");
    for (const std::string* field : {&row.name, &row.hostname, &row.state, &row.detail, &row.waiting, &row.address}) {
      Require(Displayable(*field), kTarget, "a row's text keeps a control byte");
    }
  }
  return 0;
}
