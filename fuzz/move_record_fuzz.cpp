// Placement move records under arbitrary bytes. A record that parses is
// written again, each command through the record's own line writer where
// it has one (PLACE, FLIP, SWAP, REASSIGN) and as its text otherwise, and
// the written record parses to the same commands. A refused record names
// its line and yields no command.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/move_record.h"
#include "core/board_model.h"
#include "fuzz_require.h"

namespace {

using router::app::RecordCommand;
using router::app::RecordVerb;
using router::fuzz::Require;

constexpr const char* kTarget = "move record round trip";

// A board of two parts of two pads each, named as the command names them.
router::Board BoardFor(const RecordCommand& command) {
  router::Board board;
  for (const std::string& reference : {command.part, command.other_part}) {
    router::Footprint footprint;
    footprint.reference = reference;
    footprint.position = {command.x_nm, command.y_nm};
    footprint.rotation = command.angle_millidegrees;
    for (const std::string& number : {command.pad, command.other_pad}) {
      router::Pad pad;
      pad.number = number;
      footprint.pads.push_back(std::move(pad));
    }
    board.footprints.push_back(std::move(footprint));
  }
  return board;
}

std::optional<std::string> WrittenLine(const RecordCommand& command) {
  const router::Board board = BoardFor(command);
  switch (command.kind) {
    case RecordVerb::place:
      return router::app::PlaceLine(board.footprints[0]);
    case RecordVerb::flip: {
      router::routing::PlacementMove move;
      move.move_class = router::routing::MoveClass::Flip;
      return router::app::MoveLine(board, move);
    }
    case RecordVerb::swap:
      return router::app::SwapLine(board, 0, 1);
    case RecordVerb::reassign: {
      router::app::DeadEndMove move;
      move.kind = 1;
      move.pad = 0;
      move.other_pad = 1;
      return router::app::ReassignLine(board, move);
    }
    default:
      return command.text;
  }
}

bool SameCommand(const RecordCommand& a, const RecordCommand& b) {
  return a.kind == b.kind && a.part == b.part && a.other_part == b.other_part && a.pad == b.pad &&
         a.other_pad == b.other_pad && a.x_nm == b.x_nm && a.y_nm == b.y_nm &&
         a.angle_millidegrees == b.angle_millidegrees;
}

void CheckRecord(std::string_view text) {
  const router::app::RecordParse parse = router::app::ParseRecord(text);
  if (!parse.error.empty()) {
    Require(parse.commands.empty(), kTarget, "a refused record yields commands");
    Require(parse.error.starts_with("line "), kTarget, "a refusal names no line");
    return;
  }
  std::vector<std::string> lines;
  for (const RecordCommand& command : parse.commands) {
    const std::optional<std::string> line = WrittenLine(command);
    Require(line.has_value(), kTarget, "a parsed command cannot be written");
    lines.push_back(*line);
  }
  const router::app::RecordParse again = router::app::ParseRecord(router::app::RecordText(lines));
  Require(again.error.empty(), kTarget, "a written record is refused");
  Require(again.commands.size() == parse.commands.size(), kTarget, "a written record has other commands");
  for (std::size_t i = 0; i < parse.commands.size(); ++i) {
    Require(SameCommand(again.commands[i], parse.commands[i]), kTarget, "a written command reads differently");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckRecord(text);
  return 0;
}
