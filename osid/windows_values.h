// Numbers of the Windows SDK that the pure composers need, copied here so that they build
// without a Windows header. osid/win32/windows_values_check.cpp holds each against the SDK,
// so a wrong copy fails the Windows build.
#pragma once

#include <cstdint>

// dwPlatformId of OSVERSIONINFOA.
constexpr std::int32_t kPlatformWin9x = 1;  // VER_PLATFORM_WIN32_WINDOWS
constexpr std::int32_t kPlatformNt = 2;     // VER_PLATFORM_WIN32_NT

// wProductType of OSVERSIONINFOEXA.
constexpr std::uint8_t kVerNtWorkstation = 1;  // VER_NT_WORKSTATION

// Bits of wSuiteMask.
constexpr std::uint16_t kVerSuiteSmallBusiness = 0x0001;            // VER_SUITE_SMALLBUSINESS
constexpr std::uint16_t kVerSuiteEnterprise = 0x0002;               // VER_SUITE_ENTERPRISE
constexpr std::uint16_t kVerSuiteBackOffice = 0x0004;               // VER_SUITE_BACKOFFICE
constexpr std::uint16_t kVerSuiteCommunications = 0x0008;           // VER_SUITE_COMMUNICATIONS
constexpr std::uint16_t kVerSuiteTerminal = 0x0010;                 // VER_SUITE_TERMINAL
constexpr std::uint16_t kVerSuiteSmallBusinessRestricted = 0x0020;  // VER_SUITE_SMALLBUSINESS_RESTRICTED
constexpr std::uint16_t kVerSuiteEmbeddedNt = 0x0040;               // VER_SUITE_EMBEDDEDNT
constexpr std::uint16_t kVerSuiteDatacenter = 0x0080;               // VER_SUITE_DATACENTER
constexpr std::uint16_t kVerSuiteSingleUserTs = 0x0100;             // VER_SUITE_SINGLEUSERTS
constexpr std::uint16_t kVerSuitePersonal = 0x0200;                 // VER_SUITE_PERSONAL
constexpr std::uint16_t kVerSuiteBlade = 0x0400;                    // VER_SUITE_BLADE
constexpr std::uint16_t kVerSuiteEmbeddedRestricted = 0x0800;       // VER_SUITE_EMBEDDED_RESTRICTED
constexpr std::uint16_t kVerSuiteSecurityAppliance = 0x1000;        // VER_SUITE_SECURITY_APPLIANCE
constexpr std::uint16_t kVerSuiteStorageServer = 0x2000;            // VER_SUITE_STORAGE_SERVER
constexpr std::uint16_t kVerSuiteComputeServer = 0x4000;            // VER_SUITE_COMPUTE_SERVER

// GetSystemMetrics indices the version line asks for on Windows XP.
constexpr int kSmTabletPc = 86;     // SM_TABLETPC
constexpr int kSmMediaCenter = 87;  // SM_MEDIACENTER

// Registry value types the registry data conversion tells apart.
constexpr std::uint32_t kRegDword = 4;    // REG_DWORD
constexpr std::uint32_t kRegMultiSz = 7;  // REG_MULTI_SZ

// A predefined registry key as its 32-bit number.
constexpr std::uint32_t kHkeyLocalMachine = 0x80000002u;  // HKEY_LOCAL_MACHINE
