#include "push/bmp_push_block_pool.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "platform/background_free.h"

struct CBmpPushBlockPool::Block {
    QueuedBitmap entry;  // first: the entry's address is the block's
    uint32_t capacity;
    Block *next;
    // Pixels follow at the next 16-byte boundary (the heap aligns to 8 on 32-bit
    // Windows), so rows start on cache-friendly addresses; the word just before them
    // points back at the block.
    static size_t Header() { return sizeof(Block) + sizeof(Block *) + 15; }
    BYTE *Pixels()
    {
        const uintptr_t end = reinterpret_cast<uintptr_t>(this) + sizeof(Block) + sizeof(Block *);
        return reinterpret_cast<BYTE *>((end + 15) & ~static_cast<uintptr_t>(15));
    }
    static Block *OfPixels(void *pixels)
    {
        Block *block;
        std::memcpy(&block, static_cast<BYTE *>(pixels) - sizeof(Block *), sizeof(block));
        return block;
    }
};

CBmpPushBlockPool::~CBmpPushBlockPool()
{
    while (Block *block = m_free) {
        m_free = block->next;
        Destroy(block);
    }
}

CBmpPushBlockPool::Block *CBmpPushBlockPool::BlockOf(QueuedBitmap *entry)
{
    static_assert(offsetof(Block, entry) == 0, "an entry is its block's start");
    return reinterpret_cast<Block *>(entry);
}

void CBmpPushBlockPool::Destroy(Block *block)
{
    // Large blocks come from VirtualAlloc through the heap anyway; HeapFree gives
    // them back at once.
    HeapFree(GetProcessHeap(), 0, block);
}

QueuedBitmap *CBmpPushBlockPool::Acquire(uint32_t bytes)
{
    Block *found = nullptr;
    Block *stale = nullptr;
    {
        CAutoLock lock(&m_lock);
        // A free block that fits without wasting more than half of itself.
        for (Block **link = &m_free; *link;) {
            Block *block = *link;
            if (block->capacity >= bytes && block->capacity / 2 <= bytes) {
                *link = block->next;
                --m_freeCount;
                found = block;
                break;
            }
            link = &block->next;
        }
        if (!found) {
            // The frame size changed: what is free now will not fit again soon.
            stale = m_free;
            m_free = nullptr;
            m_freeCount = 0;
        }
    }
    while (Block *block = stale) {
        stale = block->next;
        {
            CAutoLock lock(&m_lock);
            --m_liveCount;
            m_liveBytes -= block->capacity;
        }
        Destroy(block);
    }
    if (!found) {
        // Pixel copies are at most 0x7FFFFFFF bytes (GetBitmapBits' count is signed),
        // at either pointer width.
        if (bytes > INT32_MAX)
            return nullptr;
        const uint64_t total = static_cast<uint64_t>(Block::Header()) + bytes;
        void *memory = HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(total));
        if (!memory)
            return nullptr;
        found = static_cast<Block *>(memory);
        found->capacity = bytes;
        CAutoLock lock(&m_lock);
        ++m_liveCount;
        m_liveBytes += bytes;
    }
    found->next = nullptr;
    std::memset(&found->entry, 0, sizeof(found->entry));
    BYTE *pixels = found->Pixels();
    std::memcpy(pixels - sizeof(Block *), &found, sizeof(found));
    found->entry.bmBits = pixels;
    return &found->entry;
}

void CBmpPushBlockPool::Release(QueuedBitmap *entry)
{
    if (!entry)
        return;
    Block *block = BlockOf(entry);
    {
        CAutoLock lock(&m_lock);
        if (m_freeCount < kMaxFreeBlocks) {
            block->next = m_free;
            m_free = block;
            ++m_freeCount;
            return;
        }
        --m_liveCount;
        m_liveBytes -= block->capacity;
    }
    Destroy(block);
}

void CBmpPushBlockPool::Trim()
{
    Block *free = nullptr;
    {
        CAutoLock lock(&m_lock);
        free = m_free;
        m_free = nullptr;
        m_freeCount = 0;
        for (Block *block = free; block; block = block->next) {
            --m_liveCount;
            m_liveBytes -= block->capacity;
        }
    }
    // Off this thread: Trim runs in a Stop, which must not wait for the unmapping.
    while (Block *block = free) {
        free = block->next;
        background_free::FreeInBackground(block, background_free::Kind::kHeap);
    }
}

int CBmpPushBlockPool::LiveBlocks()
{
    CAutoLock lock(&m_lock);
    return m_liveCount;
}

int CBmpPushBlockPool::FreeBlocks()
{
    CAutoLock lock(&m_lock);
    return m_freeCount;
}

uint64_t CBmpPushBlockPool::LiveBytes()
{
    CAutoLock lock(&m_lock);
    return m_liveBytes;
}

void *CBmpPushBlockPool::AcquirePixels(size_t bytes)
{
    if (bytes > UINT32_MAX)
        return nullptr;
    QueuedBitmap *entry = Acquire(static_cast<uint32_t>(bytes));
    return entry ? entry->bmBits : nullptr;
}

void CBmpPushBlockPool::ReleasePixels(void *pixels)
{
    if (pixels)
        Release(EntryOfPixels(pixels));
}

QueuedBitmap *CBmpPushBlockPool::EntryOfPixels(void *pixels)
{
    return &Block::OfPixels(pixels)->entry;
}
