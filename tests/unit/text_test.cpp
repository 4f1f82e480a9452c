/*
 * Pins down the edge rules of the text helpers: cutting from either end, searching, replacing, and
 * reading a number from the front of a text. The tests call the helpers directly with literals and
 * share no state, so their order does not matter. The number reader has the most cases, so it runs
 * from a table whose failing text is printed.
 */
#include <gtest/gtest.h>

#include "osid/text.h"

TEST(TextParts, CountsAreClampedToTheText) {
  EXPECT_EQ(LeftPart("abc", 2), "ab");
  EXPECT_EQ(LeftPart("abc", 1), "a");
  EXPECT_EQ(RightPart("abc", 1), "c");
  EXPECT_EQ(LeftPart("abc", 0), "");
  // A negative count is taken as zero and a count past the end as the whole text, so callers need
  // not check lengths first.
  EXPECT_EQ(LeftPart("abc", -5), "");
  EXPECT_EQ(LeftPart("abc", 99), "abc");
  EXPECT_EQ(RightPart("abc", 2), "bc");
  EXPECT_EQ(RightPart("abc", -1), "");
  EXPECT_EQ(RightPart("abc", 4), "abc");
  EXPECT_EQ(RightPart("", 3), "");
}

TEST(FindText, IsOneBasedCaseSensitiveAndZeroWhenAbsent) {
  // Positions start at 1, which leaves 0 free to mean absent: eight characters precede the X, so
  // the answer is 9.
  EXPECT_EQ(FindText("Windows XP", "XP"), 9u);
  EXPECT_EQ(FindText("XP", "XP"), 1u);
  EXPECT_EQ(FindText("Windows xp", "XP"), 0u);
  EXPECT_EQ(FindText("", "XP"), 0u);
  EXPECT_EQ(FindText("XP", ""), 0u);
  EXPECT_EQ(FindText("LANMANNT", "WINNT"), 0u);
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutOverlap) {
  EXPECT_EQ(ReplaceAll("5.1.2600.5.1.2600.1234", "5.1.2600.", ""), "1234");
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
  // The scan resumes after each match: the first two letters become b and the lone third is kept.
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  // A replacement holding the search text is not searched again.
  EXPECT_EQ(ReplaceAll("ab", "a", "aa"), "aab");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("abc", "B", "x"), "abc");
}

TEST(LeadingInteger, ReadsDecimalHexAndBinaryAfterBlanksAndSign) {
  struct Case {
    const char* Text;
    std::int32_t Value;
  };
  // Values wrap modulo 2^32 into a signed result, so 4294967296 gives 0 and 4294967295 gives -1.
  // The mark $ means hexadecimal and % binary. Reading stops at the first character that is not a
  // digit of the base: %102 reads binary 10, which is 2.
  const Case cases[] = {
      {"1234", 1234},       {" \t 42xyz", 42}, {"-17", -17},         {"+9", 9},
      {"$1F", 31},          {"$ff", 255},      {"-$10", -16},        {"%101", 5},
      {"%102", 2},          {"", 0},           {"abc", 0},           {"-", 0},
      {"$", 0},             {"1 2", 1},        {"\n5", 0},           {"007", 7},
      {"4294967296", 0},    {"4294967295", -1}, {"2147483647", 2147483647},
      // One sign, directly before the digits or the mark; blanks only before the sign.
      {" -5", -5},          {"\t+$a", 10},     {" \t-%11", -3},      {"- 5", 0},
      {"+ 5", 0},           {"-\t5", 0},       {"- $5", 0},          {"- -5", 0},
      {"+-5", 0},           {"--5", 0},         {"-+5", 0},           {"++5", 0},
      // One mark, directly before its digits, and no sign after it.
      {"$ 5", 0},           {"% 1", 0},         {"$-5", 0},           {"$+5", 0},
      {"%-1", 0},           {"-$-5", 0},        {"%", 0},             {"-$", 0},
      {"+%", 0},            {"$$1", 0},         {"%%1", 0},           {"%$1", 0},
      {"$%1", 0},           {"-$$1", 0},
      // Digits of the base only, either case for hexadecimal.
      {"%2", 0},            {"$g", 0},          {"0x10", 0},          {"$a", 10},
      {"$A", 10},           {"$aB", 171},       {"$Fe0", 4064},       {"$1g", 1},
      {"$1G", 1},           {"$1`", 1},         {"$1@", 1},           {"$1:", 1},
      {"1:", 1},            {"9", 9},           {"19a", 19},          {"%12", 1},
      {"%1a", 1},           {"0", 0},
      // Only the blank and the tab are skipped.
      {"\r5", 0},           {"\v5", 0},         {"\f5", 0},           {" \n5", 0},
      {"5 ", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(LeadingInteger(c.Text), c.Value) << '"' << c.Text << '"';
}
