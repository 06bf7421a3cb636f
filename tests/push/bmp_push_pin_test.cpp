// CBmpPushPin inside the real filter object, driven directly: the bitmap queue with
// real GDI handles, frame delivery into hand-made samples, the output format and
// the allocator negotiation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "push/bmp_push_source_filter.h"
#include "hostkit/dib.h"
#include "media/gray_level.h"
#include "platform/imaging/gdi_object.h"
#include "tests/support/fake_media_sample.h"
#include "tests/support/graph_helpers.h"

using namespace qvx;

// What only a test looks at: the queue's entries, the next stamp, the stop flag.
struct BmpPushPinTestAccess {
    // The queue lock is taken because some tests count entries while another thread is inside
    // QueueBitmap or FillBuffer.
    static int QueueCount(CBmpPushPin *pin)
    {
        CAutoLock lock(&pin->m_csQueue);
        return static_cast<int>(pin->m_pQueue->GetCount());
    }
    static LONG HeadStride(CBmpPushPin *pin)
    {
        CAutoLock lock(&pin->m_csQueue);
        const QueuedBitmap *head = pin->m_pQueue->GetHead();
        // An empty queue gives -1, which cannot be mistaken for the row length of a real bitmap.
        return head ? head->bmWidthBytes : -1;
    }
    // Read with the streaming thread idle (the tests call FillBuffer themselves).
    static REFERENCE_TIME NextStart(CBmpPushPin *pin) { return pin->m_rtNextStart; }
    // This sets the flag and does nothing to wake a waiting FillBuffer. It suits calls that find
    // an entry queued; a blocked call needs RequestEndOfStream. The tests also use it to clear the
    // flag again.
    static void SetStop(CBmpPushPin *pin, LONG stop) { pin->m_bStop = stop; }
    static bool HeadIsEndMarker(CBmpPushPin *pin)
    {
        CAutoLock lock(&pin->m_csQueue);
        const QueuedBitmap *head = pin->m_pQueue->GetHead();
        // An entry without pixels is the end marker. An empty queue answers false, so this does
        // not tell "no entry" from "a bitmap".
        return head && !head->bmBits;
    }
};

namespace {

using Bitmap = GdiObject<HBITMAP>;

// A byte that still has this value after a call is one the pin left alone, which is how the tests
// check padding and refused samples.
const BYTE kFill = FakeMediaSample::kFill;
// 40 ms in units of 100 ns. The tests expect it from a pin whose frame length was not set.
const REFERENCE_TIME kDefaultFrameLength = 400000;

struct Pixel {
    BYTE b, g, r, x;
};

// Distinct bytes for every pixel of a small image; the fourth byte never equals a colour byte.
Pixel Pattern(int x, int y)
{
    // Pixel (3, 1) becomes 32, 112, 192. The three channels stay in separate ranges while 10 * x +
    // y is below 80, so a swapped channel or pixel shows. In larger images the casts wrap, which
    // is fine where only the size is tested.
    return {static_cast<BYTE>(10 * x + y + 1), static_cast<BYTE>(10 * x + y + 81), static_cast<BYTE>(10 * x + y + 161),
            0xFF};
}

using PixelFn = std::function<Pixel(int, int)>;

int DibStride(int width, int bits)
{
    // Rounds the row up to whole 32-bit units: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
    // units, so 12 bytes of which 9 hold pixels.
    return (width * bits + 31) / 32 * 4;
}

// A bottom-up DIB section; at 24 and 32 bits pixel (x, y), y = 0 the top row, is pixel(x, y).
HBITMAP MakeDib(int width, int height, int bits, const PixelFn &pixel = Pattern)
{
    void *bits_ = nullptr;
    HBITMAP bitmap = CreateDib(nullptr, width, height, static_cast<WORD>(bits), &bits_);
    // Other depths are returned unpainted, because the tests use them to have the format refused
    // and do not look at their pixels.
    if (!bitmap || (bits != 24 && bits != 32))
        return bitmap;
    const int stride = DibStride(width, bits);
    const int depth = bits / 8;
    for (int y = 0; y < height; ++y) {
        BYTE *row = static_cast<BYTE *>(bits_) + (height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const Pixel p = pixel(x, y);
            BYTE *q = row + x * depth;
            q[0] = p.b;
            q[1] = p.g;
            q[2] = p.r;
            // At 24 bits there is no fourth byte: q[3] would be the next pixel's blue, or lie
            // beyond the pixels of the row.
            if (depth == 4)
                q[3] = p.x;
        }
    }
    return bitmap;
}

// A device-dependent bitmap: its rows are only WORD-aligned, so 3 pixels at 24 bits
// lie 10 bytes apart, top row first.
HBITMAP MakeDdb24(int width, int height, const PixelFn &pixel = Pattern)
{
    // Rounds to 16-bit units instead of 32: (72 + 15) / 16 = 5 units, so 10 bytes for 3 pixels,
    // where a DIB row would take 12.
    const int stride = (width * 24 + 15) / 16 * 2;
    // The byte left over at the end of a 10-byte row keeps the value 0x77, so code that steps by
    // the wrong stride picks up a visible stranger.
    std::vector<BYTE> bits(static_cast<size_t>(stride) * height, 0x77);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Pixel p = pixel(x, y);
            BYTE *q = &bits[y * stride + x * 3];
            q[0] = p.b;
            q[1] = p.g;
            q[2] = p.r;
        }
    }
    return CreateBitmap(width, height, 1, 24, bits.data());
}

HBITMAP EndMarker()
{
    // The cast goes through INT_PTR so that -1 is widened to the full pointer size, with all bits
    // set on 64-bit builds too.
    return reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(-1));
}

// A call on another thread, so a test can see whether (and when) it returns. If it
// is still blocked when the test ends, `unblock` is run to free it before the pin goes.
class AsyncCall {
public:
    AsyncCall(std::function<HRESULT()> call, std::function<void()> unblock)
        : m_call(std::move(call)), m_unblock(std::move(unblock))
    {
        // The thread starts in the constructor's body, when all members are already initialised,
        // because Run uses them straight away through this.
        m_thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~AsyncCall()
    {
        if (!m_thread)
            return;
        // The order is: look without waiting, unblock, then wait up to two seconds. The call holds
        // references to the test's locals and the pin, so the thread must have ended before this
        // destructor returns; ending it by force is the last resort and is reported as a failure.
        if (!Returned(0)) {
            m_unblock();
            if (!Returned(2000)) {
                ADD_FAILURE() << "the call stayed blocked";
                TerminateThread(m_thread, 1);
            }
        }
        CloseHandle(m_thread);
    }
    AsyncCall(const AsyncCall &) = delete;
    AsyncCall &operator=(const AsyncCall &) = delete;

    // A thread that could not be created also counts as not returned. The "still blocked" checks
    // would pass then, but the later ASSERT_TRUE on this function fails.
    bool Returned(DWORD timeoutMs) { return m_thread && WaitForSingleObject(m_thread, timeoutMs) == WAIT_OBJECT_0; }
    // Meaningful once Returned has given true. Before that it still holds the initial
    // E_UNEXPECTED.
    HRESULT Result() const { return m_result; }

private:
    static DWORD WINAPI Run(LPVOID self)
    {
        auto *call = static_cast<AsyncCall *>(self);
        // The result is stored before the thread ends, so waiting for the thread is enough to make
        // Result() readable.
        call->m_result = call->m_call();
        return 0;
    }

    std::function<HRESULT()> m_call;
    std::function<void()> m_unblock;
    HANDLE m_thread = nullptr;
    volatile HRESULT m_result = E_UNEXPECTED;
};

// A .bmp file: headers for width x height at 24 bits, then the pixel rows (bottom-up,
// or top-down for a negative height), cut to `keep` bytes when that is not negative.
void WriteBmpFile(const std::wstring &path, int32_t width, int32_t height, bool withPixels, long keep = -1)
{
    // A negative height marks a top-down file. The row count is its magnitude, while the header
    // below keeps the sign.
    const int32_t rows = height < 0 ? -height : height;
    const uint32_t stride = static_cast<uint32_t>(DibStride(width, 24));
    // Without pixels the product is not worked out. For 100000 x 100000 it would be about
    // 30,000,000,000 bytes, past 32 bits, so such a file is just its headers with a large claim in
    // them.
    const uint32_t image = withPixels ? stride * static_cast<uint32_t>(rows) : 0;
    std::vector<BYTE> file(54 + image, 0x5A);
    BITMAPFILEHEADER fileHeader = {};
    // The letters BM in little-endian order, the signature every .bmp file starts with.
    fileHeader.bfType = 0x4D42;
    fileHeader.bfSize = static_cast<DWORD>(file.size());
    // Pixels follow the 14-byte file header and the 40-byte info header directly, as 24-bit images
    // have no palette.
    fileHeader.bfOffBits = 54;
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biSizeImage = image;
    memcpy(file.data(), &fileHeader, 14);
    memcpy(file.data() + 14, &info, 40);
    // Cutting to 53 bytes removes the last byte of the info header, while the size fields inside
    // still describe the whole file.
    if (keep >= 0)
        file.resize(static_cast<size_t>(keep));
    // CREATE_ALWAYS replaces a file left by an earlier run. A failed assertion below leaves this
    // helper, not the calling test.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(handle, file.data(), static_cast<DWORD>(file.size()), &written, nullptr));
    CloseHandle(handle);
}

const VIDEOINFO &Video(const CMediaType &mt)
{
    // A view into the type's own format block, not a copy. It is valid while mt lives and keeps
    // that block, and the caller must know that the block is large enough.
    return *reinterpret_cast<const VIDEOINFO *>(mt.Format());
}

// Every test gets a filter of its own, made before it and released after it, so the queue, the
// stream time and the counters start fresh. The member pin belongs to the filter and is not to be
// released or used after TearDown.
class BmpPushPinTest : public testing::Test {
protected:
    void SetUp() override
    {
        HRESULT hr = S_OK;
        m_object = CBmpPushSourceFilter::CreateInstance(nullptr, &hr);
        ASSERT_NE(m_object, nullptr);
        // The reference is taken before hr is checked. If the check fails, TearDown still runs and
        // its release frees the half-made object.
        m_object->NonDelegatingAddRef();
        ASSERT_HRESULT_SUCCEEDED(hr);
        pin = static_cast<CBmpPushSourceFilter *>(static_cast<CSource *>(m_object))->Pin();
        ASSERT_NE(pin, nullptr);
    }
    void TearDown() override
    {
        // Null when CreateInstance gave nothing, since TearDown runs after a failed SetUp too.
        if (m_object)
            m_object->NonDelegatingRelease();
    }

    int QueueCount()
    {
        return BmpPushPinTestAccess::QueueCount(pin);
    }
    // QueueBitmap takes the address of a handle, so the parameter serves as the variable. Its
    // HRESULT is passed on unchanged, as S_OK and S_FALSE mean different things here.
    HRESULT Queue(HBITMAP bitmap) { return pin->QueueBitmap(&bitmap); }
    void SetSize(LONG width, LONG height)
    {
        pin->SetFrameSize(width, height);
    }
    void SetFiles(const std::vector<std::wstring> &files)
    {
        CStringArray list;
        for (const auto &file : files)
            list.Add(file.c_str());
        pin->SetFileList(list);
    }
    // Frame bytes of a 24-bit bottom-up w x h frame: row r is image row h - 1 - r.
    static void ExpectFrame24(FakeMediaSample &sample, int width, int height, uint32_t stride, const PixelFn &pixel)
    {
        for (int r = 0; r < height; ++r) {
            const BYTE *row = sample.Data() + r * stride;
            for (int x = 0; x < width; ++x) {
                // A bottom-up frame starts with the lowest image row: with two rows, sample row 0
                // is compared with image row 1.
                const Pixel p = pixel(x, height - 1 - r);
                EXPECT_EQ(row[3 * x], p.b) << "row " << r << " pixel " << x;
                EXPECT_EQ(row[3 * x + 1], p.g) << "row " << r << " pixel " << x;
                EXPECT_EQ(row[3 * x + 2], p.r) << "row " << r << " pixel " << x;
            }
            // Padding must be left as it was, not cleared. For 3 pixels these are bytes 9 to 11 of
            // a 12-byte row; for 4 pixels the row is full and the loop does nothing.
            for (uint32_t i = static_cast<uint32_t>(3 * width); i < stride; ++i)
                EXPECT_EQ(row[i], kFill) << "row " << r << " padding byte " << i;
        }
        EXPECT_TRUE(sample.GuardIntact());
    }

    CBmpPushPin *pin = nullptr;

private:
    CUnknown *m_object = nullptr;
};

// ---------------------------------------------------------------------------
// QueueBitmap

TEST_F(BmpPushPinTest, QueueBitmapResultsFollowTheFailureOrder)
{
    // The handle comes from a function, so each GDI object is made when its case runs and deleted
    // at the end of that case.
    struct Case {
        const char *name;
        std::function<HGDIOBJ()> make;
        LONG width, height;  // the configured frame size
        HRESULT expected;
    };
    // The handle was once a real bitmap but names nothing any more. It is not null, so a plain
    // null check would let it through.
    auto deleted = [] {
        HBITMAP bitmap = MakeDib(4, 2, 24);
        DeleteObject(bitmap);
        return bitmap;
    };
    // Wine's GDI refuses to create bitmaps of more than one plane, so the plane test
    // has no real handle to be shown with.
    const Case cases[] = {
        {"end marker", [] { return EndMarker(); }, 640, 480, S_FALSE},
        {"null handle", [] { return HGDIOBJ(); }, 0, 0, E_FAIL},
        {"brush", [] { return HGDIOBJ(CreateSolidBrush(RGB(1, 2, 3))); }, 0, 0, E_FAIL},
        {"pen", [] { return HGDIOBJ(CreatePen(PS_SOLID, 1, RGB(1, 2, 3))); }, 0, 0, E_FAIL},
        {"brush, size fixed", [] { return HGDIOBJ(CreateSolidBrush(RGB(1, 2, 3))); }, 640, 480, E_FAIL},
        {"deleted bitmap", deleted, 0, 0, E_FAIL},
        {"1-bit DIB", [] { return HGDIOBJ(MakeDib(640, 480, 1)); }, 0, 0, VFW_E_INVALID_FILE_FORMAT},
        {"8-bit DIB", [] { return HGDIOBJ(MakeDib(640, 480, 8)); }, 0, 0, VFW_E_INVALID_FILE_FORMAT},
        {"16-bit DIB", [] { return HGDIOBJ(MakeDib(640, 480, 16)); }, 0, 0, VFW_E_INVALID_FILE_FORMAT},
        {"1-bit DDB", [] { return HGDIOBJ(CreateBitmap(640, 480, 1, 1, nullptr)); }, 0, 0, VFW_E_INVALID_FILE_FORMAT},
        {"16-bit DDB", [] { return HGDIOBJ(CreateBitmap(640, 480, 1, 16, nullptr)); }, 0, 0,
         VFW_E_INVALID_FILE_FORMAT},
        {"8-bit, size fixed otherwise", [] { return HGDIOBJ(MakeDib(8, 8, 8)); }, 640, 480, VFW_E_INVALID_FILE_FORMAT},
        {"one pixel too wide", [] { return HGDIOBJ(MakeDib(641, 480, 24)); }, 640, 480, VFW_E_INVALID_FILE_FORMAT},
        {"one row too high", [] { return HGDIOBJ(MakeDib(640, 481, 32)); }, 640, 480, VFW_E_INVALID_FILE_FORMAT},
        {"height fixed, wrong height", [] { return HGDIOBJ(MakeDib(5, 481, 24)); }, 0, 480, VFW_E_INVALID_FILE_FORMAT},
        {"width fixed, wrong width", [] { return HGDIOBJ(MakeDib(641, 7, 24)); }, 640, 0, VFW_E_INVALID_FILE_FORMAT},
        {"matching 24-bit DIB", [] { return HGDIOBJ(MakeDib(640, 480, 24)); }, 640, 480, S_OK},
        {"matching 32-bit DIB", [] { return HGDIOBJ(MakeDib(640, 480, 32)); }, 640, 480, S_OK},
        {"24-bit DDB, size open", [] { return HGDIOBJ(CreateBitmap(641, 481, 1, 24, nullptr)); }, 0, 0, S_OK},
        {"32-bit DDB, size open", [] { return HGDIOBJ(CreateBitmap(3, 2, 1, 32, nullptr)); }, 0, 0, S_OK},
        {"width fixed, any height", [] { return HGDIOBJ(MakeDib(640, 7, 24)); }, 640, 0, S_OK},
        {"height fixed, any width", [] { return HGDIOBJ(MakeDib(5, 480, 32)); }, 0, 480, S_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty queue, so the count below is exactly what this one call
        // added.
        pin->FlushQueue();
        SetSize(c.width, c.height);
        HGDIOBJ handle = c.make();
        // The type is 0 for the null handle, the end marker and the deleted bitmap. It is compared
        // after the call to see that the object still exists, and it keeps DeleteObject away from
        // values that are no objects.
        const DWORD typeBefore = GetObjectType(handle);
        EXPECT_EQ(Queue(static_cast<HBITMAP>(handle)), c.expected);
        // S_FALSE is the answer for an end marker and still means one entry was queued. Every
        // failure code must leave the queue empty.
        EXPECT_EQ(QueueCount(), c.expected == S_OK || c.expected == S_FALSE ? 1 : 0);
        // Queuing does not settle an open size: after a 641 x 481 bitmap is accepted at 0 x 0, the
        // format still says 0 x 0.
        EXPECT_EQ(pin->Format().width, c.width);
        EXPECT_EQ(pin->Format().height, c.height);
        // The producer's handle stays the producer's, refused or not.
        EXPECT_EQ(GetObjectType(handle), typeBefore);
        if (typeBefore != 0)
            DeleteObject(handle);
    }
    pin->FlushQueue();
    // A missing pointer gives E_POINTER, whereas a pointer to a null handle gives E_FAIL in the
    // table above.
    EXPECT_EQ(pin->QueueBitmap(nullptr), E_POINTER);
    EXPECT_EQ(QueueCount(), 0);
}

TEST_F(BmpPushPinTest, ProducerWaitsWhileElevenEntriesAreQueued)
{
    Bitmap bitmap(MakeDib(4, 2, 24));
    struct Case {
        const char *name;
        bool pushMarker;
        bool takeByFillBuffer;  // else a flush makes room
    } cases[] = {
        {"bitmap, freed by a frame", false, true},
        {"bitmap, freed by a flush", false, false},
        {"end marker, freed by a frame", true, true},
        {"end marker, freed by a flush", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pin->FlushQueue();
        // Eleven entries fill the queue without blocking. The twelfth, an end marker just as well
        // as a bitmap, has to wait for room.
        for (int i = 0; i < 11; ++i)
            ASSERT_EQ(Queue(bitmap.Get()), S_OK);
        // The thread refers to this variable, so it is declared before producer and outlives it.
        // The AsyncCall destructor waits for the thread first.
        HBITMAP pushed = c.pushMarker ? EndMarker() : bitmap.Get();
        AsyncCall producer([&] { return pin->QueueBitmap(&pushed); }, [&] { pin->FlushQueue(); });
        // Still running after 100 ms is taken as blocked. The count of 11 on the next line shows
        // that the waiting entry has not been added early.
        EXPECT_FALSE(producer.Returned(100));
        EXPECT_EQ(QueueCount(), 11);
        if (c.takeByFillBuffer) {
            // 24 bytes hold one whole 4 x 2 frame at 24 bits: two rows of 12.
            FakeMediaSample sample(24);
            EXPECT_EQ(pin->FillBuffer(&sample), S_OK);
        } else {
            pin->FlushQueue();
        }
        ASSERT_TRUE(producer.Returned(2000));
        EXPECT_EQ(producer.Result(), c.pushMarker ? S_FALSE : S_OK);
        // A frame takes one entry and the producer adds one, 11 - 1 + 1 = 11. A flush empties the
        // queue first, which leaves just the producer's entry.
        EXPECT_EQ(QueueCount(), c.takeByFillBuffer ? 11 : 1);
    }

    // The limit from the other side: with ten entries queued, the eleventh goes in without anyone
    // making room.
    pin->FlushQueue();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(Queue(bitmap.Get()), S_OK);
    AsyncCall producer([&] { return Queue(bitmap.Get()); }, [&] { pin->FlushQueue(); });
    ASSERT_TRUE(producer.Returned(2000));
    EXPECT_EQ(producer.Result(), S_OK);
    EXPECT_EQ(QueueCount(), 11);
}

// ---------------------------------------------------------------------------
// FillBuffer: ending the stream

TEST_F(BmpPushPinTest, EndMarkerEndsTheStreamAndDiscardsWhatFollows)
{
    Bitmap bitmap(MakeDib(4, 2, 24));
    SetSize(4, 2);
    ASSERT_EQ(Queue(EndMarker()), S_FALSE);
    // The end marker counts as a queued entry, so this answers true although no pixels are
    // waiting.
    EXPECT_TRUE(pin->HasQueuedBitmaps());
    ASSERT_EQ(Queue(bitmap.Get()), S_OK);
    ASSERT_EQ(Queue(bitmap.Get()), S_OK);

    FakeMediaSample sample(24);
    // One call takes the marker and clears the two bitmaps behind it, so nothing from the ended
    // stream is left for a later one.
    EXPECT_EQ(pin->FillBuffer(&sample), S_FALSE);
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_FALSE(pin->HasQueuedBitmaps());
    EXPECT_EQ(pin->FramesDelivered(), 0);
    // An ended stream uses up no time and no frame number, and the sample is neither stamped nor
    // written to.
    EXPECT_EQ(BmpPushPinTestAccess::NextStart(pin), 0);
    EXPECT_EQ(sample.setPropertiesCalls, 0);
    EXPECT_EQ(sample.Data()[0], kFill);
    // Back at one reference, so whatever the pin took on the sample during the call was given back
    // on this early way out as well.
    EXPECT_EQ(sample.References(), 1u);
}

TEST_F(BmpPushPinTest, StopFlagDiscardsEveryQueuedEntry)
{
    Bitmap bitmap(MakeDib(4, 2, 24));
    SetSize(4, 2);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Queue(bitmap.Get()), S_OK);
    // Setting the flag directly is enough, since three entries are queued and FillBuffer has
    // nothing to wait for.
    BmpPushPinTestAccess::SetStop(pin, 1);
    FakeMediaSample sample(24);
    EXPECT_EQ(pin->FillBuffer(&sample), S_FALSE);
    // The flag is not cleared by the call, so the test puts it back.
    BmpPushPinTestAccess::SetStop(pin, 0);
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_EQ(pin->FramesDelivered(), 0);
    EXPECT_EQ(BmpPushPinTestAccess::NextStart(pin), 0);
    EXPECT_EQ(sample.setPropertiesCalls, 0);
    EXPECT_EQ(sample.Data()[0], kFill);
}

TEST_F(BmpPushPinTest, FillBufferOnAnEmptyQueueWaitsForAnEntryOrTheStopFlag)
{
    Bitmap bitmap(MakeDib(4, 2, 24));
    SetSize(4, 2);
    struct Case {
        const char *name;
        bool stop;  // else a bitmap arrives
    } cases[] = {{"stop flag set", true}, {"bitmap arrives", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one pin and its frame counter keeps running, so the check compares with
        // the value before the case.
        const LONGLONG framesBefore = pin->FramesDelivered();
        FakeMediaSample sample(24);
        // The way out is RequestEndOfStream and not a flush: a flush leaves the queue empty, so it
        // would give this consumer nothing to return with.
        AsyncCall consumer([&] { return pin->FillBuffer(&sample); }, [&] { pin->RequestEndOfStream(); });
        EXPECT_FALSE(consumer.Returned(100));
        if (c.stop)
            pin->RequestEndOfStream();  // raises the flag and wakes the wait
        else
            ASSERT_EQ(Queue(bitmap.Get()), S_OK);
        ASSERT_TRUE(consumer.Returned(2000));
        // A flag left raised would end the stream at once in the next case, before its bitmap
        // arrives.
        BmpPushPinTestAccess::SetStop(pin, 0);
        EXPECT_EQ(consumer.Result(), c.stop ? S_FALSE : S_OK);
        EXPECT_EQ(pin->FramesDelivered(), framesBefore + (c.stop ? 0 : 1));
        EXPECT_EQ(sample.setPropertiesCalls, c.stop ? 0 : 1);
        EXPECT_EQ(QueueCount(), 0);
    }
}

TEST_F(BmpPushPinTest, StopFlagRaisedDuringAFrameEndsTheStreamAfterIt)
{
    Bitmap bitmap(MakeDib(4, 2, 24));
    SetSize(4, 2);
    ASSERT_EQ(Queue(bitmap.Get()), S_OK);
    ASSERT_EQ(Queue(bitmap.Get()), S_OK);
    FakeMediaSample sample(24);
    // The hook runs inside FillBuffer, while the sample is being stamped. The flag therefore rises
    // after the first check of it and before the call returns.
    sample.onSetProperties = [&] { BmpPushPinTestAccess::SetStop(pin, 1); };
    EXPECT_EQ(pin->FillBuffer(&sample), S_FALSE);
    BmpPushPinTestAccess::SetStop(pin, 0);
    // The frame was made and counted, only not delivered; what follows it stays queued.
    EXPECT_EQ(sample.setPropertiesCalls, 1);
    // The frame got its place in time, 0 to 400000, and the next start has moved on, even though
    // the result is S_FALSE.
    EXPECT_EQ(sample.lastProps.tStart, 0);
    EXPECT_EQ(BmpPushPinTestAccess::NextStart(pin), kDefaultFrameLength);
    EXPECT_EQ(pin->FramesDelivered(), 1);
    // The second bitmap is still there. A flag that is up before the call clears the queue; one
    // raised during a frame does not.
    EXPECT_EQ(QueueCount(), 1);
    ExpectFrame24(sample, 4, 2, 12, Pattern);
}

TEST_F(BmpPushPinTest, SampleWithoutIMediaSample2IsFilledAndStampedThroughIMediaSample)
{
    Bitmap bitmap(MakeDib(4, 2, 24));
    SetSize(4, 2);
    ASSERT_EQ(Queue(bitmap.Get()), S_OK);
    ASSERT_EQ(Queue(bitmap.Get()), S_OK);
    // Two frames are needed to see that the next start also advances on the path without
    // IMediaSample2.
    for (REFERENCE_TIME expectedStart : {REFERENCE_TIME(0), kDefaultFrameLength}) {
        FakeMediaSample sample(24, FakeMediaSample::Kind::NoSample2);
        ASSERT_EQ(pin->FillBuffer(&sample), S_OK);
        REFERENCE_TIME start = -1, stop = -1;
        EXPECT_EQ(sample.GetTime(&start, &stop), S_OK);
        EXPECT_EQ(start, expectedStart);
        EXPECT_EQ(stop, expectedStart + kDefaultFrameLength);
        EXPECT_EQ(sample.IsSyncPoint(), S_OK);
        EXPECT_EQ(sample.GetActualDataLength(), 24);
        // The time, the sync point and the length were set through their separate methods, and
        // SetProperties was not called.
        EXPECT_EQ(sample.setPropertiesCalls, 0);
        ExpectFrame24(sample, 4, 2, 12, Pattern);
    }
    EXPECT_EQ(pin->FramesDelivered(), 2);
    EXPECT_EQ(QueueCount(), 0);
}

TEST_F(BmpPushPinTest, SamplesThePinCannotFillEndTheStream)
{
    Bitmap bitmap(MakeDib(4, 2, 24));
    struct Case {
        const char *name;
        FakeMediaSample::Kind kind;
        // A frame length of 0 leaves the pin without a valid format, even though the size is set
        // and the sample is usable.
        REFERENCE_TIME frameLength;
    } cases[] = {
        {"null buffer", FakeMediaSample::Kind::NullBuffer, kDefaultFrameLength},
        {"GetPointer fails", FakeMediaSample::Kind::PointerFails, kDefaultFrameLength},
        {"no format (frame length 0)", FakeMediaSample::Kind::Full, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Size and queue are set up again for each case, because the failure before emptied the
        // queue.
        SetSize(4, 2);
        ASSERT_EQ(Queue(bitmap.Get()), S_OK);
        ASSERT_EQ(Queue(bitmap.Get()), S_OK);
        pin->SetFrameLength(c.frameLength);
        FakeMediaSample sample(24, c.kind);
        EXPECT_EQ(pin->FillBuffer(&sample), S_FALSE);
        // Both entries are gone, although the first one was already enough to fail: the stream has
        // ended and the rest is discarded with it.
        EXPECT_EQ(QueueCount(), 0);
        EXPECT_EQ(pin->FramesDelivered(), 0);
        EXPECT_EQ(BmpPushPinTestAccess::NextStart(pin), 0);
        EXPECT_EQ(sample.setPropertiesCalls, 0);
        EXPECT_EQ(sample.Data()[0], kFill);
        EXPECT_EQ(sample.References(), 1u);
    }
}

// ---------------------------------------------------------------------------
// FillBuffer: frame contents

TEST_F(BmpPushPinTest, FramesAreWrittenBottomUpKeepingTheRowPadding)
{
    struct Case {
        const char *name;
        std::function<HBITMAP()> make;
        // 0 leaves the stride unchecked. The others follow from the width: (3 * 24 + 15) / 16 * 2
        // = 10 for the device-dependent bitmap and 3 * 4 = 12 at 32 bits.
        LONG copyStride;  // bytes between rows of the pin's pixel copy, where GDI fixes it
    } cases[] = {
        // Its rows are 12 bytes apart in memory, but GetBitmapBits hands them out 10 apart.
        {"24-bit DIB section", [] { return MakeDib(3, 2, 24); }, 0},
        {"24-bit DDB, 10-byte rows", [] { return MakeDdb24(3, 2); }, 10},
        {"32-bit DIB section, fourth byte dropped", [] { return MakeDib(3, 2, 32); }, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case before fixed the size at 3 x 2 through discovery, so it is opened again.
        SetSize(0, 0);
        {
            // The pin copies the pixels: the producer may delete its bitmap at once.
            Bitmap bitmap(c.make());
            ASSERT_EQ(Queue(bitmap.Get()), S_OK);
        }
        if (c.copyStride) {
            ASSERT_EQ(BmpPushPinTestAccess::HeadStride(pin), c.copyStride);
        }
        // As connecting would: the size is fixed while the bitmap is still queued.
        ASSERT_EQ(pin->DiscoverFrameSize(), S_OK);
        FakeMediaSample sample(24);
        ASSERT_EQ(pin->FillBuffer(&sample), S_OK);
        // All three sources must end in the same bytes: 9 of pixels and 3 of untouched padding per
        // row, whatever the stride of the pin's copy was.
        ExpectFrame24(sample, 3, 2, 12, Pattern);
        EXPECT_EQ(sample.lastProps.lActual, 24);
    }
}

TEST_F(BmpPushPinTest, GrayFramesCarryTheGrayLevelOfEachPixel)
{
    // Row 0 holds colours with known levels, row 1 a few borderline and ordinary ones.
    const Pixel top[7] = {{1, 2, 3, 255},       {254, 254, 254, 0}, {128, 128, 128, 7}, {255, 255, 255, 1},
                          {0, 0, 255, 9},       {0, 255, 0, 9},     {255, 0, 0, 9}};
    // Written out as numbers, so that an error shared by the pin and BgrToGray cannot hide. Pixels
    // are in blue, green, red order: {0, 0, 255} is pure red with level 76, and {255, 0, 0} is
    // pure blue with level 29.
    const BYTE topLevels[7] = {2, 253, 128, 255, 76, 149, 29};
    const Pixel bottom[7] = {{23, 23, 23, 0}, {0, 0, 0, 0}, {10, 200, 30, 0}, {99, 1, 250, 0},
                             {57, 57, 57, 0}, {3, 2, 1, 0}, {240, 17, 66, 0}};
    const PixelFn pixel = [&](int x, int y) { return y == 0 ? top[x] : bottom[x]; };
    pin->SetGrayOutput(true);
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        // Opened again so that the second depth goes through discovery as well, instead of using
        // the size fixed by the first.
        SetSize(0, 0);
        Bitmap bitmap(MakeDib(7, 2, bits, pixel));
        ASSERT_EQ(Queue(bitmap.Get()), S_OK);
        ASSERT_EQ(pin->DiscoverFrameSize(), S_OK);
        FakeMediaSample sample(16);  // 7-byte rows rounded up to 8
        ASSERT_EQ(pin->FillBuffer(&sample), S_OK);
        // The sample begins with the lowest image row, so the top row is found 8 bytes in.
        const BYTE *bottomRow = sample.Data();
        const BYTE *topRow = sample.Data() + 8;
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(topRow[x], topLevels[x]) << "pixel " << x;
            EXPECT_EQ(bottomRow[x], BgrToGray(bottom[x].b, bottom[x].g, bottom[x].r)) << "pixel " << x;
        }
        EXPECT_EQ(bottomRow[0], 22);  // (23, 23, 23) is one of the equal triples that lose a level
        // Seven gray bytes leave one byte of padding per row, which has to stay untouched.
        EXPECT_EQ(bottomRow[7], kFill);
        EXPECT_EQ(topRow[7], kFill);
        EXPECT_TRUE(sample.GuardIntact());
        // The length counts the padding: two rows of 8 bytes, not 14 pixels.
        EXPECT_EQ(sample.lastProps.lActual, 16);
        ASSERT_TRUE(sample.hadMediaType);
        EXPECT_EQ(sample.lastType.subtype, MEDIASUBTYPE_RGB8);
    }
}

TEST_F(BmpPushPinTest, FramesCarryConsecutiveTimesFlagsAndTheirType)
{
    Bitmap bitmap(MakeDib(4, 2, 24));
    SetSize(4, 2);
    struct Step {
        REFERENCE_TIME frameLength;
        REFERENCE_TIME start, stop;
    } steps[] = {
        {400000, 0, 400000},
        {400000, 400000, 800000},
        {400000, 800000, 1200000},
        {250000, 1200000, 1450000},  // a new frame length applies from the next frame on
        {250000, 1450000, 1700000},
    };
    // One pin goes through all steps, so start times add up: after three frames of 400000 the
    // fourth starts at 1200000, and its new length of 250000 ends it at 1450000.
    LONGLONG frames = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.start);
        pin->SetFrameLength(step.frameLength);
        ASSERT_EQ(Queue(bitmap.Get()), S_OK);
        FakeMediaSample sample(24);
        // The sample arrives with a flag already on it. The check of dwSampleFlags below expects
        // that flag to survive, so the pin has to add its own bits and not overwrite the field.
        sample.SetInitialFlags(AM_SAMPLE_DATADISCONTINUITY);
        ASSERT_EQ(pin->FillBuffer(&sample), S_OK);
        EXPECT_EQ(pin->FramesDelivered(), ++frames);
        ASSERT_EQ(sample.setPropertiesCalls, 1);
        const AM_SAMPLE2_PROPERTIES &props = sample.lastProps;
        EXPECT_EQ(props.tStart, step.start);
        EXPECT_EQ(props.tStop, step.stop);
        EXPECT_EQ(BmpPushPinTestAccess::NextStart(pin), step.stop);
        EXPECT_EQ(props.dwSampleFlags, static_cast<DWORD>(0x111 | AM_SAMPLE_DATADISCONTINUITY));
        EXPECT_EQ(props.lActual, 24);
        ASSERT_TRUE(sample.hadMediaType);
        EXPECT_EQ(sample.lastType.majortype, MEDIATYPE_Video);
        EXPECT_EQ(sample.lastType.subtype, MEDIASUBTYPE_RGB24);
        // The format block is a full VIDEOINFO with room for a palette, although RGB24 does not
        // use one.
        ASSERT_EQ(sample.lastFormat.size(), sizeof(VIDEOINFO));
        const auto *info = reinterpret_cast<const VIDEOINFO *>(sample.lastFormat.data());
        // The type that travels with the sample carries the current frame length, so downstream
        // filters learn of the change at the fourth frame.
        EXPECT_EQ(info->AvgTimePerFrame, step.frameLength);
        EXPECT_EQ(info->bmiHeader.biSizeImage, 24u);
        EXPECT_EQ(sample.References(), 1u);  // the IMediaSample2 reference is given back
    }
}

// IMallocSpy that counts the COM task allocations still alive.
class AllocationCounter : public IMallocSpy {
public:
    // Right only for blocks allocated since the spy was registered, so the test compares two
    // readings and does not expect zero.
    LONG Outstanding() const { return m_outstanding; }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMallocSpy) {
            *ppv = static_cast<IMallocSpy *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    // Reaching zero does not delete the object: it is a static in the test and its lifetime does
    // not depend on the count.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_ref)); }
    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T cbRequest) override { return cbRequest; }
    STDMETHODIMP_(void *) PostAlloc(void *pActual) override
    {
        // A failed allocation arrives here as null and must not be counted, since no free will
        // follow it.
        if (pActual)
            InterlockedIncrement(&m_outstanding);
        return pActual;
    }
    STDMETHODIMP_(void *) PreFree(void *pRequest, BOOL fSpyed) override
    {
        // fSpyed is false for a block that was allocated before the spy was registered. Counting
        // its release would push the balance below the true number.
        if (pRequest && fSpyed)
            InterlockedDecrement(&m_outstanding);
        return pRequest;
    }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T) PreRealloc(void *pRequest, SIZE_T cbRequest, void **ppNewRequest, BOOL fSpyed) override
    {
        // Counted as a free and a new allocation.
        if (pRequest && fSpyed)
            InterlockedDecrement(&m_outstanding);
        *ppNewRequest = pRequest;
        return cbRequest;
    }
    STDMETHODIMP_(void *) PostRealloc(void *pActual, BOOL) override
    {
        // The second half of a resize: PreRealloc took the old block off the count and the new one
        // goes on here, so a successful resize leaves the total as it was.
        if (pActual)
            InterlockedIncrement(&m_outstanding);
        return pActual;
    }
    // The remaining hooks hand their values through unchanged. COM uses what they return in place
    // of the original, so they cannot simply return nothing.
    STDMETHODIMP_(void *) PreGetSize(void *pRequest, BOOL) override { return pRequest; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T cbActual, BOOL) override { return cbActual; }
    STDMETHODIMP_(void *) PreDidAlloc(void *pRequest, BOOL) override { return pRequest; }
    STDMETHODIMP_(int) PostDidAlloc(void *, BOOL, int fActual) override { return fActual; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}

private:
    volatile LONG m_ref = 1;
    // Changed with interlocked operations, because COM memory may be allocated and freed on
    // several threads at once.
    volatile LONG m_outstanding = 0;
};

TEST_F(BmpPushPinTest, TheSamplesTypeCopyIsFreedUnlessTheSampleKeepsIt)
{
    Bitmap bitmap(MakeDib(4, 2, 24));
    SetSize(4, 2);
    // Static: a spy that cannot be revoked (allocations outstanding) must outlive the test.
    static AllocationCounter counter;
    // Registered after SetUp has made the filter, so what the filter allocated until then is not
    // counted.
    if (FAILED(CoRegisterMallocSpy(&counter)))
        GTEST_SKIP() << "no IMallocSpy support";
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "sample keeps the type" : "sample drops the type");
        // The baseline is read before the bitmap is queued and again after the sample is gone, so
        // the whole life of one frame lies between the readings.
        const LONG before = counter.Outstanding();
        {
            ASSERT_EQ(Queue(bitmap.Get()), S_OK);
            FakeMediaSample sample(24);
            // This decides who frees the copy: dropped, it must be gone when FillBuffer returns;
            // kept, it lives as long as the sample.
            sample.keepMediaType = keep;
            ASSERT_EQ(pin->FillBuffer(&sample), S_OK);
            ASSERT_TRUE(sample.hadMediaType);
            // A kept copy is the sample's: the record and its format block.
            EXPECT_EQ(counter.Outstanding(), before + (keep ? 2 : 0));
        }
        // The inner block has destroyed the sample, so a kept type is freed by now and both rounds
        // must be back at the baseline.
        EXPECT_EQ(counter.Outstanding(), before);
    }
    CoRevokeMallocSpy();
}

TEST_F(BmpPushPinTest, FramesAreClippedToASmallerSample)
{
    struct Case {
        const char *name;
        int bitmapWidth, bitmapHeight;
        LONG formatWidth, formatHeight;
        // Rows of 4 pixels take 12 bytes, so a 20-byte sample has room for one whole row and 8
        // bytes more. No part of a second row is written, yet the actual length is the full 20.
        long sampleSize;
        int rows, columns;  // what reaches the frame
        long actual;
    } cases[] = {
        {"sample smaller than the frame", 4, 3, 4, 3, 20, 1, 4, 20},
        {"top-down format", 3, 2, 3, -2, 24, 2, 3, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Queued while the size was still open, then the size is fixed.
        SetSize(0, 0);
        Bitmap bitmap(MakeDib(c.bitmapWidth, c.bitmapHeight, 24));
        ASSERT_EQ(Queue(bitmap.Get()), S_OK);
        SetSize(c.formatWidth, c.formatHeight);
        FakeMediaSample sample(c.sampleSize);
        ASSERT_EQ(pin->FillBuffer(&sample), S_OK);
        EXPECT_TRUE(sample.GuardIntact());
        EXPECT_EQ(sample.lastProps.lActual, c.actual);

        const bool topDown = c.formatHeight < 0;
        // Taken from the format and not from the bitmap, because the format decides where a row
        // starts in the sample.
        const int stride = DibStride(c.formatWidth, 24);
        for (long i = 0; i < c.sampleSize; ++i) {
            const int r = i / stride;
            // Padding falls out of the column test by itself: in a 3-pixel row, bytes 9 to 11 give
            // column 3, which is past the last one.
            const int x = (i % stride) / 3;
            BYTE expected = kFill;
            if (r < c.rows && x < c.columns) {
                // A top-down frame keeps the image order. A bottom-up one is turned over, so row 0
                // of a 3-row frame is image row 2.
                const Pixel p = Pattern(x, topDown ? r : c.bitmapHeight - 1 - r);
                // The remainder picks the channel in memory order: 0 is blue, 1 is green and 2 is
                // red.
                expected = (i % stride) % 3 == 0 ? p.b : (i % stride) % 3 == 1 ? p.g : p.r;
            }
            ASSERT_EQ(sample.Data()[i], expected) << "byte " << i;
        }
    }
}

// A bitmap queued at one size must never be clipped into a frame of another: every
// way the size can change under queued bitmaps drops (and counts) those that no longer
// fit, keeps those that do and the end marker, and the next frame is a fitting one.
TEST_F(BmpPushPinTest, ASizeChangeDropsTheQueuedBitmapsOfAnotherSize)
{
    struct Size {
        int width, height;  // 0 x 0 queues the end marker
    };
    struct Case {
        const char *name;
        LONG width, height;  // the size while queuing (0: open)
        std::vector<Size> queued;
        // If either is 0 the size is still open after SetSize, and the test calls
        // DiscoverFrameSize to settle it.
        LONG newWidth, newHeight;  // then configured (0 x 0: found by discovery)
        int dropped;
        int kept;
    } cases[] = {
        {"configured size changed", 4, 3, {{4, 3}, {4, 3}}, 6, 2, 2, 0},
        {"open size configured", 0, 0, {{4, 3}, {6, 2}, {4, 3}}, 6, 2, 2, 1},
        {"open size found from the newest", 0, 0, {{6, 2}, {4, 3}, {6, 2}, {4, 3}}, 0, 0, 2, 2},
        {"end marker kept", 4, 3, {{4, 3}, {0, 0}}, 6, 2, 1, 1},
        {"same size, now top-down", 0, 0, {{6, 2}}, 6, -2, 0, 1},
        {"only the width fixed: discovery decides", 0, 0, {{4, 3}}, 6, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pin->FlushQueue();
        // With an open size, bitmaps of different sizes can be queued side by side. With a fixed
        // one, only matching bitmaps get in.
        SetSize(c.width, c.height);
        for (const Size &size : c.queued) {
            if (size.width == 0) {
                ASSERT_EQ(Queue(EndMarker()), S_FALSE);
            } else {
                Bitmap bitmap(MakeDib(size.width, size.height, 24));
                ASSERT_EQ(Queue(bitmap.Get()), S_OK);
            }
        }
        // The counter runs on across the cases, so the checks use the difference.
        const LONGLONG droppedBefore = pin->FramesDropped();
        // With both dimensions given, the misfits go right here. Otherwise discovery drops them:
        // from 6 x 2, 4 x 3, 6 x 2, 4 x 3 the newest decides on 4 x 3, and the two 6 x 2 bitmaps
        // go.
        SetSize(c.newWidth, c.newHeight);
        if (c.newWidth == 0 || c.newHeight == 0) {
            ASSERT_EQ(pin->DiscoverFrameSize(), S_OK);
        }
        EXPECT_EQ(pin->FramesDropped() - droppedBefore, c.dropped);
        EXPECT_EQ(QueueCount(), c.kept);

        // What is left fills frames of the format's size, whole.
        const CBmpPushPin::FrameFormat format = pin->Format();
        // The sign of the height only tells the row order, which is why a 6 x 2 bitmap still fits
        // a 6 x -2 format and the byte count uses the magnitude.
        const LONG rows = format.height < 0 ? -format.height : format.height;
        // For 6 x 2 this is 20 * 2 = 40: 18 bytes of pixels per row, rounded up to 20.
        const long frameBytes = DibStride(format.width, 24) * rows;
        while (QueueCount() > 0) {
            // Looked up before the call, because FillBuffer takes the entry off the queue and the
            // expected result depends on its kind.
            const bool marker = BmpPushPinTestAccess::HeadIsEndMarker(pin);
            FakeMediaSample sample(frameBytes);
            ASSERT_EQ(pin->FillBuffer(&sample), marker ? S_FALSE : S_OK);
            if (!marker) {
                EXPECT_EQ(sample.lastProps.lActual, frameBytes);
            }
        }
        // Draining must not raise the count: all misfits were dropped when the size changed, none
        // when its turn came.
        EXPECT_EQ(pin->FramesDropped() - droppedBefore, c.dropped) << "FillBuffer met no misfit";
    }
    // Once fixed, a bitmap of another size is refused, not queued to be dropped later.
    SetSize(6, 2);
    Bitmap other(MakeDib(4, 3, 24));
    EXPECT_EQ(Queue(other.Get()), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(QueueCount(), 0);
}

// ---------------------------------------------------------------------------
// Output format

TEST_F(BmpPushPinTest, OfferedTypeDescribesTheFrame)
{
    struct Case {
        const char *name;
        bool gray;
        LONG width, height;
        GUID subtype;
        WORD bitCount;
        // Includes the row padding: 3 pixels at 24 bits give 12 * 2 = 24, the same as 4 pixels,
        // and 6 gray pixels give 8 * 2 = 16.
        DWORD sizeImage;
    } cases[] = {
        {"RGB24", false, 4, 2, MEDIASUBTYPE_RGB24, 24, 24},
        {"RGB24, 9-byte rows", false, 3, 2, MEDIASUBTYPE_RGB24, 24, 24},
        {"gray", true, 6, 2, MEDIASUBTYPE_RGB8, 8, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pin->SetGrayOutput(c.gray);
        // Differs from the default of 400000, so the check of AvgTimePerFrame shows that the
        // setting reaches the type.
        pin->SetFrameLength(333333);
        SetSize(c.width, c.height);
        CMediaType mt;
        ASSERT_EQ(pin->GetMediaType(&mt), S_OK);
        EXPECT_EQ(*mt.Type(), MEDIATYPE_Video);
        EXPECT_EQ(*mt.Subtype(), c.subtype);
        EXPECT_EQ(*mt.FormatType(), FORMAT_VideoInfo);
        EXPECT_TRUE(mt.bFixedSizeSamples);
        EXPECT_FALSE(mt.bTemporalCompression);
        EXPECT_EQ(mt.lSampleSize, c.sizeImage);
        // The size of VIDEOINFO: an 88-byte header and a union whose largest member takes 12 +
        // 1024 bytes, 1124 in all, rounded up to 1128 for 8-byte alignment.
        ASSERT_EQ(mt.cbFormat, 1128u);
        const VIDEOINFO &info = Video(mt);
        const RECT empty = {};
        EXPECT_TRUE(EqualRect(&info.rcSource, &empty));
        EXPECT_TRUE(EqualRect(&info.rcTarget, &empty));
        EXPECT_EQ(info.dwBitRate, 0u);
        EXPECT_EQ(info.dwBitErrorRate, 0u);
        EXPECT_EQ(info.AvgTimePerFrame, 333333);
        const BITMAPINFOHEADER &h = info.bmiHeader;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.width);
        EXPECT_EQ(h.biHeight, c.height);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bitCount);
        EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(h.biSizeImage, c.sizeImage);
        EXPECT_EQ(h.biXPelsPerMeter, 0);
        EXPECT_EQ(h.biYPelsPerMeter, 0);
        // The gray output is an 8-bit palette image and declares all 256 entries; RGB24 declares
        // none.
        EXPECT_EQ(h.biClrUsed, c.gray ? 256u : 0u);
        EXPECT_EQ(h.biClrImportant, 0u);
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD &q = info.bmiColors[i];
            // The gray palette maps each index to itself, so a pixel's value is its brightness.
            // For RGB24 the unused table has to be all zero and not leftover memory.
            const BYTE level = c.gray ? static_cast<BYTE>(i) : 0;
            ASSERT_TRUE(q.rgbBlue == level && q.rgbGreen == level && q.rgbRed == level && q.rgbReserved == 0)
                << "palette entry " << i;
        }
    }
}

TEST_F(BmpPushPinTest, TheEnumerationHoldsOneType)
{
    SetSize(4, 2);
    CMediaType mt;
    EXPECT_EQ(pin->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_RGB24);
    // The end of the list is a success code, so a caller that tests SUCCEEDED alone would take it
    // for a type. A negative index is an error of its own.
    EXPECT_EQ(pin->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(pin->GetMediaType(-1, &mt), E_INVALIDARG);
}

TEST_F(BmpPushPinTest, FrameSizeComesFromConfigurationNewestBitmapOrFirstFile)
{
    const std::wstring dir = TempDirectory(L"bmp_push_pin_test");
    const std::wstring a = dir + L"\\a100x50.bmp", b = dir + L"\\b200x80.bmp", topDown = dir + L"\\topdown.bmp",
                       short53 = dir + L"\\short53.bmp", exact54 = dir + L"\\exact54.bmp",
                       zeroWidth = dir + L"\\zero_width.bmp", huge = dir + L"\\huge.bmp",
                       missing = dir + L"\\missing.bmp";
    WriteBmpFile(a, 100, 50, true);
    WriteBmpFile(b, 200, 80, true);
    WriteBmpFile(topDown, 3, -2, true);
    // One byte short of the 54 that the two headers take, while the next file has exactly those
    // and is enough to read a size from.
    WriteBmpFile(short53, 7, 9, false, 53);
    WriteBmpFile(exact54, 7, 9, false);
    WriteBmpFile(zeroWidth, 0, 5, false);
    // The file holds only headers. Its claimed rows of 300000 bytes times 100000 rows do not fit
    // in 32 bits, so the size has to be refused and not wrapped.
    WriteBmpFile(huge, 100000, 100000, false);

    struct Size {
        int width, height;  // 0 x 0 queues the end marker
    };
    struct Case {
        const char *name;
        LONG width, height;  // configured
        std::vector<Size> queued;
        std::vector<std::wstring> files;
        REFERENCE_TIME frameLength;
        HRESULT expected;
        LONG expectedWidth, expectedHeight;
        // Most cases leave this out and get 0. In "newest bitmap wins" the 640 x 480 entry does
        // not fit the 800 x 600 found, so it counts as one.
        int misfits = 0;  // queued bitmaps the size found leaves no place for
    } cases[] = {
        {"configured size stays", 320, 240, {{8, 6}}, {a}, kDefaultFrameLength, S_OK, 320, 240, 1},
        {"only width configured", 640, 0, {{8, 6}}, {a}, kDefaultFrameLength, S_OK, 8, 6},
        {"only height configured", 0, 480, {}, {a}, kDefaultFrameLength, S_OK, 100, 50},
        {"newest bitmap wins", 0, 0, {{640, 480}, {800, 600}}, {a}, kDefaultFrameLength, S_OK, 800, 600, 1},
        {"end marker skipped", 0, 0, {{8, 6}, {0, 0}}, {a}, kDefaultFrameLength, S_OK, 8, 6},
        {"only an end marker, file", 0, 0, {{0, 0}}, {a}, kDefaultFrameLength, S_OK, 100, 50},
        {"only an end marker, no file", 0, 0, {{0, 0}}, {}, kDefaultFrameLength, E_INVALIDARG, 0, 0},
        {"nothing at all", 0, 0, {}, {}, kDefaultFrameLength, E_INVALIDARG, 0, 0},
        {"first file", 0, 0, {}, {a, b}, kDefaultFrameLength, S_OK, 100, 50},
        {"first file missing", 0, 0, {}, {missing, a}, kDefaultFrameLength, E_INVALIDARG, 0, 0},
        {"first file 53 bytes", 0, 0, {}, {short53, a}, kDefaultFrameLength, E_INVALIDARG, 0, 0},
        {"first file just the headers", 0, 0, {}, {exact54}, kDefaultFrameLength, S_OK, 7, 9},
        {"top-down file", 0, 0, {}, {topDown}, kDefaultFrameLength, S_OK, 3, -2},
        {"frame length 0", 4, 2, {}, {}, 0, E_INVALIDARG, 4, 2},
        {"frame length 0, size open", 0, 0, {{8, 6}}, {}, 0, E_INVALIDARG, 0, 0},
        {"0 x 5 configured", 0, 5, {}, {}, kDefaultFrameLength, E_INVALIDARG, 0, 5},
        {"file header 0 x 5", 0, 0, {}, {zeroWidth}, kDefaultFrameLength, E_INVALIDARG, 0, 0},
        {"file header 100000 x 100000", 0, 0, {}, {huge}, kDefaultFrameLength, E_INVALIDARG, 0, 0},
        {"configured 100000 x 100000", 100000, 100000, {}, {}, kDefaultFrameLength, E_INVALIDARG, 100000, 100000},
        {"configured negative width", -4, 2, {}, {}, kDefaultFrameLength, E_INVALIDARG, -4, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pin->FlushQueue();
        // The size is opened before queuing, so bitmaps of any size are accepted; the case's own
        // setting follows afterwards.
        SetSize(0, 0);
        for (const Size &size : c.queued) {
            if (size.width == 0) {
                ASSERT_EQ(Queue(EndMarker()), S_FALSE);
            } else {
                Bitmap bitmap(MakeDib(size.width, size.height, 24));
                ASSERT_EQ(Queue(bitmap.Get()), S_OK);
            }
        }
        SetSize(c.width, c.height);
        SetFiles(c.files);
        pin->SetFrameLength(c.frameLength);

        EXPECT_EQ(pin->DiscoverFrameSize(), c.expected);
        // A failed discovery must leave the configured values as they were, even unusable ones
        // such as -4 x 2.
        EXPECT_EQ(pin->Format().width, c.expectedWidth);
        EXPECT_EQ(pin->Format().height, c.expectedHeight);
        // Looking for the size takes nothing off the queue: the bitmap that decided it and any end
        // marker stay, and only misfits go.
        EXPECT_EQ(QueueCount(), static_cast<int>(c.queued.size()) - c.misfits);

        CMediaType mt;
        const HRESULT typeResult = pin->GetMediaType(&mt);
        // GetMediaType reports E_FAIL for every format it cannot describe, where discovery gives
        // E_INVALIDARG.
        EXPECT_EQ(typeResult, c.expected == S_OK ? S_OK : E_FAIL);
        if (typeResult == S_OK) {
            const BITMAPINFOHEADER &h = Video(mt).bmiHeader;
            EXPECT_EQ(h.biWidth, c.expectedWidth);
            EXPECT_EQ(h.biHeight, c.expectedHeight);
            // A top-down height is negative in the header, but the image size needs the number of
            // rows: 3 x -2 gives 12 * 2 = 24.
            const LONG rows = c.expectedHeight < 0 ? -c.expectedHeight : c.expectedHeight;
            EXPECT_EQ(h.biSizeImage, static_cast<DWORD>(DibStride(c.expectedWidth, 24) * rows));
        }
    }
    pin->SetFileList(CStringArray());
    // The name missing is left out because that file was not created. The others must be gone
    // before RemoveDirectoryW, which removes only an empty directory.
    for (const auto &file : {a, b, topDown, short53, exact54, zeroWidth, huge})
        DeleteFileW(file.c_str());
    RemoveDirectoryW(dir.c_str());
}

TEST_F(BmpPushPinTest, CheckMediaTypeAcceptsExactlyTheOfferedFormat)
{
    // Each case starts from the pin's own type and changes one thing.
    using Change = std::function<void(CMediaType &, VIDEOINFO &)>;
    struct Case {
        const char *name;
        bool gray;
        Change change;
        HRESULT expected;
    } cases[] = {
        {"own RGB24 type", false, [](CMediaType &, VIDEOINFO &) {}, S_OK},
        {"own RGB8 type", true, [](CMediaType &, VIDEOINFO &) {}, S_OK},
        {"image size 0 (uncompressed)", false, [](CMediaType &, VIDEOINFO &v) { v.bmiHeader.biSizeImage = 0; }, S_OK},
        {"RGB8 header with RGB24 output", false,
         [](CMediaType &mt, VIDEOINFO &v) {
             // Subtype and bit count are changed together, so the header agrees with itself and
             // what remains wrong is that the pin is set to RGB24.
             mt.SetSubtype(&MEDIASUBTYPE_RGB8);
             v.bmiHeader.biBitCount = 8;
         },
         E_FAIL},
        {"RGB24 subtype with gray output", true, [](CMediaType &mt, VIDEOINFO &) { mt.SetSubtype(&MEDIASUBTYPE_RGB24); },
         E_FAIL},
        {"RGB32", false, [](CMediaType &mt, VIDEOINFO &) { mt.SetSubtype(&MEDIASUBTYPE_RGB32); }, E_FAIL},
        {"audio", false, [](CMediaType &mt, VIDEOINFO &) { mt.SetType(&MEDIATYPE_Audio); }, E_FAIL},
        {"VIDEOINFOHEADER2 format", false, [](CMediaType &mt, VIDEOINFO &) { mt.SetFormatType(&FORMAT_VideoInfo2); },
         E_FAIL},
        {"640 x 480", false,
         [](CMediaType &, VIDEOINFO &v) {
             v.bmiHeader.biWidth = 640;
             v.bmiHeader.biHeight = 480;
             // 640 * 480 * 3, the right size for the changed dimensions, so nothing but the frame
             // size can be the reason for the refusal.
             v.bmiHeader.biSizeImage = 921600;
         },
         E_FAIL},
        {"other width", false, [](CMediaType &, VIDEOINFO &v) { v.bmiHeader.biWidth = 8; }, E_FAIL},
        {"top-down height", false, [](CMediaType &, VIDEOINFO &v) { v.bmiHeader.biHeight = -2; }, E_FAIL},
        {"32 bits per pixel", false, [](CMediaType &, VIDEOINFO &v) { v.bmiHeader.biBitCount = 32; }, E_FAIL},
        {"two planes", false, [](CMediaType &, VIDEOINFO &v) { v.bmiHeader.biPlanes = 2; }, E_FAIL},
        {"compressed", false, [](CMediaType &, VIDEOINFO &v) { v.bmiHeader.biCompression = BI_BITFIELDS; }, E_FAIL},
        {"larger image size", false, [](CMediaType &, VIDEOINFO &v) { v.bmiHeader.biSizeImage = 921600; }, E_FAIL},
        {"header size 0", false, [](CMediaType &, VIDEOINFO &v) { v.bmiHeader.biSize = 0; }, E_FAIL},
        {"block shorter than the header", false, [](CMediaType &mt, VIDEOINFO &) { mt.cbFormat = 80; }, E_FAIL},
        {"RGB8 block without room for the palette", true,
         [](CMediaType &mt, VIDEOINFO &) { mt.cbFormat = sizeof(VIDEOINFOHEADER); }, E_FAIL},
        {"RGB8 with 257 colours", true, [](CMediaType &, VIDEOINFO &v) { v.bmiHeader.biClrUsed = 257; }, E_FAIL},
    };
    // At 4 x 2 the unchanged RGB24 type has an image size of 24, which the single changes in the
    // table are measured against.
    SetSize(4, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pin->SetGrayOutput(c.gray);
        CMediaType mt;
        ASSERT_EQ(pin->GetMediaType(&mt), S_OK);
        // Two cases shorten cbFormat without touching the block. The real length is put back after
        // the check, so the type describes its whole block again when it is destroyed.
        const ULONG realSize = mt.cbFormat;
        // The second argument is a view into mt's own format block, so a change made through it is
        // seen by CheckMediaType.
        c.change(mt, *reinterpret_cast<VIDEOINFO *>(mt.pbFormat));
        EXPECT_EQ(pin->CheckMediaType(&mt), c.expected);
        mt.cbFormat = realSize;
    }

    // A type without a format block, or with no frame size to be found, is refused.
    pin->SetGrayOutput(false);
    // No block means there is no header to read, so this has to be refused on the missing format
    // alone, although major type and subtype match.
    CMediaType partial;
    partial.SetType(&MEDIATYPE_Video);
    partial.SetSubtype(&MEDIASUBTYPE_RGB24);
    EXPECT_EQ(pin->CheckMediaType(&partial), E_FAIL);
    CMediaType own;
    // Fetched while the size is still 4 x 2. It is the same type the pin has just offered, refused
    // afterwards because the size was opened and no bitmap or file can supply one.
    ASSERT_EQ(pin->GetMediaType(&own), S_OK);
    SetSize(0, 0);
    EXPECT_EQ(pin->CheckMediaType(&own), E_FAIL);
}

TEST_F(BmpPushPinTest, DecideBufferSizeAsksForWholeFrames)
{
    SetSize(4, 2);
    struct Case {
        const char *name;
        // A request of 0 buffers is raised to 2. Any other count in the table is passed on as it
        // is.
        long requestedBuffers;
        FakeAllocator::Grant grant;
        HRESULT expected;
        long askedBuffers;
    } cases[] = {
        {"count 0 becomes 2", 0, FakeAllocator::Grant::AsAsked, S_OK, 2},
        {"count 5 stays", 5, FakeAllocator::Grant::AsAsked, S_OK, 5},
        {"smaller buffers granted", 3, FakeAllocator::Grant::SmallerBuffers, E_FAIL, 3},
        {"fewer buffers granted", 3, FakeAllocator::Grant::FewerBuffers, S_OK, 3},
        {"allocator refuses", 2, FakeAllocator::Grant::Refuse, VFW_E_ALREADY_COMMITTED, 2},
        {"buffers cannot be had", 2, FakeAllocator::Grant::CommitFails, E_OUTOFMEMORY, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAllocator allocator(c.grant);
        // One byte per buffer is far too small and has to become 24, a whole 4 x 2 frame.
        // Alignment 8 and prefix 16 are values to be passed through untouched.
        ALLOCATOR_PROPERTIES request = {c.requestedBuffers, 1, 8, 16};
        EXPECT_EQ(pin->DecideBufferSize(&allocator, &request), c.expected);
        // The pin asks once and then judges what was granted; it does not try again with other
        // values.
        ASSERT_EQ(allocator.setPropertiesCalls, 1);
        EXPECT_EQ(allocator.lastRequest.cBuffers, c.askedBuffers);
        EXPECT_EQ(allocator.lastRequest.cbBuffer, 24);
        EXPECT_EQ(allocator.lastRequest.cbAlign, 8);
        EXPECT_EQ(allocator.lastRequest.cbPrefix, 16);
        // The pin must keep no reference of its own on the allocator after the call, whether it
        // succeeded or failed.
        EXPECT_EQ(allocator.References(), 1u);
        // The buffers are tried once at connection and given back.
        const bool granted = c.grant == FakeAllocator::Grant::AsAsked || c.grant == FakeAllocator::Grant::FewerBuffers ||
                             c.grant == FakeAllocator::Grant::CommitFails;
        // Commit is tried only after an acceptable grant. Refused properties and too small buffers
        // end the call earlier, while fewer buffers than asked are accepted.
        EXPECT_EQ(allocator.commits, granted ? 1 : 0);
        // A commit that failed has nothing to give back, so decommit follows only in the cases
        // that succeed.
        EXPECT_EQ(allocator.decommits, c.expected == S_OK ? 1 : 0);
    }

    FakeAllocator allocator;
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(pin->DecideBufferSize(nullptr, &request), E_POINTER);
    EXPECT_EQ(pin->DecideBufferSize(&allocator, nullptr), E_POINTER);
    SetSize(0, 0);
    EXPECT_EQ(pin->DecideBufferSize(&allocator, &request), E_FAIL);  // no frame size to be found
    // Covers all three calls above: null arguments and an unknown frame size are found before the
    // allocator is asked for anything.
    EXPECT_EQ(allocator.setPropertiesCalls, 0);
}

}  // namespace
