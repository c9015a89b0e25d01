// The station's key tables as the key OIDs fill them: the WEP table, the
// station's own WPA key table and each network's key table, the PMKID table
// with its dropped-PMKID ring, and the PMKID candidate indication. Keys go
// to the device as well while the firmware holds them ("EncryptionType" 0).
//
// Every OID routine takes the request buffer and its length, checks the
// length before it reads a field, and answers a station status (0 done, 13
// invalid data, 14 buffer too short, 18 not supported, 19 not accepted).
#pragma once

#include <cstdint>

#include "stacontext.h"

namespace sta {

enum : uint32_t {
    kStaSuccess = 0,
    kStaFailure = 3,
    kStaBadArgument = 4,
    kStaInvalidData = 13,
    kStaBufferTooShort = 14,
    kStaNotSupported = 18,
    kStaNotAccepted = 19,
};

// Key-table routines on a network's BSS slot (found by the key's BSSID, else
// by the current network's); the current network's copy is kept in step.
uint32_t StaAddBssKey(StaContext* ctx, const uint8_t* key, uint32_t length);
uint32_t StaRemoveBssKey(StaContext* ctx, const uint8_t* removeKey, uint32_t length);
void StaClearBssKeys(StaContext* ctx);
void StaIndicatePmkidCandidates(StaContext* ctx);
// The encryption status of a WPA/RSN cipher suite type.
uint32_t WpaSuiteToEncryption(uint32_t suite);
// The first valid key of the station's table that is pairwise or not a
// receive-only group key; 5 when none.
uint32_t KeyFindUsable(const StaContext* ctx);
// Bytes an aggregate reserves in front of its payload for the 802.11 header
// and the security header of the cipher in use (28 to 44).
uint32_t StaSecurityHeaderRoom(const StaContext* ctx);
// Fills the key-permutation slot of the index: the key bytes repeated to 16.
void CkipSetKey(StaContext* ctx, uint32_t keyIndex, const uint8_t* key, uint32_t keyLength);

// Leaves the network with a deauthentication and forgets its keys, in the
// driver and in the device; answers what the deauthentication answered.
uint32_t StaDeauthAndDropKeys(StaContext* ctx, uint16_t reason);
// Forgets the keys of the association: the station's own table, the current
// network's, and, for TKIP and AES with firmware keys, the device's four.
void StaDropKeys(StaContext* ctx);
// Puts the keys back into the device after the radio came back.
void StaRestoreKeys(StaContext* ctx);

// The key OIDs (NDIS_802_11_WEP, a u32 index, NDIS_802_11_KEY,
// NDIS_802_11_REMOVE_KEY, a u32 0, a u32 status, NDIS_802_11_PMKID).
uint32_t StaSetAddWep(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read, uint32_t* needed);
uint32_t StaSetRemoveWep(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read, uint32_t* needed);
uint32_t StaSetAddKey(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read, uint32_t* needed);
uint32_t StaSetRemoveKey(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read, uint32_t* needed);
uint32_t StaSetReloadDefaults(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read,
                              uint32_t* needed);
uint32_t StaSetEncryptionStatus(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read,
                                uint32_t* needed);
uint32_t StaSetPmkid(StaContext* ctx, const uint8_t* buffer, uint32_t length, uint32_t* read, uint32_t* needed);

} // namespace sta
