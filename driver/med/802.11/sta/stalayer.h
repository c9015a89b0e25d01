// The station role behind Dot11Ops: the context that the foundation builds
// for an adapter whose "OpMode" is not 1, with the scan, the BSS table, the
// channel plans and the LEDs bound to the device object, the host-command
// wrappers and the OS timers.
#pragma once

#include "dot11.h"
#include "stacontext.h"

struct StaLayer;
struct MacTimerHost;

// The Dot11Ops constructor for the station (WlanLayerSetConstructors).
Dot11Common* StaCreate(DrvStatus* status, MpLinks* links);

// The station part of a layer context built by StaCreate (null for any other).
sta::StaContext* StaOf(Dot11Common* layer);

// The MAC timer lock and services of a station layer (null for any other).
MacTimerHost* StaMacTimers(Dot11Common* layer);

// Starts a scan of all networks, or of one SSID, on the channel list, for
// callers outside the station that have no OID path of their own (the
// access point's tests); the station's own callers use the scan OIDs.
// Answers 2 (started) or 3 (a scan or a connection attempt runs).
uint32_t StaRequestScan(Dot11Common* layer, const char* ssid, bool passive);

// OID_802_11_SSID for that SSID as NDIS sets it (held, completed at
// link-up), for callers that have the layer at hand. Answers 2 (pending)
// or 3 (refused).
uint32_t StaRequestConnect(Dot11Common* layer, const char* ssid);

// The data path of a station layer (peer table, counters), or null; and
// what its routines work with.
struct StaDataPath;
struct StaDataEnv;
StaDataPath* StaDataOf(Dot11Common* layer);
// The Block Ack state: the agreements live in the data path's peer records
// (eight originator and eight recipient records each); null without a
// station layer.
StaDataPath* StaGetBaState(Dot11Common* layer);
bool StaDataEnvOf(Dot11Common* layer, StaDataEnv* env);

// Ends the reset that waited for a scan: the device is reset and NDIS told,
// with the addressing reset set.
struct MpAdapter;
void StaCompleteDeferredReset(MpAdapter* adapter);
// The out pipe took a transfer: the station may send again.
void StaResumeTx(Dot11Ctx c);
