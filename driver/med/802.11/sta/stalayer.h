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

// Starts a scan of all networks, or of one SSID, on the channel list; the
// connection requests that normally ask for it come with the OID handlers.
// Answers 2 (started) or 3 (a scan or a connection attempt runs).
uint32_t StaRequestScan(Dot11Common* layer, const char* ssid, bool passive);

// Starts a connection to the network of that SSID as the SSID set request
// of NDIS does (scan, choice, authentication, association); the media
// connect and the user events report the outcome. Answers 2 (pending) or 3.
uint32_t StaRequestConnect(Dot11Common* layer, const char* ssid);

// The data path of a station layer (peer table, counters), or null; and
// what its routines work with.
struct StaDataPath;
struct StaDataEnv;
StaDataPath* StaDataOf(Dot11Common* layer);
bool StaDataEnvOf(Dot11Common* layer, StaDataEnv* env);
