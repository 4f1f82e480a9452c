/*
 * Supplies a scripted operating system for tests. Install puts a FakeSystem into one process-wide
 * record, and the probes from FakeProbes answer from that record and log each question, which
 * TimesAsked then counts. Install must come before the code under test runs, and the log starts
 * afresh with it. The fact builders and presets below make the systems to install.
 */
#include "fake_system.h"

#include <algorithm>

namespace {

FakeRecord& Record() {
  static FakeRecord record;
  return record;
}

void Ask(const std::string& probe) { Record().Asked.push_back(probe); }

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

// The whole record is replaced, so questions logged for an earlier system are gone. The reference
// returned is to the same shared record each time, so one kept from an earlier Install shows the
// new system.
FakeRecord& Install(const FakeSystem& system) {
  Record() = FakeRecord{system, {}, {}};
  return Record();
}

const OsProbes& FakeProbes() {
  // The initialisers are positional and must keep the order of the OsProbes members. The lambdas
  // capture nothing and look the record up at each call, so this one static table serves every
  // installed system.
  static const OsProbes probes = {
      [] {
        Ask("facts");
        return Record().System.Facts;
      },
      [] {
        Ask("generation");
        return Record().System.GenerationCode;
      },
      [] {
        Ask("native64");
        return Record().System.Native64Bit;
      },
      [] {
        Ask("edition");
        return Record().System.Edition;
      },
      [](int index) {
        // The index is part of the logged name, so TimesAsked needs the full text, such as "metric
        // 5"; "metric" alone matches nothing.
        Ask("metric " + std::to_string(index));
        const auto found = Record().System.Metrics.find(index);
        return found == Record().System.Metrics.end() ? 0 : found->second;
      },
      [](std::uint32_t rootKey, const char* keyPath, const char* valueName) {
        Ask("registry");
        // Only the last key asked for is kept, with the root key in decimal.
        Record().RegistryKeyAsked = std::to_string(rootKey) + " " + keyPath + " " + valueName;
        return Record().System.RegistryText;
      },
      [] {
        Ask("caption");
        return Record().System.Caption;
      },
      [](const std::string& text) {
        Ask("upper");
        return AsciiUpper(text);
      },
  };
  return probes;
}

int TimesAsked(const std::string& probe) {
  return static_cast<int>(std::count(Record().Asked.begin(), Record().Asked.end(), probe));
}

OsFacts NtFacts(int major, int minor, int build, const char* csd, std::uint8_t productType,
                std::uint16_t suiteMask) {
  OsFacts facts;
  facts.MajorVersion = major;
  facts.MinorVersion = minor;
  facts.BuildNumber = build;
  facts.PlatformId = 2;
  facts.CsdText = csd;
  facts.SuiteMask = suiteMask;
  facts.ProductType = productType;
  facts.HasExtendedInfo = true;
  facts.FirstQueryMajorVersion = major;
  return facts;
}

// The suite mask, product type and extended-info flag keep the defaults of OsFacts.
OsFacts Win9xFacts(int minor, std::int32_t build, const char* csd) {
  OsFacts facts;
  facts.MajorVersion = 4;
  facts.MinorVersion = minor;
  facts.BuildNumber = build;
  facts.PlatformId = 1;
  facts.CsdText = csd;
  facts.FirstQueryMajorVersion = 4;
  return facts;
}

namespace {

// The outcome is set to EditionCode, and fields not assigned here, such as Native64Bit and
// Metrics, keep their defaults; a test that needs others changes the returned copy before Install.
FakeSystem Preset(const OsFacts& facts, std::int32_t generationCode, std::int32_t editionCode, int caption) {
  FakeSystem system;
  system.Facts = facts;
  system.GenerationCode = generationCode;
  system.Edition = {EditionQueryOutcome::EditionCode, editionCode};
  system.Caption = caption;
  return system;
}

}  // namespace

FakeSystem Windows7UltimateX64() { return Preset(NtFacts(6, 1, 7601, "Service Pack 1", 1, 0x100), 80, 1, 0); }
FakeSystem WindowsXpProX64() { return Preset(NtFacts(5, 2, 3790, "Service Pack 2", 1, 0), 60, 0, 1); }
FakeSystem Server2003Enterprise() { return Preset(NtFacts(5, 2, 3790, "", 3, 0x12), 65, 0, 0); }
FakeSystem Windows8Edition48() { return Preset(NtFacts(6, 2, 9200, "", 1, 0), 90, 48, 0); }
// Windows 9x packs the version into the build's high word: 0x040A is 4.10, and the low word 0x08AE
// is build 2222.
FakeSystem Windows98Se() { return Preset(Win9xFacts(10, 0x040A08AE, "A"), 30, 0, 0); }
