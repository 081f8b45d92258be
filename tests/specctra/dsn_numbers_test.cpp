/*
 * Pins down the exact arithmetic under the DSN reader: text becomes a Number, and a UnitScale
 * turns that into whole nanometres and back. Nothing is rounded on the way; a value that does not
 * fit or does not divide evenly comes back as an error in the variant. Design scales and session
 * scales share the type but treat the resolution differently, so each has its own test. The last
 * test covers unit names and the overflow-checked integer helpers.
 */
#include "specctra/dsn_numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>

namespace router::specctra {
namespace {

struct NumberCase {
  std::string text;
  // Holds either outcome, so one comparison checks both the value and the kind of failure.
  std::variant<Number, NumberError> expected;
};

TEST(DsnNumbers, ParseNumberReadsExactDecimalsAndNamesTheFirstFault) {
  // A Number is an integer and a count of decimal places: 1.50 is 150 with 2 places, trailing zero
  // kept. The flag is set for -0 alone, since the integer cannot carry that sign; -2.5 has it
  // clear. Overflow is judged on the magnitude, so the lowest int64 value is refused although the
  // type could hold it. Up to 18 decimal places are admitted, even when all are zeros.
  const NumberCase cases[] = {
      {"0", Number{0, 0, false}},
      {"-0", Number{0, 0, true}},
      {"+0.000", Number{0, 3, false}},
      {"12.", Number{12, 0, false}},
      {".5", Number{5, 1, false}},
      {"007", Number{7, 0, false}},
      {"1.50", Number{150, 2, false}},
      {"-2.5", Number{-25, 1, false}},
      {"", NumberError::Empty},
      {"+", NumberError::MissingDigits},
      {"-", NumberError::MissingDigits},
      {".", NumberError::MissingDigits},
      {"-.", NumberError::MissingDigits},
      {"1e3", NumberError::ExponentNotAdmitted},
      {"E5", NumberError::ExponentNotAdmitted},
      {"1.2.3", NumberError::MultipleDecimalPoints},
      {"1..2", NumberError::MultipleDecimalPoints},
      {" 1", NumberError::InvalidCharacter},
      {"1,5", NumberError::InvalidCharacter},
      {"0x10", NumberError::InvalidCharacter},
      {"+-1", NumberError::InvalidCharacter},
      {"9223372036854775807", Number{std::numeric_limits<std::int64_t>::max(), 0, false}},
      {"9223372036854775808", NumberError::Overflow},
      {"-9223372036854775808", NumberError::Overflow},
      {"." + std::string(18, '0'), Number{0, 18, false}},
      {"." + std::string(19, '0'), NumberError::TooManyDigits},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(ParseNumber(c.text), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(NumberErrorCode(NumberError::TooManyDigits), "DSN_NUM_TOO_MANY_DIGITS");
  // A value outside the enumeration still gets a code.
  EXPECT_EQ(NumberErrorCode(static_cast<NumberError>(99)), "DSN_NUM_UNKNOWN");
  EXPECT_EQ(NumberErrorMessage(NumberError::ExponentNotAdmitted), "exponent notation is not admitted");
}

// The text must be a valid number: std::get throws on a parse error. Only unit errors come back to
// the caller.
std::variant<std::int64_t, UnitError> Nanometres(const UnitScale& scale, const char* text) {
  return scale.ToNanometres(std::get<Number>(ParseNumber(text)));
}

// For admitted units and positive resolutions only, as std::get throws on a refused scale.
UnitScale Design(EngineeringUnit unit, std::int64_t resolution) {
  return std::get<UnitScale>(UnitScale::Create(unit, resolution));
}

TEST(DsnNumbers, DesignScaleConvertsExactlyOrRefuses) {
  // One mil is 25,400 nm, so 0.5 gives 12,700, while 0.00001 would be 0.254 nm and is refused.
  const UnitScale mil = Design(EngineeringUnit::Mil, 10);
  EXPECT_EQ(Nanometres(mil, "0.5"), (std::variant<std::int64_t, UnitError>{12'700}));
  EXPECT_EQ(Nanometres(mil, "1"), (std::variant<std::int64_t, UnitError>{25'400}));
  EXPECT_EQ(Nanometres(mil, "0.00001"), (std::variant<std::int64_t, UnitError>{UnitError::Inexact}));
  const UnitScale inch = Design(EngineeringUnit::Inch, 1000);
  EXPECT_EQ(Nanometres(inch, "1.5"), (std::variant<std::int64_t, UnitError>{38'100'000}));
  // About 9.2e12 inches times 25,400,000 nm is near 2.3e20, beyond the int64 limit of about
  // 9.2e18.
  EXPECT_EQ(Nanometres(inch, "9223372036854"), (std::variant<std::int64_t, UnitError>{UnitError::Overflow}));
  const UnitScale mm = Design(EngineeringUnit::Mm, 1000);
  // Board Y runs opposite to design Y, so the sign flips both ways. The lowest int64 has no
  // positive counterpart and overflows.
  EXPECT_EQ(mm.ToBoardY(std::get<Number>(ParseNumber("1"))), (std::variant<std::int64_t, UnitError>{-1'000'000}));
  EXPECT_EQ(mm.FromBoardY(-1'000'000), (std::variant<Number, UnitError>{Number{1, 0, false}}));
  EXPECT_EQ(mm.FromBoardY(std::numeric_limits<std::int64_t>::min()),
            (std::variant<Number, UnitError>{UnitError::Overflow}));
  // The resolution takes no part in a design's coordinates.
  const UnitScale um = Design(EngineeringUnit::Um, 10);
  EXPECT_EQ(um.Numerator(), 1000);
  EXPECT_EQ(um.Denominator(), 1);
  EXPECT_EQ(Nanometres(um, "12.5"), (std::variant<std::int64_t, UnitError>{12'500}));
  EXPECT_EQ(Nanometres(um, "0.0005"), (std::variant<std::int64_t, UnitError>{UnitError::Inexact}));

  // Both arguments are bad here; the resolution is checked before the unit.
  EXPECT_EQ(std::get<UnitError>(UnitScale::Create(static_cast<EngineeringUnit>(5), 0)),
            UnitError::NonpositiveResolution);
  EXPECT_EQ(std::get<UnitError>(UnitScale::Create(static_cast<EngineeringUnit>(5), 1)), UnitError::UnknownUnit);
  EXPECT_EQ(UnitErrorCode(UnitError::Inexact), "DSN_NUM_INEXACT");
  EXPECT_EQ(UnitErrorMessage(UnitError::NonpositiveResolution), "resolution must be a positive integer");
}

TEST(DsnNumbers, SessionScaleCountsStepsOfOneResolutionth) {
  // One step is 1000 nm / 10 = 100 nm. Going back, 150 nm would be 1.5 steps and is refused, not
  // written as a decimal.
  const UnitScale um = std::get<UnitScale>(UnitScale::CreateSessionScale(EngineeringUnit::Um, 10));
  EXPECT_EQ(um.Numerator(), 100);
  EXPECT_EQ(Nanometres(um, "3"), (std::variant<std::int64_t, UnitError>{300}));
  EXPECT_EQ(um.FromNanometres(200), (std::variant<Number, UnitError>{Number{2, 0, false}}));
  EXPECT_EQ(um.FromNanometres(150), (std::variant<Number, UnitError>{UnitError::Inexact}));
  EXPECT_EQ(um.FromNanometres(0), (std::variant<Number, UnitError>{Number{0, 0, false}}));
  // A third of a millimetre is no whole number of nanometres, so the scale stays the fraction
  // 1,000,000/3. Three steps convert exactly, one step does not.
  const UnitScale mm = std::get<UnitScale>(UnitScale::CreateSessionScale(EngineeringUnit::Mm, 3));
  EXPECT_EQ(mm.Numerator(), 1'000'000);
  EXPECT_EQ(mm.Denominator(), 3);
  EXPECT_EQ(Nanometres(mm, "3"), (std::variant<std::int64_t, UnitError>{1'000'000}));
  EXPECT_EQ(Nanometres(mm, "1"), (std::variant<std::int64_t, UnitError>{UnitError::Inexact}));
  EXPECT_EQ(mm.FromNanometres(1'000'000), (std::variant<Number, UnitError>{Number{3, 0, false}}));
  const UnitScale mil = std::get<UnitScale>(UnitScale::CreateSessionScale(EngineeringUnit::Mil, 10));
  EXPECT_EQ(mil.Numerator(), 2'540);
}

TEST(DsnNumbers, UnitNamesAndIntegerHelpers) {
  EXPECT_EQ(ParseEngineeringUnit("mm"), EngineeringUnit::Mm);
  EXPECT_EQ(ParseEngineeringUnit("inch"), EngineeringUnit::Inch);
  EXPECT_EQ(ParseEngineeringUnit("MM"), std::nullopt);
  EXPECT_EQ(ParseEngineeringUnit("Inch"), std::nullopt);
  EXPECT_EQ(ParseEngineeringUnit("nm"), std::nullopt);
  EXPECT_EQ(EngineeringUnitName(EngineeringUnit::Cm), "cm");
  EXPECT_EQ(EngineeringUnitName(static_cast<EngineeringUnit>(9)), "");
  EXPECT_EQ(NanometresPerUnit(EngineeringUnit::Mil), 25'400);
  // Zero marks an unknown unit here, so it must not be used as a factor or divisor unchecked.
  EXPECT_EQ(NanometresPerUnit(static_cast<EngineeringUnit>(9)), 0);
  // The result is non-negative whatever the signs, and zero only when both arguments are.
  EXPECT_EQ(GreatestCommonDivisor(-12, 18), 6);
  EXPECT_EQ(GreatestCommonDivisor(0, -5), 5);
  EXPECT_EQ(GreatestCommonDivisor(0, 0), 0);
  // Starts at 7 so that the zero below proves the output was written.
  std::int64_t product = 7;
  EXPECT_TRUE(CheckedMultiply(0, std::numeric_limits<std::int64_t>::min(), product));
  EXPECT_EQ(product, 0);
  EXPECT_TRUE(CheckedMultiply(-1, std::numeric_limits<std::int64_t>::max(), product));
  EXPECT_FALSE(CheckedMultiply(-1, std::numeric_limits<std::int64_t>::min(), product));
  // The failed call above left the output alone: it still holds the product of the call before it.
  EXPECT_EQ(product, -std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace router::specctra
