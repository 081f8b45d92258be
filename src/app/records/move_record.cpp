/*
 * Reads record text into commands, writes placement changes back as record lines, and plays
 * commands on a copy of a board. ParseRecord cuts each line into tokens from which ReadCommand
 * fills a command, and the first bad line discards the whole parse. PlayRecord hands the commands
 * in order to a Player, whose working board is replaced by each accepted change, so a command acts
 * on the result of those before it. Lengths and angles stay integers in both directions, without
 * floating-point rounding.
 */
#include "app/records/move_record.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/saturating.h"

namespace router::app {

namespace {

constexpr std::int64_t kNanometresPerMillimetre = 1'000'000;
constexpr std::int64_t kMillidegreesPerDegree = 1000;
constexpr std::string_view kTokenBlanks = " \t\v\f\r";

// The tokens are views into the caller's text and must not outlive it. A line of blanks alone
// gives an empty list.
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(kTokenBlanks, at);
    if (at == std::string_view::npos) return tokens;
    const std::size_t end = std::min(line.find_first_of(kTokenBlanks, at), line.size());
    tokens.push_back(line.substr(at, end - at));
    at = end;
  }
}

// The word may be in either case and the blanks may vary, but the version must be exactly "1":
// "%pellmark-record 1" passes, "%PELLMARK-RECORD 01" does not.
bool IsHeader(const std::vector<std::string_view>& tokens) {
  return tokens.size() == 2 && Upper(tokens[0]) == "%PELLMARK-RECORD" && tokens[1] == "1";
}

// "X12.5" and the like: the letter (either case) glued to a number.
std::optional<std::int64_t> Lettered(std::string_view token, char letter, std::int64_t scale, int decimals) {
  // `letter` must be given in upper case, since the token's own letter is upper-cased before the
  // comparison. A letter without a number is refused by the size test; "x-0.5" in millimetres
  // gives -500000.
  if (token.size() < 2 || Upper(token.substr(0, 1))[0] != letter) return std::nullopt;
  return Decimal(token.substr(1), scale, decimals);
}

std::optional<std::int64_t> Millimetres(std::string_view token, char letter) {
  return Lettered(token, letter, kNanometresPerMillimetre, 6);
}

// The command of one line, or its reading error.
std::optional<std::string> ReadCommand(const std::vector<std::string_view>& tokens, RecordCommand& command) {
  // Needs at least one token, which ParseRecord ensures by skipping lines without any. An empty
  // result means success; after an error `command` may be half filled, and the caller drops it.
  const std::string word = Upper(tokens[0]);
  const std::size_t operands = tokens.size() - 1;
  if (word == "MOVE" || word == "MOVETO") {
    command.kind = word == "MOVE" ? RecordVerb::move : RecordVerb::move_to;
    // The operand count is tested before a token is read, so a short line ends in the usage
    // message and not in an access past the list. Surplus tokens are an error in the same way.
    const std::optional<std::int64_t> x = operands == 3 ? Millimetres(tokens[2], 'X') : std::nullopt;
    const std::optional<std::int64_t> y = operands == 3 ? Millimetres(tokens[3], 'Y') : std::nullopt;
    if (!x || !y) return word + " takes a part, X<mm> and Y<mm>";
    command.part = tokens[1];
    command.x_nm = *x;
    command.y_nm = *y;
    return std::nullopt;
  }
  if (word == "ROT") {
    command.kind = RecordVerb::rot;
    // The angle of ROT stands bare, as in "ROT U1 90", while PLACE wants its letter in front,
    // "A90".
    const std::optional<std::int64_t> angle =
        operands == 2 ? Decimal(tokens[2], kMillidegreesPerDegree, 3) : std::nullopt;
    if (!angle) return "ROT takes a part and an angle in degrees";
    command.part = tokens[1];
    command.angle_millidegrees = *angle;
    return std::nullopt;
  }
  if (word == "PLACE") {
    command.kind = RecordVerb::place;
    const std::optional<std::int64_t> x = operands == 4 ? Millimetres(tokens[2], 'X') : std::nullopt;
    const std::optional<std::int64_t> y = operands == 4 ? Millimetres(tokens[3], 'Y') : std::nullopt;
    const std::optional<std::int64_t> angle =
        operands == 4 ? Lettered(tokens[4], 'A', kMillidegreesPerDegree, 3) : std::nullopt;
    if (!x || !y || !angle) return "PLACE takes a part, X<mm>, Y<mm> and A<degrees>";
    command.part = tokens[1];
    command.x_nm = *x;
    command.y_nm = *y;
    command.angle_millidegrees = *angle;
    return std::nullopt;
  }
  if (word == "FLIP") {
    command.kind = RecordVerb::flip;
    if (operands != 1) return "FLIP takes a part";
    command.part = tokens[1];
    return std::nullopt;
  }
  if (word == "SWAP") {
    command.kind = RecordVerb::swap;
    if (operands != 2) return "SWAP takes two parts";
    command.part = tokens[1];
    command.other_part = tokens[2];
    return std::nullopt;
  }
  if (word == "REASSIGN") {
    command.kind = RecordVerb::reassign;
    if (operands != 3) return "REASSIGN takes a part and two of its pads";
    command.part = tokens[1];
    command.pad = tokens[2];
    command.other_pad = tokens[3];
    return std::nullopt;
  }
  if (word == "ROUTE") {
    command.kind = RecordVerb::route;
    if (operands != 0) return "ROUTE takes nothing";
    return std::nullopt;
  }
  return "unknown command " + std::string(tokens[0]);
}

// Starts from a fresh parse, so the commands read before the bad line are dropped and the result
// never holds both commands and an error.
RecordParse Failed(std::uint64_t line, std::string_view message) {
  RecordParse parse;
  parse.error = "line " + std::to_string(line) + ": " + std::string(message);
  return parse;
}

bool HasLineBreak(std::string_view name) { return name.find_first_of("\n\r") != std::string_view::npos; }

}  // namespace

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& byte : upper) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  }
  return upper;
}

std::optional<std::int64_t> Decimal(std::string_view text, std::int64_t scale, int decimals) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // Either side of the point may be empty, but not both. An empty part also passes the digit test
  // below, which is how ".5" and "5." get through.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  // Nine whole digits times 1 000 000 stay below 10^15, far inside 64 bits, so the sums below need
  // no overflow check at the scales used. A second point, as in "1.2.3", falls into the fraction
  // and fails the digit test.
  if (whole.size() > 9 || fraction.size() > static_cast<std::size_t>(std::max(decimals, 0))) return std::nullopt;
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : whole) value = value * 10 + (c - '0');
  value *= scale;
  // Each fraction digit is worth a tenth of the one before. For "12.5" at scale 1 000 000 the
  // whole part gives 12 000 000, the unit drops to 100 000, and the 5 adds 500 000, making 12 500
  // 000.
  std::int64_t unit = scale;
  for (const char c : fraction) {
    unit /= 10;
    value += (c - '0') * unit;
  }
  return negative ? -value : value;
}

RecordParse ParseRecord(std::string_view text) {
  RecordParse parse;
  std::uint64_t line_number = 0;
  bool header_seen = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    // Steps over the line feed. At the end of the text this passes its size and ends the loop, so
    // a final line feed does not count as a further line.
    at = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line.substr(0, line.find(';'));
    const std::vector<std::string_view> tokens = Tokens(line);
    if (tokens.empty()) continue;
    // Blank and comment lines may stand before the header, since they are skipped above. A second
    // header line is read as a command and fails as an unknown one.
    if (!header_seen) {
      if (!IsHeader(tokens)) return Failed(line_number, "a record begins with " + std::string(kRecordHeader));
      header_seen = true;
      continue;
    }
    RecordCommand command;
    command.line = line_number;
    // Only the end is trimmed; blanks in front of the command stay in its text.
    const std::size_t last = line.find_last_not_of(" \t");
    command.text = line.substr(0, last == std::string_view::npos ? 0 : last + 1);
    if (std::optional<std::string> error = ReadCommand(tokens, command)) return Failed(line_number, *error);
    parse.commands.push_back(std::move(command));
  }
  // Reached when the text holds nothing but blanks and comments. The number is that of the last
  // line read, 0 for an empty text.
  if (!header_seen) return Failed(line_number, "a record begins with " + std::string(kRecordHeader));
  return parse;
}

// ---------------------------------------------------------------------------
// Writing.

std::string DecimalText(std::int64_t value, std::int64_t scale, int decimals) {
  const bool negative = value < 0;
  // The magnitude in unsigned arithmetic, so the most negative value has one.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const auto unsigned_scale = static_cast<std::uint64_t>(scale);
  std::string fraction = std::to_string(magnitude % unsigned_scale);
  // The remainder loses its leading zeros as a number and gets them back here. 12 050 000 at scale
  // 1 000 000 leaves 50000, padded to "050000" and trimmed to "05", giving "12.05"; unpadded it
  // would read 12.5.
  if (decimals > 0 && fraction.size() < static_cast<std::size_t>(decimals)) {
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // The sign is written by itself because the whole part can be zero and would not carry it: -500
  // 000 has whole part 0 and must give "-0.5".
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / unsigned_scale);
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

std::string MillimetreText(std::int64_t nanometres) { return DecimalText(nanometres, kNanometresPerMillimetre, 6); }

std::string DegreeText(std::int64_t millidegrees) { return DecimalText(millidegrees, kMillidegreesPerDegree, 3); }

std::optional<std::string> PlaceLine(const Footprint& footprint) {
  if (HasLineBreak(footprint.reference)) return std::nullopt;
  return "PLACE " + footprint.reference + " X" + MillimetreText(footprint.position.x) + " Y" +
         MillimetreText(footprint.position.y) + " A" + DegreeText(footprint.rotation);
}

// The indices in `move` must refer to `board`; they are not checked. A swap without a partner
// falls through to the end and is written as a PLACE line.
std::optional<std::string> MoveLine(const Board& board, const routing::PlacementMove& move) {
  if (move.move_class == routing::MoveClass::Swap && move.partner) {
    return SwapLine(board, move.footprint, *move.partner);
  }
  const Footprint& footprint = board.footprints[move.footprint];
  if (move.move_class == routing::MoveClass::Flip) {
    if (HasLineBreak(footprint.reference)) return std::nullopt;
    return "FLIP " + footprint.reference;
  }
  // Changes a copy, so PlaceLine writes the target pose under the part's own reference while the
  // board stays as it is.
  Footprint target = footprint;
  target.position = {move.to_x_nm, move.to_y_nm};
  target.rotation = move.to_angle_millidegrees;
  return PlaceLine(target);
}

std::optional<std::string> SwapLine(const Board& board, std::uint64_t footprint, std::uint64_t other_footprint) {
  const std::string& first = board.footprints[footprint].reference;
  const std::string& second = board.footprints[other_footprint].reference;
  if (HasLineBreak(first) || HasLineBreak(second)) return std::nullopt;
  return "SWAP " + first + " " + second;
}

// Both pads are looked up on `move.part`, and `other_part` is not read, so the move must trade two
// pads of a single part.
std::optional<std::string> ReassignLine(const Board& board, const DeadEndMove& move) {
  const Footprint& part = board.footprints[move.part];
  const std::string& pad = part.pads[move.pad].number;
  const std::string& other_pad = part.pads[move.other_pad].number;
  if (HasLineBreak(part.reference) || HasLineBreak(pad) || HasLineBreak(other_pad)) return std::nullopt;
  return "REASSIGN " + part.reference + " " + pad + " " + other_pad;
}

// Lines are taken as they are, without a check. An empty list gives the header alone, which
// ParseRecord reads as a record with no commands.
std::string RecordText(const std::vector<std::string>& lines) {
  std::string text(kRecordHeader);
  text += '\n';
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// ---------------------------------------------------------------------------
// Playing.

namespace {

// One play: the working board, the steps and the counts.
struct Player {
  // The board before the first command, kept beside play.board because MoveRefusal is given both.
  // It is a reference, as are the rules, so both must outlive the player.
  const Board& initial;
  const routing::PlacementRules& rules;
  // Worked out once from the given board; moves accepted during play do not change them.
  std::vector<routing::FootprintLock> locks;
  RecordPlay play;

  void Refuse(RecordStep& step, std::string_view reason) {
    step.outcome = "refused: " + std::string(reason);
    ++play.refused;
  }

  // The one place where play.board is replaced. References into its footprints must not be used
  // after this call.
  void Accept(RecordStep& step, Board changed) {
    play.board = std::move(changed);
    step.ok = true;
    step.outcome = "ok";
    ++play.applied;
  }

  // Applies the move when the placement checks let it pass.
  void Test(RecordStep& step, const routing::PlacementMove& move) {
    // The change is made on a separate board first, since the check needs the result as well as
    // the starting and current boards. When it is refused, that result is simply dropped.
    Board after = routing::ApplyMove(play.board, move);
    if (const std::optional<std::string> reason =
            routing::MoveRefusal(initial, play.board, after, move, rules, locks)) {
      Refuse(step, *reason);
      return;
    }
    Accept(step, std::move(after));
  }

  void PlayPlacement(RecordStep& step, const RecordCommand& command, std::uint64_t part) {
    const Footprint& footprint = play.board.footprints[part];
    // The target starts as the part's present pose, so a command alters only what it names: MOVE
    // and MOVETO keep the angle.
    routing::PlacementMove move;
    move.footprint = part;
    move.to_x_nm = footprint.position.x;
    move.to_y_nm = footprint.position.y;
    move.to_angle_millidegrees = footprint.rotation;
    switch (command.kind) {
      case RecordVerb::move:
        // Offsets add to the present position: X-2.5 on a part at 10 mm gives 7 500 000 nm. The
        // saturating sum keeps an extreme offset from overflowing.
        move.to_x_nm = SaturatingAdd(footprint.position.x, command.x_nm);
        move.to_y_nm = SaturatingAdd(footprint.position.y, command.y_nm);
        break;
      case RecordVerb::move_to:
        move.to_x_nm = command.x_nm;
        move.to_y_nm = command.y_nm;
        break;
      case RecordVerb::place:
        move.to_x_nm = command.x_nm;
        move.to_y_nm = command.y_nm;
        move.to_angle_millidegrees = routing::NormalisedAngle(command.angle_millidegrees);
        break;
      default: {  // rot
        // ROT adds to the present angle, where PLACE replaces it: 90 degrees on a part at 45 gives
        // 135.
        move.to_angle_millidegrees =
            routing::NormalisedAngle(SaturatingAdd(footprint.rotation, command.angle_millidegrees));
        // The turn is about the part's centre, so the origin has to move along with the angle.
        const Point origin = routing::TurnedOrigin(play.board, part, move.to_angle_millidegrees);
        move.to_x_nm = origin.x;
        move.to_y_nm = origin.y;
        break;
      }
    }
    const bool turned = move.to_angle_millidegrees != footprint.rotation;
    const bool displaced = move.to_x_nm != footprint.position.x || move.to_y_nm != footprint.position.y;
    // A command that turns the part counts as a rotation even when it shifts it too; the nudge
    // class is left for pure shifts.
    move.move_class = turned && command.kind != RecordVerb::move && command.kind != RecordVerb::move_to
                          ? routing::MoveClass::Rotate
                          : routing::MoveClass::Nudge;
    // Settled before the permissions are looked at, so a command that changes nothing succeeds
    // even where moves and turns are forbidden. It is not counted as applied.
    if (!turned && !displaced) {
      step.ok = true;
      step.outcome = "ok (no change)";
      return;
    }
    constexpr std::string_view kNoRotations = "rotations are not permitted (placement.rotate)";
    constexpr std::string_view kNoMoves = "moves are not permitted (placement.nudge)";
    if (displaced && turned) {
      // A turn about the part centre moves the origin but not the part.
      const Board after = routing::ApplyMove(play.board, move);
      const Point before_centre = routing::PartCentre(play.board, part);
      const Point after_centre = routing::PartCentre(after, part);
      // A shift of up to 10 nm on each axis still counts as the centre kept, and then the
      // permission to rotate is enough. Beyond that the command needs both permissions, and a
      // missing one for moves is named first.
      const bool centre_kept = std::llabs(after_centre.x - before_centre.x) <= 10 &&
                               std::llabs(after_centre.y - before_centre.y) <= 10;
      if (!centre_kept && !rules.nudge) return Refuse(step, kNoMoves);
      if (!rules.rotate) return Refuse(step, kNoRotations);
      return Test(step, move);
    }
    // Just one of the two holds from here on, so a pure turn asks only for rotations and a pure
    // shift only for moves.
    if (turned && !rules.rotate) return Refuse(step, kNoRotations);
    if (displaced && !rules.nudge) return Refuse(step, kNoMoves);
    Test(step, move);
  }

  void PlaySwap(RecordStep& step, const RecordCommand& command, std::uint64_t part) {
    const std::optional<std::uint64_t> other = PartNamed(play.board, command.other_part);
    // Naming the same part twice is refused like an unknown name.
    if (!other || *other == part) return Refuse(step, "no other part " + command.other_part);
    if (!rules.swap) return Refuse(step, "swaps are not permitted (placement.swap)");
    // Both names must stand in one group; groups are not chained. With {R1, R2} and {R2, R3}
    // declared, R1 and R3 may not trade places.
    const bool declared = std::any_of(
        rules.equivalent_groups.begin(), rules.equivalent_groups.end(), [&](const std::vector<std::string>& group) {
          return std::find(group.begin(), group.end(), command.part) != group.end() &&
                 std::find(group.begin(), group.end(), command.other_part) != group.end();
        });
    if (!declared) return Refuse(step, command.part + " and " + command.other_part + " are not declared equal");
    const Footprint& first = play.board.footprints[part];
    const Footprint& second = play.board.footprints[*other];
    // The move built below carries a position and an angle but no side, so the two parts must
    // already share one.
    if (first.layer != second.layer) {
      return Refuse(step, command.part + " and " + command.other_part + " are on different sides");
    }
    routing::PlacementMove move;
    move.move_class = routing::MoveClass::Swap;
    move.footprint = part;
    move.to_x_nm = second.position.x;
    move.to_y_nm = second.position.y;
    move.to_angle_millidegrees = second.rotation;
    // The second part goes along as an index. MoveLine also relies on it to write such a move as
    // SWAP.
    move.partner = *other;
    Test(step, move);
  }

  void PlayReassign(RecordStep& step, const RecordCommand& command, std::uint64_t part) {
    const std::vector<Pad>& pads = play.board.footprints[part].pads;
    const auto pad_index = [&](const std::string& number) -> std::optional<std::uint64_t> {
      // The first pad with the number wins if several share it. The two lookups therefore agree
      // only when the command names the same pad twice, which is refused below.
      for (std::uint64_t index = 0; index < pads.size(); ++index) {
        if (pads[index].number == number) return index;
      }
      return std::nullopt;
    };
    const std::optional<std::uint64_t> pad = pad_index(command.pad);
    const std::optional<std::uint64_t> other_pad = pad_index(command.other_pad);
    if (!pad || !other_pad || *pad == *other_pad) {
      return Refuse(step, command.part + " has no pads " + command.pad + " and " + command.other_pad);
    }
    if (!rules.reassign) return Refuse(step, "reassignments are not permitted (placement.reassign)");
    const bool declared = std::any_of(
        rules.swappable_pins.begin(), rules.swappable_pins.end(), [&](const routing::SwappablePins& group) {
          return group.reference == command.part &&
                 std::find(group.pins.begin(), group.pins.end(), command.pad) != group.pins.end() &&
                 std::find(group.pins.begin(), group.pins.end(), command.other_pad) != group.pins.end();
        });
    if (!declared) {
      return Refuse(step,
                    "pads " + command.pad + " and " + command.other_pad + " of " + command.part + " are not a declared group");
    }
    const auto lock = std::find_if(locks.begin(), locks.end(),
                                   [&](const routing::FootprintLock& held) { return held.footprint == part; });
    // Of the lock reasons only DesignerCopper stops a trade of pads; a part locked for other
    // reasons alone can still have its nets traded, as it does not move.
    if (lock != locks.end() && !lock->reasons.empty() &&
        std::find(lock->reasons.begin(), lock->reasons.end(), routing::LockReason::DesignerCopper) !=
            lock->reasons.end()) {
      return Refuse(step, "locked (" + std::string(routing::LockReasonName(lock->reasons.front())) + ")");
    }
    DeadEndMove move;
    move.kind = 1;
    move.part = part;
    move.other_part = part;
    move.pad = *pad;
    move.other_pad = *other_pad;
    // Goes to Accept without passing through Test, so the checks above alone decide whether the
    // pads trade nets.
    Accept(step, ApplyDeadEndMove(play.board, move));
  }

  void Play(RecordStep& step, const RecordCommand& command, const RecordRouteCallback& route) {
    // Handled before the part lookup because ROUTE names no part and would be refused there. The
    // step is ok but counts neither as applied nor as refused, and without a callback its outcome
    // is empty.
    if (command.kind == RecordVerb::route) {
      step.ok = true;
      step.outcome = route ? route(play.board) : std::string();
      return;
    }
    const std::optional<std::uint64_t> part = PartNamed(play.board, command.part);
    if (!part) return Refuse(step, "no part " + command.part);
    switch (command.kind) {
      case RecordVerb::flip:
        return Refuse(step, "FLIP is not built yet");
      case RecordVerb::swap:
        return PlaySwap(step, command, *part);
      case RecordVerb::reassign:
        return PlayReassign(step, command, *part);
      default:
        return PlayPlacement(step, command, *part);
    }
  }
};

}  // namespace

RecordPlay PlayRecord(const Board& board, const std::vector<RecordCommand>& commands,
                      const routing::PlacementRules& rules, const RecordRouteCallback& route) {
  Player player{board, rules, routing::FootprintLocks(board, rules), RecordPlay{board, {}, 0, 0}};
  for (const RecordCommand& command : commands) {
    RecordStep step;
    step.line = command.line;
    step.text = command.text;
    player.Play(step, command, route);
    // Refused commands get a step too, so steps and commands match one to one in order.
    player.play.steps.push_back(std::move(step));
  }
  // A member of a local object is not moved by a plain return, so without std::move the board and
  // steps would be copied.
  return std::move(player.play);
}

}  // namespace router::app
