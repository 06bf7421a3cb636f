// Our base classes inside Wine's real filter graph manager.
#include <gtest/gtest.h>

#include "tests/support/graph_helpers.h"
#include "tests/support/test_source.h"

namespace {

class SourceGraph : public testing::Test {
protected:
    void SetUp() override
    {
        HRESULT hr = S_OK;
        source = CTestSource::Create(nullptr, &hr, 8, 4, 3);
        ASSERT_HRESULT_SUCCEEDED(hr);
        source->NonDelegatingAddRef();
        ASSERT_HRESULT_SUCCEEDED(graph.Create());
        ASSERT_HRESULT_SUCCEEDED(graph.Add(source, L"source"));
    }
    void TearDown() override
    {
        graph.Release();
        if (source)
            source->NonDelegatingRelease();
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }

    ComScope com;
    TestGraph graph;
    CTestSource *source = nullptr;
};

TEST_F(SourceGraph, DeliversFramesToSampleGrabberThenCompletes)
{
    GrabberLog log;
    ComPtr<IBaseFilter> grabber, renderer;
    ASSERT_HRESULT_SUCCEEDED(CreateGrabber(MEDIASUBTYPE_RGB24, &log, &grabber));
    ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
    ASSERT_HRESULT_SUCCEEDED(graph.Add(grabber.Get(), L"grabber"));
    ASSERT_HRESULT_SUCCEEDED(graph.Add(renderer.Get(), L"renderer"));
    ASSERT_HRESULT_SUCCEEDED(graph.graph->ConnectDirect(source->Pin(), FirstPin(grabber.Get(), PINDIR_INPUT).Get(), nullptr));
    ASSERT_HRESULT_SUCCEEDED(graph.graph->ConnectDirect(FirstPin(grabber.Get(), PINDIR_OUTPUT).Get(),
                                                        FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    EXPECT_TRUE(graph.WaitForEvent(EC_COMPLETE, 10000));
    const auto samples = log.Samples();
    ASSERT_EQ(samples.size(), 3u);
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 400000);
        EXPECT_EQ(samples[i].stop, static_cast<REFERENCE_TIME>(i + 1) * 400000);
        ASSERT_EQ(samples[i].bytes.size(), 8u * 4u * 3u);
        EXPECT_EQ(samples[i].bytes[0], static_cast<BYTE>(i));
    }
    EXPECT_HRESULT_SUCCEEDED(graph.control->Stop());
}

}  // namespace
