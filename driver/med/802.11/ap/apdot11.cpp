/*
 * Connects the access point context to the rest of the driver in both directions. Calls coming
 * down pass through the static operation and hook tables, whose thin functions turn the common
 * layer pointer into the ApContext and forward to it. Calls going the other way use the service
 * pointers that ApCreate stores in the context, and these end in firmware commands, device queues,
 * the OS object or NDIS. ApCreate wires the context and the links first, then loads the settings,
 * then creates the device; LayerDestroy tears it down again.
 */
#include "apdot11.h"

#include <cstring>
#include <new>

#include "apdata.h"
#include "apoid.h"
#include "oid.h"
#include "ctl.h"
#include "device.h"
#include "hostcmd.h"
#include "miniport.h"

namespace {

DevObject* Dev(ApContext* ctx) { return ctx->dev; }

ApLayer* LayerOfAp(ApContext* ctx) { return static_cast<ApLayer*>(ctx->layer); }

// ---- services ----

int SendCommand(ApContext* ctx, uint16_t code, const void* payload, size_t length)
{
    // Commands with a dedicated firmware call have their arguments picked out of the payload here.
    // Callers see just 0 or 3; the NTSTATUS itself is not passed on.
    DevObject* dev = Dev(ctx);
    if (dev == nullptr) {
        return 3;
    }
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    NTSTATUS st = STATUS_SUCCESS;
    switch (code) {
    case FwCmdBssEnable:
        st = FwSend1100(dev, p[0]);
        break;
    case FwCmdBroadcastSsid:
        st = FwSend0050(dev, p[0]);
        break;
    case FwCmdBssParams: {
        ApLayer* layer = LayerOfAp(ctx);
        // A payload longer than ApBssParamsSize is cut, and a shorter one replaces just the front,
        // leaving the older tail in place. The copy lives in the layer because the device keeps a
        // pointer to it after this call.
        std::memcpy(layer->block1101, p, length < ApBssParamsSize ? length : ApBssParamsSize);
        dev->apBlock1101 = layer->block1101;
        st = FwSend1101(dev);
        break;
    }
    case FwCmdSetMacAddress:
        // The payload is ignored: the address comes from the context, so ownMac must be up to date
        // before this command is sent.
        FwSetMacAddressAp(dev, ctx->bss.ownMac);
        break;
    case 0x0110:
        st = FwSend0110(dev, p, p + 14);
        break;
    case 0x0114:
        st = FwSend0114(dev, p[2]);
        break;
    case FwCmd010F:
        st = FwSend010F(dev, p[0]);
        break;
    case 0x001C:
        // The third payload byte selects the preamble argument: 5 gives 1, 3 gives 2, and any
        // other value gives 3.
        st = FwSetPreamble(dev, p[2] == 5 ? 1 : p[2] == 3 ? 2 : 3);
        break;
    case 0x1110:
        st = FwSend1110(dev, p[0]);
        break;
    case 0x1113:
        // Four payload bytes form a little-endian word: 10 27 00 00 (hex) becomes 0x2710, or
        // 10000.
        st = FwSend1113(dev, static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24));
        break;
    case 0x1121:
        st = FwSend1121(dev, p[0]);
        break;
    case 0x0014:
        st = FwGetStatistics(dev);
        break;
    case 0x0116:
        st = FwSend0116Set(dev, p[0], p[2]);
        break;
    default:
        st = FwSendCommand(dev, code, 0, nullptr, payload);
        break;
    }
    return NT_SUCCESS(st) ? 0 : 3;
}

void ScanStepDone(Dot11Common* common)
{
    if (common != nullptr) {
        ApChannelScanStep(ApLayerOf(common)->ap);
    }
}

// The caller's own callback and the payload length go unused, so a command sent this way for
// another purpose would advance the channel scan as well.
int SendCommandThen(ApContext* ctx, uint16_t code, const void* payload, size_t, void (*)(ApContext*, void*))
{
    // Only the channel scan waits for replies; its step is the completion.
    DevObject* dev = Dev(ctx);
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    NTSTATUS st = STATUS_SUCCESS;
    switch (code) {
    case FwCmdScanPrepare:
        st = FwSend0107(dev, ScanStepDone);
        break;
    case FwCmdSetChannel:
        st = FwSetChannel(dev, ScanStepDone, p[2], p[3]);
        break;
    case FwCmdSetBssid:
        st = FwSetBssid(dev, ScanStepDone, p + 4, p[0]);
        break;
    default:
        st = FwSendCommand(dev, code, 0, ScanStepDone, payload);
        break;
    }
    return NT_SUCCESS(st) ? 0 : 3;
}

void PostUserEvent(ApContext* ctx, uint32_t code, const void* data, size_t length)
{
    CtlPostEvent(ctx->links, code, data, static_cast<uint32_t>(length));
}

void IndicateStatus(ApContext* ctx, uint32_t status)
{
    NDIS_HANDLE miniport = ctx->links != nullptr ? ctx->links->miniport : nullptr;
    NdisMIndicateStatus(miniport, status, nullptr, 0);
    NdisMIndicateStatusComplete(miniport);
}

void SetLed(ApContext* ctx, uint32_t, uint32_t value)
{
    DevObject* dev = Dev(ctx);
    if (dev != nullptr && dev->ops != nullptr && dev->ops->SetLed != nullptr) {
        dev->ops->SetLed(dev, value);
    }
}

uint64_t TakeTrafficBytes(ApContext* ctx)
{
    DevObject* dev = Dev(ctx);
    if (dev == nullptr) {
        return 0;
    }
    // Reading also resets both counters, so each call reports the bytes counted since the one
    // before, and a second reader would take bytes away from the first.
    uint64_t bytes = static_cast<uint64_t>(dev->bytesSent) + dev->bytesReceived;
    dev->bytesSent = 0;
    dev->bytesReceived = 0;
    return bytes;
}

void KickDevice(ApContext* ctx, ApKick what)
{
    DevObject* dev = Dev(ctx);
    if (dev == nullptr) {
        return;
    }
    switch (what) {
    case ApKick::Stop: DevStopKick(dev, false); break;
    case ApKick::IfAwake: DevKickIfAwake(dev); break;
    case ApKick::DrainAndKick: DevDrainAndKick(dev); break;
    case ApKick::Request: DevRequestKick(dev); break;
    }
}

// ---- data path services ----

OsTxDesc* TakeDesc(ApContext* ctx)
{
    OsObject* os = ctx->os;
    if (os == nullptr) {
        return nullptr;
    }
    OsTxDesc* d = os->vtbl->DescListRemoveHead(os, &os->descList);
    if (d != nullptr) {
        // A recycled descriptor can still hold values from its last use, such as a node chain or a
        // release routine. The clearing comes before the owner is set, since it would wipe that
        // too.
        std::memset(d, 0, sizeof(*d));
        d->owner = ctx->links;
    }
    return d;
}

void GiveDesc(ApContext* ctx, OsTxDesc* d)
{
    OsObject* os = ctx->os;
    if (os != nullptr && d != nullptr) {
        OsReleaseTxDesc(os, d);
    }
}

DrvStatus SendData(ApContext* ctx, OsTxDesc* d)
{
    DevObject* dev = Dev(ctx);
    return dev != nullptr ? DevSendData(dev, d) : 3;
}

uint32_t FreeTxBuffers(ApContext* ctx)
{
    DevObject* dev = Dev(ctx);
    return dev != nullptr ? DevOutQueueCount(dev, USB_OUT_DATA) : 0;
}

void ReturnRx(ApContext* ctx, OsTxDesc* d)
{
    DevObject* dev = Dev(ctx);
    if (dev != nullptr) {
        DevReturnRxBuffer(dev, d);
    }
}

DrvStatus Indicate(ApContext* ctx, OsTxDesc* d)
{
    OsObject* os = ctx->os;
    // With no OS object to take the frame, its buffer goes straight back to the device, so the
    // caller must not return it again after this 3.
    if (os == nullptr) {
        ReturnRx(ctx, d);
        return 3;
    }
    return os->vtbl->IndicateReceive(os, d);
}

void SendComplete(ApContext* ctx, OsTxDesc* d, uint32_t status)
{
    OsObject* os = ctx->os;
    if (os != nullptr) {
        os->vtbl->SendComplete(os, d, status != 0 ? 1 : 0);
    }
}

// A reassembled frame's descriptor comes back after its indication.
void ReleaseOwned(MpLinks* links, OsTxDesc* desc)
{
    if (links == nullptr || links->layer == nullptr || desc == nullptr) {
        return;
    }
    ApContext* ctx = ApLayerOf(links->layer)->ap;
    // The chain is detached and the release routine cleared first, so the descriptor goes back
    // without pointers to freed nodes. GiveDesc comes last because the descriptor may be reused as
    // soon as it is released.
    OsNode* n = desc->nodeHead;
    desc->nodeHead = desc->nodeTail = nullptr;
    desc->release = nullptr;
    ApFrameFreeChain(ctx, n);
    GiveDesc(ctx, desc);
}

void LogEventHook(Dot11Ctx common, uint32_t code) { ApLogEvent(ApLayerOf(common)->ap, code); }

// Host packets: each becomes a descriptor of kind 1 on the host queue; the
// miniport kicks the device after the batch.
DrvStatus QueuePacketHook(Dot11Ctx common, PNDIS_PACKET packet)
{
    ApContext* ctx = ApLayerOf(common)->ap;
    OsObject* os = ctx->os;
    OsTxDesc* desc = nullptr;
    // A failed mapping, or one that yields no descriptor, completes the packet right here with
    // NDIS_STATUS_RESOURCES. The caller gets 3 and must not complete the packet a second time.
    if (os == nullptr || os->vtbl->MapSendPackets(os, &packet, 1, &desc, ctx->links) != DRV_SUCCESS ||
        desc == nullptr) {
        NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_RESOURCES);
        NdisMSendComplete(ctx->links != nullptr ? ctx->links->miniport : nullptr, packet, NDIS_STATUS_RESOURCES);
        return 3;
    }
    ApQueueHost(ctx, desc);
    return 0;
}

uint32_t CountPendingSends(Dot11Ctx common) { return ApLayerOf(common)->ap->hostQueue.count; }

void FlushPendingSends(Dot11Ctx common) { ApFlushQueues(ApLayerOf(common)->ap); }

const Dot11RoleHooks kApHooks = [] {
    Dot11RoleHooks hooks{};
    hooks.LogEvent = LogEventHook;
    hooks.QueuePacket = QueuePacketHook;
    hooks.CountPendingSends = CountPendingSends;
    hooks.FlushPendingSends = FlushPendingSends;
    return hooks;
}();

// ---- Dot11Ops ----

// The secret the stored keys are scrambled with: the setting
// "AP_StoredKeySecret" when it holds exactly 5 characters, else the default.
void ReadStoredKeySecret(ApLayer* layer)
{
    // The default goes in first, so each early return and each failed step below still leaves a
    // five-byte secret. No terminator is stored.
    std::memcpy(layer->storedKeySecret, ApKeywords{}.storedKeySecret, 5);
    MpLinks* links = layer->common.links;
    if (links == nullptr) {
        return;
    }
    NDIS_STATUS st;
    NDIS_HANDLE h = nullptr;
    NdisOpenConfiguration(&st, &h, links->wrapperConfig);
    if (st != NDIS_STATUS_SUCCESS) {
        return;
    }
    NDIS_STRING keyword;
    NdisInitUnicodeString(&keyword, u"AP_StoredKeySecret");
    NDIS_CONFIGURATION_PARAMETER* p = nullptr;
    NdisReadConfiguration(&st, &p, h, &keyword, NdisParameterString);
    if (st == NDIS_STATUS_SUCCESS && p != nullptr) {
        char text[16];
        ANSI_STRING ansi{0, static_cast<USHORT>(sizeof(text)), text};
        // FALSE makes the conversion write into text instead of allocating. A value too long for
        // the 16 bytes fails it, which keeps the default just as a wrong length does.
        if (NT_SUCCESS(RtlUnicodeStringToAnsiString(&ansi, &p->ParameterData.StringData, FALSE)) && ansi.Length == 5) {
            std::memcpy(layer->storedKeySecret, text, 5);
        }
        ApSecureZero(text, sizeof(text));
    }
    NdisCloseConfiguration(h);
}

// The keywords live only while they are applied: the stored keys are not
// kept in a second place.
struct ScopedKeywords {
    ApKeywords kw;
    ~ScopedKeywords() { ApSecureZero(&kw, sizeof(kw)); }
};

DrvStatus LayerInit(Dot11Ctx common)
{
    ApLayer* layer = ApLayerOf(common);
    // The settings must be read first because the keywords are built from them. A read failure is
    // returned unchanged, while a failing ApInit is reported as 3.
    DrvStatus st = RegReadSettings(common);
    if (st != 0) {
        return st;
    }
    ReadStoredKeySecret(layer);
    ScopedKeywords k;
    ApKeywordsFromSettings(common->settings, common->configuredAddress, &k.kw);
    // ApKeywordsFromSettings starts by resetting the whole structure, so the secret has to be
    // copied after it, not before.
    std::memcpy(k.kw.storedKeySecret, layer->storedKeySecret, 5);
    return ApInit(layer->ap, k.kw) == 0 ? 0 : 3;
}

// The registry reader re-applies the settings; before ApInit there is
// nothing to apply them to (ApInit applies them itself).
void LayerApplyConfiguration(Dot11Ctx common)
{
    ApLayer* layer = ApLayerOf(common);
    if (layer->ap->configApplied != 0) {
        ScopedKeywords k;
        ApKeywordsFromSettings(common->settings, common->configuredAddress, &k.kw);
        // The secret is the one LayerInit read; a changed registry value for it is not picked up
        // here, although the other keywords are rebuilt.
        std::memcpy(k.kw.storedKeySecret, layer->storedKeySecret, 5);
        ApApplyConfiguration(layer->ap, k.kw);
    }
}

DrvStatus LayerHalt(Dot11Ctx common, uint8_t flag)
{
    ApLayer* layer = ApLayerOf(common);
    ApHalt(layer->ap);
    if (layer->ap->dev != nullptr) {
        DevStop(layer->ap->dev, flag);
    }
    return 0;
}

// ApCreate also uses this to undo a failed setup, so a missing device or missing links are
// accepted. The common pointer is invalid once this returns.
DrvStatus LayerDestroy(Dot11Ctx common)
{
    ApLayer* layer = ApLayerOf(common);
    DevObject* dev = layer->ap->dev;
    if (dev != nullptr) {
        // The block sits inside the layer freed below, so the device loses its pointer to it
        // before its own teardown starts.
        dev->apBlock1101 = nullptr;
        DevDestroy(dev);
    }
    if (common->links != nullptr) {
        // Each link is cleared only if it still names this device or layer, so a replacement
        // stored there survives. dev is already destroyed and is just compared.
        if (common->links->dev == dev) {
            common->links->dev = nullptr;
        }
        if (common->links->layer == common) {
            common->links->layer = nullptr;
        }
    }
    ApDestroy(layer->ap);
    ApSecureZero(&layer->common.settings, sizeof(layer->common.settings));
    layer->~ApLayer();
    ApFreeMemory(layer, sizeof(ApLayer));
    return 0;
}

void LayerStart(Dot11Ctx common)
{
    ApContext* ap = ApLayerOf(common)->ap;
    // A first region byte of 3 keeps the region code already in the context; otherwise the device
    // supplies it, before ApStart runs.
    if (ap->regionBlock[0] != 3 && ap->dev != nullptr) {
        ap->regionCode = DevGetRegionCode(ap->dev);
    }
    ApStart(ap);
}
void LayerShutdown(Dot11Ctx common) { ApShutdown(ApLayerOf(common)->ap); }
bool LayerApplyPreamble(Dot11Ctx common) { return ApApplyPreamble(ApLayerOf(common)->ap); }
// Every received frame is the access point's to look at: its receive path
// sorts them itself.
bool ApAcceptRxFrame(Dot11Ctx, const uint8_t*) { return true; }
DrvStatus ReturnZero(Dot11Ctx) { return 0; }
void* GetBssTable(MpLinks* links)
{
    if (links == nullptr || links->layer == nullptr) {
        return nullptr;
    }
    return const_cast<BssExportSource*>(ApBssExportSource(ApLayerOf(links->layer)));
}
void* GetScanBuffer(MpLinks*) { return nullptr; }
bool PumpAux(Dot11Ctx) { return false; }
void MarkStationsActive(Dot11Ctx common, const uint8_t* addresses)
{
    ApMarkStationsActive(ApLayerOf(common)->ap, const_cast<uint8_t*>(addresses));
}

DrvStatus OpSendFrame(Dot11Ctx common, OsTxDesc* d) { return ApSendFrame(ApLayerOf(common)->ap, d); }
DrvStatus OpCompleteSend(Dot11Ctx common, OsTxDesc* d, uint32_t status)
{
    return ApCompleteSend(ApLayerOf(common)->ap, d, status);
}
DrvStatus OpReceiveFrame(Dot11Ctx common, OsTxDesc* d, uint32_t length)
{
    return ApReceiveFrame(ApLayerOf(common)->ap, d, length);
}
DrvStatus OpEncapTxFrame(Dot11Ctx common, OsTxDesc* d, uint8_t* frame, uint16_t* length)
{
    return ApEncapTxFrame(ApLayerOf(common)->ap, d, frame, length);
}
uint32_t OpDecapRxFrame(Dot11Ctx common, OsTxDesc* d, uint8_t* frame, void*, uint32_t* length)
{
    return ApDecapRxFrame(ApLayerOf(common)->ap, d, frame, length);
}
bool OpPumpTx(Dot11Ctx common) { return ApPumpTx(ApLayerOf(common)->ap); }

ApContext* ApOfAdapter(MpAdapter* a)
{
    return a != nullptr && a->links != nullptr && a->links->layer != nullptr ? ApLayerOf(a->links->layer)->ap
                                                                             : nullptr;
}
// The access point answers first, and the device gets an OID only when the access point does not
// support it. The supported list is the exception, since both levels contribute to it.
NDIS_STATUS OpQuery(MpAdapter* a, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed)
{
    ApContext* ctx = ApOfAdapter(a);
    if (ctx == nullptr) {
        return NDIS_STATUS_FAILURE;
    }
    NDIS_STATUS st = ApQueryInformation(ctx, oid, buffer, length, written, needed);
    if (oid == OID_GEN_SUPPORTED_LIST && st == NDIS_STATUS_SUCCESS) {
        // The device level appends its list behind the access point's.
        uint32_t mine = *written;
        // The first count is saved because written is passed on to the second query. With a
        // 200-byte buffer and 80 bytes written, the device gets 120 bytes from offset 80; with no
        // room left it gets null and length 0.
        uint8_t* rest = length > mine && buffer != nullptr ? static_cast<uint8_t*>(buffer) + mine : nullptr;
        st = DevQueryInformation(a, oid, rest, length > mine ? length - mine : 0, written, needed);
        // The device counts just its own part here: if it asks for 60 bytes after 80 were written,
        // the caller is told 140.
        if (st == NDIS_STATUS_BUFFER_TOO_SHORT) {
            *needed += mine;
        }
        return st;
    }
    if (st != NDIS_STATUS_NOT_SUPPORTED) {
        return st;
    }
    return DevQueryInformation(a, oid, buffer, length, written, needed);
}
DrvStatus OpSet(MpAdapter* a, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* read, uint32_t* needed)
{
    ApContext* ctx = ApOfAdapter(a);
    if (ctx == nullptr) {
        return DRV_NOT_ACCEPTED;
    }
    // An unsupported OID falls through to the device, except the network layer addresses, where
    // the access point's refusal is final.
    DrvStatus st = ApSetInformation(ctx, oid, buffer, length, read, needed);
    return st == DRV_NOT_SUPPORTED && oid != OID_GEN_NETWORK_LAYER_ADDRESSES
               ? DevSetInformation(a, oid, buffer, length, read, needed)
               : st;
}

const Dot11Ops kApOps = [] {
    Dot11Ops ops{};
    ops.SendFrame = OpSendFrame;
    ops.CompleteSend = OpCompleteSend;
    ops.ReceiveFrame = OpReceiveFrame;
    ops.EncapTxFrame = OpEncapTxFrame;
    ops.DecapRxFrame = OpDecapRxFrame;
    ops.PumpTx = OpPumpTx;
    ops.QueryInformation = OpQuery;
    ops.SetInformation = OpSet;
    ops.Init = LayerInit;
    ops.Halt = LayerHalt;
    ops.Reserved2 = ReturnZero;
    ops.Reserved3 = ReturnZero;
    ops.Reserved7 = ReturnZero;
    ops.AcceptRxFrame = ApAcceptRxFrame;
    ops.Destroy = LayerDestroy;
    ops.Start = LayerStart;
    ops.Shutdown = LayerShutdown;
    ops.GetBssTable = GetBssTable;
    ops.GetScanBuffer = GetScanBuffer;
    ops.ApplyConfiguration = LayerApplyConfiguration;
    ops.PumpAux = PumpAux;
    ops.ApplyPreamble = LayerApplyPreamble;
    ops.MarkStationsActive = MarkStationsActive;
    return ops;
}();

}  // namespace

// Works because common is the first member of ApLayer, so both share one address; moving it would
// break the callers. A layer of another role must not be passed in.
ApLayer* ApLayerOf(Dot11Common* common) { return reinterpret_cast<ApLayer*>(common); }

// The result points into the layer and is rebuilt by each call, so an earlier result changes with
// it and ends with the layer.
const BssExportSource* ApBssExportSource(ApLayer* layer)
{
    const uint8_t* published = ApGetBssTable(layer->ap);
    if (published == nullptr) {
        return nullptr;
    }
    // The published table starts with a 32-bit count, and the entries follow from byte 4. A count
    // above ApNeighbourMax is reduced to it, which limits how far readers go.
    uint32_t count = DrvGet32(published);
    layer->bssExport = BssExportSource{};
    layer->bssExport.entries = published + 4;
    layer->bssExport.count = count <= ApNeighbourMax ? count : ApNeighbourMax;
    return &layer->bssExport;
}

// The reset at the start gives defaults to whatever is not copied below and drops the earlier
// contents of kw.
void ApKeywordsFromSettings(const RegSettings& s, const uint8_t networkAddress[6], ApKeywords* kw)
{
    *kw = ApKeywords{};
    kw->AP_Mode = s.AP_Mode;
    kw->AP_SSIDLength = s.AP_SSID.length;
    std::memcpy(kw->AP_SSID, s.AP_SSID.bytes, sizeof(kw->AP_SSID));
    kw->AP_BroadcastSSID = s.AP_BroadcastSSID;
    kw->AP_G_Protection = s.AP_G_Protection;
    kw->AP_Preamble = s.AP_Preamble;
    kw->AP_TxAntenna = s.AP_TxAntenna;
    kw->AP_RxAntenna = s.AP_RxAntenna;
    kw->AP_Channel = s.AP_Channel;
    kw->AP_FragThsd = s.AP_FragThsd;
    kw->AP_RTSThsd = s.AP_RTSThsd;
    kw->AP_BeaconPeriod = s.AP_BeaconPeriod;
    kw->AP_DTIMPeriod = s.AP_DTIMPeriod;
    kw->AP_DataRate = s.AP_DataRate;
    kw->AP_FilterMode = s.AP_FilterMode;
    kw->AP_FilterListNum = s.AP_FilterListNum;
    kw->AP_FilterListLength = s.AP_FilterList.length < 384 ? s.AP_FilterList.length : 384;
    std::memcpy(kw->AP_FilterList, s.AP_FilterList.bytes, sizeof(kw->AP_FilterList));
    kw->AP_AuthType = s.AP_AuthType;
    kw->AP_EncryptionKey = s.AP_EncryptionKey;
    kw->AP_TxWEPKey = s.AP_TxWEPKey;
    for (int i = 0; i < 4; ++i) {
        // Only the counted bytes are copied, so bytes past n keep the value from the reset. A
        // stored length of 30 becomes 24.
        uint16_t n = s.AP_WepKey[i].length < 24 ? s.AP_WepKey[i].length : 24;
        kw->AP_WepKey[i].length = n;
        std::memcpy(kw->AP_WepKey[i].bytes, s.AP_WepKey[i].bytes, n);
    }
    uint16_t pn = s.AP_PSKPassword.length < 63 ? s.AP_PSKPassword.length : 63;
    kw->AP_PSKPassword.length = pn;
    std::memcpy(kw->AP_PSKPassword.bytes, s.AP_PSKPassword.bytes, pn);
    kw->AP_GroupKeyUpdateInterval = s.AP_GroupKeyUpdateInterval;
    kw->AP_BurstMode = s.AP_BurstMode;
    // An empty setting leaves the default rates from the reset in place.
    if (s.AP_SupportRateList.length != 0) {
        std::memcpy(kw->AP_SupportRateList, s.AP_SupportRateList.bytes, 14);
    }
    kw->AP_WDSAttrMode = s.AP_WDSAttrMode;
    kw->AP_WDSListNum = s.AP_WDSListNum;
    kw->AP_WDSListLength = s.AP_WDSList.length < 384 ? s.AP_WDSList.length : 384;
    std::memcpy(kw->AP_WDSList, s.AP_WDSList.bytes, sizeof(kw->AP_WDSList));
    kw->AP_WDSTrafficBitMap = s.AP_WDSTrafficBitMap;
    kw->AP_WDSMode = s.AP_WDSMode;
    std::memcpy(kw->AP_RegionCodeCtrl, s.AP_RegionCodeCtrl, sizeof(kw->AP_RegionCodeCtrl));
    kw->AP_RSNConfig = s.AP_RSNConfig;
    kw->AP_BoostMode = s.AP_BoostMode;
    kw->AP_WMM = s.AP_WMM;
    kw->AP_Reserved = s.AP_Reserved;
    // The settings hold 12 values per LED (LED0PowerOn .. LED0Rx, then LED1);
    // the access point uses PowerOn, PowerOff, Tx, TxMiddle and TxHigh.
    static const int kPick[5] = {0, 1, 10, 8, 6};
    for (int led = 0; led < 2; ++led) {
        for (int i = 0; i < 5; ++i) {
            // For the second LED's TxMiddle, led is 1 and i is 3: setting 12 + 8 = 20 goes to
            // keyword 5 + 3 = 8.
            kw->Led[led * 5 + i] = s.Led[led * 12 + kPick[i]];
        }
    }
    kw->LEDOffAfterRadioOff = s.Led[REG_LED_WORDS - 1];
    std::memcpy(kw->networkAddress, networkAddress, 6);
}

// Returns the common head of a new layer, or null after releasing what was built. status is
// optional: 1 means no memory, 3 a failed setup, or else it is the device's own nonzero code.
Dot11Common* ApCreate(DrvStatus* status, MpLinks* links)
{
    void* memory = ApAllocMemory(sizeof(ApLayer));
    if (memory == nullptr) {
        if (status != nullptr) {
            *status = 1;
        }
        return nullptr;
    }
    ApLayer* layer = new (memory) ApLayer();
    layer->ap = ApCreateContext();
    // LayerDestroy cannot be used yet because it dereferences layer->ap, so this path frees the
    // layer itself.
    if (layer->ap == nullptr) {
        layer->~ApLayer();
        ApFreeMemory(layer, sizeof(ApLayer));
        if (status != nullptr) {
            *status = 1;
        }
        return nullptr;
    }
    ApContext* ap = layer->ap;
    layer->common.ops = &kApOps;
    layer->common.hooks = &kApHooks;
    layer->common.links = links;
    ap->layer = layer;
    ap->links = links;
    ap->os = links != nullptr ? links->os : nullptr;
    ap->miniportHandle = links != nullptr ? links->miniport : nullptr;
    ap->mgmt.sendCommand = SendCommand;
    ap->mgmt.sendCommandThen = SendCommandThen;
    ap->mgmt.postUserEvent = PostUserEvent;
    ap->mgmt.indicateStatus = IndicateStatus;
    ap->setLed = SetLed;
    ap->mgmt.takeTrafficBytes = TakeTrafficBytes;
    ap->mgmt.kick = KickDevice;
    ap->mgmt.takeDesc = TakeDesc;
    ap->mgmt.giveDesc = GiveDesc;
    ap->mgmt.sendData = SendData;
    ap->mgmt.freeTxBuffers = FreeTxBuffers;
    ap->mgmt.returnRx = ReturnRx;
    ap->mgmt.indicate = Indicate;
    ap->mgmt.sendComplete = SendComplete;
    ap->mgmt.ownedRelease = ReleaseOwned;
    // Init reads the links and DevCreate receives them, so the layer has to be reachable through
    // them before either runs.
    if (links != nullptr) {
        links->layer = &layer->common;
    }

    // Settings are loaded and applied before the device is created. On failure LayerDestroy also
    // clears links->layer, so the links do not keep a freed layer.
    if (kApOps.Init(&layer->common) != 0) {
        LayerDestroy(&layer->common);
        if (status != nullptr) {
            *status = 3;
        }
        return nullptr;
    }
    DrvStatus devStatus = 0;
    DevObject* dev = DevCreate(&devStatus, links);
    if (dev == nullptr) {
        LayerDestroy(&layer->common);
        if (status != nullptr) {
            *status = devStatus != 0 ? devStatus : 3;
        }
        return nullptr;
    }
    ap->dev = dev;
    if (links != nullptr) {
        links->dev = dev;
    }
    dev->apBlock1101 = layer->block1101;
    if (status != nullptr) {
        *status = 0;
    }
    return &layer->common;
}
