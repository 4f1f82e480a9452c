/*
 * Cuts, searches, replaces and parses text byte by byte, without shared state. LeftPart and
 * RightPart rely on ClampCount to keep their ranges inside the text, and LeadingInteger on
 * DigitValue to tell where a number ends.
 */
#include "osid/text.h"

namespace {

std::size_t ClampCount(const std::string& text, long long count) {
  if (count <= 0) return 0;
  // Compared at full width before the cast, so a huge count is not truncated where size_t has 32
  // bits.
  const auto wanted = static_cast<unsigned long long>(count);
  return wanted < text.size() ? static_cast<std::size_t>(wanted) : text.size();
}

int DigitValue(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  // A digit too large for the base ends the number: "%102" reads as binary 10, which is 2.
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

}  // namespace

std::string LeftPart(const std::string& text, long long count) {
  return text.substr(0, ClampCount(text, count));
}

std::string RightPart(const std::string& text, long long count) {
  const std::size_t kept = ClampCount(text, count);
  return text.substr(text.size() - kept);
}

std::size_t FindText(const std::string& text, const std::string& search) {
  if (text.empty() || search.empty()) return 0;
  const std::size_t at = text.find(search);
  return at == std::string::npos ? 0 : at + 1;
}

std::string ReplaceAll(std::string text, const std::string& search, const std::string& replacement) {
  if (search.empty()) return text;
  // The search resumes behind the inserted text, so replacing "a" by "aa" ends, and turns "aa"
  // into "aaaa".
  for (std::size_t at = text.find(search); at != std::string::npos;
       at = text.find(search, at + replacement.size())) {
    text.replace(at, search.size(), replacement);
  }
  return text;
}

std::int32_t LeadingInteger(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  unsigned base = 10;
  if (at < text.size() && text[at] == '$') {
    base = 16;
    ++at;
  } else if (at < text.size() && text[at] == '%') {
    base = 2;
    ++at;
  }
  std::uint32_t value = 0;
  for (int digit; at < text.size() && (digit = DigitValue(text[at], base)) >= 0; ++at) {
    value = value * base + static_cast<std::uint32_t>(digit);
  }
  // Negating the unsigned value avoids signed overflow for "-2147483648"; "-$10" gives -16.
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}
