// The caption query against fake WMI objects handed out by a stubbed CoCreateInstance.
// Every fake counts its references; the calls and methods write a shared journal.
#include <gtest/gtest.h>

#include <wbemcli.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "osid/win32/caption_query.h"
#include "tests/win/wmi_stubs.h"

namespace {

// One journal serves all the fakes and calls, so the order of steps on different objects can be
// compared. SetUp clears it, and a test that runs several queries clears it before each one, since
// the counts are taken over the whole list.
std::vector<std::string> g_journal;

void Note(const std::string& event) { g_journal.push_back(event); }

// IUnknown with a reference count per object; an extra Release is recorded, not obeyed.
template <typename Interface>
class Fake : public Interface {
 public:
  // The count starts at 0, not 1: WmiWorld owns the fakes, and a reference exists only after
  // HandOut or GetObjects has added one. Release therefore never deletes, and a finished query
  // must bring the count back to 0.
  explicit Fake(std::string name) : name_(std::move(name)) {}
  virtual ~Fake() = default;
  Fake(const Fake&) = delete;
  Fake& operator=(const Fake&) = delete;

  // The default answer for an interface the fake does not offer. FakeRefresher and FakeServices
  // each answer one identifier themselves and pass the others here.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // addRefs_ only grows, so Obtained still says yes after the reference has been given back.
  ULONG STDMETHODCALLTYPE AddRef() override {
    ++addRefs_;
    return static_cast<ULONG>(++references_);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    Note("Release " + name_);
    // The extra Release is kept apart from the count because a later AddRef could hide a negative
    // one: one AddRef, two Releases and another AddRef would end at 0 and look balanced.
    if (references_ == 0) {
      overReleased_ = true;
      return 0;
    }
    return static_cast<ULONG>(--references_);
  }

  const std::string& Name() const { return name_; }
  bool Obtained() const { return addRefs_ > 0; }
  // Every reference handed out came back, and none more.
  bool Balanced() const { return references_ == 0 && !overReleased_; }

 private:
  std::string name_;
  long references_ = 0;
  int addRefs_ = 0;
  bool overReleased_ = false;
};

// Hands out `object` through an output pointer, as COM does: with a reference.
template <typename Interface, typename Out>
HRESULT HandOut(Interface* object, Out** out) {
  // A null object means that the world withholds this interface: the caller sees a null pointer
  // and a failure code, and no reference is counted.
  if (object == nullptr) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // This reference belongs to the caller, who owes exactly one Release for it.
  object->AddRef();
  *out = object;
  return S_OK;
}

// Keeps the low byte of each unit, which is enough for the ASCII names the journal records. A null
// pointer gives an empty text.
std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; text != nullptr && *text != 0; ++text) narrow.push_back(static_cast<char>(*text));
  return narrow;
}

// The value must not be 0: a query that was handed no handle passes 0, and the two have to differ
// in the journal.
constexpr long kCaptionHandle = 0x2A;

// What a read leaves in the caller's buffer, whatever status it returns.
enum class Write { CaptionAndTerminator, CaptionOnly, Nothing };

// What one slot of the enumerator will hold. ReadResult and Writes are independent, so a read may
// fail and still leave text, or succeed without a terminator.
struct ObjectPlan {
  std::wstring Caption;
  bool Null = false;  // the slot stays empty
  HRESULT ReadResult = S_OK;
  Write Writes = Write::CaptionAndTerminator;
};

// Declared ahead of their bodies because FakeObject needs answers from WmiWorld, while WmiWorld
// holds FakeObjects and is defined further down.
HRESULT PropertyHandleResult();
void NoteHandedOut(LONG handle);
bool HandedOut(LONG handle);

class FakeObject : public Fake<ObjectAccessStub> {
 public:
  FakeObject(std::string name, const ObjectPlan& plan) : Fake(std::move(name)), plan_(plan) {}

  HRESULT STDMETHODCALLTYPE GetPropertyHandle(LPCWSTR property, CIMTYPE*, LONG* handle) override {
    Note("GetPropertyHandle " + Narrow(property));
    const HRESULT result = PropertyHandleResult();
    // On failure the caller's handle is left untouched, so the query goes on with the value it
    // started from, which the tests expect to be 0.
    if (SUCCEEDED(result)) {
      *handle = kCaptionHandle;
      NoteHandedOut(kCaptionHandle);
    }
    return result;
  }
  // Writes the caption whatever the handle, so that a read with another handle still
  // shows in the outcome; the journal names any handle but the caption's, and notes a
  // handle that GetPropertyHandle did not hand out.
  HRESULT STDMETHODCALLTYPE ReadPropertyValue(LONG handle, LONG size, LONG* bytesRead, byte* data) override {
    Note("ReadPropertyValue " + Name() + (handle == kCaptionHandle ? "" : " handle " + std::to_string(handle)));
    if (!HandedOut(handle)) Note("ReadPropertyValue with a handle not handed out: " + std::to_string(handle));
    if (size != 500) Note("ReadPropertyValue with other arguments");
    if (plan_.Writes != Write::Nothing) {
      // The terminator is the one c_str supplies. The copy is cut at the caller's size: 248
      // letters plus XP and a terminator are 251 units or 502 bytes, of which 500 are written, so
      // the terminator is lost. Bytes beyond the copy stay as the previous read left them, which
      // several caption cases rely on.
      const std::size_t units = plan_.Caption.size() + (plan_.Writes == Write::CaptionAndTerminator ? 1 : 0);
      const std::size_t bytes = std::min(units * sizeof(wchar_t), static_cast<std::size_t>(size));
      std::memcpy(data, plan_.Caption.c_str(), bytes);
      *bytesRead = static_cast<LONG>(bytes);
    }
    return plan_.ReadResult;
  }

 private:
  ObjectPlan plan_;
};

// Which interface the fake WMI does not hand out.
enum class Missing { None, Locator, Services, ServicesUnknown, Refresher, Configurator, Enumerator };

struct WmiWorld;
// The fakes find their world through this pointer, since COM fixes the signatures of their
// methods. SetUp sets it and TearDown makes it null again, so the fakes work only inside a
// CaptionQueryFixture test.
WmiWorld* g_world = nullptr;

// The methods of this and the next fakes are declared here and defined after WmiWorld, whose
// members they read.
class FakeEnumerator : public Fake<HiPerfEnumStub> {
 public:
  FakeEnumerator() : Fake("enumerator") {}
  HRESULT STDMETHODCALLTYPE GetObjects(LONG flags, ULONG slotCount, IWbemObjectAccess** slots,
                                       ULONG* returned) override;
};

class FakeConfigurator : public Fake<ConfigureRefresherStub> {
 public:
  FakeConfigurator() : Fake("configurator") {}
  HRESULT STDMETHODCALLTYPE AddEnum(IWbemServices* services, LPCWSTR className, LONG flags, IWbemContext* context,
                                    IWbemHiPerfEnum** enumerator, LONG* id) override;
};

class FakeRefresher : public Fake<IWbemRefresher> {
 public:
  FakeRefresher() : Fake("refresher") {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE Refresh(LONG flags) override;
};

class FakeServices : public Fake<ServicesStub> {
 public:
  FakeServices() : Fake("services") {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
};

class FakeLocator : public Fake<IWbemLocator> {
 public:
  FakeLocator() : Fake("locator") {}
  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR user, const BSTR password, const BSTR locale,
                                          LONG securityFlags, const BSTR authority, IWbemContext* context,
                                          IWbemServices** services) override;
};

// The fakes of one query, and what the stubbed calls answer.
struct WmiWorld {
  // At most one interface is withheld per query; whatever is reached only through it is then
  // missing as well.
  Missing Withheld = Missing::None;
  // What the calls and methods that may fail without stopping the query return.
  HRESULT InitializeResult = S_OK;
  HRESULT SecurityResult = S_OK;
  // Returned for both blankets, the one on the services and the one on their IUnknown.
  HRESULT BlanketResult = S_OK;
  HRESULT RefreshResult = S_OK;
  HRESULT PropertyHandleResult = S_OK;
  // The handle GetPropertyHandle last handed out; until it does, the query's own is 0.
  LONG HandleHandedOut = 0;
  FakeLocator Locator;
  FakeServices Services;
  // A separate object rather than Services itself, so the journal can tell the two blankets apart
  // and its reference is balanced on its own.
  Fake<IUnknown> ServicesUnknown{"unknown"};
  FakeRefresher Refresher;
  FakeConfigurator Configurator;
  FakeEnumerator Enumerator;
  std::vector<std::unique_ptr<FakeObject>> Objects;  // null entries are empty slots
  // What GetObjects reports, which may differ from the number of objects. SetObjects resets it, so
  // a test that wants another count sets it afterwards.
  ULONG ReportedCount = 0;
  int StringsAllocated = 0;
  int StringsFreed = 0;

  // Deletes the objects of the previous plan, so it must not run while a query holds any of them.
  // It also sets the reported count to the number of plans, empty slots included.
  void SetObjects(const std::vector<ObjectPlan>& plans) {
    Objects.clear();
    for (const ObjectPlan& plan : plans) {
      // Named after the slot, counting empty ones: with a null first slot the next object is
      // object1.
      const std::string name = "object" + std::to_string(Objects.size());
      Objects.push_back(plan.Null ? nullptr : std::make_unique<FakeObject>(name, plan));
    }
    ReportedCount = static_cast<ULONG>(plans.size());
  }
  template <typename Interface>
  Interface* Unless(Missing missing, Interface* object) const {
    // Gives null for the interface that the test withholds, which HandOut turns into a failure.
    return Withheld == missing ? nullptr : object;
  }
};

HRESULT PropertyHandleResult() { return g_world->PropertyHandleResult; }
void NoteHandedOut(LONG handle) { g_world->HandleHandedOut = handle; }
// Before a handle is handed out this accepts 0, the value the query starts with; after that only
// the caption's handle passes.
bool HandedOut(LONG handle) { return handle == g_world->HandleHandedOut; }

HRESULT FakeRefresher::Refresh(LONG flags) {
  Note(flags == 0 ? "Refresh" : "Refresh with other flags");
  return g_world->RefreshResult;
}

// Fills no more than the caller's slots or the planned objects, but reports the planned count even
// when it is larger, such as 302 for 301 slots. The caller has to bound its own walk.
HRESULT FakeEnumerator::GetObjects(LONG flags, ULONG slotCount, IWbemObjectAccess** slots, ULONG* returned) {
  Note(flags == 0 ? "GetObjects " + std::to_string(slotCount) : "GetObjects with other flags");
  // Slots past the count may hold objects too, but the caller gets no reference to them.
  for (ULONG i = 0; i < slotCount && i < g_world->Objects.size(); ++i) {
    FakeObject* object = g_world->Objects[i].get();
    // A slot past the count gets its pointer without an AddRef, so a query that releases it is
    // caught by the extra Release.
    if (object != nullptr && i < g_world->ReportedCount) object->AddRef();
    slots[i] = object;
  }
  *returned = g_world->ReportedCount;
  return S_OK;
}

HRESULT FakeConfigurator::AddEnum(IWbemServices* services, LPCWSTR className, LONG flags, IWbemContext* context,
                                  IWbemHiPerfEnum** enumerator, LONG* id) {
  // Comparing the pointer shows that the services object from ConnectServer is the one passed on.
  // As in the other fakes, wrong arguments do not fail here but change the journal text, so the
  // comparison with the expected events fails.
  const bool expected = services == &g_world->Services && flags == 0 && context == nullptr;
  Note("AddEnum " + (expected ? Narrow(className) : "with other arguments"));
  *id = 7;
  return HandOut(g_world->Unless(Missing::Enumerator, &g_world->Enumerator), enumerator);
}

HRESULT FakeRefresher::QueryInterface(REFIID iid, void** object) {
  if (iid != IID_IWbemConfigureRefresher) return Fake::QueryInterface(iid, object);
  // Noted before HandOut decides, so a refused request still shows in the journal. The expected
  // lists of the missing-interface cases count on that.
  Note("QueryInterface configurator");
  return HandOut(g_world->Unless(Missing::Configurator, &g_world->Configurator), object);
}

HRESULT FakeServices::QueryInterface(REFIID iid, void** object) {
  if (iid != IID_IUnknown) return Fake::QueryInterface(iid, object);
  Note("QueryInterface unknown");
  return HandOut(g_world->Unless(Missing::ServicesUnknown, &g_world->ServicesUnknown), object);
}

HRESULT FakeLocator::ConnectServer(const BSTR resource, const BSTR user, const BSTR password, const BSTR locale,
                                   LONG securityFlags, const BSTR authority, IWbemContext* context,
                                   IWbemServices** services) {
  const bool expected = user == nullptr && password == nullptr && locale == nullptr && securityFlags == 0 &&
                        authority == nullptr && context == nullptr;
  Note("ConnectServer " + (expected ? Narrow(resource) : "with other arguments"));
  return HandOut(g_world->Unless(Missing::Services, &g_world->Services), services);
}

// --- The COM calls -----------------------------------------------------------------------

HRESULT WINAPI FakeCoInitializeEx(LPVOID reserved, DWORD apartment) {
  Note(reserved == nullptr && apartment == COINIT_MULTITHREADED ? "CoInitializeEx" : "CoInitializeEx other");
  return g_world->InitializeResult;
}

HRESULT WINAPI FakeCoInitializeSecurity(PSECURITY_DESCRIPTOR descriptor, LONG services,
                                        SOLE_AUTHENTICATION_SERVICE* serviceList, void* reserved1, DWORD authnLevel,
                                        DWORD impLevel, void* authList, DWORD capabilities, void* reserved3) {
  const bool expected = descriptor == nullptr && services == -1 && serviceList == nullptr && reserved1 == nullptr &&
                        authnLevel == RPC_C_AUTHN_LEVEL_CONNECT && impLevel == RPC_C_IMP_LEVEL_IDENTIFY &&
                        authList == nullptr && capabilities == EOAC_NONE && reserved3 == nullptr;
  Note(expected ? "CoInitializeSecurity" : "CoInitializeSecurity with other arguments");
  return g_world->SecurityResult;
}

HRESULT WINAPI FakeCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
  const bool inProcess = outer == nullptr && context == CLSCTX_INPROC_SERVER;
  if (inProcess && clsid == CLSID_WbemLocator && iid == IID_IWbemLocator) {
    Note("CoCreateInstance locator");
    const HRESULT result = HandOut(g_world->Unless(Missing::Locator, &g_world->Locator), object);
    // A class that cannot be created is reported as not registered instead of with HandOut's
    // E_NOINTERFACE.
    return FAILED(result) ? REGDB_E_CLASSNOTREG : result;
  }
  if (inProcess && clsid == CLSID_WbemRefresher && iid == IID_IWbemRefresher) {
    Note("CoCreateInstance refresher");
    const HRESULT result = HandOut(g_world->Unless(Missing::Refresher, &g_world->Refresher), object);
    return FAILED(result) ? REGDB_E_CLASSNOTREG : result;
  }
  // Reached for another class, interface or context, or for an aggregating caller.
  // ExpectEverythingReleased demands that this entry is absent.
  Note("CoCreateInstance of something else");
  *object = nullptr;
  return REGDB_E_CLASSNOTREG;
}

HRESULT WINAPI FakeCoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, OLECHAR* principal,
                                     DWORD authnLevel, DWORD impLevel, RPC_AUTH_IDENTITY_HANDLE identity,
                                     DWORD capabilities) {
  const bool expected = authnService == RPC_C_AUTHN_WINNT && authzService == RPC_C_AUTHZ_NONE &&
                        principal == nullptr && authnLevel == RPC_C_AUTHN_LEVEL_CALL &&
                        impLevel == RPC_C_IMP_LEVEL_IMPERSONATE && identity == nullptr && capabilities == EOAC_NONE;
  // The target is told by its address, so a blanket set on a third pointer is journaled as
  // something else.
  std::string target = "something else";
  if (proxy == static_cast<IUnknown*>(&g_world->Services)) target = "services";
  if (proxy == &g_world->ServicesUnknown) target = "unknown";
  Note("CoSetProxyBlanket " + target + (expected ? "" : " with other arguments"));
  return g_world->BlanketResult;
}

void WINAPI FakeCoUninitialize() { Note("CoUninitialize"); }

BSTR WINAPI CountingSysAllocString(const OLECHAR* text) {
  ++g_world->StringsAllocated;
  return ::SysAllocString(text);
}

void WINAPI CountingSysFreeString(BSTR text) {
  // Freeing null is allowed and matches no allocation, so counting it would upset the balance.
  if (text != nullptr) ++g_world->StringsFreed;
  ::SysFreeString(text);
}

// Starts from the system's record and replaces seven calls. The two string calls still reach the
// real functions and only count on the way.
ComCalls FakeComCalls() {
  ComCalls calls = SystemComCalls();
  calls.CoInitializeEx = FakeCoInitializeEx;
  calls.CoInitializeSecurity = FakeCoInitializeSecurity;
  calls.CoCreateInstance = FakeCoCreateInstance;
  calls.CoSetProxyBlanket = FakeCoSetProxyBlanket;
  calls.CoUninitialize = FakeCoUninitialize;
  calls.SysAllocString = CountingSysAllocString;
  calls.SysFreeString = CountingSysFreeString;
  return calls;  // MultiByteToWideChar stays the real one
}

// Matches whole entries; CountStartingWith is for entries that carry a variable ending.
int Count(const std::string& event) {
  return static_cast<int>(std::count(g_journal.begin(), g_journal.end(), event));
}

int CountStartingWith(const std::string& prefix) {
  return static_cast<int>(std::count_if(g_journal.begin(), g_journal.end(),
                                        [&](const std::string& event) { return event.rfind(prefix, 0) == 0; }));
}

// A fresh fake WMI per test; checks what every query must leave behind.
class CaptionQueryFixture : public testing::Test {
 protected:
  // gtest builds a new fixture for each test, so world_ starts fresh and only the globals need
  // setting.
  void SetUp() override {
    g_journal.clear();
    g_world = &world_;
  }
  void TearDown() override { g_world = nullptr; }

  int Query() { return QueryOsCaption(FakeComCalls()); }

  // The argument is the number of CoUninitialize calls expected in the journal: 1 by default, 0
  // when the initialization failed.
  void ExpectEverythingReleased(int uninitializes = 1) {
    // Generic because each interface gives a different Fake type with its own Balanced and Name.
    auto check = [](const auto& fake) { EXPECT_TRUE(fake.Balanced()) << fake.Name() << " references unbalanced"; };
    check(world_.Locator);
    check(world_.Services);
    check(world_.ServicesUnknown);
    check(world_.Refresher);
    check(world_.Configurator);
    check(world_.Enumerator);
    for (const auto& object : world_.Objects) {
      if (object) check(*object);
    }
    EXPECT_EQ(world_.StringsFreed, world_.StringsAllocated) << "COM strings leaked";
    EXPECT_EQ(Count("CoUninitialize"), uninitializes);
    EXPECT_EQ(CountStartingWith("CoCreateInstance of something else"), 0);
    // The prefix covers both complaints of the fake read: other arguments, and a handle that was
    // not handed out.
    EXPECT_EQ(CountStartingWith("ReadPropertyValue with"), 0);
  }

  WmiWorld world_;
};

// The first caption contains XP and the second does not. That pair of capital letters decides, so
// on their own they give 1 and 0.
const std::wstring kXpCaption = L"Microsoft Windows XP Professional x64 Edition";
const std::wstring kServerCaption = L"Microsoft(R) Windows(R) Server 2003, Standard x64 Edition";

// --- Which caption decides -----------------------------------------------------------------

struct CaptionCase {
  const char* Name;
  std::vector<ObjectPlan> Objects;
  int Expected;
  std::vector<std::string> ObjectEvents;  // what the objects are asked, in order
};

// gtest finds this by its argument type and prints the case name in place of the raw bytes.
void PrintTo(const CaptionCase& c, std::ostream* out) { *out << c.Name; }

class CaptionQueryCaptions : public CaptionQueryFixture, public testing::WithParamInterface<CaptionCase> {};

// Keeps the entries about objects alone, in order: the handle request, the reads and the releases.
// The prefix Release object leaves out the releases of the interfaces.
std::vector<std::string> ObjectEvents() {
  std::vector<std::string> events;
  std::copy_if(g_journal.begin(), g_journal.end(), std::back_inserter(events), [](const std::string& event) {
    return event.rfind("GetPropertyHandle", 0) == 0 || event.rfind("ReadPropertyValue", 0) == 0 ||
           event.rfind("Release object", 0) == 0;
  });
  return events;
}

TEST_P(CaptionQueryCaptions, LastObjectReadDecides) {
  const CaptionCase& c = GetParam();
  world_.SetObjects(c.Objects);
  EXPECT_EQ(Query(), c.Expected);
  // The releases are part of the expected events, so a query that freed the objects after the
  // loop, rather than each one after its read, would fail here.
  EXPECT_EQ(ObjectEvents(), c.ObjectEvents);
  ExpectEverythingReleased();
}

const std::vector<std::string> kOneObjectRead = {"GetPropertyHandle Caption", "ReadPropertyValue object0",
                                                 "Release object0"};
// The handle is asked for once, from the first object, and used for the second too.
const std::vector<std::string> kTwoObjectsRead = {"GetPropertyHandle Caption", "ReadPropertyValue object0",
                                                  "Release object0", "ReadPropertyValue object1", "Release object1"};

// Two results come from leftovers in the buffer. Server without a terminator covers the first six
// units of the XP caption and gives Serveroft Windows XP Professional, which still has XP.
// Microsoft Windows XP, 20 units long, covers as many units of the server caption and gives
// Microsoft Windows XP(R) Server 2003, which has XP as well. Both cases therefore expect 1.
INSTANTIATE_TEST_SUITE_P(
    Objects, CaptionQueryCaptions,
    testing::Values(CaptionCase{"XpCaption", {{kXpCaption}}, 1, kOneObjectRead},
                    CaptionCase{"ServerCaption", {{kServerCaption}}, 0, kOneObjectRead},
                    CaptionCase{"LowerCaseXp", {{L"Microsoft Windows xp"}}, 0, kOneObjectRead},
                    CaptionCase{"CapitalXSmallP", {{L"Microsoft Windows Xp"}}, 0, kOneObjectRead},
                    CaptionCase{"XpInsideAWord", {{L"WindowsXPEmbedded"}}, 1, kOneObjectRead},
                    // The low bytes of these two units are the letters X and P.
                    CaptionCase{"LowBytesSpellXp", {{L"\u4E58\u4E50"}}, 1, kOneObjectRead},
                    CaptionCase{"LastIsServer", {{kXpCaption}, {kServerCaption}}, 0, kTwoObjectsRead},
                    CaptionCase{"LastIsXp",
                                {{kServerCaption}, {kServerCaption}, {kXpCaption}},
                                1,
                                {"GetPropertyHandle Caption", "ReadPropertyValue object0", "Release object0",
                                 "ReadPropertyValue object1", "Release object1", "ReadPropertyValue object2",
                                 "Release object2"}},
                    CaptionCase{"NullSlotSkipped", {{kServerCaption}, {kXpCaption}, {L"", true}}, 1, kTwoObjectsRead},
                    // Only the first slot is asked for the handle: when it is empty the handle stays 0.
                    CaptionCase{"NullFirstSlotLeavesHandleZero",
                                {{L"", true}, {kXpCaption}},
                                1,
                                {"ReadPropertyValue object1 handle 0", "Release object1"}},
                    // The buffer is not cleared, so the failed read leaves the XP caption there.
                    CaptionCase{"FailedReadKeepsPreviousCaption",
                                {{kXpCaption},
                                 {.Caption = kServerCaption, .ReadResult = E_FAIL, .Writes = Write::Nothing}},
                                1,
                                kTwoObjectsRead},
                    // A failed read that wrote part of a caption still yields what the buffer holds.
                    CaptionCase{"FailedPartialReadCounts",
                                {{kServerCaption},
                                 {.Caption = L"Microsoft Windows XP",
                                  .ReadResult = E_FAIL,
                                  .Writes = Write::CaptionOnly}},
                                1,
                                kTwoObjectsRead},
                    // Cleared once only: the rest of the longer XP caption follows the short one.
                    CaptionCase{"ShortUnterminatedReadKeepsTheLongerTail",
                                {{kXpCaption}, {.Caption = L"Server", .Writes = Write::CaptionOnly}},
                                1,
                                kTwoObjectsRead},
                    // 250 units and no terminator: the last two units still count.
                    CaptionCase{"CaptionFillingTheBuffer", {{std::wstring(248, L'a') + L"XP"}}, 1, kOneObjectRead},
                    CaptionCase{"NoObjects", {}, 0, {}}),
    [](const testing::TestParamInfo<CaptionCase>& row) { return std::string(row.param.Name); });

TEST_F(CaptionQueryFixture, SlotsPastTheCountAreNotVisited) {
  world_.SetObjects({{kServerCaption}, {kXpCaption}});
  // Set after SetObjects, which had made it 2. Visiting the second slot would turn the result to 1
  // and release a reference the query was not given.
  world_.ReportedCount = 1;
  EXPECT_EQ(Query(), 0);
  EXPECT_EQ(ObjectEvents(), kOneObjectRead);
  ExpectEverythingReleased();
}

TEST_F(CaptionQueryFixture, CountAbove301VisitsOnly301Slots) {
  // Only the last of the 301 objects carries the XP caption, so the result 1 shows that the walk
  // reaches slot 300, and the read count shows that it stops there.
  std::vector<ObjectPlan> objects(301, ObjectPlan{kServerCaption});
  objects.back().Caption = kXpCaption;
  // A walk past the slots reads the stack beyond them; the largest count makes it crash.
  for (const ULONG reported : {302ul, 0xFFFFFFFFul}) {
    SCOPED_TRACE(reported);
    // The exact counts below are per query, so each round starts with an empty journal.
    g_journal.clear();
    world_.SetObjects(objects);
    world_.ReportedCount = reported;
    EXPECT_EQ(Query(), 1);
    EXPECT_EQ(Count("GetObjects 301"), 1);
    EXPECT_EQ(CountStartingWith("ReadPropertyValue object"), 301);
    ExpectEverythingReleased();
  }
}

// --- The order of the steps ----------------------------------------------------------------

// True when `events` occur in the journal in this order, each exactly once.
testing::AssertionResult InJournalInOrder(const std::vector<std::string>& events) {
  auto from = g_journal.begin();
  for (const std::string& event : events) {
    // Requiring a single occurrence first makes the search below conclusive: if it finds nothing
    // from here on, the event stands earlier in the journal.
    if (Count(event) != 1) return testing::AssertionFailure() << event << " occurs " << Count(event) << " times";
    const auto at = std::find(from, g_journal.end(), event);
    if (at == g_journal.end()) return testing::AssertionFailure() << event << " comes too early";
    // The next search begins behind this match; other entries in between are allowed.
    from = at + 1;
  }
  return testing::AssertionSuccess();
}

TEST_F(CaptionQueryFixture, StepsRunInOrder) {
  world_.SetObjects({{kXpCaption}});
  EXPECT_EQ(Query(), 1);
  EXPECT_EQ(g_journal.front(), "CoInitializeEx");
  EXPECT_TRUE(InJournalInOrder({"CoInitializeEx", "CoInitializeSecurity", "CoCreateInstance locator",
                                "ConnectServer root\\cimv2", "QueryInterface unknown", "CoSetProxyBlanket unknown",
                                "Release unknown", "CoCreateInstance refresher", "QueryInterface configurator",
                                "AddEnum Win32_OperatingSystem", "Release configurator", "Refresh", "GetObjects 301",
                                "GetPropertyHandle Caption", "ReadPropertyValue object0", "Release object0"}));
  // Here the services blanket only has to lie between the connection and the release of the
  // unknown; its place relative to the other blanket is left open.
  EXPECT_TRUE(InJournalInOrder({"ConnectServer root\\cimv2", "CoSetProxyBlanket services", "Release unknown"}));
  // The configurator goes as soon as the enumerator is added.
  const auto addEnum = std::find(g_journal.begin(), g_journal.end(), "AddEnum Win32_OperatingSystem");
  ASSERT_NE(addEnum, g_journal.end());
  // Needed before the next line reads the entry after AddEnum.
  ASSERT_NE(addEnum + 1, g_journal.end());
  EXPECT_EQ(*(addEnum + 1), "Release configurator");
  // The interfaces go in the reverse of the order in which they were obtained. CoUninitialize has
  // to come last, since COM objects must not be used after it.
  const std::vector<std::string> ending = {"Release enumerator", "Release refresher", "Release services",
                                           "Release locator", "CoUninitialize"};
  ASSERT_GE(g_journal.size(), ending.size());
  EXPECT_EQ(std::vector<std::string>(g_journal.end() - 5, g_journal.end()), ending);
  EXPECT_EQ(world_.StringsAllocated, 3);  // namespace, class name, property name
  ExpectEverythingReleased();
}

// --- The whole journal -------------------------------------------------------------------

// A query that obtains everything and reads one object.
const std::vector<std::string> kFullJournal = {
    "CoInitializeEx",
    "CoInitializeSecurity",
    "CoCreateInstance locator",
    "ConnectServer root\\cimv2",
    "QueryInterface unknown",
    "CoSetProxyBlanket services",
    "CoSetProxyBlanket unknown",
    "Release unknown",
    "CoCreateInstance refresher",
    "QueryInterface configurator",
    "AddEnum Win32_OperatingSystem",
    "Release configurator",
    "Refresh",
    "GetObjects 301",
    "GetPropertyHandle Caption",
    "ReadPropertyValue object0",
    "Release object0",
    "Release enumerator",
    "Release refresher",
    "Release services",
    "Release locator",
    "CoUninitialize"};

// Takes the journal by value and removes each occurrence of the skipped entries, keeping the order
// of the rest.
std::vector<std::string> Without(std::vector<std::string> journal, const std::vector<std::string>& skipped) {
  for (const std::string& event : skipped) {
    journal.erase(std::remove(journal.begin(), journal.end(), event), journal.end());
  }
  return journal;
}

// --- Missing interfaces ------------------------------------------------------------------

const std::vector<std::string> kReadingSteps = {"GetObjects 301", "GetPropertyHandle Caption",
                                                "ReadPropertyValue object0", "Release object0", "Release enumerator"};

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct MissingCase {
  const char* Name;
  Missing Withheld;
  int Expected;
  std::vector<std::string> MustObtain;  // handed out and so to be released
  std::vector<std::string> Skipped;     // the steps that need what is missing
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.Name; }

class CaptionQueryMissing : public CaptionQueryFixture, public testing::WithParamInterface<MissingCase> {};

TEST_P(CaptionQueryMissing, SkipsWhatNeedsItAndReleasesTheRest) {
  const MissingCase& c = GetParam();
  world_.Withheld = c.Withheld;
  world_.SetObjects({{kXpCaption}});
  EXPECT_EQ(Query(), c.Expected);

  std::vector<std::string> obtained;
  auto add = [&](const auto& fake) {
    if (fake.Obtained()) obtained.push_back(fake.Name());
  };
  add(world_.Locator);
  add(world_.Services);
  add(world_.ServicesUnknown);
  add(world_.Refresher);
  add(world_.Configurator);
  add(world_.Enumerator);
  for (const std::string& name : c.MustObtain) {
    EXPECT_NE(std::find(obtained.begin(), obtained.end(), name), obtained.end()) << name << " never obtained";
  }
  const bool gotUnknown = std::find(obtained.begin(), obtained.end(), "unknown") != obtained.end();
  // The blanket on the unknown must follow from holding it: set once if it was obtained, not
  // attempted otherwise.
  EXPECT_EQ(Count("CoSetProxyBlanket unknown"), gotUnknown ? 1 : 0);
  // The planned object carries the XP caption, so a 0 here has to mean that nothing was read.
  if (c.Expected == 0) {
    EXPECT_EQ(CountStartingWith("ReadPropertyValue"), 0);
  }
  // Every step that does not need the missing interface still runs, in its place.
  EXPECT_EQ(g_journal, Without(kFullJournal, c.Skipped));
  ExpectEverythingReleased();
}

// The request for the withheld interface stays in the expected journal; what falls away is the
// work that needs its result. Without the configurator, for example, AddEnum and the
// configurator's release go, and with no enumerator the five reading steps go too, which leaves 15
// of the 22 entries, Refresh among them.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, CaptionQueryMissing,
    testing::Values(MissingCase{"Nothing",
                                Missing::None,
                                1,
                                {"locator", "services", "unknown", "refresher", "configurator", "enumerator"},
                                {}},
                    // Without services there is nothing to add the enumerator to, but the
                    // refresher is still made, its configurator released and Refresh called.
                    MissingCase{"Locator",
                                Missing::Locator,
                                0,
                                {"refresher", "configurator"},
                                Joined({"ConnectServer root\\cimv2", "QueryInterface unknown",
                                        "CoSetProxyBlanket services", "CoSetProxyBlanket unknown", "Release unknown",
                                        "AddEnum Win32_OperatingSystem", "Release services", "Release locator"},
                                       kReadingSteps)},
                    MissingCase{"Services",
                                Missing::Services,
                                0,
                                {"locator", "refresher", "configurator"},
                                Joined({"QueryInterface unknown", "CoSetProxyBlanket services",
                                        "CoSetProxyBlanket unknown", "Release unknown",
                                        "AddEnum Win32_OperatingSystem", "Release services"},
                                       kReadingSteps)},
                    // Only its own blanket and release are skipped; the caption is still read.
                    MissingCase{"ServicesUnknown",
                                Missing::ServicesUnknown,
                                1,
                                {"locator", "services", "refresher", "configurator", "enumerator"},
                                {"CoSetProxyBlanket unknown", "Release unknown"}},
                    MissingCase{"Refresher",
                                Missing::Refresher,
                                0,
                                {"locator", "services", "unknown"},
                                Joined({"QueryInterface configurator", "AddEnum Win32_OperatingSystem",
                                        "Release configurator", "Refresh", "Release refresher"},
                                       kReadingSteps)},
                    MissingCase{"Configurator",
                                Missing::Configurator,
                                0,
                                {"locator", "services", "unknown", "refresher"},
                                Joined({"AddEnum Win32_OperatingSystem", "Release configurator"}, kReadingSteps)},
                    MissingCase{"Enumerator",
                                Missing::Enumerator,
                                0,
                                {"locator", "services", "unknown", "refresher", "configurator"},
                                kReadingSteps}),
    [](const testing::TestParamInfo<MissingCase>& row) { return std::string(row.param.Name); });

// --- The apartment -----------------------------------------------------------------------

TEST_F(CaptionQueryFixture, UninitializesOnlyAfterASuccessfulInitialize) {
  // S_FALSE is a success code: COM was already initialized on this thread, and the call still has
  // to be matched by CoUninitialize. RPC_E_CHANGED_MODE is a failure, so a CoUninitialize after it
  // would undo an initialization made by someone else.
  const struct {
    const char* Name;
    HRESULT Result;
    int Uninitializes;
  } cases[] = {{"S_OK", S_OK, 1}, {"S_FALSE", S_FALSE, 1}, {"RPC_E_CHANGED_MODE", RPC_E_CHANGED_MODE, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    g_journal.clear();
    world_.InitializeResult = c.Result;
    world_.SetObjects({{kXpCaption}});
    // A thread that keeps its own apartment still gets the caption.
    EXPECT_EQ(Query(), 1);
    EXPECT_EQ(Count("CoInitializeEx"), 1);
    ExpectEverythingReleased(c.Uninitializes);
  }
}

// --- Failing status results --------------------------------------------------------------

struct StatusCase {
  const char* Name;
  // A plain function pointer is enough, since the lambdas capture nothing: they change the world
  // they are given.
  void (*Fail)(WmiWorld& world);
  bool HandleSet;  // GetPropertyHandle still handed out the caption's handle
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.Name; }

class CaptionQueryStatuses : public CaptionQueryFixture, public testing::WithParamInterface<StatusCase> {};

TEST_P(CaptionQueryStatuses, FailureStopsNothing) {
  const StatusCase& c = GetParam();
  world_.SetObjects({{kXpCaption}});
  // Runs after SetObjects because some cases replace the objects, and their plan must not be
  // overwritten.
  c.Fail(world_);
  EXPECT_EQ(Query(), 1);
  std::vector<std::string> expected = kFullJournal;
  // With no handle from GetPropertyHandle the read goes out with 0. The fake writes the caption
  // anyway, so the result stays 1 and just this journal entry changes.
  if (!c.HandleSet) {
    std::replace(expected.begin(), expected.end(), std::string("ReadPropertyValue object0"),
                 std::string("ReadPropertyValue object0 handle 0"));
  }
  EXPECT_EQ(g_journal, expected);
  ExpectEverythingReleased();
}

// The WBEM codes are enumerators, while the fakes return HRESULT, hence the casts.
const HRESULT kWbemFailed = static_cast<HRESULT>(WBEM_E_FAILED);
const HRESULT kWbemNotFound = static_cast<HRESULT>(WBEM_E_NOT_FOUND);

// Five cases fail one kind of call each, and the last combines all five, to show that the failures
// together do not stop the query either.
INSTANTIATE_TEST_SUITE_P(
    Calls, CaptionQueryStatuses,
    testing::Values(
        // What a process meets when its security was set before.
        StatusCase{"CoInitializeSecurityTooLate", [](WmiWorld& w) { w.SecurityResult = RPC_E_TOO_LATE; }, true},
        StatusCase{"CoSetProxyBlanket", [](WmiWorld& w) { w.BlanketResult = E_ACCESSDENIED; }, true},
        StatusCase{"Refresh", [](WmiWorld& w) { w.RefreshResult = kWbemFailed; }, true},
        StatusCase{"GetPropertyHandle", [](WmiWorld& w) { w.PropertyHandleResult = kWbemNotFound; }, false},
        // The read wrote the caption before it failed: the caption still decides.
        StatusCase{"ReadPropertyValue",
                   [](WmiWorld& w) { w.SetObjects({{.Caption = kXpCaption, .ReadResult = kWbemFailed}}); }, true},
        StatusCase{"AllAtOnce",
                   [](WmiWorld& w) {
                     w.SecurityResult = RPC_E_TOO_LATE;
                     w.BlanketResult = E_ACCESSDENIED;
                     w.RefreshResult = kWbemFailed;
                     w.PropertyHandleResult = kWbemNotFound;
                     w.SetObjects({{.Caption = kXpCaption, .ReadResult = kWbemFailed}});
                   },
                   false}),
    [](const testing::TestParamInfo<StatusCase>& row) { return std::string(row.param.Name); });

// --- ToComString ---------------------------------------------------------------------------

TEST(ComString, EmptyTextGivesAnEmptyComString) {
  const BSTR text = ToComString(SystemComCalls(), "");
  // Checked on its own because SysStringLen answers 0 for null too, so the length alone cannot
  // tell an empty string from none.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(::SysStringLen(text), 0u);
  EXPECT_EQ(text[0], L'\0');
  ::SysFreeString(text);
}

TEST(ComString, AsciiTextRoundTrips) {
  const BSTR text = ToComString(SystemComCalls(), "Win32_OperatingSystem");
  ASSERT_NE(text, nullptr);
  // Built from the stored length, so a terminator counted into the string would show up as a
  // difference.
  EXPECT_EQ(std::wstring(text, ::SysStringLen(text)), L"Win32_OperatingSystem");
  ::SysFreeString(text);
}

TEST(ComString, SystemCallsWidenFromTheAnsiCodePage) {
  ASSERT_EQ(::GetACP(), 1252u) << "the test expects a Wine prefix whose ANSI code page is 1252";
  // Byte 0x80 must become U+20AC and 0x9F U+0178; copying bytes to units would give U+0080 and
  // U+009F. This goes through the unchanged system record, while AnsiTextTakesTheAnsiCodePage also
  // watches the arguments.
  const BSTR text = ToComString(SystemComCalls(), "\x80\xE9\x9F!");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text, ::SysStringLen(text)), L"\u20AC\u00E9\u0178!");
  ::SysFreeString(text);
}

// The arguments of one conversion call. Output is false for the sizing call, which passes no
// buffer.
struct WideningCall {
  UINT CodePage;
  DWORD Flags;
  int Length;
  bool Output;
  int Capacity;
  bool operator==(const WideningCall&) const = default;
};

void PrintTo(const WideningCall& c, std::ostream* out) {
  *out << "{code page " << c.CodePage << ", flags " << c.Flags << ", length " << c.Length
       << (c.Output ? ", a buffer" : ", no buffer") << ", capacity " << c.Capacity << "}";
}

// Shared by the recording tests, each of which clears it before calling ToComString.
std::vector<WideningCall> g_widenings;

int WINAPI RecordingMultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int length, LPWSTR wide,
                                        int capacity) {
  g_widenings.push_back({codePage, flags, length, wide != nullptr, capacity});
  // Passes the call on to the real function, so the converted text can be checked along with the
  // arguments.
  return ::MultiByteToWideChar(codePage, flags, text, length, wide, capacity);
}

TEST(ComString, AnsiTextTakesTheAnsiCodePage) {
  // In code page 1252 these bytes are the euro sign, e acute and Y diaeresis; UTF-8, the
  // OEM code pages and plain widening each give other units.
  ASSERT_EQ(::GetACP(), 1252u) << "the test expects a Wine prefix whose ANSI code page is 1252";
  g_widenings.clear();
  ComCalls calls = SystemComCalls();
  calls.MultiByteToWideChar = RecordingMultiByteToWideChar;
  // For these four bytes the sizing call, with length -1, counts the terminator and returns 5; the
  // second call then converts 4 bytes into a buffer of 5 units.
  const BSTR text = ToComString(calls, "\x80\xE9\x9F!");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text, ::SysStringLen(text)), L"\u20AC\u00E9\u0178!");
  ::SysFreeString(text);
  // Sized with the terminator, then filled from the bytes without it into exactly that many units.
  const std::vector<WideningCall> expected = {{CP_ACP, 0, -1, false, 0}, {CP_ACP, 0, 4, true, 5}};
  EXPECT_EQ(g_widenings, expected);
}

// The sizing call fails, as documented, with zero and a last error; a filling call would
// still be the real one.
int WINAPI SizingFailsMultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int length, LPWSTR wide,
                                          int capacity) {
  g_widenings.push_back({codePage, flags, length, wide != nullptr, capacity});
  if (wide == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Kept working so that a fill after the failed sizing would run normally and appear as a second
  // entry in g_widenings.
  return ::MultiByteToWideChar(codePage, flags, text, length, wide, capacity);
}

TEST(ComString, FailedSizingGivesAnEmptyComStringNotANullOne) {
  g_widenings.clear();
  ComCalls calls = SystemComCalls();
  calls.MultiByteToWideChar = SizingFailsMultiByteToWideChar;
  const BSTR text = ToComString(calls, "Win32_OperatingSystem");
  ASSERT_NE(text, nullptr) << "a failed sizing gave a null COM string";
  EXPECT_EQ(::SysStringLen(text), 0u);
  EXPECT_EQ(text[0], L'\0');
  ::SysFreeString(text);
  // Nothing is filled into a buffer the sizing never measured.
  const std::vector<WideningCall> expected = {{CP_ACP, 0, -1, false, 0}};
  EXPECT_EQ(g_widenings, expected);
}

}  // namespace
