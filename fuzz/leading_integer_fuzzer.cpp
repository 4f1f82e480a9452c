// The leading-integer reader over any text, and over numbers the fuzzer writes itself.
// Input: the text itself. The same bytes also choose a number, a base, a sign, the blanks,
// tabs and zeros before the digits and the text after them; the reader must give back the
// number it was written from, modulo 2^32, and 0 once a near-miss is slipped in after its
// sign or mark. Nothing here parses: the oracle only formats.

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "osid/text.h"

namespace {

// What may not follow a sign: a blank, a tab or a second sign. A mark may.
constexpr const char* kNotAfterSign = " \t-+";
// What may not follow a mark: the same, or a second mark.
constexpr const char* kNotAfterMark = " \t-+$%";

bool IsDigitOf(char c, int base) {
  if (base == 2) return c == '0' || c == '1';
  if (base == 10) return c >= '0' && c <= '9';
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string BinaryDigits(std::uint64_t number) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (number & 1)));
    number >>= 1;
  } while (number != 0);
  return digits;
}

// Writes a number the way the reader's inputs look, and checks it reads back.
void CheckWrittenNumber(FuzzBytes& bytes) {
  const std::uint8_t form = TakeByte(bytes);
  const std::uint8_t padding = TakeByte(bytes);
  const std::uint64_t number = static_cast<std::uint64_t>(TakeUnsigned(bytes, 4)) |
                               static_cast<std::uint64_t>(TakeUnsigned(bytes, 4)) << 32;
  const std::string after = TakeRest(bytes);

  const int base = (form & 3) == 2 ? 16 : (form & 3) == 3 ? 2 : 10;
  const int sign = (form >> 2) % 3;  // none, "-", "+"
  std::string text;
  for (int i = 0; i < (padding & 7); ++i) text += (padding >> (3 + i % 4)) & 1 ? '\t' : ' ';
  if (sign == 1) text += '-';
  if (sign == 2) text += '+';
  const std::size_t afterSign = text.size();
  if (base == 16) text += '$';
  if (base == 2) text += '%';
  const std::size_t afterMark = text.size();
  text.append(static_cast<std::size_t>(padding >> 3), '0');
  char digits[24];
  if (base == 10) std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(number));
  if (base == 16) std::snprintf(digits, sizeof digits, (form & 16) != 0 ? "%llX" : "%llx", static_cast<unsigned long long>(number));
  text += base == 2 ? BinaryDigits(number) : std::string(digits);
  // Reading must stop where the digits end.
  if (!after.empty() && IsDigitOf(after[0], base)) text += 'z';
  text += after;

  auto expected = static_cast<std::uint32_t>(number);
  if (sign == 1) expected = 0u - expected;
  Require(LeadingInteger(text) == static_cast<std::int32_t>(expected),
          "a written number reads back as itself modulo 2^32, negated after a \"-\"");

  for (const char* c = kNotAfterSign; sign != 0 && *c != 0; ++c) {
    Require(LeadingInteger(std::string(text).insert(afterSign, 1, *c)) == 0,
            "a written number with a blank, a tab or a second sign after its sign reads 0");
  }
  for (const char* c = kNotAfterMark; base != 10 && *c != 0; ++c) {
    Require(LeadingInteger(std::string(text).insert(afterMark, 1, *c)) == 0,
            "a written number with a blank, a tab, a sign or a second mark after its mark reads 0");
  }
}

// Whatever follows, a sign or a mark directly followed by what may not follow it reads 0.
void CheckNearMisses(const std::string& text) {
  for (const char* sign : {"-", "+"}) {
    for (const char* c = kNotAfterSign; *c != 0; ++c) {
      Require(LeadingInteger(std::string(sign) + *c + text) == 0, "a sign followed by a blank, a tab or a sign reads 0");
    }
  }
  for (const char* mark : {"$", "%", "-$", "+%"}) {
    for (const char* c = kNotAfterMark; *c != 0; ++c) {
      Require(LeadingInteger(std::string(mark) + *c + text) == 0, "a mark followed by a blank, a tab, a sign or a mark reads 0");
    }
  }
}

bool HasNoDigitOfAnyBase(const std::string& text) {
  for (const char c : text) {
    if (IsDigitOf(c, 16)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  FuzzBytes bytes{input, size, 0};
  const std::string text(reinterpret_cast<const char*>(input), size);
  const std::int32_t value = LeadingInteger(text);

  Require(LeadingInteger(" \t" + text) == value, "blanks and tabs before the number change nothing");
  Require(LeadingInteger(text + "z" + text) == value, "reading stops at a character that is no digit");
  if (HasNoDigitOfAnyBase(text)) Require(value == 0, "a text without digits reads as 0");
  if (!text.empty() && (IsDigitOf(text[0], 10) || text[0] == '$' || text[0] == '%')) {
    Require(LeadingInteger("+" + text) == value, "a plus sign directly before the digits or the mark changes nothing");
    Require(LeadingInteger("-" + text) == static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value)),
            "a minus sign directly before the digits or the mark negates");
  }
  CheckNearMisses(text);

  CheckWrittenNumber(bytes);
  return 0;
}
