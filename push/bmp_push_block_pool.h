#pragma once
// CBmpPushBlockPool: recycled pixel blocks for queue entries, so the steady state of
// a stream allocates nothing per frame (a fresh multi-megabyte block costs the first
// touch of every page, more than the copy into it).
//
// Each block carries its queue entry (a QueuedBitmap) in front of the pixels, so
// an entry and its pixel copy are one allocation and come back together.
//
// Threads: producers and the feeder's decoders acquire, whoever removes an entry
// releases; every call takes the pool's own lock, a leaf lock (nothing else is taken
// while it is held, and it may be taken while m_csQueue is held). The pin shares the
// pool with its decoders (std::shared_ptr), so a decoder that finishes after the pin
// is gone still gives its block back to live memory.
//
// Memory: a block is made only when no free block fits, so the blocks alive never
// exceed the most ever in use at once (queued + being converted + being filled by
// producers). Free blocks of a size that no longer fits are given back at the next
// miss; at most kMaxFreeBlocks stay free, and Trim (at the end of a run) frees them,
// on a background thread (platform/background_free.h).
#include <windows.h>

#include <cstdint>

#include "platform/com_base.h"

typedef BITMAP QueuedBitmap;

class CBmpPushBlockPool {
public:
    static constexpr int kMaxFreeBlocks = 16;

    CBmpPushBlockPool() = default;
    ~CBmpPushBlockPool();
    CBmpPushBlockPool(const CBmpPushBlockPool &) = delete;
    CBmpPushBlockPool &operator=(const CBmpPushBlockPool &) = delete;

    // An entry (all fields zero) whose bmBits points at `bytes` writable bytes;
    // null when the memory cannot be had or `bytes` exceeds 0x7FFFFFFF.
    QueuedBitmap *Acquire(uint32_t bytes);
    // Gives back an entry that Acquire made.
    void Release(QueuedBitmap *entry);

    // The same blocks seen as bare pixel buffers, for code that fills pixels first
    // and describes them later (the feeder's decoders): AcquirePixels gives the
    // pixels of a new entry, EntryOfPixels the entry in front of such pixels, and
    // ReleasePixels gives the whole block back.
    void *AcquirePixels(size_t bytes);
    void ReleasePixels(void *pixels);
    static QueuedBitmap *EntryOfPixels(void *pixels);

    // Frees every free block (the end of a run: a stopped filter keeps no frames).
    void Trim();

    // For tests and the memory figures.
    int LiveBlocks();
    int FreeBlocks();
    uint64_t LiveBytes();

private:
    struct Block;
    static Block *BlockOf(QueuedBitmap *entry);
    static void Destroy(Block *block);

    CCritSec m_lock;
    Block *m_free = nullptr;  // singly linked, most recently released first
    int m_freeCount = 0;
    int m_liveCount = 0;
    uint64_t m_liveBytes = 0;
};
