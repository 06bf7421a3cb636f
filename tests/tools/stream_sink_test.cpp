// The stream sink that lets Wine's AVI Mux write files: its IStream, when it
// completes a stream, and its COM surface. The graph test drives it with the mux.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/graph_helpers.h"
#include "tests/support/test_source.h"
#include "tools/stream_sink/stream_sink.h"

namespace {

// Stands in for the graph: the sink only asks it for IMediaEventSink, and we record
// what it reports.
class RecordingGraph : public IFilterGraph, public IMediaEventSink {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IFilterGraph)
            *ppv = static_cast<IFilterGraph *>(this);
        else if (riid == IID_IMediaEventSink)
            *ppv = static_cast<IMediaEventSink *>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP AddFilter(IBaseFilter *, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter *) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters **) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter **) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin *, IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin *) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin *) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

    STDMETHODIMP Notify(long code, LONG_PTR param1, LONG_PTR param2) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({code, param1, param2});
        return S_OK;
    }

    struct Event {
        long code;
        LONG_PTR param1;
        LONG_PTR param2;
    };
    std::mutex mutex;
    std::vector<Event> events;
};

ComPtr<IPin> SinkPin(IBaseFilter *sink)
{
    return FirstPin(sink, PINDIR_INPUT);
}

std::string FileText(const std::wstring &path)
{
    std::string text;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    char buffer[256];
    DWORD read = 0;
    if (ReadFile(file, buffer, sizeof(buffer), &read, nullptr))
        text.assign(buffer, read);
    CloseHandle(file);
    return text;
}

bool CanOpenForWriting(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

ULONGLONG Position(IStream *stream)
{
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER position = {};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &position), S_OK);
    return position.QuadPart;
}

HRESULT SeekTo(IStream *stream, LONGLONG move, DWORD origin, ULONGLONG *where = nullptr)
{
    LARGE_INTEGER distance;
    distance.QuadPart = move;
    ULARGE_INTEGER position = {};
    const HRESULT hr = stream->Seek(distance, origin, &position);
    if (where)
        *where = position.QuadPart;
    return hr;
}

HRESULT WriteText(IStream *stream, const char *text)
{
    ULONG written = 0;
    const ULONG length = static_cast<ULONG>(std::strlen(text));
    const HRESULT hr = stream->Write(text, length, &written);
    return SUCCEEDED(hr) && written != length ? E_FAIL : hr;
}

class StreamSink : public testing::Test {
protected:
    void SetUp() override
    {
        folder = TempDirectory(L"bps-sink");
        path = folder + L"\\out.bin";
        ASSERT_HRESULT_SUCCEEDED(CreateStreamSink(path.c_str(), &sink));
        pin = SinkPin(sink.Get());
        ASSERT_TRUE(pin);
        ASSERT_HRESULT_SUCCEEDED(pin.As(&stream));
    }
    void TearDown() override
    {
        stream.Reset();
        pin.Reset();
        sink.Reset();
        DeleteFileW(path.c_str());
        RemoveDirectoryW(folder.c_str());
    }

    ComScope com;
    std::wstring folder;
    std::wstring path;
    ComPtr<IBaseFilter> sink;
    ComPtr<IPin> pin;
    ComPtr<IStream> stream;
};

TEST_F(StreamSink, StreamWritesAtThePositionSeekMovesItAndTheFileOutlivesStop)
{
    ULONGLONG where = 0;
    ASSERT_EQ(WriteText(stream.Get(), "abcdef"), S_OK);
    EXPECT_EQ(Position(stream.Get()), 6u);
    ASSERT_EQ(SeekTo(stream.Get(), -2, STREAM_SEEK_CUR, &where), S_OK);
    EXPECT_EQ(where, 4u);
    ASSERT_EQ(WriteText(stream.Get(), "XY"), S_OK);
    ASSERT_EQ(SeekTo(stream.Get(), 0, STREAM_SEEK_END, &where), S_OK);
    EXPECT_EQ(where, 6u);
    ASSERT_EQ(SeekTo(stream.Get(), 2, STREAM_SEEK_SET, &where), S_OK);
    EXPECT_EQ(where, 2u);
    ASSERT_EQ(WriteText(stream.Get(), "Z"), S_OK);

    // Bad seeks leave the position alone.
    EXPECT_EQ(SeekTo(stream.Get(), -1, STREAM_SEEK_SET), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(SeekTo(stream.Get(), -7, STREAM_SEEK_END), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(SeekTo(stream.Get(), 0, 7), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(SeekTo(stream.Get(), MAXLONGLONG, STREAM_SEEK_CUR), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(Position(stream.Get()), 3u);

    // Writing past the end grows the file.
    ASSERT_EQ(SeekTo(stream.Get(), 9, STREAM_SEEK_SET), S_OK);
    ASSERT_EQ(WriteText(stream.Get(), "Q"), S_OK);
    STATSTG stat = {};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(stat.cbSize.QuadPart, 10u);
    ASSERT_NE(stat.pwcsName, nullptr);
    EXPECT_EQ(std::wstring(stat.pwcsName), path);
    CoTaskMemFree(stat.pwcsName);

    // SetSize cuts the file and keeps the position.
    ULARGE_INTEGER size;
    size.QuadPart = 4;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 4u);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(Position(stream.Get()), 10u);
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);

    ASSERT_EQ(SeekTo(stream.Get(), 0, STREAM_SEEK_SET), S_OK);
    char head[8] = {};
    ULONG read = 0;
    EXPECT_EQ(stream->Read(head, sizeof(head), &read), S_FALSE);
    EXPECT_EQ(std::string(head, read), "abZd");

    EXPECT_EQ(stream->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);

    // A mux writes its header while it stops, after us: the stream still works then.
    ASSERT_HRESULT_SUCCEEDED(sink->Pause());
    ASSERT_HRESULT_SUCCEEDED(sink->Run(0));
    ASSERT_HRESULT_SUCCEEDED(sink->Stop());
    ASSERT_EQ(SeekTo(stream.Get(), 0, STREAM_SEEK_END), S_OK);
    EXPECT_EQ(WriteText(stream.Get(), "!"), S_OK);

    // The file is ours until the final release.
    EXPECT_FALSE(CanOpenForWriting(path));
    stream.Reset();
    pin.Reset();
    EXPECT_EQ(sink.Reset(), 0u);
    EXPECT_TRUE(CanOpenForWriting(path));
    EXPECT_EQ(FileText(path), "abZd!");
}

TEST_F(StreamSink, CompletesOncePerRunWhenTheStreamEnds)
{
    // P pause, R run, S stop, E end of stream, B/F begin/end flush.
    struct Case {
        const char *steps;
        size_t completions;
    };
    const Case cases[] = {
        {"PRE", 1},     {"PE", 0},     {"PER", 1},       {"PREE", 1},  {"PRER", 1},   {"PRESPRE", 2},
        {"PRSPR", 0},   {"E", 0},      {"EPR", 0},       {"PRBEF", 0}, {"PRBFE", 1},  {"PREBFE", 2},
        {"PESPR", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.steps);
        RecordingGraph graph;
        ASSERT_HRESULT_SUCCEEDED(sink->JoinFilterGraph(&graph, L"sink"));
        for (const char *step = c.steps; *step; ++step) {
            switch (*step) {
            case 'P': ASSERT_HRESULT_SUCCEEDED(sink->Pause()); break;
            case 'R': ASSERT_HRESULT_SUCCEEDED(sink->Run(0)); break;
            case 'S': ASSERT_HRESULT_SUCCEEDED(sink->Stop()); break;
            case 'E': pin->EndOfStream(); break;
            case 'B': ASSERT_HRESULT_SUCCEEDED(pin->BeginFlush()); break;
            case 'F': ASSERT_HRESULT_SUCCEEDED(pin->EndFlush()); break;
            }
        }
        ASSERT_EQ(graph.events.size(), c.completions);
        for (const auto &event : graph.events) {
            EXPECT_EQ(event.code, EC_COMPLETE);
            EXPECT_EQ(event.param1, S_OK);
            EXPECT_EQ(event.param2, reinterpret_cast<LONG_PTR>(sink.Get()));
        }
        ASSERT_HRESULT_SUCCEEDED(sink->Stop());
        ASSERT_HRESULT_SUCCEEDED(sink->JoinFilterGraph(nullptr, nullptr));
    }
}

TEST_F(StreamSink, IsARendererWithOneStreamInputPin)
{
    ComPtr<IAMFilterMiscFlags> flags;
    ASSERT_HRESULT_SUCCEEDED(
        sink->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void **>(flags.GetAddressOf())));
    EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER));
    CLSID clsid = {};
    ASSERT_HRESULT_SUCCEEDED(sink->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(clsid, kClsidStreamSink));

    // Pin interfaces share one identity, and the pin counts on the filter.
    ComPtr<IMemInputPin> input;
    ASSERT_HRESULT_SUCCEEDED(pin.As(&input));
    ComPtr<IUnknown> a, b;
    ASSERT_HRESULT_SUCCEEDED(stream.As(&a));
    ASSERT_HRESULT_SUCCEEDED(input.As(&b));
    EXPECT_EQ(a.Get(), b.Get());
    sink->AddRef();
    const ULONG count = sink->Release();
    EXPECT_EQ(pin->AddRef(), count + 1);
    EXPECT_EQ(pin->Release(), count);
    void *nothing = reinterpret_cast<void *>(1);
    EXPECT_EQ(sink->QueryInterface(IID_IPin, &nothing), E_NOINTERFACE);
    EXPECT_EQ(nothing, nullptr);

    IPin *found = nullptr;
    ASSERT_EQ(sink->FindPin(L"In", &found), S_OK);
    EXPECT_EQ(found, pin.Get());
    found->Release();
    EXPECT_EQ(sink->FindPin(L"Out", &found), VFW_E_NOT_FOUND);
    IMemAllocator *allocator = reinterpret_cast<IMemAllocator *>(1);
    EXPECT_EQ(input->GetAllocator(&allocator), VFW_E_NO_ALLOCATOR);
    EXPECT_EQ(allocator, nullptr);
    EXPECT_EQ(input->ReceiveCanBlock(), S_FALSE);
}

TEST_F(StreamSink, TakesOnlyStreamConnectionsAndWritesReceivedSamplesAtTheirOffset)
{
    HRESULT hr = S_OK;
    CTestSource *source = CTestSource::Create(nullptr, &hr, 4, 4, 1);
    ASSERT_HRESULT_SUCCEEDED(hr);
    source->NonDelegatingAddRef();
    IPin *upstream = source->Pin();
    {
        CMediaType video;
        ASSERT_HRESULT_SUCCEEDED(source->Pin()->GetMediaType(&video));
        EXPECT_EQ(pin->ReceiveConnection(upstream, &video), VFW_E_TYPE_NOT_ACCEPTED);
        EXPECT_EQ(pin->QueryAccept(&video), S_FALSE);
        CMediaType bytes(&MEDIATYPE_Stream);
        EXPECT_EQ(pin->QueryAccept(&bytes), S_OK);
        EXPECT_EQ(pin->ReceiveConnection(pin.Get(), &bytes), VFW_E_INVALID_DIRECTION);
        ASSERT_EQ(pin->ReceiveConnection(upstream, &bytes), S_OK);
        EXPECT_EQ(pin->ReceiveConnection(upstream, &bytes), VFW_E_ALREADY_CONNECTED);
        AM_MEDIA_TYPE connected = {};
        ASSERT_EQ(pin->ConnectionMediaType(&connected), S_OK);
        EXPECT_TRUE(IsEqualGUID(connected.majortype, MEDIATYPE_Stream));
        FreeMediaType(connected);

        ComPtr<IMemAllocator> allocator;
        ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_PPV_ARGS(&allocator)));
        ALLOCATOR_PROPERTIES wanted = {1, 16, 1, 0}, actual = {};
        ASSERT_HRESULT_SUCCEEDED(allocator->SetProperties(&wanted, &actual));
        ASSERT_HRESULT_SUCCEEDED(allocator->Commit());
        ComPtr<IMemInputPin> input;
        ASSERT_HRESULT_SUCCEEDED(pin.As(&input));
        ASSERT_HRESULT_SUCCEEDED(input->NotifyAllocator(allocator.Get(), FALSE));
        ASSERT_HRESULT_SUCCEEDED(sink->Pause());
        ASSERT_HRESULT_SUCCEEDED(sink->Run(0));

        // Without a time the sample goes to the stream position, with one to that offset.
        auto deliver = [&](const char *text, const REFERENCE_TIME *offset) {
            ComPtr<IMediaSample> sample;
            ASSERT_HRESULT_SUCCEEDED(allocator->GetBuffer(&sample, nullptr, nullptr, 0));
            BYTE *data = nullptr;
            ASSERT_HRESULT_SUCCEEDED(sample->GetPointer(&data));
            const long length = static_cast<long>(std::strlen(text));
            std::memcpy(data, text, length);
            sample->SetActualDataLength(length);
            REFERENCE_TIME start = offset ? *offset : 0, stop = start + length;
            sample->SetTime(offset ? &start : nullptr, offset ? &stop : nullptr);
            EXPECT_EQ(input->Receive(sample.Get()), S_OK);
        };
        deliver("hello", nullptr);
        const REFERENCE_TIME one = 1;
        deliver("EL", &one);
        EXPECT_EQ(Position(stream.Get()), 5u);

        EXPECT_EQ(pin->Disconnect(), VFW_E_NOT_STOPPED);
        ASSERT_HRESULT_SUCCEEDED(sink->Stop());
        EXPECT_EQ(pin->Disconnect(), S_OK);
        EXPECT_EQ(pin->Disconnect(), S_FALSE);
        allocator->Decommit();
    }
    EXPECT_EQ(source->NonDelegatingRelease(), 0u);
    stream.Reset();
    pin.Reset();
    sink.Reset();
    EXPECT_EQ(FileText(path), "hELlo");
}

TEST(StreamSinkCreation, RefusesBadArguments)
{
    ComScope com;
    IBaseFilter *sink = reinterpret_cast<IBaseFilter *>(1);
    EXPECT_EQ(CreateStreamSink(nullptr, &sink), E_POINTER);
    EXPECT_EQ(sink, nullptr);
    EXPECT_EQ(CreateStreamSink(L"x", nullptr), E_POINTER);
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring missing = std::wstring(temp) + L"bps-no-such-dir\\out.avi";
    EXPECT_TRUE(FAILED(CreateStreamSink(missing.c_str(), &sink)));
    EXPECT_EQ(sink, nullptr);

    TestGraph graph;
    ASSERT_HRESULT_SUCCEEDED(graph.Create());
    EXPECT_EQ(BuildAviFileGraph(graph.graph.Get(), nullptr, L"x.avi"), E_POINTER);
    graph.Release();
}

}  // namespace
