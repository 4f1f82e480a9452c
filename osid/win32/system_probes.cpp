#include "osid/system_probes.h"

#include "osid/caption_query.h"
#include "osid/identify_os.h"
#include "osid/registry_reader.h"
#include "osid/version_line.h"
#include "osid/version_probes.h"

const OsProbes& SystemOsProbes() {
  static const OsProbes probes = {
      [] { return GatherOsFacts(SystemVersionCalls()); },
      [] { return OsGenerationCode(SystemVersionCalls()); },
      [] { return IsNative64Bit(SystemVersionCalls()); },
      [] { return QueryEditionCode(SystemVersionCalls()); },
      [](int index) { return SystemVersionCalls().GetSystemMetrics(index); },
      [](std::uint32_t rootKey, const char* keyPath, const char* valueName) {
        return ReadRegistryValue(SystemRegistryCalls(), rootKey, keyPath, valueName);
      },
      [] { return QueryOsCaption(SystemComCalls()); },
      [](const std::string& text) { return UpperCaseAnsi(text); },
  };
  return probes;
}

std::string IdentifyOs() { return IdentifyOs(SystemOsProbes()); }
