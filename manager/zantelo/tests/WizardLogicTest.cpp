// The connection wizard's page machine, its checks, the hand-over values,
// the network list's mapping and both WPS roads.
#include "WizardLogic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace zantelo::wizard;

namespace {

// The fields of a survey entry the wizard uses, under their names.
struct Entry {
    // Holds 32 characters and a terminator. The list test also fills all 33 bytes, so a reader of
    // this field must stop at 32 characters by itself.
    char szSSID[33];
    unsigned char bssid[6];
    int nSignal;
    int nChannel;
    int nNetworkType;
    int nSecurity;
    int nAuthentication;
};

// The BSSIDs built here differ only in their last byte, so that byte is an entry's identity in the
// list tests; two entries given the same one share a BSSID. Channel and authentication stay 0.
Entry MakeEntry(const char* ssid, unsigned char last, int signal, int security = 0)
{
    Entry e{};
    // For a 32-character name strncpy writes no terminator; the zeroed entry supplies it in the
    // 33rd byte.
    std::strncpy(e.szSSID, ssid, 32);
    const unsigned char b[6] = {0x00, 0x0D, 0x88, 0x1A, 0x2B, last};
    std::memcpy(e.bssid, b, 6);
    e.nSignal = signal;
    e.nNetworkType = 1;
    e.nSecurity = security;
    return e;
}

}  // namespace

// The rows fix an order of precedence. The WPS button gives page 7 even when the "WPS" value is
// set too, that value gives page 6 before a quick finish, and a quick finish gives page 5. Without
// these, a run that is not the first opens on page 1. A first run opens on page 0 only in the row
// with xpSp2 set; the other two go to page 1, and of those only the xp one also takes over from
// zero configuration.
TEST(WizardStart, FirstPageByFirstRunSystemModelAndWps)
{
    struct Case {
        bool firstRun, xp, xpSp2;
        const char* model;
        bool handOver, wps, startWps;
        // From here on the columns are the expected plan; those before it are the input. The
        // QNA-202 row shows that page and quick are separate results: page 6 wins, yet quickFinish
        // is still set.
        int page;
        bool firstRunOut, takeWzc, quick;
    };
    const Case cases[] = {
        {false, false, true, "QNA-208A1", false, false, false, 1, false, false, false},
        {true, false, true, "QNA-208A1", false, false, false, 0, true, false, false},
        {true, true, false, "QNA-208A1", false, false, false, 1, true, true, false},
        {true, false, false, "QNA-208A1", false, false, false, 1, true, false, false},
        // "WPS" = "Yes": page 6 whatever FirstRun says; the WPS button: page 7.
        {true, false, true, "QNA-208A1", false, true, false, 6, true, false, false},
        {false, false, true, "QNA-208A1", false, true, true, 7, false, false, false},
        {false, false, true, "", false, false, true, 7, false, false, false},
        // Quick finish with a hand-over key, only for its models.
        {false, false, true, "QNA-203", true, false, false, 5, false, false, true},
        {true, false, true, "QNA-202", true, true, false, 6, true, false, true},
        {false, false, true, "QNA-204", true, false, false, 1, false, false, false},
        {false, false, true, "QNA-203", false, false, false, 1, false, false, false},
    };
    for (const Case& c : cases) {
        // The trace names the failing row. Wrapping the model in std::string makes the plus signs
        // join text; on a bare pointer they would not.
        SCOPED_TRACE(std::string(c.model) + " firstRun " + std::to_string(c.firstRun) + " wps " +
                     std::to_string(c.wps) + " button " + std::to_string(c.startWps));
        // The fields are filled by position, and several neighbours are bools, so a changed order
        // in the input struct would still compile and test the wrong thing.
        StartPlan p = DecideStart({c.firstRun, c.xp, c.xpSp2, c.model, c.handOver, c.wps, c.startWps});
        EXPECT_EQ(p.page, c.page);
        EXPECT_EQ(p.firstRun, c.firstRunOut);
        EXPECT_EQ(p.takeFromZeroConfig, c.takeWzc);
        EXPECT_EQ(p.quickFinish, c.quick);
    }
}

// One step forward from each page. Pages 0, 6 and 7 branch on the first flag, page 0 also on the
// hand-over, and the pages with end set give no next page but close with OK. For example, page 0
// with first and handOver both set skips to page 5 and hides the radios, while without the
// hand-over it goes to page 1.
TEST(WizardNext, TableOfThePagesWithoutChecks)
{
    struct Case {
        int page;
        bool first, handOver;
        int next;
        bool end;
        // Three-valued: 1 and 0 are decisions made on leaving pages 0 and 6, and -1 is what the
        // rows of the other pages expect. Page 6 gives 0 whatever the first flag says.
        int zeroConfig;
        // prevSix is set when page 6 leads to page 8. It matters later, because BackFrom returns
        // from page 8 to page 6 only if it is told so, or on a first run.
        bool hideRadios, prevSix, pin, pushChoice;
    };
    const Case cases[] = {
        {0, true, false, 1, false, 1, false, false, false, false},
        {0, false, false, 1, false, 0, false, false, false, false},
        {0, true, true, 5, false, 1, true, false, false, false},
        {6, true, false, 1, false, 0, false, false, false, false},
        {6, false, false, 8, false, 0, false, true, false, false},
        {7, true, false, 8, false, -1, false, false, false, false},
        {7, false, false, 9, false, -1, false, false, true, false},
        {9, false, false, 12, false, -1, false, false, false, false},
        {11, false, false, 6, false, -1, false, false, false, true},
        {13, false, false, 7, false, -1, false, false, false, false},
        {14, true, false, 7, false, -1, false, false, false, false},
        {100, false, false, 15, false, -1, false, false, false, false},
        {5, false, false, -1, true, -1, false, false, false, false},
        {8, false, false, -1, true, -1, false, false, false, false},
        {10, false, false, -1, true, -1, false, false, false, false},
        {12, false, false, -1, true, -1, false, false, false, false},
        {15, false, false, -1, true, -1, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + " first " + std::to_string(c.first));
        NextResult r = NextFrom({c.page, c.first, c.handOver});
        EXPECT_EQ(r.page, c.next);
        EXPECT_EQ(r.endOk, c.end);
        EXPECT_EQ(r.zeroConfig, c.zeroConfig);
        EXPECT_EQ(r.hideRadios, c.hideRadios);
        EXPECT_EQ(r.prevPageSix, c.prevSix);
        EXPECT_EQ(r.fetchPin, c.pin);
        EXPECT_EQ(r.checkPushChoice, c.pushChoice);
    }
}

// The way back, with the session to start again. Leaving a failure page returns to its running
// page, so a restart goes with it: 11 and 13 lead to 10 with the push button, 14 leads to 12 with
// the PIN. The pages before a run need none.
TEST(WizardBack, TableOfPagesWithRetries)
{
    struct Case {
        int page, prev;
        bool firstRun, generic;
        // The remembered page becomes the page just left, except when page 8 was reached from page
        // 6: then the 6 is kept, as in the row 8, 6 to 6, 6.
        int to, prevOut;
        Restart restart;
        bool enabled;
    };
    const Case cases[] = {
        {2, 0, false, false, 1, 2, Restart::None, true},
        {3, 0, false, false, 1, 3, Restart::None, true},
        {4, 0, false, false, 1, 4, Restart::None, true},
        {8, 6, false, false, 6, 6, Restart::None, true},  // came from page 6
        {8, 7, false, false, 7, 8, Restart::None, true},
        {8, 7, true, false, 6, 8, Restart::None, false},
        {9, 0, false, false, 7, 9, Restart::None, true},
        {11, 0, true, false, 10, 11, Restart::PushButton, true},
        {13, 0, false, false, 10, 13, Restart::PushButton, true},
        {14, 0, false, false, 12, 14, Restart::Pin, true},
        // The generic-data models' running pages start their own session.
        {13, 0, false, true, 10, 13, Restart::None, true},
        {14, 0, false, true, 12, 14, Restart::None, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + " prev " + std::to_string(c.prev));
        BackResult r = BackFrom(c.page, c.prev, c.firstRun, c.generic);
        EXPECT_EQ(r.page, c.to);
        EXPECT_EQ(r.prevPage, c.prevOut);
        EXPECT_EQ(r.restart, c.restart);
        // Target and button state are separate answers. On a first run BackFrom still names page 6
        // for page 8, but BackEnabled says the button is off.
        EXPECT_EQ(BackEnabled(c.page, c.firstRun), c.enabled);
    }
    // The pages the table leaves out. With them, each page from 0 to 15 is asked at least once.
    // The page is streamed into the message because this loop has no trace.
    for (int page : {0, 1, 5, 6, 7, 10, 12, 15})
        EXPECT_FALSE(BackEnabled(page, false)) << page;
}

// Cancelling falls into two groups. On pages 6, 11 and 14 no complete is ignored, nothing is
// stopped and no service is named; there a first run shows the installed page instead. On the
// others the next complete is to be ignored and the model's service restarted. Page 13 belongs to
// the second group although it is a failure page like 11 and 14.
TEST(WizardExit, TableByPageRunAndModel)
{
    struct Case {
        int page;
        bool firstRun;
        const char* model;
        // stop is expected just for the running pages 10 and 12, where a session is in progress.
        bool installed, ignore, stop;
        // An empty name means no service is to be restarted. It depends on the page as well as the
        // model: QNA-208A1 gives "ar5416" on page 10 but nothing on page 14.
        const char* restart;
    };
    const Case cases[] = {
        {14, true, "QNA-208A1", true, false, false, ""},  // page 15 instead of closing
        {14, false, "QNA-208A1", false, false, false, ""},
        {6, true, "QNB-301", true, false, false, ""},
        {11, false, "QNB-301", false, false, false, ""},
        {10, false, "QNA-208A1", false, true, true, "ar5416"},
        {12, true, "QNB-302", false, true, true, "ar5211"},
        {12, false, "QNA-204", false, true, true, ""},
        {1, false, "QNA-201", false, true, false, ""},
        {13, true, "QNA-205A1", false, true, false, "ar5416"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + " " + c.model);
        CancelResult r = CancelFrom(c.page, c.firstRun, c.model);
        EXPECT_EQ(r.showInstalled, c.installed);
        EXPECT_EQ(r.ignoreComplete, c.ignore);
        EXPECT_EQ(r.stopWps, c.stop);
        EXPECT_EQ(r.restartService, c.restart);
    }
}

// Turns a survey entry's numbers into profile values and the page that asks for the rest. Security
// 0 needs no key and goes to page 5, ignoring the authentication; 1 asks for a WEP key on page 3;
// 2 to 4 ask for a passphrase on page 4. For example, security 2 with authentication 0 is taken as
// authentication 7, and security 4 is stored as encryption 3.
TEST(WizardEntryRule, SecurityClassAndAuthenticationKind)
{
    struct Case {
        int type, security, auth;
        bool fromList;
        // A pair the wizard cannot set up gives -1 for both encryption and authentication, page 2
        // and the advanced flag. The network mode is filled in even then.
        int mode, enc, authOut, page;
        // limit is expected for a WEP entry picked from the list; the passphrase row picked from
        // the list does not set it.
        bool advanced, limit;
    };
    const Case cases[] = {
        {1, 0, 7, false, 1, 0, 0, 5, false, false},
        {2, 0, 0, false, 0, 0, 0, 5, false, false},
        {1, 1, 0, false, 1, 1, 2, 3, false, false},
        {1, 1, 1, true, 1, 1, 2, 3, false, true},
        {1, 1, 8, false, 1, -1, -1, 2, true, false},
        {1, 2, 4, false, 1, 2, 4, 4, false, false},
        {1, 2, 7, false, 1, 2, 7, 4, false, false},
        {1, 2, 0, false, 1, 2, 7, 4, false, false},
        {1, 2, 3, false, 1, -1, -1, 2, true, false},
        {1, 2, 6, true, 1, -1, -1, 2, true, false},
        {1, 3, 4, false, 1, 3, 4, 4, false, false},
        {1, 3, 7, true, 1, 3, 7, 4, false, false},
        {1, 4, 7, false, 1, 3, 7, 4, false, false},
        {1, 3, 8, false, 1, -1, -1, 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("security " + std::to_string(c.security) + " auth " + std::to_string(c.auth));
        EntryResult r = EntryRule(c.type, c.security, c.auth, c.fromList);
        EXPECT_EQ(r.networkMode, c.mode);
        EXPECT_EQ(r.encryption, c.enc);
        EXPECT_EQ(r.authentication, c.authOut);
        EXPECT_EQ(r.page, c.page);
        EXPECT_EQ(r.advancedSecurity, c.advanced);
        EXPECT_EQ(r.limitName32, c.limit);
    }
}

// The length decides first: 5 or 13 characters are text, 10 or 26 must be hex digits, and with
// WEP152 also 16 as text or 32 as hex. The two kinds of refusal differ in newLimit: a wrong length
// sets the input limit to 26, or 32 with WEP152, while a right length with a bad digit returns 0.
TEST(WizardKeys, WepLengthsHexAndLimits)
{
    struct Case {
        const char* key;
        bool wep152;
        bool ok;
        // type is 1 for a hex key and 0 for text. Both "abcde" and "0123456789" are 64-bit keys
        // and differ only in this.
        int limit, type, bits;
    };
    const Case cases[] = {
        {"abcde", false, true, 0, 0, 64},
        {"0123456789", false, true, 0, 1, 64},
        {"abcdefghijklm", false, true, 0, 0, 128},
        {"0123456789abcdefABCDEF0123", false, true, 0, 1, 128},
        {"0123456789abcdefABCDEF012G", false, false, 0, 0, 0},  // not hex: limit unchanged
        {"abcdefghijklmnop", false, false, 26, 0, 0},            // 16 without WEP152
        {"abcdefghijklmnop", true, true, 0, 0, 256},
        {"0123456789abcdef0123456789abcdef", true, true, 0, 1, 256},
        {"0123456789abcdef0123456789abcdeg", true, false, 0, 0, 0},
        {"abcd", true, false, 32, 0, 0},
        {"", false, false, 26, 0, 0},
        {"0123456789a", false, false, 26, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("key '") + c.key + "' wep152 " + std::to_string(c.wep152));
        WepCheck r = CheckWepKey(c.key, c.wep152);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.newLimit, c.limit);
        // A refused key has no meaningful type or length, so the zeros in those rows are not
        // compared.
        if (c.ok) {
            EXPECT_EQ(r.keyType, c.type);
            EXPECT_EQ(r.keyLength, c.bits);
        }
    }
    // The second line's key and default differ only without WEP152.
    WepMessage m = WepRefusal(false);
    EXPECT_NE(m.line2.key, m.line2.def);
    // The two spaces are part of the built-in text; tidying them there makes this search fail.
    EXPECT_NE(m.line2.def.find("5  or 13"), std::string::npos);
    EXPECT_EQ(WepRefusal(true).line2.key, WepRefusal(true).line2.def);
}

TEST(WizardKeys, FillWepPutsTheKeyEverywhere)
{
    PROFILE_SETTING p{};
    p.nEncryption = 1;
    WepCheck c = CheckWepKey("0123456789abcdefABCDEF0123", false);
    FillWep(p, "0123456789abcdefABCDEF0123", c, 2, false);
    // One key goes into every slot, so the chosen default index cannot select an empty or
    // different key.
    for (const auto& k : p.szWEPKey)
        EXPECT_STREQ(k, "0123456789abcdefABCDEF0123");
    EXPECT_EQ(p.nKeyType, 1);
    EXPECT_EQ(p.nKeyLength, 128);
    EXPECT_EQ(p.nDefaultKey, 2);
    EXPECT_EQ(p.nAuthentication, 1);
    // The same profile is filled a second time to show that earlier values are overwritten: the
    // length falls from 128 to 64, and the last argument switches the authentication from 1 to 0.
    FillWep(p, "abcde", CheckWepKey("abcde", false), 0, true);
    EXPECT_EQ(p.nAuthentication, 0);
    EXPECT_EQ(p.nKeyLength, 64);
}

// From 8 to 63 characters any text passes; exactly 64 must be hex digits, and one wrong character
// is enough for NotHex64. The 65 letters 'a' fail on length although each is a hex digit, so a
// length beyond 64 is not cut down to fit.
TEST(WizardKeys, Passphrases)
{
    const std::string hex64(64, 'a');
    std::string nonHex64 = hex64;
    nonHex64[10] = 'x';
    struct Case {
        std::string text;
        PassphraseCheck result;
    };
    const Case cases[] = {
        {"1234567", PassphraseCheck::BadLength},
        {"12345678", PassphraseCheck::Ok},
        {std::string(63, 'z'), PassphraseCheck::Ok},
        {hex64, PassphraseCheck::Ok},
        {nonHex64, PassphraseCheck::NotHex64},
        {std::string(65, 'a'), PassphraseCheck::BadLength},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPassphrase(c.text), c.result) << c.text;
}

// Maps four texts to a profile, whole or not at all. The channel must be a number from 1 to 14 and
// is stored counting from 0, so "6" becomes 5 and "14" becomes 13. The security word is matched
// with its case: "wpa-psk" is not "WPA-PSK" and therefore lands on the WEP road, where its
// five-letter key is accepted as 64-bit text.
TEST(WizardHandOver, MappingFromTheRegistryValues)
{
    struct Case {
        HandOverValues in;
        bool ok;
        // The key length is 64 for open and passphrase profiles too, whatever the passphrase's own
        // length; only a WEP key changes it.
        int channel, auth, enc, keyLength, keyType;
        const char* passphrase;
        const char* wepKey;
    };
    const Case cases[] = {
        {{"Home", "6", "WPA2-PSK", "abcdefghij0123456789"}, true, 5, 7, 3, 64, 0, "abcdefghij0123456789", ""},
        {{"Home", "1", "WPA-PSK", "passphrase"}, true, 0, 4, 2, 64, 0, "passphrase", ""},
        {{"Open", "14", "Disable", "ignored"}, true, 13, 0, 0, 64, 0, "", ""},
        // Any other word is WEP; the key's length gives its size and form.
        {{"Cafe", "11", "wpa-psk", "abcde"}, true, 10, 0, 1, 64, 0, "", "abcde"},
        {{"Cafe", "11", "WEP", "abcdefghijklm"}, true, 10, 0, 1, 128, 0, "", "abcdefghijklm"},
        {{"Cafe", "11", "WEP", "0123456789ABCDEF0123456789"}, true, 10, 0, 1, 128, 1, "", "0123456789ABCDEF0123456789"},
        // Refused whole.
        {{"", "6", "Disable", ""}, false, 0, 0, 0, 0, 0, "", ""},
        {{std::string(33, 's'), "6", "Disable", ""}, false, 0, 0, 0, 0, 0, "", ""},
        {{"Home", "0", "Disable", ""}, false, 0, 0, 0, 0, 0, "", ""},
        {{"Home", "15", "Disable", ""}, false, 0, 0, 0, 0, 0, "", ""},
        {{"Home", "six", "Disable", ""}, false, 0, 0, 0, 0, 0, "", ""},
        {{"Home", "-1", "Disable", ""}, false, 0, 0, 0, 0, 0, "", ""},
        {{"Home", "6", "WPA2-PSK", "short"}, false, 0, 0, 0, 0, 0, "", ""},
        {{"Home", "6", "WPA2-PSK", std::string(200, 'p')}, false, 0, 0, 0, 0, 0, "", ""},
        {{"Home", "6", "WEP", "abcdef"}, false, 0, 0, 0, 0, 0, "", ""},
        {{"Home", "6", "WEP", "012345678Z"}, false, 0, 0, 0, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.ssid + "/" + c.in.channel + "/" + c.in.sectype + "/" + c.in.seckey);
        PROFILE_SETTING p{};
        // A marker no accepted channel can produce, since those are stored as 0 to 13. If it
        // survives a refusal, the mapping did not write the channel before its checks were done.
        p.nChannel = 99;
        std::string why;
        // ASSERT, because the comparisons below make no sense when the verdict itself is wrong;
        // the reason is printed with it.
        ASSERT_EQ(MapHandOver(c.in, p, &why), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(p.nChannel, 99) << "a refused hand-over leaves the profile alone";
            EXPECT_STREQ(p.szSSID, "");
            continue;
        }
        EXPECT_EQ(p.szSSID, c.in.ssid);
        EXPECT_EQ(p.nChannel, c.channel);
        EXPECT_EQ(p.nNetworkMode, 1);
        EXPECT_EQ(p.nAuthentication, c.auth);
        EXPECT_EQ(p.nEncryption, c.enc);
        EXPECT_EQ(p.nKeyLength, c.keyLength);
        EXPECT_EQ(p.nKeyType, c.keyType);
        // Both sides are plain character arrays or pointers here, so the string form of the check
        // is needed; EXPECT_EQ would compare addresses.
        EXPECT_STREQ(p.szPassphrase, c.passphrase);
        EXPECT_STREQ(p.szWEPKey[0], c.wepKey);
    }
}

TEST(WizardList, VisibleEntriesNameMatchAndRowTexts)
{
    Entry scan[5] = {MakeEntry("Lobby", 1, 80), MakeEntry("", 2, 99), MakeEntry("Office", 3, 40, 3),
                     MakeEntry("lobby", 4, 60), MakeEntry("Hidden", 5, 10)};
    // Left uninitialised: only the entries up to the count BuildVisible returns may be read.
    Entry visible[255];
    // Only the first count entries count; empty SSIDs are dropped.
    ASSERT_EQ(BuildVisible(scan, 4, visible), 3);
    // Dropping the unnamed second entry moves "Office" from index 2 to 1. Its signal and BSSID are
    // checked as well, because the whole entry has to move, not just the name.
    EXPECT_STREQ(visible[1].szSSID, "Office");
    EXPECT_EQ(visible[1].nSignal, 40);
    EXPECT_EQ(FormatBssid(visible[1].bssid), "00:0D:88:1A:2B:03");
    // The match is exact in case: "lobby" passes over "Lobby" at index 0 and finds 2, and "LOBBY"
    // finds nothing.
    EXPECT_EQ(FindByName(visible, 3, "lobby"), 2);
    EXPECT_EQ(FindByName(visible, 3, "Lobby"), 0);
    EXPECT_EQ(FindByName(visible, 3, "LOBBY"), -1);
    EXPECT_EQ(FindByName(visible, 3, "Hidden"), -1);

    // A 32-character SSID without a terminator is matched by its 32 characters.
    Entry full = MakeEntry("", 9, 50);
    // Overwrites the terminator as well, so a plain string read would run on into the BSSID bytes.
    std::memset(full.szSSID, 'x', sizeof full.szSSID);
    EXPECT_EQ(ListSsid(full.szSSID), std::string(32, 'x'));
    EXPECT_EQ(FindByName(&full, 1, std::string(32, 'x')), 0);

    EXPECT_EQ(SignalText(73), "73%");
    EXPECT_TRUE(ShowsPadlock(1));
    EXPECT_TRUE(ShowsPadlock(3));
    EXPECT_FALSE(ShowsPadlock(0));
    EXPECT_FALSE(ShowsPadlock(4));
    EXPECT_EQ(TypeImage(1), 1);
    EXPECT_EQ(TypeImage(2), 0);
}

// After the list is sorted, a row number no longer fits the array. ReorderByRows rearranges the
// array to the order of the rows, using the BSSID text as the link, so that row i is entry i
// again.
TEST(WizardList, SelectionMapsThroughTheRowsAfterASort)
{
    Entry visible[4] = {MakeEntry("A", 1, 20), MakeEntry("B", 2, 90), MakeEntry("C", 3, 50), MakeEntry("D", 4, 70)};
    // Sorted by signal, descending: B, D, C, A.
    std::vector<std::string> rows;
    // The indices of the signals 90, 70, 50 and 20 in the array above, in the order a sorted list
    // would show them.
    for (int i : {1, 3, 2, 0})
        rows.push_back(FormatBssid(visible[i].bssid));
    ReorderByRows(visible, 4, rows);
    const char* expected[] = {"B", "D", "C", "A"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(visible[i].szSSID, expected[i]) << i;
}

TEST(WizardList, RowsSharingABssidMapToTheFirstEntry)
{
    Entry visible[3] = {MakeEntry("First", 7, 20), MakeEntry("Second", 7, 90), MakeEntry("Other", 8, 50)};
    std::vector<std::string> rows = {FormatBssid(visible[2].bssid), FormatBssid(visible[1].bssid),
                                     FormatBssid(visible[0].bssid)};
    // Both rows ending in 07 must find "First", so the lookup has to work on the order before the
    // call. Writing the result straight into the array would put "Other" over "First" at index 0,
    // and the next search would find "Second".
    ReorderByRows(visible, 3, rows);
    EXPECT_STREQ(visible[0].szSSID, "Other");
    EXPECT_STREQ(visible[1].szSSID, "First");
    EXPECT_STREQ(visible[2].szSSID, "First");
}

// Each lookup decides by itself whether it knows a model. QNA-207B1 has no background, restart
// service or product name of its own, but does use the 310 and 311 animations and the PC picture.
// An empty model gets the fallback of each.
TEST(WizardModels, PicturesBackgroundsAndProductNames)
{
    struct Case {
        const char* model;
        int background, running, exchange;
        const char* ok;
        // The product name comes as a text key and a built-in default, and they are not
        // interchangeable: the key ends in a full stop, the default starts with a space and has no
        // stop.
        const char* key;
        const char* def;
        const char* restart;
    };
    const Case cases[] = {
        {"QNA-204", 257, 307, 308, ".\\res\\WPS_OK.bmp", "Norvane QNA-204.", " Norvane QNA-204", ""},
        {"QNA-208A1E", 287, 310, 311, ".\\res\\WPS_OK_PC.bmp", "Norvane QNA-208.", " Norvane QNA-208", "ar5416"},
        {"QNB-301", 236, 307, 308, ".\\res\\WPS_OK.bmp", "Norvane QNB-301 Notebook Adapter.",
         " Norvane QNB-301 Notebook Adapter", "ar5211"},
        {"QHE502", 270, 307, 308, ".\\res\\WPS_OK.bmp", "Casavo QHE502.", " Casavo QHE502", ""},
        {"QNA-207B1", 0, 310, 311, ".\\res\\WPS_OK_PC.bmp", "Norvane Wireless Connection Manager.",
         " Norvane Wireless Connection Manager", ""},
        {"", 0, 307, 308, ".\\res\\WPS_OK.bmp", "Norvane Wireless Connection Manager.",
         " Norvane Wireless Connection Manager", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(BackgroundBitmap(c.model), c.background);
        EXPECT_EQ(RunningAnimation(c.model), c.running);
        EXPECT_EQ(ExchangeAnimation(c.model), c.exchange);
        EXPECT_EQ(SuccessPictureFile(c.model), c.ok);
        EXPECT_EQ(ProductName(c.model).key, c.key);
        EXPECT_EQ(ProductName(c.model).def, c.def);
        EXPECT_EQ(RestartService(c.model), c.restart);
    }
    EXPECT_EQ(BackgroundColour("QHE501"), 0x00F1F1F1u);
    EXPECT_EQ(BackgroundColour("QNA-204"), 0x00E0EFFEu);
    EXPECT_EQ(BrandWord("QHE503"), "Casavo");
    // The ending closes the sentence after the product name. A known word gets a space before it,
    // ":een." is attached directly, and an empty or unknown text falls back to the full stop.
    EXPECT_EQ(FinishedEnding(""), ".");
    EXPECT_EQ(FinishedEnding("angelegt."), " angelegt.");
    EXPECT_EQ(FinishedEnding(":een."), ":een.");
    EXPECT_EQ(FinishedEnding("other"), ".");
}

// --- The polling road ---------------------------------------------------------

namespace {

// Drives PollingTick as a timer would, keeping the state between ticks. The model is a borrowed
// pointer and has to outlive the run; the tests pass literals.
struct PollingRun {
    PollingState s;
    std::string status = "Starting";
    std::vector<TickResult> ticks;
    const char* model;

    PollingRun(int page, bool firstRun, const char* m) : model(m)
    {
        s.page = page;
        s.firstRun = firstRun;
        // A fresh run starts at 120. The tick reports the count before lowering it, so the first
        // tick shows 120.
        s.countTime = 120;
    }
    TickResult Tick(const std::string& reported)
    {
        status = reported;
        TickResult r = PollingTick(s, status, model);
        ticks.push_back(r);
        return r;
    }
};

}  // namespace

TEST(WizardPolling, SuccessAfterTheExchangeStarts)
{
    PollingRun run(10, false, "QNA-208A1");
    EXPECT_EQ(run.Tick("Starting").countShown, 120);
    TickResult r = run.Tick("StartProtocol");
    EXPECT_TRUE(r.openExchange);
    EXPECT_FALSE(run.Tick("StartProtocol").openExchange) << "the animation opens once";
    r = run.Tick("ProtocolSuccess");
    EXPECT_TRUE(r.success);
    // A zero count is what marks the run as over; the ticks that follow are judged by it.
    EXPECT_EQ(run.s.countTime, 0);
    // Later ticks of the finished run are ignored.
    EXPECT_TRUE(run.Tick("ProtocolFailed").ignored);
    EXPECT_FALSE(run.Tick("ProtocolSuccess").success);
}

// Tick i, counted from 0, shows 120 - i, so the 119 ticks of the loop show 120 down to 2. The next
// shows 1 and is the one that fails. The failure page follows the running page: 10 leads to 13, or
// to 11 on a first run, and 12 leads to 14.
TEST(WizardPolling, TimeOutAfter120TicksOnEachRunningPage)
{
    struct Case {
        int page;
        bool firstRun;
        const char* model;
        int failurePage;
        bool stop;
    };
    const Case cases[] = {
        {10, false, "QNA-208A1", 13, false},
        {10, true, "QNA-208A1", 11, false},
        {12, false, "QNA-203", 14, true},
        {12, true, "QNB-301", 14, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + " " + c.model);
        // Each row needs its own run, because the ticks use up the count-down.
        PollingRun run(c.page, c.firstRun, c.model);
        for (int i = 0; i < 119; ++i) {
            TickResult r = run.Tick("Starting");
            ASSERT_EQ(r.countShown, 120 - i);
            ASSERT_EQ(r.failurePage, -1);
        }
        TickResult last = run.Tick("Starting");
        EXPECT_EQ(last.countShown, 1);
        EXPECT_EQ(last.failurePage, c.failurePage);
        EXPECT_TRUE(last.hideCount);
        EXPECT_EQ(last.stopWps, c.stop);
    }
}

TEST(WizardPolling, FailureThenRetryRunsAgain)
{
    PollingRun run(12, false, "QNA-206A1");
    run.Tick("Starting");
    TickResult failed = run.Tick("ProtocolFailed");
    EXPECT_EQ(failed.failurePage, 14);
    EXPECT_EQ(run.s.countTime, 0);
    // On the failure page a late success of the failed run changes nothing.
    run.s.page = 14;
    TickResult late = run.Tick("ProtocolSuccess");
    EXPECT_FALSE(late.success);
    EXPECT_EQ(late.failurePage, -1);
    // Retry: the running page is laid out again with a fresh count-down.
    run.s.page = 12;
    // The count must be set again with the page: left at 0, the new run would count as finished
    // and its success would be ignored.
    run.s.countTime = 120;
    EXPECT_EQ(run.Tick("Starting").countShown, 120);
    EXPECT_TRUE(run.Tick("ProtocolSuccess").success);
}

TEST(WizardPolling, StatusOnPagesBeforeTheRunHidesThePictures)
{
    PollingRun run(8, false, "QNA-201");
    TickResult r = run.Tick("StartProtocol");
    EXPECT_TRUE(r.hidePictureAnim);
    EXPECT_TRUE(r.hideCount);
    // With no run the count-down is 0: a stale success cannot succeed.
    run.s.countTime = 0;
    r = run.Tick("ProtocolSuccess");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.failurePage, -1);
}

// --- The notification road ----------------------------------------------------

namespace {

// A state in the middle of a run. Both the full count and the running flag are needed:
// StatusUpdate takes a zero count as failure, and Notify drops a complete when nothing is running.
NotifyState Running(int page, bool firstRun = false)
{
    NotifyState s;
    s.page = page;
    s.firstRun = firstRun;
    s.wpsCount = 120;
    s.running = true;
    return s;
}

}  // namespace

// The road has two steps: Notify records a message and returns whether the display must be brought
// up to date, and StatusUpdate then acts on the recorded status. Code 3 starts the exchange and
// code 2 completes it; code 7 only leaves its name in the status and returns false.
TEST(WizardNotify, SuccessByProtocolComplete)
{
    NotifyState s = Running(10);
    ASSERT_TRUE(Notify(s, kNotifyStatus, 3));
    EXPECT_TRUE(StatusUpdate(s, "QNA-204").openExchange);
    EXPECT_FALSE(Notify(s, kNotifyStatus, 7));
    EXPECT_EQ(s.status, "ZVX_WPS_STATUS_MSG_M1_SENT");
    ASSERT_TRUE(Notify(s, kNotifyStatus, 2));
    UpdateResult r = StatusUpdate(s, "QNA-204");
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.killTimer);
    EXPECT_FALSE(s.running);
    // A second complete of the finished run is not a second success.
    EXPECT_FALSE(Notify(s, kNotifyStatus, 2));
}

// Deinit sets ignoreComplete, and the next complete is used up clearing it, so just one is lost
// and the second gets through.
TEST(WizardNotify, DeinitSwallowsOneComplete)
{
    NotifyState s = Running(10);
    Notify(s, kNotifyDeinit, 0);
    EXPECT_FALSE(Notify(s, kNotifyStatus, 2));
    EXPECT_FALSE(s.ignoreComplete);
    EXPECT_TRUE(Notify(s, kNotifyStatus, 2));
    // Retry clears a pending swallow.
    NotifyState t = Running(12);
    Notify(t, kNotifyDeinit, 0);
    // Without this reset, the complete of the new run would be swallowed in place of the old one.
    Notify(t, kNotifyRetry, 0);
    EXPECT_TRUE(Notify(t, kNotifyStatus, 2));
}

TEST(WizardNotify, MultiPbcFailsAtOnce)
{
    struct Case {
        int page;
        bool firstRun;
        int failurePage;
    };
    // The type is spelled out in each element because the loop deduces the list's type from them;
    // bare braces would not compile.
    for (const Case& c : {Case{10, false, 13}, Case{10, true, 11}}) {
        NotifyState s = Running(c.page, c.firstRun);
        ASSERT_TRUE(Notify(s, kNotifyMultiPbc, 0));
        UpdateResult r = StatusUpdate(s, "QNA-204");
        EXPECT_TRUE(r.failure);
        EXPECT_EQ(r.failurePage, c.failurePage);
        EXPECT_TRUE(r.stopWps);
        EXPECT_TRUE(r.killTimer) << "the run's timer stops with it";
        // Set by the failure itself, so that a complete still on its way from the stopped session
        // does not count as success.
        EXPECT_TRUE(s.ignoreComplete);
        // A late complete or start of the failed run is ignored.
        EXPECT_FALSE(Notify(s, kNotifyStatus, 2));
        EXPECT_FALSE(Notify(s, kNotifyStatus, 3));
        EXPECT_FALSE(StatusUpdate(s, "QNA-204").openExchange);
    }
}

// Codes 31 and 33 put the failure in the status but ask for no update, so the page stays until the
// count-down ends. TimerTick then shows "120" down to "0", which makes 121 texts, and asks for the
// evaluation at "0". The polling road differs: it fails on its 120th tick, at 1.
TEST(WizardNotify, TimeoutCodesWaitForTheCountDown)
{
    NotifyState s = Running(12);
    for (int code : {31, 33}) {
        EXPECT_FALSE(Notify(s, kNotifyStatus, code)) << code;
        EXPECT_EQ(s.status, "ProtocolFailed");
    }
    std::vector<std::string> shown;
    TimerResult t;
    do {
        t = TimerTick(s);
        shown.push_back(t.countText);
    } while (!t.evaluate);
    ASSERT_EQ(shown.size(), 121u);
    EXPECT_EQ(shown.front(), "120");
    EXPECT_EQ(shown.back(), "0");
    EXPECT_TRUE(t.killTimer);
    UpdateResult r = StatusUpdate(s, "QNA-202");
    EXPECT_TRUE(r.failure);
    EXPECT_EQ(r.failurePage, 14);
}

// StatusUpdate looks at the count before the status: with the count at 0 the run has failed, even
// if a success was recorded.
TEST(WizardNotify, FailureWinsOverASuccessAtTheLastTick)
{
    NotifyState s = Running(10);
    s.wpsCount = 0;
    s.status = "ProtocolSuccess";
    UpdateResult r = StatusUpdate(s, "QNA-204");
    EXPECT_TRUE(r.failure);
    EXPECT_FALSE(r.success);
}

// Three cases that return false but differ in the status: codes 0 and 35 and an unknown message
// leave it as it was, while code 34 writes its name there. A code without a name gives an empty
// text.
TEST(WizardNotify, CodesWithoutAnActionAndUnknownMessages)
{
    NotifyState s = Running(10);
    s.status = "Starting";
    EXPECT_FALSE(Notify(s, kNotifyStatus, 0));
    EXPECT_FALSE(Notify(s, kNotifyStatus, 35));
    EXPECT_FALSE(Notify(s, 1234, 2));
    EXPECT_EQ(s.status, "Starting");
    EXPECT_FALSE(Notify(s, kNotifyStatus, 34));
    EXPECT_EQ(s.status, "ZVX_WPS_STATUS_MSG_ERROR_FAIL");
    EXPECT_EQ(WpsStatusName(30), "ZVX_WPS_STATUS_MSG_SetSelectedRegistrar_SENT");
    EXPECT_EQ(WpsStatusName(99), "");
}
