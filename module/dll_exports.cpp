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
