// The ANSI case mapping with CharUpperA replaced by one that marks what it was handed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ansi_text.h"

namespace {

std::vector<std::string> g_upperCasingAsked;

// Marks every byte it may map, up to the terminator, as CharUpperA maps in place.
LPSTR WINAPI MarkingCharUpperA(LPSTR text) {
  g_upperCasingAsked.emplace_back(text);
  for (char* at = text; *at != '\0'; ++at) *at = '#';
  return text;
}

TEST(UpperCaseAnsi, MapsATerminatedCopyThroughTheRecord) {
  VersionCalls calls = SystemVersionCalls();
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
    const std::string text = c.Text;
    EXPECT_EQ(UpperCaseAnsi(calls, text), c.Result);
    EXPECT_EQ(text, c.Text);
    // The call sees the text up to its first NUL.
    EXPECT_EQ(g_upperCasingAsked, std::vector<std::string>{c.Text.substr(0, c.Text.find('\0'))});
  }
}

}  // namespace
