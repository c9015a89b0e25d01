/*
 * Ties the station's state machine to the driver's foundation for the USB device, NDIS and the
 * operating system. StaCreate builds one StaLayer, fills its operation and hook tables for calls
 * coming up from the foundation, and StaInit gives the station context a port of callbacks for
 * calls going down. Asynchronous commands park their completion in the layer until the matching
 * Done routine takes it out and runs it. Received frames enter through StaReceiveFrame and are
 * sorted by type; management frames leave through a queue that StaPumpTx drains, and data goes
 * through the peer queues. The ready flags in the layer tell which parts exist, so callbacks and
 * teardown can run on a layer that is only partly built.
 */
#include "stalayer.h"

#include <cstring>
#include <new>

#include "ctl.h"
#include "device.h"
#include "hostcmd.h"
#include "keymaterial.h"
#include "miniport.h"
#include "oid.h"
#include "oiddispatch.h"
#include "registry.h"
#include "stabss.h"
#include "staled.h"
#include "staregion.h"
#include "stamac.h"
#include "stamactimer.h"
#include "stamlme.h"
#include "stainfo.h"
#include "stakeys.h"
#include "staoid.h"
#include "staradio.h"
#include "stascan.h"
#include "stadata.h"
#include "staccx.h"
#include "stavendor.h"
#include "staqos.h"

using sta::StaTimerId;

// A Dot11Ctx is cast straight to this type by L(), which holds only while `common` stays at offset
// 0. The memory is zeroed before construction, so the ready flags start at 0 and StaDestroy can
// tell which parts were set up.
struct StaLayer {
    Dot11Common common; // first, as the foundation reads it
    Dot11Ops ops;
    Dot11RoleHooks hooks;
    sta::StaContext* sta;
    OsTimerRecord timers[static_cast<int>(StaTimerId::Count)];
    uint8_t timersReady;
    // Shared by the 0x0107, channel and BSSID commands, so only one of them may have a waiting
    // completion at a time; a second would replace the first.
    sta::StaCompletion pending; // the scan command in flight
    sta::StaCompletion aidPending; // the 0x010D of the association in flight
    sta::StaCompletion radioDone;  // the radio command of a switch in flight
    sta::StaCompletion beaconPending; // the 0x0100 of an ad hoc start in flight
    OsList mgmtFree;
    OsList mgmtQueue;
    uint8_t mgmtReady;
    MacTimerHost macTimers;
    BssExportSource exportSource; // what the control device's list export reads
    StaDataPath data;
    uint8_t dataReady;
    OsTimerRecord peerCounterTimer; // periodic, 1,000 ms
    uint8_t peerCounterReady;
    uint8_t deviceReady; // the USB out pipe takes frames again
};

namespace {

// The pool is created and destroyed with this same size, and StaPumpTx resets a returned buffer's
// length to it.
constexpr uint32_t kMgmtBufferSize = 2000;

StaLayer* L(Dot11Ctx c) { return reinterpret_cast<StaLayer*>(c); }

// Builds a small bundle of pointers into the layer for the data-path routines. It owns nothing and
// must not outlive the layer.
StaDataEnv Env(StaLayer* l)
{
    return StaDataEnv{&l->common, l->common.links, l->sta, &l->data, &l->mgmtFree, kMgmtBufferSize};
}
StaLayer* L(void* device) { return static_cast<StaLayer*>(device); }
OsObject* Os(StaLayer* l) { return l->common.links->os; }
DevObject* Dev(StaLayer* l) { return l->common.links->dev; }

// --- the port: the scan's device services on the foundation ---
void CommandDone(Dot11Common* c)
{
    // The completion is taken out and the slot cleared before it runs, because it may start the
    // next command, which stores its own completion in the same slot.
    StaLayer* l = L(c);
    sta::StaCompletion done = l->pending;
    l->pending = nullptr;
    if (done) done(l->sta);
}

// The association command has a slot of its own, so its answer cannot run or clear the completion
// of a channel or scan command.
void AidDone(Dot11Common* c)
{
    StaLayer* l = L(c);
    sta::StaCompletion done = l->aidPending;
    l->aidPending = nullptr;
    if (done) done(l->sta);
}

void BeaconDone(Dot11Common* c)
{
    StaLayer* l = L(c);
    sta::StaCompletion done = l->beaconPending;
    l->beaconPending = nullptr;
    if (done) done(l->sta);
}

void RadioDone(Dot11Common* c)
{
    StaLayer* l = L(c);
    sta::StaCompletion done = l->radioDone;
    l->radioDone = nullptr;
    if (done) done(l->sta);
}

void TimerFire(OsTimer* t)
{
    // The timer's word holds the identifier that ArmTimer put there, so one callback serves the
    // station's whole timer array.
    StaLayer* l = static_cast<StaLayer*>(t->context);
    sta::StaOnTimer(l->sta, static_cast<StaTimerId>(t->word));
}

// The lambdas capture nothing and get the layer back from the device pointer. They read the device
// object at each call, which lets StaInit build the port before DevCreate has made the device.
sta::StaPort MakePort(StaLayer* layer)
{
    sta::StaPort p;
    p.device = layer;
    // Only whether the band has an antenna mask at all is passed on, as 1 or 0.
    p.AntennaMask = [](void* d, uint8_t band) -> uint8_t { return DevAntennaMask(Dev(L(d)), band) ? 1 : 0; };
    p.RegionIndex = [](void* d) { return static_cast<uint8_t>(DevGetRegionIndex(Dev(L(d)))); };
    p.RegionCode = [](void* d) { return static_cast<uint8_t>(DevGetRegionCode(Dev(L(d)))); };
    p.DrainAndKick = [](void* d) { DevDrainAndKick(Dev(L(d))); };
    p.RequestKick = [](void* d) { DevRequestKick(Dev(L(d))); };
    p.IsKicking = [](void* d) { return DevIsKicking(Dev(L(d))); };
    p.Send0107 = [](void* d, sta::StaContext*, sta::StaCompletion done) {
        // The completion is stored before the command goes out, so an answer that arrives at once
        // already finds it.
        L(d)->pending = done;
        FwSend0107(Dev(L(d)), CommandDone);
    };
    p.SetChannel = [](void* d, sta::StaContext*, sta::StaCompletion done, uint8_t channel, uint8_t band) {
        // A change nobody waits for leaves the completion in flight alone.
        if (!done) {
            FwSetChannel(Dev(L(d)), nullptr, channel, band);
            return;
        }
        L(d)->pending = done;
        FwSetChannel(Dev(L(d)), CommandDone, channel, band);
    };
    p.SetBssid = [](void* d, sta::StaContext*, sta::StaCompletion done, const uint8_t* bssid, uint8_t mode) {
        L(d)->pending = done;
        FwSetBssid(Dev(L(d)), CommandDone, bssid, mode);
    };
    p.SetLed = [](void* d, uint32_t word) {
        DevObject* dev = Dev(L(d));
        if (dev && dev->ops && dev->ops->SetLed) dev->ops->SetLed(dev, word);
    };
    p.SendMgmtFrame = [](void* d, const uint8_t* frame, size_t length) {
        StaLayer* l = L(d);
        OsObject* os = Os(l);
        // A frame over 2,000 bytes, a missing pool or an empty free list gives false and queues
        // nothing. The frame is copied, so the caller may reuse its buffer on return.
        if (!l->mgmtReady || length > kMgmtBufferSize) return false;
        OsNode* n = os->vtbl->NodeListRemoveHead(os, &l->mgmtFree);
        if (!n) return false;
        std::memcpy(n->base, frame, length);
        n->data = n->base;
        n->length = static_cast<uint32_t>(length);
        n->next = nullptr;
        os->vtbl->NodeListAppend(os, &l->mgmtQueue, n);
        // The frame is only queued up to here; StaPumpTx takes it off the list and hands it to the
        // device.
        DevRequestKick(Dev(l));
        return true;
    };
    p.SetAid = [](void* d, sta::StaContext*, sta::StaCompletion done, uint16_t aid, const uint8_t* bssid,
                  uint8_t protection, const uint8_t* rates) {
        L(d)->aidPending = done;
        FwSetAid(Dev(L(d)), AidDone, aid, bssid, protection, rates);
    };
    p.Command = [](void* d, uint16_t code, uint32_t arg) {
        DevObject* dev = Dev(L(d));
        // Translates the station's numeric commands into the foundation's typed calls. Arguments
        // are narrowed to the width each command takes, 0x0116 ignores its argument, and a code
        // not listed is dropped silently.
        switch (code) {
        case 0x001C: FwSetPreamble(dev, arg); break;
        case 0x010F: FwSend010F(dev, static_cast<uint8_t>(arg)); break;
        case 0x0114: FwSend0114(dev, static_cast<uint8_t>(arg)); break;
        case 0x0115:
            if (arg == 2) FwSetQueueParamsAlt(dev);
            else FwSetQueueParamsDefault(dev);
            break;
        case 0x0116: FwSend0116Clear(dev, 0); break;
        case 0x0123: FwSend0123(dev, static_cast<uint16_t>(arg)); break;
        case 0x0124: FwSend0124(dev, arg); break;
        case 0x0128: FwSend0128(dev, static_cast<uint8_t>(arg)); break;
        default: break;
        }
    };
    p.ApplyRates = [](void* d, const uint8_t* rates, const uint8_t* mcs, uint32_t startIndex, uint32_t base) {
        DevObject* dev = Dev(L(d));
        FwSend0110(dev, rates, mcs);
        FwSend0126(dev, nullptr);
        DevSetRateByIndex(dev, startIndex);
        DevResetRateStats(dev, base);
    };
    p.IndicateMedia = [](void* d, bool up) {
        StaLayer* l = L(d);
        // The agreements of a link that went die with it; held frames go back.
        if (!up && l->dataReady) {
            // The agreements are torn down while the peers are still on the list; PeerRemoveAll
            // below then removes the peers themselves.
            for (StaPeer* peer = l->data.head; peer; peer = peer->next) BaTeardownPeer(Env(l), peer, true);
            StaDropHeldRx(Env(l));
        }
        // The access point becomes the head peer and the device learns what
        // it can do; a link that went takes every peer with it.
        if (l->dataReady && l->sta) {
            sta::StaContext* s = l->sta;
            if (!up) PeerRemoveAll(Env(l));
            else if (s->infrastructureMode != 0)
                PeerSetHead(Env(l), s->currentBssid, s->currentSlot ? s->currentSlot->entry : nullptr);
        }
        MpLinks* links = l->common.links;
        // NDIS hears of the change last, so traffic that starts on a connect indication already
        // finds its head peer.
        NdisMIndicateStatus(links->miniport, up ? NDIS_STATUS_MEDIA_CONNECT : NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
        NdisMIndicateStatusComplete(links->miniport);
    };
    p.OnScanComplete = [](sta::StaContext* c) {
        // This callback is given the station context, not the device pointer, so it reaches the
        // layer through the context's own port.
        StaLayer* l = L(c->port.device);
        if (l->dataReady) PeerRegisterDeferred(Env(l));
    };
    p.CompleteHeldSet = [](void* d) {
        NdisMSetInformationComplete(L(d)->common.links->miniport, NDIS_STATUS_SUCCESS);
    };
    p.PostEvent = [](void* d, uint32_t code) { CtlPostEvent(L(d)->common.links, code, nullptr, 0); };
    p.UtilityAttached = [](void* d) {
        MpAdapter* a = L(d)->common.links->adapter;
        return a && a->utilityAttached != 0;
    };
    p.SetWepKey = [](void* d, uint32_t index, bool defaultTx, const WepKeyEntry* e, const uint8_t* peer) {
        FwSetWepKey(Dev(L(d)), index, defaultTx, e, peer);
    };
    p.SetCipherKey = [](void* d, uint32_t kind, bool longKey, const KeyEntry* e, const uint8_t* peer) {
        FwSetCipherKey(Dev(L(d)), kind, longKey, e, peer);
    };
    p.RemoveKey = [](void* d, uint32_t kind, uint32_t index, const uint8_t* peer) {
        FwRemoveKey(Dev(L(d)), kind, index, peer);
    };
    p.KeyControl = [](void* d, uint8_t value) { FwSendKeyControl(Dev(L(d)), value); };
    p.IndicateStatus = [](void* d, const void* buffer, uint32_t length) {
        MpLinks* links = L(d)->common.links;
        // The NDIS call takes a non-const pointer, hence the cast; the completion call closes the
        // indication, as NDIS expects after each one.
        NdisMIndicateStatus(links->miniport, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, const_cast<void*>(buffer), length);
        NdisMIndicateStatusComplete(links->miniport);
    };
    p.PostEventData = [](void* d, uint32_t code, const void* data, uint32_t length) {
        CtlPostEvent(L(d)->common.links, code, data, length);
    };
    p.CompleteHeldQuery = [](void* d, uint32_t status) {
        NdisMQueryInformationComplete(L(d)->common.links->miniport, status);
    };
    p.GetStatistics = [](void* d) { FwGetStatistics(Dev(L(d))); };
    p.SendRadioCommand = [](void* d, sta::StaContext*, bool on, sta::StaCompletion done) {
        StaLayer* l = L(d);
        // The flag changes when the switch is requested, not when the device answers.
        l->common.radioOn = on ? 1 : 0;
        l->radioDone = done;
        if (FwSendRadioControlAsync(Dev(l), RadioDone) != STATUS_SUCCESS) {
            // Not even queued: the switch goes on without the answer.
            l->radioDone = nullptr;
            // In this case the completion runs before the call returns, so a caller must have its
            // own state ready before it asks for the switch.
            if (done) done(l->sta);
        }
    };
    p.DeviceIdle = [](void* d) { return DevIsIdle(Dev(L(d))); };
    // The sense is turned round: true means that DevStopKick did not succeed.
    p.StopKick = [](void* d) { return DevStopKick(Dev(L(d)), true) != DRV_SUCCESS; };
    p.KickIfAwake = [](void* d) { DevKickIfAwake(Dev(L(d))); };
    p.Stall = [](void*, uint32_t us) { MpGateStall(us); };
    p.SetAdapterState = [](void* d, uint32_t state) {
        // Only between ready and stopped, and never on an adapter that is
        // going: a halt or a removal has the last word.
        MpAdapter* a = L(d)->common.links->adapter;
        if (!a || a->removed.load()) return;
        // The exchange happens only from the expected state. Going to ready requires halted, and
        // going anywhere else requires ready, so an adapter in the allocated state during a reset
        // is left as it is.
        uint32_t from = state == MP_STATE_READY ? MP_STATE_HALTED : MP_STATE_READY;
        a->state.compare_exchange_strong(from, state);
    };
    p.PowerSaveParams = [](void* d, uint8_t tim, uint32_t interval, uint8_t count, uint8_t period) {
        DevPowerSaveParams(Dev(L(d)), tim, interval, count, period);
    };
    p.ClearWpaState = [](void* d) {
        if (L(d)->dataReady) WpaClearState(Env(L(d)));
    };
    p.DataEnv = [](void* d, StaDataEnv* env) {
        StaLayer* l = L(d);
        if (!l->dataReady) return false;
        *env = Env(l);
        return true;
    };
    p.SetQueueParams = [](void* d, uint8_t aci, uint8_t ecwMin, uint8_t ecwMax, uint8_t aifsn, uint16_t txop) {
        FwSetQueueParams(Dev(L(d)), aci, ecwMin, ecwMax, aifsn, txop);
    };
    p.SetMediumTime = [](void* d, uint16_t tsid, uint16_t medium) { FwSend0034(Dev(L(d)), tsid, medium); };
    p.ResetAdmission = [](void* d, sta::StaContext*, const sta::BssEntry* bss) {
        if (L(d)->dataReady) TspecReset(Env(L(d)), bss);
    };
    p.AdapterRemoved = [](void* d) { return Dev(L(d)) && DevIsRemoved(Dev(L(d))); };
    p.DeviceAsleep = [](void* d) { return Dev(L(d)) && DevIsAsleep(Dev(L(d))); };
    p.SetDtimPeriod = [](void* d, uint8_t period, const uint8_t* block, size_t length) {
        DevSetDtimPeriod(Dev(L(d)), block, length, period);
    };
    p.SetAggregation = [](void* d, bool chipElement, uint32_t cipher) {
        Dot11Common* c = &L(d)->common;
        const sta::StaContext* s = L(d)->sta;
        // With WEP or TKIP and no chip element from the peer, both kinds of aggregation are
        // switched off for the link.
        const bool weakCipher = cipher == sta::kStatusWep || cipher == sta::kStatusTkip;
        if (c->amsduCompatible) {
            // A-MSDU returns to its configured value only when it was off and the threshold of at
            // least 2346 means frames are not fragmented. After a TKIP link has set the mode to 0,
            // joining an AES network brings the setting back.
            if (!chipElement && weakCipher) c->amsduMode = 0;
            else if (c->amsduMode == 0 && s->fragmentationThreshold >= 2346) c->amsduMode = c->settings.AMSDUEnabled;
        }
        if (c->ampduCompatible) {
            // Only bit 0 is cleared, the other mode bits stay; the whole configured value is
            // restored once a later link allows it.
            if (!chipElement && weakCipher) c->blockAckMode &= ~1u;
            else if (!(c->blockAckMode & 1)) c->blockAckMode = c->settings.BlockAckMode;
        }
    };
    p.ReleaseHeldRx = [](void* d) {
        if (L(d)->dataReady) StaRunHeldRx(Env(L(d)));
    };
    p.RefreshPeer = [](void* d, const uint8_t* address, const sta::BssEntry* entry) {
        if (L(d)->dataReady) PeerSetHead(Env(L(d)), address, entry);
    };
    p.CompleteDeferredReset = [](void* d) {
        if (MpAdapter* a = L(d)->common.links->adapter) StaCompleteDeferredReset(a);
    };
    p.ArmTimer = [](void* d, sta::StaContext*, StaTimerId id, uint32_t ms) {
        StaLayer* l = L(d);
        OsTimer* t = &l->timers[static_cast<int>(id)].timer;
        // Cancelling first makes arming again a restart: the new period replaces the one still
        // running. The timer is one-shot, so a repeating tick has to arm itself each time.
        Os(l)->vtbl->CancelTimer(Os(l), t);
        t->callback = TimerFire;
        t->context = l;
        t->word = static_cast<uint32_t>(id);
        t->periodMs = ms;
        t->periodic = 0;
        Os(l)->vtbl->SetTimer(Os(l), t);
    };
    p.SetBeacon = [](void* d, sta::StaContext*, sta::StaCompletion done, const uint8_t* request) {
        L(d)->beaconPending = done;
        FwSetBeacon(Dev(L(d)), BeaconDone, request);
    };
    p.AdoptTiming = [](void* d, const uint8_t* block, size_t length, uint32_t action) {
        FwSend0111(Dev(L(d)), block, length, action);
    };
    p.MakeRandomBssid = [](void* d, uint8_t* out) { DevMakeRandomBssid(Dev(L(d)), out); };
    p.HwCapability = [](void* d, uint32_t field) { return DevHwCapability(Dev(L(d)), field); };
    p.Measure = [](void* d, uint16_t code, uint8_t argument) {
        DevObject* dev = Dev(L(d));
        if (code == 0x0118) FwSend0118(dev);
        else if (code == 0x0119) FwSend0119(dev, argument);
        else if (code == 0x011A) FwSend011A(dev, argument);
    };
    p.MeasureResults = [](void* d, uint32_t* tsf, uint32_t* histogram, uint32_t* load) {
        const Dot11Common& c = L(d)->common;
        *tsf = c.scanReportWord;
        // The caller must provide room for eight histogram words. The values are whatever the
        // common head holds at this moment; nothing is requested from the device here.
        for (int i = 0; i < 8; ++i) histogram[i] = c.deviceReport[i];
        *load = c.channelLoadWord;
    };
    p.GetTxPowerLevel = [](void* d) { return L(d)->common.txPowerLevel; };
    p.SetTxPowerLevel = [](void* d, uint32_t level) {
        // The level is stored before the command because FwSetTxPowerLevel is given only the
        // device and not the level.
        L(d)->common.txPowerLevel = level;
        FwSetTxPowerLevel(Dev(L(d)));
    };
    p.CancelTimer = [](void* d, sta::StaContext*, StaTimerId id) {
        StaLayer* l = L(d);
        Os(l)->vtbl->CancelTimer(Os(l), &l->timers[static_cast<int>(id)].timer);
    };
    return p;
}

// --- Dot11Ops ---
DrvStatus Zero(Dot11Ctx) { return DRV_SUCCESS; }

// Copies the registry settings into the station context and returns without effect while there is
// no context, so the context must be allocated before the settings are applied.
void StaApplyConfiguration(Dot11Ctx c)
{
    StaLayer* l = L(c);
    sta::StaContext* s = l->sta;
    if (!s) return;
    std::memcpy(s->ownAddress, c->configuredAddress, 6);
    s->infrastructureMode = c->settings.NetworkMode;
    s->adhoc.wirelessMode = c->settings.AdhocMode;
    s->ccx.allowed = c->settings.CcxEnabled != 0;
    // Only a configured value of exactly the right size is taken; any other length falls back to
    // the built-in base.
    if (c->settings.VendorPairBase.length == sizeof s->vendorPairBase)
        std::memcpy(s->vendorPairBase, c->settings.VendorPairBase.bytes, sizeof s->vendorPairBase);
    else
        std::memcpy(s->vendorPairBase, g_CryptoPairValueBase, sizeof s->vendorPairBase);
    s->ccx.requestTimeLimit = c->settings.CcxReqTime;
    s->adhoc.channelSetting = static_cast<uint8_t>(c->settings.AdhocChannel);
    // True only for an ad hoc station whose ad hoc mode is 1; an infrastructure station never gets
    // it here.
    s->bOnly = c->settings.NetworkMode == 0 && c->settings.AdhocMode == 1;
    s->dataRate = static_cast<uint8_t>(c->settings.DataRate);
    for (int i = 0; i < 24; ++i) s->ledWords[i] = c->ledWords[i];
    s->ledOffAfterRadioOff = c->ledWords[24];
    s->htEnabled = c->htEnabled;
    // "AuthMode" 2 is the automatic mode: shared key first and open system
    // when that fails, as the authentication-mode OID sets it (2 itself is
    // no authentication algorithm).
    s->authAutoSwitch = c->settings.AuthMode == 2 ? 1 : 0;
    s->authMode = c->settings.AuthMode == 2 ? sta::kAuthShared : c->settings.AuthMode;
    s->encryptionStatus = c->settings.WepStatus;
    s->wmmEnabled = static_cast<uint8_t>(c->wmm);
    s->turboMode = static_cast<uint8_t>(c->turboMode);
    s->softwareCrypto = c->softwareCrypto;
    s->ssidScanOnce = c->ssidScanOnce;
    s->simpleConfig = c->simpleConfig;
    s->ampduFactor = static_cast<uint8_t>(c->settings.AmpduFactor);
    s->ampduDensity = static_cast<uint8_t>(c->settings.AmpduDensity);
    s->groupStatus = c->settings.WepStatus;
    s->fragmentationThreshold = c->settings.FragThsd;
    s->vlanId = c->settings.VlanID;
    s->radio.ledOffAfterRadioOff = c->ledWords[24];
    // The setting is a positive magnitude: 70 becomes a threshold of -70 dBm, and 200 becomes
    // kSignalOff.
    s->signalThreshold = -static_cast<int32_t>(c->settings.SignalThsds);
    s->channelRange = c->settings.ChannelRange;
    s->txFailThreshold = c->settings.TxFailThsds;
    c->intlRoaming = c->settings.IntlRoaming ? 1 : 0;
    const uint32_t ssidLength = c->settings.DesiredSSID.length;
    // An empty name or one longer than 32 bytes is ignored and the requested SSID stays as it was.
    if (ssidLength > 0 && ssidLength <= 32) {
        s->requestedSsid.length = ssidLength;
        std::memcpy(s->requestedSsid.ssid, c->settings.DesiredSSID.bytes, ssidLength);
    }
    // The registry's WEP keys of a usable length; "TxWepKey" names the transmit key.
    for (uint32_t i = 0; i < 4; ++i) {
        const RegWepKey& k = c->settings.WepKey[i];
        // Only the two WEP key sizes, 5 and 13 bytes, are accepted; an entry of another length
        // leaves its table slot alone.
        if (k.length != 5 && k.length != 13) continue;
        WepKeyEntry& w = s->wepKeys[i];
        std::memset(&w, 0, sizeof w);
        w.length = k.length + 12;
        // Bit 31 marks the transmit key in the stored index, as in an add-WEP request: with
        // TxWepKey 2, entry 2 gets 0x80000002 and entry 1 gets 1.
        w.keyIndex = i | (i == c->settings.TxWepKey ? 0x80000000u : 0);
        w.keyLength = k.length;
        std::memcpy(w.keyMaterial, k.bytes, k.length);
        // The slot is filled directly and not as a newly taken key, so the transmit and group
        // index history and the key count do not move.
        sta::CkipSetKey(s, i, w.keyMaterial, w.keyLength);
        if (i == c->settings.TxWepKey) s->txWepKeyIndex = static_cast<int32_t>(i);
    }
    std::memcpy(s->regionControl, c->settings.RegionCodeCtrl, sizeof s->regionControl);
    // The settings copy is complete here; the head's region field is written
    // only after this step.
    const uint32_t code = c->settings.RegionCode;
    const int index = code > 0xFF ? -1 : sta::StaRegionCodeIndex(code);
    // A code above 0xFF or one that has no index is stored as 0xFFFF, which stands for no
    // configured region.
    s->regionIndexConfigured = index < 0 ? 0xFFFF : static_cast<uint16_t>(index);
}

// Builds the station context and everything that needs no device, which StaCreate makes
// afterwards. On an error it returns without undoing its steps; StaCreate then calls StaDestroy.
DrvStatus StaInit(Dot11Ctx c)
{
    StaLayer* l = L(c);
    OsObject* os = Os(l);
    void* mem = nullptr;
    DrvStatus st = os->vtbl->AllocMemory(os, &mem, sizeof(sta::StaContext), 0, nullptr);
    if (st != DRV_SUCCESS) return DRV_FAILURE;
    std::memset(mem, 0, sizeof(sta::StaContext));
    l->sta = new (mem) sta::StaContext;
    std::memset(static_cast<void*>(l->sta), 0, sizeof(sta::StaContext));
    sta::StaContextInit(l->sta, MakePort(l));
    l->macTimers.os = os;
    l->macTimers.links = c->links;
    l->macTimers.context = l->sta;
    os->vtbl->ListInit(os, &l->mgmtFree);
    os->vtbl->ListInit(os, &l->mgmtQueue);
    sta::RadioInit(l->sta);
    sta::StaResetStatistics(l->sta);
    l->sta->networkTypeInUse = 4;
    // The default is written before the settings are read, so the configured threshold can replace
    // it.
    l->sta->fragmentationThreshold = 2346;
    // The HT choices and the link-mode request live in the common head,
    // where the channel command and the OIDs read them.
    l->sta->ht = &c->ht;
    l->sta->linkModeRequest = &c->linkModeRequest;
    l->sta->txPowerLevel = &c->txPowerLevel;
    st = RegReadSettings(c);
    if (st != DRV_SUCCESS) return st;
    // This reads intlRoaming, which StaApplyConfiguration sets, so it must follow the settings.
    // With international roaming on, the regulatory scan counts as not yet done.
    l->sta->regScanDone = c->intlRoaming ? 0 : 1;
    l->sta->requestedTxPower = c->txPowerLevel;
    // An ad hoc station starts in state 8 and an infrastructure station in state 0, which again
    // depends on the settings read above.
    l->sta->connState = l->sta->infrastructureMode == 0 ? 8 : 0;
    sta::CcxResetState(l->sta);
    for (auto& t : l->timers) {
        std::memset(&t, 0, sizeof t);
        t.timer.owner = os;
        t.timer.storage = &t.storage;
        st = os->vtbl->InitTimer(os, c->links, &t.timer);
        if (st != DRV_SUCCESS) return st;
    }
    // Set only after the whole array is initialised, because CancelTimers and StaDestroy walk all
    // of it once the flag is on.
    l->timersReady = 1;
    return DRV_SUCCESS;
}

void CancelTimers(StaLayer* l)
{
    if (!l->timersReady) return;
    for (auto& t : l->timers) Os(l)->vtbl->CancelTimer(Os(l), &t.timer);
}

// Quiets the station without freeing anything: the timers are cancelled first and the device is
// stopped last. The layer stays valid until StaDestroy.
DrvStatus StaHalt(Dot11Ctx c, uint8_t flag)
{
    StaLayer* l = L(c);
    if (l->peerCounterReady) Os(l)->vtbl->CancelTimer(Os(l), &l->peerCounterTimer.timer);
    if (l->sta) {
        l->sta->connState = 3;
        sta::RadioCancelTimer(l->sta);
        // A held query is answered before the adapter goes: NDIS waits for it.
        sta::StaStatisticsTimeout(l->sta);
    }
    CancelTimers(l);
    if (l->dataReady) StaQosHalt(Env(l));
    if (Dev(l)) DevStop(Dev(l), flag);
    return DRV_SUCCESS;
}

// Frees what StaCreate and StaInit built, in an order that keeps users ahead of what they use. It
// also runs on a layer whose construction failed part-way, so the optional parts are checked
// before they are taken down.
DrvStatus StaDestroy(Dot11Ctx c)
{
    StaLayer* l = L(c);
    MpLinks* links = c->links;
    // Kept in a local because the layer is destroyed before the operating-system object is used
    // for the last time.
    OsObject* os = links->os;
    if (l->peerCounterReady) {
        os->vtbl->CancelTimer(os, &l->peerCounterTimer.timer);
        os->vtbl->ForgetTimer(os, &l->peerCounterTimer.timer);
        l->peerCounterReady = 0;
    }
    if (l->dataReady) {
        // The data path goes while the device object and the buffer pool still exist, since both
        // are reachable through its environment.
        StaDataDestroy(Env(l));
        l->dataReady = 0;
    }
    if (links->dev) {
        DevDestroy(links->dev);
        links->dev = nullptr;
    }
    if (l->timersReady) {
        for (auto& t : l->timers) {
            // Each timer is cancelled before it is forgotten, and both happen before the layer
            // that contains its storage is freed.
            os->vtbl->CancelTimer(os, &t.timer);
            os->vtbl->ForgetTimer(os, &t.timer);
        }
        l->timersReady = 0;
    }
    // Frames still queued go back to the pool before it is freed.
    while (OsNode* n = os->vtbl->NodeListRemoveHead(os, &l->mgmtQueue)) os->vtbl->NodeListAppend(os, &l->mgmtFree, n);
    MacPoolDestroy(links, kMgmtBufferSize, &l->mgmtFree);
    if (l->sta) {
        // The context was constructed in place in raw memory, so its destructor is called by hand
        // and the memory is returned with the size it was allocated with.
        l->sta->~StaContext();
        os->vtbl->FreeMemory(os, l->sta, sizeof(sta::StaContext), 0, nullptr);
        l->sta = nullptr;
    }
    // The link is cleared only if it still points to this layer, so another layer put there in the
    // meantime is kept.
    if (links->layer == c) links->layer = nullptr;
    l->~StaLayer();
    os->vtbl->FreeMemory(os, l, sizeof(StaLayer), 0, nullptr);
    return DRV_SUCCESS;
}

void StaStart(Dot11Ctx c)
{
    StaLayer* l = L(c);
    sta::StaContext* s = l->sta;
    static const uint8_t kNone[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // An address of all FF means none was configured, and the device's own address is adopted. Any
    // other address is programmed into the device.
    if (std::memcmp(s->ownAddress, kNone, 6) == 0) {
        std::memcpy(s->ownAddress, Dev(l)->currentMac, 6);
    } else {
        FwSetMacAddress(Dev(l), s->ownAddress);
    }
    sta::LedSetState(s, sta::kLedPowerOn);
    // The registry's transmit-power tables, where it gave valid ones.
    if (DevObject* dev = Dev(l))
        DevLoadTxPowerTables(dev, c->settings.LocalTxPwrTable20, c->settings.LocalTxPwrTable20Read,
                             c->settings.LocalTxPwrTable40, c->settings.LocalTxPwrTable40Read);
    // The driver protects frames itself: the device is told to leave them.
    if (s->softwareCrypto) FwSendKeyControl(Dev(l), 1);
    // The link tick runs from the start: it carries the regulatory scan of
    // international roaming before any network is joined.
    if (sta::RadioIsOn(s)) sta::StaStartLinkTick(s);
    // Keys the registry gave go to the device while it holds the keys.
    if (!s->softwareCrypto && s->encryptionStatus == sta::kStatusWep) sta::StaRestoreKeys(s);
    if (DevObject* dev = Dev(l)) {
        // What the device offers for HT, as its hardware specification says.
        for (uint32_t n = 0; n < 16; ++n) s->hwCap[n] = static_cast<uint8_t>(DevHwCapability(dev, n));
        // The specification words are copied only once the device has delivered them; until then
        // hwMcs is left alone.
        if (dev->hwSpecReceived.load()) DevHwSpecWords(dev, s->hwMcs);
    }
}

// Declared ahead because StaShutdown sends the last queued frames through it.
bool StaPumpTx(Dot11Ctx c);

void StaShutdown(Dot11Ctx c)
{
    StaLayer* l = L(c);
    if (l->sta) {
        // The state is noted before leaving, because StaLeaveNetwork may change it and the wait
        // below depends on what it was.
        const bool left = l->sta->connState == 3 || l->sta->connState == 6;
        sta::StaLeaveNetwork(l->sta);
        // The goodbye leaves before the radio goes off: half a millisecond
        // for the transfer.
        StaPumpTx(c);
        if (left) MpGateSleep(500);
        sta::LedSetState(l->sta, sta::kLedPowerOff);
    }
    if (MpAdapter* a = c->links->adapter) {
        a->usb.running.store(0);
        // Once this is set, the port's SetAdapterState makes no further change, so a late radio
        // switch cannot bring the adapter back to ready.
        a->removed.store(1);
    }
}

// Sorts one received buffer by its frame-control type. A data frame takes the buffer along into
// StaReceiveData; on the other paths the buffer goes back to the device here, exactly once.
DrvStatus StaReceiveFrame(Dot11Ctx c, OsTxDesc* desc, uint32_t length)
{
    StaLayer* l = L(c);
    const uint8_t* f = desc->nodeHead->data;
    // Every received frame counts as activity for the device's power save.
    if (Dev(l)) DevNoteActivity(Dev(l), 0);
    // The length test comes before the header bytes are read. The frame starts 2 bytes into the
    // buffer, so f[2] is its frame control and f[6] the first byte of the receiver address, whose
    // lowest bit marks a group address.
    if (l->sta && length >= sta::kDevHeader) {
        sta::StaStatisticsAdd(l->sta, sta::kStatReceivedFragments, 1);
        if (f[6] & 1) sta::StaStatisticsAdd(l->sta, sta::kStatMulticastReceived, 1);
    }
    if (l->sta && length >= sta::kDevHeader && sta::StaIsVendorControlFrame(f, length)) {
        // The chip maker's handshake replies; the buffer goes back whatever the answer.
        const uint32_t word = static_cast<uint32_t>(f[0] | f[1] << 8);
        // The first two bytes give the frame's own length, which is cut to what really arrived: a
        // stated 60 with 52 received is handled as 52.
        sta::VendorHskReceive(l->sta, f, word < length ? word : length);
        DevReturnRxBuffer(Dev(l), desc);
        return DRV_SUCCESS;
    }
    // Bits 2 and 3 of the frame control are the type: 0x08 gives 2, data. The descriptor now
    // belongs to the data path, so it must not be returned here as well.
    if (l->sta && l->dataReady && length >= sta::kDevHeader && ((f[2] >> 2) & 3) == 2)
        return StaReceiveData(Env(l), desc, length);
    if (l->sta && l->dataReady && length >= sta::kDevHeader && sta::MacIsControlFrame(f)) {
        const uint32_t word = static_cast<uint32_t>(f[0] | f[1] << 8);
        // Control frames are only looked at; they fall through to the common return of the buffer
        // at the end.
        BaRxControl(Env(l), f, word < length ? word : length);
    }
    if (l->sta && length >= sta::kDevHeader) {
        const uint32_t word = static_cast<uint32_t>(f[0] | f[1] << 8);
        const uint32_t n = word < length ? word : length;
        if (((f[2] >> 2) & 3) == 0) {
            // Beacons and probe responses of ad hoc peers waiting for one.
            const uint8_t subtype = f[2] >> 4;
            if (l->dataReady && l->data.pendingCount && (subtype == 8 || subtype == 5)) PeerPendingResolve(Env(l), f, n);
            // The counter is noted before the frame is processed, so a change afterwards shows
            // that this very frame restarted the signal average.
            const uint32_t restarts = l->sta->rssiRestarts;
            sta::StaRxMgmtFrame(l->sta, f, n, c->lastRxChannel, c->lastSignal);
            // A newly listed network restarts the device's data-frame signal average.
            if (l->sta->rssiRestarts != restarts && Dev(l)) {
                Dev(l)->signalCount = 0;
                Dev(l)->signalSum = 0;
            }
        }
    }
    DevReturnRxBuffer(Dev(l), desc);
    return DRV_SUCCESS;
}

// The device kick's second pump: the peer queues.
bool StaPumpPeerQueues(Dot11Ctx c) { return L(c)->dataReady ? TxServeAllPeers(Env(L(c))) : false; }

// A host packet of MpSendPackets for the station: its 802.1p priority when
// WMM is on, then its peer's queue.
DrvStatus MpQueuePacket(Dot11Ctx c, PNDIS_PACKET packet)
{
    StaLayer* l = L(c);
    uint8_t head[18];
    uint8_t priority = 0;
    // Eighteen bytes cover the Ethernet addresses, a 4-byte 802.1Q tag and the type behind it. If
    // the packet is too short to copy them, or WMM is off, the priority stays 0.
    if ((c->wmm & 1) && MpPacketCopyBytes(packet, head, 18) == DRV_SUCCESS) priority = TxPacketPriority(head);
    TxQueuePacket(Env(l), packet, priority);
    // The answer is success whatever became of the packet, because TxQueuePacket reports nothing
    // back here.
    return DRV_SUCCESS;
}

// Management frames leave one per transfer, ahead of any data.
bool StaPumpTx(Dot11Ctx c)
{
    // Answers true only when frames are still waiting for want of a descriptor, so the caller can
    // tell a stall from an empty queue.
    StaLayer* l = L(c);
    OsObject* os = Os(l);
    if (!l->mgmtReady) return false;
    for (;;) {
        // The descriptor first: a frame without one stays at the head of the
        // list, ahead of those queued after it. The list is only looked at
        // under its lock (frames are queued from every processor).
        OsTxDesc* d = os->vtbl->DescListRemoveHead(os, &os->descList);
        if (!d) {
            os->vtbl->AcquireSpinLock(os, &l->mgmtQueue.lock);
            const bool waiting = l->mgmtQueue.count != 0;
            os->vtbl->ReleaseSpinLock(os, &l->mgmtQueue.lock);
            return waiting;
        }
        OsNode* n = os->vtbl->NodeListRemoveHead(os, &l->mgmtQueue);
        if (!n) {
            // With nothing to send, the descriptor taken in advance goes back, or the free list
            // would shrink at each idle pass.
            os->vtbl->DescListAppend(os, &os->descList, d);
            return false;
        }
        std::memset(d, 0, sizeof *d);
        d->nodeHead = d->nodeTail = n;
        d->firstFrame = d->lastFrame = 1;
        d->queue = 1;
        d->txControl = 0xFF00;
        d->alreadyProtected = 1;
        d->owner = c->links;
        DevSendData(Dev(l), d);
        // The buffer is unlinked before the descriptor returns to the shared list, so its next
        // user does not find a frame that has gone back to the pool. Both are reused at once, so
        // nothing may rely on them after DevSendData returns.
        d->nodeHead = d->nodeTail = nullptr;
        os->vtbl->DescListAppend(os, &os->descList, d);
        // The data pointer and length are reset to the whole buffer, as the next user of the pool
        // expects.
        n->data = n->base;
        n->length = kMgmtBufferSize;
        n->next = nullptr;
        os->vtbl->NodeListAppend(os, &l->mgmtFree, n);
    }
    return false;
}

// StaGetBssTable hands the vendor slots out as BssVendorRecord through a cast. This checks only
// the size, so the field order of the two types must be kept equal by hand.
static_assert(sizeof(sta::VendorSlot) == sizeof(BssVendorRecord));

bool ExportLookup(const void* table, const uint8_t bssid[6], uint32_t channel, BssHtInfo* out)
{
    // The export passes the table as const, but BssFindEntry takes a modifiable context; nothing
    // is changed here.
    auto* s = const_cast<sta::StaContext*>(static_cast<const sta::StaContext*>(table));
    sta::BssSlot* slot = sta::BssFindEntry(s, bssid, static_cast<uint8_t>(channel));
    // A slot without an entry has no capabilities to report and counts as not found, with `out`
    // untouched.
    if (!slot || !slot->entry) return false;
    out->wmm = (slot->entry->qosFlags & 2) != 0;
    out->ht = slot->entry->htKind != 0;
    out->htCapabilities = slot->entry->htCapInfo;
    std::memcpy(out->mcs, slot->entry->mcsSet, 16);
    return true;
}

// The list export reads the snapshot taken at the end of the last scan.
void* StaGetBssTable(MpLinks* links)
{
    if (!links) return nullptr;
    sta::StaContext* s = StaOf(links->layer);
    if (!s) return nullptr;
    // The answer points to one source inside the layer, which each call fills again. The caller
    // must not free it or use it after the layer is gone.
    BssExportSource& e = L(links->layer)->exportSource;
    e.entries = reinterpret_cast<const uint8_t*>(s->snapshot.records);
    e.count = s->snapshot.count;
    e.vendor = reinterpret_cast<const BssVendorRecord*>(s->vendorSlots.data());
    e.lookup = ExportLookup;
    e.table = s;
    return &e;
}

void* StaGetScanBuffer(MpLinks* links)
{
    sta::StaContext* s = StaOf(links->layer);
    return s ? s->vendorSlots.data() : nullptr;
}

bool RegionCodeIndexHook(Dot11Ctx, uint16_t code, uint16_t* index)
{
    const int i = sta::StaRegionCodeIndex(code);
    // An unknown code leaves the caller's index unchanged.
    if (i < 0) return false;
    *index = static_cast<uint16_t>(i);
    return true;
}

void ApplyRegionHook(Dot11Ctx c)
{
    if (L(c)->sta) sta::StaApplyRegion(L(c)->sta);
}

// The station's side of the device-level radio, channel and threshold OIDs.
DrvStatus StationValue(Dot11Ctx c, NDIS_OID oid, bool set, uint32_t* value)
{
    sta::StaContext* s = L(c)->sta;
    if (!s) return DRV_FAILURE;
    switch (oid) {
    // Both OIDs share one path: the value decides, not the OID, so nonzero turns the radio on
    // under either of them.
    case OID_PRIV_RADIO_OFF:
    case OID_PRIV_RADIO_ON:
        if (!set) {
            *value = sta::RadioIsOnOrAutoOff(s);
            return DRV_SUCCESS;
        }
        if (*value) {
            sta::RadioSetUserSwitch(s, 1);
            if (s->radio.ledOffAfterRadioOff == 1) sta::LedSetState(s, sta::kLedPowerOn);
            return DRV_SUCCESS;
        }
        if (s->radio.ledOffAfterRadioOff == 1) sta::LedSetState(s, sta::kLedPowerOff);
        sta::RadioSetUserSwitch(s, 0);
        sta::StaDeauthIfConnected(s);
        FwSend010E(Dev(L(c)));
        // The disconnect is indicated before the state is cleared, while mediaConnected still
        // tells whether there was a link to report.
        if (s->mediaConnected) sta::StaIndicateDisconnect(s);
        sta::StaClearConnectionState(s);
        return DRV_SUCCESS;
    case OID_PRIV_CHANNEL:
        if (set) sta::StaSetChannel(s, static_cast<uint8_t>(*value));
        else *value = sta::StaGetChannel(s);
        return DRV_SUCCESS;
    case OID_PRIV_CHANNEL_RANGE:
        // A set is answered with success but changes nothing; the range comes from the settings.
        if (!set) *value = sta::StaGetChannelRange(s);
        return DRV_SUCCESS;
    case OID_PRIV_SIGNAL_THRESHOLD:
        // The signed threshold travels as its 32-bit pattern: -70 dBm is 0xFFFFFFBA.
        if (set) sta::StaSetSignalThreshold(s, static_cast<int32_t>(*value));
        else *value = static_cast<uint32_t>(sta::StaGetSignalThreshold(s));
        return DRV_SUCCESS;
    case OID_PRIV_TX_FAIL_THRESHOLD:
        if (set) sta::StaSetTxFailThreshold(s, *value);
        else *value = sta::StaGetTxFailThreshold(s);
        return DRV_SUCCESS;
    default: return DRV_NOT_SUPPORTED;
    }
}

// Frames waiting in the management transmit list: the device sleeps only without any.
uint32_t StaGetMgmtPendingCount(Dot11Ctx c) { return L(c)->mgmtReady ? L(c)->mgmtQueue.count : 0; }
// Without a station context the answer falls back on the radio flag of the common head.
bool IsRadioOff(Dot11Ctx c) { return L(c)->sta ? sta::RadioIsFinallyOff(L(c)->sta) : !c->radioOn; }

void StaPeerCounterTimerFired(OsTimer* t)
{
    StaLayer* l = static_cast<StaLayer*>(t->context);
    if (l->dataReady) StaPeerCounterTick(Env(l));
}

// The peers' per-second traffic count, from construction to halt.
DrvStatus StaStartPeerCounterTimer(StaLayer* l)
{
    OsObject* os = Os(l);
    OsTimerRecord& r = l->peerCounterTimer;
    std::memset(&r, 0, sizeof r);
    r.timer.owner = os;
    r.timer.storage = &r.storage;
    const DrvStatus st = os->vtbl->InitTimer(os, l->common.links, &r.timer);
    if (st != DRV_SUCCESS) return st;
    l->peerCounterReady = 1;
    r.timer.callback = StaPeerCounterTimerFired;
    r.timer.context = l;
    r.timer.periodMs = 1000;
    r.timer.periodic = 1;
    os->vtbl->SetTimer(os, &r.timer);
    return DRV_SUCCESS;
}

// Header and trailer nodes of data frames in flight, and fragments.
constexpr uint32_t kDataNodes = 48;

// One callback serves all data-path timers and tells them apart by address, so a new timer needs
// both a branch here and a place in the record list of DataPathCreate.
void DataTimerFire(OsTimer* t)
{
    StaLayer* l = static_cast<StaLayer*>(t->context);
    StaDataPath& d = l->data;
    const StaDataEnv env = Env(l);
    if (t == &d.burstTimer.timer) {
        TxBurstTimerFired(env);
    } else if (t == &d.micWindowTimer.timer) {
        // The address range only shows that the timer is one of the peers' aggregate timers; the
        // loop then finds which peer it belongs to.
        WpaMicWindowExpired(env);
    } else if (t >= &d.amsduTimer[0].timer && t <= &d.amsduTimer[kStaPeers - 1].timer) {
        for (uint32_t i = 0; i < kStaPeers; ++i)
            if (t == &d.amsduTimer[i].timer) AmsduTimerFired(env, &d.peers[i]);
    } else if (t == &d.countermeasureTimer.timer) {
        WpaCountermeasureTimer(env);
    }
}

// Sets up locks, then timers, then the data state, and only then raises dataReady. On an error it
// returns at once and leaves the clean-up to StaCreate.
DrvStatus DataPathCreate(StaLayer* l)
{
    OsObject* os = Os(l);
    StaDataPath& d = l->data;
    KeInitializeSpinLock(&d.peerLock.lock);
    KeInitializeSpinLock(&d.queueLock.lock);
    // The first three places are named here and the loop fills the remaining kStaPeers, so a
    // further single timer means raising the 3 in the size and in the loop.
    OsTimerRecord* records[3 + kStaPeers] = {&d.burstTimer, &d.micWindowTimer, &d.countermeasureTimer};
    for (uint32_t i = 0; i < kStaPeers; ++i) records[3 + i] = &d.amsduTimer[i];
    for (OsTimerRecord* r : records) {
        std::memset(r, 0, sizeof *r);
        r->timer.owner = os;
        r->timer.storage = &r->storage;
        const DrvStatus st = os->vtbl->InitTimer(os, l->common.links, &r->timer);
        if (st != DRV_SUCCESS) return st;
        r->timer.callback = DataTimerFire;
        r->timer.context = l;
    }
    d.timersReady = 1;
    DrvStatus st = StaDataInit(Env(l));
    if (st != DRV_SUCCESS) return st;
    // From here on the port callbacks and hooks that test this flag reach the data path, so it
    // must not be set before StaDataInit has succeeded.
    l->dataReady = 1;
    StaQosInit(l->sta);
    // The pools only where A-MSDUs may be sent; without them every packet
    // leaves alone.
    if (l->common.amsduMode) AmsduPoolsCreate(Env(l), &d.amsdu);
    st = StaStartPeerCounterTimer(l);
    return st;
}

} // namespace

// The out pipe has room again: waiting peer queues and open aggregates go.
void StaResumeTx(Dot11Ctx c)
{
    StaLayer* l = L(c);
    l->deviceReady = 1;
    // Both flags are set even without a data path; only the resume itself needs one.
    l->data.txFlushNow = 1;
    if (l->dataReady) AmsduResumePeers(Env(l));
}

MacTimerHost* StaMacTimers(Dot11Common* layer)
{
    return StaOf(layer) ? &L(layer)->macTimers : nullptr;
}

StaDataPath* StaDataOf(Dot11Common* layer)
{
    return StaOf(layer) ? &L(layer)->data : nullptr;
}

// The block-acknowledgement state has no object of its own: callers get the same data path as from
// StaDataOf.
StaDataPath* StaGetBaState(Dot11Common* layer) { return StaDataOf(layer); }

bool StaDataEnvOf(Dot11Common* layer, StaDataEnv* env)
{
    if (!StaOf(layer) || !L(layer)->dataReady) return false;
    *env = Env(L(layer));
    return true;
}

sta::StaContext* StaOf(Dot11Common* layer)
{
    // The Init pointer identifies a station layer. A layer of another role must fail this test,
    // because the cast that follows is valid only for a StaLayer. The answer is also null while
    // the station has no context.
    if (!layer || !layer->ops || layer->ops->Init != StaInit) return nullptr;
    return L(layer)->sta;
}

// Builds the layer in dependent steps: tables, station context, device, buffer pool, data path.
// After a failure the later steps are skipped, everything is destroyed, `status` gets the error
// and null is returned.
Dot11Common* StaCreate(DrvStatus* status, MpLinks* links)
{
    OsObject* os = links->os;
    void* mem = nullptr;
    DrvStatus s = os->vtbl->AllocMemory(os, &mem, sizeof(StaLayer), 0, nullptr);
    if (s != DRV_SUCCESS) {
        *status = s;
        return nullptr;
    }
    std::memset(mem, 0, sizeof(StaLayer));
    auto* l = new (mem) StaLayer();
    l->ops.Init = StaInit;
    l->ops.Halt = StaHalt;
    // The unused places in the table get a routine that just answers success, so a call through
    // them does no harm.
    l->ops.Reserved2 = l->ops.Reserved3 = l->ops.Reserved7 = Zero;
    l->ops.ReceiveFrame = StaReceiveFrame;
    l->ops.OnDeviceReport = [](Dot11Ctx c) {
        if (L(c)->sta) sta::StaBuildReportFrame(L(c)->sta);
    };
    l->ops.Destroy = StaDestroy;
    l->ops.PumpTx = StaPumpTx;
    l->ops.Start = StaStart;
    l->ops.Shutdown = StaShutdown;
    l->ops.GetBssTable = StaGetBssTable;
    l->ops.GetScanBuffer = StaGetScanBuffer;
    l->ops.ApplyConfiguration = StaApplyConfiguration;
    l->ops.QueryInformation = StaQueryInformation;
    l->ops.SetInformation = StaSetInformation;
    l->hooks.RegionCodeIndex = RegionCodeIndexHook;
    l->hooks.Disconnect = [](Dot11Ctx c, bool notify) {
        if (L(c)->sta) sta::StaDisconnect(L(c)->sta, notify);
    };
    l->hooks.ClearConnectionState = [](Dot11Ctx c) {
        if (L(c)->sta) sta::StaClearConnectionState(L(c)->sta);
    };
    l->hooks.ApplyRegion = ApplyRegionHook;
    l->ops.SendFrame = [](Dot11Ctx c, OsTxDesc* d) { return StaSendFrame(Env(L(c)), d); };
    l->ops.ApplyPreamble = [](Dot11Ctx c) { return L(c)->sta && sta::StaCanApplyPreamble(L(c)->sta); };
    l->ops.AcceptRxFrame = [](Dot11Ctx c, const uint8_t* frame) { return L(c)->sta && sta::StaAcceptRxFrame(L(c)->sta, frame); };
    l->ops.IsFromCurrentBss = [](Dot11Ctx c, const uint8_t* frame) { return L(c)->sta && sta::StaIsFromCurrentBss(L(c)->sta, frame); };
    l->ops.CompleteSend = [](Dot11Ctx c, OsTxDesc* d, uint32_t st) { return StaCompleteSend(Env(L(c)), d, st); };
    l->ops.EncapTxFrame = [](Dot11Ctx c, OsTxDesc* d, uint8_t* frame, uint16_t* length) {
        return StaEncapTxFrame(Env(L(c)), d, frame, length);
    };
    l->ops.PumpAux = StaPumpPeerQueues;
    l->ops.OnBaCommandResponse = [](Dot11Ctx c, const uint8_t* payload, uint16_t result) {
        if (L(c)->dataReady) BaOnCommandResponse(Env(L(c)), payload, result);
    };
    l->ops.ReportMicFailure = [](Dot11Ctx c, uint32_t flag, uint32_t keyIndex, const uint8_t* frame) {
        if (L(c)->dataReady) WpaReportMicFailure(Env(L(c)), flag, keyIndex, frame);
    };
    l->hooks.QueuePacket = MpQueuePacket;
    l->hooks.SendVendorModeFrame = [](Dot11Ctx c) {
        if (L(c)->dataReady) StaSendVendorModeFrame(Env(L(c)));
    };
    l->hooks.IsLinkUp = [](Dot11Ctx c) { return L(c)->dataReady && L(c)->sta && L(c)->sta->mediaConnected; };
    l->hooks.FlushPendingSends = [](Dot11Ctx c) {
        if (L(c)->dataReady) TxFlushAllPeerQueues(Env(L(c)));
    };
    l->hooks.CountPendingSends = [](Dot11Ctx c) { return L(c)->dataReady ? TxCountQueuedPackets(Env(L(c))) : 0u; };
    l->hooks.ResumeTx = StaResumeTx;
    l->hooks.DeferReset = [](Dot11Ctx c) { return L(c)->sta && sta::StaDeferResetWhileScanning(L(c)->sta); };
    l->hooks.Force20MHz = [](Dot11Ctx c) { return L(c)->sta && sta::StaForce20MHz(L(c)->sta); };
    l->hooks.MgmtPendingCount = StaGetMgmtPendingCount;
    l->hooks.IsRadioOff = IsRadioOff;
    l->hooks.StationValue = StationValue;
    l->hooks.PowerSaveResetCounters = [](Dot11Ctx c) -> uint32_t {
        return L(c)->sta ? sta::StaPowerSaveResetCounters(L(c)->sta) : 2;
    };
    l->hooks.CanEnterPowerSave = [](Dot11Ctx c) { return L(c)->sta && sta::StaCanEnterPowerSave(L(c)->sta); };
    l->hooks.SendNullFrame = [](Dot11Ctx c, uint8_t pm) {
        if (L(c)->sta) sta::StaSendNullFrame(L(c)->sta, pm);
    };
    l->hooks.RadioBlocksCommand = [](Dot11Ctx c, uint16_t code) {
        return L(c)->sta && sta::RadioBlocksCommand(L(c)->sta, code);
    };
    l->hooks.StartRadioOffTimer = [](Dot11Ctx c) {
        if (!L(c)->sta) return;
        sta::RadioClearTimerFlag(L(c)->sta);
        sta::RadioStartTimer(L(c)->sta, c->settings.RadioOffDisconnected);
    };
    l->hooks.RequestRadioOff = [](Dot11Ctx c) {
        if (L(c)->sta) sta::RadioRequestForcedOff(L(c)->sta);
    };
    l->hooks.SetConfiguredRadioOff = [](Dot11Ctx c, bool off) {
        if (L(c)->sta) sta::RadioSetConfiguredOff(L(c)->sta, off ? 0 : 1);
    };
    l->hooks.OnStatistics = [](Dot11Ctx c, const uint8_t* reply, bool failed) {
        // The eight bytes in front of the payload are skipped; a missing reply is passed on as
        // null and not as a small bogus address.
        if (L(c)->sta) sta::StaOnStatisticsResponse(L(c)->sta, reply ? reply + 8 : nullptr, failed);
    };
    l->common.ops = &l->ops;
    l->common.hooks = &l->hooks;
    l->common.links = links;
    l->common.linkModeByte = 1;
    l->common.radioOn = 1;
    // The layer is published before Init because later steps, such as DevCreate, are given only
    // the links and reach the layer through them.
    links->layer = &l->common;

    s = l->ops.Init(&l->common);
    // DevCreate can fail without setting a status; DRV_RESOURCES then keeps the failure from
    // passing as success.
    if (s == DRV_SUCCESS && !DevCreate(&s, links)) s = s ? s : DRV_RESOURCES;
    if (s == DRV_SUCCESS) {
        // The pool serves both management frames and the data path's extra nodes: with 16 transmit
        // buffers it would hold 16 + 4 + 48 = 68.
        s = MacPoolCreate(links, kMgmtBufferSize, DevTxBufferCount(links->dev) + 4 + kDataNodes, &l->mgmtFree);
        l->mgmtReady = 1;
    }
    if (s == DRV_SUCCESS) s = DataPathCreate(l);
    if (s != DRV_SUCCESS) {
        // This frees the layer itself, so only the links and the status may be touched afterwards.
        l->ops.Destroy(&l->common);
        links->layer = nullptr;
        *status = s;
        return nullptr;
    }
    *status = DRV_SUCCESS;
    return &l->common;
}

void StaCompleteDeferredReset(MpAdapter* a)
{
    // The adapter counts as merely allocated during the reset and becomes ready only if the reset
    // succeeds; after a failure it stays allocated.
    a->state.store(MP_STATE_ALLOCATED);
    DevObject* dev = a->links ? a->links->dev : nullptr;
    const DrvStatus s = dev ? dev->ops->Reset(dev) : DRV_FAILURE;
    if (s == DRV_SUCCESS) a->state.store(MP_STATE_READY);
    // NDIS is answered on failure too, since it waits for the completion of a reset that was left
    // pending.
    NdisMResetComplete(a->links->miniport, MpMapStatus(s), TRUE);
}

// Joins a network by sending an ordinary SSID request through the same entry as one from NDIS, so
// it passes the same checks.
uint32_t StaRequestConnect(Dot11Common* layer, const char* ssid)
{
    if (!StaOf(layer) || !ssid || !layer->links->adapter) return 3;
    uint8_t request[sizeof(sta::NdisSsid)] = {};
    // A longer name is cut to 32 bytes; the request holds a 4-byte length followed by the name,
    // without a terminating zero being counted.
    const size_t n = strnlen(ssid, 32);
    DrvPut32(request, static_cast<uint32_t>(n));
    std::memcpy(request + 4, ssid, n);
    ULONG read = 0, needed = 0;
    const NDIS_STATUS st = MpSetInformationFrom(layer->links->adapter, OID_802_11_SSID, request, sizeof request, &read,
                                                &needed, MpRequestOrigin::Ndis);
    // Only a pending request is answered with 2; any other status is answered with 3.
    return st == NDIS_STATUS_PENDING ? 2 : 3;
}

uint32_t StaRequestScan(Dot11Common* layer, const char* ssid, bool passive)
{
    sta::StaContext* s = StaOf(layer);
    if (!s) return 3;
    // Only a station with no connection attempt and no scan under way starts
    // one: the scan would take the completion of a join's command in flight.
    if (s->flags != 0 || s->scanStep != sta::kScanIdle) return 3;
    sta::ScanRequest r{};
    // The broadcast address stands for any BSSID. Without a name the zeroed SSID field stays
    // empty.
    std::memset(r.bssid, 0xFF, 6);
    if (ssid) std::memcpy(r.ssid, ssid, strnlen(ssid, 32));
    r.passive = passive ? 1 : 0;
    return sta::ScanStart(s, &r);
}
