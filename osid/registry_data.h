// Turns the bytes a registry value query returned into text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "osid/windows_values.h"  // kRegDword, kRegMultiSz

// REG_DWORD: unsigned decimal of the little-endian bytes. Only the first four bytes
// count, so an over-long value reads as its low 32 bits, as the platform's own readers do.
// REG_MULTI_SZ: strings joined by " , ", trailing separators trimmed, then ".".
// Any other type: the bytes with every NUL dropped.
std::string RegistryDataToText(std::uint32_t valueType, const unsigned char* data, std::size_t size);
