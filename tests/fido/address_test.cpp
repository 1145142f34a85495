/*
 * Pins down how address text becomes four numbers, how they are printed again, and how they serve
 * as patterns for choosing an own address. A part of -1 is the wildcard that ties these steps
 * together: the parser yields it for a star and the matcher accepts any value for it. The table
 * tests chain the steps, since AddAkaLine fills a table in line order and SelectOwnAddress
 * searches it.
 */
#include "fido/address.h"

#include <gtest/gtest.h>

#include "util/failure.h"

namespace velt {
namespace {

TEST(Address, Parse) {
  struct Case {
    const char* text;
    NodeAddress address;
  };
  // The separators are interchangeable and a run of them counts as one, so "2::5020//1..0" still
  // has four parts. Text after a blank or an @ is dropped, as is a fifth part. A dollar sign marks
  // hexadecimal, so "$10" gives zone 16.
  const Case cases[] = {
      {"2:5020/1.0", {2, 5020, 1, 0}},
      {"2:5020/1.5", {2, 5020, 1, 5}},
      {"  2:5020/1.5@fidonet ", {2, 5020, 1, 5}},
      {"2:5020/1.0 anything", {2, 5020, 1, 0}},
      {"*:*/*.*", {-1, -1, -1, -1}},
      {"2:*/*.0", {2, -1, -1, 0}},
      {"-1:5020/1.0", {-1, 5020, 1, 0}},
      {"2::5020//1..0", {2, 5020, 1, 0}},
      {"2/5020.1:0", {2, 5020, 1, 0}},
      {"*:*/*.*.0", {-1, -1, -1, -1}},
      {"$10:1/1.0", {16, 1, 1, 0}},
      {"2:5020/1.0.7", {2, 5020, 1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNodeAddress(c.text), c.address) << c.text;
}

TEST(Address, BadPartsAreConversionErrors) {
  // The second string is the part that the error must quote. A missing part is quoted as empty, so
  // "2:5020/1" fails for want of a point.
  const std::pair<const char*, const char*> cases[] = {
      {"2:5020/1", "''"}, {"2:5020/x.0", "'x'"}, {"**:1/1.0", "'**'"}, {"", "''"},
      {"2:5020/1.0x", "'0x'"},
  };
  for (const auto& [text, quoted] : cases) {
    try {
      ParseNodeAddress(text);
      ADD_FAILURE() << text;
    } catch (const RunStop& stop) {
      EXPECT_EQ(stop.kind, RunStop::Kind::kConvertError);
      EXPECT_EQ(stop.text, std::string(quoted) + " is not a valid integer value") << text;
    }
  }
}

TEST(Address, Format) {
  EXPECT_EQ(FormatNodeAddress({2, 5020, 1, 0}), "2:5020/1.0");
  EXPECT_EQ(FormatNodeAddress({-1, -1, -1, -1}), "*:*/*.*");
  // Stars are printed just when all four parts are -1; a partial pattern shows its -1 as a number.
  EXPECT_EQ(FormatNodeAddress({2, -1, -1, -1}), "2:-1/-1.-1");
  EXPECT_EQ(FormatNodeAddress({-5, 0, 0, 0}), "-5:0/0.0");
}

TEST(Address, Match) {
  // The zone matches and net and node are wildcards, but the pattern's point 0 is a literal value
  // and refuses point 3.
  EXPECT_FALSE(AddressMatches({2, -1, -1, 0}, {2, 5020, 1, 3}));
  EXPECT_TRUE(AddressMatches({-1, -1, -1, -1}, {2, 5020, 1, 3}));
  EXPECT_TRUE(AddressMatches({2, 5020, -1, -1}, {2, 5020, 1234, 0}));
  EXPECT_FALSE(AddressMatches({2, 5020, 1, 0}, {2, 5020, -1, 0}));  // only the pattern's -1 is a wildcard
  EXPECT_TRUE(AddressMatches({2, 5020, -1, 0}, {2, 5020, -1, 0}));
  // Compact forms are sign-extended.
  EXPECT_EQ(Widen(CompactAddress{-1, 5020, -1, 0}), (NodeAddress{-1, 5020, -1, 0}));
}

TEST(Address, AkaLinesAndSelection) {
  AkaTable t;
  AddAkaLine(t, "2:9999/1.1@2:*/*");
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(t.entries[0].ownAddress, (NodeAddress{2, 9999, 1, 1}));
  // Unlike ParseNodeAddress, an AKA line may leave out the point, which then becomes 0 and not a
  // wildcard.
  EXPECT_EQ(t.entries[0].destinationPattern, (NodeAddress{2, -1, -1, 0}));

  AkaTable point0;
  AddAkaLine(point0, "2:5020/1 2:5020/*");
  EXPECT_EQ(SelectOwnAddress(point0, {2, 5020, 7, 0}, {9, 9, 9, 9}), (NodeAddress{2, 5020, 1, 0}));
  // The pattern's implied point 0 rejects point 1, so the fallback address in the last argument is
  // returned.
  EXPECT_EQ(SelectOwnAddress(point0, {2, 5020, 7, 1}, {9, 9, 9, 9}), (NodeAddress{9, 9, 9, 9}));

  AkaTable first;
  AddAkaLine(first, "2:5020/1.0 2:*/*.*");
  AddAkaLine(first, "1:1/1.0 *:*/*.*");
  EXPECT_EQ(SelectOwnAddress(first, {2, 5030, 5, 0}, {}), (NodeAddress{2, 5020, 1, 0}));
  EXPECT_EQ(SelectOwnAddress(first, {1, 5, 6, 0}, {}), (NodeAddress{1, 1, 1, 0}));
  AkaTable catchAllFirst;
  AddAkaLine(catchAllFirst, "1:1/1.0 *:*/*.*");
  AddAkaLine(catchAllFirst, "2:5020/1.0 2:*/*.*");
  // The first matching line wins, not the most specific one, so a catch-all placed first hides the
  // zone 2 line below it.
  EXPECT_EQ(SelectOwnAddress(catchAllFirst, {2, 5030, 5, 0}, {}), (NodeAddress{1, 1, 1, 0}));
  EXPECT_EQ(SelectOwnAddress(catchAllFirst, {1, 5, 6, 0}, {}), (NodeAddress{1, 1, 1, 0}));
  EXPECT_EQ(SelectOwnAddress(AkaTable{}, {1, 5, 6, 0}, {2, 5020, 1, 0}), (NodeAddress{2, 5020, 1, 0}));
}

}  // namespace
}  // namespace velt
