// The entry of OS identification for the program: asks the running Windows.
#pragma once

#include <string>

#include "osid/capabilities.h"

// The OS version line of the running system; fills CapabilitiesLine() on the way.
std::string IdentifyOs();
