/*
 * Reads decimal text into an integer mantissa with a count of fraction digits, and converts
 * between such numbers and nanometres by integer arithmetic alone. A file value goes through
 * ParseNumber and then a UnitScale's ToNanometres; FromNanometres goes the other way with the same
 * fraction inverted. Both cancel common factors before the final multiplication, which keeps the
 * products small, and both demand that the divisor cancels to 1. Failures come back as enum values
 * in a variant, for which there are functions giving a code and a message.
 */
#include "specctra/dsn_numbers.h"

#include <array>
#include <limits>

namespace router::specctra {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// 10^18 fits in a signed 64-bit value and 10^19 does not, so a parsed number always has a power of
// ten that ToNanometres can build.
constexpr std::uint32_t kMaxFractionDigits = 18;

struct UnitRow {
  EngineeringUnit unit;
  std::string_view name;
  std::int64_t nanometres;
};

// Each factor is a whole number of nanometres, which lets a scale be an integer fraction. A new
// unit needs its row here: parsing a unit name, printing it and scaling all go through this table,
// and a unit without a row gets a factor of 0, which Create refuses.
constexpr std::array<UnitRow, 5> kUnits{{
    {EngineeringUnit::Inch, "inch", 25'400'000},
    {EngineeringUnit::Mil, "mil", 25'400},
    {EngineeringUnit::Cm, "cm", 10'000'000},
    {EngineeringUnit::Mm, "mm", 1'000'000},
    {EngineeringUnit::Um, "um", 1'000},
}};

const UnitRow* RowOf(EngineeringUnit unit) {
  for (const UnitRow& row : kUnits) {
    if (row.unit == unit) return &row;
  }
  return nullptr;
}

// The lowest 64-bit value has no positive counterpart, so it is reported as overflow instead of
// being negated. An error passes through unchanged.
std::variant<std::int64_t, UnitError> Negated(std::variant<std::int64_t, UnitError> value) {
  if (const std::int64_t* nanometres = std::get_if<std::int64_t>(&value)) {
    if (*nanometres == kMin) return UnitError::Overflow;
    return -*nanometres;
  }
  return value;
}

}  // namespace

bool CheckedMultiply(std::int64_t a, std::int64_t b, std::int64_t& product) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return false;
  product = out;
  return true;
}

// Euclid's algorithm on magnitudes. A zero and a positive n give n, so in the conversions below a
// zero value cancels its divisor down to 1 and counts as exact.
std::int64_t GreatestCommonDivisor(std::int64_t a, std::int64_t b) {
  // Magnitudes as unsigned, so that the most negative value has one.
  std::uint64_t x = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
  std::uint64_t y = b < 0 ? 0 - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
  while (y != 0) {
    const std::uint64_t rest = x % y;
    x = y;
    y = rest;
  }
  return x > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(x);
}

// Gathers the digits on both sides of the point in one integer and counts those after it: "-1.50"
// gives mantissa -150 with 2 fraction digits, trailing zero included. "5." and ".5" are accepted,
// while a lone "." or sign has no digits and is refused.
std::variant<Number, NumberError> ParseNumber(std::string_view text) {
  if (text.empty()) return NumberError::Empty;
  std::size_t at = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    at = 1;
    if (text.size() == 1) return NumberError::MissingDigits;
  }
  std::int64_t value = 0;
  std::uint32_t fraction_digits = 0;
  bool point = false;
  bool digits = false;
  for (; at < text.size(); ++at) {
    const char byte = text[at];
    // Tested ahead of the general character check, so that an exponent gets its own error.
    if (byte == 'e' || byte == 'E') return NumberError::ExponentNotAdmitted;
    if (byte == '.') {
      if (point) return NumberError::MultipleDecimalPoints;
      point = true;
      continue;
    }
    if (byte < '0' || byte > '9') return NumberError::InvalidCharacter;
    const std::int64_t digit = byte - '0';
    // This is value * 10 + digit <= kMax solved for value, so the test itself cannot overflow. The
    // sign is applied after the loop, so the lowest 64-bit value cannot be read: its magnitude is
    // one above kMax.
    if (value > (kMax - digit) / 10) return NumberError::Overflow;
    value = value * 10 + digit;
    digits = true;
    if (point) {
      if (fraction_digits == kMaxFractionDigits) return NumberError::TooManyDigits;
      ++fraction_digits;
    }
  }
  if (!digits) return NumberError::MissingDigits;
  // An integer zero has no sign, so the minus of "-0.0" survives only in the flag.
  return Number{negative ? -value : value, fraction_digits, negative && value == 0};
}

std::string_view NumberErrorCode(NumberError error) {
  switch (error) {
    case NumberError::Empty: return "DSN_NUM_EMPTY";
    case NumberError::MissingDigits: return "DSN_NUM_MISSING_DIGITS";
    case NumberError::InvalidCharacter: return "DSN_NUM_INVALID_CHARACTER";
    case NumberError::MultipleDecimalPoints: return "DSN_NUM_MULTIPLE_DECIMAL_POINTS";
    case NumberError::ExponentNotAdmitted: return "DSN_NUM_EXPONENT_NOT_ADMITTED";
    case NumberError::TooManyDigits: return "DSN_NUM_TOO_MANY_DIGITS";
    case NumberError::Overflow: return "DSN_NUM_OVERFLOW";
  }
  return "DSN_NUM_UNKNOWN";
}

std::string NumberErrorMessage(NumberError error) {
  switch (error) {
    case NumberError::Empty: return "numeric atom is empty";
    case NumberError::MissingDigits: return "numeric atom has no digits";
    case NumberError::InvalidCharacter: return "numeric atom contains a character outside the admitted set";
    case NumberError::MultipleDecimalPoints: return "numeric atom has more than one decimal point";
    case NumberError::ExponentNotAdmitted: return "exponent notation is not admitted";
    case NumberError::TooManyDigits: return "numeric atom has more fractional digits than can be represented exactly";
    case NumberError::Overflow: return "numeric atom does not fit in a signed 64-bit mantissa";
  }
  return "unknown numeric failure";
}

std::optional<EngineeringUnit> ParseEngineeringUnit(std::string_view text) {
  for (const UnitRow& row : kUnits) {
    if (row.name == text) return row.unit;
  }
  return std::nullopt;
}

std::string_view EngineeringUnitName(EngineeringUnit unit) {
  const UnitRow* row = RowOf(unit);
  return row == nullptr ? std::string_view{} : row->name;
}

std::int64_t NanometresPerUnit(EngineeringUnit unit) {
  const UnitRow* row = RowOf(unit);
  return row == nullptr ? 0 : row->nanometres;
}

std::string_view UnitErrorCode(UnitError error) {
  switch (error) {
    case UnitError::UnknownUnit: return "DSN_NUM_UNKNOWN_UNIT";
    case UnitError::NonpositiveResolution: return "DSN_NUM_NONPOSITIVE_RESOLUTION";
    case UnitError::ResolutionOverflow: return "DSN_NUM_RESOLUTION_OVERFLOW";
    case UnitError::Inexact: return "DSN_NUM_INEXACT";
    case UnitError::Overflow: return "DSN_NUM_OVERFLOW";
  }
  return "DSN_NUM_UNKNOWN";
}

std::string UnitErrorMessage(UnitError error) {
  switch (error) {
    case UnitError::UnknownUnit: return "engineering unit is not in the admitted profile";
    case UnitError::NonpositiveResolution: return "resolution must be a positive integer";
    case UnitError::ResolutionOverflow: return "resolution scale does not fit in a signed 64-bit value";
    case UnitError::Inexact: return "value does not convert exactly to integer nanometres";
    case UnitError::Overflow: return "converted value does not fit in a signed 64-bit coordinate";
  }
  return "unknown unit failure";
}

std::variant<UnitScale, UnitError> UnitScale::Create(EngineeringUnit unit, std::int64_t resolution) {
  if (resolution <= 0) return UnitError::NonpositiveResolution;
  const std::int64_t per_unit = NanometresPerUnit(unit);
  if (per_unit == 0) return UnitError::UnknownUnit;
  return UnitScale(unit, resolution, per_unit, 1);
}

// Splits the unit into resolution steps and reduces the fraction. For mil at resolution 1000,
// 25400/1000 has the common divisor 200 and becomes 127/5 nm per step. Both values are positive by
// then, so g is at least 1.
std::variant<UnitScale, UnitError> UnitScale::CreateSessionScale(EngineeringUnit unit, std::int64_t resolution) {
  std::variant<UnitScale, UnitError> design = Create(unit, resolution);
  const UnitScale* scale = std::get_if<UnitScale>(&design);
  if (scale == nullptr) return design;
  const std::int64_t g = GreatestCommonDivisor(scale->Numerator(), resolution);
  return UnitScale(unit, resolution, scale->Numerator() / g, resolution / g);
}

// Computes mantissa * numerator_ / (10^fraction_digits * denominator_). For 1.25 at a scale of
// 25400/1 the divisor is 100; 125 and 100 share 25, which leaves 5 over 4, then 25400 and 4 share
// 4, which leaves 6350 over 1, and 5 * 6350 gives 31750 nm.
std::variant<std::int64_t, UnitError> UnitScale::ToNanometres(const Number& value) const {
  std::int64_t power = 1;
  for (std::uint32_t i = 0; i < value.fraction_digits; ++i) {
    if (power > kMax / 10) return UnitError::Overflow;
    power *= 10;
  }
  if (denominator_ == 0) return UnitError::Inexact;
  std::int64_t divisor = 0;
  if (!CheckedMultiply(power, denominator_, divisor)) return UnitError::Overflow;
  std::int64_t mantissa = value.mantissa;
  std::int64_t numerator = numerator_;
  std::int64_t g = GreatestCommonDivisor(mantissa, divisor);
  if (g > 1) {
    mantissa /= g;
    divisor /= g;
  }
  g = GreatestCommonDivisor(numerator, divisor);
  if (g > 1) {
    numerator /= g;
    divisor /= g;
  }
  // Both factors have given up what they share with the divisor, so a rest above 1 means a
  // fraction of a nanometre. 0.0005 um leaves a divisor of 2, being half a nanometre.
  if (divisor != 1) return UnitError::Inexact;
  std::int64_t nanometres = 0;
  if (!CheckedMultiply(mantissa, numerator, nanometres)) return UnitError::Overflow;
  return nanometres;
}

std::variant<std::int64_t, UnitError> UnitScale::ToBoardX(const Number& value) const { return ToNanometres(value); }

std::variant<std::int64_t, UnitError> UnitScale::ToBoardY(const Number& value) const {
  return Negated(ToNanometres(value));
}

// Computes nanometres * denominator_ / numerator_. At 127/5, 254 nm reduces to 2 over 1 and gives
// 10 steps, while 100 nm shares nothing with 127 and is refused as inexact.
std::variant<Number, UnitError> UnitScale::FromNanometres(std::int64_t nanometres) const {
  if (numerator_ == 0) return UnitError::Inexact;
  std::int64_t n = nanometres;
  std::int64_t numerator = numerator_;
  std::int64_t denominator = denominator_;
  std::int64_t g = GreatestCommonDivisor(n, numerator);
  if (g > 1) {
    n /= g;
    numerator /= g;
  }
  g = GreatestCommonDivisor(denominator, numerator);
  if (g > 1) {
    denominator /= g;
    numerator /= g;
  }
  if (numerator != 1) return UnitError::Inexact;
  std::int64_t steps = 0;
  if (!CheckedMultiply(n, denominator, steps)) return UnitError::Overflow;
  return Number{steps, 0, false};
}

std::variant<Number, UnitError> UnitScale::FromBoardX(std::int64_t x) const { return FromNanometres(x); }

std::variant<Number, UnitError> UnitScale::FromBoardY(std::int64_t y) const {
  // Negating the lowest value would overflow, so it must be caught before -y is formed.
  if (y == kMin) return UnitError::Overflow;
  return FromNanometres(-y);
}

}  // namespace router::specctra
