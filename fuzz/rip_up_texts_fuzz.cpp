// The rip-up transaction texts under arbitrary bytes, each input read both
// as a request and as an answer. Whatever reads, written and read again,
// is the same record: the second reading writes the very text the first
// one wrote, and an answer's kept board is the same copper.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/board_model.h"
#include "fuzz_copper.h"
#include "fuzz_require.h"
#include "pipeline/rip_up_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using router::fuzz::Require;
  namespace pipeline = router::pipeline;
  constexpr const char* kTarget = "rip-up texts round trip";
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const router::Board root = router::fuzz::CopperBase();

  if (const std::optional<pipeline::RipUpTransactionInput> input = pipeline::ParseRipUpInput(text)) {
    const std::string written = pipeline::SerialiseRipUpInput(*input);
    const std::optional<pipeline::RipUpTransactionInput> again = pipeline::ParseRipUpInput(written);
    Require(again.has_value(), kTarget, "a written request is refused");
    Require(pipeline::SerialiseRipUpInput(*again) == written, kTarget, "a request read back writes another text");
  }

  if (const std::optional<pipeline::RipUpTransactionOutcome> outcome = pipeline::ParseRipUpOutcome(text, root)) {
    const std::string written = pipeline::SerialiseRipUpOutcome(*outcome, root);
    const std::optional<pipeline::RipUpTransactionOutcome> again = pipeline::ParseRipUpOutcome(written, root);
    Require(again.has_value(), kTarget, "a written answer is refused");
    Require(pipeline::SerialiseRipUpOutcome(*again, root) == written, kTarget,
            "an answer read back writes another text");
    Require(outcome->accepted.has_value() == again->accepted.has_value(), kTarget,
            "an answer read back is kept where it was refused, or the other way round");
    if (outcome->accepted) {
      Require(router::fuzz::SameCopper(*outcome->accepted, *again->accepted), kTarget,
              "an answer's kept board reads back as other copper");
    }
  }
  return 0;
}
