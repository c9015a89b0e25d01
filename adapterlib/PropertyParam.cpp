/*
 * Finds a network adapter's class key in the registry, turns the property descriptions under it
 * into records a client can read and edit, writes edited values back, and restarts the device.
 * Locate comes first, because Read and Write both refuse to work without the class key it stores.
 * Read fills m_params and hands out a list of pointers into them; Write uses the same entries to
 * match properties by description. CDevState shares no state with CPropertyParam and takes the
 * driver key as an argument, in the form DriverKey returns.
 */
#include "PropertyParam.h"

#include <setupapi.h>

#include <cstdlib>

namespace pwk {

namespace {

const char kClassRoot[] = "SYSTEM\\CurrentControlSet\\Control\\Class";
const char kNetClass[] = "{4D36E972-E325-11CE-BFC1-08002bE10318}";
constexpr size_t kValueRoom = 50;  // a value is written as exactly 50 bytes

// The text of a string value of at most capacity characters; empty when
// there is none.
std::string ReadValue(HKEY key, const char* name, size_t capacity)
{
    std::string text;
    RegReadText(key, name, capacity, text);
    return text;
}

// Reads the leading digits and ignores what follows: "12 ms" gives 12, and text without digits
// gives 0.
int Decimal(const std::string& s)
{
    return static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
}

}  // namespace

// One property and every text it hands out. The client may edit the value
// text in place; it gets a buffer with room for the 49 characters a value
// can have.
struct CPropertyParam::Param {
    PWKNDIPARAMS record{};
    std::string defaultValue, description, name;
    char value[kValueRoom] = {};
    std::vector<std::unique_ptr<PARAMENUM>> choices;
    std::vector<std::unique_ptr<std::string>> choiceTexts;
    std::vector<void*> choicePointers;

    // The record points into the strings, and assigning a string can move its characters, so this
    // must run after every change to the strings or choices. Read calls it twice for that reason,
    // after the registry values and after Setting.ini.
    void Sync()
    {
        record.defaultValue.text = defaultValue.data();
        record.description.text = description.data();
        record.name.text = name.data();
        record.value.text = value;
        record.choices.reserved = nullptr;
        record.choices.items = choicePointers.empty() ? nullptr : choicePointers.data();
        record.choices.count = static_cast<INT32>(choicePointers.size());
        record.choices.capacity = static_cast<INT32>(choicePointers.capacity());
        record.choices.growBy = 0;
    }
};

CPropertyParam::CPropertyParam()
{
    Sync();
}

// Defined here because unique_ptr can destroy a Param only where the type is complete.
CPropertyParam::~CPropertyParam() = default;

// Rebuilds the pointer array from m_params, since adding or clearing entries leaves the old one
// out of date. The records keep their addresses, as each Param is a separate allocation.
void CPropertyParam::Sync()
{
    m_pointers.clear();
    for (auto& p : m_params)
        m_pointers.push_back(&p->record);
    m_list.reserved = nullptr;
    m_list.items = m_pointers.empty() ? nullptr : m_pointers.data();
    m_list.count = static_cast<INT32>(m_pointers.size());
    m_list.capacity = static_cast<INT32>(m_pointers.capacity());
    m_list.growBy = 0;
}

void CPropertyParam::Clear()
{
    m_params.clear();
    Sync();
}

std::string CPropertyParam::DriverKey() const
{
    // For subkey 0007 this gives the class GUID, a backslash and 0007, the form in which SetupAPI
    // reports a device's driver key. Change compares the two without regard to case.
    return m_subkey.empty() ? std::string() : std::string(kNetClass) + "\\" + m_subkey;
}

DWORD CPropertyParam::Locate(const std::string& guidText)
{
    if (guidText.empty())
        return kInvalidData;
    if (guidText.size() != 38)
        return kBadLength;
    m_guid = Upper(guidText);
    // Forgetting the former adapter before the search makes Read and Write fail with kInvalidData
    // if none is found, instead of working on the old key. The two checks above return earlier and
    // leave the former adapter selected.
    m_classKey.clear();
    m_subkey.clear();
    std::string root = std::string(kClassRoot) + "\\" + kNetClass;
    RegKey cls;
    if (LONG e = cls.Open(HKEY_LOCAL_MACHINE, root))
        return static_cast<DWORD>(e);
    // FindSubkey may walk the key more than once, so the callback stores something only for the
    // match. Subkeys that cannot be opened are passed over.
    bool found = FindSubkey(cls.get(), [&](const char* name) {
        RegKey sub;
        if (sub.Open(cls.get(), name))
            return false;
        if (Upper(ReadValue(sub.get(), "NetCfgInstanceId", 49)) != m_guid)
            return false;
        m_classKey = root + "\\" + name;
        m_subkey = name;
        return true;
    });
    if (found)
        return 0;
    return kInvalidParameter;
}

// Builds the list in two passes, first from the registry, then with the overrides of Setting.ini.
// Records from an earlier Read are destroyed at the start, even when this call then fails, so a
// client must not keep pointers to them.
DWORD CPropertyParam::Read(void** list)
{
    *list = nullptr;
    Clear();
    if (m_guid.empty() || m_classKey.empty())
        return kInvalidData;
    m_paramsKey = m_classKey + "\\Ndi\\params";
    RegKey params;
    if (LONG e = params.Open(HKEY_LOCAL_MACHINE, m_paramsKey))
        return static_cast<DWORD>(e);
    for (DWORD index = 0;; ++index) {
        char subName[50];
        DWORD len = sizeof subName;
        LONG e = RegEnumKeyExA(params.get(), index, subName, &len, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e)
            continue;  // a name too long for the buffer is passed over
        RegKey sub;
        if (sub.Open(params.get(), subName))
            continue;
        auto p = std::make_unique<Param>();
        p->name = subName;
        RegKey cls;
        // The subkey only describes the property; its current value lies in the class key itself,
        // under the subkey's name. If the class key cannot be opened, the half-built list is
        // dropped.
        if (LONG ce = cls.Open(HKEY_LOCAL_MACHINE, m_classKey)) {
            Clear();
            return static_cast<DWORD>(ce);
        }
        std::string current = ReadValue(cls.get(), subName, kValueRoom - 1);
        std::memcpy(p->value, current.data(), current.size());
        for (DWORD v = 0;; ++v) {
            char valueName[30];
            char data[50];
            // RegEnumValueA overwrites both sizes with the lengths it found, so they are set anew
            // in each round.
            DWORD nameLen = sizeof valueName, dataLen = sizeof data - 1, type = 0;
            LONG ve = RegEnumValueA(sub.get(), v, valueName, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                    &dataLen);
            if (ve == ERROR_NO_MORE_ITEMS)
                break;
            if (ve)
                continue;  // too long for the buffers: the next value
            if (type != REG_SZ && type != REG_EXPAND_SZ)
                continue;
            std::string text(data, strnlen(data, dataLen));
            std::string n = valueName;
            if (n == "ParamDesc")
                p->description = text;
            else if (n == "default")
                p->defaultValue = text;
            else if (n == "max")
                p->record.maximum = Decimal(text);
            else if (n == "min")
                p->record.minimum = Decimal(text);
            else if (n == "step")
                p->record.step = Decimal(text);
            else if (n == "LimitText")
                p->record.textLimit = Decimal(text);
            else if (n == "optional")
                p->record.optional = Decimal(text);
            else if (n == "UpperCase")
                p->record.upperCase = Decimal(text);
            else if (n == "type")
                p->record.type = text == "int" ? 0 : text == "dword" ? 1 : text == "enum" ? 2 : text == "edit" ? 3 : 99;
        }
        // Type 2 came from the text "enum", and only such properties get choices. The value name
        // is the number and its data the label: name 3 with data Auto gives value 3 and text Auto.
        if (p->record.type == 2) {
            RegKey choices;
            if (!choices.Open(sub.get(), "enum")) {
                for (DWORD v = 0;; ++v) {
                    char valueName[10];
                    char data[50];
                    DWORD nameLen = sizeof valueName, dataLen = sizeof data - 1, type = 0;
                    LONG ve = RegEnumValueA(choices.get(), v, valueName, &nameLen, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataLen);
                    if (ve == ERROR_NO_MORE_ITEMS)
                        break;
                    if (ve || (type != REG_SZ && type != REG_EXPAND_SZ))
                        continue;
                    auto text = std::make_unique<std::string>(data, strnlen(data, dataLen));
                    auto c = std::make_unique<PARAMENUM>();
                    c->text.text = text->data();
                    c->value = Decimal(valueName);
                    p->choicePointers.push_back(c.get());
                    p->choices.push_back(std::move(c));
                    p->choiceTexts.push_back(std::move(text));
                }
            }
        }
        p->Sync();
        m_params.push_back(std::move(p));
    }
    // "Setting.ini" beside the program overrides descriptions and shows
    std::string ini = ProgramFolder() + "Setting.ini";
    for (auto& p : m_params) {
        char buf[50] = {};
        GetPrivateProfileStringA(p->name.c_str(), "Desc", p->description.c_str(), buf, sizeof buf, ini.c_str());
        p->description = buf;
        char show[50] = {};
        GetPrivateProfileStringA(p->name.c_str(), "Show", "", show, sizeof show, ini.c_str());
        // Show is looked up in the property's own section, then in the section "default", and
        // otherwise keeps the record's number. If a property has no Show and the default section
        // says 1, the result is 1.
        if (!*show)
            GetPrivateProfileStringA("default", "Show", std::to_string(p->record.show).c_str(), show, sizeof show,
                                     ini.c_str());
        p->record.show = Decimal(show);
        p->Sync();
    }
    Sync();
    *list = &m_list;
    return 0;
}

DWORD CPropertyParam::WriteOne(PWKNDIPARAMS& p)
{
    const char* nameText = p.name.text;
    const char* valueText = p.value.text ? p.value.text : "";
    std::string name = nameText ? std::string(nameText, strnlen(nameText, 50)) : std::string();
    // The count stops at 50, so 49 characters pass and leave room for the terminator, while a text
    // with no terminator in the first 50 is refused.
    size_t length = strnlen(valueText, kValueRoom);
    if (length >= kValueRoom)
        return kBadLength;  // would not fit the 50-byte value
    // only the adapter's own advanced properties are written
    RegKey check;
    // The name becomes part of a registry path. An empty one would open params itself, and one
    // such as Speed\enum would reach a nested key, so both are refused before the lookup.
    if (name.empty() || name.find('\\') != std::string::npos ||
        check.Open(HKEY_LOCAL_MACHINE, m_classKey + "\\Ndi\\params\\" + name))
        return kInvalidParameter;
    RegKey cls;
    if (LONG e = cls.Open(HKEY_LOCAL_MACHINE, m_classKey, KEY_SET_VALUE))
        return static_cast<DWORD>(e);
    // Zero bytes fill the rest of the value: 1500 is stored as 4 characters and 46 zeros. Read
    // asks for 49 characters, for which RegReadText provides exactly these 50 bytes.
    BYTE data[kValueRoom] = {};
    std::memcpy(data, valueText, length);
    if (name == "NetworkAddress" && length)
        RegDeleteValueA(cls.get(), name.c_str());
    return static_cast<DWORD>(RegSetValueExA(cls.get(), name.c_str(), 0, REG_SZ, data, kValueRoom));
}

// Writes in list order and stops at the first error, so entries before the failing one are already
// in the registry.
DWORD CPropertyParam::Write(const PWKLIST* list)
{
    if (!list || list->count <= 0 || !list->items)
        return kInvalidParameter;
    if (m_classKey.empty())
        return kInvalidData;
    for (INT32 k = 0; k < list->count; ++k) {
        auto* p = static_cast<PWKNDIPARAMS*>(list->items[k]);
        if (!p)
            continue;
        if (!p->selectByName) {
            const char* d = p->description.text;
            std::string desc = d ? std::string(d, strnlen(d, 256)) : std::string();
            Param* mine = nullptr;
            for (auto& q : m_params)
                if (q->description == desc) {
                    mine = q.get();
                    break;
                }
            if (!mine)
                continue;  // no property of that description: skipped
            // From here the client's record points at the name held in m_params, which lasts only
            // until the next Read.
            p->name.text = mine->name.data();
        }
        if (DWORD e = WriteOne(*p))
            return e;
    }
    return 0;
}

// ---- CDevState

bool CDevState::Change(DWORD state, const std::string& driverKey)
{
    GUID cls;
    DWORD count = 0;
    if (!SetupDiClassGuidsFromNameA("Net", &cls, 1, &count) || count < 1)
        return false;
    HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    // among devices of the driver, the one bound to the selected adapter's class key
    int chosen = -1, first = -1;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &dev); ++index) {
        char service[41] = {};  // 40 bytes of name, always terminated
        if (!SetupDiGetDeviceRegistryPropertyA(set, &dev, SPDRP_SERVICE, nullptr, reinterpret_cast<BYTE*>(service), 40,
                                               nullptr))
            continue;
        if (m_service != service)
            continue;
        // Kept as the fallback when no driver key matches. If devices 2 and 5 run the service and
        // only 5 has the key, first is 2 and chosen becomes 5.
        if (first < 0)
            first = static_cast<int>(index);
        char driver[256] = {};
        if (!driverKey.empty() &&
            SetupDiGetDeviceRegistryPropertyA(set, &dev, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                              sizeof driver - 1, nullptr) &&
            EqualNoCase(driver, driverKey)) {
            chosen = static_cast<int>(index);
            break;
        }
    }
    if (chosen < 0)
        chosen = first;
    bool ok = false;
    // The loop leaves dev at the device it looked at last, so the chosen one is fetched again by
    // index.
    if (chosen >= 0 && SetupDiEnumDeviceInfo(set, static_cast<DWORD>(chosen), &dev)) {
        SP_PROPCHANGE_PARAMS params{};
        params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
        params.StateChange = state;
        params.Scope = DICS_FLAG_CONFIGSPECIFIC;
        params.HwProfile = 0;
        // The parameters must be attached to the device before the class installer runs, since it
        // takes the requested state from them.
        ok = SetupDiSetClassInstallParamsA(set, &dev, &params.ClassInstallHeader, sizeof params) &&
             SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &dev);
    }
    SetupDiDestroyDeviceInfoList(set);
    return ok;
}

// The result of the disable step is not looked at, so enabling is tried in any case and its
// outcome alone is returned.
bool CDevState::Restart(const std::string& service, const std::string& driverKey)
{
    if (service.empty())
        return false;
    m_service = service;
    Change(DICS_DISABLE, driverKey);
    return Change(DICS_ENABLE, driverKey);
}

}  // namespace pwk
