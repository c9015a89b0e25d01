// The thirteen exported functions: thin entries into the application
// object's parts.
#include "DevCtl.h"
#include "EventWnd.h"
#include "Profile.h"
#include "PropertyParam.h"

namespace pwk {

// The library's state from load to unload, built on first use rather than
// inside the loader.
struct CPelwickApp {
    CDevCtl devCtl;
    CPropertyParam properties;
    CDevState devState;
    CProfile iniStore;
    CProfileX systemStore;
    // The window keeps a reference to devCtl, so it is declared after it. Members are destroyed in
    // reverse order, which ends events while devCtl still exists.
    CEventWindows events{devCtl};

    // Null for a version that is neither constant; both callers turn that into kUnknownVersion
    // before they touch a store.
    IProfile* Store(DWORD version)
    {
        if (version == PWK_PROFILE_VERSION_INI)
            return &iniStore;
        if (version == PWK_PROFILE_VERSION_SYSTEM)
            return &systemStore;
        return nullptr;
    }
    void InitStore(IProfile& store)
    {
        // The shared lock is held across Init, so client and interface come from one state of
        // devCtl and no holder of the exclusive lock can change them until the store has taken
        // them in.
        std::shared_lock<std::shared_mutex> lock(devCtl.HandleLock());
        GUID iface = devCtl.Interface();
        store.Init(devCtl.Client(), &iface);
    }
    // Passes the adapter now in use to the event window. It runs after each successful
    // Reinitialise made here, as the window would otherwise go on with the previous client and
    // interface.
    void TellWindow()
    {
        HANDLE client;
        GUID iface;
        {
            // The inner block ends the lock before SetAdapter is called: the two values are copied
            // as a matching pair, and the window code never runs under this lock.
            std::shared_lock<std::shared_mutex> lock(devCtl.HandleLock());
            client = devCtl.Client();
            iface = devCtl.Interface();
        }
        events.SetAdapter(client, iface);
    }
};

CPelwickApp& App()
{
    // A function-local static is built by the first call, and the language makes other threads
    // wait until that is done.
    static CPelwickApp app;
    return app;
}

}  // namespace pwk

using pwk::App;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        pwk::SetModule(instance);
    return TRUE;
}

extern "C" {

DWORD WINAPI PWK_GetAdapters(PWKADAPTERLIST* list, const char* hardwareId)
{
    if (!list)
        return pwk::kInvalidParameter;
    return App().devCtl.Open(list, hardwareId);
}

DWORD WINAPI PWK_InitAdapter(const char* description, INT32 reinitialise)
{
    auto& app = App();
    // With reinitialise at zero the description selects the adapter; otherwise the description is
    // ignored.
    if (!reinitialise)
        return app.devCtl.Select(description);
    DWORD e = app.devCtl.Reinitialise();
    if (!e)
        app.TellWindow();
    return e;
}

void WINAPI PWK_CloseAdapter(void)
{
    App().devCtl.Close();
}

DWORD WINAPI PWK_Connect(PWKPROFILE* profile)
{
    return App().devCtl.Connect(profile, App().systemStore);
}

DWORD WINAPI PWK_Sitesurvey(PWK_SURVEY_CALLBACK callback, INT32 waitSeconds)
{
    return App().devCtl.StartSurvey(callback, waitSeconds);
}

DWORD WINAPI PWK_GetData(PWKDATA* data)
{
    return App().devCtl.GetData(data);
}

DWORD WINAPI PWK_SetData(PWKDATA* data)
{
    return App().devCtl.SetData(data);
}

DWORD WINAPI PWK_GetProperty(void** list)
{
    if (!list)
        return pwk::kInvalidParameter;
    *list = nullptr;
    auto& app = App();
    // a failed look-up must not leave an earlier adapter's key in use
    if (DWORD e = app.properties.Locate(app.devCtl.adapterGuid))
        return e;
    return app.properties.Read(list);
}

DWORD WINAPI PWK_SetProperty(void* list)
{
    auto& app = App();
    const auto* l = static_cast<const PWKLIST*>(list);
    if (!l || l->count <= 0 || !l->items)
        return pwk::kInvalidParameter;
    // Locate comes before Write so that the values go to the key of the adapter selected now, not
    // to one found by an earlier call.
    if (DWORD e = app.properties.Locate(app.devCtl.adapterGuid))
        return e;
    DWORD e = app.properties.Write(l);
    if (e)
        return e;
    // The new values are already written here, so a failed restart or reopening does not change
    // the result: the caller still gets 0.
    if (app.devState.Restart(app.devCtl.service, app.properties.DriverKey())) {
        // bounded: without a hardware id, or when the adapter stays away,
        // trying again would never end
        for (int tries = 0; tries < 30; ++tries) {
            DWORD r = app.devCtl.Reinitialise();
            if (!r) {
                app.TellWindow();
                break;
            }
            if (r == pwk::kNoHardwareId)
                break;
            // One second between tries, so the loop sleeps for 30 seconds at most, plus the time
            // the Reinitialise calls take.
            Sleep(1000);
        }
    }
    return e;
}

DWORD WINAPI PWK_GetProfiles(void** list, DWORD version)
{
    auto& app = App();
    pwk::IProfile* store = app.Store(version);
    if (!store)
        return pwk::kUnknownVersion;
    if (!list)
        return pwk::kInvalidParameter;
    app.InitStore(*store);
    return store->GetList(list);
}

DWORD WINAPI PWK_ChangeProfile(PWKPROFILE* profile, INT32 operation, DWORD version)
{
    auto& app = App();
    pwk::IProfile* store = app.Store(version);
    if (!store)
        return pwk::kUnknownVersion;
    // This range check is what lets the switch below use its default for PWK_PROFILE_SET_CURRENT
    // alone; a new operation code needs both places changed.
    if (operation < PWK_PROFILE_ADD || operation > PWK_PROFILE_SET_CURRENT)
        return pwk::kInvalidParameter;
    // Deleting all profiles is the one operation that needs no record.
    if (!profile && operation != PWK_PROFILE_DELETE_ALL)
        return pwk::kInvalidParameter;
    app.InitStore(*store);
    switch (operation) {
    case PWK_PROFILE_ADD: return store->Add(profile);
    case PWK_PROFILE_MODIFY: return store->Modify(profile);
    case PWK_PROFILE_DELETE: return store->Delete(profile);
    case PWK_PROFILE_DELETE_ALL: return store->DeleteAll();
    case PWK_PROFILE_GET_CURRENT: return store->GetCurrent(profile);
    default: return store->SetCurrent(profile);
    }
}

DWORD WINAPI PWK_RegNotifications(DWORD flags, PWK_EVENT_CALLBACK callback)
{
    return App().events.Register(flags, callback);
}

void WINAPI PWK_ClearNotifications(void)
{
    App().events.Clear();
}

}  // extern "C"
