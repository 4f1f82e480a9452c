/*
 * Connects the version line to the running Windows: each probe forwards to its reader with the
 * matching system call table, and IdentifyOs passes the finished record to the composer.
 */
#include "osid/win32/system_probes.h"

#include "osid/version_line.h"
#include "osid/win32/caption_query.h"
#include "osid/win32/registry_reader.h"
#include "osid/win32/version_probes.h"
#include "platform/ansi_text.h"

const OsProbes& SystemOsProbes() {
  // The entries are positional and must follow the field order of OsProbes. The lambdas capture
  // nothing, which lets them convert to plain function pointers.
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
      [](const std::string& text) { return UpperCaseAnsi(SystemTextCalls(), text); },
  };
  return probes;
}

std::string IdentifyOs() { return IdentifyOs(SystemOsProbes()); }
