// The Win32 calls OS identification makes, as records of plain function pointers.
// The product uses the System* records; tests hand in copies with calls replaced to
// inject failures.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

struct VersionCalls {
  // The caller sets dwOSVersionInfoSize first; it tells Windows whether the plain or the extended
  // structure was passed.
  BOOL(WINAPI* GetVersionExA)(LPOSVERSIONINFOA info);
  void(WINAPI* GetNativeSystemInfo)(LPSYSTEM_INFO info);
  int(WINAPI* GetSystemMetrics)(int index);
  HMODULE(WINAPI* LoadLibraryA)(LPCSTR name);
  // Null when the module lacks the export; otherwise the result must be cast to the function's
  // real type before the call.
  FARPROC(WINAPI* GetProcAddress)(HMODULE module, LPCSTR name);
  // Balances one successful LoadLibraryA; pointers looked up in the module must not be used
  // afterwards.
  BOOL(WINAPI* FreeLibrary)(HMODULE module);
};

// The text services of the ANSI code page that naming the product needs.
struct TextCalls {
  LPSTR(WINAPI* CharUpperA)(LPSTR text);
};

// These calls return their error code directly instead of setting GetLastError, and each opened
// key needs one RegCloseKey.
struct RegistryCalls {
  LSTATUS(WINAPI* RegOpenKeyA)(HKEY root, LPCSTR path, PHKEY key);
  // `size` goes in as the buffer's capacity in bytes and comes out as the data's length; string
  // data may lack its terminating null.
  LSTATUS(WINAPI* RegQueryValueExA)(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD size);
  LSTATUS(WINAPI* RegCloseKey)(HKEY key);
};

// A successful CoInitializeEx, S_FALSE included, must be balanced by CoUninitialize on the same
// thread, after the interfaces obtained there are released.
struct ComCalls {
  HRESULT(WINAPI* CoInitializeEx)(LPVOID reserved, DWORD apartment);
  HRESULT(WINAPI* CoInitializeSecurity)(PSECURITY_DESCRIPTOR descriptor, LONG authServiceCount,
                                        SOLE_AUTHENTICATION_SERVICE* authServices, void* reserved1,
                                        DWORD authnLevel, DWORD impLevel, void* authList, DWORD capabilities,
                                        void* reserved3);
  HRESULT(WINAPI* CoCreateInstance)(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);
  HRESULT(WINAPI* CoSetProxyBlanket)(IUnknown* proxy, DWORD authnService, DWORD authzService,
                                     OLECHAR* serverPrincipalName, DWORD authnLevel, DWORD impLevel,
                                     RPC_AUTH_IDENTITY_HANDLE authInfo, DWORD capabilities);
  void(WINAPI* CoUninitialize)();
  // Null when memory runs out; the caller frees the string with SysFreeString.
  BSTR(WINAPI* SysAllocString)(const OLECHAR* text);
  void(WINAPI* SysFreeString)(BSTR text);
  int(WINAPI* MultiByteToWideChar)(UINT codePage, DWORD flags, LPCCH text, int length, LPWSTR wide,
                                   int capacity);
};

const VersionCalls& SystemVersionCalls();
const TextCalls& SystemTextCalls();
const RegistryCalls& SystemRegistryCalls();
const ComCalls& SystemComCalls();
