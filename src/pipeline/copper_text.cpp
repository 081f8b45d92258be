/*
 * Turns a board's copper into lines of text and lays such text back onto a board. Both text forms
 * start from the same list of lines: the ordered form joins them as they come, while the canonical
 * form first cancels the lines the second board also has and then sorts the rest. The way back
 * cuts the text into lines, reads each line's fields in the order the writer put them, and appends
 * what parses to a copy of the base board. Writer and reader share no table of fields, so a change
 * to one line layout must be made on both sides.
 */
#include "pipeline/copper_text.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/decimal.h"
#include "core/fnv1a.h"

namespace router::pipeline {
namespace {


// One field after another, each preceded by one blank.
class LineWriter {
 public:
  explicit LineWriter(char kind) : line_(1, kind) {}

  LineWriter& Number(std::int64_t value) {
    line_.push_back(' ');
    AppendDecimal(line_, value);
    return *this;
  }
  // Inside this class the name Point means this method, so the type has to be written as
  // router::Point.
  LineWriter& Point(router::Point point) { return Number(point.x).Number(point.y); }
  LineWriter& Word(std::string_view word) {
    line_.push_back(' ');
    line_.append(word);
    return *this;
  }
  // Moves the line out, so it has to be the last call on a writer.
  [[nodiscard]] std::string Take() { return std::move(line_); }

 private:
  std::string line_;
};

// An empty list gives an empty word, and a list holding one empty name gives ",", so the two stay
// apart when read back.
std::string ViaLayerWord(const std::vector<std::string>& layers) {
  std::string word;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (i > 0) word.push_back(',');
    word.append(layers[i]);
  }
  // The reader drops a comma at the very end, so an empty last name gets
  // one comma more; without it "F.Cu," would read back as "F.Cu" alone and
  // the same via would give another line (and hash) on every round trip.
  if (!layers.empty() && layers.back().empty()) word.push_back(',');
  return word;
}

// The one place that fixes the field order of each kind. A track from (0, 0) to (100, 0), 25 wide
// on F.Cu in net 3, becomes "T 0 0 100 0 25 F.Cu 3". No line feed is added here, so the lines can
// be compared and sorted bare.
std::vector<std::string> CopperLines(const Board& board) {
  std::vector<std::string> lines;
  lines.reserve(board.tracks.size() + board.track_arcs.size() + board.vias.size());
  for (const Track& track : board.tracks) {
    lines.push_back(LineWriter('T')
                        .Point(track.start)
                        .Point(track.end)
                        .Number(track.width)
                        .Word(track.layer)
                        .Number(track.net)
                        .Take());
  }
  for (const TrackArc& arc : board.track_arcs) {
    lines.push_back(LineWriter('A')
                        .Point(arc.start)
                        .Point(arc.mid)
                        .Point(arc.end)
                        .Number(arc.width)
                        .Word(arc.layer)
                        .Number(arc.net)
                        .Take());
  }
  for (const Via& via : board.vias) {
    // The blank after the net is written even for an empty layer list.
    lines.push_back(LineWriter('V')
                        .Point(via.position)
                        .Number(via.diameter)
                        .Number(via.drill)
                        .Number(via.net)
                        .Word(ViaLayerWord(via.layers))
                        .Take());
  }
  return lines;
}

// A line feed is not in the set because LayCopper has already cut the text at each one.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The white-space-separated words of one line, read one at a time.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : rest_(line) {}

  // Returns a view into the line, not a copy, so the text must outlive it. Nothing is returned
  // once blanks alone are left, and repeating the call then gives nothing again.
  std::optional<std::string_view> Word() {
    std::size_t begin = 0;
    while (begin < rest_.size() && IsBlank(rest_[begin])) ++begin;
    if (begin == rest_.size()) return std::nullopt;
    std::size_t end = begin;
    while (end < rest_.size() && !IsBlank(rest_[end])) ++end;
    const std::string_view word = rest_.substr(begin, end - begin);
    rest_.remove_prefix(end);
    return word;
  }

  // The whole word must be one decimal integer within the type's range.
  template <typename Integer>
  std::optional<Integer> Number() {
    std::optional<std::string_view> word = Word();
    if (!word) return std::nullopt;
    std::string_view digits = *word;
    // std::from_chars takes a minus sign but no plus, so one plus is dropped here, and only before
    // a digit: "+5" reads as 5, while "+-5" keeps its plus and fails.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] >= '0' && digits[1] <= '9') {
      digits.remove_prefix(1);
    }
    Integer value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // An out-of-range number sets the error. A word with a tail, such as "12.5", parses as 12 but
    // stops at the point, which the end check refuses.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  }

  // x and y are read in separate statements because each read moves the reader on, so their order
  // must be fixed.
  std::optional<router::Point> Point() {
    const auto x = Number<std::int64_t>();
    if (!x) return std::nullopt;
    const auto y = Number<std::int64_t>();
    if (!y) return std::nullopt;
    return router::Point{*x, *y};
  }

 private:
  std::string_view rest_;
};

// Undoes ViaLayerWord: "F.Cu,," gives "F.Cu", then an empty name from the second comma, and then
// nothing is left.
std::vector<std::string> SplitViaLayers(std::string_view word) {
  std::vector<std::string> layers;
  while (!word.empty()) {
    const std::size_t comma = word.find(',');
    if (comma == std::string_view::npos) {
      layers.emplace_back(word);
      break;
    }
    layers.emplace_back(word.substr(0, comma));
    word.remove_prefix(comma + 1);  // a comma at the very end adds nothing
  }
  return layers;
}

// Each field is read only if the one before it was, so a set net means that every field is set and
// the dereferences below are valid. Words after the net are not looked at.
std::optional<Track> ReadTrack(LineReader& reader) {
  Track track;
  const auto start = reader.Point();
  const auto end = start ? reader.Point() : std::nullopt;
  const auto width = end ? reader.Number<std::int64_t>() : std::nullopt;
  const auto layer = width ? reader.Word() : std::nullopt;
  const auto net = layer ? reader.Number<std::int32_t>() : std::nullopt;
  if (!net) return std::nullopt;
  track.start = *start;
  track.end = *end;
  track.width = *width;
  track.layer = std::string(*layer);
  track.net = *net;
  return track;
}

std::optional<TrackArc> ReadArc(LineReader& reader) {
  TrackArc arc;
  const auto start = reader.Point();
  const auto mid = start ? reader.Point() : std::nullopt;
  const auto end = mid ? reader.Point() : std::nullopt;
  const auto width = end ? reader.Number<std::int64_t>() : std::nullopt;
  const auto layer = width ? reader.Word() : std::nullopt;
  const auto net = layer ? reader.Number<std::int32_t>() : std::nullopt;
  if (!net) return std::nullopt;
  arc.start = *start;
  arc.mid = *mid;
  arc.end = *end;
  arc.width = *width;
  arc.layer = std::string(*layer);
  arc.net = *net;
  return arc;
}

// The layers stand last on the line, so leaving them out cannot shift another field.
std::optional<Via> ReadVia(LineReader& reader) {
  Via via;
  const auto position = reader.Point();
  const auto diameter = position ? reader.Number<std::int64_t>() : std::nullopt;
  const auto drill = diameter ? reader.Number<std::int64_t>() : std::nullopt;
  const auto net = drill ? reader.Number<std::int32_t>() : std::nullopt;
  if (!net) return std::nullopt;
  via.position = *position;
  via.diameter = *diameter;
  via.drill = *drill;
  via.net = *net;
  // A missing layer word is an empty layer list, which the writer produces.
  if (const auto layers = reader.Word()) via.layers = SplitViaLayers(*layers);
  return via;
}

// Appends to whatever copper the board already holds. Names are looked up by net number, since the
// text carries numbers alone.
void LayCopper(Board& board, std::string_view text, std::uint64_t* skipped_lines) {
  std::map<std::int32_t, std::string> net_names;
  for (const Net& net : board.nets) net_names[net.number] = net.name;  // a later equal number wins
  const auto name_of = [&](std::int32_t net) {
    const auto found = net_names.find(net);
    return found == net_names.end() ? std::string() : found->second;
  };

  std::uint64_t skipped = 0;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    // Without a line feed `feed` is npos and the rest of the text is taken, so a last line that
    // lacks its feed is still read.
    const std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);

    LineReader reader(line);
    const std::optional<std::string_view> kind = reader.Word();
    // Passing over is not skipping: "Track 0 0" or a blank line leaves the count alone, while "T 0
    // 0 100" is counted because its fields run out.
    if (!kind || kind->size() != 1) continue;
    bool laid = false;
    if (*kind == "T") {
      if (auto track = ReadTrack(reader)) {
        track->net_name = name_of(track->net);
        board.tracks.push_back(std::move(*track));
        laid = true;
      }
    } else if (*kind == "A") {
      if (auto arc = ReadArc(reader)) {
        arc->net_name = name_of(arc->net);
        board.track_arcs.push_back(std::move(*arc));
        laid = true;
      }
    } else if (*kind == "V") {
      if (auto via = ReadVia(reader)) {
        via->net_name = name_of(via->net);
        board.vias.push_back(std::move(*via));
        laid = true;
      }
    } else {
      continue;
    }
    if (!laid) ++skipped;
  }
  // Done once after the last item, and also when nothing was laid, since the caller may have
  // removed copper beforehand.
  board.RebuildDerivedData();
  // The count is assigned, not added, so a caller reading several texts must sum it itself.
  if (skipped_lines != nullptr) *skipped_lines = skipped;
}

}  // namespace

std::string OrderedCopper(const Board& board) {
  std::string text;
  for (const std::string& line : CopperLines(board)) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

std::string CanonicalCopper(const Board& a, const Board& b) {
  // How many copies of each line of `b` are still unmatched. A line that `a` has three times and
  // `b` once is dropped once and kept twice.
  std::map<std::string, std::uint64_t> left_of_b;
  for (std::string& line : CopperLines(b)) ++left_of_b[std::move(line)];

  std::vector<std::string> kept;
  for (std::string& line : CopperLines(a)) {
    const auto found = left_of_b.find(line);
    if (found != left_of_b.end() && found->second > 0) {
      --found->second;
      continue;
    }
    kept.push_back(std::move(line));
  }
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values, so the order does not depend on the sign of char.
  std::stable_sort(kept.begin(), kept.end());

  std::string text;
  for (const std::string& line : kept) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

// The hash follows the order of the lines, so boards that list equal copper differently should be
// compared through the canonical text.
std::uint64_t CopperHash(std::string_view text) { return Fnv1a64(text); }

// Copper already in `base` is not compared with the text, so an item in both ends up on the board
// twice.
Board BoardFromCopper(const Board& base, std::string_view text, std::uint64_t* skipped_lines) {
  Board board = base;
  LayCopper(board, text, skipped_lines);
  return board;
}

Board BoardWithOrderedCopper(const Board& base, std::string_view text, std::uint64_t* skipped_lines) {
  Board board = base;
  // The lists are emptied before the laying, so the rebuild at its end sees the text's copper
  // alone.
  board.tracks.clear();
  board.track_arcs.clear();
  board.vias.clear();
  LayCopper(board, text, skipped_lines);
  return board;
}

}  // namespace router::pipeline
