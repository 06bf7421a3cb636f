#include "platform/streams.h"
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE, DWORD, LPVOID) { return TRUE; }
STDAPI AMovieDllRegisterServer2(BOOL) { return S_OK; }
STDAPI DllGetClassObject(REFCLSID, REFIID, void **ppv) { *ppv = nullptr; return CLASS_E_CLASSNOTAVAILABLE; }
STDAPI DllCanUnloadNow() { return S_OK; }
