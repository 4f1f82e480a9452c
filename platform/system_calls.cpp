/*
 * Fills the call records with the real Win32 functions, each on its first request, and returns
 * references that stay valid while the program runs.
 */
#include "platform/system_calls.h"

const VersionCalls& SystemVersionCalls() {
  // Entries are matched by position, so their order must follow the fields of VersionCalls.
  static const VersionCalls calls = {
      ::GetVersionExA, ::GetNativeSystemInfo, ::GetSystemMetrics, ::LoadLibraryA, ::GetProcAddress, ::FreeLibrary,
  };
  return calls;
}

const TextCalls& SystemTextCalls() {
  static const TextCalls calls = {::CharUpperA};
  return calls;
}

const RegistryCalls& SystemRegistryCalls() {
  static const RegistryCalls calls = {::RegOpenKeyA, ::RegQueryValueExA, ::RegCloseKey};
  return calls;
}

const ComCalls& SystemComCalls() {
  static const ComCalls calls = {
      ::CoInitializeEx, ::CoInitializeSecurity, ::CoCreateInstance, ::CoSetProxyBlanket,
      ::CoUninitialize, ::SysAllocString,       ::SysFreeString,    ::MultiByteToWideChar,
  };
  return calls;
}
