/*
 * Checks how a 16-bit suite mask becomes a comma-separated line of names. ComposeCapabilitiesLine
 * is tested as a plain function of the mask. BuildCapabilitiesLine stores its line in shared state
 * that CapabilitiesLine reads back, so a build must come before the read.
 */
#include <gtest/gtest.h>

#include "osid/capabilities.h"

TEST(CapabilitiesLine, NamesSetBitsInBitOrder) {
  struct Case {
    std::uint16_t Mask;
    const char* Line;
  };
  // Names follow bit order from the lowest up: 0x0112 is 0x0002 + 0x0010 + 0x0100, hence
  // ENTERPRISE, TERMINAL, SINGLE USER. Bit 0x8000 has no name and adds neither text nor a
  // separator.
  const Case cases[] = {
      {0x0000, ""},
      {0x0001, "SMALL BUSINESS"},
      {0x0020, "SMALL BUSINESS RESTRICTED"},
      // Each bit that no other row sets alone names only its own suite.
      {0x0008, "COMMUNICATIONS"},
      {0x0040, "EMBEDDED NT"},
      {0x0080, "DATACENTER"},
      {0x0800, "EMBEDDED RESTRICTED"},
      {0x1000, "SECURITY APPLIANCE"},
      // Every other single bit, so each names its own suite and not a neighbour's.
      {0x0002, "ENTERPRISE"},
      {0x0004, "BACK OFFICE"},
      {0x0010, "TERMINAL"},
      {0x0100, "SINGLE USER"},
      {0x0200, "PERSONAL"},
      {0x0400, "BLADE"},
      {0x2000, "STORAGE SERVER"},
      {0x4000, "COMPUTE SERVER"},
      // Neighbouring pairs.
      {0x0003, "SMALL BUSINESS, ENTERPRISE"},
      {0x0030, "TERMINAL, SMALL BUSINESS RESTRICTED"},
      {0x00C0, "EMBEDDED NT, DATACENTER"},
      {0x0C00, "BLADE, EMBEDDED RESTRICTED"},
      {0xC000, "COMPUTE SERVER"},
      {0x0112, "ENTERPRISE, TERMINAL, SINGLE USER"},
      {0x0300, "SINGLE USER, PERSONAL"},
      {0x0404, "BACK OFFICE, BLADE"},
      {0x8000, ""},
      {0x8002, "ENTERPRISE"},
      {0x6000, "STORAGE SERVER, COMPUTE SERVER"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComposeCapabilitiesLine(c.Mask), c.Line) << std::hex << c.Mask;
}

TEST(CapabilitiesLine, AllFifteenNamesMakeTheWholeTable) {
  const std::string line = ComposeCapabilitiesLine(0x7FFF);
  EXPECT_EQ(line,
            "SMALL BUSINESS, ENTERPRISE, BACK OFFICE, COMMUNICATIONS, TERMINAL, SMALL BUSINESS RESTRICTED, "
            "EMBEDDED NT, DATACENTER, SINGLE USER, PERSONAL, BLADE, EMBEDDED RESTRICTED, SECURITY APPLIANCE, "
            "STORAGE SERVER, COMPUTE SERVER");
  // The 15 names hold 192 characters and the 14 separators of two add 28.
  EXPECT_EQ(line.size(), 220u);
  EXPECT_EQ(ComposeCapabilitiesLine(0xFFFF), line);
}

// The second build passes 0 to show that a build replaces the stored line, not appends to it.
TEST(CapabilitiesLine, BuildStoresTheLineForTheShell) {
  BuildCapabilitiesLine(0x0110);
  EXPECT_EQ(CapabilitiesLine(), "TERMINAL, SINGLE USER");
  BuildCapabilitiesLine(0);
  EXPECT_EQ(CapabilitiesLine(), "");
}
