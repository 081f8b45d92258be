/*
 * Pins down the text made from a routing certificate: the names of its kind and scope, and the
 * single line that joins net, pads, names, detail and counts. Values outside the enums fall back
 * to the same names in both places.
 */
#include "routing/escape/certificate.h"

#include <gtest/gtest.h>

#include <string>

namespace router::routing {
namespace {

TEST(CertificateNames, KindsAndScopesWithTheirFallbacks) {
  struct KindCase {
    std::int32_t value;
    const char* name;
  };
  // 7 and -1 lie past either end of the named values and read as unexplained, like 6 itself.
  const KindCase kinds[] = {{0, "terminal_rule_bound"}, {1, "terminal_walled_in"}, {2, "no_path"},
                            {3, "search_budget"},       {4, "rip_up_sampled"},     {5, "realisation_failed"},
                            {6, "unexplained"},         {7, "unexplained"},        {-1, "unexplained"}};
  for (const KindCase& c : kinds) {
    EXPECT_EQ(CertificateKindName(static_cast<CertificateKind>(c.value)), c.name) << c.value;
  }
  struct ScopeCase {
    std::int32_t value;
    const char* name;
  };
  const ScopeCase scopes[] = {{0, "rule_model"}, {1, "restricted_model"}, {2, "sampled"},
                              {3, "bound_hit"},  {5, "sampled"},          {-3, "sampled"}};
  for (const ScopeCase& c : scopes) EXPECT_EQ(ProofScopeName(static_cast<ProofScope>(c.value)), c.name) << c.value;
}

TEST(DescribeCertificate, OneLineWithDetailAndCounts) {
  Certificate certificate;
  certificate.net_name = "VCC";
  certificate.from_pad = "U1:1";
  certificate.to_pad = "U2:3";
  certificate.objects = {"U1:1", "GND"};  // not part of the line
  // Kind and scope are unset here, so their defaults show. Without detail or counts the line ends
  // after the scope, with no trailing separator.
  EXPECT_EQ(DescribeCertificate(certificate), "net \"VCC\" U1:1 -> U2:3: unexplained (sampled)");

  certificate.kind = CertificateKind::TerminalRuleBound;
  certificate.scope = ProofScope::RestrictedModel;
  certificate.detail = "U1:1 VCC: no way out";
  // Counts print in the order given, and a negative value is written as it stands.
  certificate.counts = {{"width_nm", 200000}, {"nearest_gap_nm", -1}};
  EXPECT_EQ(DescribeCertificate(certificate),
            "net \"VCC\" U1:1 -> U2:3: terminal_rule_bound (restricted_model): U1:1 VCC: no way out; width_nm 200000; "
            "nearest_gap_nm -1");

  Certificate odd;
  odd.kind = static_cast<CertificateKind>(7);
  odd.scope = static_cast<ProofScope>(5);
  // Empty pad names keep their surrounding spaces, hence the two before the arrow.
  EXPECT_EQ(DescribeCertificate(odd), "net \"\"  -> : unexplained (sampled)");
}

}  // namespace
}  // namespace router::routing
