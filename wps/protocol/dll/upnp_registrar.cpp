// The UPnP external registrar: finds the access points' WFA device through
// the platform's UPnP control point, selects itself as registrar and answers
// the enrollee messages the access point forwards as WLANEvent notifications.
#include <cstdio>
#include <string>
#include <vector>

#include "enrolkit.h"
#include "library.h"
#include "upnp_api.h"
#include "wsc/trace.h"

namespace {

using zv::wsc::trace;

// Exported calls and platform callbacks work together through the shared state g. RegUPnPInit
// creates the two callback objects, RegUPnPDiscovery starts an asynchronous search with the first
// of them, and DeviceAdded stores a device that offers the wanted service and subscribes the
// second to its events. StateVariableChanged turns each WLANEvent into bytes for the session,
// which answers through ServiceActions. RegUPnPInit has to come before RegUPnPDiscovery, which
// passes on the callback made there; RegUPnPRelease undoes both.
const wchar_t kDeviceType[] = L"urn:schemas-wifialliance-org:device:WFADevice:1";
const wchar_t kServiceId[] = L"urn:wifialliance-org:serviceId:WFAWLANConfig1";

// Owns one BSTR for a scope. Copying is deleted because two owners would free the same string
// twice.
class Bstr {
 public:
  explicit Bstr(const wchar_t* s) : b_(SysAllocString(s)) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

// Actions on the access point's WFAWLANConfig service.
class ServiceActions : public zv::wsc::UpnpService {
 public:
  // Borrowed from g's point of view by no one else: DeviceAdded stores the reference it got from
  // get_Item here, and releaseAll gives it back. Null means that no access point has been accepted
  // yet.
  IUPnPService* service = nullptr;

  bool putWlanResponse(const std::string& msg, uint8_t eventType, const std::string& mac) override {
    // Three elements with lower bound 0, so the indexes are 0 for the message, 1 for the event
    // type and 2 for the MAC.
    SAFEARRAYBOUND bound{3, 0};
    SAFEARRAY* args = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!args) return false;
    putText(args, 0, msg);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI1;
    v.bVal = eventType;
    LONG i = 1;
    SafeArrayPutElement(args, &i, &v);
    putText(args, 2, mac);
    return invoke(L"PutWLANResponse", args);
  }

  bool setSelectedRegistrar(const std::string& body) override {
    SAFEARRAYBOUND bound{1, 0};
    SAFEARRAY* args = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!args) return false;
    putText(args, 0, body);
    return invoke(L"SetSelectedRegistrar", args);
  }

 private:
  // An ASCII text argument, passed as a wide string.
  static void putText(SAFEARRAY* args, LONG i, const std::string& text) {
    // SafeArrayPutElement stores a copy of the VARIANT, string included, so the local one has to
    // be cleared here or its BSTR would leak.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(std::wstring(text.begin(), text.end()).c_str());
    SafeArrayPutElement(args, &i, &v);
    VariantClear(&v);
  }

  // Takes over args whatever the outcome: it's destroyed directly when there is no service, and
  // otherwise by clearing the VARIANT that holds it. Callers must not touch the array afterwards.
  bool invoke(const wchar_t* action, SAFEARRAY* args) {
    if (!service) {
      SafeArrayDestroy(args);
      return false;
    }
    VARIANT in, out, ret;
    VariantInit(&in);
    VariantInit(&out);
    VariantInit(&ret);
    in.vt = VT_ARRAY | VT_VARIANT;
    in.parray = args;
    Bstr name(action);
    HRESULT hr = service->InvokeAction(name.get(), in, &out, &ret);
    // Clearing an array VARIANT destroys the array with its elements, so a separate
    // SafeArrayDestroy would free it twice.
    VariantClear(&in);
    VariantClear(&out);
    VariantClear(&ret);
    return SUCCEEDED(hr);
  }
};

// Each interface pointer here holds one reference, dropped by releaseAll. cookie has a meaning
// only once CreateAsyncFind has succeeded, and searching is true only after StartAsyncFind has.
struct State {
  IUPnPDeviceFinder* finder = nullptr;
  LONG cookie = 0;
  bool searching = false;
  IUPnPDevice* device = nullptr;
  IUPnPServices* services = nullptr;
  ServiceActions actions;
  IUnknown* finderCallback = nullptr;
  IUnknown* serviceCallback = nullptr;
};
State g;

// Takes the pointer by reference and nulls it, so releasing the same field again does nothing.
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// IUnknown of the library's callback objects: they answer for IUnknown and
// their one interface, start with no reference and free themselves at the
// last release.
template <class Self, class Interface, const IID& kIid>
class Callback : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  // Keeps the new count in a local because refs_ is gone after the delete. The cast to Self makes
  // the right destructor run without a virtual one.
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete static_cast<Self*>(this);
    return ULONG(n);
  }

 private:
  LONG refs_ = 0;
};

class UpnpDeviceFinderCallback final
    : public Callback<UpnpDeviceFinderCallback, IUPnPDeviceFinderCallback, IID_ZvIUPnPDeviceFinderCallback> {
 public:
  HRESULT STDMETHODCALLTYPE DeviceAdded(LONG, IUPnPDevice* device) override {
    trace("[Enrolkit] AP proxy discovered.\n");
    // The first accepted device wins: while its service is held, later finds are ignored.
    if (!device || g.actions.service) return S_OK;
    // Only the device with the WFA service is kept: another one found first
    // would otherwise be held (and its references lost) when this is set again.
    IUPnPServices* services = nullptr;
    if (FAILED(device->get_Services(&services)) || !services) return S_OK;
    Bstr id(kServiceId);
    IUPnPService* svc = nullptr;
    if (FAILED(services->get_Item(id.get(), &svc)) || !svc) {  // no WFA service: stay silent
      services->Release();
      return S_OK;
    }
    // The device is only lent for the call, so keeping it needs a reference of its own. services
    // and svc came from getters that already added one, which simply passes to g.
    device->AddRef();
    g.device = device;
    g.services = services;
    g.actions.service = svc;
    svc->AddCallback(g.serviceCallback);
    enrolkit::session().upnpDeviceAdded(g.actions);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeviceRemoved(LONG, BSTR udn) override {
    std::printf("Device Removed: udn: %S", udn ? udn : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SearchComplete(LONG) override { return S_OK; }
};

class UpnpServiceCallback final : public Callback<UpnpServiceCallback, IUPnPServiceCallback, IID_ZvIUPnPServiceCallback> {
 public:
  HRESULT STDMETHODCALLTYPE StateVariableChanged(IUPnPService*, LPCWSTR name, VARIANT value) override {
    if (!name || lstrcmpW(name, L"WLANEvent") != 0) return S_OK;
    std::vector<uint8_t> bytes;
    if (value.vt == (VT_ARRAY | VT_UI1) && value.parray) {
      // These starting bounds describe an empty array, so if reading the bounds fails, nothing is
      // copied. Bounds 0 and 400 give 400 - 0 + 1 = 401 bytes.
      LONG lo = 0, hi = -1;
      SafeArrayGetLBound(value.parray, 1, &lo);
      SafeArrayGetUBound(value.parray, 1, &hi);
      void* data = nullptr;
      if (hi >= lo && SUCCEEDED(SafeArrayAccessData(value.parray, &data))) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.assign(p, p + (hi - lo + 1));
        SafeArrayUnaccessData(value.parray);
      }
    } else if (value.vt == VT_BSTR) {
      // The value may also come as Base64 text, which yields the same bytes as the array form. For
      // other types bytes stays empty and the session gets length 0.
      bytes = zv::wsc::base64Decode(value.bstrVal);
    }
    enrolkit::session().upnpEvent(bytes.data(), bytes.size(), g.actions);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ServiceInstanceDied(IUPnPService* svc) override {
    BSTR type = nullptr;
    if (svc) svc->get_ServiceTypeIdentifier(&type);
    trace("ServiceInstanceDied called for the %ls service!\n", type ? type : L"");
    SysFreeString(type);
    return S_OK;
  }
};

// The search is cancelled while the finder is still held, since the cancel needs it. Afterwards
// the pointers in g are null, so a repeated call is harmless.
void releaseAll() {
  release(g.serviceCallback);
  release(g.finderCallback);
  if (g.finder && g.searching) g.finder->CancelAsyncFind(g.cookie);
  g.searching = false;
  release(g.actions.service);
  release(g.services);
  release(g.device);
  release(g.finder);
}

}  // namespace

extern "C" {

uint32_t __cdecl ZvxlanWSC_RegUPnPInit(HWND notify, _ZVX_NEW_AP_CONFIG* apConfig, uint8_t* pushButton) {
  enrolkit::notifier().setWindow(notify);
  enrolkit::session().upnpInit(apConfig, pushButton ? *pushButton : 0, enrolkit::pumpSentMessages);
  // With an access point already held, a new Init only renews the session's settings and keeps the
  // subscription. Otherwise the old search is dropped, so the next discovery starts afresh with
  // new callbacks.
  if (!g.actions.service) {
    releaseAll();
    auto* fcb = new (std::nothrow) UpnpDeviceFinderCallback;
    if (!fcb) {
      trace("Error: DeviceFinderCallback object creation failed");
      return 1;
    }
    fcb->AddRef();
    g.finderCallback = fcb;
    auto* scb = new (std::nothrow) UpnpServiceCallback;
    if (!scb) {
      trace("Error: ServiceCallback object creation failed");
      return 1;
    }
    scb->AddRef();
    g.serviceCallback = scb;
  }
  return 0;
}

uint32_t __cdecl ZvxlanWSC_RegUPnPDiscovery(void) {
  HRESULT result = S_OK;
  if (!g.searching) {
    // RPC_E_CHANGED_MODE means that the thread already uses COM in another apartment model; COM is
    // usable then, so the search goes on.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return uint32_t(hr);
    release(g.finder);  // the finder of an attempt that did not start
    hr = CoCreateInstance(CLSID_ZvUPnPDeviceFinder, nullptr, CLSCTX_INPROC_SERVER, IID_ZvIUPnPDeviceFinder,
                          reinterpret_cast<void**>(&g.finder));
    if (FAILED(hr)) return uint32_t(hr);
    Bstr type(kDeviceType);
    hr = g.finder->CreateAsyncFind(type.get(), 0, g.finderCallback, &g.cookie);
    if (FAILED(hr)) return uint32_t(hr);
    result = g.finder->StartAsyncFind(g.cookie);
    if (FAILED(result)) return uint32_t(result);
    // Set only after a successful start, so a failed attempt can be repeated. While it's set, a
    // further call skips the search and just tells the session.
    g.searching = true;
  }
  enrolkit::session().upnpDiscoveryStarted();
  return uint32_t(result);
}

uint32_t __cdecl ZvxlanWSC_RegUPnPEnterPINForEnrollee(const uint8_t* pin) {
  enrolkit::session().upnpEnterPin(pin, 32);
  return 0;
}

uint32_t __cdecl ZvxlanWSC_RegUPnPRelease(void) {
  // The session gets the actions while the service is still held, and only then does releaseAll
  // drop it. Without a service it gets null.
  enrolkit::session().upnpRelease(g.actions.service ? &g.actions : nullptr, enrolkit::pumpSentMessages);
  releaseAll();
  return 0;
}

}  // extern "C"
