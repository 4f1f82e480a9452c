#include "osid/win32/registry_reader.h"

#include <algorithm>
#include <vector>

#include "osid/registry_data.h"

std::string ReadRegistryValue(const RegistryCalls& calls, std::uint32_t rootKey, const char* keyPath,
                              const char* valueName) {
  // Predefined keys are 32-bit numbers sign-extended to the 64-bit handle.
  const auto root = reinterpret_cast<HKEY>(static_cast<INT_PTR>(static_cast<std::int32_t>(rootKey)));
  HKEY key = nullptr;
  calls.RegOpenKeyA(root, keyPath, &key);

  DWORD type = 0;
  DWORD size = 0;
  calls.RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size);
  // An empty value still gets a buffer, queried with a size of 0.
  std::vector<BYTE> data(size > 0 ? size : 2, 0);
  const LSTATUS status = calls.RegQueryValueExA(key, valueName, nullptr, &type, data.data(), &size);
  if (key != nullptr) calls.RegCloseKey(key);

  if (status != ERROR_SUCCESS) return std::string();
  // A value that grew since the size query fails with ERROR_MORE_DATA above; the bound is
  // kept anyway so a misreported size can never walk past the buffer.
  return RegistryDataToText(type, data.data(), std::min<std::size_t>(size, data.size()));
}
