// The leading-integer reader over any text. Input: the text itself.
// The expected value comes from std::from_chars, which shares no code with the reader.

#include <charconv>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "osid/text.h"

namespace {

// The reader wraps modulo 2^32; hex and binary digits beyond 32 bits cannot change the
// low 32, so only the last 8 hex or 32 binary digits are parsed. Decimal runs too long for
// 64 bits have no such shortcut and are left to the crash and sanitizer checks.
bool ExpectedValue(const std::string& text, std::int32_t& expected) {
  std::size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) at = text.size();
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  int base = 10;
  std::size_t lastDigits = 0;
  if (at < text.size() && text[at] == '$') {
    base = 16;
    lastDigits = 8;
    ++at;
  } else if (at < text.size() && text[at] == '%') {
    base = 2;
    lastDigits = 32;
    ++at;
  }
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(first, last, value, base);
  if (error == std::errc::invalid_argument) {
    value = 0;
  } else if (error == std::errc::result_out_of_range) {
    if (lastDigits == 0) return false;
    std::from_chars(end - lastDigits, end, value, base);
  }
  auto low = static_cast<std::uint32_t>(value);
  if (negative) low = 0u - low;
  expected = static_cast<std::int32_t>(low);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  FuzzBytes bytes{input, size, 0};
  const std::string text = TakeRest(bytes);
  const std::int32_t value = LeadingInteger(text);

  std::int32_t expected = 0;
  if (ExpectedValue(text, expected)) Require(value == expected, "the leading integer is the value of its digits modulo 2^32");
  Require(LeadingInteger(" \t" + text) == value, "blanks and tabs before the number change nothing");
  return 0;
}
