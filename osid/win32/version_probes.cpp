/*
 * Asks Windows for its version, generation, processor architecture and edition through the call
 * table passed in. GatherOsFacts and OsGenerationCode both start with the basic version record and
 * go on to the extended one on NT, but they query independently and share no state.
 * QueryEditionCode looks its function up at run time and reports how far it got, so that its
 * caller can tell a missing library from a missing function.
 */
#include "osid/win32/version_probes.h"

#include <cstddef>
#include <string>

namespace {

constexpr DWORD kVersionInfoSize = 148;          // sizeof(OSVERSIONINFOA)
constexpr DWORD kExtendedVersionInfoSize = 156;  // sizeof(OSVERSIONINFOEXA)
// GetVersionExA recognises the record by its size, so a packing setting that changed the layout
// has to stop the build.
static_assert(sizeof(OSVERSIONINFOA) == kVersionInfoSize);
static_assert(sizeof(OSVERSIONINFOEXA) == kExtendedVersionInfoSize);

using GetProductInfoProc = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);

OSVERSIONINFOA QueryVersion(const VersionCalls& calls, BOOL* succeeded = nullptr) {
  // The record starts zeroed and its size is set before the call, as the function requires. After
  // a failed query the major version reads as 0, which leads NameProduct to the registry.
  OSVERSIONINFOA record = {};
  record.dwOSVersionInfoSize = kVersionInfoSize;
  const BOOL result = calls.GetVersionExA(&record);
  if (succeeded != nullptr) *succeeded = result;
  return record;
}

OSVERSIONINFOEXA QueryExtendedVersion(const VersionCalls& calls, BOOL* succeeded = nullptr) {
  OSVERSIONINFOEXA record = {};
  record.dwOSVersionInfoSize = kExtendedVersionInfoSize;
  const BOOL result = calls.GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&record));
  if (succeeded != nullptr) *succeeded = result;
  return record;
}

// szCSDVersion may fill all 128 bytes without a terminator.
template <std::size_t N>
std::string CsdTextOf(const CHAR (&csd)[N]) {
  // The length is bounded by the array, so a completely filled field is read to its end and no
  // further.
  std::size_t length = 0;
  while (length < N && csd[length] != '\0') ++length;
  return std::string(csd, length);
}

template <typename Record>
void TakeVersionNumbers(const Record& record, OsFacts& facts) {
  facts.MajorVersion = static_cast<std::int32_t>(record.dwMajorVersion);
  facts.MinorVersion = static_cast<std::int32_t>(record.dwMinorVersion);
  facts.BuildNumber = static_cast<std::int32_t>(record.dwBuildNumber);
  facts.PlatformId = static_cast<std::int32_t>(record.dwPlatformId);
  facts.CsdText = CsdTextOf(record.szCSDVersion);
}

}  // namespace

OsFacts GatherOsFacts(const VersionCalls& calls) {
  OsFacts facts;
  const OSVERSIONINFOA first = QueryVersion(calls);
  // On other platforms the suite mask and product type stay 0 and HasExtendedInfo stays false.
  if (first.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    // Taken whole from the extended record even when that query fails.
    const OSVERSIONINFOEXA extended = QueryExtendedVersion(calls);
    TakeVersionNumbers(extended, facts);
    facts.SuiteMask = extended.wSuiteMask;
    facts.ProductType = extended.wProductType;
    facts.HasExtendedInfo = true;
  } else {
    TakeVersionNumbers(first, facts);
  }
  // Taken from the first record even on NT, where the other numbers come from the extended one,
  // because the registry fallback depends on the first query.
  facts.FirstQueryMajorVersion = static_cast<std::int32_t>(first.dwMajorVersion);
  return facts;
}

std::int32_t OsGenerationCode(const VersionCalls& calls) {
  // This code matches no row of the generation table in the version line, so the name chosen there
  // stays.
  constexpr std::int32_t kOther = 200;
  BOOL succeeded = FALSE;
  const OSVERSIONINFOA version = QueryVersion(calls, &succeeded);
  if (!succeeded) return kOther;

  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    switch (version.dwMinorVersion) {
      case 0: return 10;
      case 10: return 30;
      case 90: return 40;
      default: return kOther;
    }
  }
  if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) return kOther;

  BOOL extendedSucceeded = FALSE;
  const OSVERSIONINFOEXA extended = QueryExtendedVersion(calls, &extendedSucceeded);
  // When the extended query fails the system counts as a server: 6.1 then gives 85 instead of 80.
  const bool workstation = extendedSucceeded && extended.wProductType == VER_NT_WORKSTATION;
  // The version numbers come from the first record, the workstation flag from the second.
  const DWORD major = version.dwMajorVersion;
  const DWORD minor = version.dwMinorVersion;
  if (major == 3) return 5;
  if (major == 4) return 20;
  if (major == 5 && minor == 0) return 50;
  if (major == 5 && minor == 1) return 60;
  // A 5.2 workstation shares code 60 with 5.1.
  if (major == 5 && minor == 2) return workstation ? 60 : 65;
  if (major == 6 && minor == 0) return workstation ? 70 : 75;
  if (major == 6 && minor == 1) return workstation ? 80 : 85;
  if (major == 6 && minor == 2) return workstation ? 90 : 95;
  return kOther;
}

int IsNative64Bit(const VersionCalls& calls) {
  SYSTEM_INFO info = {};
  calls.GetNativeSystemInfo(&info);
  // Anything but 32-bit x86 gives 1, so ARM64 does as well. The native query is needed because
  // GetSystemInfo describes the emulated processor to a 32-bit process on 64-bit Windows.
  return info.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL ? 1 : 0;
}

EditionQuery QueryEditionCode(const VersionCalls& calls) {
  EditionQuery query;
  const HMODULE kernel = calls.LoadLibraryA("KERNEL32.DLL");
  if (kernel == nullptr) {
    query.Outcome = EditionQueryOutcome::LibraryUnavailable;
    return query;
  }
  // GetProductInfo exists from Vista on; a direct import would keep the program from starting on
  // older systems.
  const auto getProductInfo = reinterpret_cast<GetProductInfoProc>(
      reinterpret_cast<void (*)()>(calls.GetProcAddress(kernel, "GetProductInfo")));
  if (getProductInfo == nullptr) {
    query.Outcome = EditionQueryOutcome::FunctionUnavailable;
  } else {
    // Always asked as Vista RTM; the answer is the edition of the running system.
    DWORD edition = 0;
    // An edition still 0 after the call becomes " Unknown Edition (0)" in Nt6EditionSuffix.
    getProductInfo(6, 0, 0, 0, &edition);
    query.Outcome = EditionQueryOutcome::EditionCode;
    query.EditionCode = static_cast<std::int32_t>(edition);
  }
  // Reached with or without the function, so a successful LoadLibraryA is matched by one
  // FreeLibrary.
  calls.FreeLibrary(kernel);
  return query;
}
