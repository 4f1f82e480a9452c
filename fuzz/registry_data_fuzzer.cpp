// Registry data of any type and any bytes, as a value query may hand them back.
// Input: four bytes of value type (little-endian), then the data.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "osid/registry_data.h"

namespace {

constexpr std::string_view kSeparator = " , ";

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Dword(const std::vector<unsigned char>& data) {
  return RegistryDataToText(kRegDword, data.data(), data.size());
}

// Properties of the DWORD text that hold without decoding the bytes again.
void CheckDword(const std::string& text, const std::vector<unsigned char>& data) {
  Require(!text.empty() && text.size() <= 10, "DWORD text has 1 to 10 characters");
  Require(std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }),
          "DWORD text is digits only");
  Require(text.size() == 1 || text[0] != '0', "DWORD text has no leading zero");
  std::vector<unsigned char> four(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data.size(), 4)));
  Require(Dword(four) == text, "bytes past the fourth do not change the DWORD text");
  four.resize(4, 0);
  Require(Dword(four) == text, "short DWORD data reads as if padded with zero bytes");
}

// A number of the fuzzer's own, laid out as the registry stores a DWORD, reads back as itself.
void CheckDwordRoundTrip(std::uint32_t number) {
  const std::vector<unsigned char> encoded = {
      static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
      static_cast<unsigned char>(number >> 16), static_cast<unsigned char>(number >> 24)};
  char expected[16];
  std::snprintf(expected, sizeof expected, "%u", static_cast<unsigned>(number));
  Require(Dword(encoded) == expected, "a DWORD reads back as the decimal of the number it encodes");
}

void CheckMultiSz(const std::string& text, const std::vector<unsigned char>& data) {
  Require(EndsWith(text, "."), "MULTI_SZ text ends in \".\"");
  Require(text.find('\0') == std::string::npos, "MULTI_SZ text holds no NUL");
  // Every trailing separator came from at least one data byte, so one trim per byte removes them all.
  Require(!EndsWith(text, std::string(kSeparator) + "."), "MULTI_SZ text has no separator before the final \".\"");
  Require(text.size() <= 3 * data.size() + 1, "MULTI_SZ text grows by at most three characters a byte");
}

void CheckBytes(const std::string& text, const std::vector<unsigned char>& data) {
  Require(text.find('\0') == std::string::npos, "string text holds no NUL");
  const auto kept = static_cast<std::size_t>(std::count_if(data.begin(), data.end(), [](unsigned char b) { return b != 0; }));
  Require(text.size() == kept, "string text has one character per non-NUL byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  FuzzBytes bytes{input, size, 0};
  const std::uint32_t valueType = TakeUnsigned(bytes, 4);
  const std::string rest = TakeRest(bytes);
  // An exact-size copy, so the sanitizer sees any read past the data.
  const std::vector<unsigned char> data(rest.begin(), rest.end());

  const std::string text = RegistryDataToText(valueType, data.data(), data.size());
  if (valueType == kRegMultiSz) CheckMultiSz(text, data);
  else if (valueType != kRegDword) CheckBytes(text, data);
  // Every input's bytes are read as a DWORD as well, whatever type it came with.
  CheckDword(Dword(data), data);

  // The type field is a number the fuzzer chose; its complement reaches the high values too.
  CheckDwordRoundTrip(valueType);
  CheckDwordRoundTrip(~valueType);

  const std::vector<unsigned char> none;
  Require(RegistryDataToText(valueType, nullptr, data.size()) == RegistryDataToText(valueType, none.data(), 0),
          "absent data reads as no data, whatever size comes with it");
  return 0;
}
