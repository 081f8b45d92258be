/*
 * Writes a rip-up transaction's request and answer as text, reads both back, and reduces a routing
 * configuration to a short word that two processes can compare. The writers append through
 * NumberLine and PutBlock; the parsers take the same fields in the same order through a
 * TextReader, whose failure flag stays set until Return clears it. The order of the fields is the
 * format, so a writer and its parser must change together. The fingerprint cannot be read back: it
 * hashes a text of settings, and compile-time field counts guard what that text covers.
 */
#include "pipeline/rip_up_texts.h"

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/aggregate_fields.h"
#include "core/decimal.h"
#include "core/sha256.h"
#include "pipeline/copper_text.h"

namespace router::pipeline {
namespace {

// TextReader::Line compares the whole first line, its number included, so a text that opens with
// any other number fails to read.
constexpr std::string_view kInputMagic = "router-rip-up-input 1";
constexpr std::string_view kOutcomeMagic = "router-rip-up-outcome 1";


// Numbers separated by single blanks, ended by a line feed.
class NumberLine {
 public:
  explicit NumberLine(std::string& text) : text_(text) {}
  // The destructor ends the line. For a temporary, as in NumberLine(text) << a << b;, that happens
  // at the end of the statement, so whatever is appended next starts on a new line.
  ~NumberLine() { text_.push_back('\n'); }
  NumberLine(const NumberLine&) = delete;
  NumberLine& operator=(const NumberLine&) = delete;

  template <typename Integer>
  NumberLine& operator<<(Integer value) {
    if (!first_) text_.push_back(' ');
    first_ = false;
    // A bool is written as one digit, which TextReader::Flag reads back as a number.
    if constexpr (std::is_same_v<Integer, bool>) {
      text_.push_back(value ? '1' : '0');
    } else {
      AppendDecimal(text_, value);
    }
    return *this;
  }

 private:
  std::string& text_;
  bool first_ = true;
};

// With key "name" and content "A B" this appends "name 3", a line feed, "A B" and a line feed. The
// content may hold blanks and line feeds because it is read back by its length; the key is read as
// a token and must hold no white space.
void PutBlock(std::string& text, std::string_view key, std::string_view content) {
  text.append(key);
  text.push_back(' ');
  AppendDecimal(text, content.size());
  text.push_back('\n');
  text.append(content);
  text.push_back('\n');
}

std::string Numbers(const std::vector<std::int32_t>& numbers) {
  // An empty list still needs a word of its own: nothing between two blanks would be skipped as
  // white space, and the items after it would each be read one place too early.
  if (numbers.empty()) return "-";
  std::string word;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) word.push_back(',');
    AppendDecimal(word, numbers[i]);
  }
  return word;
}

template <typename Integer>
std::optional<Integer> WholeNumber(std::string_view word) {
  Integer value{};
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars stops at the first character that does not belong to the number, so the end is
  // compared too: "12x" gives 12 but is refused. It takes neither leading blanks nor a plus sign,
  // and it reports a value too large for the type as an error.
  if (word.empty() || error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Every part a whole 32-bit number; an empty part fails, a comma at the end
// adds none.
std::optional<std::vector<std::int32_t>> ParseNumbers(std::string_view word) {
  std::vector<std::int32_t> numbers;
  if (word == "-") return numbers;
  while (!word.empty()) {
    const std::size_t comma = word.find(',');
    // Without a comma the count is npos and substr takes the rest. "3,9" gives 3, is cut down to
    // "9", gives 9 and leaves by the break.
    const auto number = WholeNumber<std::int32_t>(word.substr(0, comma));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (comma == std::string_view::npos) break;
    word.remove_prefix(comma + 1);
  }
  return numbers;
}

// A fixed set of characters, so tokens split the same way under any locale, and a plain char can
// be passed without the cast to unsigned char that std::isspace needs.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// White-space-separated tokens and length-counted blocks over one text.
// Every read that fails poisons the reader, so a caller may read a whole
// record and check once.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::size_t Place() const { return at_; }
  // Undoes a trial read by moving back and clearing the failure. It would clear an earlier failure
  // just as well, so a caller must check ok() before it takes the place it means to return to.
  void Return(std::size_t place) {
    at_ = place;
    ok_ = true;
  }

  bool Line(std::string_view expected) {
    const std::size_t feed = text_.find('\n', at_);
    if (!ok_ || feed == std::string_view::npos || text_.substr(at_, feed - at_) != expected) return Fail();
    at_ = feed + 1;
    return true;
  }

  // The result is a view into the text given to the constructor and must not outlive it. Line
  // feeds count as white space, so numbers may be spread over lines in any way. On failure the
  // view is empty, which matches no key and parses as no number.
  std::string_view Token() {
    if (!ok_) return {};
    while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
    const std::size_t begin = at_;
    while (at_ < text_.size() && !IsSpace(text_[at_])) ++at_;
    if (begin == at_) Fail();
    return text_.substr(begin, at_ - begin);
  }

  void Key(std::string_view key) {
    if (Token() != key) Fail();
  }

  template <typename Integer>
  Integer Number() {
    const std::string_view word = Token();
    if (!ok_) return 0;
    const auto value = WholeNumber<Integer>(word);
    if (!value) Fail();
    // A failed read gives 0, the same as a real zero, so the value means something only once ok()
    // has been checked.
    return value.value_or(0);
  }

  bool Flag() { return Number<std::int32_t>() != 0; }
  Point ReadPoint() {
    const std::int64_t x = Number<std::int64_t>();
    return Point{x, Number<std::int64_t>()};
  }

  std::vector<std::int32_t> NumberList() {
    const std::string_view word = Token();
    if (!ok_) return {};
    auto numbers = ParseNumbers(word);
    if (!numbers) Fail();
    return std::move(numbers).value_or(std::vector<std::int32_t>{});
  }

  // The length is checked against what remains before anything is copied.
  std::string Block(std::string_view key) {
    Key(key);
    const std::uint64_t length = Number<std::uint64_t>();
    // The length must be followed by at least one character. This also keeps at_ within the text
    // after the step below, so the subtraction in the next check cannot wrap round.
    if (!ok_ || at_ >= text_.size()) {
      Fail();
      return {};
    }
    ++at_;  // the line feed after the length, whatever it is
    // Compared at full width before the cast to size_t, so a huge length cannot shrink into a
    // valid one. A length of 5 with only "ab" and a line feed left fails, as 5 is more than 3.
    if (length > text_.size() - at_) {
      Fail();
      return {};
    }
    std::string content(text_.substr(at_, static_cast<std::size_t>(length)));
    at_ += static_cast<std::size_t>(length);
    if (at_ < text_.size()) ++at_;  // the closing line feed, also absent at the end
    return content;
  }

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Twelve items separated by single blanks, without a line feed.
std::string AttemptLine(const CombinedRipUpAttempt& attempt) {
  std::string line;
  {
    // The inner scope matters: the line feed is there only once the NumberLine is destroyed, and
    // the code after the scope overwrites it with a blank. Net 7 blocked by 3 and 9, joined 4 then
    // 5, accepted at depth 2, open 6 then 5, nothing displaced, cut or bridged, gives "7 3,9 4 5 1
    // 2 6 5 - 0 0 0".
    NumberLine numbers(line);
    numbers << attempt.wanted_net;
  }
  line.back() = ' ';
  line.append(Numbers(attempt.blocker_nets));
  line.push_back(' ');
  {
    NumberLine numbers(line);
    numbers << attempt.joined_before << attempt.joined_after << attempt.accepted << attempt.depth
            << attempt.open_before << attempt.open_after;
  }
  line.back() = ' ';
  line.append(Numbers(attempt.displaced_nets));
  line.push_back(' ');
  {
    NumberLine numbers(line);
    numbers << attempt.cut_tracks << attempt.bridge_tried << attempt.bridged;
  }
  // The last NumberLine's line feed goes too, since PutBlock adds the one that closes the block.
  line.pop_back();
  return line;
}

std::optional<CombinedRipUpAttempt> ReadAttempt(TextReader& reader) {
  const std::string line = reader.Block("attempt");
  CombinedRipUpAttempt attempt;
  // A second reader over the block's content, so a short line of items cannot run on into the
  // refusal text that follows. It reads views into the local string, which has to stay alive
  // beside it.
  TextReader items(line);
  attempt.wanted_net = items.Number<std::int32_t>();
  attempt.blocker_nets = items.NumberList();
  attempt.joined_before = items.Number<std::uint64_t>();
  attempt.joined_after = items.Number<std::uint64_t>();
  attempt.accepted = items.Flag();
  attempt.depth = items.Number<std::uint64_t>();
  attempt.open_before = items.Number<std::uint64_t>();
  attempt.open_after = items.Number<std::uint64_t>();
  attempt.displaced_nets = items.NumberList();
  attempt.cut_tracks = items.Number<std::uint64_t>();
  attempt.bridge_tried = items.Flag();
  attempt.bridged = items.Flag();
  attempt.refusal = reader.Block("refusal");
  attempt.bridge_refusal = reader.Block("bridge_refusal");
  attempt.joint = reader.Block("joint");
  // The two readers fail independently: the outer one on a broken block, the inner one on a bad
  // item. Both must be checked.
  if (!reader.ok() || !items.ok()) return std::nullopt;
  return attempt;
}

// Appends the setting followed by one blank.
template <typename Integer>
void Setting(std::string& text, Integer value) {
  AppendDecimal(text, value);
  text.push_back(' ');
}

}  // namespace

std::string SerialiseRipUpInput(const RipUpTransactionInput& input) {
  const routing::UnroutedConnection& connection = input.connection;
  std::string text(kInputMagic);
  text.push_back('\n');
  // ParseRipUpInput reads these numbers by position alone, without keys, so a field added or moved
  // here must be added or moved there as well.
  NumberLine(text) << input.queue_depth << input.queue_capacity << input.connections_wanted
                   << input.conductor_pitch;
  NumberLine(text) << connection.net_id << connection.from.x << connection.from.y << connection.to.x
                   << connection.to.y << connection.length_nm << connection.blockers_met
                   << connection.conductors_across << connection.near_from << connection.near_to;
  PutBlock(text, "net_name", connection.net_name);
  PutBlock(text, "from_pad", connection.from_pad);
  PutBlock(text, "to_pad", connection.to_pad);
  PutBlock(text, "code", connection.code);
  text.append("blockers ");
  AppendDecimal(text, connection.blockers.size());
  text.push_back('\n');
  for (const routing::BlockingNet& blocker : connection.blockers) {
    // The coordinates are written even when there is no refusal point, as 0 0, so that the line
    // has the same number of items either way. The flag after them tells a missing point from a
    // real one at the origin.
    const Point at = blocker.refusal_point.value_or(Point{});
    NumberLine(text) << blocker.net_id << blocker.conductors << at.x << at.y << blocker.refusal_point.has_value()
                     << blocker.bounds.valid << blocker.bounds.min_x << blocker.bounds.min_y << blocker.bounds.max_x
                     << blocker.bounds.max_y;
    PutBlock(text, "name", blocker.name);
    PutBlock(text, "source", blocker.source);
  }
  // Only a request that carries them has the section, so a request without
  // reads the same wherever it is read.
  if (!input.known_positions.empty()) {
    text.append("known ");
    AppendDecimal(text, input.known_positions.size());
    text.push_back('\n');
    // Digests go without a length, one to a line, and are read back as tokens, so they must hold
    // no white space.
    for (const std::string& digest : input.known_positions) {
      text.append(digest);
      text.push_back('\n');
    }
  }
  return text;
}

std::optional<RipUpTransactionInput> ParseRipUpInput(const std::string& text) {
  TextReader reader(text);
  reader.Line(kInputMagic);
  RipUpTransactionInput input;
  input.queue_depth = reader.Number<std::uint64_t>();
  input.queue_capacity = reader.Number<std::uint64_t>();
  input.connections_wanted = reader.Number<std::uint64_t>();
  input.conductor_pitch = reader.Number<std::int64_t>();
  // Runs before the reader is checked. That is harmless, since a failed number reads as 0 and
  // passes, and the check after the blockers then refuses the text. The limits themselves are
  // allowed: a depth of 64 passes and 65 does not.
  if (input.queue_depth > kMaximumTextQueueDepth || input.queue_capacity > kMaximumTextQueueCapacity) {
    return std::nullopt;
  }
  routing::UnroutedConnection& connection = input.connection;
  connection.net_id = reader.Number<std::int32_t>();
  connection.from = reader.ReadPoint();
  connection.to = reader.ReadPoint();
  connection.length_nm = reader.Number<std::int64_t>();
  connection.blockers_met = reader.Flag();
  connection.conductors_across = reader.Number<std::uint64_t>();
  connection.near_from = reader.Number<std::uint64_t>();
  connection.near_to = reader.Number<std::uint64_t>();
  connection.net_name = reader.Block("net_name");
  connection.from_pad = reader.Block("from_pad");
  connection.to_pad = reader.Block("to_pad");
  connection.code = reader.Block("code");
  reader.Key("blockers");
  const std::uint64_t blockers = reader.Number<std::uint64_t>();
  // Records are read one by one until the count or the text runs out.
  for (std::uint64_t i = 0; i < blockers && reader.ok(); ++i) {
    routing::BlockingNet blocker;
    blocker.net_id = reader.Number<std::int32_t>();
    blocker.conductors = reader.Number<std::uint64_t>();
    const Point at = reader.ReadPoint();
    if (reader.Flag()) blocker.refusal_point = at;
    blocker.bounds.valid = reader.Flag();
    blocker.bounds.min_x = reader.Number<std::int64_t>();
    blocker.bounds.min_y = reader.Number<std::int64_t>();
    blocker.bounds.max_x = reader.Number<std::int64_t>();
    blocker.bounds.max_y = reader.Number<std::int64_t>();
    blocker.name = reader.Block("name");
    blocker.source = reader.Block("source");
    connection.blockers.push_back(std::move(blocker));
  }
  // Has to come before the look for "known", because Return below clears the failure flag and
  // would hide a bad blocker.
  if (!reader.ok()) return std::nullopt;
  // What follows the blockers is the known positions' section when there
  // is one; anything else after them was never read.
  const std::size_t after_blockers = reader.Place();
  if (reader.Token() != "known") {
    // At the end of the text Token fails, so the reader is put back to where it stood, and a
    // request without known positions is still a good one.
    reader.Return(after_blockers);
    return input;
  }
  const std::uint64_t known = reader.Number<std::uint64_t>();
  for (std::uint64_t i = 0; i < known && reader.ok(); ++i) {
    const std::string_view digest = reader.Token();
    // Also refuses a section with fewer digests than announced, because Token then returns an
    // empty view.
    if (!IsLowerHexadecimal(digest, 64)) return std::nullopt;
    input.known_positions.emplace_back(digest);
  }
  if (!reader.ok()) return std::nullopt;
  return input;
}

std::string SerialiseRipUpOutcome(const RipUpTransactionOutcome& outcome, const Board& /*root*/) {
  std::string text(kOutcomeMagic);
  text.push_back('\n');
  text.append("attempts_made ");
  NumberLine(text) << outcome.attempts_made;
  text.append("repeated ");
  NumberLine(text) << outcome.repeated;
  text.append("attempts ");
  NumberLine(text) << outcome.attempts.size();
  for (const CombinedRipUpAttempt& attempt : outcome.attempts) {
    PutBlock(text, "attempt", AttemptLine(attempt));
    PutBlock(text, "refusal", attempt.refusal);
    PutBlock(text, "bridge_refusal", attempt.bridge_refusal);
    PutBlock(text, "joint", attempt.joint);
  }
  text.append("positions ");
  NumberLine(text) << outcome.positions.size();
  for (const std::string& position : outcome.positions) PutBlock(text, "position", position);
  // The text ends in one of two ways, a block of copper or the bare word "refused", and the parser
  // tries them in that order.
  if (outcome.accepted) {
    PutBlock(text, "accepted", OrderedCopper(*outcome.accepted));
  } else {
    text.append("refused\n");
  }
  return text;
}

std::optional<RipUpTransactionOutcome> ParseRipUpOutcome(const std::string& text, const Board& root) {
  TextReader reader(text);
  reader.Line(kOutcomeMagic);
  RipUpTransactionOutcome outcome;
  reader.Key("attempts_made");
  outcome.attempts_made = reader.Number<std::uint64_t>();
  reader.Key("repeated");
  outcome.repeated = reader.Number<std::uint64_t>();
  reader.Key("attempts");
  const std::uint64_t attempts = reader.Number<std::uint64_t>();
  for (std::uint64_t i = 0; i < attempts && reader.ok(); ++i) {
    std::optional<CombinedRipUpAttempt> attempt = ReadAttempt(reader);
    if (!attempt) return std::nullopt;
    outcome.attempts.push_back(std::move(*attempt));
  }
  reader.Key("positions");
  const std::uint64_t positions = reader.Number<std::uint64_t>();
  // A failed block appends an empty string here, which the check below discards along with the
  // outcome.
  for (std::uint64_t i = 0; i < positions && reader.ok(); ++i) outcome.positions.push_back(reader.Block("position"));
  if (!reader.ok()) return std::nullopt;

  // Taken only after the check above, since going back to it resets the failure flag.
  const std::size_t place = reader.Place();
  const std::string copper = reader.Block("accepted");
  if (reader.ok()) {
    std::uint64_t skipped = 0;
    // The copper text is laid on the caller's root, so the caller must pass the board the
    // transaction started from.
    Board kept = BoardWithOrderedCopper(root, copper, &skipped);
    if (skipped > 0) return std::nullopt;  // copper that does not read whole is no answer
    outcome.accepted = std::move(kept);
    return outcome;
  }
  reader.Return(place);
  // A damaged "accepted" block also ends up here. Its key is not "refused", so the read fails
  // instead of passing for a refusal.
  reader.Key("refused");
  if (!reader.ok()) return std::nullopt;
  return outcome;
}

// Whoever adds a member to RoutingConfig (or to one of the records it holds)
// adds it below when it can change a route, and to the fingerprint test's
// tables, which hold themselves to these counts too.
static_assert(AggregateFieldCount<routing::RoutingConfig>() == 58);
// The nested records are counted as well, because a member added to one of them leaves the count
// of RoutingConfig as it was.
static_assert(AggregateFieldCount<routing::SmdExitRule>() == 2);
static_assert(AggregateFieldCount<routing::ViaInPadPolicy>() == 7);
static_assert(AggregateFieldCount<Keepout>() == 9);
static_assert(AggregateFieldCount<routing::NetRule>() == 4);
static_assert(AggregateFieldCount<routing::NetPairClearance>() == 4);
static_assert(AggregateFieldCount<routing::HoleSpacing>() == 3);
static_assert(AggregateFieldCount<routing::AreaRule>() == 5);
static_assert(AggregateFieldCount<routing::PadFanout>() == 3);

std::string RoutingConfigFingerprint(const routing::RoutingConfig& config) {
  std::string f;
  // The blank after each setting keeps neighbours apart: 12 then 3 reads "12 3", while 1 then 23
  // reads "1 23".
  Setting(f, config.grid_step);
  Setting(f, config.output_quantum);
  Setting(f, config.trace_width);
  Setting(f, config.clearance);
  Setting(f, config.hole_clearance);
  Setting(f, config.via_diameter);
  Setting(f, config.via_drill);
  Setting(f, config.via_cost);
  Setting(f, config.maximum_expansions);
  Setting(f, config.terminal_access_rings);
  Setting(f, static_cast<std::int64_t>(config.angle_policy));
  // Flags run together as single digits and are told apart by position alone, so reordering them
  // changes the fingerprint of an unchanged configuration.
  for (const bool flag : {config.smd_exit.either_end, config.allow_vias_on_pads, config.commit_with_violations,
                          config.surface_pads_block_search, config.gap_capacity_per_layer,
                          config.spread_layer_change_vias, config.zugzwang_reservation, config.join_net_copper,
                          config.join_package_pins, config.pattern_routing, config.diagonal_search}) {
    f.push_back(flag ? '1' : '0');
  }
  f.push_back(' ');
  Setting(f, config.retry_multiple);
  f.push_back(config.use_legality_cache ? '1' : '0');

  // Written only when not zero, so a configuration that leaves the setting at zero has the same
  // text as if the setting were not listed. The fine-grid retry below follows the same rule.
  if (config.crossing_cost != 0) {
    f.append(" x");
    AppendDecimal(f, config.crossing_cost);
  }
  if (config.fine_grid_retry_expansions != 0) {
    f.append(" f");
    AppendDecimal(f, config.fine_grid_retry_expansions);
  }
  // The lists are written in their stored order, so the same entries in another order give another
  // fingerprint. A minimum of 250000 for vias only becomes " h250000v".
  for (const routing::HoleSpacing& spacing : config.hole_spacings) {
    f.append(" h");
    AppendDecimal(f, spacing.minimum);
    if (spacing.vias_only) f.push_back('v');
    if (spacing.different_nets) f.push_back('d');
  }
  if (config.widen_via_hops) f.append(" w");
  for (const routing::NetPairClearance& pair : config.pair_clearances) {
    f.append(" c");
    f.append(pair.name);
    f.push_back(',');
    AppendDecimal(f, pair.clearance);
    for (const std::int32_t net : pair.first) {
      f.push_back(',');
      AppendDecimal(f, net);
    }
    // The semicolon marks where the first group of nets ends. A pair named "usb" with clearance
    // 200000, net 3 against nets 5 and 6, becomes " cusb,200000,3;,5,6".
    f.push_back(';');
    for (const std::int32_t net : pair.second) {
      f.push_back(',');
      AppendDecimal(f, net);
    }
  }
  for (std::uint64_t layer = 0; layer < config.stackup.Count(); ++layer) {
    f.push_back(' ');
    f.append(config.stackup.Names()[layer]);
    f.push_back(config.stackup.Enabled(static_cast<routing::RoutingLayer>(layer)) ? '1' : '0');
  }
  for (const std::string& net : config.poured_nets) {
    f.append(" p");
    f.append(net);
  }
  for (const routing::PadFanout& fanout : config.pad_fanouts) {
    f.append(" f");
    AppendDecimal(f, fanout.footprint);
    f.push_back(',');
    AppendDecimal(f, fanout.pad);
    f.push_back(',');
    AppendDecimal(f, fanout.via.x);
    f.push_back(',');
    AppendDecimal(f, fanout.via.y);
  }
  // A rule is identified by its index, so entries must not be skipped here: the number would no
  // longer match the rule's place in the list.
  for (std::size_t i = 0; i < config.net_rules.size(); ++i) {
    const routing::NetRule& rule = config.net_rules[i];
    f.append(" n");
    AppendDecimal(f, i);
    for (const std::int64_t value : {rule.width, rule.clearance, rule.via_diameter, rule.via_drill}) {
      f.push_back(',');
      AppendDecimal(f, value);
    }
  }
  for (const routing::AreaRule& area : config.area_rules) {
    f.append(" a");
    f.append(area.name);
    // The number of corners comes first and an unset limit is written as -1, so the four values
    // keep their places. Four corners with only a clearance of 200000 give ",4,200000,-1,-1".
    for (const std::int64_t value : {static_cast<std::int64_t>(area.polygon.size()), area.clearance.value_or(-1),
                                     area.track_width_min.value_or(-1), area.via_diameter_max.value_or(-1)}) {
      f.push_back(',');
      AppendDecimal(f, value);
    }
    for (const Point& point : area.polygon) {
      f.push_back(',');
      AppendDecimal(f, point.x);
      f.push_back(',');
      AppendDecimal(f, point.y);
    }
  }
  // The settings the parts above leave out that decide a route all the same.
  // Texts go with their lengths, so no name can pass for the next field.
  const auto number = [&f](auto value) {
    f.push_back(',');
    AppendDecimal(f, value);
  };
  // The string "F.Cu" becomes ",4:F.Cu", so commas or blanks inside a name cannot be taken for
  // separators.
  const auto text = [&f, &number](const std::string& value) {
    number(value.size());
    f.push_back(':');
    f.append(value);
  };
  const auto points = [&number](const std::vector<Point>& outline) {
    number(outline.size());
    for (const Point& point : outline) {
      number(point.x);
      number(point.y);
    }
  };
  const routing::ViaInPadPolicy& in_pad = config.via_in_pad;
  f.append(" s");
  // Signed and unsigned settings go in separate loops because a braced list in a range-for needs a
  // single element type.
  for (const std::int64_t value :
       {config.search_box_margin, config.edge_clearance, std::int64_t{in_pad.mode}, in_pad.fill_drill_min,
        in_pad.fill_drill_max, std::int64_t{config.realisation_order}}) {
    number(value);
  }
  for (const std::uint64_t value : {config.smd_exit.side_exit_pads, config.escape_via_cost, config.escape_via_margin,
                                    config.fine_grid_retries, config.minimum_grid_step, config.seed,
                                    config.refusal_history_cost}) {
    number(value);
  }
  f.push_back(',');
  for (const bool flag : {in_pad.grid_arrays, in_pad.exposed_pads, in_pad.leaded_and_no_lead, in_pad.chips,
                          config.spread_vias_across_portals, config.obstacle_detour, config.exact_obstacle_shapes}) {
    f.push_back(flag ? '1' : '0');
  }
  for (const Keepout& keepout : config.keepouts) {
    f.append(" k");
    number(keepout.layers.size());
    for (const std::string& layer : keepout.layers) text(layer);
    points(keepout.outline);
    // Counts come before the holes, and points writes one before each outline, so moving a corner
    // from one hole to the next changes the text.
    number(keepout.holes.size());
    for (const std::vector<Point>& hole : keepout.holes) points(hole);
    text(keepout.label);
    text(keepout.name);
    text(keepout.reference);
    f.push_back(',');
    for (const bool flag : {keepout.no_tracks, keepout.no_vias, keepout.no_footprints}) f.push_back(flag ? '1' : '0');
  }

  std::string fingerprint;
  // The length stands beside the hash, so two texts of different lengths never share a fingerprint
  // even if their hashes agree.
  AppendDecimal(fingerprint, CopperHash(f));
  fingerprint.push_back('-');
  AppendDecimal(fingerprint, f.size());
  return fingerprint;
}

}  // namespace router::pipeline
