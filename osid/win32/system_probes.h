// The probe record that asks the running Windows, and the program's entry of OS
// identification built on it.
#pragma once

#include <string>

#include "osid/os_probes.h"

const OsProbes& SystemOsProbes();

// The OS version line of the running system; fills CapabilitiesLine() on the way.
std::string IdentifyOs();
