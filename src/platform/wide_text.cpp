/*
 * Converts between UTF-16 and its 8-bit form in both directions, pairing surrogates where they
 * match and letting a lone one through as its own code point.
 */
#include "platform/wide_text.h"

#include "unicode/utf8.h"

namespace velt::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unicode::AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      unicode::AppendUtf8(out, u);  // a lone surrogate keeps its own value
    }
  }
  return out;
}

std::size_t Utf8ToUtf16(std::string_view utf8, std::u16string& out, bool moreToFollow) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unicode::Utf8Sequence s = unicode::ReadUtf8(utf8, i);
    // Leaves before i moves, so the returned count excludes the cut sequence and the caller can
    // pass those bytes again with the next piece.
    if (s.cutShort && moreToFollow) break;  // the rest comes later
    if (!s.valid) {
      out.push_back(kReplacement);
    } else if (s.cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((s.cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((s.cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(s.cp));  // a lone surrogate too
    }
    // The length must be at least 1 even for an invalid sequence, or the loop would never end.
    i += s.length;
  }
  return i;
}

}  // namespace velt::platform
