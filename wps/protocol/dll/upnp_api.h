// The parts of the UPnP control point API (device finder, devices, services
// and their callbacks) that the external registrar uses, declared from the
// published interface definitions: the toolchain ships no header for them.
#pragma once
#include <objbase.h>
#include <oaidl.h>

// Declares the COM interfaces through which the registrar searches for devices, picks a service,
// invokes its actions and receives its events. Calls go through vtable slots, so the order and
// signatures of the methods are a binary contract: methods the registrar doesn't call must stay,
// because removing or moving one shifts the slots after it. The finder hands devices to a finder
// callback, a device leads to its services collection, and a service takes a service callback for
// its events.
struct IUPnPDevice;
struct IUPnPDevices;
struct IUPnPServices;
struct IUPnPService;

// {E2085F28-FEB7-404A-B8E7-E659BDEAAA02}
inline constexpr CLSID CLSID_ZvUPnPDeviceFinder = {
    0xE2085F28, 0xFEB7, 0x404A, {0xB8, 0xE7, 0xE6, 0x59, 0xBD, 0xEA, 0xAA, 0x02}};
// {ADDA3D55-6F72-4319-BFF9-18600A539B10}
inline constexpr IID IID_ZvIUPnPDeviceFinder = {
    0xADDA3D55, 0x6F72, 0x4319, {0xBF, 0xF9, 0x18, 0x60, 0x0A, 0x53, 0x9B, 0x10}};
// {415A984A-88B3-49F3-92AF-0508BEDF0D6C}
inline constexpr IID IID_ZvIUPnPDeviceFinderCallback = {
    0x415A984A, 0x88B3, 0x49F3, {0x92, 0xAF, 0x05, 0x08, 0xBE, 0xDF, 0x0D, 0x6C}};
// {31FADCA9-AB73-464B-B67D-5C1D0F83C8B8}
inline constexpr IID IID_ZvIUPnPServiceCallback = {
    0x31FADCA9, 0xAB73, 0x464B, {0xB6, 0x7D, 0x5C, 0x1D, 0x0F, 0x83, 0xC8, 0xB8}};
// {3D44D0D1-98C9-4889-ACD1-F9D674BF2221}
inline constexpr IID IID_ZvIUPnPDevice = {
    0x3D44D0D1, 0x98C9, 0x4889, {0xAC, 0xD1, 0xF9, 0xD6, 0x74, 0xBF, 0x22, 0x21}};
// {3F8C8E9E-9A7A-4DC8-BC41-FF31FA374956}
inline constexpr IID IID_ZvIUPnPServices = {
    0x3F8C8E9E, 0x9A7A, 0x4DC8, {0xBC, 0x41, 0xFF, 0x31, 0xFA, 0x37, 0x49, 0x56}};
// {A295019C-DC65-47DD-90DC-7FE918A1AB44}
inline constexpr IID IID_ZvIUPnPService = {
    0xA295019C, 0xDC65, 0x47DD, {0x90, 0xDC, 0x7F, 0xE9, 0x18, 0xA1, 0xAB, 0x44}};

// The seven methods inherited through IDispatch come first, so FindByType is slot 7 counted from
// zero and StartAsyncFind slot 9. An asynchronous search takes two steps: CreateAsyncFind yields
// the findData number, which StartAsyncFind and CancelAsyncFind then take.
struct IUPnPDeviceFinder : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE FindByType(BSTR typeUri, DWORD flags, IUPnPDevices** devices) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAsyncFind(BSTR typeUri, DWORD flags, IUnknown* callback, LONG* findData) = 0;
  virtual HRESULT STDMETHODCALLTYPE StartAsyncFind(LONG findData) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelAsyncFind(LONG findData) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindByUDN(BSTR udn, IUPnPDevice** device) = 0;
};

// Implemented by the library and called by the finder. It derives from IUnknown alone, so
// DeviceAdded is slot 3; basing it on IDispatch would move it to slot 7.
struct IUPnPDeviceFinderCallback : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE DeviceAdded(LONG findData, IUPnPDevice* device) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeviceRemoved(LONG findData, BSTR udn) = 0;
  virtual HRESULT STDMETHODCALLTYPE SearchComplete(LONG findData) = 0;
};

// Also implemented on this side and based on plain IUnknown. The VARIANT is passed by value but
// still belongs to the caller, so an implementation reads it without clearing it.
struct IUPnPServiceCallback : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE StateVariableChanged(IUPnPService* service, LPCWSTR name, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ServiceInstanceDied(IUPnPService* service) = 0;
};

struct IUPnPDevice : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_IsRootDevice(VARIANT_BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RootDevice(IUPnPDevice** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentDevice(IUPnPDevice** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasChildren(VARIANT_BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Children(IUPnPDevices** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UniqueDeviceName(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FriendlyName(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Type(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PresentationURL(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ManufacturerName(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ManufacturerURL(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ModelName(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ModelNumber(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Description(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ModelURL(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UPC(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SerialNumber(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE IconURL(BSTR format, LONG x, LONG y, LONG depth, BSTR* url) = 0;
  // Slot 25: seven inherited methods and the eighteen declared above it. This is the one property
  // the registrar reads from a device, and it's reached correctly only while those eighteen stay
  // in place.
  virtual HRESULT STDMETHODCALLTYPE get_Services(IUPnPServices** v) = 0;
};

struct IUPnPServices : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** v) = 0;
  // Looks a service up by its service ID, not by its type or a number. The returned pointer
  // carries a reference that the caller must release.
  virtual HRESULT STDMETHODCALLTYPE get_Item(BSTR serviceId, IUPnPService** v) = 0;
};

struct IUPnPService : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE QueryStateVariable(BSTR name, VARIANT* value) = 0;
  // Input arguments travel as one VARIANT holding an array of VARIANTs in the action's argument
  // order. The caller clears both output VARIANTs.
  virtual HRESULT STDMETHODCALLTYPE InvokeAction(BSTR action, VARIANT inArgs, VARIANT* outArgs, VARIANT* ret) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ServiceTypeIdentifier(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddCallback(IUnknown* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Id(BSTR* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LastTransportStatus(LONG* v) = 0;
};
