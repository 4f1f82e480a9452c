/*
 * Checks the two functions that turn system facts into the edition part of a Windows name.
 * Nt45EditionSuffix works from the major version, product type and suite mask, which NtFacts packs
 * into an OsFacts. Nt6EditionSuffix works from the outcome of an edition query and its code. Both
 * are tested by tables of input and exact expected text, with no fake system installed.
 */
#include <gtest/gtest.h>

#include "fake_system.h"
#include "osid/edition.h"

// The rows fix an order of choices. Product type 1 is a workstation: suite bit 0x0200 gives Home
// whatever the major, and without it 5 gives Professional, 4 Workstation and other majors nothing.
// Any other product type is a server, where 0x0080 is tested before 0x0002 and neither gives plain
// Server.
TEST(Nt45Edition, FollowsProductTypeSuitesAndMajor) {
  struct Case {
    int Major;
    std::uint8_t ProductType;
    std::uint16_t SuiteMask;
    // The expected text keeps its leading space, since the suffix brings its own separator; an
    // empty one adds nothing at all.
    const char* Suffix;
  };
  // Wide masks show that unrelated bits are ignored: 0xFDFF is every bit but 0x0200, so a
  // workstation of major 4 stays Workstation, and 0xFF7D is every bit but 0x0080 and 0x0002, so a
  // server stays Server. 0x0082 sets both server bits and must give DataCenter on a server, yet
  // Professional on a workstation of major 5.
  const Case cases[] = {
      {5, 1, 0x0200, " Home"},           {4, 1, 0x0200, " Home"},
      {3, 1, 0x0200, " Home"},           {5, 1, 0x0000, " Professional"},
      {5, 1, 0x0100, " Professional"},   {4, 1, 0x0000, " Workstation"},
      {3, 1, 0x0000, ""},                {5, 3, 0x0082, " DataCenter Server"},
      {5, 3, 0x0012, " Enterprise Edition"}, {5, 3, 0x0000, " Server"},
      {5, 2, 0x0080, " DataCenter Server"},  {4, 2, 0x0002, " Enterprise Edition"},
      {5, 3, 0x0200, " Server"},         {5, 0, 0x0000, " Server"},
      // Product types around the workstation: only 1 is one.
      {5, 4, 0x0000, " Server"},         {5, 255, 0x0200, " Server"},
      {4, 0, 0x0080, " DataCenter Server"}, {5, 2, 0x0000, " Server"},
      // Majors around 4 and 5 on a workstation.
      {6, 1, 0x0000, ""},                {2, 1, 0x0000, ""},
      {6, 1, 0x0200, " Home"},           {-5, 1, 0x0000, ""},
      // Suite bits next to the three tested ones count for nothing.
      {5, 1, 0x0100, " Professional"},   {5, 1, 0x0400, " Professional"},
      {4, 1, 0xFDFF, " Workstation"},    {5, 1, 0x0082, " Professional"},
      {5, 3, 0x0040, " Server"},         {5, 3, 0x0100, " Server"},
      {5, 3, 0x0001, " Server"},         {5, 3, 0x0004, " Server"},
      {5, 3, 0xFF7D, " Server"},         {5, 3, 0x0280, " DataCenter Server"},
      {5, 2, 0x0202, " Enterprise Edition"}, {5, 3, 0xFFFF, " DataCenter Server"},
  };
  for (const Case& c : cases) {
    // The int conversion makes the product type print as a number, as an 8-bit integer would
    // otherwise stream as a character. std::hex comes after the major and the type, so only the
    // suite mask prints in hexadecimal.
    EXPECT_EQ(Nt45EditionSuffix(NtFacts(c.Major, 0, 0, "", c.ProductType, c.SuiteMask)), c.Suffix)
        << "major " << c.Major << " type " << int{c.ProductType} << " suites " << std::hex << c.SuiteMask;
  }
}

// Codes 1 to 28 have names, with 1 and 28 sharing one; a code outside that range is printed in
// decimal, sign included.
TEST(Nt6Edition, NamesListedCodesAndNumbersTheRest) {
  struct Case {
    EditionQuery Query;
    const char* Suffix;
  };
  // Rows 0 and 29 sit just outside the named range, and the largest and smallest 32-bit values
  // check the number's formatting. The smallest is written as -2147483647 - 1 because 2147483648
  // does not fit an int literal. FunctionUnavailable gives Unknown Edition without a number, and
  // LibraryUnavailable gives an empty suffix, even with codes 1 and 28 that have names.
  const Case cases[] = {
      {{EditionQueryOutcome::EditionCode, 1}, " Ultimate Edition"},
      {{EditionQueryOutcome::EditionCode, 2}, " Home Basic Edition"},
      {{EditionQueryOutcome::EditionCode, 3}, " Home Premium Edition"},
      {{EditionQueryOutcome::EditionCode, 4}, " Enterprise Edition"},
      {{EditionQueryOutcome::EditionCode, 5}, " Home BasicN Edition"},
      {{EditionQueryOutcome::EditionCode, 6}, " Business Edition"},
      {{EditionQueryOutcome::EditionCode, 7}, " Standard Server Edition (Full installation)"},
      {{EditionQueryOutcome::EditionCode, 8}, " Datacenter Edition (Full installation)"},
      {{EditionQueryOutcome::EditionCode, 9}, " Small Business Server Edition"},
      {{EditionQueryOutcome::EditionCode, 10}, " Enterprise Edition (Full installation)"},
      {{EditionQueryOutcome::EditionCode, 11}, " Starter Edition"},
      {{EditionQueryOutcome::EditionCode, 12}, " Datacenter Edition (Server Core installation)"},
      {{EditionQueryOutcome::EditionCode, 13}, " Standard Server Edition (Core installation)"},
      {{EditionQueryOutcome::EditionCode, 14}, " Enterprise Edition (Server Core installation)"},
      {{EditionQueryOutcome::EditionCode, 15}, " Datacenter Enterprise Edition for Itanium-based Systems"},
      {{EditionQueryOutcome::EditionCode, 16}, " BusinessN Edition"},
      {{EditionQueryOutcome::EditionCode, 17}, " Web Server Edition"},
      {{EditionQueryOutcome::EditionCode, 18}, " Cluster Server Edition"},
      {{EditionQueryOutcome::EditionCode, 19}, " Home Server Edition"},
      {{EditionQueryOutcome::EditionCode, 20}, " Storage Express Server Edition"},
      {{EditionQueryOutcome::EditionCode, 21}, " Storage Standard Server Edition"},
      {{EditionQueryOutcome::EditionCode, 22}, " Storage Workgroup Server Edition"},
      {{EditionQueryOutcome::EditionCode, 23}, " Storage Server Enterprise Edition"},
      {{EditionQueryOutcome::EditionCode, 24}, " Server for Small Business Edition"},
      {{EditionQueryOutcome::EditionCode, 25}, " Small Business Server Premium Edition"},
      {{EditionQueryOutcome::EditionCode, 26}, " Home PremiumN Edition"},
      {{EditionQueryOutcome::EditionCode, 27}, " EnterpriseN Edition"},
      {{EditionQueryOutcome::EditionCode, 28}, " Ultimate Edition"},
      {{EditionQueryOutcome::EditionCode, 29}, " Unknown Edition (29)"},
      {{EditionQueryOutcome::EditionCode, 30}, " Unknown Edition (30)"},
      {{EditionQueryOutcome::EditionCode, 48}, " Unknown Edition (48)"},
      {{EditionQueryOutcome::EditionCode, 100}, " Unknown Edition (100)"},
      {{EditionQueryOutcome::EditionCode, 2147483647}, " Unknown Edition (2147483647)"},
      {{EditionQueryOutcome::EditionCode, 0}, " Unknown Edition (0)"},
      {{EditionQueryOutcome::EditionCode, -1}, " Unknown Edition (-1)"},
      {{EditionQueryOutcome::EditionCode, -28}, " Unknown Edition (-28)"},
      {{EditionQueryOutcome::EditionCode, -2147483647 - 1}, " Unknown Edition (-2147483648)"},
      // The outcome decides before the code does.
      {{EditionQueryOutcome::FunctionUnavailable, 1}, " Unknown Edition"},
      {{EditionQueryOutcome::LibraryUnavailable, 28}, ""},
      {{EditionQueryOutcome::FunctionUnavailable, 0}, " Unknown Edition"},
      {{EditionQueryOutcome::LibraryUnavailable, 0}, ""},
  };
  // The message shows only the code. Codes 0, 1 and 28 occur under more than one outcome, so tell
  // those rows apart by the expected suffix.
  for (const Case& c : cases) EXPECT_EQ(Nt6EditionSuffix(c.Query), c.Suffix) << c.Query.EditionCode;
}
