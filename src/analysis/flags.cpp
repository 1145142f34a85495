/*
 * Writes each address part as fixed-width base-32 digits and joins them into one name, so equal
 * addresses give the same flag file.
 */
#include "analysis/flags.h"

namespace velt {

ShortText Base32Digits(int width, std::int16_t value) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  // Net 5020 in 3 digits is 4, 28, 28, giving "4SS"; the wildcard -1 becomes 0xFFFF and gives
  // "VVV".
  std::uint32_t bits = static_cast<std::uint16_t>(value);
  std::string digits(static_cast<std::size_t>(width), '0');
  for (int pos = width - 1; pos >= 0; --pos) {
    digits[static_cast<std::size_t>(pos)] = kAlphabet[bits & 31];
    bits >>= 5;
  }
  return ShortText(digits);
}

ShortText FlagFileName(const CompactAddress& a) {
  return Base32Digits(2, a.zone) + Base32Digits(3, a.net) + Base32Digits(3, a.node) + "." +
         Base32Digits(2, a.point);
}

}  // namespace velt
