// Holds every number osid/windows_values.h copies against the SDK's own definition, so a
// wrong copy fails the build. Nothing here is linked into the program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string_view>

#include "osid/windows_values.h"

static_assert(kPlatformWin9x == VER_PLATFORM_WIN32_WINDOWS);
static_assert(kPlatformNt == VER_PLATFORM_WIN32_NT);

static_assert(kVerNtWorkstation == VER_NT_WORKSTATION);

static_assert(kVerSuiteSmallBusiness == VER_SUITE_SMALLBUSINESS);
static_assert(kVerSuiteEnterprise == VER_SUITE_ENTERPRISE);
static_assert(kVerSuiteBackOffice == VER_SUITE_BACKOFFICE);
static_assert(kVerSuiteCommunications == VER_SUITE_COMMUNICATIONS);
static_assert(kVerSuiteTerminal == VER_SUITE_TERMINAL);
static_assert(kVerSuiteSmallBusinessRestricted == VER_SUITE_SMALLBUSINESS_RESTRICTED);
static_assert(kVerSuiteEmbeddedNt == VER_SUITE_EMBEDDEDNT);
static_assert(kVerSuiteDatacenter == VER_SUITE_DATACENTER);
static_assert(kVerSuiteSingleUserTs == VER_SUITE_SINGLEUSERTS);
static_assert(kVerSuitePersonal == VER_SUITE_PERSONAL);
static_assert(kVerSuiteBlade == VER_SUITE_BLADE);
static_assert(kVerSuiteEmbeddedRestricted == VER_SUITE_EMBEDDED_RESTRICTED);
static_assert(kVerSuiteSecurityAppliance == VER_SUITE_SECURITY_APPLIANCE);
static_assert(kVerSuiteStorageServer == VER_SUITE_STORAGE_SERVER);
static_assert(kVerSuiteComputeServer == VER_SUITE_COMPUTE_SERVER);

static_assert(kSmTabletPc == SM_TABLETPC);
static_assert(kSmMediaCenter == SM_MEDIACENTER);

static_assert(kRegDword == REG_DWORD);
static_assert(kRegMultiSz == REG_MULTI_SZ);

namespace {

// The number after the last "0x" of a macro's spelling.
constexpr std::uint64_t LastHexNumberIn(std::string_view spelling) {
  const std::size_t prefix = spelling.rfind("0x");
  std::uint64_t value = 0;
  for (std::size_t at = prefix == std::string_view::npos ? spelling.size() : prefix + 2; at < spelling.size(); ++at) {
    const char c = spelling[at];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

// HKEY_LOCAL_MACHINE casts its number to a pointer, which no constant expression may
// evaluate; the macro's spelling ("((HKEY) (ULONG_PTR)((LONG)0x80000002))") still holds
// the number, so that is read instead.
#define OSVER_SPELLING_OF(...) #__VA_ARGS__
#define OSVER_SPELLING(macro) OSVER_SPELLING_OF(macro)
static_assert(LastHexNumberIn(OSVER_SPELLING(HKEY_LOCAL_MACHINE)) == kHkeyLocalMachine);
