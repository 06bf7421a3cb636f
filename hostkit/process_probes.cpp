#include "hostkit/process_probes.h"

#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>

#include "platform/unique_handle.h"

namespace {

// The ids of this process's threads.
std::vector<DWORD> ThreadIds()
{
    std::vector<DWORD> ids;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return ids;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    const DWORD pid = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry))
        if (entry.th32OwnerProcessID == pid)
            ids.push_back(entry.th32ThreadID);
    return ids;
}

HMODULE ModuleOf(void *address)
{
    HMODULE module = nullptr;
    if (!address ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

}  // namespace

DWORD ProbeOpenHandles()
{
    DWORD count = 0;
    for (UINT_PTR value = 4; value < 0x10000; value += 4) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

DWORD ProbeGdiObjects()
{
    // Wine numbers GDI handles by a 16-bit index (the upper half is a generation
    // count) and GetObjectType recognises an object by its index alone.
    DWORD count = 0;
    for (UINT_PTR value = 1; value < 0x10000; ++value)
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(value)) != 0)
            ++count;
    return count;
}

DWORD OpenHandleCount()
{
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0)
        count = ProbeOpenHandles();
    return count;
}

DWORD GdiObjectCount()
{
    const DWORD reported = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    return reported ? reported : ProbeGdiObjects();
}

bool GdiCountWorks()
{
    const DWORD before = GdiObjectCount();
    HBITMAP made[8];
    for (HBITMAP &bitmap : made)
        bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
    const DWORD during = GdiObjectCount();
    for (HBITMAP bitmap : made)
        DeleteObject(bitmap);
    const DWORD after = GdiObjectCount();
    return during == before + 8 && after == before;
}

DWORD UserObjectCount()
{
    return GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
}

DWORD ThreadCount()
{
    return static_cast<DWORD>(ThreadIds().size());
}

std::vector<void *> ThreadStartAddresses()
{
    typedef NTSTATUS(NTAPI * QueryThreadFn)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<QueryThreadFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    // ThreadQuerySetWin32StartAddress: the address CreateThread was given.
    const THREADINFOCLASS kStartAddress = static_cast<THREADINFOCLASS>(9);
    std::vector<void *> starts;
    if (!query)
        return starts;
    for (DWORD id : ThreadIds()) {
        void *start = nullptr;
        UniqueHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, id));
        if (thread && query(thread.Get(), kStartAddress, &start, sizeof(start), nullptr) < 0)
            start = nullptr;
        starts.push_back(start);
    }
    return starts;
}

DWORD ThreadsStartedIn(HMODULE module)
{
    MODULEINFO info = {};
    if (!module || !GetModuleInformation(GetCurrentProcess(), module, &info, sizeof(info)))
        return 0;
    const auto begin = reinterpret_cast<UINT_PTR>(info.lpBaseOfDll);
    const UINT_PTR end = begin + info.SizeOfImage;
    DWORD count = 0;
    for (void *start : ThreadStartAddresses()) {
        const auto at = reinterpret_cast<UINT_PTR>(start);
        if (start && at >= begin && at < end)
            ++count;
    }
    return count;
}

std::string ThreadOrigins()
{
    std::string text;
    for (void *start : ThreadStartAddresses()) {
        char name[MAX_PATH] = "?";
        if (HMODULE module = ModuleOf(start)) {
            const DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
            const char *leaf = name;
            for (DWORD i = 0; i < length; ++i)
                if (name[i] == '\\' || name[i] == '/')
                    leaf = name + i + 1;
            text += leaf;
            char at[20];
            std::snprintf(at, sizeof(at), "@%p", start);
            text += at;
        } else {
            text += name;
        }
        text += " ";
    }
    return text;
}

uint64_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                             sizeof(counters)) &&
        counters.PrivateUsage)
        return counters.PrivateUsage;
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const BYTE *address = nullptr; VirtualQuery(address, &region, sizeof(region)) == sizeof(region);) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        const BYTE *next = static_cast<const BYTE *>(region.BaseAddress) + region.RegionSize;
        if (next <= address)
            break;
        address = next;
    }
    return total;
}
