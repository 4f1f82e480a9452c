/*
 * Reads the Windows caption through WMI and looks for "XP" in it. QueryOsCaption sets up COM,
 * QueryCaptionText connects to the namespace and puts an enumerator into a refresher, and
 * ReadLastCaption fetches the objects and narrows their text. The order matters: the enumerator is
 * added before the refresh and read after it, and the interfaces are released before COM is left.
 * HRESULTs are mostly not inspected; a pointer still null after a call marks the failure instead.
 */
#include "osid/win32/caption_query.h"

#include <wbemcli.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "osid/text.h"
#include "osid/wide_text.h"

namespace {

constexpr ULONG kObjectSlotCount = 301;
// Counted in bytes, as ReadPropertyValue expects; the buffer therefore holds 250 UTF-16 units.
constexpr long kCaptionBufferBytes = 500;

// The deleter keeps a pointer to the call table, so the table must outlive the string.
struct ComStringFree {
  const ComCalls* Calls;
  void operator()(OLECHAR* text) const { Calls->SysFreeString(text); }
};
using ComString = std::unique_ptr<OLECHAR, ComStringFree>;

ComString MakeComString(const ComCalls& calls, const char* text) {
  return ComString(ToComString(calls, text), ComStringFree{&calls});
}

template <typename Interface>
void Release(Interface*& object) {
  // Clearing the pointer makes a second Release on the same variable do nothing.
  if (object != nullptr) object->Release();
  object = nullptr;
}

// WMI has to impersonate the caller to answer, so the proxy is raised to that level; the process
// default set in QueryOsCaption is just identify.
void SetBlanket(const ComCalls& calls, IUnknown* proxy) {
  calls.CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

// The caption of the last object the enumerator hands back. The buffer is cleared only
// once, so an object whose read fails yields whatever the previous read left there.
std::string ReadLastCaption(const ComCalls& calls, IWbemHiPerfEnum* enumerator) {
  std::array<IWbemObjectAccess*, kObjectSlotCount> objectSlots = {};
  ULONG count = 0;
  enumerator->GetObjects(0, kObjectSlotCount, objectSlots.data(), &count);
  if (count == 0) return std::string();

  long propertyHandle = 0;
  // One handle serves the whole loop, since the objects are of the one class that was added to the
  // refresher.
  if (objectSlots[0] != nullptr) {
    const ComString property = MakeComString(calls, "Caption");
    objectSlots[0]->GetPropertyHandle(property.get(), nullptr, &propertyHandle);
  }

  std::array<char16_t, kCaptionBufferBytes / sizeof(char16_t)> captionBuffer = {};
  std::string caption;
  // The reported count is capped so that the loop stays inside the slot array.
  const ULONG visited = count < kObjectSlotCount ? count : kObjectSlotCount;
  for (ULONG slot = 0; slot < visited; ++slot) {
    IWbemObjectAccess*& object = objectSlots[slot];
    if (object == nullptr) continue;
    long bytesRead = 0;
    object->ReadPropertyValue(propertyHandle, kCaptionBufferBytes, &bytesRead,
                              reinterpret_cast<byte*>(captionBuffer.data()));
    caption = WideToNarrow(captionBuffer.data(), captionBuffer.size());
    Release(object);
  }
  return caption;
}

// Connects, builds a refresher over Win32_OperatingSystem and reads the captions. An
// interface that cannot be had skips only the steps that need it; the rest still run,
// and whatever was obtained is released.
std::string QueryCaptionText(const ComCalls& calls) {
  IWbemLocator* locator = nullptr;
  calls.CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                         reinterpret_cast<void**>(&locator));
  IWbemServices* services = nullptr;
  if (locator != nullptr) {
    const ComString wmiNamespace = MakeComString(calls, "root\\cimv2");
    locator->ConnectServer(wmiNamespace.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  }

  if (services != nullptr) {
    // COM keeps the security settings of a proxy's IUnknown apart from those of its other
    // interfaces, so it gets a blanket of its own.
    IUnknown* servicesUnknown = nullptr;
    services->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&servicesUnknown));
    SetBlanket(calls, services);
    if (servicesUnknown != nullptr) {
      SetBlanket(calls, servicesUnknown);
      Release(servicesUnknown);
    }
  }

  IWbemRefresher* refresher = nullptr;
  calls.CoCreateInstance(CLSID_WbemRefresher, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemRefresher,
                         reinterpret_cast<void**>(&refresher));
  IWbemConfigureRefresher* configurator = nullptr;
  if (refresher != nullptr) {
    refresher->QueryInterface(IID_IWbemConfigureRefresher, reinterpret_cast<void**>(&configurator));
  }
  IWbemHiPerfEnum* enumerator = nullptr;
  if (configurator != nullptr) {
    if (services != nullptr) {
      const ComString className = MakeComString(calls, "Win32_OperatingSystem");
      long enumeratorId = 0;
      configurator->AddEnum(services, className.get(), 0, nullptr, &enumerator, &enumeratorId);
    }
    Release(configurator);
  }

  // The enumerator holds no objects until the refresher has run, so this has to stand between
  // AddEnum and GetObjects.
  if (refresher != nullptr) refresher->Refresh(0);
  std::string caption;
  if (enumerator != nullptr) caption = ReadLastCaption(calls, enumerator);

  Release(enumerator);
  Release(refresher);
  Release(services);
  Release(locator);
  return caption;
}

}  // namespace

BSTR ToComString(const ComCalls& calls, const char* text) {
  // A length of -1 counts the terminator: "XP" needs 3. The second call passes strlen, 2, and
  // writes two units into a buffer of four.
  const int needed = calls.MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  const int capacity = needed > 0 ? needed : 0;
  // Zero-filled, so the terminator is there even though the second call writes none.
  std::vector<WCHAR> buffer(static_cast<std::size_t>(capacity) + 1, 0);
  if (capacity > 0) {
    calls.MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(std::strlen(text)), buffer.data(), capacity);
  }
  // SysAllocString copies the text, so the vector may go out of scope.
  return calls.SysAllocString(buffer.data());
}

int QueryOsCaption(const ComCalls& calls) {
  // A thread already in another apartment gets RPC_E_CHANGED_MODE and must keep its COM.
  const bool joinedApartment = SUCCEEDED(calls.CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  // Process-wide security can be set once; a later call gets RPC_E_TOO_LATE. The result is
  // ignored, so the query goes on with the settings in force.
  calls.CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IDENTIFY,
                             nullptr, EOAC_NONE, nullptr);
  const std::string caption = QueryCaptionText(calls);
  // Leaving is paired with a successful join, S_FALSE included, because both add to COM's count
  // for this thread.
  if (joinedApartment) calls.CoUninitialize();
  // A failed query gives an empty caption and so 0, the same answer as a caption without "XP".
  return FindText(caption, "XP") > 0 ? 1 : 0;
}
