// The probe record that asks the running Windows.
#pragma once

#include <string>

#include "osid/os_probes.h"

const OsProbes& SystemOsProbes();

// The program's entry of OS identification: the OS version line of the running system,
// asked through SystemOsProbes(); fills CapabilitiesLine() on the way.
std::string IdentifyOs();
