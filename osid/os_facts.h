// The recorded facts about the running Windows and the answer of the edition query.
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
