// The pixel-block pool: blocks come back for reuse, a changed frame size lets the
// old ones go, and no more blocks live than were ever in use at once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "push/bmp_push_block_pool.h"

namespace {

TEST(BmpPushBlockPool, ReleasedBlocksAreReusedForFramesOfTheSameSize)
{
    CBmpPushBlockPool pool;
    QueuedBitmap *first = pool.Acquire(1000);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->bmBits, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first->bmBits) % 16, 0u) << "pixels are 16-byte aligned";
    std::memset(first->bmBits, 0xAB, 1000);  // the whole block is writable
    first->bmWidth = 7;
    pool.Release(first);

    QueuedBitmap *again = pool.Acquire(1000);
    EXPECT_EQ(again, first) << "the free block is handed out again";
    EXPECT_EQ(again->bmWidth, 0) << "an entry comes back cleared";
    EXPECT_EQ(again->bmBits, first->bmBits);
    EXPECT_EQ(pool.LiveBlocks(), 1);
    pool.Release(again);
}

TEST(BmpPushBlockPool, AChangedFrameSizeGivesTheOldBlocksBack)
{
    CBmpPushBlockPool pool;
    std::vector<QueuedBitmap *> small;
    for (int i = 0; i < 3; ++i)
        small.push_back(pool.Acquire(100));
    for (QueuedBitmap *entry : small)
        pool.Release(entry);
    EXPECT_EQ(pool.FreeBlocks(), 3);

    // Too small, or more than twice as large as asked: neither fits.
    for (uint32_t bytes : {101u, 40u}) {
        SCOPED_TRACE(bytes);
        QueuedBitmap *other = pool.Acquire(bytes);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(pool.FreeBlocks(), 0);
        EXPECT_EQ(pool.LiveBlocks(), 1);
        EXPECT_EQ(pool.LiveBytes(), bytes);
        pool.Release(other);
    }
}

TEST(BmpPushBlockPool, BlocksAliveNeverExceedThePeakInUse)
{
    CBmpPushBlockPool pool;
    const uint32_t kFrame = 640 * 480 * 4;
    // A queue that fills to 11, drains and fills again, many times over.
    std::vector<QueuedBitmap *> inUse;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 11; ++i) {
            QueuedBitmap *entry = pool.Acquire(kFrame);
            ASSERT_NE(entry, nullptr);
            inUse.push_back(entry);
        }
        while (!inUse.empty()) {
            pool.Release(inUse.back());
            inUse.pop_back();
        }
    }
    EXPECT_EQ(pool.LiveBlocks(), 11);
    EXPECT_EQ(pool.LiveBytes(), 11ull * kFrame);

    // More in use than may stay free: the surplus is given back on release.
    for (int i = 0; i < CBmpPushBlockPool::kMaxFreeBlocks + 4; ++i)
        inUse.push_back(pool.Acquire(kFrame));
    for (QueuedBitmap *entry : inUse)
        pool.Release(entry);
    EXPECT_EQ(pool.FreeBlocks(), CBmpPushBlockPool::kMaxFreeBlocks);
    EXPECT_EQ(pool.LiveBlocks(), CBmpPushBlockPool::kMaxFreeBlocks);

    // The end of a run gives the free ones back; a block still in use stays.
    QueuedBitmap *kept = pool.Acquire(kFrame);
    pool.Trim();
    EXPECT_EQ(pool.FreeBlocks(), 0);
    EXPECT_EQ(pool.LiveBlocks(), 1);
    pool.Release(kept);
}

TEST(BmpPushBlockPool, ImpossibleSizesFailCleanly)
{
    CBmpPushBlockPool pool;
    EXPECT_EQ(pool.Acquire(0xFFFFFFF0u), nullptr);
    EXPECT_EQ(pool.LiveBlocks(), 0);
    pool.Release(nullptr);
}

}  // namespace
