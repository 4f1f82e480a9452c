// The Win32 calls the window layer makes, as a record of plain function pointers.
// The product uses SystemWindowCalls(); tests hand in a copy with calls replaced, to
// make window creation fail and to see what the layer asked for.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>

struct WindowCalls {
  HMODULE(WINAPI* GetModuleHandleA)(LPCSTR name);
  HICON(WINAPI* LoadIconA)(HINSTANCE instance, LPCSTR name);
  HCURSOR(WINAPI* LoadCursorA)(HINSTANCE instance, LPCSTR name);
  HGDIOBJ(WINAPI* GetStockObject)(int object);
  BOOL(WINAPI* InitCommonControlsEx)(const INITCOMMONCONTROLSEX* controls);
  ATOM(WINAPI* RegisterClassA)(const WNDCLASSA* windowClass);
  BOOL(WINAPI* UnregisterClassA)(LPCSTR className, HINSTANCE instance);
  BOOL(WINAPI* AdjustWindowRectEx)(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
  HWND(WINAPI* CreateWindowExA)(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                                int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
  BOOL(WINAPI* ShowWindow)(HWND window, int command);
  LONG_PTR(WINAPI* SetWindowLongPtrA)(HWND window, int index, LONG_PTR value);
  LRESULT(WINAPI* SendMessageA)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL(WINAPI* GetMessageA)(LPMSG message, HWND window, UINT first, UINT last);
  BOOL(WINAPI* TranslateMessage)(const MSG* message);
  LRESULT(WINAPI* DispatchMessageA)(const MSG* message);
  LRESULT(WINAPI* DefWindowProcA)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL(WINAPI* DestroyWindow)(HWND window);
};
