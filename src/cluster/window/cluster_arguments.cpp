#include "cluster/window/cluster_arguments.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/settings/routing_settings.h"

namespace router::cluster {
namespace {

bool OnlyWithRipUp(app::ClusterTravel travel) {
  return travel == app::ClusterTravel::RipUp || travel == app::ClusterTravel::RipUpHeld ||
         travel == app::ClusterTravel::RipUpAboveZero;
}

bool Held(app::ClusterTravel travel) {
  return travel == app::ClusterTravel::Held || travel == app::ClusterTravel::RipUpHeld ||
         travel == app::ClusterTravel::RipUpAboveZero;
}

bool OnlyAboveZero(app::ClusterTravel travel) {
  return travel == app::ClusterTravel::AboveZero || travel == app::ClusterTravel::RipUpAboveZero;
}

// In decimal, with a minus sign when negative.
std::string Decimal(Int128 value) {
  if (value >= 0) return std::to_string(static_cast<std::uint64_t>(value));
  return "-" + std::to_string(static_cast<std::uint64_t>(-value));
}

// The row of `head`'s group that goes in its place: the last one on of the
// rows whose `also` names it; null when none is on.
const app::RoutingSetting* GroupMemberOn(const app::RoutingSetting& head, const app::ProductSettings& settings) {
  const app::RoutingSetting* on = nullptr;
  for (const app::RoutingSetting& row : app::RoutingSettings()) {
    if (row.travel == app::ClusterTravel::InGroup && row.also == head.key && row.get(settings) != 0) on = &row;
  }
  return on;
}

// The row's flag and value as the board verbs read them, as the row travels.
void AppendRow(const app::RoutingSetting& row, const app::ProductSettings& settings, std::vector<std::string>& list) {
  if (const app::RoutingSetting* member = GroupMemberOn(row, settings)) {
    list.emplace_back(member->flag);
    return;
  }
  Int128 value = row.exact(settings);
  if (OnlyAboveZero(row.travel) && value <= 0) return;
  if (Held(row.travel)) {
    const std::uint64_t highest = row.cluster_cap > 0 ? row.cluster_cap : row.highest;
    value = std::clamp<Int128>(value, row.lowest, highest);
  }
  if (row.form == app::SettingForm::Switch) {
    list.push_back(app::FlagValueText(row, value != 0 ? 1 : 0));
    return;
  }
  list.emplace_back(row.flag);
  list.push_back(row.form == app::SettingForm::Word ? app::FlagValueText(row, static_cast<std::uint64_t>(value))
                                                    : Decimal(value));
}

// The cluster's own queue limits of its rip-up, sent in place of the
// settings' own, held to their rows' bounds.
constexpr std::pair<std::string_view, std::int32_t app::ClusterSettings::*> kClusterQueueLimits[] = {
    {"--rip-up-queue-depth", &app::ClusterSettings::rip_up_depth},
    {"--rip-up-queue-branching", &app::ClusterSettings::rip_up_branching},
    {"--rip-up-queue-capacity", &app::ClusterSettings::rip_up_capacity},
};

}  // namespace

std::vector<std::string> ClusterArgumentsFor(const app::ProductSettings& settings,
                                             const std::vector<std::string>& poured_nets,
                                             const std::vector<std::string>& excluded_layers) {
  const app::ProductSettings& s = settings;
  std::vector<std::string> list;
  for (const app::RoutingSetting& row : app::RoutingSettings()) {
    if (row.flag.empty() || row.travel == app::ClusterTravel::Home || row.travel == app::ClusterTravel::ClusterOwn ||
        row.travel == app::ClusterTravel::InGroup) {
      continue;
    }
    if (OnlyWithRipUp(row.travel) && !s.cluster.rip_up) continue;
    AppendRow(row, s, list);
  }
  // What no row holds: the rule switches, the finishing and the zones the
  // window does itself, its own BGA escape and rip-up, then its nets and
  // layers.
  if (s.ignore_net_classes) list.emplace_back("--ignore-net-classes");
  if (s.ignore_custom_rules) list.emplace_back("--ignore-custom-rules");
  for (const char* word : {"--style", "off", "--no-poured-from-zones"}) list.emplace_back(word);
  if (s.cluster.bga_escape) {
    for (const char* word : {"--via-in-pad", "filled-capped", "--escape-bga"}) list.emplace_back(word);
  }
  if (s.cluster.rip_up) {
    list.emplace_back("--rip-up-completion");
    for (const auto& [flag, limit] : kClusterQueueLimits) {
      const app::RoutingSetting& row = *app::RoutingSettingByFlag(flag);
      list.emplace_back(flag);
      list.push_back(Decimal(std::clamp<Int128>(s.cluster.*limit, row.lowest, row.highest)));
    }
  }
  for (const std::string& net : poured_nets) {
    list.emplace_back("--poured");
    list.push_back(net);
  }
  for (const std::string& layer : excluded_layers) {
    list.emplace_back("--no-route-layer");
    list.push_back(layer);
  }
  return list;
}

std::int32_t ContinuationsFor(const app::ClusterSettings& cluster, std::int32_t agent_count) {
  if (cluster.continuations > 0) return cluster.continuations;
  const std::int64_t keep = std::max<std::int32_t>(cluster.keep, 1);
  const std::int64_t agents = std::max<std::int32_t>(agent_count, 1);
  return static_cast<std::int32_t>(std::max<std::int64_t>((agents + keep - 1) / keep, 1));
}

}  // namespace router::cluster
