// The narrowing of the 16-bit text WMI hands back. Input: two bytes of capacity
// (little-endian), then the units. The units are followed by a zero unit, as in a
// COM string, so a capacity beyond them stops there.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "osid/wide_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  FuzzBytes bytes{input, size, 0};
  const std::size_t capacity = TakeUnsigned(bytes, 2);
  std::vector<char16_t> units;
  while (bytes.At < bytes.Size) units.push_back(static_cast<char16_t>(TakeUnsigned(bytes, 2)));
  units.push_back(u'\0');

  const std::string text = WideToNarrow(units.data(), capacity);
  Require(text.size() <= capacity, "the text has at most capacity characters");
  Require(text.find('\0') == std::string::npos, "the text holds no NUL");

  // Walk the read units: every one with a nonzero low byte shows up, in order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < capacity && units[i] != 0; ++i) {
    const auto low = static_cast<char>(units[i] & 0xFF);
    if (low == 0) continue;
    Require(kept < text.size() && text[kept] == low, "the text is the nonzero low bytes of the read units");
    ++kept;
  }
  Require(kept == text.size(), "the text holds nothing beyond the read units");
  Require(WideToNarrow(nullptr, capacity).empty(), "no units give the empty text");
  return 0;
}
