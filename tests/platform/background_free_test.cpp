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

TEST(BackgroundFree, AllocatorMemoryGoesAfterDecommit)
{
    ComPtr<IMemAllocator> allocator;
    allocator.Attach(CMemAllocator::Create());
    ASSERT_TRUE(allocator);
    ALLOCATOR_PROPERTIES request = {2, 1 << 20, 1, 0}, actual = {};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);

    // Frames handed out: the memory goes through the releaser once all are back.
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE *buffer = nullptr;
    ASSERT_EQ(sample->GetPointer(&buffer), S_OK);
    sample.Reset();
    ASSERT_TRUE(background_free::WaitUntilIdle(kTimeoutMs));
    ASSERT_EQ(allocator->Decommit(), S_OK);
    ASSERT_TRUE(background_free::WaitUntilIdle(kTimeoutMs));
    EXPECT_TRUE(IsFree(buffer)) << "a decommitted allocator kept its frames";

    // A trial commit hands nothing out: its untouched memory goes within Decommit.
    ASSERT_EQ(allocator->Commit(), S_OK);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_TRUE(background_free::WaitUntilIdle(0)) << "a trial commit's memory went through the releaser";

    // The last sample back after a Decommit gives the memory back too.
    ASSERT_EQ(allocator->Commit(), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(sample->GetPointer(&buffer), S_OK);
    FillMemory(buffer, 1 << 20, 1);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_FALSE(IsFree(buffer)) << "freed while a sample was out";
    sample.Reset();
    ASSERT_TRUE(background_free::WaitUntilIdle(kTimeoutMs));
    EXPECT_TRUE(IsFree(buffer));
}

}  // namespace
