// The camera as a Media Foundation source: created by its own class id through the
// module (from an MTA and an STA thread) and read by Wine's source reader in every
// listed format at two sizes; the same bytes as the DirectShow pin for the same
// picture; a live feed through QvxFeed.h in order, read synchronously and
// asynchronously; and the Frame Server's part (stream attributes, kernel-streaming
// control, a provided allocator run dry, tokens, Shutdown) played by the test.
// The source's Ex interface is declared for Windows 8 and later.
#undef WINVER
#define WINVER 0x0602
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QvxBmpPushCam.h"
#include "QvxFeed.h"
#include "camera/camera_filter.h"
#include "camera/camera_media_source.h"
#include "channel/channel_wire.h"
#include "platform/mf_declarations.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/push_source_graph.h"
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
// Another seed gives another picture.
bool WritePicture(const std::wstring &path, int seed = 11)
{
    const LONG width = 8, height = 6, stride = 24;
    std::vector<BYTE> pixels(stride * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<BYTE>(i * 37 + seed);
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

// The same settings, as the device moniker's bag hands them over to the DirectShow camera.
class SettingsBag : public IPropertyBag {
public:
    explicit SettingsBag(const CameraSettings &s) : m_s(s) {}
    virtual ~SettingsBag() = default;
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
        const LONG number = n == BPS_CAMERA_VALUE_WIDTH          ? m_s.width
                            : n == BPS_CAMERA_VALUE_HEIGHT       ? m_s.height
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
};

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
// at the camera's size and at 320x240: each of the format's size, lasting one period,
// stamped on the period grid one period after the one before (unless read late).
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
                        // A live source that is read late skips the periods that passed (a slow
                        // host loses frames, not time): every stamp is on the grid and later than
                        // the one before, and nearly every step is one period.
                        const size_t bytes = static_cast<size_t>(size.cx) * size.cy * kFormats[f].bytesPerPixelTimes2 / 2;
                        size_t skips = 0;
                        for (size_t n = 0; n < frames.size(); ++n) {
                            if (frames[n].bytes.size() != bytes || frames[n].duration != kFrameLength ||
                                frames[n].time % kFrameLength != 0 ||
                                (n > 0 && frames[n].time <= frames[n - 1].time))
                                fail(what + ": frame " + std::to_string(n) + " at " + std::to_string(frames[n].time) +
                                     (n > 0 ? " after " + std::to_string(frames[n - 1].time) : std::string()) + ", " +
                                     std::to_string(frames[n].bytes.size()) + " bytes");
                            skips += n > 0 && frames[n].time > frames[n - 1].time + kFrameLength;
                        }
                        if (skips > frames.size() / 4)
                            fail(what + ": " + std::to_string(skips) + " steps of more than one period");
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

// A gray camera's first Media Foundation type is Y800: one byte a pixel, top row first,
// each the level its RGB frames carry in all three channels.
TEST_F(CameraMediaSourceTest, AGrayCameraListsY800FirstWithTheLevelsOfItsRgbFrames)
{
    const GUID y800 = {MAKEFOURCC('Y', '8', '0', '0'), 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    settings.gray = true;
    std::vector<BYTE> frames[2];
    const GUID *subtypes[2] = {&y800, &MFVideoFormat_RGB24};
    for (int f = 0; f < 2; ++f) {
        ComPtr<IMFMediaSource> source;
        ASSERT_HRESULT_SUCCEEDED(CreateCameraMediaSource(settings, source.GetAddressOf()));
        ComPtr<IMFSourceReader> reader = Reader(source.Get());
        if (f == 0) {
            ComPtr<IMFMediaType> first;
            ASSERT_HRESULT_SUCCEEDED(
                reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, first.GetAddressOf()));
            GUID subtype = GUID_NULL;
            ASSERT_HRESULT_SUCCEEDED(first->GetGUID(MF_MT_SUBTYPE, &subtype));
            EXPECT_EQ(subtype, y800);
            EXPECT_EQ(MFGetAttributeUINT32(first.Get(), MF_MT_DEFAULT_STRIDE, 0), static_cast<UINT32>(kWidth));
        }
        ASSERT_HRESULT_SUCCEEDED(SelectType(reader.Get(), *subtypes[f], kWidth, kHeight)) << f;
        const std::vector<ReadFrame> read = ReadFrames(reader.Get(), 1);
        ASSERT_EQ(read.size(), 1u) << f;
        frames[f] = read[0].bytes;
    }
    ASSERT_EQ(frames[0].size(), static_cast<size_t>(kWidth * kHeight));
    ASSERT_EQ(frames[1].size(), static_cast<size_t>(kWidth * kHeight * 3));
    for (size_t i = 0; i < frames[0].size(); ++i)
        ASSERT_EQ(frames[0][i], frames[1][i * 3]) << "pixel " << i;
    EXPECT_NE(std::count(frames[0].begin(), frames[0].end(), frames[0][0]), kWidth * kHeight) << "a picture, not a fill";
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
            SettingsBag settingsBag(settings);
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
        // The picture, not a frame of one value (black or a placeholder's ground).
        EXPECT_NE(std::adjacent_find(mfBytes.begin(), mfBytes.end(), std::not_equal_to<BYTE>()), mfBytes.end()) << what;
        EXPECT_EQ(mfBytes, dsBytes) << what;
    }
}

// An asynchronous reader's callback: each sample's bytes, in the order they came.
class ReadLog : public IMFSourceReaderCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        *ppv = riid == IID_IUnknown || riid == IID_IMFSourceReaderCallback ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP OnReadSample(HRESULT status, DWORD, DWORD flags, LONGLONG, IMFSample *sample) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (FAILED(status) || (flags & MF_SOURCE_READERF_ERROR))
            failed = true;
        if (sample)
            frames.push_back(SampleBytes(sample));
        ++answers;
        m_changed.notify_all();
        return S_OK;
    }
    STDMETHODIMP OnFlush(DWORD) override { return S_OK; }
    STDMETHODIMP OnEvent(DWORD, IMFMediaEvent *) override { return S_OK; }
    // Waits (at most timeoutMs) for the answer to request `count`.
    bool WaitForAnswers(size_t count, DWORD timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return answers >= count; });
    }
    std::vector<std::vector<BYTE>> Frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return frames;
    }

    bool failed = false;
    size_t answers = 0;
    std::vector<std::vector<BYTE>> frames;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The live frame number n a flat RGB24 frame of b, g, r = n, n + 1, n + 2 shows; 0 for
// anything else (the picture, the placeholder).
uint32_t LiveNumber(const std::vector<BYTE> &frame)
{
    if (frame.size() != static_cast<size_t>(kWidth * kHeight * 3) || frame[0] == 0)
        return 0;
    for (size_t i = 0; i < frame.size(); ++i)
        if (frame[i] != static_cast<BYTE>(frame[0] + i % 3))
            return 0;
    return frame[0];
}

// A producer sending lossless through QvxFeed.h: the reader gets every frame, in order,
// whether it reads synchronously or asynchronously.
// The string SID of the process's user, as `camera add --media-foundation` writes it.
std::wstring CurrentUserSidText()
{
    std::wstring sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    wchar_t *text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

// Whether the camera's live-feed section exists in that namespace.
bool ChannelSectionIn(const std::wstring &camera, bool global)
{
    wchar_t name[qvx::kChannelObjectNameMax];
    if (!qvx::ChannelObjectName(camera.c_str(), name, qvx::ChannelObject::kSection, global))
        return false;
    HANDLE section = OpenFileMappingW(SECTION_QUERY, FALSE, name);
    if (section)
        CloseHandle(section);
    return section != nullptr;
}

// Also for a camera registered for the Frame Server, whose feed comes over Global\.
TEST_F(CameraMediaSourceTest, ALiveFeedArrivesInOrderInBothReadingModes)
{
    const uint32_t kFrames = 12;
    const std::wstring user = CurrentUserSidText();
    ASSERT_FALSE(user.empty());
    for (int run = 0; run < 4; ++run) {
        const bool async = (run & 1) != 0, frameServer = (run & 2) != 0;
        settings.name = std::wstring(kCameraName) + L" live " + std::to_wstring(GetCurrentProcessId()) +
                        (async ? L" async" : L" sync") + (frameServer ? L" frame server" : L"");
        settings.frameServerUser = frameServer ? user : std::wstring();
        ComPtr<IMFMediaSource> source;
        ASSERT_HRESULT_SUCCEEDED(CreateCameraMediaSource(settings, source.GetAddressOf()));
        EXPECT_EQ(ChannelSectionIn(settings.name, true), frameServer);
        EXPECT_EQ(ChannelSectionIn(settings.name, false), !frameServer);
        ReadLog log;
        ComPtr<IMFSourceReader> reader = Reader(source.Get(), async ? &log : nullptr);
        ASSERT_HRESULT_SUCCEEDED(SelectType(reader.Get(), MFVideoFormat_RGB24, kWidth, kHeight));
        QvxFeed *feed = nullptr;
        ASSERT_HRESULT_SUCCEEDED(QvxFeedOpen(settings.name.c_str(), 5000, &feed));
        std::atomic<HRESULT> sent{S_OK};
        std::thread producer([&] {
            std::vector<BYTE> pixels(kWidth * kHeight * 3);
            for (uint32_t n = 1; n <= kFrames && SUCCEEDED(sent.load()); ++n) {
                for (size_t i = 0; i < pixels.size(); ++i)
                    pixels[i] = static_cast<BYTE>(n * 10 + i % 3);
                sent = QvxFeedSend(feed, pixels.data(), kWidth, kHeight, kWidth * 3, QVX_FEED_BGR24,
                                   QVX_FEED_WAIT_FOR_HOSTS);
            }
        });
        // Reads until the last frame showed (at most 10 s of frames at 30 fps).
        std::vector<uint32_t> seen;
        for (size_t read = 0; read < 300 && (seen.empty() || seen.back() != kFrames * 10); ++read) {
            std::vector<BYTE> frame;
            if (async) {
                ASSERT_HRESULT_SUCCEEDED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr,
                                                            nullptr, nullptr));
                ASSERT_TRUE(log.WaitForAnswers(read + 1, 5000)) << "no answer to read " << read;
                ASSERT_FALSE(log.failed);
                const auto frames = log.Frames();
                if (frames.empty())
                    continue;
                frame = frames.back();
            } else {
                const std::vector<ReadFrame> frames = ReadFrames(reader.Get(), 1);
                ASSERT_EQ(frames.size(), 1u);
                frame = frames[0].bytes;
            }
            const uint32_t n = LiveNumber(frame);
            if (n && (seen.empty() || seen.back() != n))
                seen.push_back(n);
        }
        QvxFeedCancel(feed);
        producer.join();
        QvxFeedClose(feed);
        std::vector<uint32_t> expected;
        for (uint32_t n = 1; n <= kFrames; ++n)
            expected.push_back(n * 10);
        EXPECT_EQ(seen, expected) << (async ? "async" : "sync") << (frameServer ? ", frame server" : "");
        EXPECT_HRESULT_SUCCEEDED(sent.load());
        if (async) {
            // The reader's release shuts the source down; an answer still on its way
            // lands in the log before it goes.
            reader.Reset();
        }
    }
}

// A newest-first sender one frame slower than the stream over three seconds meets
// every phase: each frame shows once, in order; times never go back or come closer
// than half a period.
TEST_F(CameraMediaSourceTest, LiveFramesLeaveAsTheyComeAtEveryPhase)
{
    const uint32_t kFrames = 90;
    settings.name = std::wstring(kCameraName) + L" sweep " + std::to_wstring(GetCurrentProcessId());
    ComPtr<IMFMediaSource> source;
    ASSERT_HRESULT_SUCCEEDED(CreateCameraMediaSource(settings, source.GetAddressOf()));
    ComPtr<IMFSourceReader> reader = Reader(source.Get(), nullptr);
    ASSERT_HRESULT_SUCCEEDED(SelectType(reader.Get(), MFVideoFormat_RGB24, kWidth, kHeight));
    ASSERT_EQ(ReadFrames(reader.Get(), 1).size(), 1u) << "the stream did not start";
    QvxFeed *feed = nullptr;
    ASSERT_HRESULT_SUCCEEDED(QvxFeedOpen(settings.name.c_str(), 5000, &feed));
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const LONGLONG interval = frequency.QuadPart * kFrameLength * (kFrames + 1) / kFrames / 10000000;
    std::vector<LONGLONG> sent(kFrames + 1, 0);
    std::atomic<HRESULT> result{S_OK};
    std::thread producer([&] {
        std::vector<BYTE> pixels(kWidth * kHeight * 3);
        LARGE_INTEGER begin, now;
        QueryPerformanceCounter(&begin);
        for (uint32_t n = 1; n <= kFrames && SUCCEEDED(result.load()); ++n) {
            const LONGLONG due = begin.QuadPart + interval * n;
            for (QueryPerformanceCounter(&now); now.QuadPart < due; QueryPerformanceCounter(&now))
                Sleep(static_cast<DWORD>((due - now.QuadPart) * 1000 / frequency.QuadPart));
            sent[n] = now.QuadPart;
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = static_cast<BYTE>(n + i % 3);
            result = QvxFeedSend(feed, pixels.data(), kWidth, kHeight, kWidth * 3, QVX_FEED_BGR24, 0);
        }
    });
    // Reads until the last frame showed (at most 10 s of frames).
    std::vector<ReadFrame> frames;
    for (size_t read = 0; read < 300 && (frames.empty() || LiveNumber(frames.back().bytes) != kFrames); ++read) {
        std::vector<ReadFrame> one = ReadFrames(reader.Get(), 1);
        ASSERT_EQ(one.size(), 1u);
        frames.push_back(std::move(one[0]));
    }
    producer.join();
    QvxFeedClose(feed);
    ASSERT_HRESULT_SUCCEEDED(result.load());
    uint32_t expected = 1, unexcused = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(frames[i].time - frames[i - 1].time, kFrameLength / 2) << "frame " << i;
        }
        const uint32_t n = LiveNumber(frames[i].bytes);
        if (n == 0) {
            ASSERT_EQ(expected, 1u) << "read " << i << " is no live frame amid the feed";
        } else if (n + 1 == expected) {
            // Shown twice: a sender that was itself late by half a period excuses it. On a
            // loaded machine a thread can also be held that long between its send and the
            // channel, so a few others are let pass; order and no loss stay exact.
            if (sent[expected] - sent[n] <= interval * 3 / 2)
                ++unexcused;
        } else {
            ASSERT_EQ(n, expected) << "frame " << expected << " lost (read " << i << ")";
            ++expected;
        }
    }
    EXPECT_EQ(expected, kFrames + 1);
    EXPECT_LE(unexcused, kFrames / 30) << "frames shown twice without a late sender";
}

// The next event of a generator, waiting at most timeoutMs; null on timeout.
ComPtr<IMFMediaEvent> NextEvent(IMFMediaEventGenerator *generator, DWORD timeoutMs)
{
    const DWORD deadline = GetTickCount() + timeoutMs;
    for (;;) {
        ComPtr<IMFMediaEvent> event;
        if (SUCCEEDED(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf())))
            return event;
        if (static_cast<LONG>(GetTickCount() - deadline) > 0)
            return nullptr;
        Sleep(2);
    }
}

MediaEventType TypeOf(IMFMediaEvent *event)
{
    MediaEventType type = MEUnknown;
    if (event)
        event->GetType(&type);
    return type;
}

// What the Frame Server asks of a camera source before and while it streams.
TEST_F(CameraMediaSourceTest, AnswersTheFrameServersQuestions)
{
    ComPtr<IMFMediaSource> source;
    ASSERT_HRESULT_SUCCEEDED(CreateCameraMediaSource(settings, source.GetAddressOf()));
    ComPtr<IMFMediaSourceEx> ex;
    ASSERT_HRESULT_SUCCEEDED(source.As(&ex));
    DWORD characteristics = 0;
    ASSERT_HRESULT_SUCCEEDED(source->GetCharacteristics(&characteristics));
    EXPECT_EQ(characteristics, static_cast<DWORD>(MFMEDIASOURCE_IS_LIVE));

    // The stream's attributes, from the source and on the stream's descriptor.
    ComPtr<IMFAttributes> attributes;
    ASSERT_HRESULT_SUCCEEDED(ex->GetStreamAttributes(0, attributes.GetAddressOf()));
    ComPtr<IMFPresentationDescriptor> presentation;
    ASSERT_HRESULT_SUCCEEDED(source->CreatePresentationDescriptor(presentation.GetAddressOf()));
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> descriptor;
    ASSERT_HRESULT_SUCCEEDED(presentation->GetStreamDescriptorByIndex(0, &selected, descriptor.GetAddressOf()));
    EXPECT_TRUE(selected);
    for (IMFAttributes *stream : {attributes.Get(), static_cast<IMFAttributes *>(descriptor.Get())}) {
        GUID category = GUID_NULL;
        EXPECT_HRESULT_SUCCEEDED(stream->GetGUID(kQvxDeviceStreamCategory, &category));
        EXPECT_EQ(category, kQvxPinNameVideoCapture);
        EXPECT_EQ(MFGetAttributeUINT32(stream, kQvxDeviceStreamId, 99), 0u);
        EXPECT_EQ(MFGetAttributeUINT32(stream, kQvxDeviceStreamFrameServerShared, 0), 1u);
        EXPECT_EQ(MFGetAttributeUINT32(stream, kQvxDeviceStreamFrameSourceTypes, 0), kQvxFrameSourceTypeColor);
    }
    ComPtr<IMFAttributes> sourceAttributes;
    ASSERT_HRESULT_SUCCEEDED(ex->GetSourceAttributes(sourceAttributes.GetAddressOf()));
    ComPtr<IMFAttributes> none;
    EXPECT_EQ(ex->GetStreamAttributes(1, none.GetAddressOf()), MF_E_INVALIDSTREAMNUMBER);

    // Services and kernel-streaming sets it does not know; no pausing a live camera.
    ComPtr<IMFGetService> service;
    ASSERT_HRESULT_SUCCEEDED(source.As(&service));
    void *object = reinterpret_cast<void *>(1);
    EXPECT_EQ(service->GetService(MF_RATE_CONTROL_SERVICE, IID_IUnknown, &object), MF_E_UNSUPPORTED_SERVICE);
    EXPECT_EQ(object, nullptr);
    QvxKsIdentifier property = {{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}}, 1, 1};
    ULONG returned = 0;
    BYTE data[16] = {};
    ComPtr<IQvxKsControl> control;
    ASSERT_HRESULT_SUCCEEDED(source.As(&control));
    EXPECT_EQ(control->KsProperty(&property, sizeof(property), data, sizeof(data), &returned),
              HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
    EXPECT_EQ(source->Pause(), MF_E_INVALID_STATE_TRANSITION);

    // A four-sample allocator, handed over before Start.
    ComPtr<IQvxMFSampleAllocatorControl> allocatorControl;
    ASSERT_HRESULT_SUCCEEDED(source.As(&allocatorControl));
    DWORD input = 9;
    QvxMFSampleAllocatorUsage usage = QvxMFSampleAllocatorUsage_DoesNotAllocate;
    ASSERT_HRESULT_SUCCEEDED(allocatorControl->GetAllocatorUsage(0, &input, &usage));
    EXPECT_EQ(usage, QvxMFSampleAllocatorUsage_UsesProvidedAllocator);
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    ASSERT_HRESULT_SUCCEEDED(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&allocator)));
    ASSERT_HRESULT_SUCCEEDED(allocatorControl->SetDefaultAllocator(0, allocator.Get()));

    PROPVARIANT start;
    PropVariantInit(&start);
    start.vt = VT_I8;
    start.hVal.QuadPart = 0;
    ASSERT_HRESULT_SUCCEEDED(source->Start(presentation.Get(), nullptr, &start));
    ComPtr<IMFMediaEvent> event = NextEvent(source.Get(), 5000);
    ASSERT_EQ(TypeOf(event.Get()), MENewStream);
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_HRESULT_SUCCEEDED(event->GetValue(&value));
    ComPtr<IMFMediaStream> stream;
    ASSERT_EQ(value.vt, VT_UNKNOWN);
    ASSERT_HRESULT_SUCCEEDED(value.punkVal->QueryInterface(IID_PPV_ARGS(&stream)));
    PropVariantClear(&value);
    EXPECT_EQ(TypeOf(NextEvent(source.Get(), 5000).Get()), MESourceStarted);
    EXPECT_EQ(TypeOf(NextEvent(stream.Get(), 5000).Get()), MEStreamStarted);
    ComPtr<IQvxKsControl> streamControl;
    ASSERT_HRESULT_SUCCEEDED(stream.As(&streamControl));
    EXPECT_EQ(streamControl->KsProperty(&property, sizeof(property), data, sizeof(data), &returned),
              HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));

    // Eight requests with tokens; the test keeps every sample, so the allocator runs dry
    // after four: the stream waits (no error, no fifth sample) until one comes back.
    std::vector<ComPtr<IMFAttributes>> tokens(8);
    for (auto &token : tokens) {
        ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(token.GetAddressOf(), 0));
        ASSERT_HRESULT_SUCCEEDED(stream->RequestSample(token.Get()));
    }
    std::vector<ComPtr<IMFSample>> held;
    auto takeSample = [&](DWORD timeoutMs) -> bool {
        ComPtr<IMFMediaEvent> next = NextEvent(stream.Get(), timeoutMs);
        if (!next)
            return false;
        EXPECT_EQ(TypeOf(next.Get()), MEMediaSample);
        PROPVARIANT sampleValue;
        PropVariantInit(&sampleValue);
        if (FAILED(next->GetValue(&sampleValue)) || sampleValue.vt != VT_UNKNOWN)
            return false;
        ComPtr<IMFSample> sample;
        sampleValue.punkVal->QueryInterface(IID_PPV_ARGS(&sample));
        PropVariantClear(&sampleValue);
        ComPtr<IUnknown> token, wanted;
        EXPECT_HRESULT_SUCCEEDED(sample->GetUnknown(MFSampleExtension_Token, IID_PPV_ARGS(&token)));
        tokens[held.size()].As(&wanted);
        EXPECT_EQ(token.Get(), wanted.Get()) << "sample " << held.size();
        held.push_back(sample);
        return true;
    };
    for (int n = 0; n < 4; ++n)
        ASSERT_TRUE(takeSample(5000)) << "sample " << n;
    EXPECT_FALSE(takeSample(6 * kFrameLength / 10000)) << "a fifth sample from a four-sample allocator";
    // One back: the stream goes on with the waiting requests.
    held.erase(held.begin());
    tokens.erase(tokens.begin());
    for (int n = 0; n < 4; ++n) {
        ASSERT_TRUE(takeSample(5000)) << "after the allocator refilled, sample " << n;
        held.erase(held.begin());
        tokens.erase(tokens.begin());
    }
    LONGLONG last = -1;
    for (const auto &sample : held) {
        LONGLONG time = 0;
        ASSERT_HRESULT_SUCCEEDED(sample->GetSampleTime(&time));
        EXPECT_EQ(time % kFrameLength, 0);
        EXPECT_GT(time, last);
        last = time;
    }

    // Shutdown twice; nothing starts or streams after it.
    EXPECT_HRESULT_SUCCEEDED(source->Shutdown());
    EXPECT_HRESULT_SUCCEEDED(source->Shutdown());
    EXPECT_EQ(source->Start(presentation.Get(), nullptr, &start), MF_E_SHUTDOWN);
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SHUTDOWN);
    ComPtr<IMFMediaEvent> after;
    EXPECT_EQ(source->GetEvent(MF_EVENT_FLAG_NO_WAIT, after.GetAddressOf()), MF_E_SHUTDOWN);
}

// Making, running and shutting down sources leaves no thread behind.
TEST_F(CameraMediaSourceTest, ShutdownLeavesNoThread)
{
    const DWORD before = CurrentResourceCounts().threads;
    for (int round = 0; round < 3; ++round) {
        ComPtr<IMFMediaSource> source;
        ASSERT_HRESULT_SUCCEEDED(CreateCameraMediaSource(settings, source.GetAddressOf()));
        ComPtr<IMFSourceReader> reader = Reader(source.Get());
        ASSERT_EQ(ReadFrames(reader.Get(), 3).size(), 3u);
    }
    EXPECT_TRUE(WaitForThreadCount(before, 5000)) << "a source's threads outlived it";
}

// A DirectShow host and a Media Foundation reader of the same camera at once: a
// lossless producer waits for both, and each gets every frame in order.
TEST_F(CameraMediaSourceTest, ADirectShowHostAndAMediaFoundationReaderEachGetTheLiveFeed)
{
    const uint32_t kFrames = 8;
    settings.name = std::wstring(kCameraName) + L" both " + std::to_wstring(GetCurrentProcessId());
    // DirectShow: the camera into a Sample Grabber in RGB24 at the camera's size.
    HRESULT hr = S_OK;
    CUnknown *object = CCameraFilter::CreateInstance(nullptr, &hr);
    ASSERT_TRUE(object);
    ComPtr<IBaseFilter> filter;
    ASSERT_HRESULT_SUCCEEDED(
        object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(filter.GetAddressOf())));
    ComPtr<IPersistPropertyBag> persist;
    ASSERT_HRESULT_SUCCEEDED(filter.As(&persist));
    SettingsBag bag(settings);
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    TestGraph graph;
    GrabberLog log;
    ComPtr<IBaseFilter> grabber, renderer;
    ASSERT_HRESULT_SUCCEEDED(graph.Create(true));
    ASSERT_HRESULT_SUCCEEDED(CreateSampleGrabber(MEDIASUBTYPE_RGB24, &log, grabber.GetAddressOf()));
    ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, renderer.GetAddressOf()));
    ASSERT_HRESULT_SUCCEEDED(AddAndConnectChain(graph, filter.Get(), grabber.Get(), renderer.Get()));
    // Media Foundation: the source reader in RGB24 at the same size.
    ComPtr<IMFMediaSource> source;
    ASSERT_HRESULT_SUCCEEDED(CreateCameraMediaSource(settings, source.GetAddressOf()));
    ComPtr<IMFSourceReader> reader = Reader(source.Get());
    ASSERT_HRESULT_SUCCEEDED(SelectType(reader.Get(), MFVideoFormat_RGB24, kWidth, kHeight));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    // Both hosts are reading (a lossless producer waits for the hosts that read) before
    // the producer starts.
    ASSERT_TRUE(log.WaitForCount(3, 5000)) << "the DirectShow camera sends nothing";
    ASSERT_EQ(ReadFrames(reader.Get(), 3).size(), 3u);

    QvxFeed *feed = nullptr;
    ASSERT_HRESULT_SUCCEEDED(QvxFeedOpen(settings.name.c_str(), 5000, &feed));
    std::atomic<HRESULT> sent{S_OK};
    std::thread producer([&] {
        std::vector<BYTE> pixels(kWidth * kHeight * 3);
        for (uint32_t n = 1; n <= kFrames && SUCCEEDED(sent.load()); ++n) {
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = static_cast<BYTE>(n * 10 + i % 3);
            sent = QvxFeedSend(feed, pixels.data(), kWidth, kHeight, kWidth * 3, QVX_FEED_BGR24,
                               QVX_FEED_WAIT_FOR_HOSTS);
        }
    });
    auto distinct = [](const std::vector<std::vector<BYTE>> &frames) {
        std::vector<uint32_t> seen;
        for (const auto &frame : frames) {
            const uint32_t n = LiveNumber(frame);
            if (n && (seen.empty() || seen.back() != n))
                seen.push_back(n);
        }
        return seen;
    };
    std::vector<std::vector<BYTE>> mfFrames;
    for (size_t read = 0; read < 300 && (distinct(mfFrames).empty() || distinct(mfFrames).back() != kFrames * 10);
         ++read) {
        const std::vector<ReadFrame> frames = ReadFrames(reader.Get(), 1);
        ASSERT_EQ(frames.size(), 1u);
        mfFrames.push_back(frames[0].bytes);
    }
    // The DirectShow host has had the last frame too (a few periods at most after it).
    std::vector<std::vector<BYTE>> dsFrames;
    const DWORD deadline = GetTickCount() + 5000;
    do {
        dsFrames.clear();
        for (const GrabbedSample &sample : log.Samples())
            dsFrames.push_back(sample.bytes);
        if (!distinct(dsFrames).empty() && distinct(dsFrames).back() == kFrames * 10)
            break;
        Sleep(10);
    } while (static_cast<LONG>(GetTickCount() - deadline) < 0);
    QvxFeedCancel(feed);
    producer.join();
    QvxFeedClose(feed);
    graph.control->Stop();
    graph.Release();
    std::vector<uint32_t> expected;
    for (uint32_t n = 1; n <= kFrames; ++n)
        expected.push_back(n * 10);
    EXPECT_EQ(distinct(mfFrames), expected) << "Media Foundation";
    EXPECT_EQ(distinct(dsFrames), expected) << "DirectShow";
    EXPECT_HRESULT_SUCCEEDED(sent.load());
}

// A camera whose one picture cannot be read shows its placeholder, and its picture once
// the file is there.
TEST_F(CameraMediaSourceTest, APictureThatComesLaterReplacesThePlaceholder)
{
    std::vector<BYTE> pictureBytes;
    {
        ComPtr<IMFMediaSource> source;
        ASSERT_HRESULT_SUCCEEDED(CreateCameraMediaSource(settings, source.GetAddressOf()));
        ComPtr<IMFSourceReader> reader = Reader(source.Get());
        ASSERT_HRESULT_SUCCEEDED(SelectType(reader.Get(), MFVideoFormat_RGB24, kWidth, kHeight));
        const std::vector<ReadFrame> frames = ReadFrames(reader.Get(), 1);
        ASSERT_EQ(frames.size(), 1u);
        pictureBytes = frames[0].bytes;
    }
    const std::wstring late = folder + L"\\late.bmp";
    DeleteFileW(late.c_str());
    settings.files = {late};
    ComPtr<IMFMediaSource> source;
    ASSERT_HRESULT_SUCCEEDED(CreateCameraMediaSource(settings, source.GetAddressOf()));
    ComPtr<IMFSourceReader> reader = Reader(source.Get());
    ASSERT_HRESULT_SUCCEEDED(SelectType(reader.Get(), MFVideoFormat_RGB24, kWidth, kHeight));
    std::vector<ReadFrame> frames = ReadFrames(reader.Get(), 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].bytes, pictureBytes) << "a picture from a file that is not there";
    ASSERT_TRUE(CopyFileW(picture.c_str(), late.c_str(), FALSE));
    bool shown = false;
    for (int n = 0; n < 150 && !shown; ++n) {  // five seconds of frames
        frames = ReadFrames(reader.Get(), 1);
        ASSERT_EQ(frames.size(), 1u);
        shown = frames[0].bytes == pictureBytes;
    }
    EXPECT_TRUE(shown) << "the picture never replaced the placeholder";
    reader.Reset();
    DeleteFileW(late.c_str());
}

// With a picture length the picture of a frame starting at t is the list's number
// t / length (mod its size), whatever the rate: within a slot the picture holds, in the
// next slot the list's next one shows; frames keep the connection's rate. 0.3 s at
// 30 fps is nine or ten frames a picture; three pictures over 2.5 s pass the loop's end.
TEST_F(CameraMediaSourceTest, APictureLengthHoldsEachPictureForItsSlotOfStreamTime)
{
    const int count = 3;
    std::vector<std::wstring> files;
    for (int n = 0; n < count; ++n) {
        files.push_back(folder + L"\\slide" + std::to_wstring(n) + L".bmp");
        ASSERT_TRUE(WritePicture(files.back(), 50 + 60 * n));
    }
    settings.files = files;
    settings.pictureLength = 3000000;
    ComPtr<IMFMediaSource> source;
    ASSERT_HRESULT_SUCCEEDED(CreateCameraMediaSource(settings, source.GetAddressOf()));
    ComPtr<IMFSourceReader> reader = Reader(source.Get());
    ASSERT_HRESULT_SUCCEEDED(SelectType(reader.Get(), MFVideoFormat_RGB24, kWidth, kHeight));
    const std::vector<ReadFrame> frames = ReadFrames(reader.Get(), 75);
    reader.Reset();
    source->Shutdown();
    for (const std::wstring &file : files)
        DeleteFileW(file.c_str());
    ASSERT_EQ(frames.size(), 75u);

    // Pictures are told apart by their bytes, numbered as they first appear: the
    // list's order, as the first frame shows its first picture.
    std::vector<std::vector<BYTE>> seen;
    std::vector<int> shown;
    for (const ReadFrame &frame : frames) {
        size_t id = 0;
        while (id < seen.size() && seen[id] != frame.bytes)
            ++id;
        if (id == seen.size())
            seen.push_back(frame.bytes);
        shown.push_back(static_cast<int>(id));
    }
    ASSERT_EQ(seen.size(), static_cast<size_t>(count)) << "the frames show " << seen.size() << " pictures";
    int changes = 0;
    for (size_t n = 1; n < frames.size(); ++n) {
        EXPECT_EQ(frames[n].duration, kFrameLength) << "frame " << n;
        const LONGLONG slot = frames[n].time / settings.pictureLength;
        const LONGLONG before = frames[n - 1].time / settings.pictureLength;
        if (slot == before) {
            EXPECT_EQ(shown[n], shown[n - 1]) << "frame " << n << " at " << frames[n].time << " left its slot's picture";
        } else if (slot == before + 1) {
            EXPECT_EQ(shown[n], (shown[n - 1] + 1) % count) << "frame " << n << " at " << frames[n].time
                                                           << " does not show the next picture";
            ++changes;
        } else {
            EXPECT_NE(shown[n], shown[n - 1]) << "frame " << n << " follows a stall but keeps its picture";
        }
    }
    EXPECT_GE(changes, count) << "the list never came round";
}

}  // namespace
