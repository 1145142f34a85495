// The number conversion of configuration values against a plain reference:
// leading blanks, optional sign, optional "$", digits and nothing else;
// decimal within 32 bits, hexadecimal up to 8 significant digits.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "util/failure.h"
#include "util/numbers.h"
#include "util/short_text.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Gives -1 for a character outside the base, so one sign test rejects it; letters count only in
// hex.
int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::int32_t> Reference(std::string_view s) {
  std::size_t first = s.find_first_not_of(' ');
  // Text of blanks alone becomes empty and is rejected below, like a lone sign or "$".
  s = first == std::string_view::npos ? std::string_view() : s.substr(first);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const bool hex = !s.empty() && s.front() == '$';
  if (hex) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (DigitValue(c, hex) < 0) return std::nullopt;
  }
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  // Leading zeros are already gone, so "0000000000012" passes as 12. The cap also keeps the sum
  // below well inside 64 bits.
  if (s.size() > (hex ? 8u : 10u)) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) v = v * (hex ? 16 : 10) + DigitValue(c, hex);
  if (hex) {
    std::uint32_t bits = static_cast<std::uint32_t>(v);
    // Hex is a bit pattern, negated modulo 2^32: "$FFFFFFFF" gives -1, and so does "-$1".
    if (negative) bits = ~bits + 1;
    return static_cast<std::int32_t>(bits);
  }
  // The sign goes on before the range test, so "-2147483648" is accepted while "2147483648" is
  // not.
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> parsed = velt::ParseInteger(text);
  // Comparing the optionals demands agreement on rejection as well as on the value.
  Check(parsed == Reference(text));
  try {
    const std::int32_t v = velt::TextToInt(text);
    // TextToInt must return exactly when ParseInteger has a value, and otherwise throw.
    Check(parsed && v == *parsed);
  } catch (const velt::RunStop& stop) {
    Check(!parsed && stop.kind == velt::RunStop::Kind::kConvertError && stop.exitCode == velt::ExitCode::kFailureReport);
    Check(stop.text == velt::NotAnIntegerMessage(text));
  }
  if (parsed) {
    // The decimal form of a value reads back as the same value.
    Check(velt::ParseInteger(velt::IntToText(*parsed).view()) == parsed);
  }
  return 0;
}
