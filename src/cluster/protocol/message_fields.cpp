/*
 * Reads typed values out of one JSON object and keeps the first problem met. Both constructors end
 * with object_ pointing at the members to read, or null when the text did not parse to an object.
 * Typed reads look their key up through Get, check the kind of value and report through Record,
 * which sets clean_ to false for good. A value returned after a problem is only a placeholder, so
 * callers must ask Clean() before using what they read.
 */
#include "cluster/protocol/message_fields.h"

#include <limits>
#include <utility>

#include "core/utf8.h"

namespace router::cluster {
namespace {

// The problem brings its own leading blank: "job_id" and " is not an integer" give "field job_id
// is not an integer".
std::string FieldMessage(std::string_view key, std::string_view problem) {
  std::string message = "field ";
  message += key;
  message += problem;
  return message;
}

// An object built in code may hold no list; it reads as an empty one.
const json::Members& MembersOf(const json::Value& value) {
  // Static, because callers keep the address of what is returned. The value must be an object, or
  // std::get throws.
  static const json::Members kNone;
  const auto& members = std::get<json::kObjectIndex>(value.data);
  return members ? *members : kNone;
}

// An integer that fits the signed 64 bits the records hold: a literal from
// 2^63 up keeps its bits only for readers that ask for unsigned values.
bool IsSignedInteger(const json::Value& value) {
  // Without the second test 9223372036854775808 would read as the lowest negative number.
  return value.Index() == json::kIntegerIndex && !value.IsUnsignedLiteral();
}

}  // namespace

Fields::Fields(std::string_view text, std::string& error) : error_(error) {
  std::string parse_error;
  std::optional<json::Value> parsed = json::ParseDocument(text, &parse_error);
  if (!parsed) {
    // object_ stays null from here on, so later reads return their defaults and this stays the one
    // message.
    Record("not JSON: " + parse_error);
    return;
  }
  if (parsed->Index() != json::kObjectIndex) {
    Record("not a JSON object");
    return;
  }
  // Moved into the member before its address is taken: object_ must point into the document this
  // reader owns, not into the local one that ends here.
  document_ = std::move(parsed);
  object_ = &MembersOf(*document_);
}

Fields::Fields(const json::Members& members, std::string& error) : error_(error), object_(&members) {}

void Fields::Record(std::string_view message) {
  // Tests the flag and not the text, since the caller's string may hold something from before.
  if (!clean_) return;
  error_.assign(message);
  clean_ = false;
}

const json::Value* Fields::Get(std::string_view key, bool required) {
  if (object_ == nullptr) return nullptr;
  const json::Value* value = json::Find(*object_, key);
  if (value == nullptr && required) Record("missing field " + std::string(key));
  return value;
}

// An absent optional key and a value of the wrong kind both give null; only the second leaves a
// recorded problem.
const json::Members* Fields::Nested(std::string_view key, bool required) {
  const json::Value* value = Get(key, required);
  if (value == nullptr) return nullptr;
  if (value->Index() != json::kObjectIndex) {
    Record(FieldMessage(key, " is not an object"));
    return nullptr;
  }
  return &MembersOf(*value);
}

std::int64_t Fields::Integer(std::string_view key, bool required, std::int64_t fallback) {
  const json::Value* value = Get(key, required);
  if (value == nullptr) return fallback;
  if (!IsSignedInteger(*value)) {
    Record(FieldMessage(key, " is not an integer"));
    return fallback;
  }
  return std::get<json::kIntegerIndex>(value->data);
}

std::int32_t Fields::Integer32(std::string_view key, bool required, std::int32_t fallback) {
  // The fallback passes through the same range check, which as a 32-bit value it meets. 2147483648
  // is read in full first and then refused.
  const std::int64_t number = Integer(key, required, fallback);
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
    Record(FieldMessage(key, " is out of range"));
    return fallback;
  }
  return static_cast<std::int32_t>(number);
}

std::string Fields::Text(std::string_view key, bool required) {
  const json::Value* value = Get(key, required);
  if (value == nullptr) return {};
  if (value->Index() != json::kTextIndex) {
    Record(FieldMessage(key, " is not a string"));
    return {};
  }
  // A reference into the document; the return copies it, so the text may outlive the reader.
  const std::string& text = std::get<json::kTextIndex>(value->data);
  if (!CheckText(key, text)) return {};
  return text;
}

bool Fields::CheckText(std::string_view key, std::string_view text) {
  // Texts are shown, logged and sent on to other programs: bytes that are
  // no UTF-8, or a zero byte that ends a C string early, are refused here
  // rather than passed on.
  if (!IsUtf8(text)) {
    Record(FieldMessage(key, " is not UTF-8"));
    return false;
  }
  if (text.find('\0') != std::string_view::npos) {
    Record(FieldMessage(key, " holds a zero byte"));
    return false;
  }
  return true;
}

// Recurses through objects and arrays and stops at the first bad text. The message names the outer
// key, not the place within: a bad string deep in a payload gives "field payload is not UTF-8".
bool Fields::CheckTexts(std::string_view key, const json::Value& value) {
  switch (value.Index()) {
    case json::kTextIndex:
      return CheckText(key, std::get<json::kTextIndex>(value.data));
    case json::kObjectIndex:
      // An object or array built in code may hold a null pointer instead of a list; it has no
      // texts to check.
      if (const auto& members = std::get<json::kObjectIndex>(value.data)) {
        for (const auto& [name, member] : *members) {
          if (!CheckText(key, name) || !CheckTexts(key, member)) return false;
        }
      }
      return true;
    case json::kArrayIndex:
      if (const auto& elements = std::get<json::kArrayIndex>(value.data)) {
        for (const json::Value& element : *elements) {
          if (!CheckTexts(key, element)) return false;
        }
      }
      return true;
    // Numbers, booleans and null hold no text.
    default:
      return true;
  }
}

bool Fields::Flag(std::string_view key, bool required, bool fallback) {
  const json::Value* value = Get(key, required);
  if (value == nullptr) return fallback;
  if (value->Index() != json::kBooleanIndex) {
    Record(FieldMessage(key, " is not a boolean"));
    return fallback;
  }
  return std::get<json::kBooleanIndex>(value->data);
}

std::vector<std::string> Fields::Texts(std::string_view key, bool required) {
  const json::Value* value = Get(key, required);
  if (value == nullptr) return {};
  std::vector<std::string> texts;
  if (value->Index() == json::kArrayIndex) {
    const auto& elements = std::get<json::kArrayIndex>(value->data);
    // One wrong element spoils the list: ["a", 3] records the problem and returns nothing, not
    // ["a"]. An array without a list reads as empty.
    bool all_texts = true;
    if (elements) {
      texts.reserve(elements->size());
      for (const json::Value& element : *elements) {
        if (element.Index() != json::kTextIndex) {
          all_texts = false;
          break;
        }
        if (!CheckText(key, std::get<json::kTextIndex>(element.data))) return {};
        texts.push_back(std::get<json::kTextIndex>(element.data));
      }
    }
    if (all_texts) return texts;
  }
  Record(FieldMessage(key, " is not a list of strings"));
  return {};
}

std::optional<std::int64_t> Fields::OptionalInteger(std::string_view key) {
  const json::Value* value = Get(key, false);
  // Null is sorted out before Integer, which would record it as no integer.
  if (value == nullptr || value->Index() == json::kNullIndex) return std::nullopt;
  return Integer(key, true);
}

std::uint16_t Fields::Port(std::string_view key) {
  const std::int64_t number = Integer(key, false, 0);
  // An absent port, 0 and 70000 all give 0 and leave the message readable, so callers take 0 as
  // "no port".
  if (number < 1 || number > 65535) return 0;
  return static_cast<std::uint16_t>(number);
}

bool ReadUpdateMember(Fields& fields, std::string& error, std::optional<UpdateManifest>& update) {
  const json::Members* members = fields.Nested("update", false);
  if (members == nullptr) return true;
  // Given the caller's error text directly, so a failure here does not change Clean(); the caller
  // has to act on the result.
  update = UpdateManifestFromJson(*members, error);
  return update.has_value();
}

}  // namespace router::cluster
