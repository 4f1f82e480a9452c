// The ANSI case mapping with CharUpperA replaced by one that marks what it was handed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ansi_text.h"

namespace {

std::vector<std::string> g_upperCasingAsked;
const char* g_upperCasedAt = nullptr;

// Marks every byte it may map, up to the terminator, as CharUpperA maps in place.
LPSTR WINAPI MarkingCharUpperA(LPSTR text) {
  g_upperCasingAsked.emplace_back(text);
  g_upperCasedAt = text;
  for (char* at = text; *at != '\0'; ++at) *at = '#';
  return text;
}

TEST(UpperCaseAnsi, MapsATerminatedCopyThroughTheRecord) {
  TextCalls calls = SystemTextCalls();
  calls.CharUpperA = MarkingCharUpperA;
  const struct {
    const char* Name;
    std::string Text;
    std::string Result;
  } cases[] = {
      {"text", "LanmanNT", "########"},
      {"empty", "", ""},
      // The mapping stops at the first NUL; what follows it is kept as it was.
      {"NUL inside", std::string("ab\0cd", 5), std::string("##\0cd", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    g_upperCasingAsked.clear();
    g_upperCasedAt = nullptr;
    // Not const, so that a mapping of the caller's own bytes would show in it.
    std::string text = c.Text;
    EXPECT_EQ(UpperCaseAnsi(calls, text), c.Result);
    // The call maps a copy in place; the caller's text stays as it was.
    EXPECT_NE(g_upperCasedAt, text.data());
    EXPECT_EQ(text, c.Text);
    // The call sees the text up to its first NUL.
    EXPECT_EQ(g_upperCasingAsked, std::vector<std::string>{c.Text.substr(0, c.Text.find('\0'))});
  }
}

}  // namespace
