// The recorded facts about the running Windows and the probes that ask for more.
// Pure: no Windows header, so the composing logic builds and is tested on any host.
#pragma once

#include <cstdint>
#include <string>

struct OsFacts {
  std::int32_t MajorVersion = 0;
  std::int32_t MinorVersion = 0;
  std::int32_t BuildNumber = 0;
  std::int32_t PlatformId = 0;
  std::string CsdText;
  std::uint16_t SuiteMask = 0;
  std::uint8_t ProductType = 0;
  bool HasExtendedInfo = false;
  // Zero when the first version query failed: the cue for the registry fallback.
  std::int32_t FirstQueryMajorVersion = 0;
};

enum class EditionQueryOutcome { LibraryUnavailable, FunctionUnavailable, EditionCode };

struct EditionQuery {
  EditionQueryOutcome Outcome = EditionQueryOutcome::LibraryUnavailable;
  std::int32_t EditionCode = 0;  // meaningful only for EditionQueryOutcome::EditionCode
};

// GetSystemMetrics indices the version line asks for on Windows XP.
constexpr int kSmTabletPc = 86;     // SM_TABLETPC
constexpr int kSmMediaCenter = 87;  // SM_MEDIACENTER

constexpr std::uint32_t kHkeyLocalMachine = 0x80000002u;

// Every question the version line may put to the system. Each is asked only on the
// branch that needs it, so a test can answer with recorded facts and see what was asked.
struct OsProbes {
  OsFacts (*GatherOsFacts)();
  std::int32_t (*OsGenerationCode)();
  int (*IsNative64Bit)();
  EditionQuery (*QueryEditionCode)();
  int (*GetSystemMetrics)(int index);
  std::string (*ReadRegistryValue)(std::uint32_t rootKey, const char* keyPath,
                                   const char* valueName);
  int (*QueryOsCaption)();
  std::string (*UpperCaseAnsi)(const std::string& text);
};
