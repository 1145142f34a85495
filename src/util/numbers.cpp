#include "util/numbers.h"

#include <string>

#include "util/failure.h"

namespace velt {

// Leading blanks, then an optional sign, an optional "$" for hexadecimal and
// at least one digit, and nothing after them. Decimal values must lie within
// the signed 32-bit range; hexadecimal ones are 32-bit patterns of at most 8
// significant digits, so "$FFFFFFFF" is -1.
std::optional<std::int32_t> ParseInteger(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  std::uint64_t value = 0;
  int significant = 0;
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (value != 0 || digit != 0) ++significant;
    if (hex) {
      if (significant > 8) return std::nullopt;
      value = value * 16 + digit;
    } else {
      value = value * 10 + digit;
      if (value > 2147483648ULL) return std::nullopt;
    }
  }
  std::uint32_t bits;
  if (hex) {
    bits = static_cast<std::uint32_t>(value);
    if (negative) bits = 0U - bits;
  } else {
    if (!negative && value > 2147483647ULL) return std::nullopt;
    bits = negative ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  }
  return static_cast<std::int32_t>(bits);
}

std::int32_t TextToInt(std::string_view text) {
  if (auto v = ParseInteger(text)) return *v;
  ThrowConvertError(NotAnIntegerMessage(text));
}

}  // namespace velt
