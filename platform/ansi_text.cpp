/*
 * Upper-cases text in a writable, null-terminated copy, because CharUpperA changes its argument in
 * place.
 */
#include "platform/ansi_text.h"

#include <vector>

std::string UpperCaseAnsi(const TextCalls& calls, const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  calls.CharUpperA(buffer.data());
  return std::string(buffer.data(), text.size());
}
