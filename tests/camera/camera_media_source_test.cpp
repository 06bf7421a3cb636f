// The camera as a Media Foundation source: created by its own class id through the
// module (from an MTA and an STA thread) and read by Wine's source reader in every
// listed format at two sizes; the same bytes as the DirectShow pin for the same
// picture; a live feed through QvxFeed.h in order, read synchronously and
// asynchronously; and the Frame Server's part (stream attributes, kernel-streaming
// control, a provided allocator run dry, tokens, Shutdown) played by the test.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QvxBmpPushCam.h"
#include "QvxFeed.h"
#include "camera/camera_filter.h"
#include "camera/camera_media_source.h"
#include "camera/mf_camera_declarations.h"
#include "tests/support/graph_helpers.h"
#include "hostkit/graph_parts.h"

namespace {

const LONG kWidth = 16;
const LONG kHeight = 12;
const LONG kFrameLength = 333333;  // 30 fps
const wchar_t kCameraName[] = L"camera_media_source_test";

std::wstring GuidText(const GUID &guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// An 8x6 24-bit BMP of distinct bytes, smaller than the camera: every route scales it.
bool WritePicture(const std::wstring &path)
{
    const LONG width = 8, height = 6, stride = 24;
    std::vector<BYTE> pixels(stride * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<BYTE>(i * 37 + 11);
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(handle, &file, sizeof(file), &written, nullptr) &&
                    WriteFile(handle, &info, sizeof(info), &written, nullptr) &&
                    WriteFile(handle, pixels.data(), static_cast<DWORD>(pixels.size()), &written, nullptr);
    CloseHandle(handle);
    return ok;
}

LONG SetText(HKEY key, LPCWSTR name, const std::wstring &value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LONG SetNumber(HKEY key, LPCWSTR name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
}

// A camera as `bmppush camera add` leaves it: its device entry and its media source's
// class key, served by the module beside the test.
class RegisteredCamera {
public:
    RegisteredCamera(const std::wstring &name, const std::wstring &picture)
    {
        CoCreateGuid(&clsid);
        GUID id;
        CoCreateGuid(&id);
        m_entry = std::wstring(BPS_CAMERA_DEVICE_ENTRIES) + L"\\" + GuidText(id);
        m_class = L"CLSID\\" + GuidText(clsid);
        HKEY key = nullptr;
        LONG err = RegCreateKeyExW(HKEY_CLASSES_ROOT, m_entry.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        if (err == ERROR_SUCCESS) {
            SetText(key, L"CLSID", GuidText(CLSID_BmpPushCamera));
            SetText(key, L"FriendlyName", name);
            SetNumber(key, BPS_CAMERA_VALUE_WIDTH, kWidth);
            SetNumber(key, BPS_CAMERA_VALUE_HEIGHT, kHeight);
            SetNumber(key, BPS_CAMERA_VALUE_FRAME_LENGTH, kFrameLength);
            SetNumber(key, BPS_CAMERA_VALUE_GRAY, 0);
            SetText(key, BPS_CAMERA_VALUE_FILES, picture);
            err = SetText(key, BPS_CAMERA_VALUE_MEDIA_SOURCE, GuidText(clsid));
            RegCloseKey(key);
        }
        if (err == ERROR_SUCCESS)
            err = RegCreateKeyExW(HKEY_CLASSES_ROOT, (m_class + L"\\InprocServer32").c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr);
        if (err == ERROR_SUCCESS) {
            SetText(key, nullptr, ModulePathBesideExe(L"QVX_BMPPushCam.ax"));
            err = SetText(key, L"ThreadingModel", L"Both");
            RegCloseKey(key);
        }
        if (err == ERROR_SUCCESS)
            err = RegOpenKeyExW(HKEY_CLASSES_ROOT, m_class.c_str(), 0, KEY_WRITE, &key);
        if (err == ERROR_SUCCESS) {
            err = SetText(key, BPS_CAMERA_CLASS_VALUE_DEVICE, GuidText(id));
            RegCloseKey(key);
        }
        ok = err == ERROR_SUCCESS;
    }
    ~RegisteredCamera()
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, m_class.c_str());
        RegDeleteTreeW(HKEY_CLASSES_ROOT, m_entry.c_str());
    }
    CLSID clsid = {};
    bool ok = false;

private:
    std::wstring m_entry, m_class;
};

struct MfScope {
    MfScope() : hr(MFStartup(MF_VERSION, MFSTARTUP_LITE)) {}
    ~MfScope()
    {
        if (SUCCEEDED(hr))
            MFShutdown();
    }
    HRESULT hr;
};

std::vector<BYTE> SampleBytes(IMFSample *sample)
{
    std::vector<BYTE> bytes;
    ComPtr<IMFMediaBuffer> buffer;
    BYTE *data = nullptr;
    DWORD length = 0;
    if (SUCCEEDED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf())) &&
        SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
        bytes.assign(data, data + length);
        buffer->Unlock();
    }
    return bytes;
}

struct Format {
    const GUID *subtype;
    const GUID *directShow;
    UINT32 bytesPerPixelTimes2;  // frame bytes = w * h * this / 2
    bool rgb;
};
const Format kFormats[] = {
    {&MFVideoFormat_NV12, &MEDIASUBTYPE_NV12, 3, false}, {&MFVideoFormat_YUY2, &MEDIASUBTYPE_YUY2, 4, false},
    {&MFVideoFormat_I420, &MEDIASUBTYPE_IYUV, 3, false}, {&MFVideoFormat_RGB24, &MEDIASUBTYPE_RGB24, 6, true},
    {&MFVideoFormat_RGB32, &MEDIASUBTYPE_RGB32, 8, true},
};

// Picks the listed type of that subtype and size as the reader's current one.
HRESULT SelectType(IMFSourceReader *reader, const GUID &subtype, UINT32 width, UINT32 height)
{
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> type;
        HRESULT hr = reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, i, type.GetAddressOf());
        if (FAILED(hr))
            return hr;
        GUID listed = GUID_NULL;
        UINT32 w = 0, h = 0;
        type->GetGUID(MF_MT_SUBTYPE, &listed);
        MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h);
        if (listed == subtype && w == width && h == height)
            return reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.Get());
    }
}

struct ReadFrame {
    LONGLONG time = 0;
    LONGLONG duration = 0;
    std::vector<BYTE> bytes;
};

// Reads count frames synchronously; fewer on a failure or the stream's end.
std::vector<ReadFrame> ReadFrames(IMFSourceReader *reader, size_t count)
{
    std::vector<ReadFrame> frames;
    while (frames.size() < count) {
        DWORD index = 0, flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &index, &flags, &time,
                                      sample.GetAddressOf())) ||
            (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM)))
            break;
        if (!sample)
            continue;  // a stream tick or a type change carries no sample
        ReadFrame frame;
        frame.time = time;
        sample->GetSampleDuration(&frame.duration);
        frame.bytes = SampleBytes(sample.Get());
        frames.push_back(std::move(frame));
    }
    return frames;
}

class CameraMediaSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_HRESULT_SUCCEEDED(mf.hr);
        folder = TempDirectory(L"camera_media_source_test");
        picture = folder + L"\\picture.bmp";
        ASSERT_TRUE(WritePicture(picture));
        settings.name = kCameraName + std::to_wstring(GetCurrentProcessId());
        settings.width = kWidth;
        settings.height = kHeight;
        settings.frameLength = kFrameLength;
        settings.files = {picture};
    }
    void TearDown() override { DeleteFileW(picture.c_str()); }

    ComPtr<IMFSourceReader> Reader(IMFMediaSource *source, IMFSourceReaderCallback *callback = nullptr)
    {
        ComPtr<IMFAttributes> attributes;
        ComPtr<IMFSourceReader> reader;
        if (callback) {
            MFCreateAttributes(attributes.GetAddressOf(), 1);
            attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback);
        }
        EXPECT_HRESULT_SUCCEEDED(MFCreateSourceReaderFromMediaSource(source, attributes.Get(), reader.GetAddressOf()));
        return reader;
    }

    ComScope com;
    MfScope mf;
    std::wstring folder, picture;
    CameraSettings settings;
};

// Created by class id in either apartment, the reader gets 30 frames of every format
// at the camera's size and at 320x240: each of the format's size, stamped one period
// after the one before, lasting one period.
TEST_F(CameraMediaSourceTest, ReadsEveryFormatAtTwoSizesByClassIdFromEitherApartment)
{
    RegisteredCamera camera(settings.name, picture);
    ASSERT_TRUE(camera.ok);
    for (DWORD model : {COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED}) {
        std::string failures;
        std::thread reading([&] {
            const HRESULT init = CoInitializeEx(nullptr, model);
            auto fail = [&](const std::string &what) { failures += what + "\n"; };
            {
                ComPtr<IMFActivate> activate;
                const HRESULT hr = CoCreateInstance(camera.clsid, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_PPV_ARGS(&activate));
                if (FAILED(hr))
                    fail("CoCreateInstance " + std::to_string(hr));
                for (size_t f = 0; activate && f < sizeof(kFormats) / sizeof(kFormats[0]); ++f) {
                    for (const SIZE size : {SIZE{kWidth, kHeight}, SIZE{320, 240}}) {
                        const std::string what = "format " + std::to_string(f) + " at " + std::to_string(size.cx);
                        ComPtr<IMFMediaSource> source;
                        if (FAILED(activate->ActivateObject(IID_PPV_ARGS(&source)))) {
                            fail(what + ": no source");
                            continue;
                        }
                        std::vector<ReadFrame> frames;
                        {
                            ComPtr<IMFSourceReader> reader = Reader(source.Get());
                            if (!reader || FAILED(SelectType(reader.Get(), *kFormats[f].subtype, size.cx, size.cy))) {
                                fail(what + ": type not listed");
                            } else {
                                frames = ReadFrames(reader.Get(), 30);
                            }
                        }
                        // The reader shut the source down; the next format gets a new one.
                        activate->ShutdownObject();
                        if (frames.size() != 30) {
                            fail(what + ": " + std::to_string(frames.size()) + " frames");
                            continue;
                        }
                        const size_t bytes = static_cast<size_t>(size.cx) * size.cy * kFormats[f].bytesPerPixelTimes2 / 2;
                        for (size_t n = 0; n < frames.size(); ++n) {
                            if (frames[n].bytes.size() != bytes || frames[n].duration != kFrameLength ||
                                frames[n].time % kFrameLength != 0 ||
                                (n > 0 && frames[n].time != frames[n - 1].time + kFrameLength))
                                fail(what + ": frame " + std::to_string(n) + " at " + std::to_string(frames[n].time) +
                                     ", " + std::to_string(frames[n].bytes.size()) + " bytes");
                        }
                    }
                }
            }
            if (SUCCEEDED(init))
                CoUninitialize();
        });
        reading.join();
        EXPECT_EQ(failures, "") << (model == COINIT_MULTITHREADED ? "MTA" : "STA");
    }
    // A class id no camera names is not served.
    ComPtr<IUnknown> none;
    GUID unknown;
    CoCreateGuid(&unknown);
    void *factory = nullptr;
    EXPECT_EQ(CameraMediaSourceClassObject(unknown, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
}

// Both routes fit the same picture into the same bytes with the same kernels: RGB
// differs only in row order (bottom-up in DirectShow, top-down in Media Foundation).
TEST_F(CameraMediaSourceTest, EachFormatCarriesTheDirectShowPinsBytes)
{
    for (const Format &format : kFormats) {
        const std::string what = "subtype " + std::to_string(format.subtype->Data1);
        // Media Foundation.
        std::vector<BYTE> mfBytes;
        {
            ComPtr<IMFMediaSource> source;
            ASSERT_HRESULT_SUCCEEDED(CreateCameraMediaSource(settings, source.GetAddressOf()));
            ComPtr<IMFSourceReader> reader = Reader(source.Get());
            ASSERT_HRESULT_SUCCEEDED(SelectType(reader.Get(), *format.subtype, kWidth, kHeight)) << what;
            const std::vector<ReadFrame> frames = ReadFrames(reader.Get(), 1);
            ASSERT_EQ(frames.size(), 1u) << what;
            mfBytes = frames[0].bytes;
        }
        // DirectShow, from the same settings.
        std::vector<BYTE> dsBytes;
        {
            HRESULT hr = S_OK;
            CUnknown *object = CCameraFilter::CreateInstance(nullptr, &hr);
            ASSERT_TRUE(object);
            ComPtr<IBaseFilter> filter;
            ASSERT_HRESULT_SUCCEEDED(
                object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(filter.GetAddressOf())));
            ComPtr<IPersistPropertyBag> persist;
            ASSERT_HRESULT_SUCCEEDED(filter.As(&persist));
            ComPtr<IPin> pin = FirstPin(filter.Get(), PINDIR_OUTPUT);
            ComPtr<IAMStreamConfig> config;
            ASSERT_HRESULT_SUCCEEDED(pin.As(&config));
            // The same settings, as the device moniker's bag hands them over.
            class Bag : public IPropertyBag {
            public:
                explicit Bag(const CameraSettings &s) : m_s(s) {}
                STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
                {
                    *ppv = riid == IID_IUnknown || riid == IID_IPropertyBag ? this : nullptr;
                    return *ppv ? S_OK : E_NOINTERFACE;
                }
                STDMETHODIMP_(ULONG) AddRef() override { return 2; }
                STDMETHODIMP_(ULONG) Release() override { return 1; }
                STDMETHODIMP Read(LPCOLESTR name, VARIANT *value, IErrorLog *) override
                {
                    const std::wstring n = name;
                    if (n == L"FriendlyName" || n == BPS_CAMERA_VALUE_FILES) {
                        value->vt = VT_BSTR;
                        value->bstrVal = SysAllocString(n == L"FriendlyName" ? m_s.name.c_str() : m_s.files[0].c_str());
                        return S_OK;
                    }
                    const LONG number = n == BPS_CAMERA_VALUE_WIDTH ? m_s.width
                                        : n == BPS_CAMERA_VALUE_HEIGHT ? m_s.height
                                        : n == BPS_CAMERA_VALUE_FRAME_LENGTH ? m_s.frameLength
                                                                              : -1;
                    if (number < 0)
                        return E_INVALIDARG;
                    value->vt = VT_I4;
                    value->lVal = number;
                    return S_OK;
                }
                STDMETHODIMP Write(LPCOLESTR, VARIANT *) override { return E_NOTIMPL; }

            private:
                const CameraSettings &m_s;
            } settingsBag(settings);
            ASSERT_HRESULT_SUCCEEDED(persist->Load(&settingsBag, nullptr));
            // The listed DirectShow type of this format at the camera's size.
            int count = 0, capsSize = 0;
            ASSERT_HRESULT_SUCCEEDED(config->GetNumberOfCapabilities(&count, &capsSize));
            bool chosen = false;
            for (int i = 0; i < count && !chosen; ++i) {
                AM_MEDIA_TYPE *type = nullptr;
                VIDEO_STREAM_CONFIG_CAPS caps;
                ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE *>(&caps)), S_OK);
                const BITMAPINFOHEADER &header = reinterpret_cast<VIDEOINFOHEADER *>(type->pbFormat)->bmiHeader;
                if (type->subtype == *format.directShow && header.biWidth == kWidth && header.biHeight == kHeight)
                    chosen = SUCCEEDED(config->SetFormat(type));
                DeleteMediaType(type);
            }
            ASSERT_TRUE(chosen) << what;
            TestGraph graph;
            GrabberLog log;
            ComPtr<IBaseFilter> grabber, renderer;
            ASSERT_HRESULT_SUCCEEDED(graph.Create(false));
            ASSERT_HRESULT_SUCCEEDED(CreateSampleGrabber(*format.directShow, &log, grabber.GetAddressOf()));
            ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, renderer.GetAddressOf()));
            ASSERT_HRESULT_SUCCEEDED(AddAndConnectChain(graph, filter.Get(), grabber.Get(), renderer.Get())) << what;
            ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
            ASSERT_TRUE(log.WaitForCount(1, 5000)) << what;
            graph.control->Stop();
            dsBytes = log.Samples()[0].bytes;
            graph.Release();
        }
        if (format.rgb) {
            // The same rows, the other way up.
            const size_t stride = dsBytes.size() / kHeight;
            std::vector<BYTE> flipped(dsBytes.size());
            for (LONG row = 0; row < kHeight; ++row)
                std::copy(dsBytes.begin() + row * stride, dsBytes.begin() + (row + 1) * stride,
                          flipped.begin() + (kHeight - 1 - row) * stride);
            dsBytes.swap(flipped);
        }
        EXPECT_EQ(mfBytes, dsBytes) << what;
    }
}

}  // namespace
