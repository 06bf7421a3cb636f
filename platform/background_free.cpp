#include "platform/background_free.h"

#include <windows.h>

#include <new>

namespace background_free {
namespace {

struct Item {
    void *memory;
    Kind kind;
    Item *next;
};

void FreeNow(void *memory, Kind kind)
{
    if (kind == Kind::kVirtual)
        VirtualFree(memory, 0, MEM_RELEASE);
    else
        HeapFree(GetProcessHeap(), 0, memory);
}

void FreeAll(Item *items)
{
    while (Item *item = items) {
        items = item->next;
        FreeNow(item->memory, item->kind);
        delete item;
    }
}

// One queue for the module.
SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_changed = CONDITION_VARIABLE_INIT;  // work queued, a reservation ended, the releaser ended
Item *g_queue = nullptr;       // g_lock; oldest first
Item **g_tail = &g_queue;      // g_lock
long g_reservations = 0;       // g_lock
bool g_releaserRuns = false;   // g_lock

DWORD WINAPI ReleaserProc(LPVOID module)
{
    AcquireSRWLockExclusive(&g_lock);
    for (;;) {
        if (Item *items = g_queue) {
            g_queue = nullptr;
            g_tail = &g_queue;
            ReleaseSRWLockExclusive(&g_lock);
            FreeAll(items);
            AcquireSRWLockExclusive(&g_lock);
            continue;
        }
        if (g_reservations == 0)
            break;
        SleepConditionVariableSRW(&g_changed, &g_lock, INFINITE, 0);
    }
    g_releaserRuns = false;
    WakeAllConditionVariable(&g_changed);
    ReleaseSRWLockExclusive(&g_lock);
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
    return 0;
}

// With g_lock held and g_releaserRuns clear: starts the releaser; false if it cannot.
bool StartReleaserLocked()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ReleaserProc),
                            &module))
        return false;
    HANDLE thread = CreateThread(nullptr, 64 * 1024, ReleaserProc, module, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    g_releaserRuns = true;
    return true;
}

}  // namespace

void FreeInBackground(void *memory, Kind kind)
{
    if (!memory)
        return;
    Item *item = new (std::nothrow) Item{memory, kind, nullptr};
    if (!item) {
        FreeNow(memory, kind);
        return;
    }
    AcquireSRWLockExclusive(&g_lock);
    if (g_releaserRuns || StartReleaserLocked()) {
        *g_tail = item;
        g_tail = &item->next;
        WakeAllConditionVariable(&g_changed);
        item = nullptr;
    }
    ReleaseSRWLockExclusive(&g_lock);
    if (item) {
        FreeNow(memory, kind);
        delete item;
    }
}

void Reserve()
{
    AcquireSRWLockExclusive(&g_lock);
    ++g_reservations;
    if (!g_releaserRuns)
        StartReleaserLocked();  // without one, FreeInBackground tries again or frees at once
    ReleaseSRWLockExclusive(&g_lock);
}

void Unreserve()
{
    AcquireSRWLockExclusive(&g_lock);
    if (g_reservations > 0)
        --g_reservations;
    WakeAllConditionVariable(&g_changed);
    ReleaseSRWLockExclusive(&g_lock);
}

bool WaitUntilIdle(unsigned long timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    AcquireSRWLockExclusive(&g_lock);
    bool idle = true;
    while (g_releaserRuns) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            idle = false;
            break;
        }
        SleepConditionVariableSRW(&g_changed, &g_lock, static_cast<DWORD>(deadline - now), 0);
    }
    ReleaseSRWLockExclusive(&g_lock);
    return idle;
}

}  // namespace background_free
