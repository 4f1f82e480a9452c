// IdentifyOs over fuzzed facts and fuzzed probe answers.
// Input, little-endian: PlatformId, MajorVersion, MinorVersion, BuildNumber,
// FirstQueryMajorVersion (4 bytes each), SuiteMask (2), ProductType (1), HasExtendedInfo (1),
// then the answers: OsGenerationCode, IsNative64Bit (4 each), the edition query's outcome (1)
// and code (4), the Media Center and Tablet PC metrics, QueryOsCaption (4 each),
// then CsdText (a length byte and the bytes, up to the first NUL, at most 127 as in
// szCSDVersion) and, in the remaining bytes, the registry's ProductType text.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "osid/capabilities.h"
#include "osid/version_line.h"
#include "osid/windows_values.h"

namespace {

// The suite names in table order, as the capabilities line may show them.
constexpr std::array<const char*, 15> kSuiteNames = {
    "SMALL BUSINESS", "ENTERPRISE",          "BACK OFFICE",        "COMMUNICATIONS", "TERMINAL",
    "SMALL BUSINESS RESTRICTED", "EMBEDDED NT", "DATACENTER",       "SINGLE USER",    "PERSONAL",
    "BLADE",          "EMBEDDED RESTRICTED", "SECURITY APPLIANCE", "STORAGE SERVER", "COMPUTE SERVER",
};

struct ProbeAnswers {
  OsFacts Facts;
  std::int32_t GenerationCode;
  int Native64Bit;
  EditionQuery Edition;
  int MediaCenterMetric;
  int TabletPcMetric;
  int Caption;
  std::string RegistryText;
};

struct ProbeCounts {
  int GatherOsFacts;
  int OsGenerationCode;
  int IsNative64Bit;
  int QueryEditionCode;
  int GetSystemMetrics;
  int ReadRegistryValue;
  int QueryOsCaption;
};

// The probe record holds plain procedure pointers, so the answers live here.
ProbeAnswers answers;
ProbeCounts counts;

OsFacts FakeGatherOsFacts() {
  ++counts.GatherOsFacts;
  return answers.Facts;
}
std::int32_t FakeOsGenerationCode() {
  ++counts.OsGenerationCode;
  return answers.GenerationCode;
}
int FakeIsNative64Bit() {
  ++counts.IsNative64Bit;
  return answers.Native64Bit;
}
EditionQuery FakeQueryEditionCode() {
  ++counts.QueryEditionCode;
  return answers.Edition;
}
int FakeGetSystemMetrics(int index) {
  ++counts.GetSystemMetrics;
  if (index == kSmMediaCenter) return answers.MediaCenterMetric;
  if (index == kSmTabletPc) return answers.TabletPcMetric;
  return 0;
}
std::string FakeReadRegistryValue(std::uint32_t, const char*, const char*) {
  ++counts.ReadRegistryValue;
  return answers.RegistryText;
}
int FakeQueryOsCaption() {
  ++counts.QueryOsCaption;
  return answers.Caption;
}
// CharUpperA's mapping of the ASCII letters; the other bytes stay as they are.
std::string FakeUpperCaseAnsi(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

constexpr OsProbes kFuzzedProbes = {
    FakeGatherOsFacts, FakeOsGenerationCode, FakeIsNative64Bit,     FakeQueryEditionCode,
    FakeGetSystemMetrics, FakeReadRegistryValue, FakeQueryOsCaption, FakeUpperCaseAnsi,
};

ProbeAnswers TakeAnswers(FuzzBytes& bytes) {
  ProbeAnswers taken{};
  taken.Facts.PlatformId = TakeInt32(bytes);
  taken.Facts.MajorVersion = TakeInt32(bytes);
  taken.Facts.MinorVersion = TakeInt32(bytes);
  taken.Facts.BuildNumber = TakeInt32(bytes);
  taken.Facts.FirstQueryMajorVersion = TakeInt32(bytes);
  taken.Facts.SuiteMask = static_cast<std::uint16_t>(TakeUnsigned(bytes, 2));
  taken.Facts.ProductType = TakeByte(bytes);
  taken.Facts.HasExtendedInfo = (TakeByte(bytes) & 1) != 0;
  taken.GenerationCode = TakeInt32(bytes);
  taken.Native64Bit = TakeInt32(bytes);
  taken.Edition.Outcome = static_cast<EditionQueryOutcome>(TakeByte(bytes) % 3);
  taken.Edition.EditionCode = TakeInt32(bytes);
  taken.MediaCenterMetric = TakeInt32(bytes);
  taken.TabletPcMetric = TakeInt32(bytes);
  taken.Caption = TakeInt32(bytes);
  const std::string csd = TakeText(bytes);
  taken.Facts.CsdText = csd.substr(0, std::min<std::size_t>(csd.find('\0'), 127));
  taken.RegistryText = TakeRest(bytes);
  return taken;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string ExpectedTail(const OsFacts& facts) {
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, " %d.%d.%d ", static_cast<int>(facts.MajorVersion),
                static_cast<int>(facts.MinorVersion), static_cast<int>(facts.BuildNumber));
  return numbers + facts.CsdText;
}

// The five update leaves of the 9x branch end the line before the capabilities step; told
// from the line itself, so the branch's build rules are not restated here.
bool ShowsWindows9xUpdate(const std::string& name) {
  for (const char* update : {"Windows 95 OSR 2.5", "Windows 95 OSR 2.1", "Windows 95 OSR 2",
                             "Windows 98 Second Edition", "Windows 98 SP1"}) {
    if (name == update) return true;
  }
  return false;
}

void CheckCapabilitiesLine(const std::string& line) {
  std::size_t next = 0;  // the table index the next name may start from
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t comma = line.find(", ", at);
    const std::string name = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    std::size_t index = next;
    while (index < kSuiteNames.size() && name != kSuiteNames[index]) ++index;
    Require(index < kSuiteNames.size(), "the capabilities line holds only table names, in table order");
    next = index + 1;
    if (comma == std::string::npos) return;
    at = comma + 2;
    Require(at < line.size(), "the capabilities line does not end with a separator");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  FuzzBytes bytes{input, size, 0};
  answers = TakeAnswers(bytes);
  counts = ProbeCounts{};
  const OsFacts& facts = answers.Facts;

  // A line the run must replace: its low 15 bits differ from the mask in every bit.
  const auto before = static_cast<std::uint16_t>(~facts.SuiteMask & 0x7FFF);
  BuildCapabilitiesLine(before);
  const std::string untouched = ComposeCapabilitiesLine(before);
  const std::string rebuilt = ComposeCapabilitiesLine(facts.SuiteMask);

  const std::string line = IdentifyOs(kFuzzedProbes);

  const std::string tail = ExpectedTail(facts);
  Require(EndsWith(line, tail), "the line ends with the numeric tail of the facts");
  CheckCapabilitiesLine(CapabilitiesLine());
  CheckCapabilitiesLine(rebuilt);

  const bool earlyExit = ShowsWindows9xUpdate(line.substr(0, line.size() - tail.size()));
  if (earlyExit) {
    Require(facts.FirstQueryMajorVersion != 0 && facts.PlatformId == 1 &&
                facts.MinorVersion == (line.rfind("Windows 95", 0) == 0 ? 0 : 10),
            "only Windows 95 and 98 name an update");
  }
  Require(CapabilitiesLine() == (earlyExit ? untouched : rebuilt),
          "the capabilities line is rebuilt from the mask unless the 9x branch exits early");
  Require(counts.IsNative64Bit == (earlyExit ? 0 : 1), "the 64-bit mark is asked for once, except on an early exit");
  if (!earlyExit && answers.Native64Bit == 1) {
    Require(EndsWith(line.substr(0, line.size() - tail.size()), " x64"), "a native 64-bit system gets \" x64\"");
  }

  // Each probe only on the branch that needs it.
  const bool fallback = facts.FirstQueryMajorVersion == 0;
  const bool nt = !fallback && facts.PlatformId == 2;
  Require(counts.GatherOsFacts == 1, "the facts are gathered once");
  Require(counts.ReadRegistryValue == (fallback ? 1 : 0), "the registry is read only in the fallback");
  Require(counts.QueryOsCaption == (nt && facts.MajorVersion == 5 && facts.MinorVersion == 2 ? 1 : 0),
          "the caption is asked only on NT 5.2");
  Require(counts.OsGenerationCode == (nt && facts.MajorVersion == 6 ? 1 : 0), "the generation code only on NT 6");
  Require(counts.QueryEditionCode == (nt && facts.MajorVersion >= 6 ? 1 : 0), "the edition code only on NT 6 and later");
  const bool xp = nt && facts.MajorVersion == 5 && facts.MinorVersion == 1;
  Require(counts.GetSystemMetrics == (xp ? (answers.MediaCenterMetric != 0 ? 2 : 1) : 0),
          "the metrics only on NT 5.1, Tablet PC only after Media Center");
  return 0;
}
