/*
 * Turns what a routing run recorded into one certificate for each airwire still open on the final
 * board. The overload for a whole result gathers pointers into it, adds a diagnosis of the grid
 * stage, and passes them to the overload that does the work. There each connection is explained by
 * the first evidence found: a dead terminal, rip-up attempts, the grid stage's code, unplaced
 * shoves, or else nothing. The finished list can then filter the dead terminals or go out as trace
 * events.
 */
#include "app/verbs/certificates.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace router::app {
namespace {

using routing::Certificate;
using routing::CertificateKind;
using routing::ProofScope;
using std::to_string;

// The tallies of the rip-up attempts on one connection's net.
struct RipUpSummary {
  std::int64_t attempts = 0;
  // The greatest depth of any attempt, not a sum.
  std::int64_t depth = 0;
  std::int64_t kept = 0;
  // Each attempt that was not accepted lands in exactly one of the four refused tallies, so kept
  // plus these four equals attempts.
  std::int64_t refused_repeated = 0;
  std::int64_t refused_displaced = 0;
  std::int64_t refused_no_gain = 0;
  std::int64_t refused_validation = 0;
  std::vector<std::int32_t> nets;  // the other nets cut, each once, as first seen
  std::string validation_text;     // of the last attempt that failed exact validation
};

std::string NetName(const Board& board, std::int32_t net) {
  for (const Net& item : board.nets) {
    if (item.number == net) return item.name;
  }
  // A number the board doesn't list still gets a readable name, such as "net 7".
  return "net " + to_string(net);
}

std::int64_t Signed(std::uint64_t value) {
  // Clamps before the cast, so a count above INT64_MAX stays at that maximum instead of turning
  // negative.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX));
}

// Matches by net only, as the attempts are compared on wanted_net alone. Two open connections of
// one net therefore get the same tally.
RipUpSummary Tally(const std::vector<pipeline::CombinedRipUpAttempt>& attempts, std::int32_t net) {
  RipUpSummary summary;
  for (const pipeline::CombinedRipUpAttempt& attempt : attempts) {
    if (attempt.wanted_net != net) continue;
    ++summary.attempts;
    summary.depth = std::max(summary.depth, Signed(attempt.depth));
    // Nets cut are gathered from accepted and refused attempts alike.
    for (const std::int32_t cut : attempt.blocker_nets) {
      if (std::find(summary.nets.begin(), summary.nets.end(), cut) == summary.nets.end()) summary.nets.push_back(cut);
    }
    const std::string_view refusal = attempt.refusal;
    // The order of the tests decides the tally: acceptance comes before the refusal text, and a
    // text that holds both "displaced net" and "failed exact validation" counts as displaced. The
    // phrases must match the wording of whoever fills in the refusal.
    if (attempt.accepted) {
      ++summary.kept;
    } else if (refusal.starts_with("repeated position")) {
      ++summary.refused_repeated;
    } else if (refusal.find("displaced net") != std::string_view::npos) {
      ++summary.refused_displaced;
    } else if (refusal.find("failed exact validation") != std::string_view::npos) {
      ++summary.refused_validation;
      summary.validation_text = attempt.refusal;
    } else {
      // Takes each refusal that none of the phrases above matched, whatever its text says.
      ++summary.refused_no_gain;
    }
  }
  return summary;
}

bool SameEnds(const routing::UnroutedConnection& a, const routing::UnroutedConnection& b) {
  // A connection has no direction, so A to B equals B to A; the two diagnoses may list the pads
  // either way round.
  return (a.from_pad == b.from_pad && a.to_pad == b.to_pad) || (a.from_pad == b.to_pad && a.to_pad == b.from_pad);
}

// Translates the grid stage's code into a kind and a scope. Only an exhausted budget gives
// BoundHit, because there the search stopped at its limit; the other codes count as proof within
// the restricted model.
void FromGrid(Certificate& certificate, const routing::UnroutedConnection& grid) {
  if (grid.code == "ROUTING_TERMINAL_ACCESS_BLOCKED") {
    certificate.kind = CertificateKind::TerminalWalledIn;
    certificate.scope = ProofScope::RestrictedModel;
  } else if (grid.code == "ROUTING_NO_PATH") {
    certificate.kind = CertificateKind::NoPath;
    certificate.scope = ProofScope::RestrictedModel;
  } else if (grid.code == "ROUTING_EXPANSION_BUDGET_EXHAUSTED") {
    certificate.kind = CertificateKind::SearchBudget;
    certificate.scope = ProofScope::BoundHit;
  } else {
    // Any code not named above ends here, including one added later.
    certificate.kind = CertificateKind::RealisationFailed;
    certificate.scope = ProofScope::RestrictedModel;
  }
  certificate.detail = "the grid stage said " + grid.code;
  // At most three blockers become objects, while the detail below names just the first, for
  // example "the grid stage said ROUTING_NO_PATH, met GND (4 conductor(s))".
  for (std::size_t i = 0; i < grid.blockers.size() && i < 3; ++i) certificate.objects.push_back(grid.blockers[i].name);
  if (!grid.blockers.empty()) {
    const routing::BlockingNet& first = grid.blockers.front();
    certificate.detail += std::string(", ") + (grid.blockers_met ? "met" : "beside") + " " + first.name + " (" +
                          to_string(first.conductors) + " conductor(s))";
  }
  certificate.counts.push_back({"conductors_across", Signed(grid.conductors_across)});
}

void FromRipUps(Certificate& certificate, const RipUpSummary& summary, const Board& board,
                const routing::UnroutedConnection* grid) {
  // True when each refusal was a failed validation. Kept attempts don't change this: 5 attempts
  // with 2 kept and 3 failing validation still give RealisationFailed, while one further refusal
  // for no gain gives RipUpSampled.
  const bool validation_only = summary.refused_validation > 0 && summary.refused_repeated == 0 &&
                               summary.refused_displaced == 0 && summary.refused_no_gain == 0;
  certificate.kind = validation_only ? CertificateKind::RealisationFailed : CertificateKind::RipUpSampled;
  certificate.scope = validation_only ? ProofScope::RestrictedModel : ProofScope::Sampled;
  for (const std::int32_t net : summary.nets) certificate.objects.push_back(NetName(board, net));
  // Replaces the whole list of counts, so anything meant to be added must be pushed after this
  // call.
  certificate.counts = {{"rip_up_attempts", summary.attempts},     {"rip_up_depth", summary.depth},
                        {"rip_up_kept", summary.kept},             {"refused_repeated", summary.refused_repeated},
                        {"refused_displaced", summary.refused_displaced},
                        {"refused_no_gain", summary.refused_no_gain},
                        {"refused_validation", summary.refused_validation}};
  if (validation_only) {
    // Quotes the last validation failure, which Tally kept by overwriting the earlier ones.
    certificate.detail = summary.validation_text;
  } else {
    certificate.detail = "the rip-up tried " + to_string(summary.attempts) + " transaction(s) on this net to depth " +
                         to_string(summary.depth) + " without closing it";
    if (!summary.nets.empty()) {
      certificate.detail += ", cutting " + NetName(board, summary.nets.front());
      // The first net is named and the rest are counted: with three nets cut, the text ends in
      // "and 2 other net(s)".
      if (summary.nets.size() > 1) certificate.detail += " and " + to_string(summary.nets.size() - 1) + " other net(s)";
    }
  }
  // The rip-up evidence leads, but the grid's code is still passed on when the grid stage had this
  // connection open too.
  if (grid != nullptr) certificate.detail += "; the grid stage said " + grid->code;
}

}  // namespace

std::string DescribeDeadTerminalOfRun(const routing::DeadTerminal& terminal, bool hand_off_ran) {
  std::string text = routing::DescribeDeadTerminal(terminal);
  if (!hand_off_ran) text += "; the hand-off, which routes off the grid, was switched off";
  return text;
}

// The returned pointers refer to elements of dead_terminals, so that vector must outlive them and
// not be resized meanwhile.
std::vector<const routing::DeadTerminal*> OpenDeadTerminals(const std::vector<routing::DeadTerminal>& dead_terminals,
                                                            const std::vector<Certificate>& certificates) {
  std::vector<const routing::DeadTerminal*> open;
  for (const routing::DeadTerminal& terminal : dead_terminals) {
    const bool leaves_open = std::any_of(certificates.begin(), certificates.end(), [&](const Certificate& c) {
      // Net and pad must both match, and the pad may be either end of the open connection.
      return c.net_id == terminal.net_id && (c.from_pad == terminal.pad || c.to_pad == terminal.pad);
    });
    if (leaves_open) open.push_back(&terminal);
  }
  return open;
}

std::vector<Certificate> CertifyOpenConnections(const CertificateInputs& inputs) {
  std::vector<Certificate> certificates;
  if (inputs.board == nullptr || inputs.config == nullptr) return certificates;
  const Board& board = *inputs.board;
  // The list of open connections comes from the board itself; the other inputs only explain its
  // entries and can't add or remove any.
  const routing::UnroutedDiagnosis diagnosis = routing::DiagnoseBoardAirwires(board, *inputs.config, 0);
  for (const routing::UnroutedConnection& connection : diagnosis.connections) {
    Certificate certificate;
    certificate.net_id = connection.net_id;
    certificate.net_name = connection.net_name;
    certificate.from_pad = connection.from_pad;
    certificate.to_pad = connection.to_pad;
    certificate.from = connection.from;
    certificate.to = connection.to;

    // A dead terminal outranks the other evidence. The first one that matches either end is used,
    // even if both ends are dead.
    const routing::DeadTerminal* dead = nullptr;
    if (inputs.dead_terminals != nullptr) {
      for (const routing::DeadTerminal& terminal : *inputs.dead_terminals) {
        if (terminal.net_id == connection.net_id &&
            (terminal.pad == connection.from_pad || terminal.pad == connection.to_pad)) {
          dead = &terminal;
          break;
        }
      }
    }
    if (dead != nullptr) {
      certificate.kind = CertificateKind::TerminalRuleBound;
      certificate.scope = ProofScope::RestrictedModel;
      certificate.objects.push_back(dead->pad);
      // The nearest pad and its gap are reported only if one was found, so the number of objects
      // and counts varies.
      if (dead->has_nearest) {
        certificate.objects.push_back(dead->nearest_pad);
        certificate.counts.push_back({"nearest_gap_nm", dead->nearest_gap_nm});
      }
      certificate.counts.push_back({"width_nm", dead->width_nm});
      certificate.counts.push_back({"clearance_nm", dead->clearance_nm});
      certificate.detail = DescribeDeadTerminalOfRun(*dead, inputs.hand_off_ran);
      certificates.push_back(std::move(certificate));
      // Leaves the rip-up, grid and shove records unread for this connection.
      continue;
    }

    // Absent rip-up records give zero attempts, which lets the choice below fall through to the
    // grid or the shoves.
    const RipUpSummary summary = inputs.rip_ups != nullptr ? Tally(*inputs.rip_ups, connection.net_id) : RipUpSummary{};
    const routing::UnroutedConnection* grid = nullptr;
    if (inputs.grid_unrouted != nullptr) {
      for (const routing::UnroutedConnection& candidate : *inputs.grid_unrouted) {
        if (candidate.net_id == connection.net_id && SameEnds(candidate, connection)) {
          grid = &candidate;
          break;
        }
      }
    }
    std::int64_t shoves = 0;
    if (inputs.shoves != nullptr) {
      for (const pipeline::CombinedShoveAttempt& shove : *inputs.shoves) {
        // Counts only shoves that placed nothing. These records are matched on their from and to
        // values, in either direction, rather than on pad names.
        if (shove.net == connection.net_id && !shove.placed &&
            ((shove.from == connection.from && shove.to == connection.to) ||
             (shove.from == connection.to && shove.to == connection.from))) {
          ++shoves;
        }
      }
    }
    // The grid's word stands alone only when no rip-up was tried on the net; otherwise FromRipUps
    // adds it to its own text.
    if (grid != nullptr && summary.attempts == 0) {
      FromGrid(certificate, *grid);
    } else if (summary.attempts > 0) {
      FromRipUps(certificate, summary, board, grid);
    } else if (shoves > 0) {
      // Failed shoves share the kind and scope of sampled rip-ups; the count's name,
      // "shove_attempts", tells them apart.
      certificate.kind = CertificateKind::RipUpSampled;
      certificate.scope = ProofScope::Sampled;
      certificate.counts.push_back({"shove_attempts", shoves});
      certificate.detail = "the shove tried " + to_string(shoves) + " attempt(s) and placed nothing";
    } else {
      certificate.kind = CertificateKind::Unexplained;
      certificate.scope = ProofScope::Sampled;
      certificate.detail = "no stage recorded a refusal for this connection";
      // With no stage to quote, the first blocker from the board's own diagnosis is given as a
      // hint, and the kind stays Unexplained.
      if (!connection.blockers.empty()) {
        certificate.objects.push_back(connection.blockers.front().name);
        certificate.counts.push_back({"conductors_across", Signed(connection.conductors_across)});
      }
    }
    certificates.push_back(std::move(certificate));
  }
  return certificates;
}

std::vector<Certificate> CertifyOpenConnections(const pipeline::CombinedRoutingResult& result) {
  CertificateInputs inputs;
  inputs.board = &result.board;
  inputs.config = &result.grid.config;
  inputs.dead_terminals = &result.dead_terminals;
  // These addresses are used until the call at the end, so ReportOr has to return a reference to
  // something that outlives this statement.
  inputs.rip_ups = &pipeline::ReportOr(result.rip_up).attempts;
  inputs.shoves = &pipeline::ReportOr(result.shove).attempts;
  inputs.hand_off_ran = result.hand_off.has_value();
  // Declared outside the if because inputs points at its connections until the certificates are
  // built.
  routing::UnroutedDiagnosis grid;
  // Without a selected grid result, grid_unrouted stays null and no grid evidence is used.
  if (const routing::MazeTreeRouteResult* selected = result.grid.Selected()) {
    grid = routing::DiagnoseUnrouted(result.board, *selected, result.grid.config, 0);
    inputs.grid_unrouted = &grid.connections;
  }
  return CertifyOpenConnections(inputs);
}

void EmitCertificates(const routing::RoutingTraceContext* context, const std::vector<Certificate>& certificates) {
  if (context == nullptr) return;
  const auto count = [](std::string name, std::int64_t value) {
    // Trace counts are unsigned, so a negative value is sent as 0; cast directly, -1 would become
    // 18446744073709551615.
    return routing::TraceCount(std::move(name), value < 0 ? 0 : static_cast<std::uint64_t>(value));
  };
  for (const Certificate& certificate : certificates) {
    context->Emit(routing::TraceEvent::CertificateIssued, [&](routing::RoutingTraceEnvelope& envelope) {
      // The decision is the same for each certificate; the kind travels in reason_code.
      envelope.decision = routing::TraceDecision::Refused;
      envelope.reason_code = std::string(routing::CertificateKindName(certificate.kind));
      // This assignment replaces the field list, so it must come before the pushes below. Each
      // object becomes a field of its own under the repeated name "object", and the detail goes
      // last.
      envelope.fields = {routing::TraceText("scope", std::string(routing::ProofScopeName(certificate.scope))),
                         routing::TraceText("net", certificate.net_name), count("net_id", certificate.net_id),
                         routing::TraceText("from_pad", certificate.from_pad),
                         routing::TraceText("to_pad", certificate.to_pad)};
      for (const std::string& object : certificate.objects) envelope.fields.push_back(routing::TraceText("object", object));
      for (const routing::NamedCount& named : certificate.counts) envelope.fields.push_back(count(named.name, named.value));
      envelope.fields.push_back(routing::TraceText("detail", certificate.detail));
    });
  }
}

}  // namespace router::app
