// What the fuzz targets share: a failed invariant aborts, so libFuzzer keeps the input,
// and a reader that takes fixed-width fields from the input, zero once it runs dry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline void Require(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}

struct FuzzBytes {
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t At;
};

inline std::uint8_t TakeByte(FuzzBytes& bytes) {
  return bytes.At < bytes.Size ? bytes.Data[bytes.At++] : std::uint8_t{0};
}

// Little-endian, as the platform's own records lay numbers out.
inline std::uint32_t TakeUnsigned(FuzzBytes& bytes, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(TakeByte(bytes)) << (8 * i);
  return value;
}

inline std::int32_t TakeInt32(FuzzBytes& bytes) { return static_cast<std::int32_t>(TakeUnsigned(bytes, 4)); }

// A length byte, then up to that many bytes.
inline std::string TakeText(FuzzBytes& bytes) {
  const std::size_t wanted = TakeByte(bytes);
  std::string text;
  for (std::size_t i = 0; i < wanted && bytes.At < bytes.Size; ++i) text += static_cast<char>(TakeByte(bytes));
  return text;
}

inline std::string TakeRest(FuzzBytes& bytes) {
  if (bytes.At >= bytes.Size) return "";
  std::string text(reinterpret_cast<const char*>(bytes.Data) + bytes.At, bytes.Size - bytes.At);
  bytes.At = bytes.Size;
  return text;
}
