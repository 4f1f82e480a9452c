// A recorded system for the composers: named fact records, the answers each probe
// gives, and a log of which probe was asked, in order.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "osid/os_probes.h"

struct FakeSystem {
  OsFacts Facts;
  std::int32_t GenerationCode = 200;
  int Native64Bit = 1;
  EditionQuery Edition = {EditionQueryOutcome::EditionCode, 0};
  std::map<int, int> Metrics;  // absent index answers 0
  std::string RegistryText;
  int Caption = 0;
};

// The answers the fake probes give and what they were asked since the last Install.
struct FakeRecord {
  FakeSystem System;
  std::vector<std::string> Asked;  // "facts", "generation", "native64", "edition", "metric 87", ...
  std::string RegistryKeyAsked;    // "<root> <path> <value>"
};

// Makes `system` the one the fake probes answer from and clears the log.
FakeRecord& Install(const FakeSystem& system);
const OsProbes& FakeProbes();

// How often a probe entry appears in the log.
int TimesAsked(const std::string& probe);

// Named systems: facts as the real systems report them.
OsFacts NtFacts(int major, int minor, int build, const char* csd, std::uint8_t productType,
                std::uint16_t suiteMask = 0);
OsFacts Win9xFacts(int minor, std::int32_t build, const char* csd);

FakeSystem Windows7UltimateX64();  // 6.1.7601 SP1, generation 80, edition 1
FakeSystem WindowsXpProX64();      // 5.2.3790 SP2, workstation, caption has "XP"
FakeSystem Server2003Enterprise(); // 5.2.3790, server, enterprise + terminal suites
FakeSystem Windows8Edition48();    // 6.2.9200, generation 90, unlisted edition 48
FakeSystem Windows98Se();          // 4.10 build 0x040A08AE, " A"
