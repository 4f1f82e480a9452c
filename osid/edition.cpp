/*
 * Chooses the edition words that follow a product name. Versions 4 and 5 are decided from the
 * product type and suite bits already in OsFacts, later ones from the outcome and code of a
 * separate edition query. An empty result means that the name stands alone.
 */
#include "osid/edition.h"

#include <array>

#include "osid/windows_values.h"

namespace {

// True when every bit of the mask is set, not just one of them.
bool HasSuite(const OsFacts& facts, std::uint16_t mask) { return (facts.SuiteMask & mask) == mask; }

// Indexed by the GetProductInfo edition code; 1 and 28 are both Ultimate.
constexpr std::array<const char*, 29> kProductEditions = {
    nullptr,
    " Ultimate Edition",
    " Home Basic Edition",
    " Home Premium Edition",
    " Enterprise Edition",
    " Home BasicN Edition",
    " Business Edition",
    " Standard Server Edition (Full installation)",
    " Datacenter Edition (Full installation)",
    " Small Business Server Edition",
    " Enterprise Edition (Full installation)",
    " Starter Edition",
    " Datacenter Edition (Server Core installation)",
    " Standard Server Edition (Core installation)",
    " Enterprise Edition (Server Core installation)",
    " Datacenter Enterprise Edition for Itanium-based Systems",
    " BusinessN Edition",
    " Web Server Edition",
    " Cluster Server Edition",
    " Home Server Edition",
    " Storage Express Server Edition",
    " Storage Standard Server Edition",
    " Storage Workgroup Server Edition",
    " Storage Server Enterprise Edition",
    " Server for Small Business Edition",
    " Small Business Server Premium Edition",
    " Home PremiumN Edition",
    " EnterpriseN Edition",
    " Ultimate Edition",
};

}  // namespace

std::string Nt45EditionSuffix(const OsFacts& facts) {
  if (facts.ProductType == kVerNtWorkstation) {
    // The Home test comes before the version tests, so 5.1 with the personal bit is " Home" and
    // without it " Professional".
    if (HasSuite(facts, kVerSuitePersonal)) return " Home";
    if (facts.MajorVersion == 5) return " Professional";
    if (facts.MajorVersion == 4) return " Workstation";
    return "";
  }
  // Datacenter is tested first, so a mask with both bits gives " DataCenter Server".
  if (HasSuite(facts, kVerSuiteDatacenter)) return " DataCenter Server";
  if (HasSuite(facts, kVerSuiteEnterprise)) return " Enterprise Edition";
  return " Server";
}

std::string Nt6EditionSuffix(const EditionQuery& query) {
  switch (query.Outcome) {
    case EditionQueryOutcome::LibraryUnavailable:
      return "";
    case EditionQueryOutcome::FunctionUnavailable:
      return " Unknown Edition";
    case EditionQueryOutcome::EditionCode:
      break;
  }
  const std::int32_t code = query.EditionCode;
  // Code 0 has to stay out because its table entry is a null pointer, from which no std::string
  // may be built. The table ends at 28, so 29 falls through to " Unknown Edition (29)".
  if (code > 0 && static_cast<std::size_t>(code) < kProductEditions.size()) {
    return kProductEditions[static_cast<std::size_t>(code)];
  }
  return " Unknown Edition (" + std::to_string(code) + ")";
}
