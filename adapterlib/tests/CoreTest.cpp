// The parts of Pelwick that need no adapter: text helpers, the survey's
// element parser and channel rule, the broadcast name rule.
#include "DevCtl.h"
#include "EventWnd.h"
#include "PwkCommon.h"

#include <gtest/gtest.h>

namespace pwk {
namespace {

// These tests call the library's functions directly, with no fixture and no shared state, so they
// can run in any order. The larger ones push a table of inputs through a single function and print
// the input or its label on failure, so the row at fault can be found. Where a function writes to
// a caller's buffer, the test fills that memory beforehand, and bytes that should stay alone can
// then be checked as well as those that should change.
TEST(HexText, DecodeTakesPiecesOfTwo)
{
    // A lone last digit counts as a whole piece: "abc" splits into "ab" and "c", and "c" becomes
    // 0x0C, not 0xC0.
    struct {
        const char* text;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"0a1B", {0x0A, 0x1B}},
        {"abc", {0xAB, 0x0C}},
        {"", {}},
        {"zz10", {0x00, 0x10}},   // a piece without a hex digit repeats the byte before (0 at first)
        {"7fzz", {0x7F, 0x7F}},
        {"1z", {0x01}},           // the digits up to the first that is not one
        {"FF00ff", {0xFF, 0x00, 0xFF}},
    };
    for (auto& c : cases) {
        BYTE out[8] = {};
        // The count is asserted before the bytes are compared, because the next line builds its
        // vector from that many bytes of out.
        ASSERT_EQ(c.bytes.size(), HexDecode(c.text, out, sizeof out)) << c.text;
        EXPECT_EQ(c.bytes, std::vector<BYTE>(out, out + c.bytes.size())) << c.text;
    }
}

TEST(HexText, DecodeNeverWritesPastItsRoom)
{
    BYTE out[3] = {};
    // The result is the number of bytes the text holds, 5 here, not the 2 that were written. A
    // caller can compare it with its room to notice a cut.
    EXPECT_EQ(5u, HexDecode("0102030405", out, 2));
    EXPECT_EQ(0x01, out[0]);
    EXPECT_EQ(0x02, out[1]);
    EXPECT_EQ(0, out[2]) << "the byte after the room stays";
}

TEST(HexText, EncodeIsLowerCaseTwoDigitsPerByte)
{
    const BYTE bytes[] = {0x00, 0xFF, 0x0A};
    EXPECT_EQ("00ff", HexEncode(bytes, 2));
    EXPECT_EQ("00ff0a", HexEncode(bytes, 3));
    EXPECT_EQ("", HexEncode(bytes, 0));
}

TEST(HexText, WideToAnsi)
{
    std::string out = "old";
    EXPECT_EQ(0u, WideToAnsi(L"Caf\u00e9 42", out));
    // The blank after \xe9 also ends the hex escape; a hex digit in its place would be read as
    // part of it.
    EXPECT_EQ("Caf\xe9 42", out);  // the system code page of the test prefix
    EXPECT_EQ(0u, WideToAnsi(L"", out));
    EXPECT_EQ("", out);
}

using Bytes = std::vector<BYTE>;

TEST(ElementParser, FlagsByElement)
{
    // Each element is an id byte, a length byte and a body. In the WPA and RSN rows the pre-shared
    // key flag follows the group cipher, the first suite after the version: "wpa-psk-ccmp" has
    // group 4 but pairwise 2 and still gives kWpaCcmp. A final suite of type 1 gives the OneX flag
    // instead.
    struct {
        const char* label;
        Bytes elements;
        WORD flags;
    } cases[] = {
        {"none", {0, 3, 'a', 'b', 'c'}, 0},
        {"wpa-psk-tkip", {221, 22, 0, 0x50, 0xF2, 1, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 2}, kWpaTkip},
        {"wpa-psk-ccmp", {221, 22, 0, 0x50, 0xF2, 1, 1, 0, 0, 0x50, 0xF2, 4, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 2}, kWpaCcmp},
        {"wpa-1x", {221, 22, 0, 0x50, 0xF2, 1, 1, 0, 0, 0x50, 0xF2, 4, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 1}, kWpaOneX},
        {"rsn-psk", {48, 18, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 2}, kRsnCcmp},
        {"rsn-1x-two-pairwise",
         {48, 22, 1, 0, 0, 0x0F, 0xAC, 2, 2, 0, 0, 0x0F, 0xAC, 4, 0, 0x0F, 0xAC, 2, 1, 0, 0, 0x0F, 0xAC, 1},
         kRsnOneX},
        {"rsn-two-pairwise-cut-before-akm",
         {48, 18, 1, 0, 0, 0x0F, 0xAC, 2, 2, 0, 0, 0x0F, 0xAC, 4, 0, 0x0F, 0xAC, 2, 1, 0},
         0},
        {"rsn-unknown-group", {48, 18, 1, 0, 0, 0x0F, 0xAC, 5, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 2}, 0},
        {"ht-33", {221, 4, 0, 0x90, 0x4C, 0x33}, kVendorHt},
        {"ht-34", {221, 4, 0, 0x90, 0x4C, 0x34}, kVendorHt},
        {"other-vendor", {221, 4, 0, 0x90, 0x4C, 0x35}, 0},
        {"truncated-header", {48}, 0},
        {"overlong", {0, 2, 'a', 'b', 48, 40, 1, 0}, 0},
        {"empty", {}, 0},
    };
    for (auto& c : cases) {
        // each case in a buffer of exactly its size, so a read past it is a read past the heap block
        std::unique_ptr<BYTE[]> exact(new BYTE[c.elements.size() + 1]);
        std::copy(c.elements.begin(), c.elements.end(), exact.get());
        EXPECT_EQ(c.flags, ParseElements(exact.get(), c.elements.size())) << c.label;
    }
    EXPECT_EQ(0, ParseElements(nullptr, 10));
}

TEST(Survey, ChannelOfFrequency)
{
    // The rows fit steps of 5 MHz: (2472000 - 2407000) / 5000 = 13 and (5180000 - 5000000) / 5000
    // = 36. Channel 14 lies off that grid at 2484000, so 2477000 is no channel, and such
    // frequencies fall back to 1.
    struct {
        ULONG kHz;
        int channel;
    } cases[] = {{2412000, 1}, {2417000, 2}, {2472000, 13}, {2484000, 14}, {2477000, 1},
                 {5000000, 0}, {5180000, 36}, {5825000, 165}, {5830000, 1}, {4920000, 1}, {0, 1}};
    for (auto& c : cases)
        EXPECT_EQ(c.channel, ChannelOfFrequency(c.kHz)) << c.kHz;
}

TEST(EventWindow, WhichBroadcastsAreTheAdapters)
{
    const std::string guid = "{0C1D2E3F-1111-2222-3333-444455556666}";
    const std::string hwid = "USB\\VID_1234&PID_5678";
    // A device path matches when the hardware id, with its backslash turned into '#', follows the
    // prefix directly and ends at '#' or '&'. That keeps PID_56789 and XUSB out but lets in an
    // interface number such as &MI_01. Case is ignored for both the id and the GUID.
    struct {
        const char* name;
        bool ours;
    } cases[] = {
        {"\\\\?\\USB#VID_1234&PID_5678#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
        {"\\\\?\\usb#vid_1234&pid_5678#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
        {"\\\\?\\USB#VID_1234&PID_5678&MI_01#7&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
        {"\\\\?\\USB#VID_1234&PID_56789#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", false},
        {"\\\\?\\USB#VID_1234&PID_567#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", false},
        {"\\\\?\\XUSB#VID_1234&PID_5678#1#{x}", false},
        {"\\DEVICE\\{0C1D2E3F-1111-2222-3333-444455556666}", true},
        {"\\DEVICE\\{0c1d2e3f-1111-2222-3333-444455556666}", true},
        {"\\DEVICE\\{0C1D2E3F-1111-2222-3333-444455556667}", false},
        {"\\DE", false},
        {"", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.ours, BroadcastIsAdapter(c.name, guid, hwid)) << c.name;
    EXPECT_FALSE(BroadcastIsAdapter("\\\\?\\USB#VID_1234&PID_5678#0001#{x}", "", ""));
}

TEST(Records, CopyTakesOnlyTheStatedHashBytes)
{
    PWKPROFILE from;
    std::memset(&from, 0x33, sizeof from);
    from.hashLength = 3;
    PWKPROFILE to;
    std::memset(&to, 0, sizeof to);
    CopyProfile(to, from);
    EXPECT_EQ(3, to.hashLength);
    EXPECT_EQ(0x33, to.hash[2]);
    // The source is 0x33 throughout, so a zero here shows that the copy stopped after three bytes.
    EXPECT_EQ(0, to.hash[3]);
    // An oversized length is cut to PWK_HASH_LEN by the copy, while CheckProfile refuses the same
    // record.
    from.hashLength = 4000;
    CopyProfile(to, from);
    EXPECT_EQ(PWK_HASH_LEN, to.hashLength);
    EXPECT_EQ(kInvalidParameter, CheckProfile(from));
    PWKPROFILE fresh;
    InitProfile(fresh);
    EXPECT_EQ(1, fresh.channel);
    EXPECT_EQ(2, fresh.cipher);
    EXPECT_EQ(1, fresh.passSsid);
    EXPECT_EQ(5, fresh.wepKeyLength[3]);
}

}  // namespace
}  // namespace pwk
