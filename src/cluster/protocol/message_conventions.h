#pragma once

// What every cluster message shares: the protocol and program versions, the
// three-part version number, the name tables of agent states, job states and
// failure kinds, the body of a refusal and the form of a blob address.
//
// Every message is one compact JSON object. Writers (`ToJson`) never fail; a
// reader (`...FromJson`) returns nothing and puts the first problem it met
// into the caller's error text, which it leaves alone on success.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace router::cluster {

// The protocol version this build speaks, in registrations and hellos.
inline constexpr std::int32_t kProtocolVersion = 1;

// The largest message body a cluster server reads (every request but a
// blob upload): a parsed document takes many times its text's size. A
// longer one is refused at its head, unread, with an unsigned 413 that a
// sender may never get to read, so senders hold their messages to it.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{32} << 20;

// The version text of this build of the programs.
[[nodiscard]] std::string_view ClientVersion();

// A three-part version, ordered part by part, major first. A parsed
// version never holds a negative part.
struct Version {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;

  // Exactly three runs of decimal digits (leading zeros allowed, each at
  // most 2147483647) joined by single full stops; nothing else.
  [[nodiscard]] static std::optional<Version> Parse(std::string_view text);
  // "1.2.3": the parts in decimal without leading zeros.
  [[nodiscard]] std::string Str() const;

  friend auto operator<=>(const Version&, const Version&) = default;
};

// The enumerations are held as signed 32-bit values, so a record may hold
// a value outside its table; such a value's name is "unknown".
enum class AgentState : std::int32_t { Offline = 0, Idle = 1, Busy = 2, Draining = 3, Updating = 4, Error = 5 };
enum class JobState : std::int32_t { Queued = 0, Running = 1, Completed = 2, Failed = 3, Cancelled = 4 };
enum class FailureKind : std::int32_t { Input = 0, Routing = 1, Worker = 2, Cancelled = 3 };

template <typename Enum>
struct NameRow {
  Enum value;
  std::string_view name;
};

inline constexpr std::array<NameRow<AgentState>, 6> kAgentStates{{
    {AgentState::Offline, "offline"},
    {AgentState::Idle, "idle"},
    {AgentState::Busy, "busy"},
    {AgentState::Draining, "draining"},
    {AgentState::Updating, "updating"},
    {AgentState::Error, "error"},
}};
inline constexpr std::array<NameRow<JobState>, 5> kJobStates{{
    {JobState::Queued, "queued"},
    {JobState::Running, "running"},
    {JobState::Completed, "completed"},
    {JobState::Failed, "failed"},
    {JobState::Cancelled, "cancelled"},
}};
inline constexpr std::array<NameRow<FailureKind>, 4> kFailureKinds{{
    {FailureKind::Input, "input"},
    {FailureKind::Routing, "routing"},
    {FailureKind::Worker, "worker"},
    {FailureKind::Cancelled, "cancelled"},
}};

// The table's name; "unknown" for a value outside the table.
[[nodiscard]] std::string_view AgentStateName(AgentState state);
[[nodiscard]] std::string_view JobStateName(JobState state);
[[nodiscard]] std::string_view FailureKindName(FailureKind kind);

// The value whose name equals the text exactly (case matters).
[[nodiscard]] std::optional<AgentState> AgentStateFromName(std::string_view name);
[[nodiscard]] std::optional<JobState> JobStateFromName(std::string_view name);
[[nodiscard]] std::optional<FailureKind> FailureKindFromName(std::string_view name);

// The body of a refusal: {"error":code,"detail":detail}, without "detail"
// when the detail is empty.
[[nodiscard]] std::string ErrorJson(std::string_view code, std::string_view detail);

// A blob is addressed by the SHA-256 of its bytes: exactly 64 lower-case
// hexadecimal digits. Anything else is refused before it names a file.
[[nodiscard]] bool IsBlobAddress(std::string_view text);

}  // namespace router::cluster
