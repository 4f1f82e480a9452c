// The capabilities line: names of the product suites Windows reports.
#pragma once

#include <cstdint>
#include <string>

// The names of the set suite bits in ascending bit order, joined by ", ".
std::string ComposeCapabilitiesLine(std::uint16_t suiteMask);

// Stores ComposeCapabilitiesLine(suiteMask) as the process's capabilities line.
void BuildCapabilitiesLine(std::uint16_t suiteMask);

// Empty until BuildCapabilitiesLine has run.
const std::string& CapabilitiesLine();
