// The module's five exports; each forwards to the base classes' module support.
#include "platform/runtime_thread_record.h"
#include "platform/streams.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    const BOOL result = DllEntryPoint(instance, reason, reserved);
    if (reason == DLL_PROCESS_DETACH && !reserved)
        ReleaseRuntimeThreadRecord();
    return result;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv)
{
    return BaseDllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow()
{
    return BaseDllCanUnloadNow();
}

STDAPI DllRegisterServer()
{
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer()
{
    return AMovieDllRegisterServer2(FALSE);
}
