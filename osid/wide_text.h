// The narrowing the caption query applies to the 16-bit text WMI hands back.
#pragma once

#include <cstddef>
#include <string>

// Keeps the low byte of each unit up to the first zero unit or `capacity` units.
// A unit whose low byte is zero (U+0100, say) contributes nothing. No code-page mapping.
std::string WideToNarrow(const char16_t* units, std::size_t capacity);
