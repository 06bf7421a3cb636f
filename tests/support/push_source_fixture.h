#pragma once
// The shipped filter as an application holds it: created through the module's
// class factory and driven only through IBmpPushSourceParams and COM, optionally
// inside Wine's graph as source -> Sample Grabber -> Null Renderer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QvxBmpPushSrc.h"
#include "hostkit/dib.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/module_under_test.h"

// A GDI bitmap owned by the test; Address() is what a VARIANT's byref carries.
class ScopedBitmap {
public:
    explicit ScopedBitmap(HBITMAP handle = nullptr) : m_handle(handle) {}
    ~ScopedBitmap()
    {
        if (m_handle)
            DeleteObject(m_handle);
    }
    ScopedBitmap(const ScopedBitmap &) = delete;
    ScopedBitmap &operator=(const ScopedBitmap &) = delete;

    HBITMAP Get() const { return m_handle; }
    HBITMAP *Address() { return &m_handle; }

private:
    HBITMAP m_handle;
};

struct Bgr {
    BYTE blue, green, red;
};

// A bottom-up DIB section of 8, 16, 24 or 32 bits. For 24 and 32 bits the pixels
// are given top row first (missing ones are black) and the unused fourth byte of
// 32-bit pixels is `fourthByte`; other depths stay zero.
inline HBITMAP MakeDib(int width, int height, WORD bitCount, const std::vector<Bgr> &topRowFirst = {},
                       BYTE fourthByte = 0)
{
    void *bits = nullptr;
    HBITMAP bitmap = CreateDib(nullptr, width, height, bitCount, &bits);
    if (!bitmap || (bitCount != 24 && bitCount != 32))
        return bitmap;
    BYTE *rows = static_cast<BYTE *>(bits);
    const int pixelBytes = bitCount / 8;
    const int stride = (width * pixelBytes + 3) & ~3;
    for (int y = 0; y < height; ++y) {
        BYTE *row = rows + (height - 1 - y) * stride;  // bottom-up in memory
        for (int x = 0; x < width; ++x) {
            const size_t index = static_cast<size_t>(y) * width + x;
            const Bgr pixel = index < topRowFirst.size() ? topRowFirst[index] : Bgr{0, 0, 0};
            row[x * pixelBytes] = pixel.blue;
            row[x * pixelBytes + 1] = pixel.green;
            row[x * pixelBytes + 2] = pixel.red;
            if (pixelBytes == 4)
                row[x * pixelBytes + 3] = fourthByte;
        }
    }
    return bitmap;
}

inline std::vector<BYTE> ReadWholeFile(const std::wstring &path)
{
    std::vector<BYTE> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    const DWORD size = GetFileSize(file, nullptr);
    bytes.resize(size);
    DWORD read = 0;
    if (size && (!ReadFile(file, bytes.data(), size, &read, nullptr) || read != size))
        bytes.clear();
    CloseHandle(file);
    return bytes;
}

inline bool FileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class PushSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.Loaded());
        ASSERT_HRESULT_SUCCEEDED(module.Create(CLSID_BmpPushSource, filter.GetAddressOf()));
        ASSERT_HRESULT_SUCCEEDED(filter.As(&params));
    }

    void TearDown() override
    {
        graph.Release();
        grabber.Reset();
        renderer.Reset();
        params.Reset();
        filter.Reset();
        for (const std::wstring &path : m_files)
            DeleteFileW(path.c_str());
        m_files.clear();
        if (!m_directory.empty())
            RemoveDirectoryW(m_directory.c_str());
        m_directory.clear();
        // Every reference the filter handed out came back.
        EXPECT_EQ(module.CanUnloadNow(), S_OK);
    }

    HRESULT SetRef(const GUID &param, void *pointer)
    {
        VARIANT value = {};
        value.byref = pointer;
        return params->SetValue(&param, &value);
    }
    HRESULT SetBool(const GUID &param, VARIANT_BOOL flag)
    {
        VARIANT value = {};
        value.boolVal = flag;
        return params->SetValue(&param, &value);
    }
    HRESULT SetConfig(LONG width, LONG height, REFERENCE_TIME frameLength)
    {
        BmpPushConfig config = {width, height, frameLength, 0};
        return SetRef(BPS_Config, &config);
    }
    HRESULT SetFileList(const std::vector<std::wstring> &names)
    {
        CStringArray list;
        for (const std::wstring &name : names)
            list.Add(name.c_str());
        return SetRef(BPS_FileList, &list);
    }
    HRESULT Push(HBITMAP *handle) { return SetRef(BPS_PushBitmap, handle); }
    HRESULT TakeSnapshot(HBITMAP *handle) { return SetRef(BPS_GraySnapshot, handle); }
    HRESULT SaveSnapshot(LPCWSTR path)
    {
        VARIANT value = {};
        value.bstrVal = const_cast<BSTR>(path);  // the filter reads it as a plain string
        return params->SetValue(&BPS_SaveGraySnapshot, &value);
    }

    BmpPushConfig Config()
    {
        BmpPushConfig config = {-1, -1, -1, -1};
        VARIANT value = {};
        value.byref = &config;
        EXPECT_EQ(params->GetValue(&BPS_Config, &value), S_OK);
        return config;
    }
    std::vector<std::wstring> FileList()
    {
        CStringArray list;
        VARIANT value = {};
        value.byref = &list;
        EXPECT_EQ(params->GetValue(&BPS_FileList, &value), S_OK);
        std::vector<std::wstring> names;
        for (INT_PTR i = 0; i < list.GetSize(); ++i)
            names.emplace_back(list[i].GetString());
        return names;
    }
    SHORT ShortValue(const GUID &param)
    {
        VARIANT value = {};
        value.iVal = 0x5A5A;
        EXPECT_EQ(params->GetValue(&param, &value), S_OK);
        return value.iVal;
    }

    // Source -> Sample Grabber (for `subtype`) -> Null Renderer, without a clock;
    // the pins connected only when asked.
    void BuildGraph(bool connect, const GUID &subtype = MEDIASUBTYPE_RGB24)
    {
        ASSERT_HRESULT_SUCCEEDED(graph.Create());
        ASSERT_HRESULT_SUCCEEDED(CreateSampleGrabber(subtype, &log, &grabber));
        ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
        ASSERT_HRESULT_SUCCEEDED(graph.Add(filter.Get(), L"source"));
        ASSERT_HRESULT_SUCCEEDED(graph.Add(grabber.Get(), L"grabber"));
        ASSERT_HRESULT_SUCCEEDED(graph.Add(renderer.Get(), L"renderer"));
        if (connect)
            ConnectGraph();
    }
    void ConnectGraph()
    {
        ASSERT_HRESULT_SUCCEEDED(graph.graph->ConnectDirect(FirstPin(filter.Get(), PINDIR_OUTPUT).Get(),
                                                            FirstPin(grabber.Get(), PINDIR_INPUT).Get(), nullptr));
        ASSERT_HRESULT_SUCCEEDED(graph.graph->ConnectDirect(FirstPin(grabber.Get(), PINDIR_OUTPUT).Get(),
                                                            FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr));
    }

    // The graph may start the filters later than Run returns: wait for ours.
    bool WaitForFilterState(FILTER_STATE wanted, DWORD timeoutMs)
    {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            FILTER_STATE state = State_Stopped;
            filter->GetState(0, &state);
            if (state == wanted)
                return true;
            if (GetTickCount64() > deadline)
                return false;
            Sleep(5);
        }
    }

    // The first media type the output pin offers now.
    bool OfferedType(GUID *subtype, BITMAPINFOHEADER *header, REFERENCE_TIME *frameLength)
    {
        ComPtr<IEnumMediaTypes> types;
        if (FAILED(FirstPin(filter.Get(), PINDIR_OUTPUT)->EnumMediaTypes(&types)))
            return false;
        AM_MEDIA_TYPE *type = nullptr;
        if (types->Next(1, &type, nullptr) != S_OK || !type)
            return false;
        const bool video = type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER);
        if (video) {
            const auto *format = reinterpret_cast<const VIDEOINFOHEADER *>(type->pbFormat);
            *subtype = type->subtype;
            *header = format->bmiHeader;
            *frameLength = format->AvgTimePerFrame;
        }
        CoTaskMemFree(type->pbFormat);
        if (type->pUnk)
            type->pUnk->Release();
        CoTaskMemFree(type);
        return video;
    }

    // A path in a folder of this test's own; the file is removed at the end.
    std::wstring TempPath(LPCWSTR name)
    {
        if (m_directory.empty())
            m_directory = TempDirectory(L"bps-params");
        std::wstring path = m_directory + L"\\" + name;
        m_files.push_back(path);
        return path;
    }

    ComScope com;
    ModuleUnderTest module;
    ComPtr<IBaseFilter> filter;
    ComPtr<IBmpPushSourceParams> params;
    GrabberLog log;
    TestGraph graph;
    ComPtr<IBaseFilter> grabber, renderer;

private:
    std::wstring m_directory;
    std::vector<std::wstring> m_files;
};
