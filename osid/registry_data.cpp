/*
 * Converts the raw bytes of a registry value into text, with one helper for numbers, one for
 * string lists and one for everything else.
 */
#include "osid/registry_data.h"

#include <string_view>

#include "osid/text.h"

namespace {

constexpr std::string_view kMultiSzSeparator = " , ";

std::string DwordText(const unsigned char* data, std::size_t size) {
  std::uint32_t value = 0;
  // Bytes 01 02 00 00 give 1 + 2 * 256 = 513; in a shorter value the absent high bytes count as
  // zero.
  for (std::size_t i = 0; i < size && i < 4; ++i) value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
  return std::to_string(value);
}

std::string MultiSzText(const unsigned char* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) text += kMultiSzSeparator;
    else text += static_cast<char>(data[i]);
  }
  // One trim per data byte: a string that itself ends in " , " loses that too.
  for (std::size_t i = 0; i < size; ++i) {
    // The bytes of "a", NUL, "b", NUL, NUL first give "a , b ,  , "; two trims leave "a , b".
    if (RightPart(text, 3) == kMultiSzSeparator) text.resize(text.size() - 3);
  }
  return text + ".";
}

std::string BytesWithoutNuls(const unsigned char* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) text += static_cast<char>(data[i]);
  }
  return text;
}

}  // namespace

std::string RegistryDataToText(std::uint32_t valueType, const unsigned char* data, std::size_t size) {
  // A null pointer reads as no bytes: "0", "." or the empty text, depending on the type.
  if (data == nullptr) size = 0;
  if (valueType == kRegDword) return DwordText(data, size);
  if (valueType == kRegMultiSz) return MultiSzText(data, size);
  return BytesWithoutNuls(data, size);
}
