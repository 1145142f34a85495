// ShortText: the text value of the whole program. 0 to 255 bytes of code page
// 866 with an explicit length; any byte, zero included, may occur inside.
// Every operation cuts its result at the capacity instead of failing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace velt {

class ShortText {
 public:
  static constexpr std::size_t kCapacity = 255;

  ShortText() = default;
  ShortText(std::string_view text) { Assign(text); }  // NOLINT: cut at 255
  ShortText(const char* text) : ShortText(std::string_view(text)) {}  // NOLINT
  ShortText(const std::string& text) : ShortText(std::string_view(text)) {}  // NOLINT

  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  const char* data() const { return reinterpret_cast<const char*>(buf_.data()); }
  std::string_view view() const { return {data(), len_}; }
  std::string str() const { return std::string(view()); }
  friend std::ostream& operator<<(std::ostream& os, const ShortText& t) { return os << t.view(); }
  // 1-based byte access, as positions are counted in texts.
  std::uint8_t At(std::size_t pos) const { return buf_[pos - 1]; }
  void Set(std::size_t pos, std::uint8_t byte) { buf_[pos - 1] = byte; }
  std::uint8_t operator[](std::size_t i) const { return buf_[i]; }

  void Assign(std::string_view text);
  // Appends; what would lie beyond byte 255 is dropped from the appended text.
  ShortText& Append(std::string_view text);
  ShortText& operator+=(std::string_view text) { return Append(text); }
  ShortText& operator+=(const ShortText& text) { return Append(text.view()); }
  ShortText& operator+=(const char* text) { return Append(std::string_view(text)); }
  ShortText& operator+=(const std::string& text) { return Append(std::string_view(text)); }
  ShortText& operator+=(char c) { return Append(std::string_view(&c, 1)); }
  // Keeps the first n bytes.
  void CutTo(std::size_t n) {
    if (n < len_) len_ = static_cast<std::uint8_t>(n);
  }

  friend bool operator==(const ShortText& a, const ShortText& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortText& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const ShortText& a, const std::string& b) { return a.view() == std::string_view(b); }

 private:
  std::array<std::uint8_t, kCapacity> buf_{};
  std::uint8_t len_ = 0;
};

inline ShortText operator+(ShortText a, std::string_view b) { return a.Append(b); }
inline ShortText operator+(ShortText a, const ShortText& b) { return a.Append(b.view()); }
inline ShortText operator+(ShortText a, const char* b) { return a.Append(std::string_view(b)); }

// The text operations with the edge rules of the program's text type.
// Positions count from 1.
ShortText Substring(const ShortText& text, int start, int count);
ShortText Insert(const ShortText& piece, const ShortText& text, int position,
                 std::size_t capacity = ShortText::kCapacity);
ShortText Delete(const ShortText& text, int position, int count);

// A set of byte values that separate words.
struct DelimiterSet {
  std::array<bool, 256> member{};
  DelimiterSet() = default;
  DelimiterSet(std::initializer_list<unsigned char> bytes) {
    for (unsigned char b : bytes) member[b] = true;
  }
  bool Has(std::uint8_t b) const { return member[b]; }
};

std::uint8_t CharToUpper866(std::uint8_t c);
std::uint8_t CharToLower866(std::uint8_t c);
ShortText TextToUpper866(const ShortText& text);
ShortText TextToLower866(const ShortText& text);

// The word of a velt.cfg value at pos, after any spaces before it (a word
// ends at a space or the end); pos moves past it. Empty at the end.
std::string_view NextBlankWord(std::string_view s, std::size_t& pos);
// Whether the word is `upper` in any case of the ASCII letters.
bool EqualsIgnoringAsciiCase(std::string_view word, std::string_view upper);

// The n-th word (from 1) of the text; words are maximal runs of non-members.
ShortText WordByNumber(int n, const ShortText& text, DelimiterSet delimiters);

ShortText Hex16(std::uint16_t value);
ShortText Hex32(std::uint32_t value);
ShortText PadLeft(const ShortText& text, std::uint8_t fill, std::size_t length);
ShortText IntToText(std::int32_t value);
ShortText TrimBlanks(const ShortText& text);

}  // namespace velt
