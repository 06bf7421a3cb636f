#pragma once
// CMemAllocator (IMemAllocator) and its samples (IMediaSample2): fixed-size buffers
// in one block of memory, handed out and taken back without a kernel object.
//
// Threading: any thread may call any method. One lock (m_lock) guards the properties,
// the committed state, the free list and every sample's properties while the sample
// is free; a sample handed out belongs to its holder, who alone touches its
// properties. Waiters for a free buffer sleep on a condition variable under that
// lock: handing out and taking back a buffer is no server call under Wine and no
// kernel transition on Windows unless a thread really has to sleep or be woken.
//
// Lifetime: every sample handed out holds a reference to the allocator, so the
// allocator (and the memory) outlives the last sample that a downstream filter keeps.
// The memory stays over a Decommit and the next Commit of the same properties uses it
// again: under Wine mapping a run's buffers in Commit waits for every page fault of
// the process's other threads (tens of milliseconds while the last run's decoders
// finish their files), which a Run must not. It goes with the allocator or when
// SetProperties asks for other sizes, on a background thread once it held frames
// (platform/background_free.h), so none of these calls waits for the unmapping.
#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <memory>
#include <vector>

class CMemAllocator final : public IMemAllocator {
public:
    // A new allocator with one reference, or null without memory.
    static CMemAllocator *Create();

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime, REFERENCE_TIME *pEndTime,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample *pBuffer) override;

    // Sleeps until a buffer is free, the allocator is decommitted, `wake` is set (read
    // under the lock, so a Wake after setting it is never missed) or timeoutMs pass.
    void WaitForFreeBuffer(const std::atomic<bool> &wake, DWORD timeoutMs);
    // Wakes every WaitForFreeBuffer so it looks at its flag again.
    void Wake();

    class Sample;

private:
    CMemAllocator();
    ~CMemAllocator();
    CMemAllocator(const CMemAllocator &) = delete;
    CMemAllocator &operator=(const CMemAllocator &) = delete;

    void TakeBack(Sample *sample);
    // Under the lock, with every sample back: frees the samples and the memory.
    void FreeMemoryLocked();

    std::atomic<ULONG> m_cRef;
    CRITICAL_SECTION m_lock;
    CONDITION_VARIABLE m_freed;  // a buffer came back, or the allocator was decommitted

    // Guarded by m_lock.
    ALLOCATOR_PROPERTIES m_props;
    bool m_bSizeSet;
    bool m_bCommitted;
    ULONG m_decommits;       // counts Decommits, so a waiter sees one even if a Commit followed
    void *m_pMemory;         // VirtualAlloc'd, every buffer in it
    bool m_bHandedOut;       // a buffer of m_pMemory was handed out
    std::vector<std::unique_ptr<Sample>> m_samples;
    std::vector<Sample *> m_free;
};
