#include "platform/system_calls.h"

#include <vector>

const VersionCalls& SystemVersionCalls() {
  static const VersionCalls calls = {
      ::GetVersionExA, ::GetNativeSystemInfo, ::GetSystemMetrics, ::LoadLibraryA, ::GetProcAddress, ::FreeLibrary,
  };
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

std::string UpperCaseAnsi(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  ::CharUpperA(buffer.data());
  return std::string(buffer.data(), text.size());
}
