// The record of probes through which the version line asks the system for facts.
// Pure: the composers and their tests fill it with procedures of their own;
// osid/win32/system_probes.h holds the one that asks the running Windows.
#pragma once

#include <cstdint>
#include <string>

#include "osid/os_facts.h"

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
