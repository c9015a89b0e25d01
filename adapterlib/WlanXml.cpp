/*
 * Converts a profile record to WLAN profile XML and back, with an XmlNode tree between record and
 * text. Writing checks the record, builds the tree from the top down and gives it to XmlWrite.
 * Reading lets XmlRead make the tree, then walks it with nested handlers, one per depth of
 * interest, that store fields directly or leave notes in the CWlanXml object. The notes are turned
 * into record fields after the walk, because their meaning depends on elements that may come in
 * another order. The text tables for writing and the maps for reading must agree on their codes.
 */
#include "WlanXml.h"

#include "WlanXmlDom.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>

namespace pwk {

namespace {

// The namespaces are used for writing; reading matches local names and ignores them.
const wchar_t kWlanNs[] = L"http://www.microsoft.com/networking/WLAN/profile/v1";
const wchar_t kOneXNs[] = L"http://www.microsoft.com/networking/OneX/v1";
const wchar_t kEapHostNs[] = L"http://www.microsoft.com/provisioning/EapHostConfig";
const wchar_t kEapCommonNs[] = L"http://www.microsoft.com/provisioning/EapCommon";

// The position in the table is the record's auth code and must match the map in TextToRecord:
// WPA2PSK is 3 in both. For another code the null makes RecordToText leave the element out.
const wchar_t* AuthText(int code)
{
    static const wchar_t* texts[] = {L"open", L"shared", L"WPAPSK", L"WPA2PSK", L"WPA", L"WPA2"};
    return code >= 0 && code <= 5 ? texts[code] : nullptr;
}

const wchar_t* CipherText(int code)
{
    static const wchar_t* texts[] = {L"none", L"WEP", L"TKIP", L"AES"};
    return code >= 0 && code <= 3 ? texts[code] : nullptr;
}

// The stored hash length goes in as four little-endian bytes at offset 12, after the 12-byte
// prefix, and the hash starts at 16; TextToRecord reads it back from the same places. A length of
// 20 is written as 14000000. The caller must have run CheckProfile, as n sizes the read of r.hash.
std::wstring ConfigBlob(const PWKPROFILE& r)
{
    BYTE length[4];
    DWORD n = static_cast<DWORD>(r.hashLength);
    for (int k = 0; k < 4; ++k)
        length[k] = static_cast<BYTE>(n >> (8 * k));
    std::string hex = "020000002A00000015000000" + HexEncode(length, 4) + HexEncode(r.hash, n) + "000001000000";
    return AnsiToWide(hex);
}

void AddOneX(XmlNode& security, const PWKPROFILE& r)
{
    XmlNode& host = security.Add(L"OneX", kOneXNs).Add(L"EAPConfig").Add(L"EapHostConfig", kEapHostNs);
    // Add returns a reference into the parent's vector, and a further Add on that parent may move
    // its elements. method must therefore be finished before host gets its ConfigBlob.
    XmlNode& method = host.Add(L"EapMethod");
    method.Add(L"Type", kEapCommonNs, L"13");
    method.Add(L"VendorId", kEapCommonNs, L"0");
    method.Add(L"VendorType", kEapCommonNs, L"0");
    method.Add(L"AuthorId", kEapCommonNs, L"0");
    host.Add(L"ConfigBlob", nullptr, ConfigBlob(r));
}

void AddSharedKey(XmlNode& security, const PWKPROFILE& r, const std::string& key)
{
    XmlNode& shared = security.Add(L"sharedKey");
    // keyFormat holds two choices: 0 is a clear network key, 1 a clear passphrase, 2 a protected
    // network key and 3 a protected passphrase. TextToRecord rebuilds the same numbers from its
    // notes.
    bool networkKey = r.keyFormat == 0 || r.keyFormat == 2;
    bool clear = r.keyFormat == 0 || r.keyFormat == 1;
    shared.Add(L"keyType", nullptr, networkKey ? L"networkKey" : L"passPhrase");
    shared.Add(L"protected", nullptr, clear ? L"false" : L"true");
    shared.Add(L"keyMaterial", nullptr, AnsiToWide(key));
}

// Names are lowered here, so the handlers must compare with lower-case literals.
std::wstring NameOf(const XmlNode& node)
{
    std::wstring n = node.name;
    for (auto& c : n)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return n;
}

std::string TextOf(const XmlNode& node)
{
    // The result code is dropped: text that cannot be converted reads as empty.
    std::string s;
    WideToAnsi(node.text.c_str(), s);
    return s;
}

}  // namespace

DWORD CWlanXml::RecordToText(const PWKPROFILE& r, std::wstring& text)
{
    text.clear();
    if (DWORD e = CheckProfile(r))
        return e;
    // True exactly when the last branch below will index r.wepKey. The index is checked for that
    // case alone, so a WPA record with a stray index is still written.
    bool wepKey = r.auth != 2 && r.auth != 3 && r.auth != 4 && r.auth != 5 && r.cipher == 1 && !r.oneX;
    if (wepKey && (r.wepKeyIndex < 0 || r.wepKeyIndex > 3))
        return kInvalidParameter;

    XmlNode root{L"WLANProfile", kWlanNs, {}, {}};
    const bool wpa = r.auth >= 2 && r.auth <= 5;
    root.Add(L"name", nullptr, AnsiToWide(FieldText(r.name)));
    // ssidConfig is a reference into root's children, so it is completed before the next Add on
    // root.
    XmlNode& ssidConfig = root.Add(L"SSIDConfig");
    ssidConfig.Add(L"SSID").Add(L"name", nullptr, AnsiToWide(FieldText(r.ssid)));
    if (wpa)
        ssidConfig.Add(L"nonBroadcast", nullptr, L"false");
    // Any netType other than 1 is written as ESS, including the 2 that reading gives an unknown
    // type.
    root.Add(L"connectionType", nullptr, r.netType == 1 ? L"IBSS" : L"ESS");
    root.Add(L"connectionMode", nullptr, r.autoConnect ? L"auto" : L"manual");
    if (wpa)
        root.Add(L"autoSwitch", nullptr, L"false");
    XmlNode& security = root.Add(L"MSM").Add(L"security");
    // ae must be filled before the key or OneX part is added to security, since that Add may move
    // it.
    XmlNode& ae = security.Add(L"authEncryption");
    if (const wchar_t* a = AuthText(r.auth))
        ae.Add(L"authentication", nullptr, a);
    if (const wchar_t* c = CipherText(r.cipher))
        ae.Add(L"encryption", nullptr, c);
    ae.Add(L"useOneX", nullptr, (r.auth == 4 || r.auth == 5 || r.oneX) ? L"true" : L"false");
    // WPA and WPA2 get an EAP part and their PSK forms the passphrase. Otherwise WEP gets EAP or a
    // key depending on oneX, and the remaining ciphers add nothing.
    if (r.auth == 4 || r.auth == 5) {
        AddOneX(security, r);
    } else if (r.auth == 2 || r.auth == 3) {
        AddSharedKey(security, r, FieldText(r.passphrase));
    } else if (r.cipher == 1 && r.oneX) {
        AddOneX(security, r);
    } else if (r.cipher == 1) {
        AddSharedKey(security, r, FieldText(r.wepKey[r.wepKeyIndex]));
        // Index 0 is left out of the text, so reading such a text leaves wepKeyIndex as it was.
        if (r.wepKeyIndex > 0)
            security.Add(L"keyIndex", nullptr, std::to_wstring(r.wepKeyIndex));
    }
    return XmlWrite(root, text);
}

DWORD CWlanXml::TextToRecord(const std::wstring& text, PWKPROFILE& r)
{
    // The notes belong to the object and would otherwise carry over from an earlier conversion.
    keyMaterialNote.clear();
    passphraseNote = protectedNote = oneXNote = false;

    XmlNode root;
    // The record is still untouched here, so text that cannot be parsed leaves it as it was.
    if (DWORD e = XmlRead(text, root))
        return e;

    auto forEachElement = [](const XmlNode& parent, auto&& fn) {
        for (const XmlNode& child : parent.children)
            fn(child, NameOf(child));
    };

    auto level7 = [&](const XmlNode& node, const std::wstring& name) {
        if (name != L"configblob")
            return;
        std::string hex = TextOf(node);
        std::vector<BYTE> blob((hex.size() + 1) / 2);
        size_t n = HexDecode(hex, blob.data(), blob.size());
        // 16 bytes hold the prefix and the length field; with fewer the old hash stays.
        if (n < 16)
            return;
        DWORD length = blob[12] | (blob[13] << 8) | (blob[14] << 16) | (static_cast<DWORD>(blob[15]) << 24);
        size_t available = n - 16;
        // The length in the blob is not relied on alone: the bytes present and the field's
        // capacity limit it too. A 42-byte blob with length 20 has 26 bytes available, the last
        // six being the tail, so 20 are taken if PWK_HASH_LEN allows.
        size_t take = std::min<size_t>({length, available, static_cast<size_t>(PWK_HASH_LEN)});
        std::memset(r.hash, 0, sizeof r.hash);
        std::memcpy(r.hash, blob.data() + 16, take);
        r.hashLength = static_cast<INT32>(take);
    };
    auto level4 = [&](const XmlNode& node, const std::wstring& name) {
        std::string t = TextOf(node);
        std::string u = Upper(t);
        if (name == L"authentication") {
            static const struct {
                const char* text;
                BYTE code;
            } map[] = {{"OPEN", 0}, {"SHARED", 1}, {"WPA", 4}, {"WPAPSK", 2}, {"WPA2", 5}, {"WPA2PSK", 3}};
            // A text not in the map leaves r.auth unchanged.
            for (auto& m : map)
                if (u == m.text)
                    r.auth = m.code;
        } else if (name == L"encryption") {
            static const char* map[] = {"NONE", "WEP", "TKIP", "AES"};
            for (BYTE k = 0; k < 4; ++k)
                if (u == map[k])
                    r.cipher = k;
        } else if (name == L"useonex") {
            if (u == "TRUE")
                oneXNote = true;
        } else if (name == L"keymaterial") {
            // Held back because auth and cipher decide which field receives it, and they may not
            // have been read yet.
            keyMaterialNote = t;
        } else if (name == L"keytype") {
            if (Lower(t) == "passphrase")
                passphraseNote = true;
        } else if (name == L"protected") {
            if (u == "TRUE")
                protectedNote = true;
        }
    };
    auto level3 = [&](const XmlNode& node, const std::wstring& name) {
        if (name == L"authencryption" || name == L"sharedkey") {
            forEachElement(node, level4);
        } else if (name == L"keyindex") {
            std::string t = TextOf(node);
            char* end = nullptr;
            long v = std::strtol(t.c_str(), &end, 10);
            // Comparing end with the start rejects text without a number, for which strtol returns
            // 0 like a real index.
            if (end != t.c_str() && v >= 0 && v <= 3)  // a key index outside the four keys is ignored
                r.wepKeyIndex = static_cast<INT32>(v);
        } else if (name == L"name") {
            // This is the name inside SSID; the profile's own name sits directly under the root
            // and is handled there.
            SetField(r.ssid, TextOf(node));
        } else if (name == L"onex") {
            forEachElement(node, [&](const XmlNode& n5, const std::wstring& name5) {
                if (name5 != L"eapconfig")
                    return;
                forEachElement(n5, [&](const XmlNode& n6, const std::wstring& name6) {
                    if (name6 == L"eaphostconfig")
                        forEachElement(n6, level7);
                });
            });
        }
    };
    auto level2 = [&](const XmlNode& node, const std::wstring& name) {
        if (name == L"connectivity" || name == L"ouiheader" || name == L"security" || name == L"ssid")
            forEachElement(node, level3);
    };
    forEachElement(root, [&](const XmlNode& node, const std::wstring& name) {
        if (name == L"connectionmode") {
            std::string u = Upper(TextOf(node));
            if (u == "AUTO")
                r.autoConnect = 1;
            else if (u == "MANUAL")
                r.autoConnect = 0;
        } else if (name == L"connectiontype") {
            std::string u = Upper(TextOf(node));
            r.netType = u == "IBSS" ? 1 : u == "ESS" ? 0 : 2;
        } else if (name == L"name") {
            SetField(r.name, TextOf(node));
        } else if (name == L"msm" || name == L"ssidconfig") {
            forEachElement(node, level2);
        }
    });

    if (r.cipher == 1 && oneXNote)
        r.oneX = 1;
    // The reverse of AddSharedKey: both notes give 3, protected alone 2, passphrase alone 1.
    r.keyFormat = protectedNote && passphraseNote ? 3 : protectedNote ? 2 : passphraseNote ? 1 : 0;
    if (r.auth == 2 || r.auth == 3) {
        SetField(r.passphrase, keyMaterialNote);
    } else if (r.cipher == 1 && (r.auth == 0 || r.auth == 1)) {
        // The one key goes into all four slots, so whichever wepKeyIndex the record holds selects
        // it.
        for (auto& k : r.wepKey)
            SetField(k, keyMaterialNote);
    }
    return 0;
}

}  // namespace pwk
