#include "osid/capabilities.h"

#include <array>

#include "osid/text.h"

namespace {

struct SuiteName {
  std::uint16_t Mask;
  const char* Text;
};

// Bits 0 to 14 of wSuiteMask in bit order; bit 15 has no name.
constexpr std::array<SuiteName, 15> kSuiteNames = {{
    {0x0001, "SMALL BUSINESS, "},          // VER_SUITE_SMALLBUSINESS
    {0x0002, "ENTERPRISE, "},              // VER_SUITE_ENTERPRISE
    {0x0004, "BACK OFFICE, "},             // VER_SUITE_BACKOFFICE
    {0x0008, "COMMUNICATIONS, "},          // VER_SUITE_COMMUNICATIONS
    {0x0010, "TERMINAL, "},                // VER_SUITE_TERMINAL
    {0x0020, "SMALL BUSINESS RESTRICTED, "},  // VER_SUITE_SMALLBUSINESS_RESTRICTED
    {0x0040, "EMBEDDED NT, "},             // VER_SUITE_EMBEDDEDNT
    {0x0080, "DATACENTER, "},              // VER_SUITE_DATACENTER
    {0x0100, "SINGLE USER, "},             // VER_SUITE_SINGLEUSERTS
    {0x0200, "PERSONAL, "},                // VER_SUITE_PERSONAL
    {0x0400, "BLADE, "},                   // VER_SUITE_BLADE
    {0x0800, "EMBEDDED RESTRICTED, "},     // VER_SUITE_EMBEDDED_RESTRICTED
    {0x1000, "SECURITY APPLIANCE, "},      // VER_SUITE_SECURITY_APPLIANCE
    {0x2000, "STORAGE SERVER, "},          // VER_SUITE_STORAGE_SERVER
    {0x4000, "COMPUTE SERVER, "},          // VER_SUITE_COMPUTE_SERVER
}};

const std::string kSeparator = ", ";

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
  if (RightPart(line, 2) == kSeparator) line = LeftPart(line, static_cast<long long>(line.size()) - 2);
  return line;
}

void BuildCapabilitiesLine(std::uint16_t suiteMask) {
  StoredCapabilitiesLine() = ComposeCapabilitiesLine(suiteMask);
}

const std::string& CapabilitiesLine() { return StoredCapabilitiesLine(); }
