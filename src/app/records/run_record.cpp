/*
 * Turns progress snapshots, live copper and whole runs into JSON text and reads them back. Writing
 * fills the member list of a JSON object through a Writer. Reading looks keys up through a Reader,
 * whose error text is shared by the nested readers, so a fault at any depth reaches the outermost
 * check. Most flat groups of fields are listed once, in a template that takes either a Writer or a
 * Reader, while records that need conversion have a write and a read function that must be kept in
 * step. The text readers fill objects of their own and move them to the caller after the error
 * text has proved empty.
 */
#include "app/records/run_record.h"

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/saturating.h"

namespace router::app {

namespace {

using records::Fault;
using records::Reader;
using records::Writer;

// Net times are held in nanoseconds but travel as whole milliseconds, so a round trip loses what
// is below one millisecond.
constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

// The steady clock as nanoseconds since its origin. The started and finished times of a net must
// be on this same scale, because MillisecondsAgo subtracts them from it. The origin is unspecified
// by the standard, so a raw reading is of no use to a reader with another origin; records
// therefore carry ages.
std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A nested object, when present: read with `read_fields`, else a fault.
template <typename ReadFields>
void ObjectMember(const Reader& reader, std::string_view key, ReadFields read_fields) {
  // A missing key returns before anything is touched, so the target keeps whatever its caller put
  // there. That is how a record without the member ends up with the defaults.
  const json::Value* value = json::Find(reader.members, key);
  if (value == nullptr) return;
  const json::Members* members = records::ObjectOf(*value);
  if (members == nullptr) return Fault(reader.error, "a record");
  // The nested Reader gets the same error text as the outer one, not a copy, so the caller needs
  // just one check after all members are read.
  read_fields(Reader{*members, reader.error});
}

// A list of records, when present: cleared, then one element per array
// element, a wrong element as its defaults, so positions stay aligned.
template <typename T, typename ReadElement>
void EachElement(const Reader& reader, std::string_view key, std::vector<T>& target, ReadElement read_element) {
  // A missing list and a wrong one end differently: without the key the target keeps its entries,
  // while a value that is not an array leaves it empty, because the clearing comes before the type
  // check, and adds a fault.
  const json::Value* value = json::Find(reader.members, key);
  if (value == nullptr) return;
  target.clear();
  const json::Elements* elements = records::ArrayOf(*value);
  if (elements == nullptr) return Fault(reader.error, "a list");
  for (const json::Value& element : *elements) target.push_back(read_element(element));
}

// Reads a list of objects. Each element starts from a fresh copy of `defaults`, so nothing carries
// over from the element before it. For an array of an object, the number 7 and another object, the
// target gets three items, the middle one equal to `defaults`, and the error text is set.
template <typename T, typename ReadFields>
void ListMember(const Reader& reader, std::string_view key, std::vector<T>& target, T defaults,
                ReadFields read_fields) {
  EachElement(reader, key, target, [&](const json::Value& element) {
    T item = defaults;
    if (const json::Members* members = records::ObjectOf(element)) {
      read_fields(Reader{*members, reader.error}, item);
    } else {
      // The fault does not stop the loop: the later elements are still read, and the caller
      // decides from the error text whether the result is used.
      Fault(reader.error, "a record");
    }
    return item;
  });
}

// The counterpart of ListMember. An empty vector gives an empty array and not a missing key, so
// that reading clears the target instead of leaving its old entries.
template <typename T, typename WriteFields>
json::Value ListValue(const std::vector<T>& items, WriteFields write_fields) {
  json::Value array = records::NewArray();
  for (const T& item : items) {
    json::Value object = records::NewObject();
    write_fields(Writer{records::MembersOf(object)}, item);
    // The object is moved into the array after its fields are written. The Writer works on the
    // members of `object` itself, so a write after the move would not reach the array.
    records::ElementsOf(array).push_back(std::move(object));
  }
  return array;
}

// Builds one nested object: the callback receives a Writer on the new object's members, and the
// finished value is returned for the caller to store under a key of its own.
template <typename WriteFields>
json::Value ObjectValue(WriteFields write_fields) {
  json::Value object = records::NewObject();
  write_fields(Writer{records::MembersOf(object)});
  return object;
}

// The members of each nested record, for writing (a Writer and a const
// value) and reading (a Reader and the value to fill) alike.
template <typename Visitor, typename Metrics>
void BranchMetricsFields(const Visitor& visit, Metrics& metrics) {
  // The strings are the stored form. Renaming one here changes writing and reading together, but
  // records already written still hold the old key and would no longer match.
  visit("routed_connections", metrics.routed_connections);
  visit("unrouted_connections", metrics.unrouted_connections);
  visit("expansions", metrics.expansions);
  visit("route_length_nm", metrics.route_length_nm);
  visit("via_count", metrics.via_count);
  visit("fine_grid_retries", metrics.fine_grid_retries);
  visit("fine_grid_rescues", metrics.fine_grid_rescues);
  visit("alternate_partner_retries", metrics.alternate_partner_retries);
  visit("alternate_partner_rescues", metrics.alternate_partner_rescues);
  visit("connections_with_violations", metrics.connections_with_violations);
  visit("budget_retries", metrics.budget_retries);
  visit("budget_rescues", metrics.budget_rescues);
  visit("self_contact_retries", metrics.self_contact_retries);
  visit("self_contact_rescues", metrics.self_contact_rescues);
  visit("search_box_widenings", metrics.search_box_widenings);
  visit("runtime", metrics.runtime);
}

// Metrics is deduced as a const type when a finished result is written and as a plain one when a
// result is filled, which is what lets a single list serve both directions. A field added here is
// carried both ways at once.
template <typename Visitor, typename Metrics>
void CleanupMetricsFields(const Visitor& visit, Metrics& metrics) {
  visit("input_segments", metrics.input_segments);
  visit("output_segments", metrics.output_segments);
  visit("input_length_nm", metrics.input_length_nm);
  visit("output_length_nm", metrics.output_length_nm);
  visit("shortcuts_evaluated", metrics.shortcuts_evaluated);
  visit("shortcuts_accepted", metrics.shortcuts_accepted);
  visit("runtime", metrics.runtime);
}

// ListValue and ListMember take a callable, and a template's bare name is not one. Their callers
// therefore spell out the arguments, with Writer and a const record for writing and Reader and a
// plain record for reading.
template <typename Visitor, typename Zugzwang>
void ZugzwangFields(const Visitor& visit, Zugzwang& zugzwang) {
  visit("net_id", zugzwang.net_id);
  visit("victim_net_id", zugzwang.victim_net_id);
  visit("footprint_index", zugzwang.footprint_index);
  visit("pad_index", zugzwang.pad_index);
  visit("exits_before", zugzwang.exits_before);
}

// One attempt of the progress record. ProgressRecordJsonAt and ReadProgressRecordAt both go
// through this list, unlike the nets, whose times need converting and which are therefore spelled
// out in each of them.
template <typename Visitor, typename Attempt>
void AttemptFields(const Visitor& visit, Attempt& attempt) {
  visit("ordinal", attempt.ordinal);
  visit("unrouted", attempt.unrouted);
  visit("vias", attempt.vias);
  visit("copper_nm", attempt.copper_nm);
  visit("best", attempt.best);
}

// ---------------------------------------------------------------------------
// Progress record.

std::int64_t MillisecondsAgo(std::int64_t now_ns, std::int64_t at_ns) {
  // Zero marks a time not reached, and -1 is its form in the record, since an age of 0 is a real
  // value: something that happened less than a millisecond ago. TimeAgo maps the -1 back to zero.
  if (at_ns == 0) return -1;
  // With now at 5,000,000,000 ns and the event at 3,200,000,000 ns the difference is 1,800,000,000
  // ns, written as 1800. The division drops the remainder, so 1,999,999 ns gives 1.
  return SaturatingAdd(now_ns, -at_ns) / kNanosecondsPerMillisecond;
}

// The time point `ms_ago` milliseconds before now; 0 (not reached) for a
// negative count. A time before the clock's origin is taken as its first
// nanosecond, which still counts as reached.
std::int64_t TimeAgo(std::int64_t now_ns, std::int64_t ms_ago) {
  if (ms_ago < 0) return 0;
  // The product is formed in 128 bits and then clamped, because a large count from the text can
  // exceed 64 bits: 10,000,000,000,000 ms would be 10^19 ns, above the largest 64-bit value of
  // about 9.22 * 10^18.
  const std::int64_t span = ClampToInt64(Int128{ms_ago} * kNanosecondsPerMillisecond);
  const std::int64_t at = SaturatingAdd(now_ns, -span);
  // With now at 5,000,000,000 ns, an age of 1800 ms gives 3,200,000,000. An age of 6000 ms gives
  // -1,000,000,000, which becomes 1; a result of 0 must become 1 as well, or the event would read
  // as not reached.
  return at > 0 ? at : 1;
}

// A net as it stands in the text, with its times still as ages. They are turned into clock times
// after the whole record has been read without a fault. The -1 they start with is the value
// TimeAgo turns into 0, so a net for which no age was read counts as not started and not finished.
struct NetRecord {
  routing::NetActivity activity;
  std::int64_t started_ms_ago = -1;
  std::int64_t finished_ms_ago = -1;
};

}  // namespace

// The caller passes the clock reading, so the ages of all nets in one record are measured against
// the same instant, and the same input with the same `now_ns` gives the same ages. Every field
// written here has its counterpart in ReadProgressRecordAt under the same key; a change to one
// needs the same change in the other.
std::string ProgressRecordJsonAt(const routing::RoutingProgress& progress, const CopperCheckpoint& checkpoint,
                                 std::int64_t now_ns) {
  json::Value record = records::NewObject();
  const Writer write{records::MembersOf(record)};
  // Enumerations are stored as their numbers and cast back on reading, so renumbering the
  // enumerators changes what existing records mean.
  write("stage", static_cast<std::int32_t>(progress.stage));
  write("completed", progress.completed);
  write("total", progress.total);
  write("detail", progress.detail);
  write("phase", progress.phase);
  write("route_stage", progress.route_stage);
  write("connections_joined", progress.connections_joined);
  write("connections_wanted", progress.connections_wanted);
  write("connections_routed", progress.connections_routed);
  write("connections_failed", progress.connections_failed);
  write("nets_routed", progress.nets_routed);
  write("nets_finished", progress.nets_finished);
  write("vias", progress.vias);
  write("copper_nm", progress.copper_nm);
  write("attempts", ListValue(progress.attempts, AttemptFields<Writer, const routing::RoutingProgress::Attempt>));
  write("attempts_without_gain", progress.attempts_without_gain);
  write("unit", progress.unit);
  // The nets are written by a lambda and not by a shared field list because the two directions
  // differ: here clock times become ages through `now_ns`, there the ages are first collected in a
  // NetRecord.
  write("nets", ListValue(progress.nets, [&](const Writer& item, const routing::NetActivity& net) {
          item("net_id", net.net_id);
          item("state", static_cast<std::uint8_t>(net.state));
          item("connections", net.connections);
          item("routed", net.routed);
          item("failed", net.failed);
          item("started_ms_ago", MillisecondsAgo(now_ns, net.started));
          item("finished_ms_ago", MillisecondsAgo(now_ns, net.finished));
        }));
  // The checkpoint has no object of its own; its two members sit beside those of the progress, so
  // their keys must stay distinct from the progress keys.
  write("copper_sha256", checkpoint.copper_sha256);
  write("copper_revision", checkpoint.copper_revision);
  return json::Write(record);
}

// Reads the clock once for the whole record.
std::string ProgressRecordJson(const routing::RoutingProgress& progress, const CopperCheckpoint& checkpoint) {
  return ProgressRecordJsonAt(progress, checkpoint, SteadyNow());
}

namespace {

// The parsed document's members, or nothing with "<what>" and the parser's
// message, when there is one, in the error text.
const json::Members* DocumentMembers(std::string_view text, std::string_view what, std::optional<json::Value>& document,
                                     std::string& error) {
  // The returned pointer leads into `document`, which is why the parsed value is handed out
  // through a parameter: the caller must keep it alive and unchanged for as long as it uses the
  // members.
  std::string parse_error;
  document = json::ParseDocument(text, &parse_error);
  const json::Members* members = document ? records::ObjectOf(*document) : nullptr;
  if (members == nullptr) {
    error = std::string(what);
    // The parser's message is there when the parsing itself failed. Text that parses but is no
    // object, such as an array, gives the bare "not a progress record" or "not live copper".
    if (!parse_error.empty()) error += ": " + parse_error;
  }
  return members;
}

}  // namespace

// Reads in three steps: parse, read every field into local objects, then convert the ages and hand
// the result over. A false return leaves `progress` and `checkpoint` as they were and explains
// itself in `error`; a true return leaves `error` empty. The pointer `checkpoint` may be null.
bool ReadProgressRecordAt(std::string_view text, routing::RoutingProgress& progress, std::string& error,
                          CopperCheckpoint* checkpoint, std::int64_t now_ns) {
  std::optional<json::Value> document;
  const json::Members* members = DocumentMembers(text, "not a progress record", document, error);
  if (members == nullptr) return false;
  // An empty error text is the test for success further down, so text left over from an earlier
  // call must go first, or a good record would be refused.
  error.clear();
  routing::RoutingProgress read_progress;
  CopperCheckpoint read_checkpoint;
  std::vector<NetRecord> nets;
  const Reader read{*members, error};
  std::int32_t stage = 0;
  read("stage", stage);
  read_progress.stage = static_cast<routing::RoutingStage>(stage);
  read("completed", read_progress.completed);
  read("total", read_progress.total);
  read("detail", read_progress.detail);
  read("phase", read_progress.phase);
  read("route_stage", read_progress.route_stage);
  read("connections_joined", read_progress.connections_joined);
  read("connections_wanted", read_progress.connections_wanted);
  read("connections_routed", read_progress.connections_routed);
  read("connections_failed", read_progress.connections_failed);
  read("nets_routed", read_progress.nets_routed);
  read("nets_finished", read_progress.nets_finished);
  read("vias", read_progress.vias);
  read("copper_nm", read_progress.copper_nm);
  // The list starts each attempt from a value-initialised Attempt, so a wrong entry still takes
  // its place while the fault makes the whole read fail at the check below.
  ListMember(read, "attempts", read_progress.attempts, routing::RoutingProgress::Attempt{},
             AttemptFields<Reader, routing::RoutingProgress::Attempt>);
  read("attempts_without_gain", read_progress.attempts_without_gain);
  read("unit", read_progress.unit);
  ListMember(read, "nets", nets, NetRecord{}, [](const Reader& item, NetRecord& net) {
    item("net_id", net.activity.net_id);
    // Read as the same unsigned 8-bit number that the writer casts the state to, then cast back.
    std::uint8_t state = 0;
    item("state", state);
    net.activity.state = static_cast<routing::NetActivityState>(state);
    item("connections", net.activity.connections);
    item("routed", net.activity.routed);
    item("failed", net.activity.failed);
    item("started_ms_ago", net.started_ms_ago);
    item("finished_ms_ago", net.finished_ms_ago);
  });
  read("copper_sha256", read_checkpoint.copper_sha256);
  read("copper_revision", read_checkpoint.copper_revision);
  // Checked once, after all fields: a Reader reports through the error text and not through a
  // return value. Nothing of the caller's has been changed by this point.
  if (!error.empty()) return false;
  // The ages are applied to the reader's own clock, so the time between writing and reading is not
  // counted. A net started at 3,200,000,000 ns and written at 5,000,000,000 ns has the age 1800
  // ms; read at 7,000,000,000 ns it gets the start 5,200,000,000 ns, again 1800 ms before now.
  for (NetRecord& net : nets) {
    net.activity.started = TimeAgo(now_ns, net.started_ms_ago);
    net.activity.finished = TimeAgo(now_ns, net.finished_ms_ago);
    read_progress.nets.push_back(net.activity);
  }
  progress = std::move(read_progress);
  // Without a checkpoint to fill, its fields have still been read above, so a fault in them fails
  // the record all the same.
  if (checkpoint != nullptr) *checkpoint = std::move(read_checkpoint);
  return true;
}

// The clock is read before the parsing starts, as an argument of the call, and serves all nets of
// the record.
bool ReadProgressRecord(std::string_view text, routing::RoutingProgress& progress, std::string& error,
                        CopperCheckpoint* checkpoint) {
  return ReadProgressRecordAt(text, progress, error, checkpoint, SteadyNow());
}

// Carries the segments and the vias of the preview and no other member, so the text is not a full
// copy of a preview; the run record stores whole previews under "preview".
std::string LiveCopperJson(const routing::RoutingPreview& copper) {
  json::Value record = records::NewObject();
  const Writer write{records::MembersOf(record)};
  write("segments", copper.segments);
  write("vias", copper.vias);
  return json::Write(record);
}

// The target is replaced as a whole on success: its former segments and vias are gone even when
// the text has none, and any other member of the preview returns to its default. On failure it
// stays as it was.
bool ReadLiveCopper(std::string_view text, routing::RoutingPreview& target, std::string& error) {
  std::optional<json::Value> document;
  const json::Members* members = DocumentMembers(text, "not live copper", document, error);
  if (members == nullptr) return false;
  error.clear();
  routing::RoutingPreview copper;
  const Reader read{*members, error};
  read("segments", copper.segments);
  read("vias", copper.vias);
  if (!error.empty()) return false;
  target = std::move(copper);
  return true;
}

// ---------------------------------------------------------------------------
// Grid result record.

namespace records {

namespace {

void WriteBlockingNet(const Writer& write, const routing::MazeRouteResult::BlockingNet& blocker) {
  write("net_id", blocker.net_id);
  write("refusals", blocker.refusals);
  // The optional point is stored as two members: the point, or a default one when there is none,
  // and a flag that says which. ReadBlockingNet needs the flag, since a default point could also
  // be a real position.
  write("refusal_point", blocker.point.value_or(Point{}));
  write("has_refusal_point", blocker.point.has_value());
  write("obstacle_source", blocker.kind);
  // The four box coordinates are stored as two corner points, "minimum" with the lower x and y and
  // "maximum" with the upper ones, and taken apart again on reading.
  write("obstacle_bounds", ObjectValue([&](const Writer& bounds) {
          bounds("minimum", Point{blocker.bounds.min_x, blocker.bounds.min_y});
          bounds("maximum", Point{blocker.bounds.max_x, blocker.bounds.max_y});
          bounds("valid", blocker.bounds.valid);
        }));
}

// Shared by the list inside each net record and by the public ToValue for failed branches, so both
// give a branch the same form.
void WriteFailedBranch(const Writer& write, const routing::FailedBranch& branch) {
  write("branch_index", branch.branch_index);
  write("code", branch.code);
  write("blocked_by", ListValue(branch.blocked_by, WriteBlockingNet));
  write("refused_frontier", ListValue(branch.refused_frontier, [](const Writer& cell, const routing::RefusedCell& c) {
          cell("point", c.point);
          cell("layer", c.layer);
        }));
}

// ReadNetRecord must mirror this key by key. The intent is a nested object with its own two lists,
// while the routing outcome of the net lies beside it.
void WriteNetRecord(const Writer& write, const routing::NetTreeRouteRecord& net) {
  write("intent", ObjectValue([&](const Writer& intent) {
          intent("net_id", net.intent.net_id);
          intent("terminals", ListValue(net.intent.terminals, [](const Writer& t, const routing::TreeTerminal& terminal) {
                   t("footprint_index", terminal.footprint_index);
                   t("pad_index", terminal.pad_index);
                   t("position", terminal.position);
                 }));
          intent("branches", ListValue(net.intent.branches, [](const Writer& b, const routing::TreeBranch& branch) {
                   b("first_terminal", branch.first_terminal);
                   b("second_terminal", branch.second_terminal);
                 }));
        }));
  write("routed_branches", net.routed_branches);
  write("unrouted_branches", net.unrouted_branches);
  write("failed_branches", ToValue(net.failed_branches));
  write("connected", net.connected);
  write("outcome", static_cast<std::int32_t>(net.outcome));
  write("issues", net.issues);
}

void ReadBlockingNet(const Reader& read, routing::MazeRouteResult::BlockingNet& blocker) {
  read("net_id", blocker.net_id);
  read("refusals", blocker.refusals);
  // The locals start from the current state of `blocker`, so a key that is not there changes
  // nothing when the values are put back.
  Point point = blocker.point.value_or(Point{});
  bool has_point = blocker.point.has_value();
  read("refusal_point", point);
  read("has_refusal_point", has_point);
  // The point and the flag are joined after both are read, so their order in the text does not
  // matter. With the flag false the point is dropped, whatever coordinates were given.
  blocker.point = has_point ? std::optional<Point>(point) : std::nullopt;
  read("obstacle_source", blocker.kind);
  ObjectMember(read, "obstacle_bounds", [&](const Reader& bounds) {
    // The corners start from the present bounds for the same reason: all four coordinates are
    // assigned back below, including those of a corner the text does not mention.
    Point minimum{blocker.bounds.min_x, blocker.bounds.min_y};
    Point maximum{blocker.bounds.max_x, blocker.bounds.max_y};
    bounds("minimum", minimum);
    bounds("maximum", maximum);
    bounds("valid", blocker.bounds.valid);
    blocker.bounds.min_x = minimum.x;
    blocker.bounds.min_y = minimum.y;
    blocker.bounds.max_x = maximum.x;
    blocker.bounds.max_y = maximum.y;
  });
}

// Each blocked-by entry starts from a default BlockingNet and so from no refusal point, unless the
// text sets the flag.
void ReadFailedBranch(const Reader& read, routing::FailedBranch& branch) {
  read("branch_index", branch.branch_index);
  read("code", branch.code);
  ListMember(read, "blocked_by", branch.blocked_by, routing::MazeRouteResult::BlockingNet{}, ReadBlockingNet);
  ListMember(read, "refused_frontier", branch.refused_frontier, routing::RefusedCell{},
             [](const Reader& cell, routing::RefusedCell& c) {
               cell("point", c.point);
               cell("layer", c.layer);
             });
}

// Reads over a record prepared by NewNetRecord, so a net whose text says nothing of its connection
// stays not connected and unrouted.
void ReadNetRecord(const Reader& read, routing::NetTreeRouteRecord& net) {
  ObjectMember(read, "intent", [&](const Reader& intent) {
    intent("net_id", net.intent.net_id);
    ListMember(intent, "terminals", net.intent.terminals, routing::TreeTerminal{},
               [](const Reader& t, routing::TreeTerminal& terminal) {
                 t("footprint_index", terminal.footprint_index);
                 t("pad_index", terminal.pad_index);
                 t("position", terminal.position);
               });
    ListMember(intent, "branches", net.intent.branches, routing::TreeBranch{},
               [](const Reader& b, routing::TreeBranch& branch) {
                 b("first_terminal", branch.first_terminal);
                 b("second_terminal", branch.second_terminal);
               });
  });
  read("routed_branches", net.routed_branches);
  read("unrouted_branches", net.unrouted_branches);
  ListMember(read, "failed_branches", net.failed_branches, routing::FailedBranch{}, ReadFailedBranch);
  read("connected", net.connected);
  // The number starts as the current outcome, because the cast back happens whether or not the key
  // was found.
  auto outcome = static_cast<std::int32_t>(net.outcome);
  read("outcome", outcome);
  net.outcome = static_cast<routing::NetOutcome>(outcome);
  read("issues", net.issues);
}

// A new net record: every field zero or empty, not connected, "unrouted".
routing::NetTreeRouteRecord NewNetRecord() {
  routing::NetTreeRouteRecord net;
  net.connected = false;
  net.outcome = routing::NetOutcome::Unrouted;
  return net;
}

}  // namespace

json::Value ToValue(const std::vector<routing::FailedBranch>& branches) {
  return ListValue(branches, WriteFailedBranch);
}

// Writes the members straight into the object the Writer already works on and opens none for the
// result itself; ComparisonValue supplies one for each of its two results. The matching reader is
// FromValue for a MazeTreeRouteResult.
void Visit(const Writer& write, const routing::MazeTreeRouteResult& result) {
  write("poured_branches", result.poured_branches);
  write("reserved_exits", result.reserved_exits);
  write("zugzwangs", ListValue(result.zugzwangs, ZugzwangFields<Writer, const routing::Zugzwang>));
  write("poured_net_names", result.poured_net_names);
  write("status", static_cast<std::int32_t>(result.status));
  write("scope", ObjectValue([&](const Writer& scope) {
          // The ids are bare numbers, so the array is built by hand; ListValue would make an
          // object of each entry.
          json::Value ids = NewArray();
          for (const std::int32_t net : result.scope.net_ids) ElementsOf(ids).emplace_back(net);
          scope("selected_net_ids", std::move(ids));
          scope("issues", result.scope.issues);
        }));
  write("preview", result.preview);
  write("branch_metrics",
        ObjectValue([&](const Writer& fields) { BranchMetricsFields(fields, result.branch_metrics); }));
  write("cleanup_metrics",
        ObjectValue([&](const Writer& fields) { CleanupMetricsFields(fields, result.cleanup_metrics); }));
  write("tidied_tracks", result.tidied_tracks);
  write("cache_step_hits", result.cache_step_hits);
  write("cache_step_fills", result.cache_step_fills);
  write("cache_via_hits", result.cache_via_hits);
  write("cache_via_fills", result.cache_via_fills);
  write("cache_raster_hits", result.cache_raster_hits);
  write("tidied_vias", result.tidied_vias);
  write("net_rounds", result.net_rounds);
  write("net_rounds_used", result.net_rounds_used);
  write("net_rounds_recomputed", result.net_rounds_recomputed);
  write("routed_nets", result.routed_nets);
  write("unrouted_nets", result.unrouted_nets);
  write("nets", ListValue(result.nets, WriteNetRecord));
  // The findings are stored under the key "issues" within "validation", apart from the result's
  // own "issues" on the next line. The reader relies on the same nesting to tell the two lists
  // apart.
  write("validation", ObjectValue([&](const Writer& v) { v("issues", result.validation.findings); }));
  write("issues", result.issues);
  write("seed", result.seed);
}

// ListMember looks its array up by key, so the bare value is put under a key of a temporary member
// list first. The name has to be the same in both lines but has no other meaning here. Every net
// starts from NewNetRecord.
void FromValue(const json::Value& value, std::vector<routing::NetTreeRouteRecord>& target, std::string& error) {
  json::Members holder;
  holder.emplace_back("nets", value);
  ListMember(Reader{holder, error}, "nets", target, NewNetRecord(), ReadNetRecord);
}

// Reads over what `target` already holds, so the caller chooses the defaults: ReadComparison
// passes results whose status has been set to Blocked. A value that is not an object adds a fault
// and leaves the target untouched.
void FromValue(const json::Value& value, routing::MazeTreeRouteResult& target, std::string& error) {
  const json::Members* members = ObjectOf(value);
  if (members == nullptr) return Fault(error, "a record");
  const Reader read{*members, error};
  read("poured_branches", target.poured_branches);
  read("reserved_exits", target.reserved_exits);
  ListMember(read, "zugzwangs", target.zugzwangs, routing::Zugzwang{}, ZugzwangFields<Reader, routing::Zugzwang>);
  read("poured_net_names", target.poured_net_names);
  // Seeded with the target's status, so a record without the key keeps the status the caller
  // prepared.
  auto status = static_cast<std::int32_t>(target.status);
  read("status", status);
  target.status = static_cast<routing::RouteRunStatus>(status);
  ObjectMember(read, "scope", [&](const Reader& scope) {
    if (const json::Value* ids = json::Find(scope.members, "selected_net_ids")) {
      // The ids are cleared once the key is found, before the value's type is known: a missing key
      // keeps the old ids, while a value of the wrong type leaves none and adds a fault.
      target.scope.net_ids.clear();
      if (const json::Elements* elements = ArrayOf(*ids)) {
        for (const json::Value& element : *elements) {
          std::int32_t net = 0;
          json::Members one;
          // A Reader reads by key, so the bare element is wrapped in a member list of one. The id
          // is added after each element, wrong or not, which keeps the positions aligned with the
          // array.
          one.emplace_back("id", element);
          Reader{one, error}("id", net);
          target.scope.net_ids.push_back(net);
        }
      } else {
        Fault(error, "a list");
      }
    }
    scope("issues", target.scope.issues);
  });
  read("preview", target.preview);
  ObjectMember(read, "branch_metrics", [&](const Reader& fields) { BranchMetricsFields(fields, target.branch_metrics); });
  ObjectMember(read, "cleanup_metrics",
               [&](const Reader& fields) { CleanupMetricsFields(fields, target.cleanup_metrics); });
  read("tidied_tracks", target.tidied_tracks);
  read("cache_step_hits", target.cache_step_hits);
  read("cache_step_fills", target.cache_step_fills);
  read("cache_via_hits", target.cache_via_hits);
  read("cache_via_fills", target.cache_via_fills);
  read("cache_raster_hits", target.cache_raster_hits);
  read("tidied_vias", target.tidied_vias);
  read("net_rounds", target.net_rounds);
  read("net_rounds_used", target.net_rounds_used);
  read("net_rounds_recomputed", target.net_rounds_recomputed);
  read("routed_nets", target.routed_nets);
  read("unrouted_nets", target.unrouted_nets);
  // The value is looked up here because the overload for net records takes the array itself and
  // not the reader around it. Without the key the nets stay as they are.
  if (const json::Value* nets = json::Find(*members, "nets")) FromValue(*nets, target.nets, error);
  ObjectMember(read, "validation", [&](const Reader& v) { v("issues", target.validation.findings); });
  read("issues", target.issues);
  read("seed", target.seed);
}

}  // namespace records

namespace {

// ReadRunRecord compares this text exactly, so changing it makes every record written under the
// former text unreadable.
constexpr std::string_view kRunRecordFormat = "pellmark-run-record-1";

// Reading and writing both go through this list, wrapped in a lambda that supplies the object
// under "stages". The stages are a plain member of the run and not an optional part, so the object
// is written for each run.
template <typename Visitor, typename Stages>
void StageFields(const Visitor& visit, Stages& stages) {
  visit("instance_analysis", stages.instance_analysis);
  visit("space_decomposition", stages.space_decomposition);
  visit("net_decomposition", stages.net_decomposition);
  visit("ordering", stages.ordering);
  visit("pad_escape", stages.pad_escape);
  visit("path_search", stages.path_search);
  visit("layer_and_via", stages.layer_and_via);
  visit("repair", stages.repair);
  visit("eight_connected", stages.eight_connected);
  visit("prim_dijkstra_gamma", stages.prim_dijkstra_gamma);
  visit("fine_grid_retries", stages.fine_grid_retries);
  visit("access_rings", stages.access_rings);
  visit("routing_passes", stages.routing_passes);
}

// The hand-off is optional in a run. The list is used for writing when there is one, and for
// reading by OptionalMember, which has already created the target with its defaults.
template <typename Visitor, typename HandOff>
void HandOffFields(const Visitor& visit, HandOff& hand_off) {
  visit("nets_handed_over", hand_off.nets_handed_over);
  visit("wanted", hand_off.wanted);
  visit("found", hand_off.found);
  visit("realised", hand_off.realised);
  visit("refused", hand_off.refused);
  visit("connections_before", hand_off.connections_before);
  visit("connections_after", hand_off.connections_after);
  visit("kept", hand_off.kept);
  visit("note", hand_off.note);
}

// The copper is stored under "preview", the key that the other results also use for theirs; the
// member and its key differ in name here.
template <typename Visitor, typename Kept>
void KeptFields(const Visitor& visit, Kept& kept) {
  visit("preview", kept.copper);
  visit("routed_connections", kept.routed_connections);
  visit("unrouted_connections", kept.unrouted_connections);
  visit("routed_nets", kept.routed_nets);
  visit("unrouted_nets", kept.unrouted_nets);
}

template <typename Visitor, typename Later>
void LaterStageFields(const Visitor& visit, Later& later) {
  visit("connections_before", later.connections_before);
  visit("connections_after", later.connections_after);
  visit("shoved", later.shoved);
  visit("rip_up_kept", later.rip_up_kept);
  visit("given_up", later.given_up);
  visit("given_up_connections", later.given_up_connections);
  visit("notes", later.notes);
}

template <typename Visitor, typename Tidy>
void TidyFields(const Visitor& visit, Tidy& tidy) {
  visit("tracks_removed", tidy.tracks_removed);
  visit("arcs_removed", tidy.arcs_removed);
  visit("vias_removed", tidy.vias_removed);
}

// The nearest pad's fields are written whatever `has_nearest` says, so a reader has to look at the
// flag before it uses them.
template <typename Visitor, typename Terminal>
void DeadTerminalFields(const Visitor& visit, Terminal& terminal) {
  visit("footprint_index", terminal.footprint_index);
  visit("pad_index", terminal.pad_index);
  visit("pad", terminal.pad);
  visit("net_id", terminal.net_id);
  visit("net_name", terminal.net_name);
  visit("width_nm", terminal.width_nm);
  visit("clearance_nm", terminal.clearance_nm);
  visit("pad_size", terminal.pad_size);
  visit("has_nearest", terminal.has_nearest);
  visit("nearest_pad", terminal.nearest_pad);
  visit("nearest_net_name", terminal.nearest_net_name);
  visit("nearest_gap_nm", terminal.nearest_gap_nm);
}

template <typename Visitor, typename Join>
void CurvedJoinFields(const Visitor& visit, Join& join) {
  visit("at", join.at);
  visit("net_id", join.net_id);
  visit("style", join.style);
  visit("largest_jump_per_mm", join.largest_jump_per_mm);
  visit("length_change_um", join.length_change_um);
  visit("largest_turn_radians", join.largest_turn_radians);
}

// The counters of a curve result between its copper and its issues.
template <typename Visitor, typename Curves>
void CurveCounterFields(const Visitor& visit, Curves& curves) {
  // Kept apart from the copper, the issues and the tangent statistics so that the same counters
  // serve CurvesValue and ReadCurves, which treat the optional tangent part differently.
  visit("corners_considered", curves.corners_considered);
  visit("corners_curved", curves.corners_curved);
  visit("rejected_as_straight", curves.rejected_as_straight);
  visit("rejected_as_too_tight", curves.rejected_as_too_tight);
  visit("rejected_as_ornamental", curves.rejected_as_ornamental);
  visit("rejected_by_tangent_error", curves.rejected_by_tangent_error);
  visit("rejected_by_construction", curves.rejected_by_construction);
  visit("rejected_by_validation", curves.rejected_by_validation);
  visit("sharp_joins_before", curves.sharp_joins_before);
  visit("sharp_joins_after", curves.sharp_joins_after);
  visit("worst_tangent_error_ppm", curves.worst_tangent_error_ppm);
  visit("smallest_radius_nm", curves.smallest_radius_nm);
}

// The members of a finishing result up to its curved joins, and after its
// tangent statistics.
template <typename Visitor, typename Finishing>
void FinishingHeadFields(const Visitor& visit, Finishing& f) {
  // The plain fields are split into a head and a tail because the curved joins and the optional
  // tangent statistics, which need a conversion of their own, are written between them.
  visit("collinear_merged", f.collinear_merged);
  visit("taut_runs", f.taut_runs);
  visit("taut_runs_pulled", f.taut_runs_pulled);
  visit("taut_vertices_removed", f.taut_vertices_removed);
  visit("taut_refused_by_validation", f.taut_refused_by_validation);
  visit("taut_refusal_codes", f.taut_refusal_codes);
  visit("taut_wraps", f.taut_wraps);
  visit("taut_wrap_refusal_codes", f.taut_wrap_refusal_codes);
  visit("taut_wrap_skips", f.taut_wrap_skips);
  visit("compound_bends_found", f.compound_bends_found);
  visit("compound_bends_smoothed", f.compound_bends_smoothed);
  visit("s_bends_found", f.s_bends_found);
  visit("s_bends_smoothed", f.s_bends_smoothed);
  visit("feature_refusals", f.feature_refusals);
  visit("tessellated_arcs", f.tessellated_arcs);
  visit("tessellation_segments", f.tessellation_segments);
  visit("tessellation_kept_arcs", f.tessellation_kept_arcs);
  visit("tessellation_exact_arcs", f.tessellation_exact_arcs);
  visit("joins", f.joins);
  visit("protected_width_changes", f.protected_width_changes);
  visit("neck_limited_legs", f.neck_limited_legs);
  visit("proposed", f.proposed);
  visit("curved", f.curved);
  visit("curved_by_style", f.curved_by_style);
  visit("refused_by_validation", f.refused_by_validation);
  visit("refused_by_style", f.refused_by_style);
}

// Called after the joins and the tangent part in both directions. As members are looked up by key,
// the split fixes the order of the written text and not what can be read.
template <typename Visitor, typename Finishing>
void FinishingTailFields(const Visitor& visit, Finishing& f) {
  visit("input_hard_findings", f.input_hard_findings);
  visit("output_hard_findings", f.output_hard_findings);
  visit("rolled_back", f.rolled_back);
  visit("issues", f.issues);
}

// Makes a flat array of numbers from a list of integers or enumerators: the values 3 and 1 become
// [3,1]. The choice between the two kinds is made at compile time, since an enumerator needs the
// cast and an integer does not.
json::Value IntegerList(const auto& values) {
  json::Value array = records::NewArray();
  for (const auto value : values) {
    if constexpr (std::is_enum_v<std::decay_t<decltype(value)>>) {
      records::ElementsOf(array).emplace_back(static_cast<std::int32_t>(value));
    } else {
      json::Members one;
      // The number goes through a Writer under a throwaway key and is then taken out again, so a
      // list entry gets the same JSON form as a plain field of its type.
      Writer{one}("v", value);
      records::ElementsOf(array).push_back(std::move(one.front().second));
    }
  }
  return array;
}

// A list of integers, when present: cleared, then one entry per element, a
// wrong element as 0 so positions stay aligned.
template <typename T>
void IntegerListMember(const Reader& reader, std::string_view key, std::vector<T>& target) {
  EachElement(reader, key, target, [&](const json::Value& element) {
    json::Members one;
    one.emplace_back("v", element);
    // The counterpart of the enumeration branch in IntegerList: the number is read as 64 bits,
    // narrowed to the 32 bits it was written with, and cast to the enumeration. For 4, a wrong
    // element and 2 the list becomes 4, 0, 2 and the error text is set.
    if constexpr (std::is_enum_v<T>) {
      std::int64_t number = 0;
      Reader{one, reader.error}("v", number);
      return static_cast<T>(static_cast<std::int32_t>(number));
    } else {
      T number = 0;
      Reader{one, reader.error}("v", number);
      return number;
    }
  });
}

// Holds two whole grid results side by side, each in an object of its own because both have the
// same keys, followed by what the passes and the smoothing gave.
json::Value ComparisonValue(const routing::TreeCleanupComparison& comparison) {
  return ObjectValue([&](const Writer& write) {
    write("baseline", ObjectValue([&](const Writer& grid) { records::Visit(grid, comparison.baseline); }));
    write("cleaned_candidate",
          ObjectValue([&](const Writer& grid) { records::Visit(grid, comparison.cleaned_candidate); }));
    write("accepted", comparison.accepted);
    write("runtime", comparison.runtime);
    write("unrouted_per_pass", IntegerList(comparison.unrouted_per_pass));
    write("passes", comparison.passes);
    write("order_per_pass", IntegerList(comparison.order_per_pass));
    write("best_pass", comparison.best_pass);
    write("best_seed", comparison.best_seed);
    write("smoothing_refusal", comparison.smoothing_refusal);
    write("vias_before", comparison.vias_before);
    write("vias_after", comparison.vias_after);
    write("via_refusal", comparison.via_refusal);
  });
}

// Starts from the comparison OptionalMember has filled with DefaultComparison. Each grid result is
// read over its prepared default, so one that is missing from the text keeps the status Blocked.
void ReadComparison(const Reader& read, routing::TreeCleanupComparison& comparison) {
  if (const json::Value* grid = json::Find(read.members, "baseline")) {
    records::FromValue(*grid, comparison.baseline, read.error);
  }
  if (const json::Value* grid = json::Find(read.members, "cleaned_candidate")) {
    records::FromValue(*grid, comparison.cleaned_candidate, read.error);
  }
  read("accepted", comparison.accepted);
  read("runtime", comparison.runtime);
  IntegerListMember(read, "unrouted_per_pass", comparison.unrouted_per_pass);
  read("passes", comparison.passes);
  IntegerListMember(read, "order_per_pass", comparison.order_per_pass);
  read("best_pass", comparison.best_pass);
  read("best_seed", comparison.best_seed);
  read("smoothing_refusal", comparison.smoothing_refusal);
  read("vias_before", comparison.vias_before);
  read("vias_after", comparison.vias_after);
  read("via_refusal", comparison.via_refusal);
}

json::Value CurvesValue(const routing::CurveRealisationResult& curves) {
  return ObjectValue([&](const Writer& write) {
    write("preview", curves.preview);
    CurveCounterFields(write, curves);
    write("issues", curves.issues);
    // An empty optional is written as no key at all, which ReadTangent takes to mean that there
    // are no statistics.
    if (curves.tangent) write("tangent", *curves.tangent);
  });
}

// Tangent statistics only for a member that is there and not null.
template <typename Result>
void ReadTangent(const Reader& read, Result& result) {
  const json::Value* value = json::Find(read.members, "tangent");
  if (value == nullptr || value->Index() == json::kNullIndex) return;
  // The object must exist before it can be filled, so a value that then proves wrong still leaves
  // statistics in the result. The fault in the shared error text keeps such a result from reaching
  // the caller of ReadRunRecord.
  result.tangent.emplace();
  records::FromValue(*value, *result.tangent, read.error);
}

// The keys are those of CurvesValue. ReadTangent is a call of its own because an optional part
// must stay empty when the text has none.
void ReadCurves(const Reader& read, routing::CurveRealisationResult& curves) {
  read("preview", curves.preview);
  CurveCounterFields(read, curves);
  read("issues", curves.issues);
  ReadTangent(read, curves);
}

// The written order is preview, head fields, curved joins, tangent statistics if there are any,
// then the tail fields.
json::Value FinishingValue(const routing::FinishingResult& finishing) {
  return ObjectValue([&](const Writer& write) {
    write("preview", finishing.preview);
    FinishingHeadFields(write, finishing);
    write("curved_joins", ListValue(finishing.curved_joins, CurvedJoinFields<Writer, const routing::CurvedJoin>));
    if (finishing.tangent) write("tangent", *finishing.tangent);
    FinishingTailFields(write, finishing);
  });
}

// Follows the order of FinishingValue, so the two can be compared line by line when a field is
// added. Each curved join starts from a default one.
void ReadFinishing(const Reader& read, routing::FinishingResult& finishing) {
  read("preview", finishing.preview);
  FinishingHeadFields(read, finishing);
  ListMember(read, "curved_joins", finishing.curved_joins, routing::CurvedJoin{},
             CurvedJoinFields<Reader, routing::CurvedJoin>);
  ReadTangent(read, finishing);
  FinishingTailFields(read, finishing);
}

// An optional part: missing or null leaves it empty; any other value gives
// it its defaults, read over when the value is an object.
template <typename T, typename ReadFields>
void OptionalMember(const Reader& reader, std::string_view key, std::optional<T>& target, T defaults,
                    ReadFields read_fields) {
  const json::Value* value = json::Find(reader.members, key);
  if (value == nullptr || value->Index() == json::kNullIndex) return;
  // Filled before the type check: an empty object gives a part that is present with its defaults,
  // which differs from a part that is missing. A value that is no object also leaves the defaults
  // in place, but with a fault that makes the whole record fail.
  target = std::move(defaults);
  const json::Members* members = records::ObjectOf(*value);
  if (members == nullptr) return Fault(reader.error, "a record");
  read_fields(Reader{*members, reader.error}, *target);
}

// The starting point for a comparison read from text, where the record is silent: one pass, and
// both results blocked. Setting the status here matters because the reader seeds its number from
// it, so a result without a status is not taken for anything else.
routing::TreeCleanupComparison DefaultComparison() {
  routing::TreeCleanupComparison comparison;
  comparison.passes = 1;
  comparison.baseline.status = routing::RouteRunStatus::Blocked;
  comparison.cleaned_candidate.status = routing::RouteRunStatus::Blocked;
  return comparison;
}

}  // namespace

// The parts a run may lack are written just when they are there, and reading turns the missing key
// back into an empty optional. The stages, the tidy counts, the blocking codes, the dead terminals
// and the elapsed time are written for every run.
std::string RunRecordJson(const ProductRun& run) {
  json::Value object = records::NewObject();
  const Writer write{records::MembersOf(object)};
  write("format", kRunRecordFormat);
  write("stages", ObjectValue([&](const Writer& fields) { StageFields(fields, run.stages); }));
  if (run.hand_off) {
    write("hand_off", ObjectValue([&](const Writer& fields) { HandOffFields(fields, *run.hand_off); }));
  }
  if (run.later_stages) {
    write("later_stages", ObjectValue([&](const Writer& fields) { LaterStageFields(fields, *run.later_stages); }));
  }
  if (run.comparison) write("comparison", ComparisonValue(*run.comparison));
  if (run.kept) write("kept", ObjectValue([&](const Writer& fields) { KeptFields(fields, *run.kept); }));
  if (run.curves) write("curves", CurvesValue(*run.curves));
  if (run.finishing) write("finishing", FinishingValue(*run.finishing));
  write("tidy", ObjectValue([&](const Writer& fields) { TidyFields(fields, run.tidy); }));
  write("blocking_codes", run.blocking_codes);
  write("dead_terminals",
        ListValue(run.dead_terminals, DeadTerminalFields<Writer, const routing::DeadTerminal>));
  // Converted to nanoseconds so that the stored number does not depend on the tick of the clock's
  // own duration type; ReadRunRecord converts it back.
  write("elapsed", std::chrono::duration_cast<std::chrono::nanoseconds>(run.elapsed));
  return json::Write(object);
}

// Refuses the text in three steps before it reads a field: it must parse, be an object and carry
// the expected format. After that all fields are read, and one fault among them refuses the whole
// record. `run` changes on success alone, and `error` is empty exactly then, apart from what it
// held before the call.
bool ReadRunRecord(std::string_view text, ProductRun& run, std::string& error) {
  std::string parse_error;
  // The document stays a local for the whole function because `members` and the readers built on
  // it point into it.
  const std::optional<json::Value> document = json::ParseDocument(text, &parse_error);
  if (!document) {
    error = "not a run record: " + parse_error;
    return false;
  }
  const json::Members* members = records::ObjectOf(*document);
  if (members == nullptr) {
    error = "not a run record";
    return false;
  }
  // Checked before the other members, so that a record of another format is reported as such and
  // not by the first field that does not fit. A record with no text under the key counts as
  // another format.
  if (json::TextField(*members, "format").value_or(std::string{}) != kRunRecordFormat) {
    error = "not a run record of format " + std::string(kRunRecordFormat);
    return false;
  }
  // Read into a run of its own: the caller's run changes only on success.
  ProductRun read_run;
  // Faults are collected in a text of their own, which starts empty, so whatever `error` held on
  // entry cannot be taken for a fault of this record.
  std::string field_error;
  const Reader read{*members, field_error};
  ObjectMember(read, "stages", [&](const Reader& fields) { StageFields(fields, read_run.stages); });
  OptionalMember(read, "hand_off", read_run.hand_off, ProductRun::HandOff{},
                 HandOffFields<Reader, ProductRun::HandOff>);
  OptionalMember(read, "later_stages", read_run.later_stages, ProductRun::LaterStages{},
                 LaterStageFields<Reader, ProductRun::LaterStages>);
  // The one optional part whose defaults are set by a function of this file; the others start from
  // their value-initialised types.
  OptionalMember(read, "comparison", read_run.comparison, DefaultComparison(), ReadComparison);
  OptionalMember(read, "kept", read_run.kept, ProductRun::Kept{}, KeptFields<Reader, ProductRun::Kept>);
  OptionalMember(read, "curves", read_run.curves, routing::CurveRealisationResult{}, ReadCurves);
  OptionalMember(read, "finishing", read_run.finishing, routing::FinishingResult{}, ReadFinishing);
  ObjectMember(read, "tidy", [&](const Reader& fields) { TidyFields(fields, read_run.tidy); });
  read("blocking_codes", read_run.blocking_codes);
  ListMember(read, "dead_terminals", read_run.dead_terminals, routing::DeadTerminal{},
             DeadTerminalFields<Reader, routing::DeadTerminal>);
  std::chrono::nanoseconds elapsed{0};
  read("elapsed", elapsed);
  read_run.elapsed = std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed);
  // Copied before the test, so success also clears a message left in `error` by an earlier call.
  error = field_error;
  if (!field_error.empty()) return false;
  run = std::move(read_run);
  return true;
}

}  // namespace router::app
