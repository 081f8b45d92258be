/*
 * Converts routing progress, live copper and whole grid results to JSON and back. Small helpers
 * handle nested objects and lists, and some field functions serve both directions, which keeps
 * their member names identical. A steady clock's time points mean nothing to another machine, so
 * progress carries ages in milliseconds, which the reader turns into time points on its own clock.
 * Faults gather in one error string: the progress and copper readers fill locals and hand them
 * over only if it stays empty, whereas the grid result reader fills its target directly.
 */
#include "app/run_record.h"

#include <chrono>
#include <optional>
#include <utility>

#include "core/saturating.h"

namespace router::app {

namespace {

using records::Fault;
using records::Reader;
using records::Writer;

constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

// The steady clock does not jump when the wall clock is set, so ages computed from it stay
// correct. Its origin is unspecified, so values may be compared only with others from the same
// clock.
std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A nested object, when present: read with `read_fields`, else a fault.
template <typename ReadFields>
void ObjectMember(const Reader& reader, std::string_view key, ReadFields read_fields) {
  const json::Value* value = json::Find(reader.members, key);
  // An absent member is not a fault: the callback does not run and the target keeps its values, so
  // a record without this member can still be read.
  if (value == nullptr) return;
  const json::Members* members = records::ObjectOf(*value);
  if (members == nullptr) return Fault(reader.error, "a record");
  // The nested reader shares the outer error string, so a fault at any depth reaches the check
  // made by the outermost caller.
  read_fields(Reader{*members, reader.error});
}

// A list of records, when present: cleared, then one element per array
// element, a wrong element as its defaults, so positions stay aligned.
template <typename T, typename ReadFields>
void ListMember(const Reader& reader, std::string_view key, std::vector<T>& target, T defaults,
                ReadFields read_fields) {
  const json::Value* value = json::Find(reader.members, key);
  if (value == nullptr) return;
  // Clearing happens after the presence check but before the type check. An absent list therefore
  // keeps the target's elements, while a member of the wrong type leaves the target empty and
  // records a fault.
  target.clear();
  const json::Elements* elements = records::ArrayOf(*value);
  if (elements == nullptr) return Fault(reader.error, "a list");
  for (const json::Value& element : *elements) {
    // Each element starts from a fresh copy of the defaults, so members missing from one record
    // cannot inherit values from the record before it. For an array of a record, the number 5 and
    // a record, the result has three items, the middle one all defaults.
    T item = defaults;
    if (const json::Members* members = records::ObjectOf(element)) {
      read_fields(Reader{*members, reader.error}, item);
    } else {
      Fault(reader.error, "a record");
    }
    target.push_back(std::move(item));
  }
}

template <typename T, typename WriteFields>
json::Value ListValue(const std::vector<T>& items, WriteFields write_fields) {
  json::Value array = records::NewArray();
  for (const T& item : items) {
    json::Value object = records::NewObject();
    write_fields(Writer{records::MembersOf(object)}, item);
    // The object is filled before it is moved into the array; the writer works on the local
    // object's members and must not be used after this move.
    records::ElementsOf(array).push_back(std::move(object));
  }
  return array;
}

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

template <typename Visitor, typename Zugzwang>
void ZugzwangFields(const Visitor& visit, Zugzwang& zugzwang) {
  visit("net_id", zugzwang.net_id);
  visit("victim_net_id", zugzwang.victim_net_id);
  visit("footprint_index", zugzwang.footprint_index);
  visit("pad_index", zugzwang.pad_index);
  visit("exits_before", zugzwang.exits_before);
}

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
  // A time point of 0 means not reached, and is written as -1 because an age of 0 already means
  // just now.
  if (at_ns == 0) return -1;
  // Integer division drops the part below a millisecond: with now at 5,000,000,000 and the event
  // at 3,500,000,000 the age is 1500, and an event 900,000 nanoseconds old gives 0.
  return SaturatingAdd(now_ns, -at_ns) / kNanosecondsPerMillisecond;
}

// The time point `ms_ago` milliseconds before now; 0 (not reached) for a
// negative count. A time before the clock's origin is taken as its first
// nanosecond, which still counts as reached.
std::int64_t TimeAgo(std::int64_t now_ns, std::int64_t ms_ago) {
  if (ms_ago < 0) return 0;
  // The product is formed in 128 bits and then clamped, since a large age read from text could
  // overflow 64 bits when multiplied by a million. The span is never negative, so negating it on
  // the next line cannot overflow either.
  const std::int64_t span = ClampToInt64(Int128{ms_ago} * kNanosecondsPerMillisecond);
  const std::int64_t at = SaturatingAdd(now_ns, -span);
  // With now at 5,000,000,000, an age of 1500 gives 3,500,000,000, but an age of 10000 gives
  // -5,000,000,000 and becomes 1. A result of 0 must not escape here, as it would read as not
  // reached.
  return at > 0 ? at : 1;
}

// Holds a net's ages beside its activity until the whole record has been read without a fault. The
// -1 defaults make an age missing from the text end up as a time point of 0 through TimeAgo.
struct NetRecord {
  routing::NetActivity activity;
  std::int64_t started_ms_ago = -1;
  std::int64_t finished_ms_ago = -1;
};

}  // namespace

// Takes the current time as an argument so that the ages in one record are all measured from the
// same instant, and so that a caller can fix the time and get a repeatable text.
std::string ProgressRecordJsonAt(const routing::RoutingProgress& progress, const CopperCheckpoint& checkpoint,
                                 std::int64_t now_ns) {
  json::Value record = records::NewObject();
  const Writer write{records::MembersOf(record)};
  // Enumerations travel as their numbers, so reordering the enumerators would change the meaning
  // of records already written.
  write("stage", static_cast<std::int32_t>(progress.stage));
  write("completed", progress.completed);
  write("total", progress.total);
  write("detail", progress.detail);
  write("phase", progress.phase);
  write("connections_routed", progress.connections_routed);
  write("connections_failed", progress.connections_failed);
  write("nets_routed", progress.nets_routed);
  write("nets_finished", progress.nets_finished);
  write("vias", progress.vias);
  write("copper_nm", progress.copper_nm);
  write("attempts", ListValue(progress.attempts, AttemptFields<Writer, const routing::RoutingProgress::Attempt>));
  write("attempts_without_gain", progress.attempts_without_gain);
  write("unit", progress.unit);
  write("nets", ListValue(progress.nets, [&](const Writer& item, const routing::NetActivity& net) {
          item("net_id", net.net_id);
          item("state", static_cast<std::uint8_t>(net.state));
          item("connections", net.connections);
          item("routed", net.routed);
          item("failed", net.failed);
          // ReadProgressRecordAt undoes this conversion with its own current time. Whole
          // milliseconds survive the trip; the remainder is lost.
          item("started_ms_ago", MillisecondsAgo(now_ns, net.started));
          item("finished_ms_ago", MillisecondsAgo(now_ns, net.finished));
        }));
  write("copper_sha256", checkpoint.copper_sha256);
  write("copper_revision", checkpoint.copper_revision);
  return json::Write(record);
}

std::string ProgressRecordJson(const routing::RoutingProgress& progress, const CopperCheckpoint& checkpoint) {
  return ProgressRecordJsonAt(progress, checkpoint, SteadyNow());
}

namespace {

// The parsed document's members, or nothing with "<what>" and the parser's
// message, when there is one, in the error text.
const json::Members* DocumentMembers(std::string_view text, std::string_view what, std::optional<json::Value>& document,
                                     std::string& error) {
  std::string parse_error;
  // The parsed document goes into the caller's variable because the returned pointer leads into
  // it; the caller must keep that variable alive and unchanged while it reads the members.
  document = json::ParseDocument(text, &parse_error);
  const json::Members* members = document ? records::ObjectOf(*document) : nullptr;
  if (members == nullptr) {
    error = std::string(what);
    // Text that parses but is not an object leaves no parser message, so the error is then just
    // the bare description.
    if (!parse_error.empty()) error += ": " + parse_error;
  }
  return members;
}

}  // namespace

bool ReadProgressRecordAt(std::string_view text, routing::RoutingProgress& progress, std::string& error,
                          CopperCheckpoint* checkpoint, std::int64_t now_ns) {
  std::optional<json::Value> document;
  const json::Members* members = DocumentMembers(text, "not a progress record", document, error);
  if (members == nullptr) return false;
  // The error string doubles as the fault flag tested further down, so text left over from an
  // earlier call must go first, or a good record would be rejected.
  error.clear();
  routing::RoutingProgress read_progress;
  CopperCheckpoint read_checkpoint;
  std::vector<NetRecord> nets;
  const Reader read{*members, error};
  std::int32_t stage = 0;
  // Read through a plain integer because the record holds the stage as a number; if the member is
  // absent, the stage is the enumerator with value 0.
  read("stage", stage);
  read_progress.stage = static_cast<routing::RoutingStage>(stage);
  read("completed", read_progress.completed);
  read("total", read_progress.total);
  read("detail", read_progress.detail);
  read("phase", read_progress.phase);
  read("connections_routed", read_progress.connections_routed);
  read("connections_failed", read_progress.connections_failed);
  read("nets_routed", read_progress.nets_routed);
  read("nets_finished", read_progress.nets_finished);
  read("vias", read_progress.vias);
  read("copper_nm", read_progress.copper_nm);
  ListMember(read, "attempts", read_progress.attempts, routing::RoutingProgress::Attempt{},
             AttemptFields<Reader, routing::RoutingProgress::Attempt>);
  read("attempts_without_gain", read_progress.attempts_without_gain);
  read("unit", read_progress.unit);
  ListMember(read, "nets", nets, NetRecord{}, [](const Reader& item, NetRecord& net) {
    item("net_id", net.activity.net_id);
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
  // Nothing has reached the caller's objects yet, so a fault in any member leaves both progress
  // and checkpoint exactly as they were.
  if (!error.empty()) return false;
  for (NetRecord& net : nets) {
    // Ages count back from the reader's now, so time spent between writing and reading is not
    // included and the time points shift later by that much.
    net.activity.started = TimeAgo(now_ns, net.started_ms_ago);
    net.activity.finished = TimeAgo(now_ns, net.finished_ms_ago);
    read_progress.nets.push_back(net.activity);
  }
  // The whole value is replaced rather than merged: members absent from the text end up as
  // defaults, not as the caller's previous values.
  progress = std::move(read_progress);
  // The checkpoint is optional, but its members are read either way, so a fault in them rejects
  // the record even when the caller passes null.
  if (checkpoint != nullptr) *checkpoint = std::move(read_checkpoint);
  return true;
}

bool ReadProgressRecord(std::string_view text, routing::RoutingProgress& progress, std::string& error,
                        CopperCheckpoint* checkpoint) {
  return ReadProgressRecordAt(text, progress, error, checkpoint, SteadyNow());
}

std::string LiveCopperJson(const routing::RoutingPreview& copper) {
  json::Value record = records::NewObject();
  const Writer write{records::MembersOf(record)};
  write("segments", copper.segments);
  write("vias", copper.vias);
  return json::Write(record);
}

bool ReadLiveCopper(std::string_view text, routing::RoutingPreview& target, std::string& error) {
  std::optional<json::Value> document;
  const json::Members* members = DocumentMembers(text, "not live copper", document, error);
  if (members == nullptr) return false;
  error.clear();
  // The same all-or-nothing scheme as for progress: the copper is read into a local, and the
  // target changes only once the error string is known to be empty.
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
  // An optional point is stored as two members, the point and a flag. When there is none, a
  // default point fills the place, so a reader has to consult the flag before using the
  // coordinates.
  write("refusal_point", blocker.point.value_or(Point{}));
  write("has_refusal_point", blocker.point.has_value());
  write("obstacle_source", blocker.kind);
  // The four limits of the box are packed into two corner points, with the valid flag beside them;
  // ReadBlockingNet unpacks them in the same pairing.
  write("obstacle_bounds", ObjectValue([&](const Writer& bounds) {
          bounds("minimum", Point{blocker.bounds.min_x, blocker.bounds.min_y});
          bounds("maximum", Point{blocker.bounds.max_x, blocker.bounds.max_y});
          bounds("valid", blocker.bounds.valid);
        }));
}

void WriteFailedBranch(const Writer& write, const routing::FailedBranch& branch) {
  write("branch_index", branch.branch_index);
  write("code", branch.code);
  write("blocked_by", ListValue(branch.blocked_by, WriteBlockingNet));
  write("refused_frontier", ListValue(branch.refused_frontier, [](const Writer& cell, const routing::RefusedCell& c) {
          cell("point", c.point);
          cell("layer", c.layer);
        }));
}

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
  // Uses the public conversion defined below, so failed branches have the same shape here as when
  // they are written alone.
  write("failed_branches", ToValue(net.failed_branches));
  write("connected", net.connected);
  write("outcome", static_cast<std::int32_t>(net.outcome));
  write("issues", net.issues);
}

void ReadBlockingNet(const Reader& read, routing::MazeRouteResult::BlockingNet& blocker) {
  read("net_id", blocker.net_id);
  read("refusals", blocker.refusals);
  // The locals start from the target's current state, so a member missing from the record changes
  // nothing. The flag decides at the end: a point sent with a false flag is dropped.
  Point point = blocker.point.value_or(Point{});
  bool has_point = blocker.point.has_value();
  read("refusal_point", point);
  read("has_refusal_point", has_point);
  blocker.point = has_point ? std::optional<Point>(point) : std::nullopt;
  read("obstacle_source", blocker.kind);
  ObjectMember(read, "obstacle_bounds", [&](const Reader& bounds) {
    // Seeded from the current box for the same reason: if only the maximum is present, the minimum
    // is written back unchanged.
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
  // Starts from the outcome already in the target, so a record without this member keeps the value
  // set by NewNetRecord instead of turning into enumerator 0.
  auto outcome = static_cast<std::int32_t>(net.outcome);
  read("outcome", outcome);
  net.outcome = static_cast<routing::NetOutcome>(outcome);
  read("issues", net.issues);
}

// A new net record: every field zero or empty, not connected, "unrouted".
routing::NetTreeRouteRecord NewNetRecord() {
  routing::NetTreeRouteRecord net;
  // ReadNetRecord leaves absent members alone, so these values are what an empty record, or an
  // element that is not a record, turns into: a net that does not claim to be connected.
  net.connected = false;
  net.outcome = routing::NetOutcome::Unrouted;
  return net;
}

}  // namespace

json::Value ToValue(const std::vector<routing::FailedBranch>& branches) {
  return ListValue(branches, WriteFailedBranch);
}

void Visit(const Writer& write, const routing::MazeTreeRouteResult& result) {
  write("poured_branches", result.poured_branches);
  write("reserved_exits", result.reserved_exits);
  write("zugzwangs", ListValue(result.zugzwangs, ZugzwangFields<Writer, const routing::Zugzwang>));
  write("poured_net_names", result.poured_net_names);
  write("status", static_cast<std::int32_t>(result.status));
  write("scope", ObjectValue([&](const Writer& scope) {
          json::Value ids = NewArray();
          // The ids are plain numbers rather than records, so ListValue does not fit and the array
          // is built by hand.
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
  // The findings are nested under the name issues inside validation, which keeps them apart from
  // the result's own issues on the next line.
  write("validation", ObjectValue([&](const Writer& v) { v("issues", result.validation.findings); }));
  write("issues", result.issues);
  write("seed", result.seed);
}

void FromValue(const json::Value& value, std::vector<routing::NetTreeRouteRecord>& target, std::string& error) {
  // ListMember looks a list up by name, so the bare value is wrapped in a one-member holder. That
  // gives this overload the same clearing, defaults and fault handling as a list inside a record;
  // the holder has to outlive the call.
  json::Members holder;
  holder.emplace_back("nets", value);
  ListMember(Reader{holder, error}, "nets", target, NewNetRecord(), ReadNetRecord);
}

void FromValue(const json::Value& value, routing::MazeTreeRouteResult& target, std::string& error) {
  const json::Members* members = ObjectOf(value);
  if (members == nullptr) return Fault(error, "a record");
  // Members are read straight into the target and the error string is not cleared here. After a
  // fault the target may be partly overwritten, so the caller should start with an empty string
  // and discard the target if it is no longer empty.
  const Reader read{*members, error};
  read("poured_branches", target.poured_branches);
  read("reserved_exits", target.reserved_exits);
  ListMember(read, "zugzwangs", target.zugzwangs, routing::Zugzwang{}, ZugzwangFields<Reader, routing::Zugzwang>);
  read("poured_net_names", target.poured_net_names);
  auto status = static_cast<std::int32_t>(target.status);
  read("status", status);
  target.status = static_cast<routing::RouteRunStatus>(status);
  ObjectMember(read, "scope", [&](const Reader& scope) {
    if (const json::Value* ids = json::Find(scope.members, "selected_net_ids")) {
      target.scope.net_ids.clear();
      if (const json::Elements* elements = ArrayOf(*ids)) {
        for (const json::Value& element : *elements) {
          std::int32_t net = 0;
          // The reader fetches values by name, so each bare number is wrapped under a temporary
          // key. One id is pushed per array element whatever it holds, which keeps positions
          // aligned with the text.
          json::Members one;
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
  // Goes through the overload above so that missing net members take the defaults of NewNetRecord.
  if (const json::Value* nets = json::Find(*members, "nets")) FromValue(*nets, target.nets, error);
  ObjectMember(read, "validation", [&](const Reader& v) { v("issues", target.validation.findings); });
  read("issues", target.issues);
  read("seed", target.seed);
}

}  // namespace records

}  // namespace router::app
