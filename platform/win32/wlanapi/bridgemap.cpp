/*
 * Translates between the driver's NDIS records and Native Wifi's values without keeping any state.
 * On the way in, ParseBssidList cuts the driver's raw list into entries, while SecurityOf and
 * ChannelOf interpret the kind of elements and frequency that an entry holds. On the way out,
 * PlanConnect checks a profile and returns either the values for the connection or a plan that
 * carries just an error. Numbers are read and written byte by byte, low byte first, so alignment
 * and the host's byte order do not matter.
 */
#include "bridgemap.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zvsim::bridgemap {

namespace {

constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorBadProfile = 1206;

// NDIS_WLAN_BSSID_EX: where its fields lie.
constexpr size_t kRecMac = 4, kRecSsid = 12, kRecPrivacy = 48, kRecRssi = 52, kRecDsConfig = 72,
                 kRecInfraMode = 92, kRecIeLength = 112, kRecIes = 116;
// The information elements open with the beacon's fixed fields.
constexpr size_t kFixedFields = 12, kFixedCapability = 10;

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool IsHex(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Right for hex digits only, so the caller checks with IsHex first. Setting bit 0x20 folds upper
// case into lower: 'F' is 0x46, becomes 0x66, and 0x66 - 0x61 + 10 is 15.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// The bytes of a WEP key: 5 or 13 characters as they are, 10 or 26 hex
// digits as the bytes they spell.
bool WepKeyBytes(const std::string& key, std::vector<uint8_t>& out)
{
    out.clear();
    if (key.size() == 5 || key.size() == 13) {
        out.assign(key.begin(), key.end());
        return true;
    }
    // Ten or 26 characters that are not all hex digits are refused, not taken as text. Each pair
    // gives one byte: "3F" becomes 3 << 4 | 15, which is 63.
    if ((key.size() == 10 || key.size() == 26) && IsHex(key)) {
        for (size_t i = 0; i < key.size(); i += 2)
            out.push_back(static_cast<uint8_t>(HexValue(key[i]) << 4 | HexValue(key[i + 1])));
        return true;
    }
    return false;
}

ConnectPlan Refuse(uint32_t error)
{
    ConnectPlan p;
    p.error = error;
    return p;
}

}  // namespace

std::vector<BssEntry> ParseBssidList(const uint8_t* data, size_t size)
{
    std::vector<BssEntry> list;
    if (!data || size < 4)
        return list;
    // The count is the driver's claim and serves as an upper limit; the size checks decide how far
    // the loop gets.
    const uint32_t count = Get32(data);
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t left = size - at;
        if (left < kRecIes)
            break;
        const uint8_t* r = data + at;
        const uint32_t length = Get32(r);
        const uint32_t ieLength = Get32(r + kRecIeLength);
        // The order matters: once length is at least kRecIes the subtraction cannot wrap, and once
        // it fits in left the elements lie inside the data too. A length of 0 would otherwise keep
        // the loop on the same record.
        if (length < kRecIes || length > left || ieLength > length - kRecIes)
            break;
        const uint32_t ssidLength = Get32(r + kRecSsid);
        BssEntry e;
        std::memcpy(e.bssid.data(), r + kRecMac, 6);
        // The field holds 32 bytes after its length (12 + 4 + 32 = 48, where the privacy field
        // starts), so a larger stated length is cut to that.
        e.ssid.assign(reinterpret_cast<const char*>(r + kRecSsid + 4), std::min<uint32_t>(ssidLength, 32));
        e.rssi = static_cast<int32_t>(Get32(r + kRecRssi));
        e.frequencyKHz = Get32(r + kRecDsConfig);
        // NDIS infrastructure mode 0 is an independent network.
        e.bssType = Get32(r + kRecInfraMode) == 0 ? 2 : 1;
        const uint8_t* ies = r + kRecIes;
        // Exactly 12 bytes give a capability and no elements. Shorter data cannot hold the fixed
        // fields, so the capability then gets just its privacy bit, 0x0010, from the record's
        // privacy field.
        if (ieLength >= kFixedFields) {
            e.capability = static_cast<uint16_t>(ies[kFixedCapability] | ies[kFixedCapability + 1] << 8);
            e.ies.assign(ies + kFixedFields, ies + ieLength);
        } else if (Get32(r + kRecPrivacy) != 0) {
            e.capability = 0x0010;
        }
        list.push_back(std::move(e));
        at += length;
    }
    return list;
}

ConnectPlan PlanConnect(const ProfileSettings& profile)
{
    if (profile.ssid.empty() || profile.ssid.size() > 32)
        return Refuse(kErrorBadProfile);
    // The world behind the bridge has no 802.1X authenticator: a profile
    // that needs one cannot be applied there.
    if (profile.oneX || profile.authentication == "WPA" || profile.authentication == "WPA2")
        return Refuse(kErrorNotSupported);
    if (profile.keyProtected)
        return Refuse(kErrorBadProfile);  // a key protected elsewhere cannot be read here

    ConnectPlan plan;
    plan.infrastructureMode = profile.independent ? 0 : 1;
    const std::string& a = profile.authentication;
    const std::string& c = profile.encryption;
    if (a == "open" || a == "shared") {
        plan.authenticationMode = a == "open" ? 0 : 1;
        if (c == "none" && a == "open") {
            plan.encryptionStatus = 1;
        } else if (c == "WEP") {
            plan.encryptionStatus = 0;
            std::vector<uint8_t> key;
            if (profile.keyType != "networkKey" || profile.keyIndex > 3 || !WepKeyBytes(profile.key, key))
                return Refuse(kErrorBadProfile);
            // The record is its total length, the key index and the key length, 4 bytes each, then
            // the key: a 5-byte key gives a total of 17.
            Put32(plan.wep, static_cast<uint32_t>(12 + key.size()));
            Put32(plan.wep, 0x80000000u | profile.keyIndex);  // the key to send with
            Put32(plan.wep, static_cast<uint32_t>(key.size()));
            plan.wep.insert(plan.wep.end(), key.begin(), key.end());
        } else {
            return Refuse(kErrorBadProfile);
        }
    } else if (a == "WPAPSK" || a == "WPA2PSK") {
        plan.authenticationMode = a == "WPAPSK" ? 4 : 7;
        if (c == "TKIP")
            plan.encryptionStatus = 4;
        else if (c == "AES")
            plan.encryptionStatus = 6;
        else
            return Refuse(kErrorBadProfile);
        if (profile.keyType == "passPhrase") {
            if (profile.key.size() < 8 || profile.key.size() > 63 ||
                !std::all_of(profile.key.begin(), profile.key.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
                return Refuse(kErrorBadProfile);
            plan.passphrase = profile.key;
        } else if (profile.keyType == "networkKey" && profile.key.size() == 64 && IsHex(profile.key)) {
            // The supplicant behind the bridge derives its key from a
            // passphrase; a raw 64-digit key has no way there.
            return Refuse(kErrorNotSupported);
        } else {
            return Refuse(kErrorBadProfile);
        }
    } else {
        return Refuse(kErrorBadProfile);
    }
    // A length and a 32-byte field: a 5-byte name takes 9 bytes and is padded with zeros to 36.
    // The limit of 32 checked at the start keeps the resize from cutting a name.
    Put32(plan.ssid, static_cast<uint32_t>(profile.ssid.size()));
    plan.ssid.insert(plan.ssid.end(), profile.ssid.begin(), profile.ssid.end());
    plan.ssid.resize(36);
    return plan;
}

// Modes 3 to 7 have the same numbers on both sides and pass through; open and shared key are 0 and
// 1 for NDIS but 1 and 2 for Native Wifi.
uint32_t AuthAlgorithm(uint32_t mode)
{
    switch (mode) {
    case 1:
        return 2;  // shared key
    case 3:        // WPA
    case 4:        // WPA-PSK
    case 5:        // WPA-None
    case 6:        // RSNA
    case 7:        // RSNA-PSK
        return mode;
    default:
        return 1;  // open (and automatic switching)
    }
}

uint32_t CipherAlgorithm(uint32_t status)
{
    switch (status) {
    case 0:
        return 0x101;  // WEP
    case 4:
    case 5:
        return 0x02;  // TKIP (its key may still be missing)
    case 6:
    case 7:
        return 0x04;  // CCMP
    default:
        return 0x00;
    }
}

namespace {

// A suite selector's type when its organisation is the expected one.
bool SuiteType(const uint8_t* suite, const uint8_t (&oui)[3], uint8_t& type)
{
    if (std::memcmp(suite, oui, 3) != 0)
        return false;
    type = suite[3];
    return true;
}

// Reads the body of an RSN element, or of a WPA element after its OUI and
// type: version, group suite, pairwise suites, key management suites.
bool ReadSuites(const uint8_t* b, size_t n, const uint8_t (&oui)[3], uint8_t& pairwise, uint8_t& akm)
{
    // The version (2 bytes) and group suite (4) come before the pairwise count at offset 6. With
    // one suite of each kind, the pairwise suite is at 8, the next count at 12 and its suite at
    // 14, so the body needs 18 bytes.
    if (n < 8)
        return false;
    size_t at = 6;
    const size_t pairs = static_cast<size_t>(b[at] | b[at + 1] << 8);
    at += 2;
    // The extra 2 covers the key management count that follows the pairwise suites. A first suite
    // of another organisation fails the whole element.
    if (pairs == 0 || n - at < 4 * pairs + 2 || !SuiteType(b + at, oui, pairwise))
        return false;
    at += 4 * pairs;
    const size_t akms = static_cast<size_t>(b[at] | b[at + 1] << 8);
    at += 2;
    return akms != 0 && n - at >= 4 * akms && SuiteType(b + at, oui, akm);
}

uint32_t CipherOfSuite(uint8_t type)
{
    switch (type) {
    case 1:
    case 5:
        return 0x101;  // WEP
    case 2:
        return 0x02;  // TKIP
    case 4:
        return 0x04;  // CCMP
    default:
        return 0x00;
    }
}

}  // namespace

Security SecurityOf(const uint8_t* ies, size_t size, bool privacy)
{
    static const uint8_t kIeee[3] = {0x00, 0x0F, 0xAC}, kWpa[3] = {0x00, 0x50, 0xF2};
    Security rsn, wpa;
    bool haveRsn = false, haveWpa = false;
    // The checks subtract from size instead of adding to at, which cannot pass size, so nothing
    // wraps. Null elements skip the loop and leave the answer to the privacy flag.
    for (size_t at = 0; ies && size - at >= 2;) {
        const uint8_t id = ies[at], len = ies[at + 1];
        if (size - at - 2 < len)
            break;
        const uint8_t* body = ies + at + 2;
        // Reset for each element, because ReadSuites may fill pairwise and still fail.
        uint8_t pairwise = 0, akm = 0;
        if (id == 48 && !haveRsn && ReadSuites(body, len, kIeee, pairwise, akm)) {
            haveRsn = true;
            rsn = {true, akm == 2u ? 7u : 6u, CipherOfSuite(pairwise)};
        } else if (id == 221 && !haveWpa && len >= 4 && std::memcmp(body, kWpa, 3) == 0 && body[3] == 1 &&
                   ReadSuites(body + 4, len - 4u, kWpa, pairwise, akm)) {
            haveWpa = true;
            wpa = {true, akm == 2u ? 4u : 3u, CipherOfSuite(pairwise)};
        }
        at += 2u + len;
    }
    // Decided after the loop, since a WPA element may come before the RSN element that takes
    // precedence.
    if (haveRsn)
        return rsn;
    if (haveWpa)
        return wpa;
    Security plain;
    plain.enabled = privacy;
    plain.cipherAlgorithm = privacy ? 0x101 : 0x00;
    return plain;
}

uint32_t ChannelOf(uint32_t f)
{
    // Channel 14 is off the 5 MHz grid: the formula below would give 15.
    if (f == 2484000)
        return 14;
    // 2412000 gives 1 and 2472000 gives 13; in the upper band 5180000 gives 36.
    if (f >= 2412000 && f <= 2472000)
        return (f - 2407000) / 5000;
    if (f >= 5000000 && f <= 5900000)
        return (f - 5000000) / 5000;
    return 0;
}

}  // namespace zvsim::bridgemap
