/*
 * Holds the usage text of the command line and the fallback command that prints it.
 * RunLegacyCommand takes the text from LegacyUsageText, writes it to the error stream and returns
 * a failure code, whatever words it is given. Neither function keeps state, so they can be called
 * in any order and more than once.
 */
#include "app/legacy_cli.h"

namespace router::app {

std::string_view LegacyUsageText() {
  // The adjacent literals are joined into one string at compile time, so each needs its own line
  // feed or two lines of the usage run together. The continuation lines carry their indent inside
  // the literal, which keeps the options aligned under their verb.
  static constexpr std::string_view kUsage =
      "usage: quorvel_cli <board.kicad_pcb>\n"
      "       quorvel_cli [--here | --via-agent] <verb> ...  (routing verbs run on an agent unless --here)\n"
      "       quorvel_cli --route-board <board.kicad_pcb> --output <routed.kicad_pcb>\n"
      "                  [--curves off|prefer|require] [--curve-radius <nm>]\n"
      "                  [--angle-policy orthogonal|octilinear|any]\n"
      "                  [--allow-vias-on-pads]\n"
      "                  [--pattern-routing] [--no-diagonal-search]\n"
      "                  [--minimise-vias] [--per-branch-45-cleanup]\n"
      "                  [--fine-grid-retries 0..4]\n"
      "                  [--access-rings 0..32]\n"
      "                  [--passes <n>] [--attempt-workers 0..8]\n"
      "                  [--hand-over-residue] [--progress]\n"
      "                  [--explain-unrouted]\n"
      "                  [--variants] [--variant-via-costs <nm,nm,...>]\n"
      "                  [--trace-output <run.rtrace.jsonl>] [--trace-level <level>]\n"
      "                  [--trace-max-events <n>] [--trace-max-bytes <n>] [--trace-required]\n"
      "       quorvel_cli --trace-validate|--trace-inspect <run.rtrace.jsonl>\n"
      "       quorvel_cli --trace-summary <run.rtrace.jsonl> [--output <summary.json>]\n"
      "       quorvel_cli --trace-compare <a.rtrace.jsonl> <b.rtrace.jsonl> [--allow-incompatible]\n"
      "       quorvel_cli --trace-replay <run.rtrace.jsonl> [--at <sequence>]\n"
      "       quorvel_cli --route-topological <board.kicad_pcb>\n"
      "                  [--angle-policy orthogonal|octilinear|any]\n"
      "                  [--allow-vias-on-pads]\n"
      "                  [--diagnose-coupled-realisation]\n"
      "                  [--diagnose-layer-feedback]\n"
      "                  [--diagnose-via-relaxation]\n"
      "                  [--spread-layer-change-vias]\n"
      "                  [--spread-layer-change-vias-across-portals]\n"
      "                  [--topological-iterations <1..64>]\n"
      "                  [--trace-output <run.rtrace.jsonl>] [--trace-level <level>]\n"
      "       quorvel_cli --route-combined <board.kicad_pcb>\n"
      "                  [--allow-vias-on-pads]\n"
      "                  [--skip-shove]\n"
      "                  [--rip-up-only --rip-up-target-net id]\n"
      "                  [--rip-up-completion] [--rip-up-local-runs]\n"
      "                  [--rip-up-target-net id] [--rip-up-blocker-rank rank]\n"
      "                  [--rip-up-victim-count count] [--source <unrouted.kicad_pcb>]\n"
      "                  [--rip-up-queue-depth 1..8] [--rip-up-queue-branching 1..8]\n"
      "                  [--rip-up-queue-capacity 1..32]\n"
      "                  [--output <routed.kicad_pcb>]\n"
      "       quorvel_cli --optimise-board <routed.kicad_pcb>\n"
      "                  --source <unrouted.kicad_pcb> --output <optimised.kicad_pcb>\n"
      "                  [--angle-policy orthogonal|octilinear|any]\n"
      "                  [--allow-vias-on-pads]\n"
      "       quorvel_cli --route <net-name> <board.kicad_pcb>\n"
      "       quorvel_cli --topology <net-name> <board.kicad_pcb>\n"
      "       quorvel_cli --compare <net-name> <board.kicad_pcb>\n"
      "       quorvel_cli --challenge <board.kicad_pcb>\n"
      "       quorvel_cli --tree-challenge <board.kicad_pcb>\n"
      "       quorvel_cli --optimize-tree <board.kicad_pcb>\n"
      "       quorvel_cli --cleanup-tree <board.kicad_pcb>\n";
  // The view points at a string literal, which lives as long as the program, so callers may keep
  // it without copying.
  return kUsage;
}

// The words are not looked at, so an empty command line, a known verb and a misspelt one all end
// the same way. A command that has to do real work must therefore be handled before this call.
int RunLegacyCommand(const CliWords& words, std::ostream& out, std::ostream& err) {
  (void)words;
  (void)out;
  // The text goes to `err` and `out` stays untouched, so a script that captures the normal output
  // receives nothing it could mistake for a result.
  err << LegacyUsageText();
  // Not zero, so a shell or a calling script sees the command as failed even though the usage was
  // printed.
  return 2;
}

}  // namespace router::app
