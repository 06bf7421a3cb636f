#include "platform/dshow/class_factory.h"

HINSTANCE g_hInst = nullptr;
DWORD g_amPlatform = 0;

HINSTANCE ModuleInstance()
{
    return g_hInst ? g_hInst : GetModuleHandleW(nullptr);
}
