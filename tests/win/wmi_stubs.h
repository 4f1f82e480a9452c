// The WMI interfaces the caption query meets, with every method it never calls answering
// E_NOTIMPL, so that a fake needs to say only what the query asks of it.
#pragma once

#include <wbemcli.h>

// COM interfaces have no virtual destructor by design; the fakes are never deleted
// through one.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Stays abstract on purpose of use: the three IUnknown methods, GetPropertyHandle and
// ReadPropertyValue are not overridden here, so they remain pure virtual and a fake must define
// all five before it can be instantiated. IWbemObjectAccess extends IWbemClassObject, which is why
// the class-object methods have to be answered here too. E_NOTIMPL is a failure code, so FAILED()
// is true for every stub, and no stub writes to its out parameters: the caller's variables keep
// whatever they held before the call.
class ObjectAccessStub : public IWbemObjectAccess {
 public:
  HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet**) override { return E_NOTIMPL; }
  // A fake whose properties are to be read by name has to override this; as it stands the VARIANT
  // is not even initialised, so a caller must have run VariantInit itself before it can clear it.
  HRESULT STDMETHODCALLTYPE Get(LPCWSTR, LONG, VARIANT*, CIMTYPE*, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Put(LPCWSTR, LONG, VARIANT*, CIMTYPE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override { return E_NOTIMPL; }
  // The answer is an error and not WBEM_S_NO_MORE_DATA, so a loop that waits only for that end
  // marker would not stop here; it must also leave on failure.
  HRESULT STDMETHODCALLTYPE Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndEnumeration() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject**) override { return E_NOTIMPL; }
  // E_NOTIMPL is neither WBEM_S_SAME nor WBEM_S_DIFFERENT, so a caller must not take it as a
  // verdict on the two objects.
  HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override { return E_NOTIMPL; }
  // The override keyword makes the compiler reject a parameter list that differs from the
  // interface, so the pointer to const byte has to stay exactly as declared there.
  HRESULT STDMETHODCALLTYPE WritePropertyValue(LONG, LONG, const byte*) override { return E_NOTIMPL; }
  // Numeric reads by handle fail and leave the DWORD unset. A fake that serves numbers this way
  // must override it, while one that serves text does so through ReadPropertyValue.
  HRESULT STDMETHODCALLTYPE ReadDWORD(LONG, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE WriteDWORD(LONG, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReadQWORD(LONG, UINT64*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE WriteQWORD(LONG, UINT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPropertyInfoByHandle(LONG, BSTR*, CIMTYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Lock(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unlock(LONG) override { return E_NOTIMPL; }
};

// GetObjects and the IUnknown methods remain pure virtual, so a fake has to decide which objects
// the enumerator hands out and how references are counted.
class HiPerfEnumStub : public IWbemHiPerfEnum {
 public:
  HRESULT STDMETHODCALLTYPE AddObjects(LONG, ULONG, LONG*, IWbemObjectAccess**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveObjects(LONG, ULONG, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveAll(LONG) override { return E_NOTIMPL; }
};

// AddEnum and the IUnknown methods remain pure virtual, so a fake must say what enumerator it
// supplies. Adding single objects or nested refreshers fails without storing an interface or an
// id.
class ConfigureRefresherStub : public IWbemConfigureRefresher {
 public:
  HRESULT STDMETHODCALLTYPE AddObjectByPath(IWbemServices*, LPCWSTR, LONG, IWbemContext*, IWbemClassObject**,
                                            LONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AddObjectByTemplate(IWbemServices*, IWbemClassObject*, LONG, IWbemContext*,
                                                IWbemClassObject**, LONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AddRefresher(IWbemRefresher*, LONG, LONG*) override { return E_NOTIMPL; }
  // Fails for any id, so a fake needs its own override if the code under test checks the result of
  // removing what it added.
  HRESULT STDMETHODCALLTYPE Remove(LONG, LONG) override { return E_NOTIMPL; }
};

// Answers every method that IWbemServices itself declares, leaving just QueryInterface, AddRef and
// Release for a fake to define. No stub calls AddRef or Release on the interfaces passed in, so
// reference counts are unchanged by a call.
class ServicesStub : public IWbemServices {
 public:
  HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**, IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink**) override { return E_NOTIMPL; }
  // Where wingdi.h has defined GetObject as a macro, this name is rewritten to GetObjectW or
  // GetObjectA. The override still matches because the interface declaration is rewritten alike,
  // which holds only while the macro is in the same state here as when wbemcli.h was read.
  HRESULT STDMETHODCALLTYPE GetObject(const BSTR, LONG, IWbemContext*, IWbemClassObject**,
                                      IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  // Like the other Async stubs, it fails at once and never touches the sink, so a test that waits
  // for Indicate or SetStatus after ignoring the result would wait for ever.
  HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  // No enumerator is produced and the caller's pointer is not set to null, so the result must be
  // tested before the pointer is used. The const on a BSTR parameter applies to the pointer itself
  // and is not part of the signature, so a fake may drop it and still override this.
  HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR, const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                  IEnumWbemClassObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                                       IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
  // Neither the out-parameters object nor the call result is supplied, so a caller has nothing to
  // release after this failure.
  HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                       IWbemClassObject**, IWbemCallResult**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                            IWbemObjectSink*) override {
    return E_NOTIMPL;
  }
};
