// The probes against Wine's real answers. Run with --personality=NAME, the Wine version
// setting of the prefix; each row says what Wine claims to be under that name, and the
// expected probe results follow from it by the probes' rules.
#include <gtest/gtest.h>

#include <wbemcli.h>

#include <array>
#include <cstdint>
#include <string>

#include "osid/win32/caption_query.h"
#include "osid/win32/system_probes.h"
#include "osid/win32/version_probes.h"

namespace {

std::string g_personality;

// What Wine 8.0 reports under a personality name, and the probe results that follow.
// ProductType is the wProductType of Wine's record: a 9x program never sees it, but it
// decides the workstation flag of the generation code and GetProductInfo's answer.
struct Personality {
  const char* Name;
  std::int32_t PlatformId;
  std::int32_t Major;
  std::int32_t Minor;
  std::int32_t Build;
  const char* Csd;
  std::uint16_t SuiteMask;
  std::uint8_t ProductType;
  std::int32_t GenerationCode;
  std::int32_t EditionCode;
};

constexpr std::uint8_t kWorkstation = 1;  // VER_NT_WORKSTATION
constexpr std::uint8_t kServer = 3;       // VER_NT_SERVER
constexpr std::uint16_t kSingleUserTs = 0x100;

// Wine's GetProductInfo, asked about 6.0, answers from the product type alone.
constexpr std::int32_t kUltimateN = 28;       // PRODUCT_ULTIMATE_N, workstations
constexpr std::int32_t kStandardServer = 7;   // PRODUCT_STANDARD_SERVER, everything else

// Versions above 6.2 come back as 6.2.9200: the test programs' manifest names no newer
// Windows. Wine 8.0 gives "win7" a server product type and "win2008r2" a workstation one,
// and names no suite for Windows 2000 and the NT releases before it.
constexpr std::array kPersonalities = {
    Personality{"win10", 2, 6, 2, 9200, "", kSingleUserTs, kWorkstation, 90, kUltimateN},
    Personality{"win81", 2, 6, 2, 9200, "", kSingleUserTs, kWorkstation, 90, kUltimateN},
    Personality{"win8", 2, 6, 2, 9200, "", kSingleUserTs, kWorkstation, 90, kUltimateN},
    Personality{"win2008r2", 2, 6, 1, 7601, "Service Pack 1", kSingleUserTs, kWorkstation, 80, kUltimateN},
    Personality{"win7", 2, 6, 1, 7601, "Service Pack 1", kSingleUserTs, kServer, 85, kStandardServer},
    Personality{"win2008", 2, 6, 0, 6002, "Service Pack 2", kSingleUserTs, kServer, 75, kStandardServer},
    Personality{"vista", 2, 6, 0, 6002, "Service Pack 2", kSingleUserTs, kWorkstation, 70, kUltimateN},
    Personality{"win2003", 2, 5, 2, 3790, "Service Pack 2", kSingleUserTs, kServer, 65, kStandardServer},
    Personality{"winxp64", 2, 5, 2, 3790, "Service Pack 2", kSingleUserTs, kWorkstation, 60, kUltimateN},
    Personality{"winxp", 2, 5, 1, 2600, "Service Pack 3", kSingleUserTs, kWorkstation, 60, kUltimateN},
    Personality{"win2k", 2, 5, 0, 2195, "Service Pack 4", 0, kWorkstation, 50, kUltimateN},
    Personality{"nt40", 2, 4, 0, 1381, "Service Pack 6a", 0, kWorkstation, 20, kUltimateN},
    Personality{"nt351", 2, 3, 51, 1057, "Service Pack 5", 0, kWorkstation, 5, kUltimateN},
    // 9x builds carry the version in their high word: 0x040A08AE is 4.10.2222.
    Personality{"winme", 1, 4, 90, 0x45A0BB8, " ", 0, 0, 40, kStandardServer},
    Personality{"win98", 1, 4, 10, 0x40A08AE, " A ", 0, 0, 30, kStandardServer},
    Personality{"win95", 1, 4, 0, 0x40003B6, "", 0, 0, 10, kStandardServer},
};

const Personality* Find(const std::string& name) {
  for (const Personality& personality : kPersonalities) {
    if (name == personality.Name) return &personality;
  }
  return nullptr;
}

// Counting wrappers around the real calls.
int g_getVersionCalls = 0;
int g_loadLibraryCalls = 0;
int g_freeLibraryCalls = 0;

BOOL WINAPI CountingGetVersionExA(LPOSVERSIONINFOA info) {
  ++g_getVersionCalls;
  return ::GetVersionExA(info);
}
HMODULE WINAPI CountingLoadLibraryA(LPCSTR name) {
  ++g_loadLibraryCalls;
  return ::LoadLibraryA(name);
}
BOOL WINAPI CountingFreeLibrary(HMODULE module) {
  ++g_freeLibraryCalls;
  return ::FreeLibrary(module);
}

VersionCalls CountingVersionCalls() {
  g_getVersionCalls = g_loadLibraryCalls = g_freeLibraryCalls = 0;
  VersionCalls calls = SystemVersionCalls();
  calls.GetVersionExA = CountingGetVersionExA;
  calls.LoadLibraryA = CountingLoadLibraryA;
  calls.FreeLibrary = CountingFreeLibrary;
  return calls;
}

class Probes : public testing::Test {
 protected:
  void SetUp() override {
    personality_ = Find(g_personality);
    ASSERT_NE(personality_, nullptr) << "unknown or missing --personality=NAME: \"" << g_personality << "\"";
  }
  const Personality* personality_ = nullptr;
};

TEST_F(Probes, GatherOsFactsReportsThePersonality) {
  const Personality& p = *personality_;
  const bool nt = p.PlatformId == 2;
  const VersionCalls calls = CountingVersionCalls();
  const OsFacts facts = GatherOsFacts(calls);

  EXPECT_EQ(facts.PlatformId, p.PlatformId);
  EXPECT_EQ(facts.MajorVersion, p.Major);
  EXPECT_EQ(facts.MinorVersion, p.Minor);
  EXPECT_EQ(facts.BuildNumber, p.Build);
  EXPECT_EQ(facts.CsdText, p.Csd);
  EXPECT_EQ(facts.SuiteMask, nt ? p.SuiteMask : 0);
  EXPECT_EQ(facts.ProductType, nt ? p.ProductType : 0);
  EXPECT_EQ(facts.HasExtendedInfo, nt);
  EXPECT_EQ(facts.FirstQueryMajorVersion, p.Major);
  EXPECT_EQ(g_getVersionCalls, nt ? 2 : 1);
}

TEST_F(Probes, GenerationCodeFollowsVersionAndProductType) {
  EXPECT_EQ(OsGenerationCode(SystemVersionCalls()), personality_->GenerationCode);
}

TEST_F(Probes, Wine64IsNative64Bit) {
  // Wine runs this 64-bit program on an AMD64 machine under every personality.
  EXPECT_EQ(IsNative64Bit(SystemVersionCalls()), 1);
}

TEST_F(Probes, EditionCodeIsAskedAboutVista) {
  const VersionCalls calls = CountingVersionCalls();
  const EditionQuery query = QueryEditionCode(calls);
  EXPECT_EQ(query.Outcome, EditionQueryOutcome::EditionCode);
  EXPECT_EQ(query.EditionCode, personality_->EditionCode);
  EXPECT_EQ(g_loadLibraryCalls, 1);
  EXPECT_EQ(g_freeLibraryCalls, 1);
}

// The record the program identifies the OS through: each entry must give the personality's own
// answer, which differs from one personality to the next, so no fixed answer passes them all.
TEST_F(Probes, ProgramsProbeRecordAnswersForThePersonality) {
  const Personality& p = *personality_;
  const OsProbes& probes = SystemOsProbes();
  const OsFacts facts = probes.GatherOsFacts();
  EXPECT_EQ(facts.PlatformId, p.PlatformId);
  EXPECT_EQ(facts.MajorVersion, p.Major);
  EXPECT_EQ(facts.MinorVersion, p.Minor);
  EXPECT_EQ(facts.BuildNumber, p.Build);
  EXPECT_EQ(facts.CsdText, p.Csd);
  EXPECT_EQ(probes.OsGenerationCode(), p.GenerationCode);
  const EditionQuery query = probes.QueryEditionCode();
  EXPECT_EQ(query.Outcome, EditionQueryOutcome::EditionCode);
  EXPECT_EQ(query.EditionCode, p.EditionCode);
}

// The real caption query, with counting wrappers around the real COM calls.
int g_coInitializeCalls = 0;
HRESULT g_coInitializeResult = E_FAIL;
int g_coUninitializeCalls = 0;
int g_comStringsAllocated = 0;
int g_comStringsFreed = 0;
HRESULT g_refresherResult = S_OK;

HRESULT WINAPI CountingCoInitializeEx(LPVOID reserved, DWORD apartment) {
  ++g_coInitializeCalls;
  g_coInitializeResult = ::CoInitializeEx(reserved, apartment);
  return g_coInitializeResult;
}
void WINAPI CountingCoUninitialize() {
  ++g_coUninitializeCalls;
  ::CoUninitialize();
}
HRESULT WINAPI RecordingCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                         LPVOID* object) {
  const HRESULT result = ::CoCreateInstance(clsid, outer, context, iid, object);
  if (IsEqualCLSID(clsid, CLSID_WbemRefresher)) g_refresherResult = result;
  return result;
}
BSTR WINAPI CountingSysAllocString(const OLECHAR* text) {
  ++g_comStringsAllocated;
  return ::SysAllocString(text);
}
void WINAPI CountingSysFreeString(BSTR text) {
  ++g_comStringsFreed;
  ::SysFreeString(text);
}

TEST(RealCaptionQuery, WithoutARefresherClassGivesZeroAndLeavesComBalanced) {
  g_coInitializeCalls = g_coUninitializeCalls = g_comStringsAllocated = g_comStringsFreed = 0;
  g_coInitializeResult = E_FAIL;
  g_refresherResult = S_OK;
  ComCalls calls = SystemComCalls();
  calls.CoInitializeEx = CountingCoInitializeEx;
  calls.CoUninitialize = CountingCoUninitialize;
  calls.CoCreateInstance = RecordingCoCreateInstance;
  calls.SysAllocString = CountingSysAllocString;
  calls.SysFreeString = CountingSysFreeString;

  // Wine 8.0 registers no WbemRefresher class, so no caption can be read.
  EXPECT_EQ(QueryOsCaption(calls), 0);
  EXPECT_EQ(g_refresherResult, REGDB_E_CLASSNOTREG) << "Wine now has a refresher: the expected caption changes";
  EXPECT_EQ(g_coInitializeCalls, 1);
  EXPECT_EQ(g_coInitializeResult, S_OK);
  EXPECT_EQ(g_coUninitializeCalls, 1);
  EXPECT_GT(g_comStringsAllocated, 0);  // the namespace at least
  EXPECT_EQ(g_comStringsFreed, g_comStringsAllocated);

  // S_FALSE here would mean the query left the thread in the apartment.
  const HRESULT again = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EXPECT_EQ(again, S_OK);
  if (SUCCEEDED(again)) ::CoUninitialize();
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string flag = "--personality=";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind(flag, 0) == 0) g_personality = argument.substr(flag.size());
  }
  return RUN_ALL_TESTS();
}
