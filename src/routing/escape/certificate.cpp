/*
 * Turns certificates for open connections into text: each enumerator maps to a fixed word, and
 * DescribeCertificate joins those words with the net, the pads and the evidence.
 */
#include "routing/escape/certificate.h"

#include <string>
#include <string_view>

namespace router::routing {

std::string_view CertificateKindName(CertificateKind kind) {
  switch (kind) {
    case CertificateKind::TerminalRuleBound:
      return "terminal_rule_bound";
    case CertificateKind::TerminalWalledIn:
      return "terminal_walled_in";
    case CertificateKind::NoPath:
      return "no_path";
    case CertificateKind::SearchBudget:
      return "search_budget";
    case CertificateKind::RipUpSampled:
      return "rip_up_sampled";
    case CertificateKind::RealisationFailed:
      return "realisation_failed";
    // Breaking out shares the fallback below with values off the list; with no default label, a
    // compiler that warns about unhandled enumerators can point here when one is added.
    case CertificateKind::Unexplained:
      break;
  }
  return "unexplained";
}

std::string_view ProofScopeName(ProofScope scope) {
  switch (scope) {
    case ProofScope::RuleModel:
      return "rule_model";
    case ProofScope::RestrictedModel:
      return "restricted_model";
    case ProofScope::BoundHit:
      return "bound_hit";
    case ProofScope::Sampled:
      break;
  }
  return "sampled";
}

std::string DescribeCertificate(const Certificate& certificate) {
  std::string line = "net \"" + certificate.net_name + "\" " + certificate.from_pad + " -> " + certificate.to_pad +
                     ": " + std::string(CertificateKindName(certificate.kind)) + " (" +
                     std::string(ProofScopeName(certificate.scope)) + ")";
  if (!certificate.detail.empty()) line += ": " + certificate.detail;
  // Counts follow in the producer's order, with or without a detail: a count named "walls" with
  // value 3 adds "; walls 3".
  for (const NamedCount& count : certificate.counts) line += "; " + count.name + " " + std::to_string(count.value);
  return line;
}

}  // namespace router::routing
