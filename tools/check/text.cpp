/*
 * Turns raw values into message text: file bytes, addresses, counts, times and UTC offsets, with a
 * keyword suggestion and an encoding test beside them. No function keeps state between calls, so
 * they may be called in any order. Shown reads its bytes as code page 866 and converts them, while
 * Utf8Shown takes them as UTF-8 already; LooksLikeUtf8 helps to tell the two apart.
 */
#include "check/text.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "config/config.h"
#include "platform/cp866.h"
#include "unicode/utf8.h"
#include "util/datetime.h"

namespace velt::check {

std::string NearestKeyword(const std::string& word) {
  const std::string w = Upper(word);
  std::string best;
  std::size_t bestDistance = static_cast<std::size_t>(-1);
  for (const char* k : kConfigKeywords) {
    const std::string key(k);
    // One row of the edit-distance table is enough: row[j] is the distance from the part of w read
    // so far to the first j characters of key, and diagonal keeps the old row[j - 1] before it is
    // overwritten. For "AB" against "AC" the row goes 0 1 2, then 1 0 1, then 2 1 1: distance 1.
    std::vector<std::size_t> row(key.size() + 1);
    for (std::size_t j = 0; j <= key.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= w.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= key.size(); ++j) {
        std::size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (w[i - 1] == key[j - 1] ? 0 : 1)});
        diagonal = up;
      }
    }
    // Strictly less, so on a tie the keyword earlier in the table wins. There is no upper limit:
    // even a word like none of them gets a suggestion.
    if (row[key.size()] < bestDistance) {
      bestDistance = row[key.size()];
      best = key;
    }
  }
  return best;
}

bool LooksLikeUtf8(std::string_view bytes) {
  bool any = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const unicode::Utf8Sequence s = unicode::ReadUtf8(bytes, i);
    if (!s.valid) return false;  // no lead byte, a broken or overlong sequence, or cut off at the end
    const char32_t cp = s.cp;
    // Code page 866 text can pair up by chance (lower-case letters from 0xE0
    // followed by upper-case ones); real text in UTF-8 here is Latin, Greek,
    // Cyrillic, punctuation, symbols or box drawing.
    const bool plausible = (cp >= 0x80 && cp <= 0x5FF) || (cp >= 0x2000 && cp <= 0x2BFF) || cp == 0xFEFF;
    if (!plausible) return false;
    any = true;
    i += s.length;
  }
  // Plain ASCII and empty input give false, since they read the same in both encodings.
  return any;
}

std::string Shown(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\t') {
      out += "<TAB>";
    } else if (c < 0x20 || c == 0x7F) {
      // The std::string comes first so that + joins text; on a bare literal it would move a
      // pointer. Byte 0x1B gives <0x1B>.
      out += std::string("<0x") + kHex[c >> 4] + kHex[c & 15] + ">";
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      platform::AppendUtf8(out, platform::Cp866ToUnicode(c));
    }
  }
  return out;
}

std::string Utf8Shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\t') {
      out += "<TAB>";
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Built by appending: GCC 12 warns wrongly (-Wrestrict) on "'" + string.
std::string Quoted(std::string_view bytes) {
  std::string out(1, '\'');
  out += Shown(bytes);
  out += '\'';
  return out;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return u;
}

std::string Counted(std::uint64_t n, std::string_view noun) {
  std::string out = std::to_string(n);
  out += ' ';
  out.append(noun);
  if (n != 1) out += 's';
  return out;
}

std::string IconvCommand(const std::string& file) {
  return "iconv -f UTF-8 -t CP866 " + file + " >" + file + ".866 && mv " + file + ".866 " + file;
}

namespace {
std::string PartShown(std::int32_t v) { return v == -1 ? "*" : std::to_string(v); }

// Needs v from 0 to 99: 7 gives "07", but 100 would give a character that is no digit.
std::string TwoDigits(int v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); }
}  // namespace

std::string AddressShown(const NodeAddress& a) {
  return PartShown(a.zone) + ":" + PartShown(a.net) + "/" + PartShown(a.node) + "." + PartShown(a.point);
}

std::string PatternShown(const CompactAddress& p) { return AddressShown(Widen(p)); }

std::string DirectoryOf(std::string_view name) {
  std::size_t cut = name.find_last_of("\\/");
  if (cut == std::string_view::npos) return "";
  // A separator in first place is kept, so that "/a" gives the root "/" and not "", which means
  // the working directory.
  return std::string(name.substr(0, cut == 0 ? 1 : cut));
}

std::string LocalTimeShown(std::int64_t s) {
  // Clamped before the cast, so that a count beyond 32 bits shows the end of the range and does
  // not wrap to an unrelated date.
  const DateTimeFields f = EpochSecondsToFields(static_cast<EpochSeconds>(std::clamp<std::int64_t>(s, INT32_MIN, INT32_MAX)));
  return std::to_string(f.year) + "-" + TwoDigits(f.month) + "-" + TwoDigits(f.day) + " " + TwoDigits(f.hour) + ":" +
         TwoDigits(f.minute) + ":" + TwoDigits(f.second);
}

std::string OffsetShown(std::int64_t seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  // Split without the sign, or both remainders would be negative: -19800 gives 330 minutes, shown
  // as "-05:30". Odd seconds are dropped, and % 100 keeps the hours within what TwoDigits can
  // show.
  const std::int64_t m = (seconds < 0 ? -seconds : seconds) / 60;
  return std::string(1, sign) + TwoDigits(static_cast<int>(m / 60 % 100)) + ":" + TwoDigits(static_cast<int>(m % 60));
}

}  // namespace velt::check
