#pragma once
// The threads library under the C++ runtime (winpthreads, linked into each module)
// keeps a record for every thread of the host that runs a once-only initialisation in
// our code: a duplicate of the thread's handle and an event. It closes them when the
// thread ends, but not when the module is unloaded while the thread lives on, and the
// i686 runtime runs such an initialisation while the module loads. Unloading a module
// over and over from one thread would so leave two handles a time.
#include <windows.h>

#include <pthread.h>

// Closes the handles of the calling thread's record. Call it only from DllMain's
// DLL_PROCESS_DETACH for FreeLibrary (reserved null): nothing of the module runs on
// this thread afterwards. The module starts no thread through the runtime, so the
// record is one the runtime made for a thread it did not start and owns no real
// thread handle of ours.
inline void ReleaseRuntimeThreadRecord()
{
    HANDLE thread = static_cast<HANDLE>(pthread_gethandle(pthread_self()));
    HANDLE event = static_cast<HANDLE>(pthread_getevent());
    if (thread)
        CloseHandle(thread);
    if (event)
        CloseHandle(event);
}
