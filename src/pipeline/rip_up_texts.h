#pragma once

// A rip-up transaction's request and answer as plain text, so that another
// process can answer it, and the fingerprint of a routing configuration that
// lets that process check it routes under the same settings.
//
// Both texts are lines ended by a single line feed. A block carries text of
// any content: its key, a blank, the content's byte length, a line feed, the
// content and a closing line feed. A list of net numbers is one word: "-"
// when empty, else the numbers joined by commas.
//
// The texts come from other processes, so the readers trust nothing: any
// missing, unreadable or out-of-range field (a sign on an unsigned field
// included), a block longer than the text, or copper that does not read
// whole makes the read fail as a whole, and no memory is reserved from a
// count the text announces.

#include <cstdint>
#include <optional>
#include <string>

#include "core/board_model.h"
#include "pipeline/rip_up_records.h"
#include "routing/model/routing_config.h"

namespace router::pipeline {

// A request asking for longer chains or more temporary open connections
// than these is refused: they bound the nesting and the work of one
// transaction in the answering process.
inline constexpr std::uint64_t kMaximumTextQueueDepth = 64;
inline constexpr std::uint64_t kMaximumTextQueueCapacity = 1000000;

[[nodiscard]] std::string SerialiseRipUpInput(const RipUpTransactionInput& input);
[[nodiscard]] std::optional<RipUpTransactionInput> ParseRipUpInput(const std::string& text);

// The kept board travels as its ordered copper; `root` is not read. The
// scoped-validation counts and the refused cells are not written.
[[nodiscard]] std::string SerialiseRipUpOutcome(const RipUpTransactionOutcome& outcome, const Board& root);
// A kept board is laid on `root` with exactly the text's copper.
[[nodiscard]] std::optional<RipUpTransactionOutcome> ParseRipUpOutcome(const std::string& text, const Board& root);

// "<FNV-1a of F in decimal>-<length of F>", F being a text of the settings
// that decide how a transaction routes. The execution settings that never
// change a route (net workers, prefill threads, the event limit of a stepped
// session, the shared run objects the configuration points to) leave it
// unchanged.
[[nodiscard]] std::string RoutingConfigFingerprint(const routing::RoutingConfig& config);

}  // namespace router::pipeline
