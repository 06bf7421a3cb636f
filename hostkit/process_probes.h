#pragma once
// What a leak check counts in this process: kernel handles, GDI objects, threads
// (and where they started), private memory. Wine 8 answers 0 to GetProcessHandleCount,
// GetGuiResources and PrivateUsage; there the counts come from probing every small
// handle value (GDI and kernel handles are small numbers under Wine, ~0.5 s) and
// from walking the address space.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Open kernel handles and GDI objects, counted by probing the small values they take.
DWORD ProbeOpenHandles();
DWORD ProbeGdiObjects();
// The system's count where it gives one, the probe's otherwise.
DWORD OpenHandleCount();
DWORD GdiObjectCount();
// Whether GdiObjectCount() sees objects made and deleted on purpose.
bool GdiCountWorks();
DWORD UserObjectCount();  // 0 where not measurable
DWORD ThreadCount();
// The start address of every thread of this process (null where unreadable).
std::vector<void *> ThreadStartAddresses();
// Threads of this process whose start address lies in `module`: that module's own
// threads, told apart from the runtime's.
DWORD ThreadsStartedIn(HMODULE module);
// The modules where the process's threads started, one name per thread (diagnostics).
std::string ThreadOrigins();
// Private committed bytes.
uint64_t PrivateBytes();
