// QvxCameraFeed.dll: the C functions of QvxFeed.h over the channel's sender.
//
// A QvxFeed pointer is a handle, not an address: a table index and that entry's
// generation, which grows each time the entry is given out. A closed handle never
// matches again, whatever the process opens later. Each call holds a reference to the
// feed it found, so Cancel and Close from another thread never free what a call still
// uses: the last reference frees the feed. Close shuts the sender for good, so a call
// that it overlaps, in any phase, ends with E_ABORT.
//
// The table and its lock need no run-time initialisation (the module loads and
// unloads without leaving a TLS index, a handle or memory behind).
#define QVX_FEED_BUILDING
#include "QvxFeed.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "channel/channel_sender.h"
#include "channel/channel_wire.h"
#include "platform/module_pin.h"

struct QvxFeed;  // never defined: a handle's bits are the table's

namespace {

struct FeedRecord {
    qvx::CChannelSender sender;
    LONG references = 1;  // the table's, and one per call in progress
};

constexpr uintptr_t kIndexBits = 12;
constexpr uintptr_t kEntries = uintptr_t{1} << kIndexBits;  // feeds open at once
constexpr uintptr_t kMaxGeneration = (~uintptr_t{0}) >> kIndexBits;

struct Entry {
    FeedRecord *record;
    uintptr_t generation;  // of the last handle given out for this entry; 0: never
};

SRWLOCK g_lock = SRWLOCK_INIT;
Entry g_entries[kEntries];
uintptr_t g_next = 0;  // entries are taken in turn, so a generation wraps only after kMaxGeneration * kEntries opens

QvxFeed *HandleOf(uintptr_t index, uintptr_t generation)
{
    return reinterpret_cast<QvxFeed *>(generation << kIndexBits | index);
}

void Release(FeedRecord *record)
{
    if (InterlockedDecrement(&record->references) == 0)
        delete record;
}

// The entry a handle names when it is still open (under g_lock), or null.
Entry *Find(QvxFeed *handle)
{
    const uintptr_t bits = reinterpret_cast<uintptr_t>(handle);
    Entry &entry = g_entries[bits & (kEntries - 1)];
    return bits != 0 && entry.record && entry.generation == bits >> kIndexBits ? &entry : nullptr;
}

// A reference to the feed of an open handle; null otherwise. The caller releases it.
FeedRecord *Acquire(QvxFeed *handle)
{
    AcquireSRWLockShared(&g_lock);
    FeedRecord *found = nullptr;
    if (Entry *entry = Find(handle)) {
        found = entry->record;
        InterlockedIncrement(&found->references);
    }
    ReleaseSRWLockShared(&g_lock);
    return found;
}

// Takes the handle out of the table; the caller then holds the table's reference.
FeedRecord *Unregister(QvxFeed *handle)
{
    AcquireSRWLockExclusive(&g_lock);
    FeedRecord *found = nullptr;
    if (Entry *entry = Find(handle)) {
        found = entry->record;
        entry->record = nullptr;
    }
    ReleaseSRWLockExclusive(&g_lock);
    return found;
}

bool StillOpen(QvxFeed *handle)
{
    AcquireSRWLockShared(&g_lock);
    const bool open = Find(handle) != nullptr;
    ReleaseSRWLockShared(&g_lock);
    return open;
}

// A handle for a new feed, or null when kEntries are open.
QvxFeed *Register(FeedRecord *record)
{
    AcquireSRWLockExclusive(&g_lock);
    QvxFeed *handle = nullptr;
    for (uintptr_t tried = 0; tried < kEntries && !handle; ++tried) {
        const uintptr_t index = g_next;
        g_next = (g_next + 1) % kEntries;
        Entry &entry = g_entries[index];
        if (entry.record)
            continue;
        entry.generation = entry.generation >= kMaxGeneration ? 1 : entry.generation + 1;
        entry.record = record;
        handle = HandleOf(index, entry.generation);
    }
    ReleaseSRWLockExclusive(&g_lock);
    return handle;
}

struct Use {
    explicit Use(QvxFeed *handle) : record(Acquire(handle)) {}
    ~Use()
    {
        if (record)
            Release(record);
    }
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;
    FeedRecord *record;
};

// A call that Close overlapped ends with E_ABORT, whatever it had reached.
HRESULT Finished(QvxFeed *handle, HRESULT hr)
{
    return StillOpen(handle) ? hr : E_ABORT;
}

// Incompatible channel versions say both in the debugger's output; callers see
// E_UNEXPECTED, the documented result.
HRESULT Public(HRESULT hr, const qvx::CChannelSender &sender)
{
    if (hr != qvx::kChannelVersionMismatch)
        return hr;
    const qvx::ChannelVersions versions = sender.Versions();
    wchar_t line[160] = {};
    _snwprintf(line, sizeof(line) / sizeof(line[0]) - 1,
                  L"QvxCameraFeed: the camera's channel has version %u.%u, this DLL version %u.%u\n",
                  versions.theirs.major, versions.theirs.minor, versions.ours.major, versions.ours.minor);
    OutputDebugStringW(line);
    return E_UNEXPECTED;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        PinModuleWhereItsRuntimeCannotUnload(instance);
    ReleaseRuntimePoolAtUnload(reason, reserved);
    return TRUE;
}

extern "C" {

QVX_FEED_API HRESULT __cdecl QvxFeedOpen(const wchar_t *camera, DWORD waitMs, QvxFeed **feed)
{
    if (!feed)
        return E_INVALIDARG;
    *feed = nullptr;
    FeedRecord *made = new (std::nothrow) FeedRecord;
    if (!made)
        return E_OUTOFMEMORY;
    QvxFeed *handle = Register(made);
    if (!handle) {
        delete made;
        return E_OUTOFMEMORY;
    }
    InterlockedIncrement(&made->references);  // this call's
    InterlockedExchangePointer(reinterpret_cast<void *volatile *>(feed), handle);
    const HRESULT hr = Finished(handle, Public(made->sender.Open(camera, waitMs), made->sender));
    if (FAILED(hr)) {
        InterlockedExchangePointer(reinterpret_cast<void *volatile *>(feed), nullptr);
        if (FeedRecord *table = Unregister(handle)) {
            table->sender.Shut();
            Release(table);
        }
    }
    Release(made);
    return hr;
}

QVX_FEED_API HRESULT __cdecl QvxFeedSend(QvxFeed *feed, const void *pixels, int width, int height, int stride,
                                         DWORD format, DWORD flags)
{
    Use use(feed);
    if (!use.record)
        return E_UNEXPECTED;
    return Finished(feed, use.record->sender.Send(pixels, width, height, stride, format, flags));
}

QVX_FEED_API HRESULT __cdecl QvxFeedSendBitmap(QvxFeed *feed, HBITMAP bitmap)
{
    Use use(feed);
    if (!use.record)
        return E_UNEXPECTED;
    return Finished(feed, use.record->sender.SendBitmap(bitmap, 0));
}

QVX_FEED_API int __cdecl QvxFeedHostCount(QvxFeed *feed)
{
    Use use(feed);
    return use.record ? use.record->sender.HostCount() : 0;
}

QVX_FEED_API HRESULT __cdecl QvxFeedCancel(QvxFeed *feed)
{
    Use use(feed);
    if (!use.record)
        return E_HANDLE;
    use.record->sender.Cancel();
    return S_OK;
}

QVX_FEED_API void __cdecl QvxFeedClose(QvxFeed *feed)
{
    FeedRecord *owned = Unregister(feed);
    if (!owned)
        return;
    owned->sender.Shut();  // cancels a call in progress and waits for it
    Release(owned);
}

}  // extern "C"
