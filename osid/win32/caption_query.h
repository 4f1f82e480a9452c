// Asks WMI for the operating system's caption to tell Windows XP x64 from Server 2003.
#pragma once

#include <string>

#include "platform/system_calls.h"

// 1 when the caption of Win32_OperatingSystem contains "XP" (case-sensitive), else 0.
// Joins the multithreaded apartment for the call and leaves it before returning.
int QueryOsCaption(const ComCalls& calls);

// A new COM string holding the ANSI text; the caller frees it with SysFreeString.
BSTR ToComString(const ComCalls& calls, const char* text);
