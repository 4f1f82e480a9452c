// Reads one registry value as text, whatever its type.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system_calls.h"

// `rootKey` is a predefined key as its 32-bit number (0x80000002 for HKEY_LOCAL_MACHINE).
// Every failure gives the empty text; only the data query's status decides.
std::string ReadRegistryValue(const RegistryCalls& calls, std::uint32_t rootKey, const char* keyPath,
                              const char* valueName);
