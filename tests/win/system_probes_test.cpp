// The probe record the program uses, against Wine's real answers: each entry answers as
// the call it wraps, the ANSI upper-casing follows the process's code page, and a failing
// first version query reaches the product type in Wine's own registry. The 64-bit and
// caption probes meet a native architecture and a WMI refresher of the test's choosing.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "osid/capabilities.h"
#include "osid/version_line.h"
#include "osid/win32/registry_reader.h"
#include "osid/win32/system_probes.h"
#include "osid/win32/version_probes.h"
#include "osid/windows_values.h"
#include "platform/ansi_text.h"
#include "tests/win/wmi_stubs.h"

namespace {

const char* const kProductOptions = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

// Wine's first-boot registry names every prefix a workstation.
const char* const kWineProductType = "WinNT";

std::string RegistryTextDirect(HKEY root, const char* path, const char* name) {
  char text[256] = {};
  DWORD size = sizeof text;
  if (::RegGetValueA(root, path, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return "?";
  return text;
}

// --- UpperCaseAnsi -----------------------------------------------------------------------

TEST(UpperCaseAnsi, FollowsTheAnsiCodePageBeyondAscii) {
  // Wine's default; the letters below have these capitals there and nowhere in ASCII.
  ASSERT_EQ(::GetACP(), 1252u) << "the expected capitals are those of code page 1252";
  const struct {
    const char* Name;
    std::string Text;
    std::string Upper;
  } cases[] = {
      {"ascii", "LanmanNT winnt 09 _[{", "LANMANNT WINNT 09 _[{"},
      {"e acute", "\xE9", "\xC9"},
      {"y diaeresis", "\xFF", "\x9F"},
      {"s caron", "\x9A", "\x8A"},
      {"embedded in a text", "caf\xE9 ServerNT \xFF\x9A!", "CAF\xC9 SERVERNT \x9F\x8A!"},
      {"capitals and signs stay", "\xC9\x9F\x8A\xD7\xF7", "\xC9\x9F\x8A\xD7\xF7"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UpperCaseAnsi(SystemTextCalls(), c.Text), c.Upper) << c.Name;
}

// --- The registry fallback through the real calls ----------------------------------------

int g_versionQueries = 0;

BOOL WINAPI FirstQueryFailsGetVersionExA(LPOSVERSIONINFOA info) {
  if (g_versionQueries++ == 0) return FALSE;
  return ::GetVersionExA(info);
}

OsFacts GatherWithFirstQueryFailing() {
  VersionCalls calls = SystemVersionCalls();
  calls.GetVersionExA = FirstQueryFailsGetVersionExA;
  return GatherOsFacts(calls);
}

TEST(SystemOsProbes, FailedFirstQueryNamesTheProductFromWinesRegistry) {
  ASSERT_EQ(RegistryTextDirect(HKEY_LOCAL_MACHINE, kProductOptions, "ProductType"), kWineProductType)
      << "Wine now stores another product type: the expected name changes";
  OsProbes probes = SystemOsProbes();
  probes.GatherOsFacts = GatherWithFirstQueryFailing;
  g_versionQueries = 0;
  EXPECT_EQ(IdentifyOs(probes), "Windows NT Service Pack 5 Workstation x64 0.0.0 ");
  EXPECT_EQ(g_versionQueries, 1);
  EXPECT_EQ(CapabilitiesLine(), "");
}

// --- Each entry of SystemOsProbes against the call it wraps ------------------------------

TEST(SystemOsProbes, VersionFactsAreThoseOfTheVersionQueries) {
  OSVERSIONINFOEXA direct = {};
  direct.dwOSVersionInfoSize = sizeof direct;
  ASSERT_TRUE(::GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&direct)));
  const OsFacts facts = SystemOsProbes().GatherOsFacts();
  EXPECT_EQ(facts.MajorVersion, static_cast<std::int32_t>(direct.dwMajorVersion));
  EXPECT_EQ(facts.MinorVersion, static_cast<std::int32_t>(direct.dwMinorVersion));
  EXPECT_EQ(facts.BuildNumber, static_cast<std::int32_t>(direct.dwBuildNumber));
  EXPECT_EQ(facts.PlatformId, static_cast<std::int32_t>(direct.dwPlatformId));
  EXPECT_EQ(facts.CsdText, direct.szCSDVersion);
  EXPECT_EQ(facts.SuiteMask, direct.wSuiteMask);
  EXPECT_EQ(facts.ProductType, direct.wProductType);
  EXPECT_TRUE(facts.HasExtendedInfo);
  EXPECT_EQ(facts.FirstQueryMajorVersion, static_cast<std::int32_t>(direct.dwMajorVersion));
}

TEST(SystemOsProbes, EachProbeAnswersAsTheCallItWraps) {
  const OsProbes& probes = SystemOsProbes();
  EXPECT_EQ(probes.OsGenerationCode(), OsGenerationCode(SystemVersionCalls()));

  using GetProductInfoProc = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
  const auto getProductInfo = reinterpret_cast<GetProductInfoProc>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleA("KERNEL32.DLL"), "GetProductInfo")));
  ASSERT_NE(getProductInfo, nullptr);
  DWORD edition = 0;
  getProductInfo(6, 0, 0, 0, &edition);
  const EditionQuery query = probes.QueryEditionCode();
  EXPECT_EQ(query.Outcome, EditionQueryOutcome::EditionCode);
  EXPECT_EQ(query.EditionCode, static_cast<std::int32_t>(edition));

  const std::string sample = "caf\xE9 \xFF\x9A winnt";
  std::string upper = sample;
  ::CharUpperA(upper.data());
  EXPECT_EQ(probes.UpperCaseAnsi(sample), upper);
}

// --- The 64-bit probe against a native system information of the test's choosing -----

WORD g_nativeArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;

void WINAPI ChosenNativeSystemInfo(LPSYSTEM_INFO info) {
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = g_nativeArchitecture;
}

// mov rax, imm64; jmp rax
constexpr std::size_t kJumpBytes = 12;
using CodeBytes = std::array<unsigned char, kJumpBytes>;

void WriteCode(void* at, const CodeBytes& code) {
  DWORD protection = 0;
  ASSERT_TRUE(::VirtualProtect(at, code.size(), PAGE_EXECUTE_READWRITE, &protection));
  std::memcpy(at, code.data(), code.size());
  ::VirtualProtect(at, code.size(), protection, &protection);
  ::FlushInstructionCache(::GetCurrentProcess(), at, code.size());
}

TEST(SystemOsProbes, SixtyFourBitProbeFollowsTheNativeArchitecture) {
  // Wine reports one architecture only, so the real GetNativeSystemInfo is made to jump
  // to a stub for the duration: a probe that asks another call, or none, shows. Under
  // Wine 8 the entry is a 14-byte jump on to kernelbase, room enough for this one.
  void* const native = reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("KERNEL32.DLL"), "GetNativeSystemInfo"));
  ASSERT_NE(native, nullptr);
  SYSTEM_INFO before = {};
  ::GetNativeSystemInfo(&before);
  CodeBytes original = {};
  std::memcpy(original.data(), native, original.size());
  CodeBytes jump = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
  const auto stub = reinterpret_cast<std::uintptr_t>(&ChosenNativeSystemInfo);
  std::memcpy(jump.data() + 2, &stub, sizeof stub);
  WriteCode(native, jump);

  const struct {
    const char* Name;
    WORD Architecture;
    int Expected;
  } cases[] = {
      {"x86", PROCESSOR_ARCHITECTURE_INTEL, 0},
      {"x64", PROCESSOR_ARCHITECTURE_AMD64, 1},
      {"Itanium", PROCESSOR_ARCHITECTURE_IA64, 1},
      {"ARM64", PROCESSOR_ARCHITECTURE_ARM64, 1},
      {"unknown", PROCESSOR_ARCHITECTURE_UNKNOWN, 1},
  };
  for (const auto& c : cases) {
    g_nativeArchitecture = c.Architecture;
    EXPECT_EQ(SystemOsProbes().IsNative64Bit(), c.Expected) << c.Name;
  }
  WriteCode(native, original);

  SYSTEM_INFO restored = {};
  ::GetNativeSystemInfo(&restored);
  EXPECT_EQ(restored.wProcessorArchitecture, before.wProcessorArchitecture) << "the original code is not back";
}

// --- The caption probe through the real COM calls ----------------------------------------

// Wine has no WbemRefresher class, so the test registers one of its own in the
// multithreaded apartment; the locator and the services are Wine's. The refresher's one
// object reads back g_caption for the handle it hands out.
std::wstring g_caption;
constexpr LONG kCaptionHandle = 0x51;
const HRESULT kWbemNotFound = static_cast<HRESULT>(WBEM_E_NOT_FOUND);
const HRESULT kWbemBufferTooSmall = static_cast<HRESULT>(WBEM_E_BUFFER_TOO_SMALL);
const HRESULT kWbemInvalidClass = static_cast<HRESULT>(WBEM_E_INVALID_CLASS);

// One interface and IUnknown on one object, with a reference count.
template <typename Interface>
class Counted : public Interface {
 public:
  explicit Counted(const IID& iid) : iid_(iid) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != iid_) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references_); }
  long References() const { return references_; }

 private:
  IID iid_;
  long references_ = 0;
};

class CaptionObject : public Counted<ObjectAccessStub> {
 public:
  CaptionObject() : Counted(IID_IWbemObjectAccess) {}
  HRESULT STDMETHODCALLTYPE GetPropertyHandle(LPCWSTR property, CIMTYPE*, LONG* handle) override {
    if (std::wcscmp(property, L"Caption") != 0) return kWbemNotFound;
    *handle = kCaptionHandle;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReadPropertyValue(LONG handle, LONG size, LONG* bytesRead, byte* data) override {
    const LONG bytes = static_cast<LONG>((g_caption.size() + 1) * sizeof(wchar_t));
    if (handle != kCaptionHandle) return kWbemNotFound;
    if (size < bytes) return kWbemBufferTooSmall;
    std::memcpy(data, g_caption.c_str(), static_cast<std::size_t>(bytes));
    *bytesRead = bytes;
    return S_OK;
  }
};

CaptionObject g_captionObject;
bool g_refreshedInJoinedMta = false;

class OneObjectEnum : public Counted<HiPerfEnumStub> {
 public:
  OneObjectEnum() : Counted(IID_IWbemHiPerfEnum) {}
  HRESULT STDMETHODCALLTYPE GetObjects(LONG, ULONG slotCount, IWbemObjectAccess** slots, ULONG* returned) override {
    if (slotCount < 1) return kWbemBufferTooSmall;
    g_captionObject.AddRef();
    slots[0] = &g_captionObject;
    *returned = 1;
    return S_OK;
  }
};

OneObjectEnum g_enum;

class EnumConfigurator : public Counted<ConfigureRefresherStub> {
 public:
  EnumConfigurator() : Counted(IID_IWbemConfigureRefresher) {}
  HRESULT STDMETHODCALLTYPE AddEnum(IWbemServices* services, LPCWSTR className, LONG, IWbemContext*,
                                    IWbemHiPerfEnum** enumerator, LONG* id) override {
    if (services == nullptr || std::wcscmp(className, L"Win32_OperatingSystem") != 0) return kWbemInvalidClass;
    g_enum.AddRef();
    *enumerator = &g_enum;
    *id = 1;
    return S_OK;
  }
};

EnumConfigurator g_configurator;

class CaptionRefresher : public Counted<IWbemRefresher> {
 public:
  CaptionRefresher() : Counted(IID_IWbemRefresher) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IWbemConfigureRefresher) return g_configurator.QueryInterface(iid, object);
    return Counted::QueryInterface(iid, object);
  }
  // Where the query stands when it refreshes: a thread that never joined the apartment
  // still reaches it, but only as an implicit member.
  HRESULT STDMETHODCALLTYPE Refresh(LONG) override {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    g_refreshedInJoinedMta = SUCCEEDED(::CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA &&
                             qualifier == APTTYPEQUALIFIER_NONE;
    return S_OK;
  }
};

CaptionRefresher g_refresher;

class RefresherFactory : public Counted<IClassFactory> {
 public:
  RefresherFactory() : Counted(IID_IClassFactory) {}
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return g_refresher.QueryInterface(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

RefresherFactory g_refresherFactory;

// Lets COM's task allocator keep its own count of what is allocated while the spy is in
// place: revoking the spy fails while any of that is still allocated.
class PassingMallocSpy : public IMallocSpy {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_IMallocSpy) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
  void* STDMETHODCALLTYPE PostAlloc(void* actual) override { return actual; }
  void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override { return request; }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL) override {
    *newRequest = request;
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
  void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}
};

PassingMallocSpy g_mallocSpy;

}  // namespace

// Not in the headers: makes SysFreeString give the memory back at once instead of caching it.
extern "C" void WINAPI SetOaNoCache();

namespace {

// True when this thread can join a single-threaded apartment: it is in none.
bool InNoApartment() {
  const HRESULT joined = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(joined)) ::CoUninitialize();
  return joined == S_OK;
}

TEST(SystemOsProbes, CaptionProbeReadsTheCaptionThroughARefresher) {
  ASSERT_TRUE(InNoApartment()) << "an earlier test left this thread in an apartment";
  // The class object lives in the multithreaded apartment, kept by a usage of the test's
  // own while the probe joins and leaves it from this thread.
  CO_MTA_USAGE_COOKIE usage = nullptr;
  ASSERT_EQ(::CoIncrementMTAUsage(&usage), S_OK);
  DWORD registration = 0;
  ASSERT_EQ(::CoRegisterClassObject(CLSID_WbemRefresher, &g_refresherFactory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &registration),
            S_OK);
  const struct {
    const char* Name;
    const wchar_t* Caption;
    int Expected;
  } cases[] = {
      {"XP x64", L"Microsoft Windows XP Professional x64 Edition", 1},
      {"Server 2003", L"Microsoft(R) Windows(R) Server 2003, Standard Edition", 0},
  };
  ::SetOaNoCache();
  for (const auto& c : cases) {
    g_caption = c.Caption;
    g_refreshedInJoinedMta = false;
    ASSERT_EQ(::CoRegisterMallocSpy(&g_mallocSpy), S_OK);
    EXPECT_EQ(SystemOsProbes().QueryOsCaption(), c.Expected) << c.Name;
    EXPECT_EQ(::CoRevokeMallocSpy(), S_OK) << c.Name << ": COM memory the probe allocated is still held";
    EXPECT_TRUE(g_refreshedInJoinedMta) << c.Name << ": the probe refreshed outside a joined multithreaded apartment";
    EXPECT_TRUE(InNoApartment()) << c.Name << ": the probe left this thread in its apartment";
  }
  EXPECT_EQ(::CoRevokeClassObject(registration), S_OK);
  ::CoDecrementMTAUsage(usage);

  // Every reference the probe was handed came back.
  EXPECT_EQ(g_refresherFactory.References(), 0);
  EXPECT_EQ(g_refresher.References(), 0);
  EXPECT_EQ(g_configurator.References(), 0);
  EXPECT_EQ(g_enum.References(), 0);
  EXPECT_EQ(g_captionObject.References(), 0);
}

TEST(SystemOsProbes, MetricsAreAskedByTheGivenIndex) {
  // Indices whose answers differ under the virtual display, so a shifted or fixed index shows.
  const int indices[] = {SM_CXSCREEN, SM_CYSCREEN, SM_CXVSCROLL, SM_CMOUSEBUTTONS, kSmTabletPc, kSmMediaCenter};
  for (const int index : indices) {
    EXPECT_EQ(SystemOsProbes().GetSystemMetrics(index), ::GetSystemMetrics(index)) << "index " << index;
  }
  EXPECT_NE(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
}

TEST(SystemOsProbes, RegistryValueIsReadFromTheGivenRootKeyAndValue) {
  EXPECT_EQ(SystemOsProbes().ReadRegistryValue(kHkeyLocalMachine, kProductOptions, "ProductType"),
            RegistryTextDirect(HKEY_LOCAL_MACHINE, kProductOptions, "ProductType"));

  // A value of this process's own under another root key, beside a second value.
  const std::string path = "Software\\osver-probes-test-" + std::to_string(::GetCurrentProcessId());
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExA(key, "first", 0, REG_SZ, reinterpret_cast<const BYTE*>("one"), 4);
  ::RegSetValueExA(key, "second", 0, REG_SZ, reinterpret_cast<const BYTE*>("two"), 4);
  ::RegCloseKey(key);
  const auto currentUser = static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(HKEY_CURRENT_USER));
  EXPECT_EQ(SystemOsProbes().ReadRegistryValue(currentUser, path.c_str(), "second"), "two");
  EXPECT_EQ(SystemOsProbes().ReadRegistryValue(kHkeyLocalMachine, path.c_str(), "second"), "");
  EXPECT_EQ(::RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
}

// --- The call records themselves ---------------------------------------------------------

TEST(SystemCalls, LibraryEntriesLoadLookUpAndRelease) {
  // A library nothing else in this process uses, so its release shows as its unloading.
  const char* const library = "msimg32.dll";
  ASSERT_EQ(::GetModuleHandleA(library), nullptr) << library << " is already loaded: pick another";
  const VersionCalls& calls = SystemVersionCalls();
  const HMODULE module = calls.LoadLibraryA(library);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(::GetModuleHandleA(library), module);
  EXPECT_EQ(calls.GetProcAddress(module, "AlphaBlend"), ::GetProcAddress(module, "AlphaBlend"));
  EXPECT_NE(calls.GetProcAddress(module, "AlphaBlend"), nullptr);
  EXPECT_TRUE(calls.FreeLibrary(module));
  EXPECT_EQ(::GetModuleHandleA(library), nullptr) << "the library is still loaded";
}

TEST(SystemCalls, RegistryEntriesOpenQueryAndClose) {
  const RegistryCalls& calls = SystemRegistryCalls();
  HKEY key = nullptr;
  ASSERT_EQ(calls.RegOpenKeyA(HKEY_LOCAL_MACHINE, kProductOptions, &key), ERROR_SUCCESS);
  DWORD type = REG_NONE;
  char text[32] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(calls.RegQueryValueExA(key, "ProductType", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(text, kWineProductType);
  EXPECT_EQ(calls.RegCloseKey(key), ERROR_SUCCESS);
  // Closed for real: the handle is no longer valid.
  EXPECT_EQ(::RegCloseKey(key), ERROR_INVALID_HANDLE);
}

}  // namespace
