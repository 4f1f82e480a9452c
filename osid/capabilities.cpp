/*
 * Turns the suite mask into a comma-separated list of names and keeps one such line for the whole
 * process. ComposeCapabilitiesLine does the conversion without touching shared state;
 * BuildCapabilitiesLine puts its result into a function-local static, and CapabilitiesLine hands
 * that same string out by reference.
 */
#include "osid/capabilities.h"

#include <array>
#include <string_view>

#include "osid/text.h"
#include "osid/windows_values.h"

namespace {

struct SuiteName {
  std::uint16_t Mask;
  const char* Text;
};

// Bits 0 to 14 of wSuiteMask in bit order; bit 15 has no name.
constexpr std::array<SuiteName, 15> kSuiteNames = {{
    {kVerSuiteSmallBusiness, "SMALL BUSINESS, "},
    {kVerSuiteEnterprise, "ENTERPRISE, "},
    {kVerSuiteBackOffice, "BACK OFFICE, "},
    {kVerSuiteCommunications, "COMMUNICATIONS, "},
    {kVerSuiteTerminal, "TERMINAL, "},
    {kVerSuiteSmallBusinessRestricted, "SMALL BUSINESS RESTRICTED, "},
    {kVerSuiteEmbeddedNt, "EMBEDDED NT, "},
    {kVerSuiteDatacenter, "DATACENTER, "},
    {kVerSuiteSingleUserTs, "SINGLE USER, "},
    {kVerSuitePersonal, "PERSONAL, "},
    {kVerSuiteBlade, "BLADE, "},
    {kVerSuiteEmbeddedRestricted, "EMBEDDED RESTRICTED, "},
    {kVerSuiteSecurityAppliance, "SECURITY APPLIANCE, "},
    {kVerSuiteStorageServer, "STORAGE SERVER, "},
    {kVerSuiteComputeServer, "COMPUTE SERVER, "},
}};

constexpr std::string_view kSeparator = ", ";

// The one copy of the line; only BuildCapabilitiesLine writes it.
std::string& StoredCapabilitiesLine() {
  static std::string line;
  return line;
}

}  // namespace

std::string ComposeCapabilitiesLine(std::uint16_t suiteMask) {
  std::string line;
  for (const SuiteName& suite : kSuiteNames) {
    if ((suiteMask & suite.Mask) != 0) line += suite.Text;
  }
  // Each name brings its own separator, so the last one is cut here: "TERMINAL, PERSONAL, "
  // becomes "TERMINAL, PERSONAL". With no bit set the line is empty, the comparison fails and
  // nothing is cut.
  if (RightPart(line, 2) == kSeparator) line = LeftPart(line, static_cast<long long>(line.size()) - 2);
  return line;
}

void BuildCapabilitiesLine(std::uint16_t suiteMask) {
  StoredCapabilitiesLine() = ComposeCapabilitiesLine(suiteMask);
}

// A held reference shows the new text after the next build.
const std::string& CapabilitiesLine() { return StoredCapabilitiesLine(); }
