/*
 * Prints the report of a combined route as lines made of a key, a colon and the values.
 * PrintCombinedStages calls the section printers in a set order, from the hook calls to the
 * rip-up; the length trial, the tail and the outcome are separate entries for the caller to add.
 * The printers share nothing but the stream and read the finished result by const reference, so
 * they cannot change it. Stages may have left no report: ReportOr lets their printers read one all
 * the same, and optional parts inside a report print nothing when unset.
 */
#include "app/verbs/combined_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <string>
#include <string_view>

#include "app/runs/route_board_reports.h"
#include "app/verbs/certificates.h"
#include "pipeline/stage_hook_records.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "rules/rule_registry.h"

namespace router::app {
namespace {

// Each call gets a summary line, then the texts its script printed, then a line per proposal, so a
// reader can follow a proposal back to the hook above it.
void PrintHookCalls(std::ostream& out, const std::vector<pipeline::HookCall>& calls) {
  for (const pipeline::HookCall& call : calls) {
    out << "rule: hook " << pipeline::HookStageName(call.stage) << ' ' << call.hook << " proposed "
        << call.proposals.size();
    // The error joins the summary line before its line break, so a failed hook still takes one
    // line and the proposal count stays in front of the reason.
    if (!call.error.empty()) out << "; failed, its proposals dropped: " << call.error;
    out << '\n';
    for (const std::string& text : call.messages) out << "rule_script_print: " << call.hook << ": " << text << '\n';
    for (const pipeline::HookProposal& proposal : call.proposals) {
      const rules::Declaration& declaration = proposal.declaration;
      out << "rule: " << declaration.id << " proposed by " << declaration.source << ": ";
      // A proposal is printed whether or not it took effect; the reason appears only for a refused
      // one.
      if (proposal.applied) {
        out << "applied";
      } else {
        out << "refused (" << proposal.reason << ')';
      }
      if (declaration.disable) out << " disable";
      // The parameters are kept by name, so they come out in name order.
      for (const auto& [name, value] : declaration.parameters) out << ' ' << name << '=' << rules::ParameterText(value);
      out << '\n';
    }
  }
}

// "U1:3", from the board as it was before routing; "?" for an index the
// board does not have.
std::string PadName(const Board& board, std::uint64_t footprint, std::uint64_t pad) {
  // The footprint index is tested before it is used to reach the pads. A known footprint with an
  // unknown pad still gives its reference, as in "U1:?".
  if (footprint >= board.footprints.size()) return "?";
  const Footprint& part = board.footprints[footprint];
  if (pad >= part.pads.size()) return part.reference + ":?";
  return part.reference + ":" + part.pads[pad].number;
}

void PrintGrid(std::ostream& out, const pipeline::CombinedRoutingResult& result, const Board& before) {
  // No selected grid result means there is nothing to describe, and the whole section is left out.
  const routing::MazeTreeRouteResult* grid = result.grid.Selected();
  if (grid == nullptr) return;
  const routing::BranchMetrics& branches = grid->branch_metrics;
  // The total is the sum of both counts: 40 routed and 2 unrouted print as 40/42.
  out << "combined_grid_branches: " << branches.routed_connections << '/'
      << branches.routed_connections + branches.unrouted_connections << '\n';
  if (grid->reserved_exits != 0) out << "combined_grid_reserved_exits: " << grid->reserved_exits << '\n';
  for (const routing::Zugzwang& record : grid->zugzwangs) {
    // The pad is named from the board before routing, while the net numbers come from the record
    // itself: first the net that took the exit, then the one that lost it.
    out << "combined_grid_zugzwang: net " << record.net_id << " took the last exit of "
        << PadName(before, record.footprint_index, record.pad_index) << " (net " << record.victim_net_id << ", "
        << record.exits_before << " exit(s) before)\n";
  }
}

void PrintHandOff(std::ostream& out, const pipeline::CombinedRoutingResult& result) {
  // Read through ReportOr, so these lines appear even when the hand-off left no report.
  const pipeline::HandOffReport& hand_off = pipeline::ReportOr(result.hand_off);
  out << "combined_after_grid: " << result.after_grid << '\n'
      << "combined_handed_over_nets: " << hand_off.handed_over_nets.size() << '\n'
      << "combined_partition_vertices: " << hand_off.partition_vertices << '\n'
      << "combined_partition_constrained: " << hand_off.partition_constrained << '\n'
      << "combined_partition_unrecovered: " << hand_off.partition_unrecovered << '\n';
  // The topological search is optional within the hand-off. Its four totals and the reasons for
  // what it left open appear together or not at all.
  if (hand_off.topological) {
    const routing::TopologicalRouteResult& topological = *hand_off.topological;
    out << "combined_topological_wanted: " << topological.search.ConnectionsWanted() << '\n'
        << "combined_topological_found: " << topological.search.ConnectionsMade() << '\n'
        << "combined_topological_realised: " << topological.realisation.realised << '\n'
        << "combined_topological_refused: " << topological.realisation.refused << '\n';
    for (const auto& [reason, count] : hand_off.left_by_reason) {
      out << "combined_topological_left: " << count << ' ' << reason << '\n';
    }
  }
  out << "combined_hand_off_kept: " << (hand_off.kept ? "yes" : "no") << '\n'
      << "combined_connections_final: " << result.connections_final << '\n';
}

// Adds the colon itself, so keys are passed without one. An empty list prints nothing, which is
// why callers need no test of their own.
void PrintLines(std::ostream& out, std::string_view key, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) out << key << ": " << text << '\n';
}

void PrintPlaneAndPins(std::ostream& out, const pipeline::CombinedRoutingResult& result) {
  const pipeline::FanoutReport& fanout = pipeline::ReportOr(result.fanout);
  // Plane fanout and pin joins are separate optionals, so either can be reported without the
  // other.
  if (const auto& plane = fanout.plane_fanout) {
    out << "fanout_pads: " << plane->fanned.size() << " of " << plane->tried
        << " SMD pad(s) of poured nets given a via to their plane";
    if (plane->already_joined != 0) out << ", " << plane->already_joined << " already joined by their net's copper";
    out << '\n';
    PrintLines(out, "fanout_refused", plane->refused);
    PrintLines(out, "fanout_no_plane", plane->no_plane);
  }
  if (const auto& pins = fanout.package_pin_join) {
    out << "package_pin_joins: " << pins->joined << " joined, " << pins->not_legal << " not legal\n";
  }
}

void PrintGridArrayFanout(std::ostream& out, const routing::GridArrayFanoutResult& fanout) {
  out << "fanout_bga: " << fanout.vias_in_balls << " via(s) in balls of " << fanout.arrays << " array(s); "
      << fanout.mount_layer_balls << " ball(s) escape on the mount layer, " << fanout.no_via_needed
      << " need no via, " << fanout.refusals.size() << " refused\n";
  // The second line belongs to boards where dogbones were used, and repeats the via count so that
  // it can be read alone.
  if (fanout.dogbones != 0) {
    out << "fanout_bga_dogbone: " << fanout.dogbones << " dogbone(s) between four balls, " << fanout.vias_in_balls
        << " via(s) in balls; " << fanout.thin_webs
        << " hole web(s) under IPC-2221A's 0.5 mm where the two kinds meet";
    // The smallest web is shown only when a thin one was counted.
    if (fanout.thin_webs != 0) out << ", smallest " << fanout.smallest_web << " nm";
    out << '\n';
  }
  PrintLines(out, "fanout_bga_refused", fanout.refusals);
  if (fanout.idle_dropped != 0) out << "fanout_bga_idle_dropped: " << fanout.idle_dropped << " via(s) no route reached\n";
}

void PrintFinePitch(std::ostream& out, const routing::FinePitchFanoutResult& fanout) {
  out << "fanout_fine_pitch: " << fanout.fanouts.size() << " of " << fanout.pads << " pad(s) of " << fanout.packages
      << " package(s) given a via (" << fanout.under_body << " under the body, " << fanout.outward << " outward), "
      << fanout.refusals.size() << " refused; " << fanout.idle_vias_dropped << " via(s) no route used, "
      << fanout.idle_necks_dropped << " neck(s) and " << fanout.access_stubs_dropped
      << " access stub(s) dropped at the end\n";
  PrintLines(out, "fanout_fine_pitch_refused", fanout.refusals);
}

// The number of dropped stubs is a parameter of its own because it is kept in the fanout report,
// not in the escape result.
void PrintGridArrayEscape(std::ostream& out, const routing::GridArrayEscapeResult& escape,
                          std::uint64_t idle_dropped) {
  out << "escape_bga: " << escape.stub_count << " stub(s) for " << escape.balls << " ball(s) of " << escape.packages
      << " array(s) at " << escape.track_width << " nm wide, " << escape.clearance << " nm clear, "
      << escape.traces_per_lane << " trace(s) per lane; " << escape.balls_needing_none << " need none, "
      << escape.refusals.size() << " refused, " << escape.full_width_ends << " wide net(s) ended at full width\n";
  PrintLines(out, "escape_bga_capacity", escape.capacity_notes);
  // The map keeps its layers in name order.
  for (const auto& [layer, stubs] : escape.stubs_per_layer) out << "escape_bga_layer: " << layer << ' ' << stubs << '\n';
  // Either count brings out the line, and then both are printed, so one of them can read 0.
  if (escape.lanes_closed != 0 || escape.stubs_on_other_lane != 0) {
    out << "escape_bga_lanes: " << escape.lanes_closed << " lane(s) closed by copper already there, "
        << escape.stubs_on_other_lane << " stub(s) drawn on another lane\n";
  }
  PrintLines(out, "escape_bga_refused", escape.refusals);
  if (idle_dropped != 0) out << "escape_bga_idle_dropped: " << idle_dropped << " stub(s) no route reached\n";
}

// The plane and pin lines come first, then the grid array, fine pitch, escape and neck sections,
// each only if its optional is set.
void PrintPackageStages(std::ostream& out, const pipeline::CombinedRoutingResult& result) {
  PrintPlaneAndPins(out, result);
  const pipeline::FanoutReport& fanout = pipeline::ReportOr(result.fanout);
  if (fanout.grid_array_fanout) PrintGridArrayFanout(out, *fanout.grid_array_fanout);
  if (fanout.fine_pitch_fanout) PrintFinePitch(out, *fanout.fine_pitch_fanout);
  if (fanout.grid_array_escape) PrintGridArrayEscape(out, *fanout.grid_array_escape, fanout.escape_idle_dropped);
  if (const auto& neck = fanout.pad_neck_escape) {
    out << "neck_escape: " << neck->necked << " of " << neck->pads
        << " pad(s) their net's width cannot leave given a neck where the board's rule admits one, "
        << neck->refusals.size() << " refused\n";
    PrintLines(out, "neck_escape_refused", neck->refusals);
  }
}

void PrintShove(std::ostream& out, const pipeline::CombinedRoutingResult& result) {
  const pipeline::ShoveReport& shove = pipeline::ReportOr(result.shove);
  const pipeline::RipUpReport& rip_up = pipeline::ReportOr(result.rip_up);
  // The tidied counts come from the rip-up report although they are printed with the shove lines.
  out << "combined_rip_up_tidied: " << rip_up.tidied_tracks << " track(s), " << rip_up.tidied_vias
      << " via(s)\n"
      << "combined_shoved: " << shove.placed << " of " << shove.attempt_count
      << " attempt(s) placed, moving " << shove.moved_conductors << " conductor(s) and "
      << shove.moved_vias << " via(s)\n";
  for (const pipeline::CombinedShoveAttempt& attempt : shove.attempts) {
    out << "combined_shove_attempt: net " << attempt.net << " from " << attempt.from.x << ',' << attempt.from.y
        << " to " << attempt.to.x << ',' << attempt.to.y << " on ";
    // An empty layer list would leave the line ending after " on ", so words stand in for the
    // names.
    if (attempt.layers.empty()) out << "no common layer";
    for (std::size_t index = 0; index < attempt.layers.size(); ++index) {
      // The separator goes before each name but the first, so F.Cu and B.Cu print as "F.Cu, B.Cu"
      // with no comma left at the end.
      out << (index > 0 ? ", " : "") << attempt.layers[index];
    }
    out << ": ";
    if (attempt.placed) {
      out << "placed on " << attempt.placed_layer << ", moving " << attempt.moved_conductors << " conductor(s)";
      if (attempt.moved_vias != 0) out << " and " << attempt.moved_vias << " via(s)";
    } else {
      out << "refused: " << attempt.refusal;
    }
    out << ", maximum rank " << attempt.maximum_rank << '\n';
  }
  // The first number is the shove report's own; the second is the final count of the whole result,
  // the same one the hand-off section prints.
  out << "combined_shove_board: " << shove.connections_before << " -> " << result.connections_final
      << " connection(s)\n";
}

// Writes a blank before each number, so callers end their label without one and an empty list
// leaves no trace.
void PrintNets(std::ostream& out, const std::vector<std::int32_t>& nets) {
  for (const std::int32_t net : nets) out << ' ' << net;
}

// Fixed notation, one digit after the point, whatever the stream's locale.
std::string OneDecimal(double seconds) {
  // 12.34 gives "12.3". to_chars adds no terminating zero, so the string is built from the
  // returned end. A value whose fixed form does not fit in 64 characters sets the error and gives
  // "0.0".
  std::array<char, 64> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed, 1);
  if (error != std::errc{}) return "0.0";
  return std::string(text.data(), end);
}

// Builds one line from left to right: what was wanted and what it cost, then optional parts where
// they apply, and last whether the attempt was kept or why it was refused.
void PrintRipUpAttempt(std::ostream& out, const pipeline::CombinedRipUpAttempt& attempt) {
  out << "combined_rip_up_attempt: wanted net " << attempt.wanted_net << ", blocker net(s)";
  PrintNets(out, attempt.blocker_nets);
  out << ", depth " << attempt.depth << ", " << attempt.joined_before << " -> " << attempt.joined_after
      << " relative connection(s), unresolved " << attempt.open_before << " -> " << attempt.open_after;
  if (attempt.cut_tracks != 0 || attempt.bridge_tried) {
    // Three states come from two flags, and bridged counts only if a bridge was tried. Three cut
    // tracks without a try print "cut tracks 3, bridge not attempted".
    const char* bridge = !attempt.bridge_tried ? "not attempted" : attempt.bridged ? "routed" : "refused";
    out << ", cut tracks " << attempt.cut_tracks << ", bridge " << bridge;
    if (!attempt.bridge_refusal.empty()) out << " (" << attempt.bridge_refusal << ')';
  }
  if (!attempt.joint.empty()) out << ", joint " << attempt.joint;
  if (!attempt.displaced_nets.empty()) {
    out << ", regressed net(s)";
    PrintNets(out, attempt.displaced_nets);
  }
  if (attempt.accepted) {
    out << ", kept\n";
  } else {
    out << ", refused: " << attempt.refusal << '\n';
  }
}

void PrintRipUp(std::ostream& out, const pipeline::CombinedRoutingResult& result) {
  const pipeline::RipUpReport& rip_up = pipeline::ReportOr(result.rip_up);
  // Counts accepted attempts, which is a different number from the kept transactions printed
  // beside it.
  const auto on_path = static_cast<std::uint64_t>(
      std::count_if(rip_up.attempts.begin(), rip_up.attempts.end(),
                    [](const pipeline::CombinedRipUpAttempt& attempt) { return attempt.accepted; }));
  out << "combined_rip_up_repeated: " << rip_up.repeated << '\n'
      << "combined_rip_up: " << rip_up.kept << " transaction(s) kept; " << on_path << " of "
      << rip_up.steps << " step(s) on accepted path(s)\n"
      << "combined_rip_up_passes: " << rip_up.passes << " pass(es), the last at queue depth "
      << rip_up.last_depth << '\n'
      << "combined_rip_up_rounds: " << rip_up.rounds << " round(s) on " << rip_up.worker_count
      << " worker(s); " << rip_up.speculative_used << " speculative result(s) used, " << rip_up.speculative_discarded
      << " discarded after a kept transaction, " << rip_up.searched_again << " searched again for a shared position, "
      << rip_up.told_repeated << " refused as repeated without searching again\n";
  // Taken and refused answers are added, so the line appears as soon as there was either kind and
  // stays away from a run without cluster answers.
  if (rip_up.cluster_answers_taken + rip_up.cluster_answers_refused != 0) {
    out << "combined_rip_up_cluster: " << rip_up.cluster_answers_taken << " answer(s) taken from the job folder, "
        << rip_up.cluster_answers_refused << " refused here; " << rip_up.cluster_rounds << " round(s) handed out, "
        << OneDecimal(rip_up.cluster_seconds) << " s until answered\n";
  }
  for (const pipeline::CombinedRipUpAttempt& attempt : rip_up.attempts) PrintRipUpAttempt(out, attempt);
}

}  // namespace

void PrintOpenConnections(std::ostream& out, const pipeline::CombinedRoutingResult& result,
                          const std::vector<routing::Certificate>& certificates) {
  // The list is filtered against the certificates first, so the total printed below counts the
  // entries shown and not the full list in the result.
  const std::vector<const routing::DeadTerminal*> dead = OpenDeadTerminals(result.dead_terminals, certificates);
  for (const routing::DeadTerminal* terminal : dead) {
    out << "combined_dead_terminal: " << DescribeDeadTerminalOfRun(*terminal, result.hand_off.has_value()) << '\n';
  }
  out << "combined_dead_terminals: " << dead.size() << '\n';
  std::map<std::string_view, std::uint64_t> kinds;  // by name, so the line's order is the names'
  for (const routing::Certificate& certificate : certificates) {
    out << "combined_certificate: " << routing::DescribeCertificate(certificate) << '\n';
    // The map's keys are views, so the text behind each kind's name has to outlive the map.
    ++kinds[routing::CertificateKindName(certificate.kind)];
  }
  // The total comes first, then each kind with its own count on the same line; the kinds add up to
  // the total.
  out << "combined_certificates: " << certificates.size();
  for (const auto& [kind, count] : kinds) out << ' ' << kind << ' ' << count;
  out << '\n';
}

// 12 of 12 is complete and 11 of 12 is not. Nothing wanted counts as not complete, so 0 of 0 does
// not pass for a success.
bool CombinedRouteComplete(const pipeline::CombinedRoutingResult& result) {
  return result.connections_wanted != 0 && result.connections_final == result.connections_wanted;
}

void PrintCombinedStages(std::ostream& out, const pipeline::CombinedRoutingResult& result, const Board& before,
                         const std::vector<routing::Certificate>& certificates, bool scoped_check) {
  PrintHookCalls(out, result.hook_calls);
  out << "combined_connections_wanted: " << result.connections_wanted << '\n';
  // These connections are shown apart because the wanted total leaves them out; a route can be
  // complete while this line is present.
  if (result.poured_left != 0) {
    out << "combined_poured_left: " << result.poured_left
        << " connection(s) of declared poured nets their zones do not reach; the pour's, not counted\n";
  }
  // The flag decides only whether the line is printed; the counts are in the result either way.
  if (scoped_check) {
    out << "combined_scoped_validation: " << result.scoped_validation_checks << " check(s), "
        << result.scoped_validation_disagreements << " disagreement(s)\n";
  }
  PrintGrid(out, result, before);
  PrintHandOff(out, result);
  // A complete route skips the dead terminals and certificates, including their total lines, so a
  // missing total does not mean zero was measured.
  if (!CombinedRouteComplete(result)) PrintOpenConnections(out, result, certificates);
  PrintPackageStages(out, result);
  // Asked again here because the pointer is null when no grid result was selected; the cache and
  // tidy figures exist only with one.
  if (const routing::MazeTreeRouteResult* grid = result.grid.Selected()) {
    out << "combined_grid_cache: steps " << grid->cache_step_hits << " remembered, " << grid->cache_step_fills
        << " computed; vias " << grid->cache_via_hits << " remembered, " << grid->cache_via_fills << " computed; "
        << grid->cache_raster_hits << " step(s) certified by the broad phase\n"
        << "combined_grid_tidied: " << grid->tidied_tracks << " track(s), " << grid->tidied_vias << " via(s)\n";
  }
  PrintShove(out, result);
  PrintRipUp(out, result);
}

// Pairs each figure before the trial with the one after it. The lengths come from the search's own
// result, the connections and findings from the trial around it.
void PrintLengthTrial(std::ostream& out, const LengthTrial& trial) {
  const routing::ZivaResult& ziva = trial.ziva;
  out << "ziva_operations: " << ziva.attempted << " attempted, " << ziva.kept << " kept over " << ziva.sweeps
      << " sweep(s)\n"
      << "ziva_reroutes_failed: " << ziva.reroutes_failed << '\n'
      << "ziva_length_nm: " << ziva.length_before_nm << " -> " << ziva.length_after_nm << '\n'
      << "ziva_connections: " << trial.connections_final << " -> " << trial.connections_after << '\n'
      << "ziva_validation_issues: " << trial.findings_before << " -> " << trial.findings_after << '\n';
  PrintLines(out, "ziva_issue", ziva.issues);
}

void PrintCombinedTail(std::ostream& out, const pipeline::CombinedRoutingResult& result) {
  for (const auto& [stage, seconds] : result.stage_seconds) {
    out << "combined_stage_seconds: " << stage << ' ' << OneDecimal(seconds) << '\n';
  }
  // These are totals of the whole result board, not of one stage's additions.
  out << "combined_tracks: " << result.board.tracks.size() << '\n'
      << "combined_vias: " << result.board.vias.size() << '\n';
  PrintLines(out, "combined_note", result.notes);
  // BlockedLines returns finished lines with their own keys, so they are printed as they are and
  // not through PrintLines.
  for (const std::string& line : BlockedLines(result.board, result.grid.config, result.grid.blocking_codes)) {
    out << line << '\n';
  }
}

// The caller decides what complete means. Both lines come from the same flag, so they cannot
// contradict each other.
void PrintCombinedOutcome(std::ostream& out, bool complete) {
  out << "complete: " << (complete ? "yes" : "no") << '\n'
      << "outcome: " << (complete ? "SUCCESS" : "ROUTE_INCOMPLETE") << '\n';
}

}  // namespace router::app
