// The real pin in Wine's filter graph: gray frames reach a Sample Grabber.
#include <gtest/gtest.h>

#include "push/bmp_push_source_filter.h"
#include "media/gray_level.h"
#include "platform/imaging/gdi_object.h"
#include "tests/support/graph_helpers.h"

using namespace qvx;

namespace {

// Five pixels take 15 bytes at 24 bits and 5 bytes at 8 bits. Neither is a multiple of four, so
// both the source rows and the gray rows carry padding that a wrong stride would turn into pixels.
const int kWidth = 5;
const int kHeight = 3;
const int kGrayStride = 8;  // 5-byte rows rounded up to 4 bytes

struct Pixel {
    BYTE b, g, r;
};

// Frame n's pixel (x, y), y = 0 the top row: some borderline gray levels among ordinary colours.
Pixel FramePixel(int n, int x, int y)
{
    // The colours shift sideways with the frame number: pixel 0 of the middle row is entry 0 in
    // frame 0 and entry 1 in frame 1. With five pixels and five entries, the middle row of every
    // frame holds the whole table.
    static const Pixel borderline[] = {{254, 254, 254}, {23, 23, 23}, {1, 2, 3}, {255, 255, 255}, {0, 0, 255}};
    if (y == 1)
        return borderline[(x + n) % 5];
    // No cast wraps for the frames used here. With x up to 4, y up to 2 and n up to 3, blue
    // reaches 160 + 14 + 3 = 177, green falls to 250 - 120 - 3 = 127 and red reaches 22 + 180 =
    // 202.
    return {static_cast<BYTE>(40 * x + 7 * y + n), static_cast<BYTE>(250 - 30 * x - n), static_cast<BYTE>(11 * y + 60 * n)};
}

HBITMAP MakeFrameBitmap(int n, int bits)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bits);
    void *bitsPointer = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bitsPointer, nullptr, 0);
    if (!bitmap)
        return nullptr;
    const int depth = bits / 8;
    // Rows are rounded up to whole 32-bit units: five pixels at 24 bits are 120 bits, (120 + 31) /
    // 32 = 4 units, so 16 bytes. At 32 bits the result is 20.
    const int stride = (kWidth * bits + 31) / 32 * 4;
    for (int y = 0; y < kHeight; ++y) {
        // A positive height makes the section bottom-up, so image row 0 is written last in memory:
        // at 24 bits it starts at 2 * 16 = 32.
        BYTE *row = static_cast<BYTE *>(bitsPointer) + (kHeight - 1 - y) * stride;
        for (int x = 0; x < kWidth; ++x) {
            const Pixel p = FramePixel(n, x, y);
            row[x * depth] = p.b;
            row[x * depth + 1] = p.g;
            row[x * depth + 2] = p.r;
            // The expected gray level is worked out from blue, green and red alone, so a fourth
            // byte that slipped into the conversion would show as a mismatch.
            if (depth == 4)
                row[x * depth + 3] = 0x80;
        }
    }
    return bitmap;
}

// The filter object made directly (white-box: its pin is at hand), released at scope end.
class OwnFilter {
public:
    // CreateInstance writes its result through &m_hr, so m_hr must be declared before m_object. In
    // the other order its S_OK initialiser would run afterwards and wipe out a failure code.
    OwnFilter() : m_object(CBmpPushSourceFilter::CreateInstance(nullptr, &m_hr))
    {
        if (!m_object)
            return;
        // The base class starts an object with a count of zero. This reference is the wrapper's
        // own and keeps the object alive until the destructor gives it back.
        m_object->NonDelegatingAddRef();
        if (SUCCEEDED(m_hr))
            m_hr = m_object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(source.GetAddressOf()));
    }
    ~OwnFilter()
    {
        // The interface must be let go before the object's own reference. Left to the member's
        // destructor, it would be released after the object may already be gone.
        source.Reset();
        if (m_object)
            m_object->NonDelegatingRelease();
    }
    OwnFilter(const OwnFilter &) = delete;
    OwnFilter &operator=(const OwnFilter &) = delete;

    bool Made() const { return m_object && SUCCEEDED(m_hr); }
    // Neither cast is checked at run time, so call this only once Made() has returned true.
    CBmpPushPin *Pin() const { return static_cast<CBmpPushSourceFilter *>(static_cast<CSource *>(m_object))->Pin(); }

    ComPtr<IBaseFilter> source;

private:
    HRESULT m_hr = S_OK;
    CUnknown *m_object;
};

TEST(BmpPushPinGraph, GrayFramesReachTheSampleGrabberAsGrayLevels)
{
    // The inner block ends before com does, so the filters, the graph and their interface pointers
    // are released while COM is still up.
    ComScope com;
    {
        OwnFilter filter;
        ASSERT_TRUE(filter.Made());
        CBmpPushPin *pin = filter.Pin();
        const ComPtr<IBaseFilter> &source = filter.source;
        pin->SetGrayOutput(true);

        const int kFrames = 4;
        GdiObject<HBITMAP> bitmaps[kFrames];
        for (int n = 0; n < kFrames; ++n) {
            // Frames alternate between 24 and 32 bits, so both source depths pass through one
            // connection without a change of format.
            bitmaps[n].Reset(MakeFrameBitmap(n, n % 2 ? 32 : 24));
            ASSERT_TRUE(bitmaps[n]);
        }
        // The first frame fixes the size the graph connects with.
        HBITMAP handle = bitmaps[0].Get();
        ASSERT_EQ(pin->QueueBitmap(&handle), S_OK);

        TestGraph graph;
        ASSERT_HRESULT_SUCCEEDED(graph.Create());
        // Declared before the grabber that is given its address, so it is destroyed after that
        // pointer is released.
        GrabberLog log;
        ComPtr<IBaseFilter> grabber, renderer;
        ASSERT_HRESULT_SUCCEEDED(CreateSampleGrabber(MEDIASUBTYPE_RGB8, &log, &grabber));
        ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
        ASSERT_HRESULT_SUCCEEDED(AddAndConnectChain(graph, source.Get(), grabber.Get(), renderer.Get()));
        ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
        // Frame 0 is still in the queue from before the connection, so the running graph is fed
        // from frame 1 on and four samples are expected in all.
        for (int n = 1; n < kFrames; ++n) {
            handle = bitmaps[n].Get();
            ASSERT_EQ(pin->QueueBitmap(&handle), S_OK);
        }
        // The handle value -1 is the end marker. S_FALSE is the success answer for it, and the
        // graph reports completion once the frames before it are through.
        handle = reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(-1));
        ASSERT_EQ(pin->QueueBitmap(&handle), S_FALSE);
        EXPECT_TRUE(graph.WaitForEvent(EC_COMPLETE, 10000));

        const auto samples = log.Samples();
        ASSERT_EQ(samples.size(), static_cast<size_t>(kFrames));
        for (int n = 0; n < kFrames; ++n) {
            SCOPED_TRACE(n);
            const GrabbedSample &sample = samples[n];
            EXPECT_EQ(sample.timeResult, S_OK);
            // Times are in units of 100 ns, so a frame lasts 40 ms. Frame 2 runs from 800000 to
            // 1200000, and a gap or an overlap between frames would fail here.
            EXPECT_EQ(sample.start, n * 400000LL);
            EXPECT_EQ(sample.stop, (n + 1) * 400000LL);
            ASSERT_EQ(sample.bytes.size(), static_cast<size_t>(kGrayStride * kHeight));
            for (int r = 0; r < kHeight; ++r) {
                for (int x = 0; x < kWidth; ++x) {
                    // The sample is bottom-up as well: its row 0 is image row 2, and its row 2 is
                    // image row 0.
                    const Pixel p = FramePixel(n, x, kHeight - 1 - r);
                    EXPECT_EQ(sample.bytes[r * kGrayStride + x], BgrToGray(p.b, p.g, p.r)) << "row " << r << " pixel " << x;
                }
            }
        }
        EXPECT_EQ(pin->FramesDelivered(), kFrames);
        graph.Release();
    }
}

// Connecting with a given type: only the pin's own format connects, however the
// proposal differs; a partial type is completed from the pin's own.
TEST(BmpPushPinGraph, ConnectionTakesOnlyTheFormatThePinFills)
{
    ComScope com;
    {
        OwnFilter filter;
        ASSERT_TRUE(filter.Made());
        CBmpPushPin *pin = filter.Pin();
        const ComPtr<IBaseFilter> &source = filter.source;
        // With both dimensions configured the pin can describe its format at once, so this test
        // needs no queued bitmap before connecting.
        pin->SetFrameSize(6, 4);
        pin->SetGrayOutput(true);

        TestGraph graph;
        ASSERT_HRESULT_SUCCEEDED(graph.Create());
        GrabberLog log;
        ComPtr<IBaseFilter> grabber;
        ASSERT_HRESULT_SUCCEEDED(CreateSampleGrabber(GUID_NULL, &log, &grabber));
        ASSERT_HRESULT_SUCCEEDED(graph.Add(source.Get(), L"source"));
        ASSERT_HRESULT_SUCCEEDED(graph.Add(grabber.Get(), L"grabber"));
        ComPtr<IPin> output, input;
        ASSERT_HRESULT_SUCCEEDED(source->FindPin(L"1", &output));
        ComPtr<IEnumPins> pins;
        ASSERT_HRESULT_SUCCEEDED(grabber->EnumPins(&pins));
        ASSERT_EQ(pins->Next(1, &input, nullptr), S_OK);

        // A whole 640 x 480 RGB24 type, as a filter that trusts a proposal would take it.
        VIDEOINFOHEADER big = {};
        big.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        big.bmiHeader.biWidth = 640;
        big.bmiHeader.biHeight = 480;
        big.bmiHeader.biPlanes = 1;
        big.bmiHeader.biBitCount = 24;
        // No padding term is needed: 640 * 3 = 1920 is already a multiple of four.
        big.bmiHeader.biSizeImage = 640 * 480 * 3;
        AM_MEDIA_TYPE whole = {};
        whole.majortype = MEDIATYPE_Video;
        whole.subtype = MEDIASUBTYPE_RGB24;
        whole.bFixedSizeSamples = TRUE;
        whole.lSampleSize = big.bmiHeader.biSizeImage;
        whole.formattype = FORMAT_VideoInfo;
        whole.cbFormat = sizeof(big);
        whole.pbFormat = reinterpret_cast<BYTE *>(&big);
        // The proposal is consistent in itself, so what rules it out is that it differs from the
        // pin's 6 x 4 gray format. QueryAccept says no with S_FALSE, which is a success code and
        // has to be compared exactly.
        EXPECT_EQ(output->QueryAccept(&whole), S_FALSE);
        EXPECT_EQ(graph.graph->ConnectDirect(output.Get(), input.Get(), &whole), VFW_E_TYPE_NOT_ACCEPTED);
        ComPtr<IPin> peer;
        // The refused attempt must leave the pin unconnected, or the second ConnectDirect below
        // could not succeed.
        EXPECT_EQ(output->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);

        // Major type and subtype only: the pin's own 6 x 4 gray format.
        AM_MEDIA_TYPE partial = {};
        // The format type and block stay zero, which makes this a partial type. The size and bit
        // depth then have to come from the pin.
        partial.majortype = MEDIATYPE_Video;
        partial.subtype = MEDIASUBTYPE_RGB8;
        ASSERT_HRESULT_SUCCEEDED(graph.graph->ConnectDirect(output.Get(), input.Get(), &partial));
        AM_MEDIA_TYPE connected = {};
        ASSERT_HRESULT_SUCCEEDED(output->ConnectionMediaType(&connected));
        ASSERT_TRUE(IsEqualGUID(connected.formattype, FORMAT_VideoInfo));
        // The block's length is checked before it is read as a VIDEOINFOHEADER.
        ASSERT_GE(connected.cbFormat, sizeof(VIDEOINFOHEADER));
        const BITMAPINFOHEADER &header = reinterpret_cast<VIDEOINFOHEADER *>(connected.pbFormat)->bmiHeader;
        EXPECT_EQ(header.biWidth, 6);
        EXPECT_EQ(header.biHeight, 4);
        EXPECT_EQ(header.biBitCount, 8);
        EXPECT_EQ(header.biSizeImage, 32u);  // 6-byte rows rounded up to 8
        // ConnectionMediaType hands out a copy that belongs to the caller. The reference header
        // points into this block and must not be used after this line.
        CoTaskMemFree(connected.pbFormat);
        if (connected.pUnk)
            connected.pUnk->Release();
        // Being connected does not loosen the check: a switch to the large type is still refused.
        EXPECT_EQ(output->QueryAccept(&whole), S_FALSE);
        graph.Release();
    }
}

}  // namespace
