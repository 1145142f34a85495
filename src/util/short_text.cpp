/*
 * Builds, cuts, searches and re-cases texts of at most 255 bytes that carry their own length.
 * Substring, Insert and Delete count positions from 1, while the word scanners walk the bytes from
 * 0. Insert and PadLeft assemble their result in a std::string, and the ShortText constructor then
 * cuts it through Assign. The case functions map single bytes of code page 866, and MapBytes runs
 * them over a copy of the text.
 */
#include "util/short_text.h"

#include <algorithm>
#include <cstring>

namespace velt {

void ShortText::Assign(std::string_view text) {
  len_ = static_cast<std::uint8_t>(std::min(text.size(), kCapacity));
  std::memcpy(buf_.data(), text.data(), len_);
}

ShortText& ShortText::Append(std::string_view text) {
  // len_ never exceeds kCapacity, so the subtraction cannot wrap; with 250 bytes held, a text of
  // 10 adds its first 5.
  std::size_t n = std::min(text.size(), kCapacity - len_);
  std::memcpy(buf_.data() + len_, text.data(), n);
  len_ = static_cast<std::uint8_t>(len_ + n);
  return *this;
}

ShortText Substring(const ShortText& text, int start, int count) {
  // A start below 1 moves to 1 while count stays as it was: start -2 with count 3 gives the first
  // three bytes.
  if (start < 1) start = 1;
  if (count < 0 || static_cast<std::size_t>(start) > text.size()) return {};
  std::size_t avail = text.size() - static_cast<std::size_t>(start) + 1;
  std::size_t n = std::min(static_cast<std::size_t>(count), avail);
  return ShortText(text.view().substr(static_cast<std::size_t>(start) - 1, n));
}

ShortText Insert(const ShortText& piece, const ShortText& text, int position,
                 std::size_t capacity) {
  std::size_t pos = position < 1 ? 1 : static_cast<std::size_t>(position);
  // A position past the end appends: "X" put into "abc" at 9 goes to 4 and gives "abcX".
  if (pos > text.size()) pos = text.size() + 1;
  std::string joined(text.view().substr(0, pos - 1));
  joined.append(piece.view());
  joined.append(text.view().substr(pos - 1));
  ShortText out(joined);
  out.CutTo(capacity);
  return out;
}

ShortText Delete(const ShortText& text, int position, int count) {
  // Unlike in Substring, a position below 1 is not moved but leaves the text unchanged. A count
  // past the end is cut by erase: "abcde" from 4 with count 10 gives "abc".
  if (position < 1 || count < 1 || static_cast<std::size_t>(position) > text.size()) return text;
  std::string s(text.view());
  s.erase(static_cast<std::size_t>(position) - 1, static_cast<std::size_t>(count));
  return ShortText(s);
}

std::uint8_t CharToUpper866(std::uint8_t c) {
  if (c >= 0x61 && c <= 0x7A) return c - 0x20;
  if (c >= 0xA0 && c <= 0xAF) return c - 0x20;
  // The small letters lie in two separate runs, so this one needs another distance: 0xE0 becomes
  // 0x90.
  if (c >= 0xE0 && c <= 0xEF) return c - 0x50;
  if (c == 0xF1) return 0xF0;
  return c;
}

std::uint8_t CharToLower866(std::uint8_t c) {
  if (c >= 0x41 && c <= 0x5A) return c + 0x20;
  if (c >= 0x80 && c <= 0x8F) return c + 0x20;
  if (c >= 0x90 && c <= 0x9F) return c + 0x50;
  if (c == 0xF0) return 0xF1;
  return c;
}

namespace {
template <typename Map>
ShortText MapBytes(const ShortText& text, Map map) {
  ShortText out = text;
  for (std::size_t i = 1; i <= out.size(); ++i) out.Set(i, map(out.At(i)));
  return out;
}
}  // namespace

ShortText TextToUpper866(const ShortText& text) { return MapBytes(text, CharToUpper866); }
ShortText TextToLower866(const ShortText& text) { return MapBytes(text, CharToLower866); }

std::string_view NextBlankWord(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
  const std::size_t begin = pos;
  while (pos < s.size() && s[pos] != ' ') ++pos;
  return s.substr(begin, pos - begin);
}

bool EqualsIgnoringAsciiCase(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    auto c = static_cast<unsigned char>(word[i]);
    // Only word is folded, so upper must hold capitals: a small letter in it never matches.
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 0x20);
    if (c != static_cast<unsigned char>(upper[i])) return false;
  }
  return true;
}

ShortText WordByNumber(int n, const ShortText& text, DelimiterSet delimiters) {
  ShortText result;
  int count = 0;
  std::size_t pos = 0;
  const std::size_t len = text.size();
  while (pos < len && count != n) {
    while (pos < len && delimiters.Has(text[pos])) ++pos;
    // Delimiters at the end start no word and must not raise the count; an n of 0 or beyond the
    // last word gives an empty text.
    if (pos < len) ++count;
    std::size_t begin = pos;
    while (pos < len && !delimiters.Has(text[pos])) ++pos;
    if (count == n) result.Append(text.view().substr(begin, pos - begin));
  }
  return result;
}

ShortText Hex16(std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char s[4] = {kDigits[(v >> 12) & 15], kDigits[(v >> 8) & 15], kDigits[(v >> 4) & 15],
               kDigits[v & 15]};
  return ShortText(std::string_view(s, 4));
}

ShortText Hex32(std::uint32_t v) {
  return Hex16(static_cast<std::uint16_t>(v >> 16)) + Hex16(static_cast<std::uint16_t>(v));
}

ShortText PadLeft(const ShortText& text, std::uint8_t fill, std::size_t length) {
  // With a length above 255 the end of the text is lost, not the fill, because the constructor
  // keeps the front.
  if (text.size() >= length) return text;
  std::string s(length - text.size(), static_cast<char>(fill));
  s.append(text.view());
  return ShortText(s);
}

ShortText IntToText(std::int32_t v) { return ShortText(std::to_string(v)); }

ShortText TrimBlanks(const ShortText& text) {
  std::string_view s = text.view();
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return ShortText(s);
}

}  // namespace velt
