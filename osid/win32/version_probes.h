// The version probes, asked of Windows through the calls in `calls`.
#pragma once

#include <cstdint>

#include "osid/os_facts.h"
#include "platform/system_calls.h"

// One GetVersionExA, and the extended one as well on NT.
OsFacts GatherOsFacts(const VersionCalls& calls);

// Classifies platform, version and workstation flag: 5 to 95, 200 for anything else.
std::int32_t OsGenerationCode(const VersionCalls& calls);

// 1 when the native processor architecture is not x86.
int IsNative64Bit(const VersionCalls& calls);

// GetProductInfo, looked up at run time because systems before Vista lack it.
EditionQuery QueryEditionCode(const VersionCalls& calls);
