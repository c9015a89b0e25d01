// Zantelo's decisions apart from its windows: start-up, model tables, the
// status strip's texts and the slide arithmetic.
#include "ZanteloLogic.h"

#include <gtest/gtest.h>

#include <string>

using namespace zantelo;

namespace {

// A code page where 0x81..0x9F and 0xE0..0xFC start a double-byte character.
bool ShiftJisLead(unsigned char c)
{
    // The tests' pair 0x82 0xA0 opens with a lead byte, while 0xA0 lies between the two ranges, so
    // a correct walk takes both bytes as one character.
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

}  // namespace

TEST(Startup, DecisionTable)
{
    // Each row is filled by position: the command line and three settings go in, and the seven
    // flags follow in the order declared here. A new flag has to take the same place in every row.
    struct Case {
        const char* cmd;
        const char* useWzc;
        const char* wizardNull;
        const char* model;
        bool leave, rearm, useWzcNo, wzcOff, wizard, main, shown;
    };
    const Case cases[] = {
        // "-A" while Windows keeps the adapter: leave, re-arm the wizard.
        {"-A", "Yes", "Yes", "QNA-201", true, true, false, false, false, false, false},
        // "-A" with "UseWZC" "No": zero configuration off for its models, main window hidden.
        {"-A", "No", "Yes", "QNA-201", false, false, false, true, false, true, false},
        {"-A", "No", "Yes", "QNB-301", false, false, false, false, false, true, false},
        // Only the exact "-A" is that command line.
        {"-a", "Yes", "Yes", "QNA-201", false, false, true, true, false, true, false},
        {"-A ", "Yes", "Yes", "", false, false, true, false, false, true, false},
        // "-w" with the wizard armed runs it; consumed, it starts the window hidden.
        {"-w", "Yes", "Yes", "QNA-203", false, true, false, false, true, false, false},
        {"-w", "Yes", "No", "QNA-203", false, false, false, false, false, true, false},
        // Anything else: "UseWZC" becomes "No"; "-s" shows the window.
        {"", "Yes", "Yes", "QHE501", false, false, true, true, false, true, false},
        {"-s", "Yes", "Yes", "QNA-208A1", false, false, true, false, false, true, true},
        {"-s", "Yes", "Yes", "QNA-204", false, false, true, true, false, true, true},
    };
    for (const Case& c : cases) {
        // The four inputs are also matched by position, so swapping useWzc and wizardNull would
        // compile and test another decision.
        StartupPlan p = DecideStartup({c.cmd, c.useWzc, c.wizardNull, c.model});
        SCOPED_TRACE(std::string("cmd '") + c.cmd + "' useWzc " + c.useWzc + " wizard " + c.wizardNull + " model " +
                     c.model);
        EXPECT_EQ(p.leaveAtOnce, c.leave);
        EXPECT_EQ(p.rearmWizard, c.rearm);
        EXPECT_EQ(p.writeUseWzcNo, c.useWzcNo);
        EXPECT_EQ(p.switchZeroConfigOff, c.wzcOff);
        EXPECT_EQ(p.runWizard, c.wizard);
        // The lock is compared with the same column as runWizard: a plan that runs the wizard must
        // take the lock, and one that doesn't must leave it alone.
        EXPECT_EQ(p.takeWizardLock, c.wizard);
        EXPECT_EQ(p.openMainWindow, c.main);
        EXPECT_EQ(p.showMainWindow, c.shown);
    }
}

TEST(Models, DisplayNamesPicturesAndTips)
{
    struct Case {
        const char* model;
        const char* display;
        int bitmap;
        // The spacing is part of the expected text: two blanks before "Not Connected!" for most
        // rows, but one for the two QNB models. An unknown model gives an empty tip, not a bare
        // "Not Connected!".
        const char* notConnected;
    };
    // Hardware revisions share a name and a picture: "QNA-211A1" and "QNA-211B1" both give
    // "Norvane QNA-211" and 244. The last three rows fix the match as exact: an empty, lower-case
    // or blank-padded model gives no name and bitmap 0.
    const Case cases[] = {
        {"QHE503", "Casavo QHE503", 259, "Casavo QHE503  Not Connected!"},
        {"QNA-211A1", "Norvane QNA-211", 244, "Norvane QNA-211  Not Connected!"},
        {"QNA-211B1", "Norvane QNA-211", 244, "Norvane QNA-211  Not Connected!"},
        {"QNB-301", "Norvane QNB-301 Notebook Adapter", 234, "Norvane QNB-301 Notebook Adapter Not Connected!"},
        {"QNB-302", "Norvane QNB-302 Notebook Adapter", 163, "Norvane QNB-302 Notebook Adapter Not Connected!"},
        {"QNA-203E", "Norvane QNA-203", 292, "Norvane QNA-203  Not Connected!"},
        {"QNA-208A1E", "Norvane QNA-208", 280, "Norvane QNA-208  Not Connected!"},
        {"", "", 0, ""},
        {"qna-201", "", 0, ""},
        {"QNA-201 ", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(ModelDisplayName(c.model), c.display);
        EXPECT_EQ(ProductBitmap(c.model), c.bitmap);
        EXPECT_EQ(NotConnectedTip(c.model, ModelDisplayName(c.model)), c.notConnected);
    }
    EXPECT_TRUE(IsSubBrand("QHE501"));
    // Two letters are too short to count as the sub-brand, and the next check shows that the brand
    // letters must stand at the very start.
    EXPECT_FALSE(IsSubBrand("QH"));
    EXPECT_FALSE(IsSubBrand("xQHE501"));
}

TEST(Models, Groups)
{
    EXPECT_TRUE(InGroup(ModelGroup::StartZeroConfig, "QNA-209B1"));
    EXPECT_FALSE(InGroup(ModelGroup::StartZeroConfig, "QNA-211B1"));  // only timer 1 watches it
    EXPECT_TRUE(InGroup(ModelGroup::WatchZeroConfig, "QNA-211B1"));
    EXPECT_TRUE(InGroup(ModelGroup::RescanBeforeSurvey, "QHE501"));
    EXPECT_FALSE(InGroup(ModelGroup::RescanBeforeSurvey, "QHE503"));
    EXPECT_TRUE(InGroup(ModelGroup::XpSp2Service, "QNA-211B1"));
    // The revision letter decides here: "QNA-209B1" belongs to the group and "QNA-209A1" does not,
    // so the groups can't be tested on the model number alone.
    EXPECT_TRUE(InGroup(ModelGroup::TxPower, "QNA-209B1"));
    EXPECT_FALSE(InGroup(ModelGroup::TxPower, "QNA-209A1"));
    EXPECT_TRUE(InGroup(ModelGroup::ProfileAtArrival, "QNA-203E"));
    EXPECT_FALSE(InGroup(ModelGroup::ProfileAtArrival, "QNA-202"));
}

TEST(Models, NewSettingsFileTitles)
{
    struct Case {
        const char* model;
        const char* title;
        // Letter case counts in these prefixes: one USB model expects "Vid_" and another "VID_".
        const char* idPrefix;
    };
    const Case cases[] = {
        {"QNA-211B1", "Norvane Farreach N 470 QNA-211", "PCI\\VEN_"},
        {"QHE503", "Wireless G USB Adapter QHE503", "USB\\Vid_"},
        {"QNA-201", "Norvane QNA-201 Wireless G USB Adapter", "USB\\VID_"},
        {"QNA-210A1E", "Norvane QNA-210 Ultrawave N ExpressCard Notebook Adapter", "PCI\\VEN_"},
        {"QNB-301", "Norvane Wireless Connection Manager", "PCI\\VEN_"},
        {"", "Norvane Wireless Connection Manager", "PCI\\VEN_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(UtilityTitleFor(c.model), c.title);
        // Searching backwards from position 0 can only match at the start, so a result of 0 means
        // that the id begins with the prefix.
        EXPECT_EQ(HardwareIdFor(c.model).rfind(c.idPrefix, 0), 0u);
    }
    EXPECT_EQ(HardwareIdFor("QNA-203E"), HardwareIdFor("QNA-203"));
}

TEST(StatusStrip, SignalBands)
{
    struct Case {
        int signal, tray, button;
    };
    // The pairs stand on both edges of each band: 0 and 24, 25 and 49, 50 and 74, 75 and 99. A
    // signal of 100 is outside the last band and shares its icons with -1.
    const Case cases[] = {{0, 156, 240},  {24, 156, 240},  {25, 159, 241},  {49, 159, 241}, {50, 158, 242},
                          {74, 158, 242}, {75, 157, 243},  {99, 157, 243},  {100, 155, 239}, {-1, 155, 239}};
    for (const Case& c : cases) {
        SignalIcons icons = SignalBand(c.signal);
        EXPECT_EQ(icons.tray, c.tray) << c.signal;
        EXPECT_EQ(icons.button, c.button) << c.signal;
    }
}

TEST(StatusStrip, RateTexts)
{
    struct Case {
        const char* model;
        int code, linkSpeed;
        const char* text;
    };
    // Code 12 with link speed 300 reads "54Mbps" on "QNA-205B1" but "300Mbps" on "QNA-205A1", so
    // the model decides whether the link speed counts. For "QNB-301", code 13 gives "--" at link
    // speed 0 and "130Mbps" at 130.
    const Case cases[] = {
        {"QNA-205B1", 12, 300, "54Mbps"},  {"QNA-205A1", 12, 300, "300Mbps"}, {"", 0, 0, "1Mbps"},
        {"", 2, 0, "5.5Mbps"},             {"", 17, 0, "250Kbps"},            {"", 18, 0, "500Kbps"},
        {"", 14, 0, "72Mbps"},             {"QNB-301", 13, 0, "--"},          {"QNB-301", 19, 0, "--"},
        {"QNB-301", -1, 0, "--"},          {"QNB-301", 13, 130, "130Mbps"},   {"QNA-203E", 3, 65, "65Mbps"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RateText(c.model, c.code, c.linkSpeed), c.text) << c.model << " " << c.code;
}

TEST(StatusStrip, SsidFieldCutsLongNames)
{
    EXPECT_EQ(SsidFieldText(std::string(24, 'a'), nullptr).text, std::string(24, 'a'));
    EXPECT_FALSE(SsidFieldText(std::string(24, 'a'), nullptr).needsTooltip);
    // 25 letters are one too many: the first 21, "a" to "u", stay and three dots bring the text
    // back to 24 characters.
    SsidField f = SsidFieldText("abcdefghijklmnopqrstuvwxy", nullptr);
    EXPECT_EQ(f.text, "abcdefghijklmnopqrstu...");
    EXPECT_TRUE(f.needsTooltip);
    // Double-byte characters count once and are never split.
    std::string wide;
    for (int i = 0; i < 25; ++i)
        wide += "\x82\xA0";
    f = SsidFieldText(wide, ShiftJisLead);
    EXPECT_TRUE(f.needsTooltip);
    // 42 bytes are 21 double-byte characters, the same number kept as in the single-byte case.
    EXPECT_EQ(f.text, wide.substr(0, 42) + "...");
    // These 47 bytes are only 24 characters, so the name still fits; a limit counted in bytes
    // would cut it.
    std::string mixed = "a" + wide.substr(0, 46);  // 1 + 23 characters
    EXPECT_FALSE(SsidFieldText(mixed, ShiftJisLead).needsTooltip);
}

TEST(StatusStrip, TrayTipEscapesAmpersandRuns)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // A run of n ampersands becomes 2n + 1: one gives three and two give five, wherever in the
    // text the run stands.
    const Case cases[] = {{"A&B", "A&&&B"}, {"A&&B", "A&&&&&B"}, {"&", "&&&"}, {"AB&", "AB&&&"}, {"AB", "AB"},
                          {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(EscapeTrayAmpersands(c.in), c.out) << c.in;
    EXPECT_EQ(ConnectedTrayTip("Norvane QNA-211", "A&B", 1), "Norvane QNA-211 AP:A&&&B");
    EXPECT_EQ(ConnectedTrayTip("Norvane QNA-211", "lab", 0), "Norvane QNA-211 Ad-hoc:lab");
}

TEST(StatusStrip, CutNeverSplitsACharacter)
{
    std::string s = "ab\x82\xA0";
    // A cut at 3 bytes would leave 0x82 without its second byte, so the whole character goes and
    // "ab" remains. Without a lead-byte function, as two lines below, the bytes count singly and
    // 0x82 stays.
    EXPECT_EQ(CutText(s, 3, ShiftJisLead), "ab");
    EXPECT_EQ(CutText(s, 4, ShiftJisLead), s);
    EXPECT_EQ(CutText(s, 3, nullptr), "ab\x82");
    EXPECT_EQ(CutText("abc", 64, ShiftJisLead), "abc");
}

TEST(TrayMenu, ItemTexts)
{
    // A menu text doubles the ampersand, whereas the tray tip triples it; the two escapes can't
    // stand in for each other.
    EXPECT_EQ(MenuItemText("R&D", nullptr), "R&&D");
    EXPECT_EQ(MenuItemText(std::string(40, 'x'), nullptr), std::string(32, 'x'));
    // The cut comes first: a 32nd character "&" is doubled, not dropped.
    EXPECT_EQ(MenuItemText(std::string(31, 'x') + "&yz", nullptr), std::string(31, 'x') + "&&");
}

TEST(About, MacText)
{
    const unsigned char mac[6] = {0x00, 0x0d, 0x88, 0x1a, 0x2b, 0x3c};
    // Bytes below 0x10 keep their leading zero and the hex letters are capitals.
    EXPECT_EQ(FormatMac(mac), "00:0D:88:1A:2B:3C");
}

TEST(SlidePanel, StepsEndOnTheParentsEdge)
{
    std::vector<int> out = SlideOutSteps(1000, 305);
    // The size is asserted, not just expected, because out[30] below would read past the end of a
    // shorter vector.
    ASSERT_EQ(out.size(), 32u);  // 31 steps and one corrective step
    EXPECT_EQ(out.front(), 695);
    EXPECT_EQ(out[30], 995);
    EXPECT_EQ(out.back(), 1000);
    std::vector<int> even = SlideOutSteps(1000, 300);
    // 300 divides evenly: from 700, thirty moves of 10 reach 1000, so the corrective step is left
    // out.
    ASSERT_EQ(even.size(), 31u);
    EXPECT_EQ(even.back(), 1000);
    std::vector<int> in = SlideInSteps(1000, 305);
    // 62 positions match moves of 5 pixels: 305 / 5 = 61 moves plus the starting position.
    ASSERT_EQ(in.size(), 62u);
    EXPECT_EQ(in.front(), 1000);
    EXPECT_EQ(in.back(), 695);
    EXPECT_EQ(SlideTopOffset(true), 47);
    EXPECT_EQ(SlideTopOffset(false), 54);
}
