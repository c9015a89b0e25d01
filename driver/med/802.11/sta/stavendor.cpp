#include "stavendor.h"

#include <algorithm>
#include <cstring>

#include "crypto.h"
#include "keymaterial.h"
#include "stabss.h"
#include "stamac.h"
#include "stamlme.h"

namespace sta {
namespace {

constexpr uint32_t kEventStep = 0xF0000000;
constexpr uint32_t kEventDone = 0xF0000007;
constexpr uint32_t kEventTimeout = 0xF0000008;
// Offsets in the frame (device layout) and in the parameter record.
enum : size_t {
    kSnap = 32, kType = 40, kLength = 42, kSequence = 44, kStatus = 46, kBody = 48,
    kParamPassphrase = 2, kParamBlock = 34, kParamWord = 162, kParamValue = 164,
};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Post(StaContext* ctx, uint32_t code)
{
    if (ctx->port.PostEvent) ctx->port.PostEvent(ctx->port.device, code);
}

// The passphrase as text: the record's 32 bytes, ended at the first zero.
void Passphrase(const StaContext* ctx, char out[33])
{
    std::memcpy(out, ctx->vendorHskParams + kParamPassphrase, 32);
    out[32] = 0;
}

void Wipe(void* p, size_t n)
{
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (n--) *b++ = 0;
}

// The exchange failed on the air: the utility hears of it and the power
// the association lowered comes back.
uint32_t Fail(StaContext* ctx)
{
    ctx->vendorHsk.state = kVendorHskFailed;
    Post(ctx, kEventTimeout);
    VendorHskRestorePower(ctx);
    return 3;
}

// Message k: header, SNAP, message header and `bodyLength` body bytes
// filled by `body`; sent in state 2k - 1.
template <typename Body>
void SendMessage(StaContext* ctx, uint32_t k, uint16_t type, size_t bodyLength, Body body)
{
    if (ctx->connState != kStateAssociated) return;
    if (ctx->vendorHsk.state != 2 * k - 1) {
        ctx->vendorHsk.state = kVendorHskFailed;
        return;
    }
    uint8_t f[kBody + 128] = {};
    const size_t length = kBody + bodyLength;
    Put16(f + 2, 0x0108);
    std::memcpy(f + 6, ctx->currentBssid, 6);
    std::memcpy(f + 12, ctx->ownAddress, 6);
    std::memcpy(f + 18, ctx->currentBssid, 6);
    ctx->mgmtSequence = static_cast<uint16_t>(ctx->mgmtSequence % 4095 + 1);
    Put16(f + 24, static_cast<uint16_t>(ctx->mgmtSequence << 4));
    f[kSnap] = 0xAA;
    f[kSnap + 1] = 0xAA;
    f[kSnap + 2] = 0x03;
    std::memcpy(f + kSnap + 3, kChipOui, 3);
    f[38] = 0x00;
    f[39] = 0x01;
    Put16(f + kType, type);
    Put16(f + kLength, static_cast<uint16_t>(length - kType));
    Put16(f + kSequence, static_cast<uint16_t>(k));
    Put16(f + kStatus, 0);
    body(f + kBody);
    Put16(f, static_cast<uint16_t>(length - kDevHeader));
    const bool sent = ctx->port.SendMgmtFrame(ctx->port.device, f, length);
    Wipe(f, sizeof f);
    if (!sent) return;
    ++ctx->vendorHsk.framesSent;
    ctx->port.ArmTimer(ctx->port.device, ctx, StaTimerId::VendorHsk, kVendorHskReplyMs);
    ctx->vendorHsk.state = 2 * k;
    Post(ctx, kEventStep + 2 * k - 2);
}

// Every reply handler: the timer stops; a reply in a state it does not
// answer ends the exchange quietly; a refusal fails it.
bool ReplyUsable(StaContext* ctx, uint32_t expected, const uint8_t* f, uint32_t* result)
{
    ctx->port.CancelTimer(ctx->port.device, ctx, StaTimerId::VendorHsk);
    if (ctx->vendorHsk.state != expected) {
        ctx->vendorHsk.state = kVendorHskFailed;
        *result = 3;
        return false;
    }
    if (Get16(f + kStatus) != 0) {
        *result = Fail(ctx);
        return false;
    }
    return true;
}

} // namespace

const VendorSlot* VendorSlotOf(const StaContext* ctx, const BssSlot* slot)
{
    if (!slot || slot < ctx->slots.data() || slot >= ctx->slots.data() + ctx->slots.size()) return nullptr;
    const size_t i = static_cast<size_t>(slot - ctx->slots.data());
    return i < ctx->vendorSlots.size() && ctx->vendorSlots[i].present ? &ctx->vendorSlots[i] : nullptr;
}

void VendorHskLowerPower(StaContext* ctx)
{
    if (!ctx->port.GetTxPowerLevel || !ctx->port.SetTxPowerLevel) return;
    // A second lowering keeps the level saved by the first.
    if (!ctx->vendorHsk.powerSaved) ctx->vendorHsk.savedTxPower = ctx->port.GetTxPowerLevel(ctx->port.device);
    ctx->vendorHsk.powerSaved = 1;
    ctx->port.SetTxPowerLevel(ctx->port.device, 1);
}

void VendorHskRestorePower(StaContext* ctx)
{
    // Only a level that was saved is put back: with nothing saved there is
    // nothing to restore, and a made-up level would change the setting.
    if (!ctx->vendorHsk.powerSaved) return;
    ctx->vendorHsk.powerSaved = 0;
    if (ctx->port.SetTxPowerLevel) ctx->port.SetTxPowerLevel(ctx->port.device, ctx->vendorHsk.savedTxPower);
}

uint32_t VendorHskStart(StaContext* ctx, const uint8_t* request, size_t length)
{
    if (!request || length < 8) return 3;
    const uint16_t command = Get16(request + 2);
    if (command == 2) {
        ctx->port.CancelTimer(ctx->port.device, ctx, StaTimerId::VendorHsk);
        ctx->vendorHsk.state = kVendorHskIdle;
        return 0;
    }
    if (command != 1) return 3;
    const uint16_t kind = Get16(request + 4), index = Get16(request + 6);
    // The reply's block is decrypted under a key of this kind: one that
    // names no key is refused before anything goes out.
    if (kind < 1 || kind > 3 || (kind == 2 && index > 3)) return 3;
    if (ctx->vendorHsk.state == kVendorHskFailed) ctx->vendorHsk.state = kVendorHskIdle;
    if (ctx->vendorHsk.state != kVendorHskIdle) return 0;
    ctx->vendorHsk.result.textLength = 0;
    std::memset(ctx->vendorHsk.result.text, 0, sizeof ctx->vendorHsk.result.text);
    ctx->vendorHsk.state = 1;
    ctx->vendorHsk.keyKind = kind;
    ctx->vendorHsk.keyIndex = index;
    VendorHskSendMsg1(ctx);
    return 0;
}

void VendorHskSendMsg1(StaContext* ctx)
{
    SendMessage(ctx, 1, 1, 74, [ctx](uint8_t* b) {
        std::memcpy(b, ctx->vendorHskParams + kParamPassphrase, 32);
        uint8_t key[PAIR_VALUE_LENGTH];
        CryptoDerivePairValue(key, ctx->currentBssid, ctx->ownAddress, ctx->vendorPairBase);
        Rc4State rc4;
        Rc4Init(key, sizeof key, &rc4);
        Rc4Crypt(b, 32, &rc4);
        Wipe(key, sizeof key);
        Wipe(&rc4, sizeof rc4);
        Put16(b + 32, ctx->vendorHsk.keyKind);
        Put16(b + 34, ctx->vendorHsk.keyIndex);
        std::memcpy(b + 36, ctx->vendorHskParams + kParamWord, 2);
        std::memcpy(b + 38, ctx->vendorHskParams + kParamValue, 4);
        Put16(b + 42, static_cast<uint16_t>(ctx->channelHint));
    });
}

void VendorHskSendMsg2(StaContext* ctx)
{
    SendMessage(ctx, 2, 3, 128, [ctx](uint8_t* b) { std::memcpy(b, ctx->vendorHskParams + kParamBlock, 128); });
}

void VendorHskSendMsg3(StaContext* ctx)
{
    SendMessage(ctx, 3, 4, 2, [](uint8_t* b) { b[0] = b[1] = 0; });
}

void VendorHskSendMsg4(StaContext* ctx)
{
    SendMessage(ctx, 4, 2, 0, [](uint8_t*) {});
}

uint32_t VendorHskReceive(StaContext* ctx, const uint8_t* f, size_t length)
{
    // Every field read lies inside what arrived; a reply comes from the
    // access point we are associated with, to us.
    if (!f || length < kBody) return 3;
    if (std::memcmp(f + 35, kChipOui, 3) != 0 || f[38] != 0) return 3;
    if (std::memcmp(f + 6, ctx->ownAddress, 6) != 0 || std::memcmp(f + 12, ctx->currentBssid, 6) != 0) return 3;
    const uint16_t type = Get16(f + kType);
    switch (ctx->vendorHsk.state) {
    case 2:
        if (type == 0x8001 && length >= 102) return VendorHskOnReply1(ctx, f, length);
        return 3;
    case 4:
        if (type == 0x8003 && length >= kBody + 128) return VendorHskOnReply2(ctx, f, length);
        return 3;
    case 6:
        if (type == 0x8004) return VendorHskOnReply3(ctx, f, length);
        return 3;
    case 8:
        if (type == 0x8002) return VendorHskOnReply4(ctx, f, length);
        return 3;
    default: return 3;
    }
}

uint32_t VendorHskOnReply1(StaContext* ctx, const uint8_t* f, size_t length)
{
    uint32_t r = 3;
    if (length < 102 || !ReplyUsable(ctx, 2, f, &r)) return r;
    auto& res = ctx->vendorHsk.result;
    std::memcpy(res.text, f + kBody, 32);
    res.textLength = static_cast<uint32_t>(std::find(res.text, res.text + 32, 0) - res.text);
    std::memcpy(res.valueA, f + 86, 8);
    std::memcpy(res.valueB, f + 94, 8);
    res.paramWord = Get16(ctx->vendorHskParams + kParamWord);
    std::memcpy(&res.paramValue, ctx->vendorHskParams + kParamValue, 4);
    Post(ctx, kEventStep + 1);
    ctx->vendorHsk.state = 3;
    VendorHskSendMsg2(ctx);
    return 0;
}

uint32_t VendorHskOnReply2(StaContext* ctx, const uint8_t* f, size_t length)
{
    uint32_t r = 3;
    if (length < kBody + 128 || !ReplyUsable(ctx, 4, f, &r)) return r;
    // The block is decrypted under the key the start named and then let go:
    // nothing of it is kept.
    char passphrase[33];
    Passphrase(ctx, passphrase);
    uint8_t keys[WEP40_KEYS_LENGTH] = {};
    uint8_t block[128];
    std::memcpy(block, f + kBody, sizeof block);
    Rc4State rc4;
    if (ctx->vendorHsk.keyKind == 2) {
        WepKeysFromPassphrase40(passphrase, keys);
        Rc4Init(keys + 5 * (ctx->vendorHsk.keyIndex & 3), 5, &rc4);
    } else {
        WepKeyFromPassphrase104(passphrase, keys);
        Rc4Init(keys, WEP104_OUTPUT_LENGTH, &rc4);
    }
    Rc4Crypt(block, sizeof block, &rc4);
    Wipe(passphrase, sizeof passphrase);
    Wipe(keys, sizeof keys);
    Wipe(block, sizeof block);
    Wipe(&rc4, sizeof rc4);
    Post(ctx, kEventStep + 3);
    ctx->vendorHsk.state = 5;
    VendorHskSendMsg3(ctx);
    return 0;
}

uint32_t VendorHskOnReply3(StaContext* ctx, const uint8_t* f, size_t length)
{
    uint32_t r = 3;
    if (length < kBody || !ReplyUsable(ctx, 6, f, &r)) return r;
    Post(ctx, kEventStep + 5);
    ctx->vendorHsk.state = 7;
    VendorHskSendMsg4(ctx);
    return 0;
}

uint32_t VendorHskOnReply4(StaContext* ctx, const uint8_t* f, size_t length)
{
    uint32_t r = 3;
    if (length < kBody || !ReplyUsable(ctx, 8, f, &r)) return r;
    Post(ctx, kEventDone);
    VendorHskRestorePower(ctx);
    ctx->vendorHsk.state = kVendorHskIdle;
    return 0;
}

void VendorHskTimeout(StaContext* ctx)
{
    // Only an exchange that waits for a reply can time out.
    const uint32_t s = ctx->vendorHsk.state;
    if (s != 2 && s != 4 && s != 6 && s != 8) return;
    Fail(ctx);
}

void VendorHskResult(const StaContext* ctx, uint8_t out[52])
{
    const auto& res = ctx->vendorHsk.result;
    std::memcpy(out, &res.textLength, 4);
    std::memcpy(out + 4, res.text, 32);
    std::memcpy(out + 36, res.valueA, 8);
    std::memcpy(out + 44, res.valueB, 8);
}

} // namespace sta
