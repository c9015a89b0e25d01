// The access point as the foundation's 802.11 layer: the Dot11Ops table,
// the constructor MpInitialize calls for OpMode 1, and the foundation's
// services behind the layer's service table.
#pragma once

#include "apbss.h"
#include "apconfig.h"
#include "apcontext.h"
#include "ctl.h"
#include "dot11.h"

// What the foundation holds: the common head of both role contexts, then the
// access point's own context.
struct ApLayer {
    Dot11Common common;
    ApContext* ap;
    BssExportSource bssExport;    // what GetBssTable answers: the published neighbours
    uint8_t storedKeySecret[5];   // "AP_StoredKeySecret", default "QRB47"
    uint8_t block1101[ApBssParamsSize];
};

ApLayer* ApLayerOf(Dot11Common* common);

// The published neighbour list as the control device's BSSID-list export
// reads it.
const BssExportSource* ApBssExportSource(ApLayer* layer);

// WlanLayerCtor of the access point.
Dot11Common* ApCreate(DrvStatus* status, MpLinks* links);

// Builds the layer's keywords from the settings the registry reader filled.
void ApKeywordsFromSettings(const RegSettings& s, const uint8_t networkAddress[6], ApKeywords* kw);
