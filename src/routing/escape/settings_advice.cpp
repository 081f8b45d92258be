/*
 * Turns the refusal codes of a routing run into a ranked list of setting changes with a
 * one-sentence summary, applies a chosen change to a configuration, and picks the nets that may be
 * better poured. The diagnosis works by elimination: codes are tallied in a map, each known code
 * is taken out as its remedies are written, and what remains at the end is reported as unknown.
 * The new values named in the titles are worked out again when a remedy is applied, so the
 * arithmetic in both places has to stay the same.
 */
#include "routing/escape/settings_advice.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/int128.h"

namespace router::routing {
namespace {

// "0.5 mm", "0.25 mm", "1.0 mm", "0.001 mm": the exact decimal, trailing
// zeros dropped down to one digit.
std::string Millimetres(std::int64_t length_nm) {
  // In 128 bits the lowest 64-bit value can be negated without overflow.
  const Int128 value = length_nm;
  const Int128 magnitude = value < 0 ? -value : value;
  std::string fraction = std::to_string(static_cast<std::int64_t>(magnitude % 1000000));
  // The remainder loses its leading zeros as a number, so they are put back before the trailing
  // ones go: 1000 nm gives "1000", then "001000", then "001", and reads 0.001 mm. It has at most
  // six digits, so the count of zeros cannot go below 0.
  fraction.insert(0, 6 - fraction.size(), '0');
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  return (value < 0 ? "-" : "") + std::to_string(static_cast<std::uint64_t>(magnitude / 1000000)) + "." + fraction +
         " mm";
}

// A count of 0 takes the plural. The words may carry a verb, as in "pad is" and "pads are", to
// agree with the count.
std::string Plural(std::uint64_t count, const std::string& singular, const std::string& plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// Reads a count and removes its entry. The removal is what keeps a known code out of the closing
// loop that reports unknown ones. A missing code and a count of 0 both give 0.
std::uint64_t Take(std::map<std::string, std::uint64_t>& counts, const std::string& code) {
  const auto found = counts.find(code);
  if (found == counts.end()) return 0;
  const std::uint64_t count = found->second;
  counts.erase(found);
  return count;
}

// The limit is divided rather than the product tested, since an unsigned product would already
// have wrapped. The factor must not be 0.
std::uint64_t SaturatingProduct(std::uint64_t value, std::uint64_t factor) {
  return value > std::numeric_limits<std::uint64_t>::max() / factor ? std::numeric_limits<std::uint64_t>::max()
                                                                    : value * factor;
}

std::uint64_t SaturatingSum(std::uint64_t value, std::uint64_t more) {
  return value > std::numeric_limits<std::uint64_t>::max() - more ? std::numeric_limits<std::uint64_t>::max()
                                                                  : value + more;
}

// The order of the tests matters: a run without refusals has no automatic remedy either and would
// otherwise get the discouraging text. With 10 refusals, 4 of them unreached and an automatic
// remedy at hand, it reads "6 of 10".
std::string Summary(const SettingsDiagnosis& diagnosis) {
  const std::string refusals = std::to_string(diagnosis.refusals);
  if (diagnosis.refusals == 0) return "Nothing was refused. There is nothing here to fix.";
  if (!diagnosis.AnythingAutomatic()) {
    return "No setting in this panel reaches any of these " + refusals +
           " refusal(s). Routing again with different numbers will spend the same minutes and come back with the "
           "same board.";
  }
  if (diagnosis.unreached == 0) return "Every refusal has a remedy below. Worth another run.";
  return std::to_string(diagnosis.refusals - diagnosis.unreached) + " of " + refusals +
         " refusal(s) have a remedy below; the rest are congestion and will still be there afterwards.";
}

}  // namespace

// False for an empty list.
bool SettingsDiagnosis::AnythingAutomatic() const {
  return std::any_of(remedies.begin(), remedies.end(), [](const Remedy& remedy) { return remedy.automatic; });
}

SettingsDiagnosis DiagnoseRefusalCodes(const std::vector<std::pair<std::string, std::uint64_t>>& codes,
                                       const RoutingConfig& config, const AttemptHistory& history) {
  std::map<std::string, std::uint64_t> counts;
  // Adding up lets the same code appear more than once in the input. The map also orders the codes
  // by name, so the order of the input does not affect the advice.
  for (const auto& [code, count] : codes) counts[code] += count;
  // These two are dropped before the total is taken, so a run with nothing else counts as having
  // no refusals.
  counts.erase("ROUTING_TERMINALS_DISCONNECTED");
  counts.erase("ROUTING_CANCELLED");

  SettingsDiagnosis diagnosis;
  // Summed from the codes and not from the remedies, because one refusal can stand behind two
  // remedies, as blocked terminals do below.
  for (const auto& [code, count] : counts) diagnosis.refusals += count;
  std::vector<Remedy>& remedies = diagnosis.remedies;

  // Two remedies answer the same refusals, both with the full count. Rings are pushed first, and
  // the stable sort keeps them ahead of the grid step, as the second text advises.
  if (const std::uint64_t a = Take(counts, "ROUTING_TERMINAL_ACCESS_BLOCKED"); a > 0) {
    const std::uint64_t rings = config.terminal_access_rings;
    remedies.push_back(
        {RemedySetting::AccessRings,
         "Terminal access rings " + std::to_string(rings) + " to " + std::to_string(SaturatingSum(rings, 4)),
         Plural(a, "pad", "pads") +
             " could not be reached from the grid. Looking further out costs nothing on a connection "
             "that already routes, so this is the cheap one to try first.",
         a, true, false});
    remedies.push_back({RemedySetting::GridStep,
                        "Grid step " + Millimetres(config.grid_step) + " to " + Millimetres(config.grid_step / 2),
                        "The same " + Plural(a, "refusal", "refusals") +
                            ". A lattice cannot land on a pad finer than its own step; on the four-layer test board "
                            "halving took these from 60 to 0. It quadruples the search space, so try the rings first.",
                        a, true, false});
  }
  if (const std::uint64_t b = Take(counts, "ROUTING_EXPANSION_BUDGET_EXHAUSTED"); b > 0) {
    const std::uint64_t expansions = config.maximum_expansions;
    remedies.push_back(
        {RemedySetting::Expansions,
         "Max expansions " + std::to_string(expansions) + " to " + std::to_string(SaturatingProduct(expansions, 4)),
         Plural(b, "connection", "connections") +
             " ran out of budget rather than out of room. A route may well exist; the search was "
             "stopped looking for it. Raising this can only add routes.",
         b, true, false});
  }
  if (const std::uint64_t c = Take(counts, "ROUTING_LAYER_NOT_ENABLED"); c > 0) {
    // The two closing flags are automatic and unreached. Both are false here: a setting does
    // answer these refusals, but ApplyRemedy must leave it alone.
    remedies.push_back({RemedySetting::EnableLayer, "Enable the copper layer those pads are on",
                        Plural(c, "pad is", "pads are") +
                            " on a layer routing was not allowed to use. Whether that was deliberate is yours to "
                            "say, so this one is not applied for you.",
                        c, false, false});
  }
  if (const std::uint64_t d = Take(counts, "ROUTING_NO_PATH"); d > 0) {
    // With at most one attempt since the best result, another order is still worth trying. From
    // two on, the same refusals count as unreached.
    if (history.since_best <= 1) {
      // Four times the attempts made, but at least 8: 1 attempt suggests 8, 3 suggest 12.
      const std::uint64_t passes = std::max<std::uint64_t>(SaturatingProduct(history.attempts, 4), 8);
      remedies.push_back(
          {RemedySetting::RoutingPasses,
           "Routing passes " + std::to_string(history.attempts) + " to " + std::to_string(passes),
           Plural(d, "connection", "connections") +
               " found no legal route on the board as it then stood: copper laid earlier was in the way. No number "
               "in this panel moves that copper. What another attempt changes is the order - the nets that failed "
               "go in front of the ones that crowded them out, and whoever goes first gets the space. It is "
               "reordering rather than rip-up, so it helps on some boards and not on others, and each attempt "
               "costs a full run.",
           d, true, false});
    } else {
      diagnosis.unreached += d;
      remedies.push_back(
          {RemedySetting::None, "Nothing here reaches this any more",
           Plural(d, "connection", "connections") +
               " found no legal route, and reordering has stopped gaining: the last " +
               std::to_string(history.since_best) +
               " attempts did not improve on the best. Every setting in this panel steers a search that only ever "
               "adds copper, so none of them moves what is in the way. What this needs is rip-up and reroute, which "
               "this router cannot yet do. A finer grid with a thinner track sometimes opens a gap that was never "
               "quite wide enough - that is a long shot, not a remedy.",
           d, false, true});
    }
  }
  // Only codes that no Take call asked for are left here. They count as unreached, so the summary
  // cannot claim a remedy for every refusal while one of them is present.
  for (const auto& [code, count] : counts) {
    diagnosis.unreached += count;
    remedies.push_back(
        {RemedySetting::None, "No remedy known for " + code,
         Plural(count, "refusal", "refusals") + " carrying a code this advice has not been taught to read.", count,
         false, true});
  }
  // Remedies that can help come first, then larger counts. Expansions with 30, rings and grid step
  // with 12 each and an unknown code with 50 come out in just that order, the unknown code last
  // despite its count.
  std::stable_sort(remedies.begin(), remedies.end(), [](const Remedy& a, const Remedy& b) {
    if (a.unreached != b.unreached) return !a.unreached;
    return a.refusals > b.refusals;
  });
  // Reads the remedies and the unreached count, so it has to follow everything that adds to
  // either.
  diagnosis.summary = Summary(diagnosis);
  return diagnosis;
}

// Each issue counts as one refusal under its code.
SettingsDiagnosis DiagnoseRefusals(const MazeTreeRouteResult& result, const RoutingConfig& config,
                                   const AttemptHistory& history) {
  std::map<std::string, std::uint64_t> counts;
  for (const RoutingIssue& issue : result.issues) ++counts[issue.code];
  return DiagnoseRefusalCodes({counts.begin(), counts.end()}, config, history);
}

// Works on its own copy, so the caller's configuration stays as it was. A remedy that is not
// automatic returns it untouched.
RoutingConfig ApplyRemedy(RoutingConfig config, const Remedy& remedy) {
  if (!remedy.automatic) return config;
  switch (remedy.setting) {
    case RemedySetting::GridStep:
      // Halving a step below 2000 nm would need a lattice finer than 1000 nm;
      // such a step is left as it is rather than made coarser.
      if (config.grid_step >= 2000) config.grid_step /= 2;
      break;
    case RemedySetting::AccessRings:
      config.terminal_access_rings = SaturatingSum(config.terminal_access_rings, 4);
      break;
    case RemedySetting::Expansions:
      config.maximum_expansions = SaturatingProduct(config.maximum_expansions, 4);
      break;
    // Passes are not changed here: a RoutingPasses remedy is automatic, yet the configuration
    // comes back as it was.
    default:
      break;
  }
  return config;
}

// A net qualifies with at least one failed branch and least_terminals terminals or more; a fully
// routed net is left out however large it is.
std::vector<PourCandidate> NetsWorthPouring(const Board& board, const MazeTreeRouteResult& result,
                                            std::uint64_t least_terminals) {
  std::vector<PourCandidate> candidates;
  for (const NetTreeRouteRecord& record : result.nets) {
    const std::uint64_t terminals = record.intent.terminals.size();
    if (record.failed_branches.empty() || terminals < least_terminals) continue;
    // The name starts as "net 12" for net 12 and is replaced only if the board lists that number,
    // so a candidate always has something to show.
    PourCandidate candidate{record.intent.net_id, "net " + std::to_string(record.intent.net_id), terminals,
                            record.failed_branches.size()};
    const auto named =
        std::find_if(board.nets.begin(), board.nets.end(), [&](const Net& net) { return net.number == candidate.net; });
    if (named != board.nets.end()) candidate.name = named->name;
    candidates.push_back(std::move(candidate));
  }
  // Most failed branches first. Equal counts fall back to the net number, so the order does not
  // hang on the order of the route records.
  std::stable_sort(candidates.begin(), candidates.end(), [](const PourCandidate& a, const PourCandidate& b) {
    if (a.failed_branches != b.failed_branches) return a.failed_branches > b.failed_branches;
    return a.net < b.net;
  });
  return candidates;
}

}  // namespace router::routing
