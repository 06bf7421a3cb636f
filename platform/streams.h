#pragma once
#include <windows.h>
#include <dshow.h>
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE, DWORD, LPVOID);
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
