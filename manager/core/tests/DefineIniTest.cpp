/*
 * Checks how CDefineIni looks up replacement texts in the [DATA] section and settings in the
 * [PARA] section of define.ini, and what it returns when an entry is absent. Each test sets up a
 * TestDir first and writes the file before it constructs the object. That order matters for the
 * flags, which are checked straight after construction, with no call in between. Texts are looked
 * up at each call instead.
 */
#include "core/DefineIni.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <string>

TEST(CDefineIni, WithoutAFileEveryTextIsItsDefault)
{
    TestDir dir;
    CDefineIni texts;
    // The built-in text serves as both key and default, so an untranslated text comes back as it
    // is.
    EXPECT_STREQ(texts.GetText("Connect", "Connect"), "Connect");
    EXPECT_STREQ(texts.GetText("Connect"), "");
    EXPECT_STREQ(texts.GetPara("VEXAMODE", "x"), "x");
    EXPECT_STREQ(texts.GetText(nullptr, "fallback"), "fallback");
}

TEST(CDefineIni, DataEntriesReplaceTexts)
{
    TestDir dir;
    // The whole message is the key, blanks, comma and full stop included, so changing its wording
    // in the program would lose the translation.
    const char* message = "Wireless Adapter not found, please insert adapter now.";
    dir.Write("define.ini", std::string("[DATA]\r\n") + message + "=Adapter fehlt.\r\nConnect=Verbinden\r\n");
    CDefineIni texts;
    EXPECT_STREQ(texts.GetText(message, message), "Adapter fehlt.");
    EXPECT_STREQ(texts.GetText("Connect", "Connect"), "Verbinden");
    EXPECT_STREQ(texts.GetText("Refresh", "Refresh"), "Refresh");
    EXPECT_STREQ(texts.GetPara("Connect", "none"), "none");  // another section

    // Texts are read on every call: a changed file shows at once.
    WritePrivateProfileStringA("DATA", "Connect", "Go", ".\\define.ini");
    EXPECT_STREQ(texts.GetText("Connect", "Connect"), "Go");
}

TEST(CDefineIni, LongTextsAreCutTo511Characters)
{
    TestDir dir;
    // 511 characters and the closing zero make 512 bytes.
    std::string text(600, 'w');
    dir.Write("define.ini", "[DATA]\r\nKey=" + text + "\r\n[PARA]\r\nP=" + text + "\r\n");
    CDefineIni texts;
    EXPECT_EQ(std::string(texts.GetText("Key", "")), std::string(511, 'w'));
    EXPECT_EQ(std::string(texts.GetPara("P")), std::string(511, 'w'));
    // "Other" is not in the file, so this shows that the caller's default is cut to the same
    // length.
    EXPECT_EQ(std::string(texts.GetText("Other", text.c_str())), std::string(511, 'w'));
}

TEST(CDefineIni, ParaFlags)
{
    // Rows with an empty body pin the default. The words are matched with case, and a word that
    // doesn't match leaves the default: "On" keeps APCHANNEL at 0, and "off" keeps VEXAMODE at 1.
    struct Case {
        const char* para;  // body of [PARA]
        int CDefineIni::*flag;
        int want;
    } cases[] = {
        {"", &CDefineIni::m_bCustomerOEM, 0},
        {"CUSTOMER=OEM", &CDefineIni::m_bCustomerOEM, 1},
        {"CUSTOMER=oem", &CDefineIni::m_bCustomerOEM, 0},
        {"APCHANNEL=ON", &CDefineIni::m_bApChannel, 1},
        {"APCHANNEL=On", &CDefineIni::m_bApChannel, 0},
        {"FIRSTSCAN=ON", &CDefineIni::m_bFirstScan, 1},
        {"AUTOSCAN=ON", &CDefineIni::m_bAutoScan, 1},
        {"AUTOSCAN=YES", &CDefineIni::m_bAutoScan, 0},
        {"", &CDefineIni::m_bVexaMode, 1},
        {"VEXAMODE=off", &CDefineIni::m_bVexaMode, 1},
        {"VEXAMODE=OFF", &CDefineIni::m_bVexaMode, 0},
        {"", &CDefineIni::m_bRealSoundOut, 1},
        {"REALSOUNDOUT=OFF", &CDefineIni::m_bRealSoundOut, 0},
        {"ESDTESTMODE=ON", &CDefineIni::m_bEsdTestMode, 1},
        {"", &CDefineIni::m_bEsdTestMode, 0},
        {"SENDFIXQUERY=ON", &CDefineIni::m_bSendFixQuery, 1},
        {"", &CDefineIni::m_bSendFixFind, 1},
        {"SENDFIXFIND=OFF", &CDefineIni::m_bSendFixFind, 0},
        {"QUERYCHECK=ON", &CDefineIni::m_bQueryCheck, 1},
        {"", &CDefineIni::m_bQueryCheck, 0},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps the previous case's line from counting.
        TestDir dir;
        dir.Write("define.ini", std::string("[PARA]\r\n") + c.para + "\r\n");
        CDefineIni texts;
        EXPECT_EQ(texts.*(c.flag), c.want) << "[PARA] " << c.para;
    }
}
