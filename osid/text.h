// Byte-wise text helpers shared by the composers. Texts are ANSI code-page bytes.
#pragma once

#include <cstdint>
#include <string>

// Counts are clamped to 0 and to the length.
std::string LeftPart(const std::string& text, long long count);
std::string RightPart(const std::string& text, long long count);

// 1-based position of the first occurrence, or 0 (also when either text is empty).
std::size_t FindText(const std::string& text, const std::string& search);

// Left to right, not overlapping; an empty search text changes nothing.
std::string ReplaceAll(std::string text, const std::string& search, const std::string& replacement);

// Skips blanks and tabs, then an optional sign, then "$" hex, "%" binary or decimal
// digits. No digit gives 0. Digits past 32 bits wrap modulo 2^32, as a 32-bit reader does.
std::int32_t LeadingInteger(const std::string& text);
