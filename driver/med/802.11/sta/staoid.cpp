/*
 * Answers the OID set and query requests that reach the station through NDIS or the control
 * device, and passes the ones it does not know to the device layer. Both entry points walk from
 * the adapter to the shared layer object and its station context, fail when there is no station,
 * and then switch on the OID. Sets check the buffer, update fields of the station context or the
 * layer, and where needed call the connect, scan, key, rate or firmware-command code. Queries copy
 * out of that same state, so several values written by a set are mapped back to the client's
 * numbering on the way out. Some requests end as pending and are completed later, which is done
 * only for NDIS because a control client's buffer does not outlive its call.
 */
#include "staoid.h"
#include "staccx.h"
#include "stavendor.h"

#include <algorithm>
#include <cstring>

#include "device.h"
#include "hostcmd.h"
#include "miniport.h"
#include "oid.h"
#include "stabss.h"
#include "stainfo.h"
#include "stadata.h"
#include "stakeys.h"
#include "stalayer.h"
#include "stamlme.h"
#include "staradio.h"
#include "staregion.h"
#include "stascan.h"

namespace {

using sta::StaContext;

// RadioWait asks once before its loop and once after each sleep, so 49 sleeps mean at most 50
// calls of RadioNoteActivity before it gives up.
constexpr uint32_t kRadioWaitSleeps = 49;

// A u32 value at the start of the buffer, once the buffer is known to hold it.
bool Value32(const void* buffer, uint32_t length, uint32_t* value, uint32_t* needed)
{
    // A null buffer and a short one are treated alike: needed becomes 4 and value is left
    // untouched, so callers must test the result before they use it.
    if (!buffer || length < 4) {
        *needed = 4;
        return false;
    }
    *value = DrvGet32(buffer);
    return true;
}

// The radio wait of the SSID and scan requests: 0 the radio is on, 1 it
// stays in its automatic off state, 2 off for another reason.
uint32_t RadioWait(StaContext* s)
{
    // Asking also notes activity, so the call is more than a read of the state. Only the answer 1
    // is worth waiting on, since 0 and 2 end the loop at once.
    uint32_t answer = sta::RadioNoteActivity(s);
    for (uint32_t i = 0; answer == 1 && i < kRadioWaitSleeps; ++i) {
        // Other driver work runs during the sleep, so station state read before RadioWait may be
        // stale afterwards. The callers therefore look at connection and scan state only once it
        // has returned.
        MpGateSleep(10'000); // the radio's timer and commands run meanwhile
        answer = sta::RadioNoteActivity(s);
    }
    return answer;
}

// Serves both SSID OIDs. A usable SSID starts a connect now or leaves it for later, while one that
// StaIsSsidUsable rejects drops the current network. The SSID is copied to a local first, because
// the caller's buffer may not be kept.
DrvStatus SetSsid(MpAdapter* a, StaContext* s, NDIS_OID oid, const uint8_t* b, uint32_t length, uint32_t* read,
                  uint32_t* needed)
{
    if (!b || length < sizeof(sta::NdisSsid)) {
        *needed = sizeof(sta::NdisSsid);
        return DRV_BUFFER_TOO_SHORT;
    }
    // The radio is checked before any field changes, so a request refused here leaves the earlier
    // connection state as it was.
    if (RadioWait(s) != 0) return 30;
    // A new SSID request ends the effect of an earlier disassociate: the BSSID list is shown again
    // and the counters of the old attempt start afresh. This happens before the length check, so
    // it holds even for a request refused as invalid.
    s->hideBssidList = 0;
    s->disassocRequested = 0;
    s->reconnectCount = 0;
    s->ssidScanRunning = 0;
    sta::NdisSsid want{};
    want.length = DrvGet32(b);
    // The length comes from the client and bounds the copy below, so it has to be checked first.
    // 32 is the longest SSID 802.11 allows: a length of 32 is copied whole and 33 is refused.
    if (want.length > 32) return DRV_INVALID_DATA;
    std::memcpy(want.ssid, b + 4, want.length);
    *read = sizeof(sta::NdisSsid);
    // Only the private OID records an override and sets utilityRequest. The standard OID clears
    // utilityRequest but leaves a stored override alone.
    if (oid == OID_PRIV_SSID) {
        s->ssidOverride = want;
        s->utilityRequest = 1;
    } else {
        s->utilityRequest = 0;
    }
    if (!sta::StaIsSsidUsable(want)) {
        // How a client makes the station drop its network.
        if (s->connState == sta::kStateAssociated) {
            // Keys and link go first and the disconnect is indicated after that, so whoever reacts
            // to the indication finds the station already off the network.
            sta::StaDeauthAndDropKeys(s, 3);
            sta::StaIndicateDisconnect(s);
        }
        std::memset(&s->currentSsid, 0, sizeof s->currentSsid);
        return DRV_SUCCESS;
    }
    // A channel switch announced by the old network must not be carried out once the station is
    // heading for another one.
    s->channelSwitch.pending = 0;
    // With ssidScanOnce clear the connect starts right here. Otherwise the SSID and OID are stored
    // and the deferred connect is armed, and the client is told success before any attempt is
    // made.
    if (s->ssidScanOnce == 0) {
        const uint32_t r = sta::StaConnectRequest(s, &want, sta::kOidSsid);
        // Only NDIS waits for a completion; the control device's client
        // reads the outcome from the user events.
        if (r == DRV_PENDING) {
            if (a->setFromControl) return DRV_SUCCESS;
            // Records that NDIS was answered with pending and is still owed a completion for this
            // set.
            s->heldSet = 1;
        }
        return r;
    }
    // Both fields are filled before the deferred connect is armed, so it cannot run with the
    // values of an earlier request.
    s->deferredSsid = want;
    s->deferredOid = oid;
    sta::StaArmDeferredConnect(s);
    return DRV_SUCCESS;
}

// Modes 0 and 1 are taken in any infrastructure mode. Mode 2 is stored as mode 1 plus the
// auto-switch flag, 5 is not supported, and 3, 4, 6 and 7 are accepted only while
// infrastructureMode is 1.
DrvStatus SetAuthenticationMode(StaContext* s, uint32_t mode)
{
    // Cleared before the mode is examined, so a refused request also ends automatic switching.
    s->authAutoSwitch = 0;
    if (mode > 7) return DRV_INVALID_DATA;
    switch (mode) {
    case 0:
    case 1: return sta::StaSetAuthMode(s, mode);
    case 2:
        // The flag is what sets mode 2 apart from a plain mode 1. A query cannot tell them, as it
        // reports 1 for both.
        s->authAutoSwitch = 1;
        return sta::StaSetAuthMode(s, 1);
    case 5: return DRV_NOT_SUPPORTED;
    default:
        if (s->infrastructureMode != 1) return DRV_NOT_ACCEPTED;
        return sta::StaSetAuthMode(s, mode);
    }
}

// Starts a scan of all networks, or lets one that is already running stand for the request.
// Success means the request was accepted, not that a new scan began: a busy link or a radio that
// is off for another reason also answers success.
DrvStatus SetBssidListScan(StaContext* s)
{
    const uint32_t radio = RadioWait(s);
    if (radio == 1) return DRV_FAILURE;
    if (sta::StaIsLinkBusy(s) && radio != 2 && s->linkBusy) return DRV_SUCCESS;
    // The link tick is started before the test for radio answer 2, so it gets going even when
    // there is no radio to scan with.
    if (s->linkTickMs == 0) sta::StaStartLinkTick(s);
    if (radio == 2) return DRV_SUCCESS; // nothing to scan with
    // The scan flag serves as the claim on the scanner. The answer 2 from ScanRequestAll leaves
    // the claim in place, and any other answer gives it back here, since a flag left set would
    // block later scans.
    if (sta::StaTryFlags(s, ~0u, sta::kFlagScan)) {
        s->requestKind = sta::kReqNone;
        if (sta::ScanRequestAll(s) != 2) s->flags &= ~sta::kFlagScan;
    } else if ((s->flags & sta::kFlagScan) && s->requestKind == sta::kReqPeriodic) {
        s->requestKind = sta::kReqNone;
    }
    return DRV_SUCCESS;
}

// Decodes the 16-bit rate word. 0x00FF means automatic; otherwise bit 8 chooses between an HT
// index in the low byte and a legacy rate, where bit 15 clears fixedRateLong. For example 0x000C
// fixes legacy rate byte 12 with fixedRateLong set, and 0x0107 fixes MCS 7.
DrvStatus SetDesiredRates(Dot11Common* c, StaContext* s, uint16_t word)
{
    // Turns A-MSDU back on from the configured setting, but only if it is off, nothing marks it as
    // incompatible and fragmentation is not in use. The limit of 2346 is the value the
    // fragmentation request treats as no fragmentation.
    auto amsduBack = [&] {
        if (c->amsduCompatible == 0 && c->amsduMode == 0 && s->fragmentationThreshold >= 2346)
            c->amsduMode = c->settings.AMSDUEnabled;
    };
    // This exact match has to come first, because 0x00FF has bit 8 clear and would otherwise be
    // taken for a fixed legacy rate of 255.
    if (word == 0x00FF) {
        s->fixedRate = 0;
        s->fixedRateHt = 0;
        s->fixedRateByte = 255;
        s->dataRate = 255;
        amsduBack();
    } else if (!(word & 0x0100)) {
        s->fixedRate = 1;
        s->fixedRateHt = 0;
        s->fixedRateLong = (word & 0x8000) == 0;
        s->fixedRateByte = static_cast<uint8_t>(word);
        s->fixedRateIndex = sta::RateToIndex(static_cast<uint8_t>(word));
        // The top bit of a rate byte marks a basic rate in 802.11 rate sets, so it is masked off
        // here while fixedRateByte keeps it: 0x82 gives a dataRate of 2.
        s->dataRate = static_cast<uint8_t>(word & 0x7F);
        // A-MSDU belongs to HT rates, so a fixed legacy rate turns it off. The automatic and HT
        // branches are the ones that may bring it back.
        c->amsduMode = 0;
    } else {
        s->fixedRate = 1;
        s->fixedRateHt = 1;
        s->fixedMcs = static_cast<uint8_t>(word);
        s->dataRate = 255;
        amsduBack();
    }
    // Applied last and for all three forms, so the rate code sees the complete new choice.
    sta::RateSetApply(s);
    return DRV_SUCCESS;
}

// Keeps two values: wirelessMode is what was asked for and wirelessModeInUse is what the station
// works with. Mode 4 shows the difference: the channel becomes 11, HT goes on, wirelessModeInUse
// ends as 0 and wirelessMode as 4. Mode 255 does the same but leaves the channel alone.
DrvStatus SetWirelessMode(StaContext* s, uint32_t mode)
{
    s->wirelessModeInUse = mode;
    if (mode == 0 || mode == 1 || mode == 4) s->channelToUse = 11;
    if (mode == 2) {
        s->channelToUse = 36;
        s->htEnabled = 0;
    }
    if (mode == 4 || mode == 255) {
        s->htEnabled = 1;
        s->wirelessModeInUse = 0;
    } else {
        s->htEnabled = 0;
    }
    // The channel, HT flag and mode in use are refreshed even for a repeated request, while the
    // rates are derived again only when the requested mode changes.
    if (mode == s->wirelessMode) return DRV_SUCCESS;
    s->wirelessMode = mode;
    sta::StaRederiveRates(s);
    return DRV_SUCCESS;
}

// Takes the client's configuration block and fixes the station to the channel its frequency names.
// This is refused while associated or joined to an ad hoc network, where moving the channel would
// cut the link.
DrvStatus SetConfiguration(StaContext* s, const uint8_t* b, uint32_t length, uint32_t* read, uint32_t* needed)
{
    if (!b || length < sizeof(sta::NdisConfiguration)) {
        *needed = sizeof(sta::NdisConfiguration);
        return DRV_BUFFER_TOO_SHORT;
    }
    if (s->connState == sta::kStateAssociated || s->connState == sta::kStateAdhocJoined) return DRV_NOT_ACCEPTED;
    std::memcpy(&s->configuration, b, sizeof s->configuration);
    // dsConfig is a frequency, so it is converted once, and the same channel is used both as the
    // current one and as the one for the next connect.
    const uint8_t channel = sta::ChannelFromFrequency(s->configuration.dsConfig);
    s->currentChannel = channel;
    s->channelToUse = channel;
    s->channelFixed = 1;
    *read = sizeof(sta::NdisConfiguration);
    return DRV_SUCCESS;
}

// Stores a region block and rebuilds what the station may use from it. The first byte selects the
// form: 3 means the block itself is the channel plan, other values go through StaApplyRegion.
DrvStatus SetRegionControl(StaContext* s, const uint8_t* b, uint32_t length, uint32_t* read, uint32_t* needed)
{
    if (!b || length < sizeof s->regionControl) {
        *needed = sizeof s->regionControl;
        return DRV_BUFFER_TOO_SHORT;
    }
    // This looks at the block already held, not at the incoming one. Once a block starting with 2
    // is stored, further sets are refused and the held block stays.
    if (s->regionControl[0] == 2) return DRV_INVALID_DATA;
    std::memcpy(s->regionControl, b, sizeof s->regionControl);
    *read = sizeof s->regionControl;
    if (s->regionControl[0] == 3) {
        std::memcpy(&s->plan, s->regionControl, sizeof s->plan);
        // The source has to be set after the copy, which overwrites the whole plan, and before the
        // channel list is built from it.
        s->plan.source = sta::kPlanConfigured;
        sta::StaBuildChannelList(s);
    } else {
        sta::StaApplyRegion(s);
    }
    // The network was joined under the old region, so the station leaves it once the new rules are
    // in place.
    if (s->connState == sta::kStateAssociated) {
        sta::StaDeauthAndDropKeys(s, 3);
        sta::StaIndicateDisconnect(s);
    }
    return DRV_SUCCESS;
}

// The first byte is the on/off switch, the element length sits at offset 4 and the element itself
// starts at offset 8. A buffer of 1 to 7 bytes is accepted and only changes the switch.
DrvStatus SetWpsElement(StaContext* s, const uint8_t* b, uint32_t length)
{
    if (!b || length < 1) return DRV_BUFFER_TOO_SHORT;
    s->simpleConfig = b[0];
    if (b[0] == 0) {
        s->wpsInProgress = 0;
        return DRV_SUCCESS;
    }
    if (length < 8) return DRV_SUCCESS;
    const uint32_t n = DrvGet32(b + 4);
    s->wpsElementLength = n;
    // The element is taken only when the buffer holds all of it.
    if (n <= sizeof s->wpsElement && length - 8 >= n) {
        std::memcpy(s->wpsElement, b + 8, n);
        std::memcpy(s->extraVendor, b + 8, n);
        s->extraVendorLength = n;
    }
    return DRV_SUCCESS;
}

} // namespace

DrvStatus StaSetInformation(MpAdapter* adapter, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* read,
                            uint32_t* needed)
{
    // The chain may be broken at the adapter or its links, which gives a null layer. StaOf is
    // called even then, so it has to accept null.
    Dot11Common* c = adapter && adapter->links ? adapter->links->layer : nullptr;
    StaContext* s = StaOf(c);
    if (!s) return DRV_FAILURE;
    // Reading links without a test is allowed here, since a station was found only by going
    // through them.
    DevObject* dev = adapter->links->dev;
    const auto* b = static_cast<const uint8_t*>(buffer);
    uint32_t v = 0;
    // Every fixed-size request is checked for its length before a field is read.
    auto u32 = [&](uint32_t size = 4) {
        // On success the bytes are reported as read before the value is judged, so a request later
        // refused for its value still shows them as consumed.
        if (!Value32(b, length, &v, needed)) return false;
        *read = size;
        return true;
    };
    switch (oid) {
    case OID_GEN_CURRENT_LOOKAHEAD:
    case OID_GEN_VLAN_ID:
        // These two want exactly four bytes, unlike the u32 requests below, which also accept a
        // longer buffer.
        if (length != 4 || !b) return DRV_INVALID_LENGTH;
        (oid == OID_GEN_VLAN_ID ? s->vlanId : s->lookahead) = DrvGet32(b);
        *read = 4;
        return DRV_SUCCESS;
    case OID_GEN_PROTOCOL_OPTIONS:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        if (v & 1) return DRV_NOT_SUPPORTED;
        s->protocolOptions = v;
        *needed = 0;
        return DRV_SUCCESS;
    case OID_GEN_NETWORK_LAYER_ADDRESSES:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        return v == 0 ? DRV_SUCCESS : DRV_NOT_SUPPORTED;
    case OID_GEN_MACHINE_NAME:
    case OID_802_11_ASSOCIATION_INFORMATION:
    case OID_802_11_CAPABILITY:
    case OID_PRIV_EXT_MODE:
    case OID_802_11_BSSID:
        if (!b || length < 6) {
            *needed = 6;
            return DRV_BUFFER_TOO_SHORT;
        }
        std::memcpy(s->desiredBssid, b, 6);
        *read = 6;
        return DRV_SUCCESS;
    case OID_802_11_SSID:
    case OID_PRIV_SSID: return SetSsid(adapter, s, oid, b, length, read, needed);
    case OID_802_11_INFRASTRUCTURE_MODE: {
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        // Changing the infrastructure mode drops the wireless mode back to 255 and forgets the
        // wanted BSSID. Both happen before the mode is applied and are not undone if it is
        // refused.
        s->wirelessMode = 255;
        std::memset(s->desiredBssid, 0, 6);
        const uint32_t r = sta::StaSetInfrastructureMode(s, v);
        s->hideBssidList = 0;
        return r;
    }
    case OID_802_11_ADD_WEP: return sta::StaSetAddWep(s, b, length, read, needed);
    case OID_802_11_REMOVE_WEP: return sta::StaSetRemoveWep(s, b, length, read, needed);
    case OID_802_11_ADD_KEY: return sta::StaSetAddKey(s, b, length, read, needed);
    case OID_802_11_REMOVE_KEY: return sta::StaSetRemoveKey(s, b, length, read, needed);
    case OID_802_11_RELOAD_DEFAULTS: return sta::StaSetReloadDefaults(s, b, length, read, needed);
    case OID_802_11_ENCRYPTION_STATUS: return sta::StaSetEncryptionStatus(s, b, length, read, needed);
    case OID_802_11_PMKID: return sta::StaSetPmkid(s, b, length, read, needed);
    // Leaves the network and stays off it. The state is written after StaDisconnect so that this
    // value is the one that remains, and the BSSID list then reads as empty until an SSID or
    // infrastructure mode request shows it again.
    case OID_802_11_DISASSOCIATE:
        sta::StaDisconnect(s, s->mediaConnected);
        s->connState = sta::kStateDisassocRequested;
        s->disassocRequested = 1;
        s->hideBssidList = 1;
        return DRV_SUCCESS;
    case OID_802_11_AUTHENTICATION_MODE:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        return SetAuthenticationMode(s, v);
    case OID_802_11_PRIVACY_FILTER: return DRV_NOT_SUPPORTED;
    case OID_802_11_BSSID_LIST_SCAN: return SetBssidListScan(s);
    case OID_802_11_MEDIA_STREAM_MODE:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        if (v > 1) return DRV_INVALID_DATA;
        // Turning the mode on needs a live connection, whereas turning it off is accepted at any
        // time.
        if (v == 1 && !s->mediaConnected) return DRV_ADAPTER_NOT_READY;
        s->mediaStreamMode = v;
        return DRV_SUCCESS;
    case OID_802_11_NETWORK_TYPE_IN_USE:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        if (v == 0 || v > 4) return DRV_INVALID_DATA;
        // Type 2 needs antenna mask 4 or 2, the same test that decides whether QueryNetworkTypes
        // lists it.
        if (v == 2 && !DevAntennaMask(dev, 4) && !DevAntennaMask(dev, 2)) return DRV_INVALID_DATA;
        s->networkTypeInUse = v;
        return DRV_SUCCESS;
    case OID_802_11_FRAGMENTATION_THRESHOLD:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        // Zero stands for no fragmentation and becomes the maximum before the range check, which
        // would otherwise refuse it as less than 256.
        if (v == 0) v = 2346;
        if (v < 256 || v > 2346) return DRV_INVALID_DATA;
        s->fragmentationThreshold = v;
        // A real threshold turns A-MSDU off. Setting 2346 again does not bring it back by itself;
        // that is left to the next desired-rates request.
        if (v < 2346) {
            c->amsduMode = 0;
            c->noAmsduMark = 0;
        }
        return DRV_SUCCESS;
    case OID_802_11_DESIRED_RATES:
        if (!b || length < 2) {
            *needed = 2;
            return DRV_BUFFER_TOO_SHORT;
        }
        *read = 2;
        return SetDesiredRates(c, s, DrvGet16(b));
    case OID_802_11_CONFIGURATION: return SetConfiguration(s, b, length, read, needed);

    // --- private ---
    case OID_PRIV_SCAN_BSSID:
    case OID_PRIV_SCAN_SSID: {
        const uint32_t size = oid == OID_PRIV_SCAN_BSSID ? 6 : sizeof(sta::NdisSsid);
        if (!b || length < size) {
            *needed = size;
            return DRV_BUFFER_TOO_SHORT;
        }
        *read = size;
        // A held request or a taken scan flag means the scan is skipped and success is still
        // returned, so the client should not read success as proof of a new scan.
        if (s->held.pending || !sta::StaTryFlags(s, ~0u, sta::kFlagScan)) return DRV_SUCCESS;
        s->requestKind = sta::kReqNone;
        uint32_t st;
        if (oid == OID_PRIV_SCAN_BSSID) {
            st = sta::ScanRequestBssid(s, b);
        } else {
            sta::NdisSsid want{};
            // An overlong SSID is cut to 32 bytes here, while SetSsid refuses it. Either way the
            // copy stays within both the local and the checked buffer.
            want.length = std::min<uint32_t>(DrvGet32(b), 32);
            std::memcpy(want.ssid, b + 4, want.length);
            st = sta::ScanRequestSsid(s, &want);
        }
        // The answer 2 means the scan goes on, so the flag stays set and the client gets success.
        // For any other answer the flag is released and that answer is returned.
        if (st != 2) s->flags &= ~sta::kFlagScan;
        return st == 2 ? DRV_SUCCESS : st;
    }
    case OID_PRIV_WIRELESS_MODE:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        return SetWirelessMode(s, v);
    case OID_PRIV_VENDOR_MODE:
        if (!b || length < 1) return DRV_BUFFER_TOO_SHORT;
        *read = 1;
        // The queue parameters are touched only while joined and while QoS is not in use. In other
        // states the request is accepted and has no effect.
        if (s->connState != sta::kStateAssociated && s->connState != sta::kStateAdhocJoined &&
            s->connState != sta::kStateAdhocStarted)
            return DRV_SUCCESS;
        if (s->qosInUse) return DRV_SUCCESS;
        if (b[0] == 0) FwSetQueueParamsDefault(dev);
        else FwSetQueueParamsAlt(dev);
        return DRV_SUCCESS;
    case OID_PRIV_STATISTICS_RESET:
        sta::StaResetStatistics(s);
        if (dev) {
            dev->bytesSent = dev->bytesReceived = 0;
            std::memset(dev->snrBuckets, 0, sizeof dev->snrBuckets);
        }
        return DRV_SUCCESS;
    case OID_PRIV_VENDOR_HSK_PARAMS:
        if (!b || length < sizeof s->vendorHskParams) {
            *needed = sizeof s->vendorHskParams;
            return DRV_BUFFER_TOO_SHORT;
        }
        std::memcpy(s->vendorHskParams, b, sizeof s->vendorHskParams);
        *read = sizeof s->vendorHskParams;
        return DRV_SUCCESS;
    case OID_PRIV_VENDOR_HSK_START:
        if (!b || length < 8) {
            *needed = 8;
            return DRV_BUFFER_TOO_SHORT;
        }
        *read = 8;
        return sta::VendorHskStart(s, b, length) == 0 ? DRV_SUCCESS : DRV_INVALID_DATA;
    // Close to SetWirelessMode but not the same: it sets no channel and derives no rates, records
    // the mode in the ad hoc settings too, and turns HT on for mode 4 alone, so 255 leaves HT off.
    case OID_PRIV_ADHOC_WIRELESS_MODE:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        s->wirelessModeInUse = v;
        s->wirelessMode = v;
        s->adhoc.wirelessMode = v;
        s->bOnly = v == 1;
        if (v == 4) {
            s->htEnabled = 1;
            s->wirelessModeInUse = 0;
        } else {
            s->htEnabled = 0;
        }
        return DRV_SUCCESS;
    case OID_PRIV_REGION_CODE_CTRL: return SetRegionControl(s, b, length, read, needed);
    case OID_PRIV_WMM_ENABLE:
        s->wmmEnabled = 1;
        c->wmm = 1;
        return DRV_SUCCESS;
    case OID_PRIV_INTL_ROAMING:
        if (!b || length < 1) return DRV_BUFFER_TOO_SHORT;
        *read = 1;
        // The top bit is ignored because a query can answer 0x81. Writing that value back
        // therefore still switches roaming on.
        c->intlRoaming = (b[0] & 0x7F) == 1;
        return DRV_SUCCESS;
    case OID_PRIV_TX_POWER: {
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        s->requestedTxPower = v;
        // The command goes to the device only when the level update returns true for the current
        // slot.
        if (sta::StaUpdateTxPowerLevel(s, s->currentSlot)) FwSend0211(dev);
        return DRV_SUCCESS;
    }
    case OID_PRIV_HOSTCMD_2000:
        if (!b || length < 28) {
            *needed = 28;
            return DRV_BUFFER_TOO_SHORT;
        }
        *read = 28;
        FwSend2000(dev, b, 1);
        return DRV_SUCCESS;
    case OID_PRIV_CHANNEL_WIDTH:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        // The client's 0 and 1 become the internal widths 2 and 4. Other values mean automatic:
        // the request is kept as -1, and the width in use is 4 when infrastructureMode is 0, else
        // 2.
        if (v == 0) c->ht.widthRequested = c->ht.widthInUse = 2;
        else if (v == 1) c->ht.widthRequested = c->ht.widthInUse = 4;
        else {
            c->ht.widthRequested = -1;
            c->ht.widthInUse = s->infrastructureMode == 0 ? 4 : 2;
        }
        return DRV_SUCCESS;
    case OID_PRIV_MIMO_CONFIG:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        if (v <= 5) {
            c->ht.mimoRequested = c->ht.mimoInUse = static_cast<uint8_t>(v);
        } else {
            // Values over 5 are remembered as 255 for automatic while 3 is put to use. The command
            // below sends the value in use, so the device is never given 255.
            c->ht.mimoRequested = 255;
            c->ht.mimoInUse = 3;
        }
        FwSetMimoConfig(dev, c->ht.mimoInUse);
        return DRV_SUCCESS;
    case OID_PRIV_GUARD_INTERVAL: {
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        // The client's 0, 1 and anything else become the low bits 1, 2 and 3, where 3 sets both
        // choices. The other bits of the two fields are preserved, and the command carries the
        // whole field in use.
        const uint32_t bits = v == 0 ? 1u : v == 1 ? 2u : 3u;
        c->ht.giRequested = (c->ht.giRequested & ~3u) | bits;
        c->ht.giInUse = (c->ht.giInUse & ~3u) | bits;
        FwSend0124(dev, c->ht.giInUse);
        return DRV_SUCCESS;
    }
    case OID_PRIV_EXT_CHANNEL_OFFSET:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        // The client's 0, 1 and 2 are stored as 3, 1 and 0, and anything else as 2. Having no
        // extension channel leaves no room for a wide one, so client value 2 also forces the width
        // to internal value 2.
        if (v == 0) c->ht.extOffsetRequested = c->ht.extOffsetInUse = 3;
        else if (v == 1) c->ht.extOffsetRequested = c->ht.extOffsetInUse = 1;
        else if (v == 2) {
            c->ht.extOffsetRequested = c->ht.extOffsetInUse = 0;
            c->ht.widthRequested = c->ht.widthInUse = 2;
        } else {
            c->ht.extOffsetRequested = c->ht.extOffsetInUse = 2;
        }
        return DRV_SUCCESS;
    case OID_PRIV_HT_ENABLE:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        s->htEnabled = v != 0;
        c->htEnabled = v != 0;
        return DRV_SUCCESS;
    case OID_PRIV_RATE_ADAPT_MODE: {
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        // Unknown modes fall back to 0. The comparison uses this adjusted value, so asking for 7
        // while in mode 0 sends no command.
        const uint32_t mode = v <= 1 ? v : 0;
        const bool changed = c->rateAdaptMode != mode;
        c->rateAdaptMode = mode;
        if (changed) FwSend0203(dev);
        return DRV_SUCCESS;
    }
    case OID_PRIV_WPS_IE: return SetWpsElement(s, b, length);
    case OID_PRIV_WPS_ACTIVE:
        if (!b || length < 44) {
            *needed = 44;
            return DRV_BUFFER_TOO_SHORT;
        }
        *read = 44;
        // The state follows the first byte only while simpleConfig is nonzero. Otherwise the
        // request is accepted and ignored, although 44 bytes must be present in both cases.
        if (s->simpleConfig) s->wpsInProgress = b[0] == 1;
        return DRV_SUCCESS;
    case OID_PRIV_LINK_MODE:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        c->linkModeRequest = static_cast<uint8_t>(v);
        return DRV_SUCCESS;
    case OID_PRIV_HOSTCMD_130:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        // One value carries two arguments: bit 31 is the flag and the low 16 bits are the number,
        // so 0x80000005 sends true and 5. Bits 16 to 30 are dropped.
        FwSend0130(dev, (v >> 31) != 0, static_cast<uint16_t>(v));
        return DRV_SUCCESS;
    case OID_PRIV_WMI_A000:
    case OID_PRIV_WMI_A001:
        if (!u32()) return DRV_BUFFER_TOO_SHORT;
        sta::CcxSetWord(s, oid == OID_PRIV_WMI_A001, v);
        // The comparison serves as index 0 or 1. The word is read back from the ccx state after
        // the set, so wmiWord holds what was actually kept there rather than the raw input.
        s->wmiWord[oid == OID_PRIV_WMI_A001] = oid == OID_PRIV_WMI_A001 ? s->ccx.option : s->ccx.keyMgmt;
        return DRV_SUCCESS;
    case OID_PRIV_WMI_A002:
        if (!b || length < 40) {
            *needed = 40;
            return DRV_BUFFER_TOO_SHORT;
        }
        *read = 40;
        sta::CcxOnFailedApRecord(s, b, length);
        return DRV_SUCCESS;
    case OID_PRIV_WMI_A003:
        if (s->ccx.on) sta::CcxSendFailedApReports(s);
        return DRV_SUCCESS;
    case OID_PRIV_WMI_A004:
        // Order matters here: the report describes the access point left behind, so it has to go
        // out before CcxRememberPreviousAp replaces that record. It is sent only if a previous
        // channel is known and the current slot's element starts with 133.
        if (s->ccx.on) {
            sta::CcxForgetFailedAp(s, s->currentBssid);
            s->ccx.cckmState = 0;
            if (s->ccx.previousAp.channel && s->currentSlot && s->currentSlot->ccxElement[0] == 133)
                sta::CcxSendApReport(s);
            sta::CcxRememberPreviousAp(s);
        }
        return DRV_SUCCESS;
    case OID_PRIV_WMI_A006:
        // A null buffer is passed on with length 0, whatever length the caller gave, so the two
        // can never disagree. The same holds for the abort request below.
        sta::CckmOnSupplicantElement(s, b, b ? length : 0);
        if (b) *read = length;
        return DRV_SUCCESS;
    case OID_PRIV_WMI_A007:
        sta::CckmOnSupplicantAbort(s, b, b ? length : 0);
        if (b) *read = length;
        return DRV_SUCCESS;
    default: return DevSetInformation(adapter, oid, buffer, length, read, needed);
    }
}

namespace {

// The station's part of the supported list, in its order.
constexpr NDIS_OID kStationOids[60] = {
    OID_GEN_MEDIA_SUPPORTED, OID_GEN_MEDIA_IN_USE, OID_GEN_MAXIMUM_FRAME_SIZE, OID_GEN_VENDOR_ID,
    OID_GEN_CURRENT_PACKET_FILTER, OID_GEN_PROTOCOL_OPTIONS, OID_GEN_MAC_OPTIONS, OID_GEN_PHYSICAL_MEDIUM,
    OID_GEN_NETWORK_LAYER_ADDRESSES, OID_GEN_VLAN_ID, OID_GEN_DIRECTED_FRAMES_RCV, OID_GEN_XMIT_OK, OID_GEN_RCV_OK,
    OID_GEN_XMIT_ERROR, OID_GEN_RCV_ERROR, OID_GEN_RCV_NO_BUFFER, OID_802_3_MULTICAST_LIST,
    OID_802_3_MAXIMUM_LIST_SIZE, OID_802_3_MAC_OPTIONS, OID_802_3_RCV_ERROR_ALIGNMENT, OID_802_3_XMIT_ONE_COLLISION,
    OID_802_3_XMIT_MORE_COLLISIONS, OID_802_11_BSSID, OID_802_11_SSID, OID_802_11_INFRASTRUCTURE_MODE,
    OID_802_11_ADD_WEP, OID_802_11_REMOVE_WEP, OID_802_11_DISASSOCIATE, OID_802_11_AUTHENTICATION_MODE,
    OID_802_11_PRIVACY_FILTER, OID_802_11_BSSID_LIST_SCAN, OID_802_11_ENCRYPTION_STATUS, OID_802_11_RELOAD_DEFAULTS,
    OID_802_11_ASSOCIATION_INFORMATION, OID_802_11_ADD_KEY, OID_802_11_REMOVE_KEY, OID_802_11_TEST,
    OID_802_11_CAPABILITY, OID_802_11_MEDIA_STREAM_MODE, OID_802_11_NETWORK_TYPES_SUPPORTED,
    OID_802_11_NETWORK_TYPE_IN_USE, OID_802_11_TX_POWER_LEVEL, OID_802_11_RSSI, OID_802_11_RSSI_TRIGGER,
    OID_802_11_FRAGMENTATION_THRESHOLD, OID_802_11_RTS_THRESHOLD, OID_802_11_NUMBER_OF_ANTENNAS,
    OID_802_11_RX_ANTENNA_SELECTED, OID_802_11_TX_ANTENNA_SELECTED, OID_802_11_SUPPORTED_RATES,
    OID_802_11_DESIRED_RATES, OID_802_11_CONFIGURATION, OID_802_11_POWER_MODE, OID_802_11_BSSID_LIST,
    OID_802_11_STATISTICS, OID_PRIV_ADHOC_WIRELESS_MODE, OID_PRIV_EXT_MODE, OID_PRIV_STATISTICS_RESET,
    OID_PRIV_WIRELESS_MODE, OID_PRIV_BEACON_COUNTERS,
};

// The fixed-size answer rule: too short answers the size needed.
NDIS_STATUS Answer(const void* value, uint32_t size, void* buffer, uint32_t length, uint32_t* written,
                   uint32_t* needed)
{
    // Both counts are set on this path, so a client that probes with a null or short buffer learns
    // the size and sees that nothing was written.
    if (!buffer || length < size) {
        *needed = size;
        *written = 0;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    std::memcpy(buffer, value, size);
    *written = size;
    *needed = size;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Answer32(uint32_t v, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed)
{
    // The value goes through a byte buffer so that its layout is set by DrvPut32 and the client's
    // buffer need not be aligned.
    uint8_t b[4];
    DrvPut32(b, v);
    return Answer(b, 4, buffer, length, written, needed);
}

// Frame counts as 64-bit values; a 4-byte buffer takes the low word.
NDIS_STATUS AnswerCount(uint32_t v, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed)
{
    if (!buffer || length < 4) {
        *needed = 8;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    uint8_t b[8] = {};
    DrvPut32(b, v);
    // Counts are 32 bits wide, so the upper half is zero. A length of 4 to 7 receives four bytes
    // and 8 or more receives all eight, while needed stays 8 to show that a wider answer exists.
    const uint32_t n = length >= 8 ? 8 : 4;
    std::memcpy(buffer, b, n);
    *written = n;
    *needed = 8;
    return NDIS_STATUS_SUCCESS;
}

// What the data path counted, for the frame-count queries and the
// statistics block.
struct FrameCounts {
    uint32_t sent = 0, received = 0, sendErrors = 0, receiveErrors = 0;
};
FrameCounts Counts(Dot11Common* c)
{
    FrameCounts f;
    // Without a data path the counts stay zero, so the queries still succeed. Errors are sums over
    // the separate reasons for which frames were refused or dropped.
    if (const StaDataPath* d = StaDataOf(c)) {
        f.sent = d->tx.sent;
        f.sendErrors = d->tx.refusedNoKey + d->tx.queueFull + d->tx.encapFailures;
        f.received = d->rx.delivered;
        f.receiveErrors = d->rx.shortFrames + d->rx.noKey + d->rx.replays + d->rx.icvFailures + d->rx.micFailures;
    }
    return f;
}

// Counts an ad hoc network the station started itself as joined, which the check in
// SetConfiguration does not.
bool Joined(const StaContext* s)
{
    return s->connState == sta::kStateAssociated || s->connState == sta::kStateAdhocJoined ||
           s->connState == sta::kStateAdhocStarted;
}

// Builds a fixed block in the layout of the NDIS capability answer: length, version, number of
// PMKIDs and number of authentication and encryption pairs, followed by the pairs. It depends on
// no station state.
NDIS_STATUS QueryCapability(void* buffer, uint32_t length, uint32_t* written, uint32_t* needed)
{
    uint8_t c[120];
    DrvPut32(c, 120);
    DrvPut32(c + 4, 2);
    DrvPut32(c + 8, 16);
    DrvPut32(c + 12, 12);
    static constexpr uint32_t kPairs[12][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {3, 4}, {3, 6},
                                               {4, 4}, {4, 6}, {6, 4}, {6, 6}, {7, 4}, {7, 6}};
    for (int i = 0; i < 12; ++i) {
        // Pairs are 8 bytes each and start at offset 16, so pair 4, {3, 4}, has its halves at
        // offsets 48 and 52.
        DrvPut32(c + 16 + 8 * i, kPairs[i][0]);
        DrvPut32(c + 20 + 8 * i, kPairs[i][1]);
    }
    return Answer(c, sizeof c, buffer, length, written, needed);
}

// Answers the two list OIDs in a fixed order of choices: an empty list while it is hidden, a held
// query while a scan runs, and otherwise the list as it stands now.
NDIS_STATUS QueryList(MpAdapter* a, StaContext* s, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                      uint32_t* needed)
{
    if (!buffer || length < sta::kListQueryMinimum) {
        *needed = sta::kListQueryMinimum;
        *written = 0;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    if (s->hideBssidList) {
        // A list with no entries is just its 4-byte count. Checking this before the scan flag
        // means a hidden list is never held waiting for a scan.
        DrvPut32(buffer, 0);
        *written = *needed = 4;
        return NDIS_STATUS_SUCCESS;
    }
    // Only NDIS can be answered later: the control device's buffer is gone
    // once its request returns, so it is answered from the list as it stands.
    if ((s->flags & sta::kFlagScan) && !a->queryFromControl &&
        sta::StaHoldQuery(s, oid, buffer, length, written, needed, 5500))
        return NDIS_STATUS_PENDING;
    // The full size comes back even when the buffer is too small, so the client can retry with
    // what needed reports.
    const uint32_t size = sta::StaBuildBssidList(s, static_cast<uint8_t*>(buffer), length, written);
    *needed = size;
    return size <= length ? NDIS_STATUS_SUCCESS : NDIS_STATUS_BUFFER_TOO_SHORT;
}

NDIS_STATUS QueryStatistics(MpAdapter* a, StaContext* s, void* buffer, uint32_t length, uint32_t* written,
                            uint32_t* needed)
{
    // The fragment and multicast counts are kept in the block as frames
    // come and go; the device's reply fills the rest.
    if (!buffer || length < sizeof s->statistics) {
        *needed = sizeof s->statistics;
        *written = 0;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    // Only one query can be held at a time, and replacing the waiting one would leave NDIS without
    // its completion.
    if (s->held.pending || a->queryFromControl) {
        // A second query while one waits, and the control device, read the
        // block as it stands.
        std::memcpy(buffer, s->statistics, sizeof s->statistics);
        *written = *needed = sizeof s->statistics;
        return NDIS_STATUS_SUCCESS;
    }
    // The query is held before the device is asked, so a reply that comes at once already finds it
    // waiting. NDIS keeps the buffer valid until the pending query is completed.
    sta::StaHoldQuery(s, sta::kOidStatistics, buffer, length, written, needed, 3000);
    if (s->port.GetStatistics) s->port.GetStatistics(s->port.device);
    return NDIS_STATUS_PENDING;
}

NDIS_STATUS QueryWepStatus(StaContext* s, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed)
{
    uint32_t v = s->encryptionStatus;
    // The answer 5 is taken as no usable key. TKIP then reads as 5 and AES as 7, which are the
    // NDIS values for those ciphers with the key absent.
    if (sta::KeyFindUsable(s) == 5) {
        if (v == sta::kStatusTkip) v = 5;
        else if (v == sta::kStatusAes) v = 7;
        else if (v == sta::kStatusDisabled) v = 2;
    }
    return Answer32(v, buffer, length, written, needed);
}

// The entry count is clamped to the table size, which keeps the copy inside both arrays. Only
// filled entries are sent, so with none the answer is the 8-byte header alone.
NDIS_STATUS QueryPmkid(StaContext* s, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed)
{
    const uint32_t count = std::min<uint32_t>(s->pmkidCount, sta::kPmkidEntries);
    const uint32_t size = 8 + static_cast<uint32_t>(sizeof(sta::PmkidEntry)) * count;
    uint8_t out[8 + sizeof s->pmkids];
    DrvPut32(out, size);
    DrvPut32(out + 4, count);
    std::memcpy(out + 8, s->pmkids, sizeof(sta::PmkidEntry) * count);
    return Answer(out, size, buffer, length, written, needed);
}

// Lists types 1 and 3 when antenna mask 1 is present and type 2 when mask 4 or 2 is. With all of
// them n is 3 and the answer fills the 16-byte buffer; with mask 1 alone n is 2 and 12 bytes are
// sent.
NDIS_STATUS QueryNetworkTypes(DevObject* dev, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed)
{
    uint8_t out[4 + 3 * 4];
    uint32_t n = 0;
    if (DevAntennaMask(dev, 1)) {
        DrvPut32(out + 4 + 4 * n++, 1);
        DrvPut32(out + 4 + 4 * n++, 3);
    }
    if (DevAntennaMask(dev, 4) || DevAntennaMask(dev, 2)) DrvPut32(out + 4 + 4 * n++, 2);
    // The count belongs at the front but is known only after the entries have been written behind
    // it.
    DrvPut32(out, n);
    return Answer(out, 4 + 4 * n, buffer, length, written, needed);
}

} // namespace

NDIS_STATUS StaQueryInformation(MpAdapter* adapter, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                                uint32_t* needed)
{
    Dot11Common* c = adapter && adapter->links ? adapter->links->layer : nullptr;
    StaContext* s = StaOf(c);
    if (!s) return NDIS_STATUS_FAILURE;
    DevObject* dev = adapter->links->dev;
    auto u32 = [&](uint32_t v) { return Answer32(v, buffer, length, written, needed); };
    // Taken once up front, so the count queries below only pick a field. For the other OIDs it is
    // an unused but harmless read.
    const FrameCounts counts = Counts(c);
    switch (oid) {
    case OID_GEN_SUPPORTED_LIST: {
        // The station's 60 OIDs of four bytes take 240 bytes. The device layer's own list follows
        // directly after them.
        constexpr uint32_t kSize = sizeof kStationOids;
        if (length == 0) {
            *needed += kSize;
            return DevQueryInformation(adapter, oid, buffer, 0, written, needed);
        }
        if (!buffer || length < kSize) {
            *needed += kSize;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < 60; ++i) DrvPut32(out + 4 * i, kStationOids[i]);
        *written += kSize;
        // The device layer gets the rest of the buffer, which can be empty when the client's
        // length is exactly 240.
        return DevQueryInformation(adapter, oid, out + kSize, length - kSize, written, needed);
    }
    case OID_GEN_MEDIA_SUPPORTED:
    case OID_GEN_MEDIA_IN_USE: return u32(0);
    case OID_GEN_VENDOR_ID: return Answer(s->ownAddress, 4, buffer, length, written, needed);
    // 1514 is an Ethernet header of 14 bytes plus 1500 bytes of payload, without the checksum.
    case OID_GEN_MAXIMUM_TOTAL_SIZE: return u32(1514);
    case OID_GEN_MAC_OPTIONS: return u32(13);
    // NDIS counts the other way round from the flag: 0 is connected and 1 is disconnected.
    case OID_GEN_MEDIA_CONNECT_STATUS: return u32(s->mediaConnected ? 0 : 1);
    case OID_GEN_PHYSICAL_MEDIUM: return u32(1);
    case OID_GEN_VLAN_ID: return u32(s->vlanId);
    case OID_GEN_XMIT_OK: return AnswerCount(counts.sent, buffer, length, written, needed);
    case OID_GEN_RCV_OK: return AnswerCount(counts.received, buffer, length, written, needed);
    case OID_GEN_XMIT_ERROR: return u32(counts.sendErrors);
    case OID_GEN_RCV_ERROR: return u32(counts.receiveErrors);
    case OID_GEN_RCV_NO_BUFFER: return u32(0);
    case OID_GEN_DIRECTED_FRAMES_RCV: return u32(counts.received);
    case OID_802_3_MAC_OPTIONS:
    case OID_802_3_RCV_ERROR_ALIGNMENT:
    case OID_802_3_XMIT_ONE_COLLISION:
    case OID_802_3_XMIT_MORE_COLLISIONS: return u32(0);
    case OID_802_11_BSSID:
        if (!Joined(s)) return NDIS_STATUS_ADAPTER_NOT_READY;
        return Answer(s->currentBssid, 6, buffer, length, written, needed);
    case OID_802_11_SSID: {
        sta::NdisSsid out{};
        // Prefers the SSID the client asked for and falls back to the current one. While
        // disconnected or after losing the network the answer is an all-zero block with length 0,
        // not an error.
        if (s->mediaConnected && !s->lostNetwork) out = s->requestedSsid.length ? s->requestedSsid : s->currentSsid;
        return Answer(&out, sizeof out, buffer, length, written, needed);
    }
    case OID_802_11_INFRASTRUCTURE_MODE: return u32(s->infrastructureMode);
    // Reports 1 for a stored mode 2, so the automatic form is not visible to the client.
    case OID_802_11_AUTHENTICATION_MODE: return u32(s->authMode == 2 ? 1 : s->authMode);
    case OID_802_11_PRIVACY_FILTER: return NDIS_STATUS_NOT_SUPPORTED;
    case OID_802_11_ENCRYPTION_STATUS: return QueryWepStatus(s, buffer, length, written, needed);
    case OID_802_11_MEDIA_STREAM_MODE: return u32(s->mediaStreamMode);
    case OID_802_11_ASSOCIATION_INFORMATION: {
        uint8_t area[sta::kAssocInfoArea];
        const uint32_t size = sta::StaBuildAssociationInfo(s, area);
        return Answer(area, size, buffer, length, written, needed);
    }
    case OID_802_11_CAPABILITY: return QueryCapability(buffer, length, written, needed);
    case OID_802_11_PMKID: return QueryPmkid(s, buffer, length, written, needed);
    case OID_802_11_NETWORK_TYPES_SUPPORTED: return QueryNetworkTypes(dev, buffer, length, written, needed);
    case OID_802_11_NETWORK_TYPE_IN_USE: return u32(s->networkTypeInUse);
    case OID_802_11_RSSI: return u32(static_cast<uint32_t>(s->rssiCurrentAp));
    case OID_802_11_FRAGMENTATION_THRESHOLD: return u32(s->fragmentationThreshold);
    case OID_802_11_RTS_THRESHOLD: return u32(c->rtsThreshold);
    // An automatic rate reads as 0, although the set request that selects it uses 0x00FF.
    case OID_802_11_DESIRED_RATES: return u32(s->fixedRate ? s->fixedRateByte : 0);
    case OID_802_11_SUPPORTED_RATES: {
        static constexpr uint8_t kRates[8] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
        return Answer(kRates, sizeof kRates, buffer, length, written, needed);
    }
    case OID_802_11_CONFIGURATION:
        // The first query fills in the block's length if nobody has set a configuration yet, so
        // this read can change station state.
        if (s->configuration.length == 0) s->configuration.length = sizeof s->configuration;
        return Answer(&s->configuration, sizeof s->configuration, buffer, length, written, needed);
    case OID_802_11_STATISTICS: return QueryStatistics(adapter, s, buffer, length, written, needed);
    case OID_802_11_BSSID_LIST:
    case OID_PRIV_SCAN_LIST: return QueryList(adapter, s, oid, buffer, length, written, needed);
    // The configured code is used unless regionIndexConfigured is 0xFFFF, in which case the device
    // supplies it.
    case OID_PRIV_REGION_CODE: return u32(s->regionIndexConfigured != 0xFFFF ? c->settings.RegionCode : DevGetRegionCode(dev));
    case OID_PRIV_WIRELESS_MODE: {
        uint32_t v = s->wirelessModeInUse;
        // Undoes the split made by the set requests, which store mode 4 as 0 plus the HT flag.
        // Mode 4 is reported only when joined and HT is either in use or offered by the current
        // slot's entry. An automatic 255 is passed through unchanged.
        if (v != 255 && Joined(s) && s->htEnabled &&
            (s->htInUse || (s->currentSlot && s->currentSlot->entry && s->currentSlot->entry->htCapInfo)))
            v = 4;
        return u32(v);
    }
    case OID_PRIV_BEACON_COUNTERS: {
        uint8_t out[8];
        DrvPut32(out, s->beaconsReceived);
        DrvPut32(out + 4, s->linkTicks);
        return Answer(out, 8, buffer, length, written, needed);
    }
    case OID_PRIV_REGION_CODE_CTRL: return Answer(s->regionControl, sizeof s->regionControl, buffer, length, written, needed);
    case OID_PRIV_EXT_MODE: return u32(0);
    case OID_PRIV_VENDOR_HSK_RESULT: {
        uint8_t result[52];
        sta::VendorHskResult(s, result);
        return Answer(result, sizeof result, buffer, length, written, needed);
    }
    case OID_PRIV_ADHOC_WIRELESS_MODE: return u32(s->wirelessMode == 1 ? 1 : 0);
    case OID_PRIV_WMM_ENABLE: return u32(s->wmmEnabled);
    case OID_PRIV_CHANNEL_WIDTH: {
        const int32_t w = sta::StaGetChannelWidth(s);
        // The inverse of the set request: internal 2 reads as 0 and 4 as 1. Width 1 reads as 3,
        // and other values as all ones.
        return u32(w == 1 ? 3 : w == 2 ? 0 : w == 4 ? 1 : 0xFFFFFFFFu);
    }
    // 0x81: roaming is on and its regulatory scan has already told the country.
    case OID_PRIV_INTL_ROAMING: return u32(!c->intlRoaming ? 0 : s->regScanDone ? 0x81 : 1);
    case OID_PRIV_MIMO_CONFIG:
        return u32(c->ht.mimoInUse <= 5 ? c->ht.mimoInUse : c->ht.mimoRequested == 255 ? 0xFFFFFFFFu : 6);
    case OID_PRIV_LINK_MODE: return u32(c->linkModeState);
    case OID_PRIV_EXT_CHANNEL_OFFSET: {
        const int32_t o = sta::StaGetExtChannelOffset(s);
        // Reverses the numbering of the set request: 3, 1 and 0 inside become 0, 1 and 2 for the
        // client. For other offsets the answer is all ones if the request was left automatic, else
        // 3.
        return u32(o == 0 ? 2 : o == 1 ? 1 : o == 3 ? 0 : c->ht.extOffsetRequested == 2 ? 0xFFFFFFFFu : 3);
    }
    case OID_PRIV_GUARD_INTERVAL: {
        const uint32_t g = c->ht.giInUse & 3;
        // Both low bits set means automatic and reads as all ones. Bit 0 alone reads as 0,
        // matching the client's own numbering in the set request.
        return u32(g == 3 ? 0xFFFFFFFFu : g == 1 ? 0 : 1);
    }
    case OID_PRIV_RATE_ADAPT_MODE: return u32(c->rateAdaptMode);
    case OID_PRIV_WMI_A000: return u32(s->ccx.keyMgmt);
    case OID_PRIV_WMI_A001: return u32(s->ccx.option);
    default: return DevQueryInformation(adapter, oid, buffer, length, written, needed);
    }
}
