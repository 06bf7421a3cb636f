// The module's five exports; each forwards to the base classes' module support.
#include "platform/module_pin.h"
#include "platform/streams.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        PinModuleWhereItsRuntimeCannotUnload(instance);
    const BOOL result = DllEntryPoint(instance, reason, reserved);
    ReleaseRuntimePoolAtUnload(reason, reserved);
    return result;
}

// A module's classes beyond its factory table (null: none), from its table's file.
extern HRESULT (*const g_pfnMoreClassObjects)(REFCLSID, REFIID, void **);

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv)
{
    const HRESULT hr = BaseDllGetClassObject(rclsid, riid, ppv);
    if (hr == CLASS_E_CLASSNOTAVAILABLE && g_pfnMoreClassObjects)
        return g_pfnMoreClassObjects(rclsid, riid, ppv);
    return hr;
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
