// The module's filter through COM only: pushed bitmaps become frames in Wine's graph.
#include <gtest/gtest.h>

#include "QvxBmpPushSrc.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/module_under_test.h"

namespace {

// Returns a 24-bit DIB section filled with one colour. The caller owns the handle and must pass it
// to DeleteObject.
HBITMAP MakeBitmap(int width, int height, BYTE blue, BYTE green, BYTE red)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    BYTE *p = static_cast<BYTE *>(bits);
    // DIB rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes of pixels, and (15 + 3)
    // & ~3 is 16.
    const int stride = (width * 3 + 3) & ~3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            p[y * stride + x * 3] = blue;
            p[y * stride + x * 3 + 1] = green;
            p[y * stride + x * 3 + 2] = red;
        }
    return bitmap;
}

TEST(PushSourceSmoke, PushedBitmapsReachTheSampleGrabber)
{
    ComScope com;
    ModuleUnderTest module;
    ASSERT_TRUE(module.Loaded());
    {
        // This inner block ends before CanUnloadNow is asked, so the COM pointers declared in it
        // have released their references by then.
        ComPtr<IBaseFilter> source;
        ASSERT_HRESULT_SUCCEEDED(module.Create(CLSID_BmpPushSource, source.GetAddressOf()));
        ComPtr<IBmpPushSourceParams> params;
        ASSERT_HRESULT_SUCCEEDED(source.As(&params));

        HBITMAP bitmaps[3] = {MakeBitmap(5, 3, 1, 2, 3), MakeBitmap(5, 3, 4, 5, 6), MakeBitmap(5, 3, 7, 8, 9)};
        VARIANT value = {};
        // byref carries the address of the HBITMAP variable, not the handle itself.
        value.byref = &bitmaps[0];
        // No frame size is configured in this test; this bitmap, queued before the pins connect,
        // is what carries the 5 x 3 size.
        ASSERT_EQ(params->SetValue(&BPS_PushBitmap, &value), S_OK);

        TestGraph graph;
        ASSERT_HRESULT_SUCCEEDED(graph.Create());
        GrabberLog log;
        ComPtr<IBaseFilter> grabber, renderer;
        ASSERT_HRESULT_SUCCEEDED(CreateSampleGrabber(MEDIASUBTYPE_RGB24, &log, &grabber));
        ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
        ASSERT_HRESULT_SUCCEEDED(AddAndConnectChain(graph, source.Get(), grabber.Get(), renderer.Get()));
        ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
        for (int i = 1; i < 3; ++i) {
            value.byref = &bitmaps[i];
            ASSERT_EQ(params->SetValue(&BPS_PushBitmap, &value), S_OK);
        }
        // A handle value of -1 marks the end of the stream; pushing it answers S_FALSE where a
        // bitmap answers S_OK.
        HBITMAP marker = reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(-1));
        value.byref = &marker;
        ASSERT_EQ(params->SetValue(&BPS_PushBitmap, &value), S_FALSE);
        EXPECT_TRUE(graph.WaitForEvent(EC_COMPLETE, 10000));
        const auto samples = log.Samples();
        ASSERT_EQ(samples.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // Times are in 100 ns units, so frames are 40 ms apart and the third starts at 800000.
            EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 400000);
            ASSERT_EQ(samples[i].bytes.size(), 16u * 3u);  // 15-byte rows rounded up to 16
            // Bytes 0 and 2 are the first pixel's blue and red: 7 and 9 for i = 2, matching the
            // third bitmap.
            EXPECT_EQ(samples[i].bytes[0], 1 + 3 * i);
            EXPECT_EQ(samples[i].bytes[2], 3 + 3 * i);
        }
        graph.Release();
        for (HBITMAP b : bitmaps)
            DeleteObject(b);
    }
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

}  // namespace
