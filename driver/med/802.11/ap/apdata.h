// The access point's data path: the frame pool, the transmit queues and the
// pump, the send and receive hooks of the foundation, frame conversion
// between 802.11 and 802.3, the per-frame protection and the management
// frames it builds and answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "apcontext.h"
#include "oslayer.h"

// ---- internal frame layout (device layout) ----
// 0 body length (u16), 2 frame control, 4 duration, 6 address 1, 12 address
// 2, 18 address 3, 24 sequence control, 26 address 4, 32 body.
constexpr size_t ApFrameHeader = 32;
constexpr size_t ApFrameBufferSize = 2000;
constexpr uint32_t ApFramePoolCount = 21;

constexpr uint16_t ApFcToDs = 0x0100;
constexpr uint16_t ApFcFromDs = 0x0200;
constexpr uint16_t ApFcMoreFrag = 0x0400;
constexpr uint16_t ApFcPowerMgmt = 0x1000;
constexpr uint16_t ApFcProtected = 0x4000;

// Per-frame fields the layer keeps in a descriptor's layer area.
struct ApTxInfo {
    uint8_t wdsReceiver[6];
    uint8_t wdsFlag;          // 1: four-address frame to wdsReceiver
    uint8_t fragmented;
    uint32_t kind;            // 0 internal frame, 1 host packet, 2 copy made by the layer
    uint32_t priority;        // user priority 0..7
    uint32_t accessCategory;
    uint32_t protection;      // 4 TKIP, 8 CCMP, 1/2 WEP, 0 none
    ApStation* station;
    ApBssConfig* config;
    OsNode* micTrailer;       // Michael MIC of a fragmented TKIP frame
    uint8_t keyIndex;
    uint64_t rxPn;            // received: the frame's TSC or PN
};
static_assert(sizeof(ApTxInfo) <= sizeof(OsTxDesc::layerArea), "fits the layer area");
ApTxInfo* ApInfo(OsTxDesc* desc);

constexpr uint32_t ApKindInternal = 0;
constexpr uint32_t ApKindHost = 1;
constexpr uint32_t ApKindCopy = 2;

// ---- frame pool ----
int ApFramePoolCreate(ApContext* ctx, uint32_t bufferSize, uint32_t count);
void ApFramePoolFree(ApContext* ctx);
OsNode* ApFrameAlloc(ApContext* ctx);     // zeroed first 422 bytes; null when empty
void ApFrameFree(ApContext* ctx, OsNode* node);
void ApFrameFreeChain(ApContext* ctx, OsNode* chain);
// Is the node one of the pool's?
bool ApIsPoolNode(const ApContext* ctx, const OsNode* node);

// ---- transmit queues ----
void ApQueueMgmt(ApContext* ctx, OsNode* frame);
void ApQueueEapol(ApContext* ctx, OsNode* frame);
void ApQueueRelay(ApContext* ctx, OsTxDesc* desc);
// A host packet (descriptor of kind 1) handed down by the miniport.
void ApQueueHost(ApContext* ctx, OsTxDesc* desc);
// The default management-queue service: copies a built frame into a pool
// buffer and queues it (dropped when the pool is empty).
void ApQueueMgmtCopy(ApContext* ctx, const uint8_t* frame, size_t length);
// Everything still queued is given back (halt, destroy).
void ApFlushQueues(ApContext* ctx);
// The layer's own descriptors of a list go back with their pool buffers;
// host packets of a list are completed to NDIS with status 0.
void ApFreeDescList(ApContext* ctx, ApDescQueue* list);
void ApCompleteDescList(ApContext* ctx, ApDescQueue* list);

// ---- Dot11Ops data-path operations ----
DrvStatus ApSendFrame(ApContext* ctx, OsTxDesc* desc);
DrvStatus ApCompleteSend(ApContext* ctx, OsTxDesc* desc, uint32_t status);
bool ApPumpTx(ApContext* ctx);
// frame: the whole frame in the device layout; length in and out.
DrvStatus ApEncapTxFrame(ApContext* ctx, OsTxDesc* desc, uint8_t* frame, uint16_t* length);
// 0 accepted (length now the plaintext frame's), 7 drop.
uint32_t ApDecapRxFrame(ApContext* ctx, OsTxDesc* desc, uint8_t* frame, uint32_t* length);
DrvStatus ApReceiveFrame(ApContext* ctx, OsTxDesc* desc, uint32_t length);

// Reassembly of a station's fragments in a pool buffer of its own. Takes
// the receive descriptor (always given back); answers a descriptor of the
// layer's own holding the whole frame once its last fragment came, else null.
OsTxDesc* ApDefragment(ApContext* ctx, ApStation* sta, OsTxDesc* desc, const uint8_t* f, uint32_t n,
                       bool wasProtected);
void ApDropHeldFragments(ApContext* ctx, ApStation* sta);

// ---- conversion and transmit header ----
// 0 converted (node data and length describe the 802.3 frame), 3 drop.
int ApRxToEthernet(ApContext* ctx, OsTxDesc* desc, uint32_t frameLength);
int ApBuildTxHeader(ApContext* ctx, OsTxDesc* desc);
// Makes room for the IV after the header and sets the protected bit as the
// destination's keys ask; takes the station and configuration into the
// descriptor. 0, or 3 refused (unknown station, port not yet open).
int ApReserveProtection(ApContext* ctx, OsTxDesc* desc, OsNode* header, const uint8_t* eth);
// Whether a frame to a station must leave in fragments, with the sizes: a
// TKIP frame gets its Michael MIC on the chain first.
bool ApNeedsFragmentation(ApContext* ctx, OsTxDesc* desc, uint32_t* headerLength, uint32_t* payload,
                          uint32_t* size, uint32_t* count);
// Every fragment leaves protected, as a transfer of its own; the descriptor
// is completed. 0 sent, 3 no buffer or descriptor.
DrvStatus ApSendFragments(ApContext* ctx, OsTxDesc* desc, uint32_t headerLength, uint32_t payloadLength,
                          uint32_t fragmentSize, uint32_t fragmentCount);
// The Michael MIC of a TKIP frame's MSDU in a pool buffer at the end of its
// chain (nothing when the pool is empty or no key is known).
void ApAppendMichaelMic(ApContext* ctx, OsTxDesc* desc);
bool ApIsMgmtFrame(const uint8_t* frame);
bool ApIsNullData(const uint8_t* frame);
// Copies up to n bytes from the start of a node chain; answers the count.
size_t ApChainCopy(const OsNode* chain, uint8_t* out, size_t n, size_t skip = 0);
size_t ApChainLength(const OsNode* chain);

// ---- management frames ----
OsNode* ApAllocMgmtFrame(ApContext* ctx, uint8_t subtype, const uint8_t* destination);
OsNode* ApAllocMgmtFrameTo(ApContext* ctx, const uint8_t* destination, uint8_t subtype);
void ApFreeMgmtFrame(ApContext* ctx, OsNode* frame);
// Unicast to a known station only; 1 queued, 0 not sent (buffer returned).
int ApSendMgmtFrame(ApContext* ctx, OsNode* frame, uint32_t event);

// ---- authentication responder ----
void ApChallengeSlotsInit(ApContext* ctx);
uint8_t ApChallengeSlotAlloc(ApContext* ctx, const uint8_t* address);
void ApChallengeSlotFree(ApContext* ctx, const uint8_t* address);
int ApCheckAuthRequest(ApContext* ctx, const uint8_t* frame, size_t frameLength);
int ApAuthOpenSystem(ApContext* ctx, ApStation* sta, const ApAuthRequest* req);
int ApAuthSharedKeyChallenge(ApContext* ctx, ApStation* sta, const ApAuthRequest* req);
int ApAuthSharedKeyResponse(ApContext* ctx, ApStation* sta, const ApAuthRequest* req);
void ApRejectChallenge(ApContext* ctx, const uint8_t* frame);
void ApResetStation(ApContext* ctx, ApStation* sta);
void ApOnActionFrame(ApContext* ctx, const uint8_t* frame, size_t frameLength);

// ---- association and management-frame handling ----
// The record's length field gives the frame's length (header included).
int ApReceiveMgmtFrame(ApContext* ctx, const uint8_t* frame);
int ApReceivePsPoll(ApContext* ctx, const uint8_t* frame);
void ApHandleAssocReq(ApContext* ctx, ApStation* sta, const void* frame);
void ApHandleReassocReq(ApContext* ctx, ApStation* sta, const void* frame);
void ApWatchOverlappingBss(ApContext* ctx, const uint8_t* frame);
void ApUpdateProtection(ApContext* ctx, bool longPreamble, bool setProtection, bool nonErp);
void ApRecomputeProtection(ApContext* ctx);
void ApSendVendorModeFrame(ApContext* ctx, const uint8_t* destination, uint8_t value);
void ApInjectLayer2Update(ApContext* ctx);
// Association status codes.
constexpr uint16_t ApStatusRefused = 1;
constexpr uint16_t ApStatusCapabilities = 10;
constexpr uint16_t ApStatusDenied = 12;
constexpr uint16_t ApStatusElementMismatch = 13;
constexpr uint16_t ApStatusRates = 18;

// ---- forwarding ----
constexpr int ApFwdIndicate = 3;
constexpr int ApFwdConsumed = 4;
constexpr int ApFwdTransmit = 1;
int ApForwardReceived(ApContext* ctx, OsTxDesc* desc);
// A received frame from a station (to-DS) or from a WDS partner (both DS
// bits): ApFwdIndicate or ApFwdConsumed; copies it relays go to the relay
// queue.
int ApForwardFromBss(ApContext* ctx, OsTxDesc* desc);
int ApForwardFromWds(ApContext* ctx, OsTxDesc* desc);
int ApForwardFromHost(ApContext* ctx, OsTxDesc* desc);
// A descriptor of kind 2 holding the frame in one pool buffer, with the
// protection kind, configuration and priority of the one it copies; null
// when no buffer or descriptor is free. ApFreeCopy gives both back.
OsTxDesc* ApCopyFrame(ApContext* ctx, OsTxDesc* desc);
void ApFreeCopy(ApContext* ctx, OsTxDesc* desc);
// A copy of a received frame, converted to 802.3; null on any failure.
OsTxDesc* ApCopyConverted(ApContext* ctx, OsTxDesc* rx);
// A converted copy of a received frame to the BSS (toWds false), to one
// partner's port, or (port -1) to every partner but the transmitter.
// 0, or STATUS_UNSUCCESSFUL when no copy could be made.
int ApRelayConverted(ApContext* ctx, OsTxDesc* rx, bool toWds, int port);
// The same for an 802.3 frame from the host (port -1: every partner).
int ApSendToWdsPartner(ApContext* ctx, OsTxDesc* desc, bool toWds, int port);
// One copy per partner in use (configured or heard from) whose address is
// not the excluded one.
void ApCopyToWdsPartners(ApContext* ctx, OsTxDesc* desc, const uint8_t* excluded);
bool ApTrackPowerMgmt(ApContext* ctx, const uint8_t* frame);
void ApHandlePsPoll(ApContext* ctx, const uint8_t* frame);
int ApAddWdsPartner(ApContext* ctx, const uint8_t* address, bool configured, bool learn, bool alwaysSend);
int ApRemoveWdsPartner(ApContext* ctx, const uint8_t* address);
void ApApplyWdsSettings(ApContext* ctx);
uint32_t ApFrameChecksum(const uint8_t* frame, size_t length);
int ApCheckMovedStation(ApContext* ctx, const uint8_t* frame, size_t length);

// ---- authenticator ----
void ApInitGroupKeys(ApContext* ctx);
void ApCreateKeyMgmtHsk(ApContext* ctx, ApStation* sta);
void ApHskStart(ApContext* ctx, const uint8_t* address);
// eapol: the 802.3 frame's EAPOL part (after the type), its length.
void ApHskReceiveEapolKey(ApContext* ctx, const uint8_t* eapol, size_t length, const uint8_t* address);
void ApHskPostEvent(ApContext* ctx, const uint8_t* address, int32_t event);
void ApTkipCountermeasure(ApContext* ctx, ApBssConfig* config);
void ApGroupKeyExpand(ApContext* ctx, ApBssConfig* config);
// The group key frames leave under: the previous one while a rekey is still
// being handed out, else the current one.
struct ApGroupTxKey {
    const uint8_t* gtk;
    const AesSchedule* schedule;
    uint8_t keyIndex;
    ApPnRecord* pn;
};
ApGroupTxKey ApGroupTransmitKey(ApBssConfig* config);
// Puts the current group key in force once no station of the configuration
// waits for its group key message 2 any more (the periodic work asks).
void ApGroupKeyCheckDone(ApContext* ctx, ApBssConfig* config);
void ApDerivePmk(ApContext* ctx, ApBssConfig* config);
void ApDerivePtk(const uint8_t* a, const uint8_t* b, const uint8_t* nonceA, const uint8_t* nonceB, uint8_t out[64],
                 const uint8_t pmk[32]);
// A built key message: the whole 802.3 frame in a pool buffer.
struct ApHskFrame {
    uint32_t length;
    uint8_t* data;
    OsNode* node;
};
// Message 1, message 3 and the group message 1 of the station's handshake,
// with its current replay counter: 0 built (the caller queues the node), 1
// when the pool is empty or the station's cipher is neither TKIP nor CCMP.
int ApHskBuildMsg1(ApContext* ctx, ApStation* sta, ApHskFrame* out);
int ApHskBuildMsg3(ApContext* ctx, ApStation* sta, ApHskFrame* out);
int ApHskBuildGroupMsg1(ApContext* ctx, ApStation* sta, ApHskFrame* out);
// A station whose handshake failed leaves the table (timers, association
// id and slot released).
void ApHskRemoveStation(ApContext* ctx, ApStation* sta);
// Version 1 (HMAC-MD5) or 2 (HMAC-SHA1, first 16 bytes); another version
// leaves the output untouched.
void ApEapolKeyMic(ApContext* ctx, const uint8_t* eapol, size_t length, const uint8_t* key, size_t keyLength,
                   uint8_t out[16], uint8_t version);
// Protocol version, packet type 3 (Key), body length big-endian.
void ApEapolSetHeader(uint8_t* eapol, uint16_t bodyLength, uint8_t version);
// Key data under RC4 keyed by the key IV and the KEK, the first 256 bytes of
// keystream dropped; in place.
void ApRc4KeyData(const uint8_t kek[16], const uint8_t iv[16], uint8_t* data, size_t length);
// ApTimer callbacks: the station's handshake timer (argument the station),
// the configuration's rekey and countermeasure timers (argument the
// configuration).
void ApOnHskTimer(ApContext* ctx, void* argument);
void ApOnGroupRekeyTimer(ApContext* ctx, void* argument);
void ApOnCountermeasureTimer(ApContext* ctx, void* argument);

// ---- software protection ----
// frame: device layout with the 8-byte CCMP header at 32; length the whole
// frame. Answers the new length (MIC appended).
uint32_t ApCcmpEncrypt(uint8_t* frame, uint32_t length, const AesSchedule* key, uint8_t priority);
// 1 decrypted (payload moved to offset 32, length reduced by 16), else 9 or 11.
uint32_t ApCcmpDecrypt(uint8_t* frame, uint32_t* length, const AesSchedule* key, uint8_t priority);
