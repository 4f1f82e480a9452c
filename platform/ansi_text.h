// Text services of the system's ANSI code page, reached through the call records.
#pragma once

#include <string>

#include "platform/system_calls.h"

// The system's ANSI case mapping (CharUpperA) applied to a copy of the text.
std::string UpperCaseAnsi(const TextCalls& calls, const std::string& text);
