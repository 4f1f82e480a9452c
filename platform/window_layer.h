// A small native window layer over USER32, GDI32 and COMCTL32: one top-level window,
// static labels inside it, and a blocking wait for the next event.
#pragma once

#include <cstdint>

struct HWND__;  // NOLINT(bugprone-reserved-identifier): Windows' own name for it; this header needs no windows.h
using WindowHandle = HWND__*;

struct WindowCalls;  // platform/window_calls.h

// The real Win32 calls.
const WindowCalls& SystemWindowCalls();

// The style of a window with a fixed frame: a title bar, a system menu and a minimize box,
// but no sizing border and no maximize box. window_layer.cpp checks the number.
constexpr std::uint32_t kFixedFrameWindowStyle = 0xCA0000;  // WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX

// The event code of a close request: the number of WM_CLOSE, which window_layer.cpp checks.
constexpr int kCloseEvent = 16;

// Loads the class icon and cursor, takes the stock GUI font for labels and registers
// the common control classes. Call once before OpenMainWindow. Every later operation
// makes its Win32 calls through `calls`, which must outlive the layer's use.
void PrepareWindowLayer(const WindowCalls& calls);

// Registers the class "WindowClass_<number>" and opens and shows a window whose client
// area is `clientWidth` by `clientHeight`. Later labels go into it. 0 on failure.
WindowHandle OpenMainWindow(std::int64_t windowNumber, int x, int y, int clientWidth, int clientHeight,
                            const char* title, std::uint32_t style);

// A left-aligned "Static" label with control id `labelNumber`; a null text is empty.
WindowHandle AddTextLabel(int labelNumber, int x, int y, int width, int height, const char* text);

// The oldest queued event, or else the number of the next message, which is dispatched.
// Blocks in GetMessageA while nothing is queued.
int WaitForEvent();

// Destroys the main window with its labels, unregisters its class, drops queued events.
void CloseAllWindows();

// Releases what PrepareWindowLayer took.
void ReleaseWindowLayer();
