// QvxCameraFeed.dll: the C functions of QvxFeed.h over CBmpPushCameraFeed.
//
// A QvxFeed pointer is checked against the feeds this DLL made before it is used, and
// each call holds a reference, so Cancel and Close from another thread (or a stale
// pointer) never touch freed memory: the last reference frees the feed.
#define QVX_FEED_BUILDING
#include "QvxFeed.h"

#include <new>
#include <vector>

#include "QvxCameraFeed.h"
#include "platform/module_pin.h"

struct QvxFeed {
    CBmpPushCameraFeed impl;
    LONG references = 1;  // the table's, and one per call in progress
};

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
std::vector<QvxFeed *> *g_feeds = nullptr;  // made on first use, never freed (lives as the DLL)

void Release(QvxFeed *feed)
{
    if (InterlockedDecrement(&feed->references) == 0)
        delete feed;
}

// A reference to the feed when it is one of ours and still open; null otherwise.
// Without `remove`, the caller releases it; with it, the table's entry goes too and
// the caller holds the table's reference instead.
QvxFeed *Acquire(QvxFeed *feed, bool remove = false)
{
    if (!feed)
        return nullptr;
    AcquireSRWLockExclusive(&g_lock);
    QvxFeed *found = nullptr;
    if (g_feeds) {
        for (size_t i = 0; i < g_feeds->size(); ++i) {
            if ((*g_feeds)[i] != feed)
                continue;
            found = feed;
            if (remove) {
                (*g_feeds)[i] = g_feeds->back();
                g_feeds->pop_back();
            } else {
                InterlockedIncrement(&feed->references);
            }
            break;
        }
    }
    ReleaseSRWLockExclusive(&g_lock);
    return found;
}

bool Register(QvxFeed *feed)
{
    AcquireSRWLockExclusive(&g_lock);
    bool added = false;
    try {
        if (!g_feeds)
            g_feeds = new std::vector<QvxFeed *>;
        g_feeds->push_back(feed);
        added = true;
    } catch (const std::bad_alloc &) {
    }
    ReleaseSRWLockExclusive(&g_lock);
    return added;
}

struct Use {
    explicit Use(QvxFeed *given) : feed(Acquire(given)) {}
    ~Use()
    {
        if (feed)
            Release(feed);
    }
    QvxFeed *feed;
};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        PinModuleWhereItsRuntimeCannotUnload(instance);
    return TRUE;
}

extern "C" {

QVX_FEED_API HRESULT __cdecl QvxFeedOpen(const wchar_t *camera, DWORD waitMs, QvxFeed **feed)
{
    if (!feed)
        return E_INVALIDARG;
    *feed = nullptr;
    QvxFeed *made = new (std::nothrow) QvxFeed;
    if (!made)
        return E_OUTOFMEMORY;
    if (!Register(made)) {
        delete made;
        return E_OUTOFMEMORY;
    }
    InterlockedIncrement(&made->references);  // this call's
    InterlockedExchangePointer(reinterpret_cast<void *volatile *>(feed), made);
    const HRESULT hr = made->impl.Open(camera, waitMs);
    if (FAILED(hr)) {
        InterlockedExchangePointer(reinterpret_cast<void *volatile *>(feed), nullptr);
        if (Acquire(made, true))
            Release(made);  // the table's
    }
    Release(made);
    return hr;
}

QVX_FEED_API HRESULT __cdecl QvxFeedSend(QvxFeed *feed, const void *pixels, int width, int height, int stride,
                                         DWORD format, DWORD flags)
{
    Use use(feed);
    return use.feed ? use.feed->impl.Send(pixels, width, height, stride, format, flags) : E_UNEXPECTED;
}

QVX_FEED_API HRESULT __cdecl QvxFeedSendBitmap(QvxFeed *feed, HBITMAP bitmap)
{
    Use use(feed);
    return use.feed ? use.feed->impl.SendBitmap(bitmap, 0) : E_UNEXPECTED;
}

QVX_FEED_API int __cdecl QvxFeedHostCount(QvxFeed *feed)
{
    Use use(feed);
    return use.feed ? use.feed->impl.HostCount() : 0;
}

QVX_FEED_API HRESULT __cdecl QvxFeedCancel(QvxFeed *feed)
{
    Use use(feed);
    if (!use.feed)
        return E_HANDLE;
    use.feed->impl.Cancel();
    return S_OK;
}

QVX_FEED_API void __cdecl QvxFeedClose(QvxFeed *feed)
{
    QvxFeed *owned = Acquire(feed, true);
    if (!owned)
        return;
    owned->impl.Close();  // cancels a call in progress and waits for it
    Release(owned);
}

}  // extern "C"
