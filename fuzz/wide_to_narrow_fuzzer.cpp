// The narrowing of the 16-bit text WMI hands back. Input: two bytes of capacity
// (little-endian), then the units. The units are followed by a zero unit, as in a
// COM string, so a capacity beyond them stops there.
//
// Besides crashes, it checks bounds and the answers of related inputs rather than
// walking the units again: a shorter capacity gives a prefix, the high bytes do not
// count, units with a zero low byte drop out, and units that are bytes map to themselves.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "osid/wide_text.h"

namespace {

// Every byte of `text` is the low byte of one of `units`, in the same order.
bool IsLowByteSubsequence(const std::string& text, const std::vector<char16_t>& units, std::size_t read) {
  std::size_t at = 0;
  for (const char byte : text) {
    while (at < read && static_cast<char>(units[at] & 0xFF) != byte) ++at;
    if (at == read) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  FuzzBytes bytes{input, size, 0};
  const std::size_t capacity = TakeUnsigned(bytes, 2);
  std::vector<char16_t> units;
  while (bytes.At < bytes.Size) units.push_back(static_cast<char16_t>(TakeUnsigned(bytes, 2)));
  units.push_back(u'\0');

  const std::size_t beforeZero = static_cast<std::size_t>(std::find(units.begin(), units.end(), u'\0') - units.begin());
  const std::size_t read = std::min(capacity, beforeZero);

  const std::string text = WideToNarrow(units.data(), capacity);
  Require(text.size() <= capacity, "the text has at most capacity characters");
  Require(text.size() <= beforeZero, "the text has at most as many characters as units before the first zero");
  Require(text.find('\0') == std::string::npos, "the text holds no NUL");
  Require(IsLowByteSubsequence(text, units, read), "every character is the low byte of a read unit, in order");
  Require(WideToNarrow(nullptr, capacity).empty(), "no units give the empty text");

  const std::string shorter = WideToNarrow(units.data(), capacity / 2);
  Require(text.compare(0, shorter.size(), shorter) == 0, "a shorter capacity gives a prefix");

  // Other high bytes change nothing, as long as no unit becomes a zero unit.
  std::vector<char16_t> flipped = units;
  for (char16_t& unit : flipped) {
    if ((unit & 0xFF) != 0) unit = static_cast<char16_t>(unit ^ 0xA500);
  }
  Require(WideToNarrow(flipped.data(), capacity) == text, "only the low byte of a unit counts");

  // A unit with a zero low byte after every read unit contributes nothing.
  std::vector<char16_t> padded;
  for (std::size_t i = 0; i < read; ++i) {
    padded.push_back(units[i]);
    padded.push_back(0x0100);
  }
  padded.push_back(u'\0');
  Require(WideToNarrow(padded.data(), 2 * read) == text, "units with a zero low byte drop out");

  // Units below 0x100 with a nonzero low byte are the bytes themselves.
  std::string plainBytes;
  std::vector<char16_t> byteUnits;
  for (std::size_t i = 2; i < size; ++i) {
    if (input[i] == 0) continue;
    plainBytes += static_cast<char>(input[i]);
    byteUnits.push_back(input[i]);
  }
  byteUnits.push_back(u'\0');
  Require(WideToNarrow(byteUnits.data(), byteUnits.size()) == plainBytes, "units that are bytes map to themselves");
  return 0;
}
