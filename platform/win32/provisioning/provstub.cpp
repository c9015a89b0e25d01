/*
 * Serves an in-process COM class whose wireless provisioning object records CreateProfile calls
 * and answers them with scripted statuses. Once the DLL is registered, a client creates the class
 * through COM (DllGetClassObject, then Factory, then Provisioning), and the ProvStub_ functions
 * set the script and read the calls back. Both sides meet in g_calls and g_script, guarded by
 * g_lock, so they have to use the same loaded copy of the DLL in one process.
 */
#include "provstub.h"

#include <objbase.h>
#include <oleauto.h>
#include <netprov.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

const CLSID kClsid = {0x2AA2B5FE, 0xB846, 0x4D07, {0x81, 0x0C, 0xB2, 0x1E, 0xE4, 0x53, 0x20, 0xE3}};
const IID kIid = {0xC96FBD51, 0x24DD, 0x11D8, {0x89, 0xFB, 0x00, 0x90, 0x4B, 0x2E, 0xA9, 0xC6}};
// Must name the same class as kClsid: registration writes this text, while DllGetClassObject
// compares the binary form and answers a mismatch with CLASS_E_CLASSNOTAVAILABLE.
const char kClsidText[] = "{2AA2B5FE-B846-4D07-810C-B21EE45320E3}";

struct Call {
    std::string xml;
    GUID adapter;
    ULONG status;
};

std::mutex g_lock;
std::vector<Call> g_calls;
std::vector<ULONG> g_script;
size_t g_scriptNext = 0;
LONG g_objects = 0;
HMODULE g_module = nullptr;

std::string Utf8(BSTR text)
{
    if (!text)
        return {};
    // The first call sizes, the second converts. SysStringLen leaves out the terminator, so
    // embedded zeros survive; a character such as U+00E9 grows from one unit to two bytes.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(SysStringLen(text)), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(SysStringLen(text)), out.data(), n, nullptr, nullptr);
    return out;
}

class Provisioning : public IProvisioningProfileWireless {
public:
    Provisioning() { InterlockedIncrement(&g_objects); }
    virtual ~Provisioning() { InterlockedDecrement(&g_objects); }

    HRESULT WINAPI QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIid)) {
            *out = static_cast<IProvisioningProfileWireless*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    ULONG WINAPI Release() override
    {
        const LONG n = InterlockedDecrement(&m_refs);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }

    HRESULT WINAPI CreateProfile(BSTR wireless, BSTR, GUID* adapter, ULONG* status) override
    {
        // Calls refused here are not recorded and use up no scripted status.
        if (!wireless || !adapter || !status)
            return E_POINTER;
        std::lock_guard<std::mutex> g(g_lock);
        // Past the end of the script the answer is 0: with a script of {5}, the first call gets 5
        // and later ones 0. The method returns S_OK either way; the outcome travels in status.
        const ULONG answer = g_scriptNext < g_script.size() ? g_script[g_scriptNext++] : 0;
        g_calls.push_back(Call{Utf8(wireless), *adapter, answer});
        *status = answer;
        return S_OK;
    }

private:
    LONG m_refs = 1;
};

class Factory : public IClassFactory {
public:
    HRESULT WINAPI QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return 2; }   // a static object
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI CreateInstance(IUnknown* outer, REFIID riid, void** out) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The new object starts with one reference. If QueryInterface succeeds it has two, and
        // Release leaves the caller's one; if it fails, Release brings the count to zero and
        // deletes the object.
        auto* p = new Provisioning;
        const HRESULT hr = p->QueryInterface(riid, out);
        p->Release();
        return hr;
    }
    HRESULT WINAPI LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

HRESULT SetKey(const std::string& path, const char* name, const std::string& value)
{
    HKEY key;
    LONG r = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(r);
    // A null name sets the key's default value. The size of a REG_SZ includes the terminator.
    r = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return HRESULT_FROM_WIN32(r);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Kept for DllRegisterServer: GetModuleFileNameA with a null module would give the
        // program's path, not the DLL's.
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out)
{
    if (!IsEqualCLSID(clsid, kClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}

HRESULT WINAPI DllCanUnloadNow(void)
{
    // A live Provisioning object runs code in this DLL, which therefore has to stay loaded until
    // the object is released.
    return g_objects == 0 ? S_OK : S_FALSE;
}

HRESULT WINAPI DllRegisterServer(void)
{
    char path[MAX_PATH];
    if (!GetModuleFileNameA(g_module, path, MAX_PATH))
        return HRESULT_FROM_WIN32(GetLastError());
    const std::string key = std::string("CLSID\\") + kClsidText + "\\InprocServer32";
    HRESULT hr = SetKey(key, nullptr, path);
    // "Both" lets COM create the object directly in either kind of apartment, so calls may come
    // from several threads.
    if (SUCCEEDED(hr))
        hr = SetKey(key, "ThreadingModel", "Both");
    return hr;
}

HRESULT WINAPI DllUnregisterServer(void)
{
    const std::string key = std::string("CLSID\\") + kClsidText;
    // The subkey goes first, because RegDeleteKeyA does not delete a key that has subkeys. A class
    // key already gone counts as success, so unregistering can be repeated.
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str());
    const LONG r = RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(r);
}

void __cdecl ProvStub_Reset(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.clear();
    g_script.clear();
    g_scriptNext = 0;
}

void __cdecl ProvStub_ScriptStatuses(const ULONG* statuses, int count)
{
    std::lock_guard<std::mutex> g(g_lock);
    // A count of zero or less empties the script. The recorded calls are kept.
    g_script.assign(statuses, statuses + (count > 0 ? count : 0));
    g_scriptNext = 0;
}

int __cdecl ProvStub_CallCount(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    return static_cast<int>(g_calls.size());
}

int __cdecl ProvStub_GetCall(int i, char* xml, int size, GUID* adapter, ULONG* status)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (i < 0 || static_cast<size_t>(i) >= g_calls.size())
        return -1;
    const Call& c = g_calls[static_cast<size_t>(i)];
    if (xml && size > 0) {
        // One byte is held back for the terminator: with size 4, a text of 10 bytes is cut to 3.
        // The function still returns 10, by which the caller can notice the cut.
        const size_t n = c.xml.size() < static_cast<size_t>(size - 1) ? c.xml.size() : static_cast<size_t>(size - 1);
        memcpy(xml, c.xml.data(), n);
        xml[n] = '\0';
    }
    if (adapter)
        *adapter = c.adapter;
    if (status)
        *status = c.status;
    return static_cast<int>(c.xml.size());
}

HRESULT __cdecl ProvStub_Register(void)
{
    return DllRegisterServer();
}

}  // extern "C"
