// The probe record the program uses, against Wine's real answers: each entry answers as
// the call it wraps, the ANSI upper-casing follows the process's code page, and a failing
// first version query reaches the product type in Wine's own registry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "osid/capabilities.h"
#include "osid/caption_query.h"
#include "osid/registry_reader.h"
#include "osid/system_probes.h"
#include "osid/version_line.h"
#include "osid/version_probes.h"

namespace {

const char* const kProductOptions = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

// Wine's first-boot registry names every prefix a workstation.
const char* const kWineProductType = "WinNT";

std::string RegistryTextDirect(HKEY root, const char* path, const char* name) {
  char text[256] = {};
  DWORD size = sizeof text;
  if (::RegGetValueA(root, path, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return "?";
  return text;
}

// --- UpperCaseAnsi -----------------------------------------------------------------------

TEST(UpperCaseAnsi, FollowsTheAnsiCodePageBeyondAscii) {
  // Wine's default; the letters below have these capitals there and nowhere in ASCII.
  ASSERT_EQ(::GetACP(), 1252u) << "the expected capitals are those of code page 1252";
  const struct {
    const char* Name;
    std::string Text;
    std::string Upper;
  } cases[] = {
      {"ascii", "LanmanNT winnt 09 _[{", "LANMANNT WINNT 09 _[{"},
      {"e acute", "\xE9", "\xC9"},
      {"y diaeresis", "\xFF", "\x9F"},
      {"s caron", "\x9A", "\x8A"},
      {"embedded in a text", "caf\xE9 ServerNT \xFF\x9A!", "CAF\xC9 SERVERNT \x9F\x8A!"},
      {"capitals and signs stay", "\xC9\x9F\x8A\xD7\xF7", "\xC9\x9F\x8A\xD7\xF7"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UpperCaseAnsi(c.Text), c.Upper) << c.Name;
}

// --- The registry fallback through the real calls ----------------------------------------

int g_versionQueries = 0;

BOOL WINAPI FirstQueryFailsGetVersionExA(LPOSVERSIONINFOA info) {
  if (g_versionQueries++ == 0) return FALSE;
  return ::GetVersionExA(info);
}

OsFacts GatherWithFirstQueryFailing() {
  VersionCalls calls = SystemVersionCalls();
  calls.GetVersionExA = FirstQueryFailsGetVersionExA;
  return GatherOsFacts(calls);
}

TEST(SystemOsProbes, FailedFirstQueryNamesTheProductFromWinesRegistry) {
  ASSERT_EQ(RegistryTextDirect(HKEY_LOCAL_MACHINE, kProductOptions, "ProductType"), kWineProductType)
      << "Wine now stores another product type: the expected name changes";
  OsProbes probes = SystemOsProbes();
  probes.GatherOsFacts = GatherWithFirstQueryFailing;
  g_versionQueries = 0;
  EXPECT_EQ(IdentifyOs(probes), "Windows NT Service Pack 5 Workstation x64 0.0.0 ");
  EXPECT_EQ(g_versionQueries, 1);
  EXPECT_EQ(CapabilitiesLine(), "");
}

// --- Each entry of SystemOsProbes against the call it wraps ------------------------------

TEST(SystemOsProbes, VersionFactsAreThoseOfTheVersionQueries) {
  OSVERSIONINFOEXA direct = {};
  direct.dwOSVersionInfoSize = sizeof direct;
  ASSERT_TRUE(::GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&direct)));
  const OsFacts facts = SystemOsProbes().GatherOsFacts();
  EXPECT_EQ(facts.MajorVersion, static_cast<std::int32_t>(direct.dwMajorVersion));
  EXPECT_EQ(facts.MinorVersion, static_cast<std::int32_t>(direct.dwMinorVersion));
  EXPECT_EQ(facts.BuildNumber, static_cast<std::int32_t>(direct.dwBuildNumber));
  EXPECT_EQ(facts.PlatformId, static_cast<std::int32_t>(direct.dwPlatformId));
  EXPECT_EQ(facts.CsdText, direct.szCSDVersion);
  EXPECT_EQ(facts.SuiteMask, direct.wSuiteMask);
  EXPECT_EQ(facts.ProductType, direct.wProductType);
  EXPECT_TRUE(facts.HasExtendedInfo);
  EXPECT_EQ(facts.FirstQueryMajorVersion, static_cast<std::int32_t>(direct.dwMajorVersion));
}

TEST(SystemOsProbes, EachProbeAnswersAsTheCallItWraps) {
  const OsProbes& probes = SystemOsProbes();
  EXPECT_EQ(probes.OsGenerationCode(), OsGenerationCode(SystemVersionCalls()));

  SYSTEM_INFO native = {};
  ::GetNativeSystemInfo(&native);
  EXPECT_EQ(probes.IsNative64Bit(), native.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL ? 1 : 0);

  using GetProductInfoProc = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
  const auto getProductInfo = reinterpret_cast<GetProductInfoProc>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleA("KERNEL32.DLL"), "GetProductInfo")));
  ASSERT_NE(getProductInfo, nullptr);
  DWORD edition = 0;
  getProductInfo(6, 0, 0, 0, &edition);
  const EditionQuery query = probes.QueryEditionCode();
  EXPECT_EQ(query.Outcome, EditionQueryOutcome::EditionCode);
  EXPECT_EQ(query.EditionCode, static_cast<std::int32_t>(edition));

  EXPECT_EQ(probes.QueryOsCaption(), QueryOsCaption(SystemComCalls()));

  const std::string sample = "caf\xE9 \xFF\x9A winnt";
  std::string upper = sample;
  ::CharUpperA(upper.data());
  EXPECT_EQ(probes.UpperCaseAnsi(sample), upper);
}

TEST(SystemOsProbes, MetricsAreAskedByTheGivenIndex) {
  // Indices whose answers differ under the virtual display, so a shifted or fixed index shows.
  const int indices[] = {SM_CXSCREEN, SM_CYSCREEN, SM_CXVSCROLL, SM_CMOUSEBUTTONS, kSmTabletPc, kSmMediaCenter};
  for (const int index : indices) {
    EXPECT_EQ(SystemOsProbes().GetSystemMetrics(index), ::GetSystemMetrics(index)) << "index " << index;
  }
  EXPECT_NE(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
}

TEST(SystemOsProbes, RegistryValueIsReadFromTheGivenRootKeyAndValue) {
  EXPECT_EQ(SystemOsProbes().ReadRegistryValue(kHkeyLocalMachine, kProductOptions, "ProductType"),
            RegistryTextDirect(HKEY_LOCAL_MACHINE, kProductOptions, "ProductType"));

  // A value of this process's own under another root key, beside a second value.
  const std::string path = "Software\\osver-probes-test-" + std::to_string(::GetCurrentProcessId());
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExA(key, "first", 0, REG_SZ, reinterpret_cast<const BYTE*>("one"), 4);
  ::RegSetValueExA(key, "second", 0, REG_SZ, reinterpret_cast<const BYTE*>("two"), 4);
  ::RegCloseKey(key);
  EXPECT_EQ(SystemOsProbes().ReadRegistryValue(0x80000001u, path.c_str(), "second"), "two");
  EXPECT_EQ(SystemOsProbes().ReadRegistryValue(kHkeyLocalMachine, path.c_str(), "second"), "");
  EXPECT_EQ(::RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
}

// --- The call records themselves ---------------------------------------------------------

TEST(SystemCalls, LibraryEntriesLoadLookUpAndRelease) {
  // A library nothing else in this process uses, so its release shows as its unloading.
  const char* const library = "msimg32.dll";
  ASSERT_EQ(::GetModuleHandleA(library), nullptr) << library << " is already loaded: pick another";
  const VersionCalls& calls = SystemVersionCalls();
  const HMODULE module = calls.LoadLibraryA(library);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(::GetModuleHandleA(library), module);
  EXPECT_EQ(calls.GetProcAddress(module, "AlphaBlend"), ::GetProcAddress(module, "AlphaBlend"));
  EXPECT_NE(calls.GetProcAddress(module, "AlphaBlend"), nullptr);
  EXPECT_TRUE(calls.FreeLibrary(module));
  EXPECT_EQ(::GetModuleHandleA(library), nullptr) << "the library is still loaded";
}

TEST(SystemCalls, RegistryEntriesOpenQueryAndClose) {
  const RegistryCalls& calls = SystemRegistryCalls();
  HKEY key = nullptr;
  ASSERT_EQ(calls.RegOpenKeyA(HKEY_LOCAL_MACHINE, kProductOptions, &key), ERROR_SUCCESS);
  DWORD type = REG_NONE;
  char text[32] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(calls.RegQueryValueExA(key, "ProductType", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(text, kWineProductType);
  EXPECT_EQ(calls.RegCloseKey(key), ERROR_SUCCESS);
  // Closed for real: the handle is no longer valid.
  EXPECT_EQ(::RegCloseKey(key), ERROR_INVALID_HANDLE);
}

}  // namespace
