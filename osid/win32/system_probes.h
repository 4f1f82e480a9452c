// The probe record that asks the running Windows.
#pragma once

#include "osid/os_facts.h"

const OsProbes& SystemOsProbes();
