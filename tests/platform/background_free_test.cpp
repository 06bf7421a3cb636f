// background_free: queued memory is really given back, a reservation keeps the
// releaser until it ends, and the allocator's frame memory goes through it (memory
// never handed out goes at once).
#include "platform/background_free.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include "platform/dshow/mem_allocator.h"

using Microsoft::WRL::ComPtr;

namespace {

const DWORD kTimeoutMs = 5000;

bool IsFree(const void *address)
{
    MEMORY_BASIC_INFORMATION info = {};
    return VirtualQuery(address, &info, sizeof(info)) == sizeof(info) && info.State == MEM_FREE;
}

void *TouchedRegion(SIZE_T bytes)
{
    auto *memory = static_cast<BYTE *>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (memory)
        FillMemory(memory, bytes, 0x5a);
    return memory;
}

TEST(BackgroundFree, QueuedMemoryIsGivenBack)
{
    void *region = TouchedRegion(4 << 20);
    ASSERT_NE(region, nullptr);
    void *block = HeapAlloc(GetProcessHeap(), 0, 64);
    ASSERT_NE(block, nullptr);
    background_free::FreeInBackground(region, background_free::Kind::kVirtual);
    background_free::FreeInBackground(block, background_free::Kind::kHeap);
    background_free::FreeInBackground(nullptr, background_free::Kind::kHeap);  // nothing to do
    ASSERT_TRUE(background_free::WaitUntilIdle(kTimeoutMs)) << "the releaser did not end";
    EXPECT_TRUE(IsFree(region));
}

TEST(BackgroundFree, ReservationKeepsTheReleaserUntilItEnds)
{
    background_free::Reserve();
    background_free::Reserve();
    EXPECT_FALSE(background_free::WaitUntilIdle(50)) << "no releaser while reserved";
    void *region = TouchedRegion(1 << 20);
    ASSERT_NE(region, nullptr);
    background_free::FreeInBackground(region, background_free::Kind::kVirtual);
    const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
    while (!IsFree(region) && GetTickCount64() < deadline)
        Sleep(1);
    EXPECT_TRUE(IsFree(region)) << "memory queued during a reservation stayed";
    background_free::Unreserve();
    EXPECT_FALSE(background_free::WaitUntilIdle(50)) << "the releaser ended with a reservation left";
    background_free::Unreserve();
    EXPECT_TRUE(background_free::WaitUntilIdle(kTimeoutMs)) << "the releaser outlived the reservations";
}

// The allocator's frames stay over a Decommit for the next Commit (no run maps its
// buffers afresh), and go through the releaser with the allocator or with other sizes.
TEST(BackgroundFree, AllocatorMemoryStaysForTheNextCommitAndGoesWithOtherSizesOrTheAllocator)
{
    // Taken over as is: mingw-w64's ComPtr::Attach adds a reference of its own.
    ComPtr<IMemAllocator> allocator;
    *allocator.GetAddressOf() = CMemAllocator::Create();
    ASSERT_TRUE(allocator);
    ALLOCATOR_PROPERTIES request = {2, 1 << 20, 1, 0}, actual = {};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);

    auto handOut = [&](BYTE **buffer) {
        ComPtr<IMediaSample> sample;
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        ASSERT_EQ(sample->GetPointer(buffer), S_OK);
        FillMemory(*buffer, static_cast<SIZE_T>(sample->GetSize()), 1);
    };
    ASSERT_EQ(allocator->Commit(), S_OK);
    BYTE *first = nullptr;
    handOut(&first);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    ASSERT_TRUE(background_free::WaitUntilIdle(kTimeoutMs));
    EXPECT_FALSE(IsFree(first)) << "a Decommit gave the frames back";

    // The same properties again keep them; the next Commit hands out the same memory.
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    BYTE *again = nullptr;
    handOut(&again);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_TRUE(again == first || again == first + (1 << 20)) << "the next Commit mapped new buffers";

    // Other sizes: the old frames go through the releaser.
    ALLOCATOR_PROPERTIES other = {2, 1 << 19, 1, 0};
    ASSERT_EQ(allocator->SetProperties(&other, &actual), S_OK);
    ASSERT_TRUE(background_free::WaitUntilIdle(kTimeoutMs));
    EXPECT_TRUE(IsFree(first)) << "frames of the old size stayed";

    // With the allocator, frames that were handed out go too.
    ASSERT_EQ(allocator->Commit(), S_OK);
    handOut(&first);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    const ULONG left = allocator.Reset();
    EXPECT_EQ(left, 0u);
    ASSERT_TRUE(background_free::WaitUntilIdle(kTimeoutMs));
    EXPECT_TRUE(IsFree(first)) << "the allocator's last release kept its frames";
}

}  // namespace
