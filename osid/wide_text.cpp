/*
 * Narrows 16-bit text by truncation: U+0141 becomes 'A', and null units give empty text.
 */
#include "osid/wide_text.h"

std::string WideToNarrow(const char16_t* units, std::size_t capacity) {
  std::string text;
  for (std::size_t i = 0; units != nullptr && i < capacity && units[i] != 0; ++i) {
    const auto low = static_cast<unsigned char>(units[i] & 0xFF);
    if (low != 0) text += static_cast<char>(low);
  }
  return text;
}
