#include "routing/tree/via_minimisation.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/board_outline.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/routing_geometry.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/via_minimisation_internal.h"
#include "routing/validate/routing_validator.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

using namespace minimise;

// One call of MinimiseVias, a step a method: the runs and the vias they
// meet, the layers each run may take, the groups that change layer as one,
// the greedy flips (single, folded or in pairs), the nets put back where the
// validation finds them worse, and why each via that stays is kept.
class ViaMinimiser {
 public:
  ViaMinimiser(const Board& board, const RoutingScope& scope, const RoutingConfig& config, const RoutePreview& preview,
               ViaFindings findings, std::uint64_t wanted_below, KeptGeometry* kept_geometry)
      : board_(board),
        scope_(scope),
        config_(config),
        preview_(preview),
        findings_(findings),
        wanted_below_(wanted_below),
        kept_geometry_(kept_geometry),
        reach_(config.clearance + config.trace_width / 2) {
    result_.preview = preview;
    result_.vias_before = preview.vias.size();
    result_.vias_after = result_.vias_before;
  }

  ViaMinimisationResult Minimise() {
    runs_ = FormRuns(preview_.segments);
    if (runs_.empty() || preview_.vias.empty()) {
      if (findings_ == ViaFindings::Returned) result_.issues = Validate(preview_);
      result_.refusal = "there are no vias to remove";
      return Finish();
    }
    MeetRunsAndVias();
    // A via that joins fewer than two runs stays whatever the flips do.
    if (static_cast<std::uint64_t>(std::count_if(runs_at_.begin(), runs_at_.end(),
                                                 [](const std::vector<std::uint64_t>& at) { return at.size() < 2; })) >=
        wanted_below_) {
      return TooMany();
    }
    AllowLayers();
    if (!BuildGeometry()) {
      result_.refused_issues = geometry_->errors;
      if (findings_ == ViaFindings::Returned) result_.issues = Validate(preview_);
      result_.refusal = "the routed board has no usable geometry";
      return Finish();
    }
    GroupRuns();
    FlipWhileTheyGain();
    return Judge();
  }

 private:
  // The pair trials a call makes at most: each lays two groups' copper in a
  // copy of the geometry.
  static constexpr std::uint64_t kPairTrials = 256;

  // Every validation judges copper on the same board: its geometry is
  // built once, the one each validation would build.
  std::vector<RoutingIssue> Validate(const RoutePreview& copper) {
    if (!board_geometry_) board_geometry_ = BuildRoutingGeometry(board_, config_);
    return ValidateRoutePreview(board_, scope_, config_, copper, *board_geometry_).findings;
  }

  ViaMinimisationResult Finish() {
    if (findings_ == ViaFindings::WhenJudged) result_.issues.clear();
    result_.runtime_ns = Since(start_);
    return std::move(result_);
  }

  // The input copper, when what the flips could leave has at least as many
  // vias as the caller takes.
  ViaMinimisationResult TooMany() {
    result_.refusal = "the flips cannot leave fewer than " + std::to_string(wanted_below_) + " vias";
    result_.issues.clear();
    result_.runtime_ns = Since(start_);
    return std::move(result_);
  }

  // Which runs meet at each via, and which vias each run carries.
  void MeetRunsAndVias() {
    run_count_ = runs_.size();
    runs_at_.assign(preview_.vias.size(), {});
    vias_on_.assign(run_count_, {});
    for (std::uint64_t v = 0; v < preview_.vias.size(); ++v) {
      const RouteVia& via = preview_.vias[v];
      for (std::uint64_t r = 0; r < run_count_; ++r) {
        if (runs_[r].net == via.net && RunPassesThrough(runs_[r], via.position)) {
          runs_at_[v].push_back(r);
          vias_on_[r].push_back(v);
        }
      }
    }
  }

  // A run joining one of its net's pads may only use layers that pad has
  // copper on.
  void AllowLayers() {
    for (std::uint64_t index = 0; index < config_.stackup.Count(); ++index) {
      const RoutingLayer layer = MakeRoutingLayer(index);
      if (config_.stackup.Enabled(layer)) enabled_.push_back(layer);
    }
    allowed_.assign(run_count_, enabled_);
    for (std::uint64_t r = 0; r < run_count_; ++r) {
      for (const Footprint& footprint : board_.footprints) {
        for (const Pad& pad : footprint.pads) {
          if (pad.net != runs_[r].net || !RunJoinsPad(board_, footprint, pad, runs_[r])) continue;
          std::erase_if(allowed_[r],
                        [&](RoutingLayer layer) { return !PadOnLayer(config_.stackup, pad, footprint, layer); });
        }
      }
    }
  }

  // The geometry of the board with the routed copper, kept from the last
  // call where the caller keeps one; whether it is usable.
  bool BuildGeometry() {
    geometry_ = kept_geometry_ != nullptr
                    ? &kept_geometry_->Of(BoardWithCopper(board_, config_, runs_, preview_), config_)
                    : &own_geometry_.emplace(BuildRoutingGeometry(BoardWithCopper(board_, config_, runs_, preview_), config_));
    return geometry_->Valid();
  }

  // The groups that change layer as one, each with its runs, the vias on
  // them and the layers every one of its runs may use (in stackup order).
  void GroupRuns() {
    group_of_ = GroupRunsJoinedWithoutVia(board_, config_, runs_, preview_);
    group_count_ = run_count_ == 0 ? 0 : *std::max_element(group_of_.begin(), group_of_.end()) + 1;
    members_.assign(group_count_, {});
    vias_of_group_.assign(group_count_, {});
    allowed_of_group_.assign(group_count_, enabled_);
    for (std::uint64_t r = 0; r < run_count_; ++r) {
      const std::uint64_t g = group_of_[r];
      members_[g].push_back(r);
      vias_of_group_[g].insert(vias_of_group_[g].end(), vias_on_[r].begin(), vias_on_[r].end());
      std::erase_if(allowed_of_group_[g], [&](RoutingLayer layer) {
        return std::find(allowed_[r].begin(), allowed_[r].end(), layer) == allowed_[r].end();
      });
    }
    for (std::vector<std::uint64_t>& vias : vias_of_group_) {
      std::sort(vias.begin(), vias.end());
      vias.erase(std::unique(vias.begin(), vias.end()), vias.end());
    }
  }

  // The change in needed vias when group `g` moves onto `layer`.
  std::int64_t FlipDelta(std::uint64_t g, RoutingLayer layer) const {
    std::int64_t delta = 0;
    for (const std::uint64_t v : vias_of_group_[g]) {
      const bool before = ViaNeeded(runs_at_[v], runs_, group_of_, group_count_, 0);
      const bool after = ViaNeeded(runs_at_[v], runs_, group_of_, g, layer);
      delta += static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
    }
    return delta;
  }

  // Whether every segment of group `g` is legal on `layer` in `geometry`.
  bool LegalIn(const RoutingGeometry& geometry, std::uint64_t g, RoutingLayer layer) const {
    return std::all_of(members_[g].begin(), members_[g].end(), [&](std::uint64_t r) {
      return std::all_of(runs_[r].segments.begin(), runs_[r].segments.end(), [&](const RouteSegment& segment) {
        return IsRoutingSegmentLegal(geometry, segment.start, segment.end, layer, segment.net, reach_,
                                     config_.angle_policy);
      });
    });
  }

  bool FlipLegal(std::uint64_t g, RoutingLayer layer) const { return LegalIn(*geometry_, g, layer); }

  bool FlipFolds(std::uint64_t g, RoutingLayer layer) const {
    return std::any_of(members_[g].begin(), members_[g].end(),
                       [&](std::uint64_t r) { return LiesAlongNetCopper(board_, config_, runs_, r, layer); });
  }

  void MoveGroup(std::uint64_t g, RoutingLayer layer) {
    for (const std::uint64_t r : members_[g]) {
      runs_[r].layer = layer;
      for (RouteSegment& segment : runs_[r].segments) segment.layer = layer;
    }
  }

  // A flip of a group with one via that folds the group's run at the via
  // onto the run it meets there is made by trimming the doubled copper
  // (TrimFold) and moving the group's other runs as in any flip; the group
  // then joins the other run's group, as it meets it without a via.
  bool FlipTrimmingFold(std::uint64_t g, RoutingLayer layer) {
    if (vias_of_group_[g].size() != 1) return false;
    const std::uint64_t v = vias_of_group_[g].front();
    if (runs_at_[v].size() != 2 || group_of_[runs_at_[v][0]] == group_of_[runs_at_[v][1]]) return false;
    const bool first_moves = group_of_[runs_at_[v][0]] == g;
    const std::uint64_t moved = first_moves ? runs_at_[v][0] : runs_at_[v][1];
    const std::uint64_t kept = first_moves ? runs_at_[v][1] : runs_at_[v][0];
    if (runs_[kept].layer != layer) return false;
    std::vector<Run> before;
    for (const std::uint64_t r : members_[g]) before.push_back(runs_[r]);
    const Run kept_before = runs_[kept];
    if (!TrimFold(board_, runs_, preview_, moved, kept, preview_.vias[v].position)) return false;
    MoveGroup(g, layer);
    if (FlipFolds(g, layer)) {
      for (std::uint64_t i = 0; i < members_[g].size(); ++i) runs_[members_[g][i]] = before[i];
      runs_[kept] = kept_before;
      return false;
    }
    const std::uint64_t into = group_of_[kept];
    for (const std::uint64_t r : members_[g]) {
      group_of_[r] = into;
      members_[into].push_back(r);
    }
    std::sort(members_[into].begin(), members_[into].end());
    members_[g].clear();
    vias_of_group_[g].clear();
    std::erase_if(allowed_of_group_[into], [&](RoutingLayer allowed_layer) {
      return std::find(allowed_of_group_[g].begin(), allowed_of_group_[g].end(), allowed_layer) ==
             allowed_of_group_[g].end();
    });
    return true;
  }

  // The group of the routed run of another net that refuses `verdict`, if
  // the refusing copper is such a run on `layer`.
  std::optional<std::uint64_t> RefusingGroup(const ConductorVerdict& verdict, RoutingLayer layer) const {
    if (verdict.obstacle >= geometry_->obstacles.size()) return std::nullopt;
    const RoutingObstacle& obstacle = geometry_->obstacles[verdict.obstacle];
    if (obstacle.source != "track" || obstacle.shape != ObstacleShape::Segment) return std::nullopt;
    for (std::uint64_t r = 0; r < run_count_; ++r) {
      if (runs_[r].net != obstacle.net || runs_[r].layer != layer) continue;
      for (const RouteSegment& other : runs_[r].segments) {
        if ((other.start == obstacle.start && other.end == obstacle.end) ||
            (other.start == obstacle.end && other.end == obstacle.start)) {
          return group_of_[r];
        }
      }
    }
    return std::nullopt;
  }

  // A flip that would cross one run of another net on its new layer may
  // still go when that run's group leaves the layer at the same time and
  // the two together need fewer vias: two nets that each change layer to
  // cross each other can often cross with each on one layer. The trial lays
  // both in a copy of the geometry, so that a failed trial leaves the
  // geometry as it was without laying the copper back: a replacement gives
  // the geometry a build would, whatever copper the copy last held. The copy
  // and its lists are made at the first trial, and the trials are bounded.
  //
  // Group `g` onto `layer` together with the one group whose run it first
  // crosses there onto another of that group's layers, when they need fewer
  // vias together and every moved segment is legal with both laid: true,
  // with the geometry laid so. Else false, with the runs and the geometry
  // as they were.
  bool FlipPair(std::uint64_t g, RoutingLayer layer) {
    std::optional<std::uint64_t> crossed;
    bool refused = false;
    for (std::uint64_t i = 0; i < members_[g].size() && !refused; ++i) {
      for (const RouteSegment& segment : runs_[members_[g][i]].segments) {
        const ConductorVerdict verdict = ClassifyRoutingSegment(*geometry_, segment.start, segment.end, layer,
                                                                segment.net, reach_, config_.angle_policy);
        if (verdict.Legal()) continue;
        crossed = RefusingGroup(verdict, layer);
        refused = true;
        break;
      }
    }
    if (!crossed || *crossed == g || members_[*crossed].empty()) return false;
    const std::uint64_t h = *crossed;
    const RoutingLayer g_layer = runs_[members_[g].front()].layer;
    for (const RoutingLayer other : allowed_of_group_[h]) {
      if (other == layer || pair_trials_ >= kPairTrials) continue;
      const std::int64_t h_delta = FlipDelta(h, other);
      MoveGroup(h, other);
      const std::int64_t g_delta = FlipDelta(g, layer);
      if (h_delta + g_delta >= 0 || FlipFolds(h, other) || FlipFolds(g, layer)) {
        MoveGroup(h, layer);
        continue;
      }
      MoveGroup(g, layer);
      ++pair_trials_;
      if (!trial_geometry_) {
        trial_geometry_ = *geometry_;
        trial_laid_ = laid_;
      }
      LayRunsInto(*trial_geometry_, trial_laid_, board_, config_, runs_, preview_);
      if (trial_geometry_->Valid() && LegalIn(*trial_geometry_, g, layer) && LegalIn(*trial_geometry_, h, other)) {
        // The trial's copper stands: the geometry takes it, and the copy the
        // copper it had.
        std::swap(*geometry_, *trial_geometry_);
        std::swap(laid_, trial_laid_);
        return true;
      }
      MoveGroup(g, g_layer);
      MoveGroup(h, layer);
    }
    return false;
  }

  // The flips that lower the needed vias, most first, each as a candidate
  // (order, group) unique to it.
  std::vector<Candidate> Candidates() const {
    std::vector<Candidate> candidates;
    for (std::uint64_t g = 0; g < group_count_; ++g) {
      if (vias_of_group_[g].empty()) continue;
      for (std::uint64_t k = 0; k < allowed_of_group_[g].size(); ++k) {
        const RoutingLayer layer = allowed_of_group_[g][k];
        if (layer == runs_[members_[g].front()].layer) continue;
        const std::int64_t delta = FlipDelta(g, layer);
        if (delta < 0) candidates.push_back(Candidate{delta, k, g, layer});
      }
    }
    // (order, group) is unique per candidate, so the keys are distinct.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (a.delta != b.delta) return a.delta < b.delta;
      if (a.order != b.order) return a.order < b.order;
      return a.group < b.group;
    });
    return candidates;
  }

  // The first legal candidate flips, folded where it would fold; else the
  // first pair of flips that goes together. Whether one flipped.
  bool FlipOnce(const std::vector<Candidate>& candidates) {
    for (const Candidate& candidate : candidates) {
      ++result_.flips_evaluated;
      if (!FlipLegal(candidate.group, candidate.layer)) continue;
      if (FlipFolds(candidate.group, candidate.layer)) {
        if (!FlipTrimmingFold(candidate.group, candidate.layer)) continue;
      } else {
        MoveGroup(candidate.group, candidate.layer);
      }
      ++result_.flips_applied;
      return true;
    }
    for (std::uint64_t c = 0; c < candidates.size() && pair_trials_ < kPairTrials; ++c) {
      if (FlipLegal(candidates[c].group, candidates[c].layer)) continue;
      if (FlipPair(candidates[c].group, candidates[c].layer)) {
        result_.flips_applied += 2;
        result_.pair_flips_applied += 1;
        return true;
      }
    }
    return false;
  }

  // Greedily, the flip that removes the most vias, until none is left; the
  // geometry follows each flip.
  void FlipWhileTheyGain() {
    std::uint64_t pairs_before = 0;
    for (;;) {
      const std::vector<Candidate> candidates = Candidates();
      if (candidates.empty()) break;
      if (!FlipOnce(candidates)) break;
      if (result_.pair_flips_applied > pairs_before) {
        pairs_before = result_.pair_flips_applied;
        continue;  // the pair's trial left its copper laid
      }
      LayRunsInto(*geometry_, laid_, board_, config_, runs_, preview_);
      if (!geometry_->Valid()) {
        // The flips made so far stand; validation still judges them below.
        result_.refused_issues = geometry_->errors;
        break;
      }
    }
  }

  // The reduced copper: the runs as flipped, those of the nets put back as
  // they came, and the vias still needed.
  RoutePreview Assemble() {
    for (std::uint64_t r = 0; r < run_count_; ++r) {
      if (put_back_.count(runs_[r].net) > 0) runs_[r] = original_[r];
    }
    RoutePreview copper;
    copper.segments.reserve(preview_.segments.size());
    for (const Run& run : runs_) copper.segments.insert(copper.segments.end(), run.segments.begin(), run.segments.end());
    copper.arcs = preview_.arcs;
    for (std::uint64_t v = 0; v < preview_.vias.size(); ++v) {
      const bool redundant = put_back_.count(preview_.vias[v].net) == 0 && runs_at_[v].size() >= 2 &&
                             !ViaNeeded(runs_at_[v], runs_, group_of_, group_count_, 0);
      if (!redundant) copper.vias.push_back(preview_.vias[v]);
    }
    return copper;
  }

  // Nets whose copper the validation found worse for the flips go back as
  // they came, vias and all, and the reduction of every other net stands:
  // each net's connections hang on its own copper alone, and a clash names
  // the copper of both nets, so putting the nets a finding names back
  // leaves the rest judged as before. A finding that names no net puts
  // every net back.
  ViaMinimisationResult Judge() {
    original_ = FormRuns(preview_.segments);
    RoutePreview reduced = Assemble();
    if (reduced.vias.size() >= wanted_below_) return TooMany();
    // Reduced copper that is the input again has the input's findings, and
    // then raises none: most calls flip nothing, and their findings are read
    // once, or not at all when the caller does not want them.
    const bool unchanged = reduced == preview_;
    std::vector<RoutingIssue> input_issues;
    if (!unchanged || findings_ == ViaFindings::Returned) input_issues = Validate(preview_);
    const FindingCounts input_codes = CountFindingsByCode(input_issues);
    const NetFindingCounts input_nets = CountFindingsByNet(input_issues, preview_);
    std::vector<RoutingIssue> reduced_issues = unchanged ? input_issues : Validate(reduced);
    const std::optional<RaisedFindingCount> introduced =
        FirstRaisedFindingCount(input_codes, CountFindingsByCode(reduced_issues));
    std::vector<RoutingIssue> first_refused;
    if (introduced) first_refused = reduced_issues;
    for (std::optional<RaisedFindingCount> raised = introduced; raised;) {
      const std::optional<std::set<std::int32_t>> nets =
          NetsWithRaisedFindings(input_nets, CountFindingsByNet(reduced_issues, reduced));
      bool grew = false;
      if (nets) {
        for (const std::int32_t net : *nets) grew = put_back_.insert(net).second || grew;
      }
      if (!grew) {
        result_.refusal =
            "reassigning layers introduced " + std::to_string(introduced->added) + " x " + introduced->code;
        result_.refused_issues = std::move(first_refused);
        result_.issues = std::move(input_issues);
        return Finish();
      }
      reduced = Assemble();
      reduced_issues = Validate(reduced);
      raised = FirstRaisedFindingCount(input_codes, CountFindingsByCode(reduced_issues));
    }
    if (introduced) {
      result_.nets_put_back.assign(put_back_.begin(), put_back_.end());
      result_.put_back_because = std::to_string(introduced->added) + " x " + introduced->code;
    }
    KeptViaReasons();
    if (reduced.vias.size() >= preview_.vias.size()) {
      if (introduced) {
        // Every net that lost a via was put back.
        result_.refusal =
            "reassigning layers introduced " + std::to_string(introduced->added) + " x " + introduced->code;
        result_.refused_issues = std::move(first_refused);
        result_.nets_put_back.clear();
        result_.put_back_because.clear();
      } else {
        result_.refusal = result_.flips_applied > 0 ? "the flips removed no via" : "no run could change layer";
      }
      result_.issues = std::move(input_issues);
      return Finish();
    }
    result_.preview = std::move(reduced);
    result_.issues = std::move(reduced_issues);
    result_.applied = true;
    result_.vias_after = result_.preview.vias.size();
    return Finish();
  }

  // The net of the first track of another net that refuses group `g` on
  // `layer`, if a track refuses it.
  std::optional<std::int32_t> BlockingNet(std::uint64_t g, RoutingLayer layer) const {
    for (const std::uint64_t r : members_[g]) {
      for (const RouteSegment& segment : runs_[r].segments) {
        const ConductorVerdict verdict = ClassifyRoutingSegment(*geometry_, segment.start, segment.end, layer,
                                                                segment.net, reach_, config_.angle_policy);
        if (verdict.Legal()) continue;
        if (verdict.obstacle >= geometry_->obstacles.size()) return std::nullopt;
        const RoutingObstacle& obstacle = geometry_->obstacles[verdict.obstacle];
        if (obstacle.source != "track" || obstacle.net <= 0 || obstacle.net == segment.net) return std::nullopt;
        return obstacle.net;
      }
    }
    return std::nullopt;
  }

  // Why each via still needed stays: the reason of the flip that came
  // closest to making it unneeded, a pad's layers < no gain < other copper
  // < a fold; a via of a net put back stays for that. With the nets whose
  // tracks refused the flips that came closest.
  void KeptViaReasons() {
    static constexpr std::string_view kReasons[] = {"one run meets it", "a pad's layers", "no gain",
                                                    "other copper", "a fold"};
    std::map<std::string, std::uint64_t> kept;
    std::map<std::int32_t, std::set<std::int32_t>> blocking;
    for (std::uint64_t v = 0; v < preview_.vias.size() && geometry_->Valid(); ++v) {
      if (put_back_.count(preview_.vias[v].net) > 0) {
        ++kept["its net put back"];
        continue;
      }
      if (runs_at_[v].size() < 2) {
        ++kept[std::string(kReasons[0])];
        continue;
      }
      if (!ViaNeeded(runs_at_[v], runs_, group_of_, group_count_, 0)) continue;
      std::size_t closest = 1;
      std::vector<std::uint64_t> groups_at;
      for (const std::uint64_t r : runs_at_[v]) groups_at.push_back(group_of_[r]);
      std::sort(groups_at.begin(), groups_at.end());
      groups_at.erase(std::unique(groups_at.begin(), groups_at.end()), groups_at.end());
      for (const std::uint64_t g : groups_at) {
        for (const RoutingLayer layer : allowed_of_group_[g]) {
          if (layer == runs_[members_[g].front()].layer || ViaNeeded(runs_at_[v], runs_, group_of_, g, layer)) continue;
          std::size_t reason = 2;
          if (FlipDelta(g, layer) < 0) reason = !FlipLegal(g, layer) ? 3 : FlipFolds(g, layer) ? 4 : 2;
          if (reason == 3) {
            if (const std::optional<std::int32_t> net = BlockingNet(g, layer)) {
              blocking[preview_.vias[v].net].insert(*net);
            }
          }
          closest = std::max(closest, reason);
        }
      }
      ++kept[std::string(kReasons[closest])];
    }
    result_.kept_vias_by_reason = std::move(kept);
    result_.blocking_nets = std::move(blocking);
  }

  const Board& board_;
  const RoutingScope& scope_;
  const RoutingConfig& config_;
  const RoutePreview& preview_;
  const ViaFindings findings_;
  const std::uint64_t wanted_below_;
  KeptGeometry* const kept_geometry_;
  const std::int64_t reach_;
  const Clock::time_point start_ = Clock::now();
  ViaMinimisationResult result_;
  std::optional<RoutingGeometry> board_geometry_;

  std::vector<Run> runs_;
  std::uint64_t run_count_ = 0;
  std::vector<std::vector<std::uint64_t>> runs_at_;
  std::vector<std::vector<std::uint64_t>> vias_on_;
  std::vector<RoutingLayer> enabled_;
  std::vector<std::vector<RoutingLayer>> allowed_;

  std::optional<RoutingGeometry> own_geometry_;
  RoutingGeometry* geometry_ = nullptr;
  std::optional<CopperLists> laid_;  // what LayRunsInto last gave the geometry

  std::vector<std::uint64_t> group_of_;
  std::uint64_t group_count_ = 0;
  std::vector<std::vector<std::uint64_t>> members_;
  std::vector<std::vector<std::uint64_t>> vias_of_group_;
  std::vector<std::vector<RoutingLayer>> allowed_of_group_;

  std::uint64_t pair_trials_ = 0;
  std::optional<RoutingGeometry> trial_geometry_;
  std::optional<CopperLists> trial_laid_;

  std::vector<Run> original_;
  std::set<std::int32_t> put_back_;
};

}  // namespace

ViaMinimisationResult MinimiseVias(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                   const RoutePreview& preview, ViaFindings findings, std::uint64_t wanted_below,
                                   KeptGeometry* kept_geometry) {
  LAPWATCH_SCOPE();
  return ViaMinimiser(board, scope, config, preview, findings, wanted_below, kept_geometry).Minimise();
}

}  // namespace router::routing
