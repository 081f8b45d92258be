#pragma once

// Exact decimals of Specctra files and the exact rational scale between
// file numbers and board nanometres. No floating point anywhere: a value
// that is not a whole number of nanometres (or of session steps) is refused
// as inexact, never rounded. The board's y is the file's y negated.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace router::specctra {

// value = mantissa / 10^fraction_digits
struct Number {
  std::int64_t mantissa = 0;
  std::uint32_t fraction_digits = 0;
  bool negative_zero = false;

  friend bool operator==(const Number&, const Number&) = default;
};

enum class NumberError : std::int32_t {
  Empty = 0,
  MissingDigits = 1,
  InvalidCharacter = 2,
  MultipleDecimalPoints = 3,
  ExponentNotAdmitted = 4,
  TooManyDigits = 5,
  Overflow = 6,
};

enum class EngineeringUnit : std::int32_t { Inch = 0, Mil = 1, Cm = 2, Mm = 3, Um = 4 };

enum class UnitError : std::int32_t {
  UnknownUnit = 0,
  NonpositiveResolution = 1,
  ResolutionOverflow = 2,
  Inexact = 3,
  Overflow = 4,
};

[[nodiscard]] bool CheckedMultiply(std::int64_t a, std::int64_t b, std::int64_t& product);
[[nodiscard]] std::int64_t GreatestCommonDivisor(std::int64_t a, std::int64_t b);

// An optional sign, digits with at most one decimal point, at least one digit.
[[nodiscard]] std::variant<Number, NumberError> ParseNumber(std::string_view text);
[[nodiscard]] std::string_view NumberErrorCode(NumberError error);
[[nodiscard]] std::string NumberErrorMessage(NumberError error);

// The five unit names, lower case only.
[[nodiscard]] std::optional<EngineeringUnit> ParseEngineeringUnit(std::string_view text);
[[nodiscard]] std::string_view EngineeringUnitName(EngineeringUnit unit);
[[nodiscard]] std::int64_t NanometresPerUnit(EngineeringUnit unit);
[[nodiscard]] std::string_view UnitErrorCode(UnitError error);
[[nodiscard]] std::string UnitErrorMessage(UnitError error);

// One file step is numerator / denominator nanometres.
class UnitScale {
 public:
  UnitScale(EngineeringUnit unit, std::int64_t resolution, std::int64_t numerator, std::int64_t denominator)
      : unit_(unit), resolution_(resolution), numerator_(numerator), denominator_(denominator) {}

  // A design scale: coordinates are written directly in the unit; the
  // resolution is kept but takes no part in conversion.
  [[nodiscard]] static std::variant<UnitScale, UnitError> Create(EngineeringUnit unit, std::int64_t resolution);
  // A session scale: coordinates count steps of one resolution-th of the unit.
  [[nodiscard]] static std::variant<UnitScale, UnitError> CreateSessionScale(EngineeringUnit unit,
                                                                             std::int64_t resolution);

  [[nodiscard]] EngineeringUnit Unit() const { return unit_; }
  [[nodiscard]] std::int64_t Resolution() const { return resolution_; }
  [[nodiscard]] std::int64_t Numerator() const { return numerator_; }
  [[nodiscard]] std::int64_t Denominator() const { return denominator_; }

  [[nodiscard]] std::variant<std::int64_t, UnitError> ToNanometres(const Number& value) const;
  [[nodiscard]] std::variant<std::int64_t, UnitError> ToBoardX(const Number& value) const;
  [[nodiscard]] std::variant<std::int64_t, UnitError> ToBoardY(const Number& value) const;
  [[nodiscard]] std::variant<Number, UnitError> FromNanometres(std::int64_t nanometres) const;
  [[nodiscard]] std::variant<Number, UnitError> FromBoardX(std::int64_t x) const;
  [[nodiscard]] std::variant<Number, UnitError> FromBoardY(std::int64_t y) const;

 private:
  EngineeringUnit unit_;
  std::int64_t resolution_;
  std::int64_t numerator_;
  std::int64_t denominator_;
};

}  // namespace router::specctra
