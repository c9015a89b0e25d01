/*
 * Plays a scripted INetCfg in memory and logs the calls made on it. Reset loads a Script into
 * globals shared by the objects; Create then hands out a Configuration, from which the caller gets
 * the write lock through QueryInterface and a ClassSetup through QueryNetCfgClass. ClassSetup
 * passes Install back to its Configuration, and what that adds to g_installed is found by later
 * FindComponent calls. g_lock is not recursive and Log takes it, so a method has to log before it
 * locks g_lock itself.
 */
#include "netcfgstandin.h"

#include <algorithm>
#include <mutex>

namespace netcfgstandin {
namespace {

std::mutex g_lock;
Script g_script;
std::vector<std::string> g_calls;
std::vector<std::wstring> g_installed;
// Index of the next entry of applyResults; only an Apply that passes its checks advances it.
size_t g_applies = 0;
// Counts objects not yet destroyed. Reset leaves it alone, so an object kept from an earlier test
// still shows in LiveObjects.
long g_live = 0;
bool g_writeLocked = false;

// Keeps log lines plain ASCII: a code unit of 128 or more becomes one question mark, so the length
// stays the same.
std::string Narrow(LPCWSTR text)
{
    if (!text)
        return "(null)";
    std::string out;
    for (; *text; ++text)
        out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

void Log(const std::string& line)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.push_back(line);
}

// Uses CoTaskMemAlloc because a COM caller frees returned strings with CoTaskMemFree. The extra
// element is the terminator: two characters take (2 + 1) * 2 = 6 bytes. Null when the allocation
// fails.
LPWSTR TaskCopy(const std::wstring& text)
{
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (out)
        lstrcpyW(out, text.c_str());
    return out;
}

// Reference counting shared by every object of the stand-in.
template <class Interface>
class Object : public Interface {
public:
    Object() { InterlockedIncrement(&g_live); }
    // Virtual so that "delete this" in Release also runs the derived destructors, which give back
    // the write lock or the owner's reference.
    virtual ~Object() { InterlockedDecrement(&g_live); }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

private:
    LONG refs_ = 1;
};

class Component : public Object<INetCfgComponent> {
public:
    explicit Component(std::wstring id) : id_(std::move(id)) {}
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* out) override { return Text(out); }
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHelpText(LPWSTR* out) override { return Text(out); }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* out) override { return Text(out); }
    HRESULT STDMETHODCALLTYPE GetCharacteristics(LPDWORD out) override
    {
        if (!out)
            return E_POINTER;
        *out = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInstanceGuid(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPnpDevNodeId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassGuid(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBindName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDeviceStatus(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenParamKey(HKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RaisePropertyUi(HWND, DWORD, IUnknown*) override { return E_NOTIMPL; }

private:
    HRESULT Text(LPWSTR* out)
    {
        if (!out)
            return E_POINTER;
        *out = TaskCopy(id_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    std::wstring id_;
};

class Configuration;

class ClassSetup : public Object<INetCfgClassSetup> {
public:
    explicit ClassSetup(Configuration* owner) : owner_(owner) {}
    ~ClassSetup() override;
    HRESULT STDMETHODCALLTYPE SelectAndInstall(HWND, OBO_TOKEN*, INetCfgComponent**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Install(LPCWSTR id, OBO_TOKEN* obo, DWORD flags, DWORD build, LPCWSTR answerFile,
                                      LPCWSTR answerSections, INetCfgComponent** out) override;
    HRESULT STDMETHODCALLTYPE DeInstall(INetCfgComponent*, OBO_TOKEN*, LPWSTR*) override { return E_NOTIMPL; }

private:
    Configuration* owner_;  // one reference, taken in QueryNetCfgClass
};

// Keeps two independent states, initialized and holding the write lock. Apply needs both,
// FindComponent and QueryNetCfgClass need the first, and InstallComponent checks only the second.
class Configuration : public Object<INetCfg>, public INetCfgLock {
public:
    ~Configuration() override
    {
        // A Configuration dropped without ReleaseWriteLock gives the lock back here, so that it
        // does not block the next one.
        if (holdsLock_) {
            std::lock_guard<std::mutex> guard(g_lock);
            g_writeLocked = false;
        }
    }

    // Both interfaces share one reference count.
    ULONG STDMETHODCALLTYPE AddRef() override { return Object<INetCfg>::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Object<INetCfg>::Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        // INetCfgLock is a second base with its own vtable pointer, so it needs its own cast.
        // IUnknown goes to the base class and so yields the same pointer whichever interface was
        // asked.
        if (out && IsEqualIID(riid, __uuidof(INetCfgLock))) {
            *out = static_cast<INetCfgLock*>(this);
            AddRef();
            return S_OK;
        }
        return Object<INetCfg>::QueryInterface(riid, out);
    }

    HRESULT STDMETHODCALLTYPE Initialize(PVOID) override
    {
        Log("Initialize");
        if (initialized_)
            return NETCFG_E_ALREADY_INITIALIZED;
        // A scripted failure leaves the object uninitialized, so a later FindComponent answers
        // NETCFG_E_NOT_INITIALIZED.
        if (FAILED(g_script.initializeResult))
            return g_script.initializeResult;
        initialized_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Uninitialize() override
    {
        Log("Uninitialize");
        if (!initialized_)
            return NETCFG_E_NOT_INITIALIZED;
        initialized_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Apply() override
    {
        Log("Apply");
        if (!initialized_)
            return NETCFG_E_NOT_INITIALIZED;
        if (!holdsLock_)
            return NETCFG_E_NO_WRITE_LOCK;
        std::lock_guard<std::mutex> guard(g_lock);
        // With applyResults of {E_FAIL}, the first Apply answers E_FAIL and the second S_OK. Calls
        // refused above use up no entry.
        const HRESULT r = g_applies < g_script.applyResults.size() ? g_script.applyResults[g_applies] : S_OK;
        ++g_applies;
        return r;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumComponents(const GUID*, IEnumNetCfgComponent**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindComponent(LPCWSTR id, INetCfgComponent** out) override
    {
        Log("FindComponent " + Narrow(id));
        if (out)
            *out = nullptr;
        if (!initialized_)
            return NETCFG_E_NOT_INITIALIZED;
        if (!id)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(g_lock);
        for (const std::wstring& c : g_installed) {
            // Ids match regardless of case; the component handed out carries the spelling in
            // g_installed.
            if (lstrcmpiW(c.c_str(), id) == 0) {
                if (out)
                    *out = new Component(c);
                return S_OK;
            }
        }
        // S_FALSE is a success code, so SUCCEEDED does not tell absent from found; callers have to
        // compare with S_OK.
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE QueryNetCfgClass(const GUID* setupClass, REFIID riid, void** out) override
    {
        Log("QueryNetCfgClass");
        if (!out || !setupClass)
            return E_POINTER;
        *out = nullptr;
        if (!initialized_)
            return NETCFG_E_NOT_INITIALIZED;
        if (FAILED(g_script.classResult))
            return g_script.classResult;
        if (!IsEqualIID(riid, __uuidof(INetCfgClassSetup)))
            return E_NOINTERFACE;
        class_ = *setupClass;
        AddRef();  // the class setup keeps its configuration
        *out = static_cast<INetCfgClassSetup*>(new ClassSetup(this));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AcquireWriteLock(DWORD timeout, LPCWSTR client, LPWSTR* holder) override
    {
        Log("AcquireWriteLock " + std::to_string(timeout) + " " + Narrow(client));
        if (holder)
            *holder = nullptr;
        std::lock_guard<std::mutex> guard(g_lock);
        // The timeout is only logged: a held lock is refused at once, even to the Configuration
        // that holds it. A scripted lockHolder refuses every request, whatever g_writeLocked says.
        if (!g_script.lockHolder.empty() || g_writeLocked) {
            if (holder)
                *holder = TaskCopy(g_script.lockHolder.empty() ? L"another client" : g_script.lockHolder);
            return S_FALSE;
        }
        g_writeLocked = holdsLock_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseWriteLock() override
    {
        Log("ReleaseWriteLock");
        // Only the Configuration that took the lock can release it; another one gets E_UNEXPECTED
        // and the flag stays set.
        if (!holdsLock_)
            return E_UNEXPECTED;
        std::lock_guard<std::mutex> guard(g_lock);
        g_writeLocked = holdsLock_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsWriteLocked(LPWSTR* holder) override
    {
        if (holder)
            *holder = nullptr;
        return g_writeLocked ? S_OK : S_FALSE;
    }

    // Does the work of ClassSetup::Install here because holding the write lock is a state of the
    // Configuration. A refused or failed install leaves g_installed as it was.
    HRESULT InstallComponent(LPCWSTR id, const OBO_TOKEN* obo, DWORD flags, DWORD build, LPCWSTR answerFile,
                             LPCWSTR answerSections, INetCfgComponent** out)
    {
        Log("Install " + Narrow(id) + " obo=" + (obo ? std::to_string(obo->Type) : std::string("none")) +
            " flags=" + std::to_string(flags) + " build=" + std::to_string(build) +
            " answers=" + (answerFile || answerSections ? "given" : "none"));
        if (out)
            *out = nullptr;
        if (!holdsLock_)
            return NETCFG_E_NO_WRITE_LOCK;
        if (!id || !obo)
            return E_INVALIDARG;
        const HRESULT r = g_script.installResult;
        // NETCFG_S_REBOOT is a success too, so it also adds the component, and the caller still
        // receives the code.
        if (r == S_OK || r == NETCFG_S_REBOOT) {
            std::lock_guard<std::mutex> guard(g_lock);
            g_installed.push_back(id);
            if (out)
                *out = new Component(id);
        }
        return r;
    }

private:
    bool initialized_ = false;
    bool holdsLock_ = false;
    GUID class_{};
};

// This may be the last reference: if the caller has already released the Configuration, it is
// destroyed here.
ClassSetup::~ClassSetup() { owner_->Release(); }

HRESULT STDMETHODCALLTYPE ClassSetup::Install(LPCWSTR id, OBO_TOKEN* obo, DWORD flags, DWORD build,
                                              LPCWSTR answerFile, LPCWSTR answerSections, INetCfgComponent** out)
{
    return owner_->InstallComponent(id, obo, flags, build, answerFile, answerSections, out);
}

}  // namespace

void Reset(const Script& script)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_script = script;
    // A working copy, so that installs extend this list and leave the script as it was given.
    g_installed = script.installed;
    g_calls.clear();
    g_applies = 0;
    g_writeLocked = false;
}

HRESULT Create(INetCfg** out)
{
    if (!out)
        return E_POINTER;
    Log("Create");
    *out = new Configuration();
    return S_OK;
}

std::vector<std::string> Calls()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_calls;
}

long LiveObjects() { return g_live; }

bool WriteLocked()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_writeLocked;
}

std::vector<std::wstring> Installed()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_installed;
}

}  // namespace netcfgstandin
