/*
 * Counts a board's copper layers from its layer list and turns nanometre lengths into millimetres,
 * either as a rounded double or as exact decimal text.
 */
#include "core/board_model.h"

#include <algorithm>
#include <limits>

namespace router {

std::uint64_t Board::CopperLayerCount() const {
  return static_cast<std::uint64_t>(
      std::count_if(layers.begin(), layers.end(), [](const Layer& layer) { return layer.copper; }));
}

double ToMillimetres(std::int64_t length_nm) { return static_cast<double>(length_nm) / 1000000.0; }

std::string ExactMillimetres(std::int64_t length_nm) {
  constexpr std::uint64_t kNanometresPerMillimetre = 1000000;
  std::string text;
  // The magnitude in unsigned arithmetic, so the most negative value is exact.
  std::uint64_t magnitude = static_cast<std::uint64_t>(length_nm);
  if (length_nm < 0) {
    // Written by hand because the quotient alone loses the sign: -1 nm gives 0 whole millimetres.
    text += '-';
    magnitude = ~magnitude + 1;
  }
  text += std::to_string(magnitude / kNanometresPerMillimetre);
  std::uint64_t fraction = magnitude % kNanometresPerMillimetre;
  if (fraction == 0) return text;
  std::string digits = std::to_string(fraction);
  // Restores leading zeros: 1050000 leaves 50000, padded to "050000", trimmed to "05", giving
  // "1.05".
  digits.insert(0, 6 - digits.size(), '0');
  // A nonzero digit is certain here, since a zero fraction has already returned.
  digits.erase(digits.find_last_not_of('0') + 1);
  text += '.';
  text += digits;
  return text;
}

}  // namespace router
