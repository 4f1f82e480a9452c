/*
 * Builds the version line in two parts, a product name and a numeric tail, from facts gathered
 * once at the start. NameProduct picks the source of the name: the registry when the first version
 * query failed, otherwise the 9x or the NT rules. Further probes are called on the branches that
 * need them. The Naming result then tells IdentifyOs whether to store the capabilities line and
 * test for 64 bits before it adds the tail.
 */
#include "osid/version_line.h"

#include <array>

#include "osid/capabilities.h"
#include "osid/edition.h"
#include "osid/text.h"
#include "osid/windows_values.h"

namespace {

// Windows offers no reliable source for the Media Center revision, so it reads as
// empty: revision 0, the first Media Center release.
const char* const kMediaCenterVersionText = "";

struct GenerationName {
  std::int32_t Code;
  const char* Name;
};

// The codes are those OsGenerationCode returns for 6.x. Its 70, workstation 6.0, has no row
// because NameNt has set "Windows Vista" by then.
constexpr std::array<GenerationName, 5> kNt6Generations = {{
    {75, "Windows Server 2008"},
    {85, "Windows Server 2008 Release 2"},
    {80, "Windows 7"},
    {90, "Windows 8/8.1"},
    {95, "Windows Server 2012"},
}};

struct RegistryProductName {
  const char* Word;
  const char* Name;
};

// Tested in this order; a later match wins.
constexpr std::array<RegistryProductName, 3> kRegistryProducts = {{
    {"WINNT", "Windows NT Service Pack 5 Workstation"},
    {"LANMANNT", "Windows NT Service Pack 5 Server"},
    {"SERVERNT", "Windows NT Service Pack 5 Advanced Server"},
}};

// EndLineEarly skips the capabilities line and the " x64" mark; the numeric tail is still added.
enum class Naming { Continue, EndLineEarly };

std::string NameFromRegistry(const OsProbes& probes) {
  const std::string productType = probes.UpperCaseAnsi(probes.ReadRegistryValue(
      kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions", "ProductType"));
  std::string name;
  for (const RegistryProductName& product : kRegistryProducts) {
    // The words are upper case and matched as substrings, hence the UpperCaseAnsi call above.
    // Without a match, or with an unreadable value, the name stays empty.
    if (FindText(productType, product.Word) > 0) name = product.Name;
  }
  return name;
}

// The 9x updates are told apart by the low 12 bits of the build number only.
Naming Name9x(const OsFacts& facts, std::string& line) {
  // On 9x the high word of the build number repeats the version: 0x040A08AE is 4.10 with build
  // 0x8AE, which is 2222.
  const std::int32_t build = facts.BuildNumber & 0xFFF;
  if (facts.MinorVersion == 0) {
    line = "Windows 95";
    // The highest threshold is tested first. 1111 has to match exactly, so 1112 is plain "Windows
    // 95" and goes on to the other steps.
    const char* update = build >= 1214 ? " OSR 2.5" : build >= 1212 ? " OSR 2.1" : build == 1111 ? " OSR 2" : nullptr;
    if (update == nullptr) return Naming::Continue;
    line += update;
    return Naming::EndLineEarly;
  }
  if (facts.MinorVersion == 10) {
    line = "Windows 98";
    const char* update = build >= 2222 ? " Second Edition" : build >= 2000 ? " SP1" : nullptr;
    if (update == nullptr) return Naming::Continue;
    line += update;
    return Naming::EndLineEarly;
  }
  if (facts.MinorVersion == 90) line = "Windows ME";
  return Naming::Continue;
}

void NameNt(const OsFacts& facts, const OsProbes& probes, std::string& line) {
  line = "Windows NT";
  switch (facts.MajorVersion) {
    case 3:
      line += " 3." + std::to_string(facts.MinorVersion);
      break;
    case 4:
      line += " 4.0";
      break;
    case 5:
      if (facts.MinorVersion == 0) line = "Windows 2000";
      if (facts.MinorVersion == 1) line = "Windows XP";
      // 5.2 is both XP x64 and Server 2003; only the system's caption tells them apart.
      if (facts.MinorVersion == 2) line = probes.QueryOsCaption() == 1 ? "Windows XP" : "Windows Server 2003";
      break;
    case 6: {
      if (facts.MinorVersion == 0) line = "Windows Vista";
      const std::int32_t generation = probes.OsGenerationCode();
      for (const GenerationName& known : kNt6Generations) {
        // A code without a row, such as 200 for 6.3, leaves the name set so far.
        if (generation == known.Code) line = known.Name;
      }
      break;
    }
    default:
      break;
  }

  // The edition query belongs to version 6 and later; the older suffix needs the suite mask and
  // product type of the extended record.
  if (facts.MajorVersion >= 6) {
    line += Nt6EditionSuffix(probes.QueryEditionCode());
  } else if (facts.HasExtendedInfo) {
    line += Nt45EditionSuffix(facts);
  }

  // Assigning the line anew drops the edition suffix added above, and the tablet name in turn
  // replaces the Media Center one.
  if (facts.MajorVersion == 5 && facts.MinorVersion == 1 && probes.GetSystemMetrics(kSmMediaCenter) != 0) {
    line = "Windows XP Media Center" + MediaCenterYear(kMediaCenterVersionText);
    if (probes.GetSystemMetrics(kSmTabletPc) != 0) line = "Windows XP Tablet PC";
  }
}

Naming NameProduct(const OsFacts& facts, const OsProbes& probes, std::string& line) {
  // This test precedes the platform tests because after a failed first query the platform is not
  // known either.
  if (facts.FirstQueryMajorVersion == 0) {
    line = NameFromRegistry(probes);
    return Naming::Continue;
  }
  if (facts.PlatformId == kPlatformWin9x) return Name9x(facts, line);
  if (facts.PlatformId == kPlatformNt) NameNt(facts, probes, line);
  return Naming::Continue;
}

std::string NumericTail(const OsFacts& facts) {
  return " " + std::to_string(facts.MajorVersion) + "." + std::to_string(facts.MinorVersion) + "." +
         std::to_string(facts.BuildNumber) + " " + facts.CsdText;
}

}  // namespace

std::string MediaCenterYear(const std::string& versionText) {
  // "5.1.2600.2180" leaves 2180, hence " 2004"; an empty text gives 0, hence " 2002".
  const std::int32_t revision = LeadingInteger(ReplaceAll(versionText, "5.1.2600.", ""));
  if (revision <= 1200) return " 2002";
  if (revision <= 2500) return " 2004";
  return " 2005";
}

std::string IdentifyOs(const OsProbes& probes) {
  const OsFacts facts = probes.GatherOsFacts();
  std::string line;
  if (NameProduct(facts, probes, line) == Naming::Continue) {
    BuildCapabilitiesLine(facts.SuiteMask);
    if (probes.IsNative64Bit() == 1) line += " x64";
  }
  // Without a service pack the tail still ends in its blank, as in " 6.1.7601 ".
  return line + NumericTail(facts);
}
