#include <gtest/gtest.h>

#include <vector>

#include "osid/wide_text.h"

TEST(WideToNarrow, KeepsLowBytesAndDropsUnitsWhoseLowByteIsZero) {
  const char16_t units[] = {u'W', 0x00E9, 0x2122, 0x0100, u'!', 0};
  EXPECT_EQ(WideToNarrow(units, 6), "W\xE9\"!");
  const char16_t lookalike[] = {0x4E58, 0x4E50, 0};
  EXPECT_EQ(WideToNarrow(lookalike, 3), "XP");
  // Only a zero low byte is dropped, and only a zero unit ends the text.
  const char16_t lowOnes[] = {0x0001, 0x0101, u'x', 0};
  EXPECT_EQ(WideToNarrow(lowOnes, 4), "\x01\x01x");
}

TEST(WideToNarrow, StopsAtTheFirstZeroOrAtTheCapacity) {
  const char16_t empty[] = {0, u'x'};
  EXPECT_EQ(WideToNarrow(empty, 2), "");
  const char16_t stopped[] = {u'a', u'b', 0, u'c'};
  EXPECT_EQ(WideToNarrow(stopped, 4), "ab");
  // A full caption buffer has no terminator: the walk ends at its last unit.
  const std::vector<char16_t> full(250, u'z');
  EXPECT_EQ(WideToNarrow(full.data(), full.size()), std::string(250, 'z'));
  EXPECT_EQ(WideToNarrow(nullptr, 5), "");
}
