// CMemAllocator: the IMemAllocator contract facts a host relies on, checked on ours and
// on the system's memory allocator side by side; buffer layout; a waiting GetBuffer
// released by Decommit; samples that outlive the allocator; the sample's properties.
#include "platform/dshow/mem_allocator.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/dshow/media_type.h"

using Microsoft::WRL::ComPtr;

namespace {

ComPtr<IMemAllocator> Ours()
{
    ComPtr<IMemAllocator> allocator;
    allocator.Attach(CMemAllocator::Create());
    return allocator;
}

ComPtr<IMemAllocator> Systems()
{
    ComPtr<IMemAllocator> allocator;
    CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                     reinterpret_cast<void **>(allocator.GetAddressOf()));
    return allocator;
}

ALLOCATOR_PROPERTIES Props(long buffers, long size, long align = 1, long prefix = 0)
{
    ALLOCATOR_PROPERTIES props = {};
    props.cBuffers = buffers;
    props.cbBuffer = size;
    props.cbAlign = align;
    props.cbPrefix = prefix;
    return props;
}

class MemAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace

TEST_F(MemAllocatorTest, StateRulesMatchTheSystemAllocator)
{
    struct Maker {
        const char *name;
        ComPtr<IMemAllocator> (*make)();
    };
    for (const Maker &maker : {Maker{"ours", Ours}, Maker{"system", Systems}}) {
        SCOPED_TRACE(maker.name);
        ComPtr<IMemAllocator> allocator = maker.make();
        ASSERT_TRUE(allocator);
        ALLOCATOR_PROPERTIES actual = {};
        ComPtr<IMediaSample> sample;
        // Nothing set: ours says the size is missing; Wine's complains of the alignment first.
        const HRESULT unset = allocator->Commit();
        EXPECT_TRUE(unset == VFW_E_SIZENOTSET || (maker.make == Systems && unset == VFW_E_BADALIGN)) << unset;
        EXPECT_EQ(allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
        EXPECT_EQ(sample.Get(), nullptr);
        ALLOCATOR_PROPERTIES unaligned = Props(2, 100, 0);
        EXPECT_EQ(allocator->SetProperties(&unaligned, &actual), VFW_E_BADALIGN);
        ALLOCATOR_PROPERTIES props = Props(2, 100);
        ASSERT_EQ(allocator->SetProperties(&props, &actual), S_OK);
        EXPECT_EQ(actual.cBuffers, 2);
        EXPECT_GE(actual.cbBuffer, 100);
        EXPECT_EQ(allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
        ASSERT_EQ(allocator->Commit(), S_OK);
        EXPECT_EQ(allocator->Commit(), S_OK);  // idempotent
        EXPECT_EQ(allocator->SetProperties(&props, &actual), VFW_E_ALREADY_COMMITTED);

        ComPtr<IMediaSample> first, second, third;
        ASSERT_EQ(allocator->GetBuffer(first.GetAddressOf(), nullptr, nullptr, 0), S_OK);
        ASSERT_EQ(allocator->GetBuffer(second.GetAddressOf(), nullptr, nullptr, 0), S_OK);
        EXPECT_NE(first.Get(), second.Get());
        EXPECT_TRUE(FAILED(allocator->GetBuffer(third.GetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT)));
        EXPECT_EQ(third.Get(), nullptr);
        first.Reset();  // back in the free list
        EXPECT_EQ(allocator->GetBuffer(third.GetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);

        EXPECT_EQ(allocator->Decommit(), S_OK);
        EXPECT_EQ(allocator->Decommit(), S_OK);  // idempotent
        EXPECT_EQ(allocator->GetBuffer(first.GetAddressOf(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
        // Samples handed out before the Decommit stay usable until they are released.
        BYTE *bytes = nullptr;
        ASSERT_EQ(second->GetPointer(&bytes), S_OK);
        std::memset(bytes, 0x5A, static_cast<size_t>(second->GetSize()));
        second.Reset();
        third.Reset();
        // Recommitted after every sample came back: buffers again.
        ASSERT_EQ(allocator->Commit(), S_OK);
        EXPECT_EQ(allocator->GetBuffer(first.GetAddressOf(), nullptr, nullptr, 0), S_OK);
    }
}

TEST_F(MemAllocatorTest, ArgumentsOursRefuses)
{
    ComPtr<IMemAllocator> allocator = Ours();
    ALLOCATOR_PROPERTIES actual = {};
    const struct {
        ALLOCATOR_PROPERTIES props;
        HRESULT expected;
    } cases[] = {
        {Props(2, 100, 3), VFW_E_BADALIGN},      // not a power of two
        {Props(2, 100, -4), VFW_E_BADALIGN},
        {Props(0, 100), E_INVALIDARG},
        {Props(2, 0), E_INVALIDARG},
        {Props(2, 100, 1, -1), E_INVALIDARG},
        {Props(2, INT32_MAX, 4096), E_OUTOFMEMORY},  // the rounded size does not fit a LONG
    };
    for (const auto &c : cases) {
        ALLOCATOR_PROPERTIES props = c.props;
        EXPECT_EQ(allocator->SetProperties(&props, &actual), c.expected)
            << props.cBuffers << " x " << props.cbBuffer << " align " << props.cbAlign << " prefix " << props.cbPrefix;
    }
    EXPECT_EQ(allocator->SetProperties(nullptr, &actual), E_POINTER);
    EXPECT_EQ(allocator->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
    // A size that cannot be had fails the Commit, not the process.
    ALLOCATOR_PROPERTIES huge = Props(2, sizeof(void *) == 4 ? 1200 * 1024 * 1024 : 1, 1);
    ASSERT_EQ(allocator->SetProperties(&huge, &actual), S_OK);
    if (sizeof(void *) == 4) {
        EXPECT_EQ(allocator->Commit(), E_OUTOFMEMORY);
    }
    // Buffers outstanding: the properties stay.
    ALLOCATOR_PROPERTIES small = Props(1, 16);
    ASSERT_EQ(allocator->SetProperties(&small, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(allocator->GetBuffer(held.GetAddressOf(), nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(allocator->SetProperties(&small, &actual), VFW_E_BUFFERS_OUTSTANDING);
}

TEST_F(MemAllocatorTest, BuffersHonourAlignmentAndPrefixAndDoNotOverlap)
{
    const ALLOCATOR_PROPERTIES cases[] = {Props(3, 100, 1), Props(3, 100, 16, 8), Props(4, 4097, 64, 0),
                                          Props(2, 10, 8192, 12)};
    for (ALLOCATOR_PROPERTIES props : cases) {
        SCOPED_TRACE(::testing::Message() << props.cBuffers << " x " << props.cbBuffer << " align " << props.cbAlign
                                          << " prefix " << props.cbPrefix);
        ComPtr<IMemAllocator> allocator = Ours();
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(allocator->SetProperties(&props, &actual), S_OK);
        EXPECT_GE(actual.cbBuffer, props.cbBuffer);
        EXPECT_EQ((actual.cbBuffer + actual.cbPrefix) % props.cbAlign, 0);
        ASSERT_EQ(allocator->Commit(), S_OK);
        ComPtr<IMediaSample> samples[4];
        uintptr_t starts[4] = {};
        for (long i = 0; i < props.cBuffers; ++i) {
            ASSERT_EQ(allocator->GetBuffer(samples[i].GetAddressOf(), nullptr, nullptr, 0), S_OK);
            BYTE *bytes = nullptr;
            ASSERT_EQ(samples[i]->GetPointer(&bytes), S_OK);
            EXPECT_EQ(samples[i]->GetSize(), actual.cbBuffer);
            starts[i] = reinterpret_cast<uintptr_t>(bytes);
            EXPECT_EQ((starts[i] - static_cast<uintptr_t>(props.cbPrefix)) % static_cast<uintptr_t>(props.cbAlign), 0u);
            // The prefix and the whole buffer are writable.
            std::memset(bytes - props.cbPrefix, i, static_cast<size_t>(actual.cbBuffer + props.cbPrefix));
        }
        for (long i = 0; i < props.cBuffers; ++i) {
            for (long j = 0; j < props.cBuffers; ++j) {
                if (i != j) {
                    EXPECT_TRUE(starts[i] + static_cast<uintptr_t>(actual.cbBuffer) + props.cbPrefix <= starts[j] ||
                                starts[j] + static_cast<uintptr_t>(actual.cbBuffer) <= starts[i] - props.cbPrefix);
                }
            }
            BYTE *bytes = nullptr;
            samples[i]->GetPointer(&bytes);
            EXPECT_EQ(bytes[actual.cbBuffer - 1], static_cast<BYTE>(i));  // nobody wrote over it
        }
    }
}

TEST_F(MemAllocatorTest, DecommitReleasesAWaitingGetBufferEvenIfCommittedAgain)
{
    ComPtr<IMemAllocator> allocator = Ours();
    ALLOCATOR_PROPERTIES props = Props(1, 64), actual = {};
    ASSERT_EQ(allocator->SetProperties(&props, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(allocator->GetBuffer(held.GetAddressOf(), nullptr, nullptr, 0), S_OK);

    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HRESULT> result{S_OK};
    std::thread waiter([&] {
        IMediaSample *sample = nullptr;
        result = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        if (sample)
            sample->Release();
        SetEvent(done);
    });
    EXPECT_EQ(WaitForSingleObject(done, 100), static_cast<DWORD>(WAIT_TIMEOUT));  // it waits
    allocator->Decommit();
    allocator->Commit();  // another filter commits again at once
    const bool released = WaitForSingleObject(done, 5000) == WAIT_OBJECT_0;
    EXPECT_TRUE(released);
    if (!released)
        held.Reset();  // let the waiter go rather than hang the test
    waiter.join();
    EXPECT_EQ(result.load(), VFW_E_NOT_COMMITTED);
    CloseHandle(done);

    // WaitForFreeBuffer returns for a raised flag and for a buffer coming back.
    auto *own = static_cast<CMemAllocator *>(allocator.Get());
    std::atomic<bool> flag{true};
    own->WaitForFreeBuffer(flag, 10000);  // returns at once: the flag is set
    flag = false;
    std::thread giver([&] {
        Sleep(20);
        held.Reset();
    });
    own->WaitForFreeBuffer(flag, 10000);
    giver.join();
    ComPtr<IMediaSample> again;
    EXPECT_EQ(allocator->GetBuffer(again.GetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
}

TEST_F(MemAllocatorTest, SampleOutlivesItsAllocatorAndComesBackFresh)
{
    IMediaSample *kept = nullptr;
    {
        ComPtr<IMemAllocator> allocator = Ours();
        ALLOCATOR_PROPERTIES props = Props(1, 256), actual = {};
        ASSERT_EQ(allocator->SetProperties(&props, &actual), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
        ComPtr<IMediaSample> sample;
        ASSERT_EQ(allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = 10, stop = 20;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetActualDataLength(7);
        AM_MEDIA_TYPE type = {};
        type.majortype = MEDIATYPE_Video;
        EXPECT_EQ(sample->SetMediaType(&type), S_OK);
        sample.Reset();
        // The same buffer again, with none of the last holder's properties.
        ASSERT_EQ(allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), S_OK);
        EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
        EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
        EXPECT_EQ(sample->GetActualDataLength(), actual.cbBuffer);
        AM_MEDIA_TYPE *got = reinterpret_cast<AM_MEDIA_TYPE *>(1);
        EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
        EXPECT_EQ(got, nullptr);
        allocator->Decommit();
        kept = sample.Detach();
    }
    // The allocator's last outside reference is gone; the sample still owns memory.
    BYTE *bytes = nullptr;
    ASSERT_EQ(kept->GetPointer(&bytes), S_OK);
    std::memset(bytes, 1, static_cast<size_t>(kept->GetSize()));
    EXPECT_EQ(kept->Release(), 0u);
}

TEST_F(MemAllocatorTest, SampleProperties)
{
    ComPtr<IMemAllocator> allocator = Ours();
    ALLOCATOR_PROPERTIES props = Props(1, 100), actual = {};
    ASSERT_EQ(allocator->SetProperties(&props, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), S_OK);
    ComPtr<IMediaSample2> sample2;
    ASSERT_EQ(sample.As(&sample2), S_OK);

    REFERENCE_TIME start = 0, stop = 0;
    REFERENCE_TIME five = 5;
    EXPECT_EQ(sample->SetTime(&five, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(sample->SetActualDataLength(actual.cbBuffer + 1), VFW_E_BUFFER_OVERFLOW);
    LONGLONG mediaStart = 0, mediaStop = 0;
    EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);

    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    AM_SAMPLE2_PROPERTIES set = {};
    ASSERT_EQ(sample2->GetProperties(sizeof(set), reinterpret_cast<BYTE *>(&set)), S_OK);
    EXPECT_EQ(set.cbBuffer, actual.cbBuffer);
    set.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_TYPECHANGED;
    set.tStart = 100;
    set.tStop = 200;
    set.lActual = 50;
    set.pMediaType = &type;
    ASSERT_EQ(sample2->SetProperties(sizeof(set), reinterpret_cast<const BYTE *>(&set)), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(stop, 200);
    EXPECT_EQ(sample->GetActualDataLength(), 50);
    AM_SAMPLE2_PROPERTIES got = {};
    ASSERT_EQ(sample2->GetProperties(sizeof(got), reinterpret_cast<BYTE *>(&got)), S_OK);
    ASSERT_NE(got.pMediaType, nullptr);
    EXPECT_NE(got.pMediaType, static_cast<AM_MEDIA_TYPE *>(&type));  // a copy of its own
    EXPECT_EQ(got.pMediaType->majortype, MEDIATYPE_Video);
    // Without AM_SAMPLE_TYPECHANGED the sample keeps no type.
    set.dwSampleFlags = AM_SAMPLE_TIMEVALID;
    ASSERT_EQ(sample2->SetProperties(sizeof(set), reinterpret_cast<const BYTE *>(&set)), S_OK);
    ASSERT_EQ(sample2->GetProperties(sizeof(got), reinterpret_cast<BYTE *>(&got)), S_OK);
    EXPECT_EQ(got.pMediaType, nullptr);
    // The buffer itself cannot be changed, nor a length past it.
    set.pbBuffer = got.pbBuffer + 1;
    EXPECT_EQ(sample2->SetProperties(sizeof(set), reinterpret_cast<const BYTE *>(&set)), E_INVALIDARG);
    set.pbBuffer = got.pbBuffer;
    set.lActual = actual.cbBuffer + 1;
    EXPECT_EQ(sample2->SetProperties(sizeof(set), reinterpret_cast<const BYTE *>(&set)), VFW_E_BUFFER_OVERFLOW);
}
