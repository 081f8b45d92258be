/*
 * Turns routing values into JSON objects and lists and back again, one keyed field at a time.
 * Writing appends members to the object a Writer refers to; reading finds a key, checks the kind
 * and range of its value and then fills the target. Segments, arcs, vias and tangent statistics
 * each have one field list, a template that takes a Writer or a Reader as its visitor, so both
 * directions use the same keys. Nested values go through the FromValue overloads, which pass the
 * same error text down, except that each copper element gets its own. A caller can therefore read
 * a whole record and look at the error text once at the end.
 */
#include "app/records/record_fields.h"

#include <charconv>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

namespace router::app::records {

namespace {

// Shared by the integer fields and the count tables, so a bad count gives the same message as a
// bad integer field.
constexpr std::string_view kNumber = "a number";

// An integer that fits a signed 64-bit value; an unsigned literal does not.
std::optional<std::int64_t> Signed(const json::Value& value) {
  if (value.Index() != json::kIntegerIndex || value.IsUnsignedLiteral()) return std::nullopt;
  return std::get<std::int64_t>(value.data);
}

// The integer when it lies in [low, high].
std::optional<std::int64_t> SignedIn(const json::Value& value, std::int64_t low, std::int64_t high) {
  const std::optional<std::int64_t> number = Signed(value);
  if (!number || *number < low || *number > high) return std::nullopt;
  return number;
}

// The value when it is unsigned and at most `high`. With 255 as the limit, 255 is returned and 256
// gives nothing; it is refused, not wrapped to 0.
std::optional<std::uint64_t> UnsignedUpTo(const json::Value& value, std::uint64_t high) {
  const std::optional<std::uint64_t> number = value.AsUnsigned();
  if (!number || *number > high) return std::nullopt;
  return number;
}

// The by-value parameter lets each Writer overload pass its plain value and have it converted to a
// json::Value at the call. The key is copied, so it may be a view of text that does not outlive
// the call.
void Append(json::Members& members, std::string_view key, json::Value value) {
  members.emplace_back(std::string(key), std::move(value));
}

// The members of one copper item, for writing (a Writer and a const item)
// and reading (a Reader and the item to fill) alike.
template <typename Visitor, typename Segment>
void SegmentFields(const Visitor& visit, Segment& segment) {
  // The order of the visits is the order of the members in a written record. Reading looks each
  // key up, so there the order makes no difference. Changing a key here changes both directions at
  // once, and a record written with the old key then reads as if the field were missing.
  visit("start", segment.start);
  visit("end", segment.end);
  visit("layer", segment.layer);
  visit("width_nm", segment.width);
  visit("net_id", segment.net);
}

template <typename Visitor, typename Arc>
void ArcFields(const Visitor& visit, Arc& arc) {
  // The arc's shape travels as three points, so no centre, radius or angle is stored that could
  // disagree with them.
  visit("start", arc.start);
  visit("mid", arc.mid);
  visit("end", arc.end);
  visit("layer", arc.layer);
  visit("width_nm", arc.width);
  visit("net_id", arc.net);
}

template <typename Visitor, typename Via>
void ViaFields(const Visitor& visit, Via& via) {
  // A via names two layers, top and bottom, where a segment or an arc names one.
  visit("position", via.position);
  visit("diameter_nm", via.diameter);
  visit("drill_nm", via.drill);
  visit("net_id", via.net);
  visit("top", via.top);
  visit("bottom", via.bottom);
}

template <typename Visitor, typename Stats>
void TangentFields(const Visitor& visit, Stats& stats) {
  // Used by ToValue and by the matching FromValue. A field added to the statistics must be visited
  // here, or it is neither written nor read and keeps its default after a round trip.
  visit("runs_considered", stats.runs_considered);
  visit("runs_realised", stats.runs_realised);
  visit("arcs_added", stats.arcs_added);
  visit("sharp_joins_left", stats.sharp_joins_left);
  visit("refusals", stats.refusals);
  visit("length_before_nm", stats.length_before_nm);
  visit("length_after_nm", stats.length_after_nm);
  visit("worst_tangent_error_ppm", stats.worst_tangent_error_ppm);
  visit("smallest_radius_nm", stats.smallest_radius_nm);
}

// An object of the item's members written by `fields`.
template <typename T>
json::Value ItemValue(const T& item, void (*fields)(const Writer&, const T&)) {
  // The Writer holds a reference to the member list inside `object`. The list lives on the heap
  // behind a shared pointer, so it stays in place when the object itself is returned.
  json::Value object = NewObject();
  fields(Writer{MembersOf(object)}, item);
  return object;
}

json::Value SegmentValue(const routing::RouteSegment& segment) {
  // The template arguments are spelled out to choose the writing form: a Writer as visitor and a
  // const item, which is the function type ItemValue takes. The readers below name a Reader and a
  // non-const item instead.
  return ItemValue(segment, SegmentFields<Writer, const routing::RouteSegment>);
}
json::Value ArcValue(const routing::RouteArc& arc) { return ItemValue(arc, ArcFields<Writer, const routing::RouteArc>); }
json::Value ViaValue(const routing::RouteVia& via) { return ItemValue(via, ViaFields<Writer, const routing::RouteVia>); }

// Converts each item in order. An empty vector still gives a list, not a missing key; the
// difference matters on reading, where an empty list clears the target and a missing key leaves it
// as it was.
template <typename T, typename ToJson>
json::Value ArrayValue(const std::vector<T>& items, ToJson to_json) {
  json::Value array = NewArray();
  json::Elements& elements = ElementsOf(array);
  elements.reserve(items.size());
  for (const T& item : items) elements.push_back(to_json(item));
  return array;
}

// A copper list: an element with any fault is left out, never added half
// read or as a zero placeholder, and its fault becomes the error.
template <typename T, typename ReadFields>
void ReadCopper(const json::Value& value, std::vector<T>& target, std::string& error, ReadFields read_fields) {
  // Cleared before the kind is checked, so a value that is not a list leaves the target empty and
  // not with its earlier copper.
  target.clear();
  const json::Elements* elements = ArrayOf(value);
  if (elements == nullptr) return Fault(error, "a list");
  for (const json::Value& element : *elements) {
    const json::Members* members = ObjectOf(element);
    // The bad element is skipped and the loop goes on. For a list of a good record, the number 7
    // and another good record, the target gets two items and the error text becomes "a field is
    // not a record".
    if (members == nullptr) {
      Fault(error, "a record");
      continue;
    }
    // Each element starts from a fresh default item. A key missing from the record is no fault, so
    // such an element is kept with that field at its default.
    T item{};
    // The item needs its own error text. Fault leaves a text that is already set unchanged, so
    // with the shared one a fault in this item could not be told from an earlier one, and every
    // good item after the first bad one would be dropped.
    std::string item_error;
    read_fields(Reader{*members, item_error}, item);
    if (!item_error.empty()) {
      // Keeps the rule that the first fault decides the message: the item's fault is passed on
      // when nothing has been reported before it.
      if (error.empty()) error = std::move(item_error);
      continue;
    }
    target.push_back(item);
  }
}

}  // namespace

// The word carries its own article, so "a list" gives "a field is not a list". It returns nothing,
// which lets the void readers report and leave in one `return Fault(...)` statement.
void Fault(std::string& error, std::string_view word) {
  if (error.empty()) error = "a field is not " + std::string(word);
}

// The object gets a real, empty member list from the start, which MembersOf relies on when it
// dereferences the pointer.
json::Value NewObject() { return json::Value(std::make_shared<json::Members>()); }

json::Value NewArray() { return json::Value(std::make_shared<json::Elements>()); }

// For values known to be objects, such as those from NewObject. Another kind makes std::get throw,
// and a null list must not be passed because the pointer is dereferenced unchecked. Input being
// read goes through ObjectOf instead.
json::Members& MembersOf(json::Value& object) { return *std::get<json::kObjectIndex>(object.data); }

json::Elements& ElementsOf(json::Value& array) { return *std::get<json::kArrayIndex>(array.data); }

// The pointer is borrowed from the value's shared list, so it must not be used after the last
// value that shares the list is gone.
const json::Members* ObjectOf(const json::Value& value) {
  if (value.Index() != json::kObjectIndex) return nullptr;
  return std::get<json::kObjectIndex>(value.data).get();
}

const json::Elements* ArrayOf(const json::Value& value) {
  if (value.Index() != json::kArrayIndex) return nullptr;
  return std::get<json::kArrayIndex>(value.data).get();
}

// ---------------------------------------------------------------------------
// Writing.

void Writer::operator()(std::string_view key, std::int32_t value) const { Append(members, key, value); }
void Writer::operator()(std::string_view key, std::int64_t value) const { Append(members, key, value); }
// The 64-bit unsigned type needs the explicit unsigned form because its upper half does not fit a
// signed 64-bit integer. The 32-bit and 8-bit counters below always fit and use the plain
// conversion.
void Writer::operator()(std::string_view key, std::uint64_t value) const {
  Append(members, key, json::Value::Unsigned(value));
}
void Writer::operator()(std::string_view key, std::uint32_t value) const { Append(members, key, value); }
void Writer::operator()(std::string_view key, std::uint8_t value) const { Append(members, key, value); }
void Writer::operator()(std::string_view key, bool value) const { Append(members, key, value); }
// Stored as a whole count of nanoseconds, so 1.5 ms becomes 1500000 and nothing is rounded.
void Writer::operator()(std::string_view key, std::chrono::nanoseconds value) const {
  Append(members, key, static_cast<std::int64_t>(value.count()));
}
void Writer::operator()(std::string_view key, double value) const {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the result's error code needs no check. 0.1 is written as the text "0.1".
  char text[64];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  Append(members, key, std::string(text, written.ptr));
}
void Writer::operator()(std::string_view key, std::string_view value) const { Append(members, key, value); }
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and is preferred to building a string_view. The field would then be written
// as true.
void Writer::operator()(std::string_view key, const char* value) const {
  Append(members, key, std::string_view(value));
}
void Writer::operator()(std::string_view key, const std::string& value) const {
  Append(members, key, std::string_view(value));
}
void Writer::operator()(std::string_view key, Point value) const { Append(members, key, ToValue(value)); }
// The table is a std::map, so its entries come out sorted by name, and equal tables give members
// in the same order.
void Writer::operator()(std::string_view key, const CountTable& value) const {
  json::Value object = NewObject();
  const Writer write{MembersOf(object)};
  for (const auto& [name, count] : value) write(name, count);
  Append(members, key, std::move(object));
}
void Writer::operator()(std::string_view key, const std::vector<std::string>& value) const {
  Append(members, key, ArrayValue(value, [](const std::string& text) { return json::Value(text); }));
}
// The named key is ignored here, but a Reader does look up the key it is given, so this list has
// to be read back as "issues". The same holds for "vias" and "preview" below.
void Writer::operator()(std::string_view, const std::vector<routing::RoutingIssue>& value) const {
  Append(members, "issues", ArrayValue(value, [](const routing::RoutingIssue& issue) {
           json::Value object = NewObject();
           const Writer write{MembersOf(object)};
           write("code", issue.code);
           write("detail", issue.detail);
           return object;
         }));
}
void Writer::operator()(std::string_view key, const std::vector<routing::RouteSegment>& value) const {
  Append(members, key, ArrayValue(value, SegmentValue));
}
void Writer::operator()(std::string_view, const std::vector<routing::RouteVia>& value) const {
  Append(members, "vias", ArrayValue(value, ViaValue));
}
// Builds the three lists directly with ArrayValue; the Writer has no overload for a list of arcs,
// so arcs are written through the preview.
void Writer::operator()(std::string_view, const routing::RoutePreview& value) const {
  json::Value object = NewObject();
  json::Members& inner = MembersOf(object);
  Append(inner, "segments", ArrayValue(value.segments, SegmentValue));
  Append(inner, "arcs", ArrayValue(value.arcs, ArcValue));
  Append(inner, "vias", ArrayValue(value.vias, ViaValue));
  // `inner` refers into the object being moved, so all three lists are appended before this line.
  Append(members, "preview", std::move(object));
}
void Writer::operator()(std::string_view key, const routing::TangentRealisationStats& value) const {
  Append(members, key, ToValue(value));
}
void Writer::operator()(std::string_view key, json::Value value) const { Append(members, key, std::move(value)); }

json::Value ToValue(Point point) {
  json::Value object = NewObject();
  const Writer write{MembersOf(object)};
  write("x", point.x);
  write("y", point.y);
  return object;
}

json::Value ToValue(const routing::TangentRealisationStats& stats) {
  return ItemValue(stats, TangentFields<Writer, const routing::TangentRealisationStats>);
}

// ---------------------------------------------------------------------------
// Reading.

namespace {

// Reads the member, when present, with `read(value)`, which returns false
// for a value it refuses; a refusal sets the fault `word`.
template <typename Read>
void Member(const Reader& reader, std::string_view key, std::string_view word, Read read) {
  const json::Value* value = json::Find(reader.members, key);
  if (value == nullptr) return;
  if (!read(*value)) Fault(reader.error, word);
}

template <typename Integer>
void IntegerMember(const Reader& reader, std::string_view key, Integer& target) {
  // The reader works on a local optional and assigns the target last, so a refused value leaves
  // the field untouched. For an 8-bit field, 300 is above the maximum of 255, so the field keeps
  // its value and the fault "a number" is set.
  Member(reader, key, kNumber, [&](const json::Value& value) {
    std::optional<Integer> number;
    // The type's own limits are the range. They widen to 64 bits without loss, and once a value
    // has passed the check the narrowing cast cannot change it.
    if constexpr (std::is_signed_v<Integer>) {
      if (const auto read = SignedIn(value, std::numeric_limits<Integer>::min(), std::numeric_limits<Integer>::max())) {
        number = static_cast<Integer>(*read);
      }
    } else {
      if (const auto read = UnsignedUpTo(value, std::numeric_limits<Integer>::max())) {
        number = static_cast<Integer>(*read);
      }
    }
    if (!number) return false;
    target = *number;
    return true;
  });
}

// Members read with a FromValue reader, which reports its own faults.
template <typename T>
void CompoundMember(const Reader& reader, std::string_view key, T& target) {
  // No word is passed here because the FromValue overload for the type chooses it. A missing key
  // returns without touching the target, so a list is cleared when its key is present and not
  // otherwise.
  if (const json::Value* value = json::Find(reader.members, key)) FromValue(*value, target, reader.error);
}

}  // namespace

void Reader::operator()(std::string_view key, std::int32_t& target) const { IntegerMember(*this, key, target); }
void Reader::operator()(std::string_view key, std::int64_t& target) const { IntegerMember(*this, key, target); }
void Reader::operator()(std::string_view key, std::uint64_t& target) const { IntegerMember(*this, key, target); }
void Reader::operator()(std::string_view key, std::uint32_t& target) const { IntegerMember(*this, key, target); }
void Reader::operator()(std::string_view key, std::uint8_t& target) const { IntegerMember(*this, key, target); }

void Reader::operator()(std::string_view key, bool& target) const {
  Member(*this, key, "a flag", [&](const json::Value& value) {
    // Numbers do not stand in for flags: 0 and 1 are refused like any other integer.
    if (value.Index() != json::kBooleanIndex) return false;
    target = std::get<bool>(value.data);
    return true;
  });
}

void Reader::operator()(std::string_view key, std::chrono::nanoseconds& target) const {
  Member(*this, key, "a duration", [&](const json::Value& value) {
    // Any signed 64-bit count is taken, negative ones included.
    const std::optional<std::int64_t> count = Signed(value);
    if (!count) return false;
    target = std::chrono::nanoseconds(*count);
    return true;
  });
}

void Reader::operator()(std::string_view key, double& target) const { CompoundMember(*this, key, target); }

void Reader::operator()(std::string_view key, std::string& target) const {
  Member(*this, key, "text", [&](const json::Value& value) {
    if (value.Index() != json::kTextIndex) return false;
    target = std::get<std::string>(value.data);
    return true;
  });
}

void Reader::operator()(std::string_view key, Point& target) const { CompoundMember(*this, key, target); }
void Reader::operator()(std::string_view key, CountTable& target) const { CompoundMember(*this, key, target); }
void Reader::operator()(std::string_view key, std::vector<std::string>& target) const {
  CompoundMember(*this, key, target);
}
void Reader::operator()(std::string_view key, std::vector<routing::RoutingIssue>& target) const {
  CompoundMember(*this, key, target);
}
void Reader::operator()(std::string_view key, std::vector<routing::RouteSegment>& target) const {
  CompoundMember(*this, key, target);
}
void Reader::operator()(std::string_view key, std::vector<routing::RouteArc>& target) const {
  CompoundMember(*this, key, target);
}
void Reader::operator()(std::string_view key, std::vector<routing::RouteVia>& target) const {
  CompoundMember(*this, key, target);
}
void Reader::operator()(std::string_view key, routing::RoutePreview& target) const {
  CompoundMember(*this, key, target);
}
void Reader::operator()(std::string_view key, routing::TangentRealisationStats& target) const {
  CompoundMember(*this, key, target);
}

// Fills the coordinates in place, so a fault in y leaves an x that has already been read.
// ReadCopper drops the whole item in that case; other callers must go by the error text.
void FromValue(const json::Value& value, Point& target, std::string& error) {
  const json::Members* members = ObjectOf(value);
  if (members == nullptr) return Fault(error, "a record");
  const Reader read{*members, error};
  read("x", target.x);
  read("y", target.y);
}

void FromValue(const json::Value& value, double& target, std::string& error) {
  // Doubles travel as text, the form the Writer gives them, so a bare JSON number is refused here.
  if (value.Index() != json::kTextIndex) return Fault(error, "a decimal");
  const std::string& text = std::get<std::string>(value.data);
  double number = 0.0;
  const std::from_chars_result read =
      std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::general);
  // Text that does not start with a number, and one too large for a double such as "1e999", both
  // end here with the target unchanged.
  if (read.ec != std::errc()) return Fault(error, "a decimal");
  target = number;
}

void FromValue(const json::Value& value, CountTable& target, std::string& error) {
  target.clear();
  const json::Members* members = ObjectOf(value);
  if (members == nullptr) return Fault(error, "a table");
  for (const auto& [name, count] : *members) {
    std::uint64_t& entry = target[name];
    // The entry is made and zeroed before its count is checked, so a bad count leaves its name in
    // the table with 0. If a name occurs twice the last one counts: 3 and then 5 gives 5, whereas
    // a Reader takes the first member with a key.
    entry = 0;
    if (const std::optional<std::uint64_t> number = count.AsUnsigned()) {
      entry = *number;
    } else {
      Fault(error, kNumber);
    }
  }
}

void FromValue(const json::Value& value, std::vector<std::string>& target, std::string& error) {
  target.clear();
  const json::Elements* elements = ArrayOf(value);
  if (elements == nullptr) return Fault(error, "a list");
  for (const json::Value& element : *elements) {
    if (element.Index() == json::kTextIndex) {
      target.push_back(std::get<std::string>(element.data));
    } else {
      // An empty text holds the place of a bad element, so the later texts keep their positions.
      // Copper lists drop the element instead.
      target.emplace_back();
      Fault(error, "text");
    }
  }
}

void FromValue(const json::Value& value, std::vector<routing::RoutingIssue>& target, std::string& error) {
  target.clear();
  const json::Elements* elements = ArrayOf(value);
  if (elements == nullptr) return Fault(error, "a list");
  for (const json::Value& element : *elements) {
    routing::RoutingIssue issue;
    if (const json::Members* members = ObjectOf(element)) {
      // Issues read straight into the shared error text, since an issue with a fault is still
      // kept, with whatever fields could be read.
      const Reader read{*members, error};
      read("code", issue.code);
      read("detail", issue.detail);
    } else {
      Fault(error, "a record");
    }
    target.push_back(std::move(issue));
  }
}

void FromValue(const json::Value& value, std::vector<routing::RouteSegment>& target, std::string& error) {
  ReadCopper(value, target, error, SegmentFields<Reader, routing::RouteSegment>);
}

void FromValue(const json::Value& value, std::vector<routing::RouteArc>& target, std::string& error) {
  ReadCopper(value, target, error, ArcFields<Reader, routing::RouteArc>);
}

void FromValue(const json::Value& value, std::vector<routing::RouteVia>& target, std::string& error) {
  ReadCopper(value, target, error, ViaFields<Reader, routing::RouteVia>);
}

// Each list is replaced when its key is present. After a fault the preview can hold the elements
// that did read, so a caller must check the error text before using the copper.
void FromValue(const json::Value& value, routing::RoutePreview& target, std::string& error) {
  const json::Members* members = ObjectOf(value);
  if (members == nullptr) return Fault(error, "a record");
  const Reader read{*members, error};
  read("segments", target.segments);
  read("arcs", target.arcs);
  read("vias", target.vias);
}

void FromValue(const json::Value& value, routing::TangentRealisationStats& target, std::string& error) {
  const json::Members* members = ObjectOf(value);
  if (members == nullptr) return Fault(error, "a record");
  // The Reader instance of the field list the Writer uses. Fields before and after a bad one are
  // still filled, and the bad one keeps its earlier value if it is a plain number.
  TangentFields(Reader{*members, error}, target);
}

}  // namespace router::app::records
