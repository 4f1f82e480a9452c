/*
 * Checks how RegistryDataToText turns the raw bytes of a registry value into text, with one test
 * for each way the type steers the conversion: a number, a joined list, or the bytes less their
 * NULs. Convert passes a byte list and its size to the function, and Bytes makes such a list from
 * a string. The last test calls the function directly, to pair a null pointer with a nonzero size.
 */
#include <gtest/gtest.h>

#include <vector>

#include "osid/registry_data.h"

namespace {

constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegQword = 11;

std::string Convert(std::uint32_t type, const std::vector<unsigned char>& bytes) {
  return RegistryDataToText(type, bytes.data(), bytes.size());
}

// Literals with NULs inside must reach this as std::string(text, length), because a string built
// from a bare literal stops at the first NUL.
std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

TEST(RegistryData, DwordIsTheUnsignedLittleEndianNumber) {
  EXPECT_EQ(Convert(kRegDword, {3, 0, 0, 0}), "3");
  EXPECT_EQ(Convert(kRegDword, {0, 0, 0, 0x80}), "2147483648");
  EXPECT_EQ(Convert(kRegDword, {0xFF, 0xFF, 0xFF, 0xFF}), "4294967295");
  EXPECT_EQ(Convert(kRegDword, {0, 0, 0, 0}), "0");
  // Short data counts as if its high bytes were zero: 0x34 + 0x12 * 256 = 52 + 4608 = 4660.
  EXPECT_EQ(Convert(kRegDword, {0x34, 0x12}), "4660");
  EXPECT_EQ(Convert(kRegDword, {}), "0");
  // Bytes past the fourth weigh 2^32 and more: only the low 32 bits remain.
  EXPECT_EQ(Convert(kRegDword, {1, 0, 0, 0, 7, 9}), "1");
}

TEST(RegistryData, MultiStringJoinsTrimsAndEndsWithAStop) {
  EXPECT_EQ(Convert(kRegMultiSz, Bytes(std::string("a\0b\0\0", 5))), "a , b.");
  EXPECT_EQ(Convert(kRegMultiSz, Bytes(std::string("x\0\0", 3))), "x.");
  EXPECT_EQ(Convert(kRegMultiSz, Bytes(std::string("\0\0", 2))), ".");
  EXPECT_EQ(Convert(kRegMultiSz, {}), ".");
  EXPECT_EQ(Convert(kRegMultiSz, Bytes("abc")), "abc.");
  // A string of its own that ends in the separator loses it too.
  EXPECT_EQ(Convert(kRegMultiSz, Bytes(std::string("a , \0\0", 6))), "a.");
  // An empty string inside the list keeps its separators.
  EXPECT_EQ(Convert(kRegMultiSz, Bytes(std::string("a\0\0b\0\0", 6))), "a ,  , b.");
  // Only the NUL byte separates.
  EXPECT_EQ(Convert(kRegMultiSz, Bytes(std::string("a\1b\0\0", 5))), "a\1b.");
}

TEST(RegistryData, OtherTypesDropNulBytesAndKeepTheRest) {
  EXPECT_EQ(Convert(kRegSz, Bytes(std::string("WinNT\0", 6))), "WinNT");
  EXPECT_EQ(Convert(kRegSz, Bytes(std::string("\0", 1))), "");
  EXPECT_EQ(Convert(kRegSz, {}), "");
  EXPECT_EQ(Convert(kRegExpandSz, Bytes(std::string("A\0B", 3))), "AB");
  // The eight bytes are treated as characters, not as a number: 0x41 stays as A and the seven
  // zeros go.
  EXPECT_EQ(Convert(kRegQword, {0x41, 0, 0, 0, 0, 0, 0, 0}), "A");
  EXPECT_EQ(Convert(kRegBinary, {0x80, 0xE9, 0xFF}), "\x80\xE9\xFF");
  EXPECT_EQ(Convert(kRegSz, {0x01, 0x41, 0x00, 0x02}), "\x01" "A\x02");
}

TEST(RegistryData, MissingDataIsEmptyWhateverItsSize) {
  EXPECT_EQ(RegistryDataToText(kRegDword, nullptr, 4), "0");
  EXPECT_EQ(RegistryDataToText(kRegMultiSz, nullptr, 6), ".");
  EXPECT_EQ(RegistryDataToText(kRegSz, nullptr, 6), "");
}
