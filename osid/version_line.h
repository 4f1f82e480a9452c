// Composes the OS version line from recorded facts and the answers of the probes.
#pragma once

#include <string>

#include "osid/os_probes.h"

// The version line; also builds the capabilities line, except on the Windows 95/98
// update leaves, which end the line early.
std::string IdentifyOs(const OsProbes& probes);

// " 2002", " 2004" or " 2005" for a Media Center version text "5.1.2600.<revision>".
std::string MediaCenterYear(const std::string& versionText);
