/*
 * Turns one code point into UTF-8 bytes and one UTF-8 sequence back into a code point. Bad input
 * throws nothing: the reader reports it in the result, with a length of at least 1, so a caller
 * that steps by that length reaches the end of any text.
 */
#include "unicode/utf8.h"

namespace velt::unicode {

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

Utf8Sequence ReadUtf8(std::string_view text, std::size_t at) {
  Utf8Sequence s;
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    s.cp = lead;
    s.length = 1;
    s.valid = true;
    return s;
  }
  // The length of the sequence and the least code point it may carry.
  std::size_t length = 0;
  char32_t cp = 0, least = 0;
  // C0 and C1 could only begin overlong forms of ASCII, and F5 upward only values beyond U+10FFFF,
  // so each counts as a single bad byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    s.length = 1;
    return s;
  }
  std::size_t k = 1;
  while (k < length && at + k < text.size() && (static_cast<unsigned char>(text[at + k]) & 0xC0) == 0x80) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    ++k;
  }
  s.length = k;
  if (k < length) {
    // E2 82 at the end of the text gives length 2 and cutShort; E2 41 gives length 1 without it.
    s.cutShort = at + k == text.size();
    return s;
  }
  s.cp = cp;
  // E0 80 80 decodes to 0, below its least 0x800; F4 90 80 80 decodes to 0x110000. Both fail here
  // with their full length.
  s.valid = cp >= least && cp <= 0x10FFFF;
  return s;
}

}  // namespace velt::unicode
