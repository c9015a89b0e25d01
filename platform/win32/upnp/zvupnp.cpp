/*
 * Plays the device finder, the device and its service as COM objects inside one module, with a C
 * interface for the test. DllGetClassObject hands out a static factory whose heap-allocated Finder
 * reports the static devices from a search thread; from a device the client reaches its services
 * and registers for events. Invoked actions are decoded and appended to a list under g_mu, and
 * g_cv wakes a test waiting for them. Events go the other way, from FireEvent to the registered
 * callback. CreateAsyncFind must come before StartAsyncFind, and AddCallback before FireEvent.
 */
#include "zvupnp.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "upnp_api.h"

namespace {

const wchar_t kDeviceType[] = L"urn:schemas-wifialliance-org:device:WFADevice:1";
// The id is the key get_Item compares, character for character; the type below is a different
// string and finds nothing there.
const wchar_t kServiceId[] = L"urn:wifialliance-org:serviceId:WFAWLANConfig1";
const wchar_t kServiceType[] = L"urn:schemas-wifialliance-org:service:WFAWLANConfig:1";

HMODULE g_module = nullptr;

struct Action {
  std::string name;
  std::vector<uint8_t> data;
  // Stays -1 unless the second argument was a VT_UI1, so 0 remains a real event type.
  int eventType = -1;
  std::string mac;
};

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Action> g_actions;
bool g_withService = true;
bool g_bareDeviceFirst = false;
// Atomic because the constructor and destructor change it without taking g_mu.
std::atomic<int> g_liveFinders{0};
// One-shot: the StartAsyncFind that fails because of it also clears it.
bool g_failNextSearchStart = false;
// Owns one reference, taken in AddCallback and given back when another callback replaces it.
IUnknown* g_serviceCallback = nullptr;
// Set by a successful start and cleared by CancelAsyncFind alone. SearchComplete leaves it set, so
// it tells whether the client cancelled, not whether the thread still runs.
bool g_searching = false;

// Keeps the low byte of each character, enough for the ASCII names, Base64 and MAC text passed
// here. Null gives an empty string, as a null BSTR means.
std::string narrow(const wchar_t* w) {
  std::string s;
  for (; w && *w; ++w) s += char(*w);
  return s;
}

// Collects 6 bits per character and emits a byte once 8 are there. "TWFu" is 19, 22, 5, 46: after
// two characters 12 bits are held, 1238 >> 4 gives 77 ('M') and 4 bits wait for the next one.
std::vector<uint8_t> base64Decode(const std::string& s) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
    // Padding and line breaks are skipped; with "=" gone, the 2 or 4 bits left at the end are
    // simply never emitted.
    if (v < 0) continue;
    // Old bits run off the top of the unsigned accumulator without harm, as fewer than 8 are still
    // pending and the cast below keeps the low byte.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return out;
}

// IDispatch members for the interfaces that derive from it. No type information is offered and
// late-bound calls fail, so clients must call the methods through the vtable.
#define ZV_NO_DISPATCH                                                                                  \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {                                        \
    if (n) *n = 0;                                                                                      \
    return S_OK;                                                                                        \
  }                                                                                                     \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }         \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {            \
    return E_NOTIMPL;                                                                                   \
  }                                                                                                     \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) \
      override {                                                                                        \
    return E_NOTIMPL;                                                                                   \
  }

// Objects of the one simulated device live as long as the module; their
// reference counts are kept honest but never free them.
template <class I>
class Static : public I {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(InterlockedDecrement(&refs_)); }
  // References taken and not given back.
  LONG outstanding() const { return refs_ - 1; }

 protected:
  // The derived class passes its own IID, since the template cannot tell it from I. Success takes
  // a reference that outstanding() counts until the client releases it.
  HRESULT query(REFIID riid, REFIID own, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, own)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 private:
  // The initial 1 stands for the module's own hold, which outstanding() subtracts: two AddRefs and
  // one Release leave 2, reported as 1.
  LONG refs_ = 1;
};

class Service final : public Static<IUPnPService> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return query(riid, IID_ZvIUPnPService, out);
  }
  ZV_NO_DISPATCH
  HRESULT STDMETHODCALLTYPE QueryStateVariable(BSTR, VARIANT*) override { return E_NOTIMPL; }
  // Takes the arguments by position: Base64 message, event type, MAC text. An argument of another
  // VARIANT type is left at its default, and a call that fails is not recorded.
  HRESULT STDMETHODCALLTYPE InvokeAction(BSTR action, VARIANT in, VARIANT*, VARIANT*) override {
    Action a;
    a.name = narrow(action);
    if (in.vt != (VT_ARRAY | VT_VARIANT) || !in.parray) return E_INVALIDARG;
    // These starting bounds make the loop run zero times if the array's bounds cannot be read.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(in.parray, 1, &lo);
    SafeArrayGetUBound(in.parray, 1, &hi);
    for (LONG i = lo; i <= hi; ++i) {
      VARIANT v;
      VariantInit(&v);
      if (FAILED(SafeArrayGetElement(in.parray, &i, &v))) return E_INVALIDARG;
      if (i == lo && v.vt == VT_BSTR) a.data = base64Decode(narrow(v.bstrVal));
      if (i == lo + 1 && v.vt == VT_UI1) a.eventType = v.bVal;
      if (i == lo + 2 && v.vt == VT_BSTR) a.mac = narrow(v.bstrVal);
      // SafeArrayGetElement returned a copy, including any BSTR, so each element is freed here.
      VariantClear(&v);
    }
    // PutWLANResponse needs all three arguments; 17 is the length of a MAC written as
    // "00:11:22:33:44:55". Only the length is checked, not the digits.
    if (a.name == "PutWLANResponse" && (a.eventType < 0 || a.mac.size() != 17)) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(g_mu);
    g_actions.push_back(a);
    g_cv.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ServiceTypeIdentifier(BSTR* v) override {
    *v = SysAllocString(kServiceType);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddCallback(IUnknown* cb) override {
    if (!cb) return E_POINTER;
    // The new reference is taken before the old one is released, so registering the same callback
    // twice cannot free it in between.
    cb->AddRef();
    std::lock_guard<std::mutex> g(g_mu);
    if (g_serviceCallback) g_serviceCallback->Release();
    g_serviceCallback = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Id(BSTR* v) override {
    *v = SysAllocString(kServiceId);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_LastTransportStatus(LONG* v) override {
    *v = 200;
    return S_OK;
  }
};
Service g_service;

class Services final : public Static<IUPnPServices> {
 public:
  // A bare device's services hold no WFA service.
  explicit Services(bool bare) : bare_(bare) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return query(riid, IID_ZvIUPnPServices, out);
  }
  ZV_NO_DISPATCH
  HRESULT STDMETHODCALLTYPE get_Count(LONG* v) override {
    *v = g_withService && !bare_ ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
  // Looks up by service id, not by index. The caller receives a reference it must release, or null
  // with E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE get_Item(BSTR id, IUPnPService** v) override {
    if (!v) return E_POINTER;
    *v = nullptr;
    if (bare_ || !g_withService || !id || lstrcmpW(id, kServiceId) != 0) return E_INVALIDARG;
    g_service.AddRef();
    *v = &g_service;
    return S_OK;
  }

 private:
  // Fixed per object, while g_withService changes with Reset: g_services can gain or lose its
  // service between tests, g_bareServices never has one.
  bool bare_;
};
Services g_services(false);
Services g_bareServices(true);

class Device final : public Static<IUPnPDevice> {
 public:
  Device(Services& services, const wchar_t* udn) : services_(services), udn_(udn) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return query(riid, IID_ZvIUPnPDevice, out);
  }
  ZV_NO_DISPATCH
  HRESULT STDMETHODCALLTYPE get_IsRootDevice(VARIANT_BOOL* v) override { *v = VARIANT_TRUE; return S_OK; }
  // S_FALSE passes a SUCCEEDED() test, so callers of these getters must also check the result for
  // null.
  HRESULT STDMETHODCALLTYPE get_RootDevice(IUPnPDevice** v) override { *v = nullptr; return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_ParentDevice(IUPnPDevice** v) override { *v = nullptr; return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_HasChildren(VARIANT_BOOL* v) override { *v = VARIANT_FALSE; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Children(IUPnPDevices** v) override { *v = nullptr; return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_UniqueDeviceName(BSTR* v) override {
    *v = SysAllocString(udn_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_FriendlyName(BSTR* v) override { *v = SysAllocString(L"Stand-in AP"); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Type(BSTR* v) override { *v = SysAllocString(kDeviceType); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_PresentationURL(BSTR* v) override { *v = nullptr; return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_ManufacturerName(BSTR* v) override { *v = SysAllocString(L"Stand-in"); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ManufacturerURL(BSTR* v) override { *v = nullptr; return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_ModelName(BSTR* v) override { *v = SysAllocString(L"WFA"); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ModelNumber(BSTR* v) override { *v = SysAllocString(L"1"); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Description(BSTR* v) override { *v = nullptr; return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_ModelURL(BSTR* v) override { *v = nullptr; return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_UPC(BSTR* v) override { *v = nullptr; return S_FALSE; }
  HRESULT STDMETHODCALLTYPE get_SerialNumber(BSTR* v) override { *v = SysAllocString(L"1"); return S_OK; }
  HRESULT STDMETHODCALLTYPE IconURL(BSTR, LONG, LONG, LONG, BSTR* v) override { *v = nullptr; return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Services(IUPnPServices** v) override {
    services_.AddRef();
    *v = &services_;
    return S_OK;
  }

 private:
  // Refers to a namespace-level object defined above the devices, which is therefore constructed
  // first and needs no reference held here.
  Services& services_;
  const wchar_t* udn_;
};
Device g_device(g_services, L"uuid:12345678-9abc-def0-1234-56789abcdef0");
// Another device of the type searched for, without the WFA service.
Device g_bareDevice(g_bareServices, L"uuid:12345678-9abc-def0-1234-56789abcdef1");

class Finder final : public IUPnPDeviceFinder {
 public:
  Finder() { ++g_liveFinders; }
  ~Finder() { --g_liveFinders; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, IID_ZvIUPnPDeviceFinder)) {
      *out = static_cast<IUPnPDeviceFinder*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  // The last release waits for the search thread, which uses callback_ and this, before freeing
  // either. It must therefore come from another thread, as a thread cannot join itself.
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) {
      if (search_.joinable()) search_.join();
      if (callback_) callback_->Release();
      delete this;
    }
    return ULONG(n);
  }
  ZV_NO_DISPATCH
  HRESULT STDMETHODCALLTYPE FindByType(BSTR, DWORD, IUPnPDevices**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateAsyncFind(BSTR type, DWORD, IUnknown* cb, LONG* cookie) override {
    if (!cb || !cookie) return E_POINTER;
    // The reference QueryInterface returns is kept in callback_ until the finder is freed.
    if (FAILED(cb->QueryInterface(IID_ZvIUPnPDeviceFinderCallback, reinterpret_cast<void**>(&callback_))))
      return E_INVALIDARG;
    // Another type is not an error: its search reports no device and goes straight to
    // SearchComplete.
    matches_ = type && lstrcmpW(type, kDeviceType) == 0;
    *cookie = 42;
    return S_OK;
  }
  // Accepts only the cookie CreateAsyncFind gave out. A scripted failure returns before
  // g_searching is set or a thread exists, so nothing is left to cancel.
  HRESULT STDMETHODCALLTYPE StartAsyncFind(LONG cookie) override {
    if (cookie != 42 || !callback_) return E_INVALIDARG;
    {
      std::lock_guard<std::mutex> g(g_mu);
      if (g_failNextSearchStart) {
        g_failNextSearchStart = false;
        return E_FAIL;
      }
      g_searching = true;
    }
    // The platform reports devices on its own threads.
    search_ = std::thread([this] {
      // Announced first, the bare device shows whether the client goes on to the next one after
      // finding no WFA service.
      if (matches_ && g_bareDeviceFirst) callback_->DeviceAdded(42, &g_bareDevice);
      if (matches_) callback_->DeviceAdded(42, &g_device);
      callback_->SearchComplete(42);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CancelAsyncFind(LONG) override {
    // Joined before g_mu is taken: a client callback still running may call AddCallback or
    // InvokeAction, which need that lock. After the join this search makes no more callbacks.
    if (search_.joinable()) search_.join();
    std::lock_guard<std::mutex> g(g_mu);
    g_searching = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindByUDN(BSTR, IUPnPDevice**) override { return E_NOTIMPL; }

 private:
  // Starts at 0, unlike the static objects; CreateInstance takes the first reference.
  LONG refs_ = 0;
  IUPnPDeviceFinderCallback* callback_ = nullptr;
  bool matches_ = false;
  std::thread search_;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static and keeps no count, so fixed values suffice and QueryInterface takes no
  // reference.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* f = new Finder;
    // This temporary reference keeps the finder alive through QueryInterface. Releasing it leaves
    // the client's single reference, or frees the finder if the interface was refused.
    f->AddRef();
    HRESULT hr = f->QueryInterface(riid, out);
    f->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
Factory g_factory;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = inst;
  return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!IsEqualCLSID(clsid, CLSID_ZvUPnPDeviceFinder)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, out);
}

// Keeps COM from unloading the module, where the static objects and the code of the search threads
// live.
HRESULT WINAPI DllCanUnloadNow(void) { return S_FALSE; }

// Returns 1 if the module path is unavailable or does not fit, 2 if the key cannot be created and
// 3 if a value cannot be written.
int __cdecl ZvUpnpStub_Register(void) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  HKEY key;
  const wchar_t* sub = L"CLSID\\{E2085F28-FEB7-404A-B8E7-E659BDEAAA02}\\InprocServer32";
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, sub, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 2;
  // The size is in bytes and includes the terminating null: a path of 20 characters is stored as
  // 42 bytes.
  LONG r1 = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), (n + 1) * sizeof(wchar_t));
  // With "Both", COM creates the finder directly in the caller's apartment, whether single- or
  // multithreaded.
  const wchar_t both[] = L"Both";
  LONG r2 = RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(both), sizeof both);
  RegCloseKey(key);
  return r1 == ERROR_SUCCESS && r2 == ERROR_SUCCESS ? 0 : 3;
}

// Leaves the registered callback, the search flag and the reference counts as they are; those
// follow the client's own calls.
void __cdecl ZvUpnpStub_Reset(int withService) {
  std::lock_guard<std::mutex> g(g_mu);
  g_actions.clear();
  g_withService = withService != 0;
  g_bareDeviceFirst = false;
  g_failNextSearchStart = false;
}

void __cdecl ZvUpnpStub_FailNextSearchStart(void) {
  std::lock_guard<std::mutex> g(g_mu);
  g_failNextSearchStart = true;
}

void __cdecl ZvUpnpStub_AnnounceBareDeviceFirst(int on) {
  std::lock_guard<std::mutex> g(g_mu);
  g_bareDeviceFirst = on != 0;
}

int __cdecl ZvUpnpStub_LiveFinders(void) { return g_liveFinders.load(); }

// Sums five counts, so 0 is reached when the client has balanced its references on every static
// object.
int __cdecl ZvUpnpStub_OutstandingReferences(void) {
  return int(g_device.outstanding() + g_services.outstanding() + g_service.outstanding() +
             g_bareDevice.outstanding() + g_bareServices.outstanding());
}

int __cdecl ZvUpnpStub_FireEvent(const uint8_t* data, int len) {
  IUPnPServiceCallback* cb = nullptr;
  {
    // Under the lock the callback cannot be replaced, and QueryInterface gives this call a
    // reference of its own. The lock is dropped before the event is delivered, so the handler may
    // invoke actions, which take g_mu.
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_serviceCallback ||
        FAILED(g_serviceCallback->QueryInterface(IID_ZvIUPnPServiceCallback, reinterpret_cast<void**>(&cb))))
      return 1;
  }
  std::vector<uint8_t> bytes(data, data + len);
  std::thread t([&] {
    SAFEARRAYBOUND bound{ULONG(bytes.size()), 0};
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreate(VT_UI1, 1, &bound);
    void* p = nullptr;
    SafeArrayAccessData(v.parray, &p);
    memcpy(p, bytes.data(), bytes.size());
    SafeArrayUnaccessData(v.parray);
    // The array still belongs to this thread and is freed right after the call; a handler that
    // needs the bytes later must copy them.
    cb->StateVariableChanged(&g_service, L"WLANEvent", v);
    VariantClear(&v);
  });
  // The thread captured bytes and cb by reference, so both must outlive it.
  t.join();
  cb->Release();
  return 0;
}

int __cdecl ZvUpnpStub_ActionCount(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return int(g_actions.size());
}

// On entry *dataLen is the buffer's capacity, on return the bytes copied: a 300-byte message with
// a capacity of 128 yields 128. Null outputs are skipped.
int __cdecl ZvUpnpStub_GetAction(int i, char* name, int nameCap, uint8_t* data, int* dataLen, int* eventType,
                                 char* mac, int macCap) {
  std::lock_guard<std::mutex> g(g_mu);
  if (i < 0 || i >= int(g_actions.size())) return 1;
  const Action& a = g_actions[size_t(i)];
  if (name && nameCap > 0) lstrcpynA(name, a.name.c_str(), nameCap);
  if (data && dataLen) {
    int n = int(a.data.size()) < *dataLen ? int(a.data.size()) : *dataLen;
    memcpy(data, a.data.data(), size_t(n));
    *dataLen = n;
  }
  if (eventType) *eventType = a.eventType;
  // lstrcpynA counts the terminating null, so a whole MAC needs macCap of at least 18.
  if (mac && macCap > 0) lstrcpynA(mac, a.mac.c_str(), macCap);
  return 0;
}

// n counts from the last Reset, not from this call: with 2 actions recorded, waiting for another
// takes n = 3. Returns 0 once the count is reached and 1 on timeout; g_mu is free while waiting,
// so InvokeAction can record.
int __cdecl ZvUpnpStub_WaitActions(int n, int timeoutMs) {
  std::unique_lock<std::mutex> l(g_mu);
  return g_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return int(g_actions.size()) >= n; }) ? 0 : 1;
}

int __cdecl ZvUpnpStub_SearchRunning(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_searching ? 1 : 0;
}

}  // extern "C"
