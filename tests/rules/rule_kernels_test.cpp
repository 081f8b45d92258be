/*
 * Pins the catalogue of rule kernels, the fixed list that names each kernel, its parameters and
 * the finding codes it answers for. One test walks the whole list for counts, uniqueness and
 * ordering; the others check the exact lookups by name and by code, the display names of the
 * enums, and that threads share a single catalogue. The lookups return pointers into that list, so
 * several checks compare addresses.
 */
#include "rules/rule_kernels.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string_view>
#include <thread>

namespace router::rules {
namespace {

TEST(RuleKernels, CatalogueHasItsShape) {
  const std::vector<KernelSchema>& kernels = Kernels();
  // Stops the test on a mismatch, since the checks below rely on positions in the list.
  ASSERT_EQ(kernels.size(), 74u);
  EXPECT_EQ(kernels.front().name, "trace_width");
  EXPECT_EQ(kernels.back().name, "rip_up_search");

  std::size_t parameters = 0;
  std::size_t codes = 0;
  std::size_t kernels_with_codes = 0;
  std::set<std::string_view> names;
  std::set<std::string_view> all_codes;
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    const KernelSchema& kernel = kernels[i];
    SCOPED_TRACE(kernel.name);
    // Position decides the kind: indexes 0 to 30 are hard and the remaining 43 are weighted. A new
    // hard kernel has to go before index 31, and the bounds here must move with it.
    EXPECT_EQ(kernel.kind, i < 31 ? RuleKind::hard : RuleKind::weighted);
    // insert reports false for a name already seen, which is how duplicates are caught here and
    // below.
    EXPECT_TRUE(names.insert(kernel.name).second);
    // Started anew for each kernel because parameter names may repeat between kernels, as "step"
    // does. Finding codes are gathered across the whole catalogue, since a code must lead to one
    // kernel.
    std::set<std::string_view> parameter_names;
    for (const ParameterSchema& parameter : kernel.parameters) {
      EXPECT_TRUE(parameter_names.insert(parameter.name).second) << parameter.name;
      // The one hard preference is the keepout's origin.
      const bool preference_expected =
          kernel.kind == RuleKind::weighted || (kernel.name == "keepout" && parameter.name == "origin");
      EXPECT_EQ(parameter.strictness == Strictness::preference, preference_expected) << parameter.name;
    }
    for (std::string_view code : kernel.codes) EXPECT_TRUE(all_codes.insert(code).second) << code;
    if (!kernel.codes.empty()) {
      ++kernels_with_codes;
      // A weighted rule is a preference and cannot be violated, so finding codes belong to hard
      // kernels.
      EXPECT_EQ(kernel.kind, RuleKind::hard);
    }
    // Nine kernels, counted from 0, are defined by name alone.
    if (i >= 16 && i <= 24) {
      EXPECT_TRUE(kernel.parameters.empty());
    }
    parameters += kernel.parameters.size();
    codes += kernel.codes.size();
  }
  // Totals catch a parameter or code that was dropped or added without breaking any of the checks
  // above.
  EXPECT_EQ(parameters, 168u);
  EXPECT_EQ(codes, 50u);
  EXPECT_EQ(kernels_with_codes, 20u);
}

TEST(RuleKernels, LookupsAreExact) {
  EXPECT_EQ(FindKernel("Clearance"), nullptr);
  EXPECT_EQ(FindKernel("clearance "), nullptr);
  EXPECT_EQ(FindKernel(""), nullptr);
  ASSERT_NE(FindKernel("clearance"), nullptr);
  EXPECT_EQ(FindKernel("clearance")->name, "clearance");
  // `layers` is kernel 16 and also a parameter of `keepout`.
  EXPECT_EQ(FindKernel("layers"), &Kernels()[15]);

  const KernelSchema* keepout = FindKernel("keepout");
  ASSERT_NE(keepout, nullptr);
  const ParameterSchema* layers = FindParameter(*keepout, "layers");
  // Comparing addresses shows that the lookup returns the catalogue's own element and not a copy.
  ASSERT_EQ(layers, &keepout->parameters[1]);
  EXPECT_EQ(layers->unit, ParameterUnit::names);
  EXPECT_EQ(layers->strictness, Strictness::exact);
  EXPECT_EQ(FindParameter(*keepout, "Layers"), nullptr);

  // A parameter name answers only for the kernel asked.
  EXPECT_EQ(FindParameter(*FindKernel("search_grid"), "step")->unit, ParameterUnit::length);
  // The same name means a length in search_grid and a name here, so a lookup that ignored the
  // kernel would return the wrong unit.
  EXPECT_EQ(FindParameter(*FindKernel("placement_rotate"), "step")->unit, ParameterUnit::name);
  EXPECT_EQ(FindParameter(*FindKernel("trace_width"), "clearance"), nullptr);
  EXPECT_EQ(FindParameter(*FindKernel("via_contact"), "clearance"), nullptr);
}

TEST(RuleKernels, FindingCodesLeadToTheirKernel) {
  // A null kernel stands for a code that must not be found, including one that differs only in
  // case.
  struct Case {
    std::string_view code;
    const char* kernel;  // null: no kernel lists it
  };
  const Case cases[] = {
      {"ROUTING_CONFIG_INVALID", "routing_scope"},
      {"ROUTING_GEOMETRY_INVALID", "board_outline"},
      {"ROUTING_WIDTH_MISMATCH", "trace_width"},
      {"ROUTING_VIA_NOT_FILLABLE", "via_in_pad"},
      {"TRACE_WRITE_EXISTS", nullptr},
      {"routing_config_invalid", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const KernelSchema* kernel = FindKernelForCode(c.code);
    if (c.kernel == nullptr) {
      EXPECT_EQ(kernel, nullptr) << c.code;
    } else {
      ASSERT_NE(kernel, nullptr) << c.code;
      EXPECT_EQ(kernel->name, c.kernel);
    }
  }
}

TEST(RuleKernels, TextsOfUnitsStrictnessAndKinds) {
  EXPECT_EQ(ParameterUnitName(ParameterUnit::coords), "coords");
  // Values outside the enum get a fallback text instead of failing: "count" for units,
  // "preference" for strictness and "weighted" for kinds.
  EXPECT_EQ(ParameterUnitName(static_cast<ParameterUnit>(9)), "count");
  EXPECT_EQ(StrictnessName(Strictness::smaller_is_stricter), "smaller is stricter");
  EXPECT_EQ(StrictnessName(static_cast<Strictness>(7)), "preference");
  EXPECT_EQ(RuleKindName(RuleKind::hard), "hard");
  EXPECT_EQ(RuleKindName(static_cast<RuleKind>(5)), "weighted");
}

TEST(RuleKernels, ConcurrentFirstCallersSeeOneCatalogue) {
  // Each thread writes its own element, so no lock is needed, and the joins make both writes
  // visible before they are read.
  const std::vector<KernelSchema>* seen[2] = {nullptr, nullptr};
  std::thread a([&seen] { seen[0] = &Kernels(); });
  // Enters through FindKernel to cover the second way of reaching the catalogue first. A failed
  // lookup leaves null, which the comparison below reports.
  std::thread b([&seen] { seen[1] = FindKernel("trace_width") != nullptr ? &Kernels() : nullptr; });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &Kernels());
}

}  // namespace
}  // namespace router::rules
