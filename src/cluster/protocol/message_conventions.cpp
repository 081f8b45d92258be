/*
 * Holds the small conversions that the cluster messages share. Names and enumeration values are
 * translated both ways through the tables in the header, so a new row there serves both
 * directions. Versions are split and checked strictly before they become numbers, and refusals are
 * written so that the protocol's own readers accept them.
 */
#include "cluster/protocol/message_conventions.h"

#include <charconv>

#include "cluster/protocol/cluster_mac.h"
#include "core/json.h"
#include "core/utf8.h"

namespace router::cluster {
namespace {

// The view returned points at a string literal, so it stays valid for the whole run.
template <typename Enum, std::size_t N>
std::string_view NameIn(const std::array<NameRow<Enum>, N>& table, Enum value) {
  for (const NameRow<Enum>& row : table) {
    if (row.value == value) return row.name;
  }
  return "unknown";
}

template <typename Enum, std::size_t N>
std::optional<Enum> ValueIn(const std::array<NameRow<Enum>, N>& table, std::string_view name) {
  for (const NameRow<Enum>& row : table) {
    if (row.name == name) return row.value;
  }
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One part of a version: digits only, at most 2147483647.
std::optional<std::int32_t> VersionPart(std::string_view digits) {
  // std::from_chars takes a leading minus sign, so the digits are checked first and "-1" is
  // refused. An empty run, as in the middle of "1..3", is refused too.
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // 2147483648 is all digits but does not fit, so from_chars reports it out of range.
  if (status != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// Ordered as a Version, 0.1.10 comes after 0.1.9; compared as plain text it would come before.
std::string_view ClientVersion() { return "0.1.10"; }

std::optional<Version> Version::Parse(std::string_view text) {
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::optional<std::int32_t> major = VersionPart(text.substr(0, first));
  // The middle run lies between the two full stops: in "1.20.3" they are at 1 and 4, so it starts
  // at 2 and has 4 - 1 - 1 = 2 characters.
  const std::optional<std::int32_t> minor = VersionPart(text.substr(first + 1, second - first - 1));
  // A fourth part leaves a full stop in the last run, which is no digit.
  const std::optional<std::int32_t> patch = VersionPart(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

std::string Version::Str() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string_view AgentStateName(AgentState state) { return NameIn(kAgentStates, state); }
std::string_view JobStateName(JobState state) { return NameIn(kJobStates, state); }
std::string_view FailureKindName(FailureKind kind) { return NameIn(kFailureKinds, kind); }

std::optional<AgentState> AgentStateFromName(std::string_view name) { return ValueIn(kAgentStates, name); }
std::optional<JobState> JobStateFromName(std::string_view name) { return ValueIn(kJobStates, name); }
std::optional<FailureKind> FailureKindFromName(std::string_view name) { return ValueIn(kFailureKinds, name); }

std::string ErrorJson(std::string_view code, std::string_view detail) {
  json::ObjectWriter writer;
  writer.Text("error", code);
  // A detail may quote what a peer sent; the reader takes UTF-8 only.
  if (!detail.empty()) writer.Text("detail", Utf8Escaped(detail));
  return writer.Str();
}

// SHA-256 gives 32 bytes, hence 64 digits; an upper-case digit is refused, so one blob has one
// address.
bool IsBlobAddress(std::string_view text) { return IsLowerHexadecimal(text, 64); }

}  // namespace router::cluster
