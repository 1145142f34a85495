/*
 * Converts node addresses between text and numbers, matches them against patterns in which -1
 * stands for any value, and picks the own address to use towards a destination. ADDRESS: lines
 * fill the table that SelectOwnAddress later searches from the top.
 */
#include "fido/address.h"

#include "util/numbers.h"

namespace velt {

NodeAddress ParseNodeAddress(const ShortText& text) {
  // Cutting at "@" drops a domain: "2:5020/1042.7@fidonet" is read as 2, 5020, 1042, 7.
  ShortText first = WordByNumber(1, TrimBlanks(text), DelimiterSet{' ', '@'});
  const DelimiterSet separators{':', '/', '.'};
  std::int32_t parts[4];
  for (int k = 1; k <= 4; ++k) {
    ShortText part = WordByNumber(k, first, separators);
    parts[k - 1] = part == "*" ? -1 : TextToInt(part.view());
  }
  return {parts[0], parts[1], parts[2], parts[3]};
}

ShortText FormatNodeAddress(const NodeAddress& a) {
  ShortText text = IntToText(a.zone) + ":" + IntToText(a.net) + "/" + IntToText(a.node) + "." +
                   IntToText(a.point);
  if (text == "-1:-1/-1.-1") return "*:*/*.*";
  return text;
}

bool AddressMatches(const NodeAddress& p, const NodeAddress& a) {
  // The wildcard works on the pattern side only; a -1 in the address matches nothing but a -1 in
  // the pattern.
  return (p.zone == -1 || p.zone == a.zone) && (p.net == -1 || p.net == a.net) &&
         (p.node == -1 || p.node == a.node) && (p.point == -1 || p.point == a.point);
}

namespace {
// A word without a "." that a digit follows gets ".0".
ShortText CompletePoint(ShortText word) {
  // Stops before the last character so that At(i + 1) stays within the word; "2:5020/1042" becomes
  // "2:5020/1042.0".
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word.At(i) == '.' && word.At(i + 1) >= '0' && word.At(i + 1) <= '9') return word;
  }
  return word + ".0";
}
}  // namespace

void AddAkaLine(AkaTable& table, const ShortText& value) {
  if (table.entries.size() >= AkaTable::kCapacity) return;
  const DelimiterSet words{' ', '@'};
  AkaRule rule;
  rule.ownAddress = ParseNodeAddress(CompletePoint(WordByNumber(1, value, words)));
  rule.destinationPattern = ParseNodeAddress(CompletePoint(WordByNumber(2, value, words)));
  table.entries.push_back(rule);
}

NodeAddress SelectOwnAddress(const AkaTable& table, const NodeAddress& destination,
                             const NodeAddress& fallback) {
  for (const AkaRule& rule : table.entries) {
    // A broad pattern placed early hides the narrower ones after it.
    if (AddressMatches(rule.destinationPattern, destination)) return rule.ownAddress;
  }
  return fallback;
}

}  // namespace velt
