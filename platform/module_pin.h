#pragma once
// The i686 runtime (the DWARF unwinder over winpthreads, both linked statically)
// registers the module's unwind tables at load and removes them at unload through the
// threads library's once-only call. That call leaves behind, each time the module
// goes, a TLS index and a thread record (a duplicate thread handle and an event) that
// nothing frees, so a host that frees unused libraries and loads the module again
// loses a TLS index a round and fails after about a thousand rounds. The i686 module
// therefore stays loaded once it is loaded; DllCanUnloadNow still answers as COM
// expects, and FreeLibrary of a pinned module does nothing.
#include <windows.h>

inline void PinModuleWhereItsRuntimeCannotUnload(HINSTANCE module)
{
#if defined(__i386__)
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(module), &pinned);
#else
    (void)module;
#endif
}

namespace __gnu_cxx {
void __freeres();
}

// The C++ runtime, linked statically, allocates its emergency pool for exceptions
// (about 73 KB at x86_64) from the process heap when the module loads, and frees it
// only on request: a module that is unloaded and loaded again would leave one pool
// a round. FreeLibrary (reserved null: not the process's exit) hands it back; nothing
// of the module runs after that. A pinned i686 module never unloads before the exit.
inline void ReleaseRuntimePoolAtUnload(DWORD reason, LPVOID reserved)
{
#if defined(__i386__)
    (void)reason;
    (void)reserved;
#else
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        __gnu_cxx::__freeres();
#endif
}
