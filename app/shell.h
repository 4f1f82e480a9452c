// The application shell from start-up to shut-down: the main window, its four labels,
// one identification of the OS and the event loop.
#pragma once

#include <cstdint>
#include <string>

struct WindowCalls;  // platform/window_calls.h

// Runs the window through `windowCalls` and identifies the OS with `identifyOs`, once,
// only when the window opened. Returns the exit code for the process: 0, also when the
// window cannot be opened.
std::uint32_t RunShell(const WindowCalls& windowCalls, std::string (*identifyOs)());
