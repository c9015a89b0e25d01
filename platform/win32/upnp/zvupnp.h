// A UPnP device finder stand-in that plays one WFA device with its
// WFAWLANConfig service, and on request another one without that service
// (Wine has no UPnP control point). Loaded as the
// in-process server of the device finder class; the test drives it through
// these functions: it fires WLANEvent notifications and reads the actions the
// registrar invoked, with their arguments decoded.
#pragma once
#include <windows.h>

#include <cstdint>

extern "C" {
// Writes the in-process server registration of the device finder class,
// pointing at this DLL. Returns 0 on success.
int __cdecl ZvUpnpStub_Register(void);
// Forgets recorded actions; `withService` 0 plays a device without the WFA service.
void __cdecl ZvUpnpStub_Reset(int withService);
// Delivers a WLANEvent (raw bytes) to the service callback on a thread of
// the stand-in's own, as the platform does, and waits until it returns.
// Returns 0 when a callback was there to receive it.
int __cdecl ZvUpnpStub_FireEvent(const uint8_t* data, int len);
int __cdecl ZvUpnpStub_ActionCount(void);
// Action i: its name, the decoded Base64 argument (message or body), and for
// PutWLANResponse the event type and the MAC text. Returns 0 if i exists.
int __cdecl ZvUpnpStub_GetAction(int i, char* name, int nameCap, uint8_t* data, int* dataLen, int* eventType,
                                 char* mac, int macCap);
// Waits (bounded) until at least n actions were recorded.
int __cdecl ZvUpnpStub_WaitActions(int n, int timeoutMs);
int __cdecl ZvUpnpStub_SearchRunning(void);
// Before the device with the WFA service, announce another device of the
// same type that has none (until the next Reset).
void __cdecl ZvUpnpStub_AnnounceBareDeviceFirst(int on);
// References to the simulated device, its services and the WFA service that
// were taken and not given back.
int __cdecl ZvUpnpStub_OutstandingReferences(void);
// The next search start fails (E_FAIL), as a platform without network may.
void __cdecl ZvUpnpStub_FailNextSearchStart(void);
// Device finders made and not yet freed.
int __cdecl ZvUpnpStub_LiveFinders(void);
}
