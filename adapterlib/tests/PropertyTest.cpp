// Advanced properties: PWK_GetProperty reads the adapter's Ndi\params,
// PWK_SetProperty writes values and restarts the (simulated) device.
#include "PwkClient.h"

namespace {

// Gives the adapter four properties, one for each type case: edit, enum, int and a type word the
// library does not know. The helpers check results from outside: RegValue reads the registry and
// Restarted the simulator's log, so a test need not rely on what SetProperty returns.
class PropertyTest : public PwkTest {
protected:
    void SetUp() override
    {
        PwkTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only. Without this check
        // the lines below could dereference a null classKey.
        if (HasFatalFailure())
            return;
        // The file lies beside the test program and outlives a test, so one left by WriteSettings
        // would change the descriptions and Show values that the next test reads.
        DeleteFileA((ProgramFolder() + "Setting.ini").c_str());
        auto& k = *classKey;
        k.SetString("Ndi\\params\\NetworkAddress", "ParamDesc", "Network Address");
        k.SetString("Ndi\\params\\NetworkAddress", "type", "edit");
        k.SetString("Ndi\\params\\NetworkAddress", "default", "");
        k.SetString("Ndi\\params\\NetworkAddress", "LimitText", "12");
        k.SetString("Ndi\\params\\NetworkAddress", "UpperCase", "1");
        k.SetString("Ndi\\params\\NetworkAddress", "optional", "1");
        k.SetString("Ndi\\params\\PowerSave", "ParamDesc", "Power Save");
        k.SetString("Ndi\\params\\PowerSave", "type", "enum");
        k.SetString("Ndi\\params\\PowerSave", "default", "1");
        k.SetString("Ndi\\params\\PowerSave\\enum", "0", "Disabled");
        k.SetString("Ndi\\params\\PowerSave\\enum", "1", "Enabled");
        k.SetString("Ndi\\params\\TxPower", "ParamDesc", "Transmit Power");
        k.SetString("Ndi\\params\\TxPower", "type", "int");
        k.SetString("Ndi\\params\\TxPower", "min", "0");
        k.SetString("Ndi\\params\\TxPower", "max", "100");
        k.SetString("Ndi\\params\\TxPower", "step", "5");
        k.SetString("Ndi\\params\\TxPower", "base", "10");  // not one the library reads
        k.SetString("Ndi\\params\\Wide", "ParamDesc", "Wide Channel");
        k.SetString("Ndi\\params\\Wide", "type", "long");
        // An empty subkey means the adapter's own key, which holds the current values.
        // NetworkAddress and Wide get none there.
        k.SetString("", "PowerSave", "1");
        k.SetString("", "TxPower", "80");
        Select(true);
    }
    PWKLIST* Get()
    {
        // Starts non-null, so a null result can only have been written by the library.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(0u, pwk.GetProperty(&out));
        return static_cast<PWKLIST*>(out);
    }
    // Returns the record inside the list, not a copy, so an edit through the pointer is part of
    // what SetProperty(list) receives. A null list or an unlisted name gives null.
    static PWKNDIPARAMS* Find(PWKLIST* list, const char* name)
    {
        for (INT32 k = 0; list && k < list->count; ++k) {
            auto* p = static_cast<PWKNDIPARAMS*>(list->items[k]);
            if (std::strcmp(p->name.text, name) == 0)
                return p;
        }
        return nullptr;
    }
    // Reads a value of the adapter's own key; size receives the stored byte count, not the text
    // length. The text is cut at the first NUL, so "0" stored as 50 bytes still comes back as one
    // character.
    std::string RegValue(const char* name, DWORD* size = nullptr, DWORD* type = nullptr)
    {
        HKEY k = classKey->Open(KEY_READ);
        char buf[128] = {};
        DWORD n = sizeof buf, t = 0;
        LONG e = RegQueryValueExA(k, name, nullptr, &t, reinterpret_cast<BYTE*>(buf), &n);
        RegCloseKey(k);
        if (size)
            *size = n;
        if (type)
            *type = t;
        return e ? "<missing>" : std::string(buf, strnlen(buf, n));
    }
    bool Restarted()
    {
        // The first call passes no buffer and only asks for the length; the second fills the
        // string.
        std::string log(sim.GetLog(nullptr, 0), '\0');
        sim.GetLog(log.data(), static_cast<DWORD>(log.size()));
        // Both entries must carry this test's hardware id, and the first disable must precede the
        // first enable: either one alone is no restart.
        size_t disable = log.find("SetupDiCallClassInstaller disable " + hardwareId);
        size_t enable = log.find("SetupDiCallClassInstaller enable " + hardwareId);
        return disable != std::string::npos && enable != std::string::npos && disable < enable;
    }
    void WriteSettings(const char* text)
    {
        HANDLE f = CreateFileA((ProgramFolder() + "Setting.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                               nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, f);
        DWORD n = 0;
        WriteFile(f, text, static_cast<DWORD>(std::strlen(text)), &n, nullptr);
        CloseHandle(f);
    }
};

TEST_F(PropertyTest, ListedWithTypesRangesChoicesAndSettings)
{
    // Three cases for Show: PowerSave has its own 2, TxPower has an empty one, and NetworkAddress
    // has no section at all, so the last two take 1 from [default].
    WriteSettings("[default]\r\nShow=1\r\n[PowerSave]\r\nDesc=Power saving\r\nShow=2\r\n[TxPower]\r\nShow=\r\n");
    PWKLIST* list = Get();
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(4, list->count);
    PWKNDIPARAMS* addr = Find(list, "NetworkAddress");
    PWKNDIPARAMS* power = Find(list, "PowerSave");
    PWKNDIPARAMS* tx = Find(list, "TxPower");
    PWKNDIPARAMS* wide = Find(list, "Wide");
    ASSERT_TRUE(addr && power && tx && wide);
    // The type word is reported as a number: edit is 3, enum 2, int 0, and an unknown word 99.
    EXPECT_EQ(3, addr->type);
    EXPECT_EQ(12, addr->textLimit);
    EXPECT_EQ(1, addr->upperCase);
    EXPECT_EQ(1, addr->optional);
    EXPECT_STREQ("", addr->value.text);
    EXPECT_EQ(1, addr->show) << "from the default section";
    EXPECT_STREQ("Network Address", addr->description.text);

    EXPECT_EQ(2, power->type);
    EXPECT_STREQ("Power saving", power->description.text);
    EXPECT_EQ(2, power->show);
    EXPECT_STREQ("1", power->defaultValue.text);
    EXPECT_STREQ("1", power->value.text);
    // Each value under the enum subkey is one choice: its name gives the number and its data the
    // text, so "0" with "Disabled" becomes value 0.
    ASSERT_EQ(2, power->choices.count);
    auto* c0 = static_cast<PARAMENUM*>(power->choices.items[0]);
    auto* c1 = static_cast<PARAMENUM*>(power->choices.items[1]);
    EXPECT_EQ(0, c0->value);
    EXPECT_STREQ("Disabled", c0->text.text);
    EXPECT_EQ(1, c1->value);
    EXPECT_STREQ("Enabled", c1->text.text);

    EXPECT_EQ(0, tx->type);
    EXPECT_EQ(0, tx->minimum);
    EXPECT_EQ(100, tx->maximum);
    EXPECT_EQ(5, tx->step);
    EXPECT_STREQ("80", tx->value.text);
    EXPECT_EQ(1, tx->show) << "an empty Show falls back to the default section";
    EXPECT_EQ(99, wide->type) << "\"long\" is no known type word";
}

TEST_F(PropertyTest, WithoutSettingsFileDescriptionsStayAndShowIsZero)
{
    PWKLIST* list = Get();
    PWKNDIPARAMS* power = Find(list, "PowerSave");
    ASSERT_NE(nullptr, power);
    EXPECT_STREQ("Power Save", power->description.text);
    EXPECT_EQ(0, power->show);
}

TEST_F(PropertyTest, WritingRestartsTheAdapterAndReinitialises)
{
    PWKLIST* list = Get();
    PWKNDIPARAMS* addr = Find(list, "NetworkAddress");
    ASSERT_NE(nullptr, addr);
    std::strcpy(addr->value.text, "001122334455");  // edited in place, as clients do
    // Makes SetProperty look this record up by its name. The PowerSave record below leaves the
    // flag alone and is found by its description, so one call covers both ways.
    addr->selectByName = 1;
    PWKNDIPARAMS* power = Find(list, "PowerSave");
    std::strcpy(power->value.text, "0");  // by its description
    // Taken before the write, so opens made while SetUp selected the adapter do not count.
    DWORD opens = sim.CallCount("WlanOpenHandle");
    ASSERT_EQ(0u, pwk.SetProperty(list));
    DWORD size = 0, type = 0;
    // The twelve digits need 13 bytes with their terminator and "0" needs 2, yet both values are
    // stored with the same fixed size.
    EXPECT_EQ("001122334455", RegValue("NetworkAddress", &size, &type));
    EXPECT_EQ(50u, size) << "written as 50 bytes";
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ("0", RegValue("PowerSave", &size));
    EXPECT_EQ(50u, size);
    EXPECT_TRUE(Restarted());
    EXPECT_GT(sim.CallCount("WlanOpenHandle"), opens) << "the library opened the adapter again";
    char version[16] = {};
    PWKDATA d{PWK_DATA_DRIVER_VERSION, sizeof version, version};
    EXPECT_EQ(0u, pwk.GetData(&d)) << "the adapter is selected again";
}

TEST_F(PropertyTest, UnknownDescriptionIsSkippedAndTheAdapterStillRestarts)
{
    Get();
    // Built by the client instead of taken from the list. The zeroed selectByName means lookup by
    // description, where no match is skipped with result 0; an unusable name is refused with 87 in
    // the next test.
    PWKNDIPARAMS mine{};
    char desc[] = "No Such Property";
    char value[] = "1";
    mine.description.text = desc;
    mine.value.text = value;
    void* items[] = {&mine};
    PWKLIST list{nullptr, items, 1, 1, 0};
    ASSERT_EQ(0u, pwk.SetProperty(&list));
    EXPECT_TRUE(Restarted());
}

TEST_F(PropertyTest, RefusedWritesRestartNothing)
{
    PWKLIST empty{nullptr, nullptr, 0, 0, 0};
    EXPECT_EQ(87u, pwk.SetProperty(&empty));
    EXPECT_EQ(87u, pwk.SetProperty(nullptr));

    Get();
    PWKNDIPARAMS foreign{};
    // This value does exist in the adapter's key but has no entry under Ndi\params. Overwriting it
    // would cut the link between the registry entry and the interface GUID.
    char name[] = "NetCfgInstanceId";
    char value[] = "{00000000-0000-0000-0000-000000000000}";
    foreign.name.text = name;
    foreign.value.text = value;
    foreign.selectByName = 1;
    void* items[] = {&foreign};
    PWKLIST list{nullptr, items, 1, 1, 0};
    EXPECT_EQ(87u, pwk.SetProperty(&list)) << "only the adapter's own properties are written";
    EXPECT_EQ(guidText, RegValue("NetCfgInstanceId"));

    // The path leads to a key that exists below Ndi\params, so checking for existence alone would
    // accept it. The list points at the same record, so changing the record changes the request.
    char nested[] = "PowerSave\\enum";
    foreign.name.text = nested;
    EXPECT_EQ(87u, pwk.SetProperty(&list)) << "a name is one value, not a path";

    char tx[] = "TxPower";
    // Fifty digits and the terminator make 51 bytes, one more than the stored size.
    std::string tooLong(50, '9');
    foreign.name.text = tx;
    foreign.value.text = tooLong.data();
    EXPECT_EQ(24u, pwk.SetProperty(&list)) << "a value that does not fit 50 bytes";
    EXPECT_EQ("80", RegValue("TxPower"));
    // Checked once at the end, so it covers every refusal above.
    EXPECT_FALSE(Restarted());
}

TEST_F(PropertyTest, TheSelectedAdapterMustBeFound)
{
    // Destroying the fixture object deletes the whole registry entry; the reset in TearDown then
    // finds nothing to do.
    classKey.reset();  // the adapter stays selected, its class entry is gone
    // The junk pointer must be replaced by null on failure too, so that a client cannot walk a
    // list that was never made.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(87u, pwk.GetProperty(&out));
    EXPECT_EQ(nullptr, out);
}

}  // namespace
