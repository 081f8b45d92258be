#pragma once

// The field reader behind every message reader of the protocol library (not
// for use outside it). It reads the keys of one JSON object with their
// required flags and defaults; the first problem met is written into the
// caller's error text and later ones are dropped, while every read still
// returns its value or default, so a reader reads all its keys and decides
// at the end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/protocol/capabilities.h"
#include "core/json.h"

namespace router::cluster {

class Fields {
 public:
  // Parses `text` as a whole document, which must be an object.
  Fields(std::string_view text, std::string& error);
  // Reads an object parsed by someone else; `members` must outlive this.
  Fields(const json::Members& members, std::string& error);
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  // The first member with the key; a null member is present. Records
  // "missing field KEY" when it is absent and required.
  [[nodiscard]] const json::Value* Get(std::string_view key, bool required);
  // The members of an object-valued key, or nothing.
  [[nodiscard]] const json::Members* Nested(std::string_view key, bool required);
  [[nodiscard]] std::int64_t Integer(std::string_view key, bool required, std::int64_t fallback = 0);
  // An integer that must fit 32 bits; one beyond is refused, never wrapped.
  [[nodiscard]] std::int32_t Integer32(std::string_view key, bool required, std::int32_t fallback = 0);
  [[nodiscard]] std::string Text(std::string_view key, bool required);
  [[nodiscard]] bool Flag(std::string_view key, bool required, bool fallback = false);
  [[nodiscard]] std::vector<std::string> Texts(std::string_view key, bool required);
  // Absent when missing or null; any other value must be an integer.
  [[nodiscard]] std::optional<std::int64_t> OptionalInteger(std::string_view key);
  // A port: kept in 1 to 65535, anything else reads as 0 without a message.
  [[nodiscard]] std::uint16_t Port(std::string_view key);

  // Records "field KEY is not UTF-8" or "... holds a zero byte"; false then.
  [[nodiscard]] bool CheckText(std::string_view key, std::string_view text);
  // The same for every text and member name within a value of any kind
  // (a job's payload), all the way down: one that is no UTF-8 or holds a
  // zero byte would be written back as JSON no other reader takes.
  [[nodiscard]] bool CheckTexts(std::string_view key, const json::Value& value);

  // Writes the message into the error text unless a problem was recorded.
  void Record(std::string_view message);
  [[nodiscard]] bool Clean() const { return clean_; }

 private:
  std::string& error_;
  std::optional<json::Value> document_;
  const json::Members* object_ = nullptr;
  bool clean_ = true;
};

// Reads a present "update" member; false when it is there but does not
// read as a manifest, which fails the whole message at once with the
// manifest reader's own message.
[[nodiscard]] bool ReadUpdateMember(Fields& fields, std::string& error, std::optional<UpdateManifest>& update);

}  // namespace router::cluster
