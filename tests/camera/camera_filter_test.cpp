// The camera: its settings from a device entry's property bag, the capture pin's
// interfaces, and live streaming in Wine's filter graph (paused sends nothing,
// running sends paced frames: pictures on the frame grid, live frames as they come).
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "QvxBmpPushCam.h"
#include "QvxCameraFeed.h"
#include "camera/camera_filter.h"
#include "tests/support/channel_frames.h"
#include "tests/support/fault_sink.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/module_under_test.h"
#include "tests/support/push_source_graph.h"

namespace {

// 8x6 is none of the usual sizes, so the camera lists its own size beside those five, and whole
// frames stay small enough to compare byte by byte.
const LONG kWidth = 8;
const LONG kHeight = 6;
const LONG kStride = kWidth * 3;                // already a multiple of 4
const REFERENCE_TIME kFrameLength = 500000;     // 20 fps

// A 24-bit bottom-up BMP file: its pixel rows are the bytes of an RGB24 frame.
std::vector<BYTE> PicturePixels()
{
    // The frame has 24 * 6 = 144 bytes. As 7 is odd, i * 7 + 3 does not repeat within 256 steps,
    // so all of them differ and a shifted, swapped or flipped row cannot pass for the right one.
    std::vector<BYTE> pixels(kStride * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<BYTE>(i * 7 + 3);
    return pixels;
}

bool WritePicture(const std::wstring &path)
{
    const std::vector<BYTE> pixels = PicturePixels();
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    // The letters "BM" read as a little-endian word.
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    info.biSize = sizeof(info);
    info.biWidth = kWidth;
    // A positive height means bottom-up rows, so the bytes go to the file in the order the camera
    // is expected to deliver them.
    info.biHeight = kHeight;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biSizeImage = static_cast<DWORD>(pixels.size());
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // The chain stops at the first write that fails, and the handle is closed on either outcome.
    bool ok = WriteFile(handle, &file, sizeof(file), &written, nullptr) &&
              WriteFile(handle, &info, sizeof(info), &written, nullptr) &&
              WriteFile(handle, pixels.data(), static_cast<DWORD>(pixels.size()), &written, nullptr);
    CloseHandle(handle);
    return ok;
}

// The RGB24 frame (bottom-up rows) that channel frame n of the camera's size becomes
// in the camera: the image's bottom row first.
std::vector<BYTE> LiveFramePixels(uint32_t n)
{
    std::vector<BYTE> pixels(kStride * kHeight, 0);
    // Row 0 of the buffer is taken from image row 5, the bottom one, and row 5 from image row 0.
    for (LONG row = 0; row < kHeight; ++row)
        for (LONG x = 0; x < kWidth; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                pixels[row * kStride + x * 3 + c] =
                    ChannelFrameByte(n, static_cast<uint32_t>(x), static_cast<uint32_t>(kHeight - 1 - row), c);
    return pixels;
}

// A flat frame of one colour (b, g, r = n, 2n, 3n) at any size and depth, and the
// camera's RGB24 frame of it: scaling keeps a flat colour exactly.
GdiObject<HBITMAP> MakeFlatFrame(uint32_t n, LONG width, LONG height, WORD bitsPerPixel)
{
    // For n = 12 each pixel is 12, 24, 36. The values must stay below 256 to survive the cast; the
    // largest n in use, 21, gives 63 at most.
    return MakePatternFrame(width, height, bitsPerPixel,
                            [n](uint32_t, uint32_t, uint32_t c) { return static_cast<uint8_t>(n * (c + 1)); });
}

std::vector<BYTE> FlatFramePixels(uint32_t n)
{
    std::vector<BYTE> pixels(kStride * kHeight, 0);
    // Using i % 3 as the channel works across row ends only because a row of 24 bytes has no
    // padding.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<BYTE>(n * (i % 3 + 1));
    return pixels;
}

// A device entry's property bag, as the device moniker hands it over.
class FakeBag : public IPropertyBag {
public:
    // VARIANT has no destructor, so the strings held by the map have to be freed by hand.
    ~FakeBag()
    {
        for (auto &entry : values)
            VariantClear(&entry.second);
    }
    void SetNumber(LPCWSTR name, LONG value)
    {
        // An earlier value may own a string, which VariantInit would overwrite without freeing.
        Erase(name);
        VARIANT &v = values[name];
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
    }
    void SetText(LPCWSTR name, const std::wstring &value)
    {
        Erase(name);
        VARIANT &v = values[name];
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(value.c_str());
    }
    void Erase(LPCWSTR name)
    {
        auto found = values.find(name);
        if (found != values.end()) {
            // Cleared before the map node goes, for the same reason as in the destructor.
            VariantClear(&found->second);
            values.erase(found);
        }
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        // Hands out the pointer without counting, since the object's life is that of the variable
        // holding it. A caller must not keep the pointer beyond that.
        if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(LPCOLESTR name, VARIANT *value, IErrorLog *) override
    {
        // A name that is not in the map fails the read; this is how the tests stand for a value
        // missing from a device entry.
        auto found = values.find(name);
        if (found == values.end())
            return E_INVALIDARG;
        // The caller receives its own copy, strings included, and must clear it. VariantCopy
        // clears the target first, so that has to be an initialised VARIANT.
        return VariantCopy(value, &found->second);
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT *) override { return E_NOTIMPL; }

    // Public so that a test can copy all entries into another bag and change one of them.
    std::map<std::wstring, VARIANT> values;
};

// Reads the block without checking it, so it is only for types known to carry a VIDEOINFOHEADER.
REFERENCE_TIME FormatRate(const AM_MEDIA_TYPE *type)
{
    return reinterpret_cast<const VIDEOINFOHEADER *>(type->pbFormat)->AvgTimePerFrame;
}

// The reference points into the type's own format block and must not be used after that type is
// deleted.
const BITMAPINFOHEADER &FormatHeader(const AM_MEDIA_TYPE *type)
{
    return reinterpret_cast<const VIDEOINFOHEADER *>(type->pbFormat)->bmiHeader;
}

// A host that takes its time over each frame once told to, and notes when each
// sample reached it (performance counter).
class SlowGrabberLog : public GrabberLog {
public:
    STDMETHODIMP SampleCB(double time, IMediaSample *sample) override
    {
        // The time is taken before the delay and before the base class stores the sample, so it
        // shows when the camera delivered and not how slow this host is.
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        {
            // The lock covers the list alone. Holding it through the Sleep would make Arrivals
            // wait for the delay as well.
            std::lock_guard<std::mutex> hold(m_lock);
            m_arrivals.push_back(now.QuadPart);
        }
        if (delayMs)
            Sleep(delayMs);
        return GrabberLog::SampleCB(time, sample);
    }
    std::vector<LONGLONG> Arrivals()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_arrivals;
    }
    // In milliseconds, with 0 for no delay. The slow host test sets it while the graph runs, so it
    // applies from the next callback on.
    volatile DWORD delayMs = 0;

private:
    std::mutex m_lock;
    // Entry i belongs to sample i only while the log has not been cleared: the base class's Clear
    // cannot reach this list. The phase sweep, which pairs the two, never clears.
    std::vector<LONGLONG> m_arrivals;
};

// Gives each test a fresh filter, a device entry that describes an 8x6 camera at 20 fps, and the
// picture it names. SetUp does not load the entry; tests call Load themselves, after changing the
// values they care about. The graph is optional too and is made by BuildGraph.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = TempDirectory(L"camera_filter_test");
        picture = folder + L"\\picture.bmp";
        ASSERT_TRUE(WritePicture(picture));
        // Characters outside ASCII show that the name passes through as wide text. The live feed
        // tests replace it with a name of their own.
        bag.SetText(L"FriendlyName", L"Kamera \u00fc \u6771\u4eac");
        bag.SetNumber(BPS_CAMERA_VALUE_WIDTH, kWidth);
        bag.SetNumber(BPS_CAMERA_VALUE_HEIGHT, kHeight);
        bag.SetNumber(BPS_CAMERA_VALUE_FRAME_LENGTH, static_cast<LONG>(kFrameLength));
        bag.SetNumber(BPS_CAMERA_VALUE_GRAY, 0);
        bag.SetText(BPS_CAMERA_VALUE_FILES, picture);
        HRESULT hr = S_OK;
        CUnknown *object = CCameraFilter::CreateInstance(nullptr, &hr);
        ASSERT_TRUE(object);
        ASSERT_HRESULT_SUCCEEDED(hr);
        // An object derived from CUnknown starts with a count of zero, so this query takes the
        // first reference, and filter owns it from here on.
        ASSERT_HRESULT_SUCCEEDED(
            object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(filter.GetAddressOf())));
        ASSERT_HRESULT_SUCCEEDED(filter.As(&persist));
        pin = FirstPin(filter.Get(), PINDIR_OUTPUT);
        ASSERT_TRUE(pin);
        ASSERT_HRESULT_SUCCEEDED(pin.As(&config));
    }
    void TearDown() override
    {
        // The graph goes first, so it lets go of the camera before the test's own references do.
        // The picture file is deleted last, when the filter that reads it has been released.
        graph.Release();
        config.Reset();
        pin.Reset();
        persist.Reset();
        filter.Reset();
        DeleteFileW(picture.c_str());
    }

    // The camera in a graph: camera -> Sample Grabber -> Null Renderer.
    void BuildGraph(bool withClock, const GUID &subtype = MEDIASUBTYPE_RGB24)
    {
        ASSERT_HRESULT_SUCCEEDED(graph.Create(withClock));
        // The subtype given to the grabber decides which of the camera's listed types the
        // connection can settle on.
        ASSERT_HRESULT_SUCCEEDED(CreateSampleGrabber(subtype, &log, grabber.GetAddressOf()));
        ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, renderer.GetAddressOf()));
        ASSERT_HRESULT_SUCCEEDED(AddAndConnectChain(graph, filter.Get(), grabber.Get(), renderer.Get()));
    }

    // Every sample's times lie on the frame grid, later than the one before.
    void ExpectOnGrid(const std::vector<GrabbedSample> &samples)
    {
        for (size_t n = 0; n < samples.size(); ++n) {
            // Without valid times the values below mean nothing, so this check ends the helper at
            // once.
            ASSERT_EQ(samples[n].timeResult, S_OK) << "sample " << n;
            // With periods of 500000 a start of 1500000 passes and 1500001 does not. Whole periods
            // may be missing between two samples, since a late camera skips them.
            EXPECT_EQ(samples[n].start % kFrameLength, 0) << "sample " << n;
            EXPECT_GE(samples[n].start, 0) << "sample " << n;
            EXPECT_EQ(samples[n].stop, samples[n].start + kFrameLength) << "sample " << n;
            if (n > 0) {
                EXPECT_GT(samples[n].start, samples[n - 1].start) << "sample " << n;
            }
        }
    }

    // Times increase, never by less than half a period; each sample lasts a period.
    void ExpectPaced(const std::vector<GrabbedSample> &samples)
    {
        for (size_t n = 0; n < samples.size(); ++n) {
            ASSERT_EQ(samples[n].timeResult, S_OK) << "sample " << n;
            EXPECT_GE(samples[n].start, 0) << "sample " << n;
            EXPECT_EQ(samples[n].stop, samples[n].start + kFrameLength) << "sample " << n;
            if (n > 0) {
                // At 20 fps this is 250000, or 25 ms. Live frames need not lie on the grid, so
                // only their distance is checked.
                EXPECT_GE(samples[n].start - samples[n - 1].start, kFrameLength / 2) << "sample " << n;
            }
        }
    }

    // Declared first and therefore destroyed last, after every interface pointer below.
    ComScope com;
    std::wstring folder, picture;
    FakeBag bag;
    ComPtr<IBaseFilter> filter;
    ComPtr<IPersistPropertyBag> persist;
    ComPtr<IPin> pin;
    ComPtr<IAMStreamConfig> config;
    TestGraph graph;
    // The grabber is given this object's address. It is declared ahead of grabber so that it
    // outlives that pointer.
    SlowGrabberLog log;
    ComPtr<IBaseFilter> grabber, renderer;
};

TEST_F(CameraTest, IsALiveSourceWithItsOwnClassAndPage)
{
    CLSID clsid = {};
    ASSERT_HRESULT_SUCCEEDED(persist->GetClassID(&clsid));
    EXPECT_EQ(clsid, CLSID_BmpPushCamera);
    ComPtr<IAMFilterMiscFlags> flags;
    ASSERT_HRESULT_SUCCEEDED(filter.As(&flags));
    // The comparison is for equality: the source flag must be set and no other flag with it.
    EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE));
    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_HRESULT_SUCCEEDED(filter.As(&pages));
    CAUUID ids = {};
    ASSERT_HRESULT_SUCCEEDED(pages->GetPages(&ids));
    ASSERT_EQ(ids.cElems, 1u);
    EXPECT_EQ(ids.pElems[0], CLSID_BmpPushCameraPropertyPage);
    // GetPages allocates the array and the caller has to free it.
    CoTaskMemFree(ids.pElems);
}

TEST_F(CameraTest, LoadTakesTheDeviceEntryAndRefusesAnIncompleteOne)
{
    // A row with text sets that text; without text, a number other than 0 is set; with neither,
    // the value is removed. That is why a width of 0 is written as the text "0": the number 0
    // would mean a missing value.
    struct Case {
        const char *what;
        LPCWSTR name;   // the value changed
        LONG number;    // its new number, or
        LPCWSTR text;   // its new text, or neither: the value is missing
        HRESULT expected;
    } cases[] = {
        {"no width", BPS_CAMERA_VALUE_WIDTH, 0, nullptr, E_INVALIDARG},
        {"width 0", BPS_CAMERA_VALUE_WIDTH, 0, L"0", E_INVALIDARG},
        {"negative height", BPS_CAMERA_VALUE_HEIGHT, -6, nullptr, E_INVALIDARG},
        {"frame length 0", BPS_CAMERA_VALUE_FRAME_LENGTH, 0, L"0", E_INVALIDARG},
        {"no files", BPS_CAMERA_VALUE_FILES, 0, nullptr, E_INVALIDARG},
        {"only separators", BPS_CAMERA_VALUE_FILES, 0, L"||", E_INVALIDARG},
        {"numbers as text", BPS_CAMERA_VALUE_WIDTH, 0, L"8", S_OK},
        {"no gray value", BPS_CAMERA_VALUE_GRAY, 0, nullptr, S_OK},
    };
    for (const Case &c : cases) {
        FakeBag changed;
        // Each row starts from a full copy of the good entry, so the one changed value alone
        // decides the result. A new map element is zeroed, which makes it an empty VARIANT and a
        // valid target for VariantCopy.
        for (auto &entry : bag.values)
            VariantCopy(&changed.values[entry.first], &entry.second);
        if (c.text)
            changed.SetText(c.name, c.text);
        else if (c.number)
            changed.SetNumber(c.name, c.number);
        else
            changed.Erase(c.name);
        EXPECT_EQ(persist->Load(&changed, nullptr), c.expected) << c.what;
    }
    EXPECT_EQ(persist->Load(nullptr, nullptr), E_POINTER);

    bag.SetNumber(BPS_CAMERA_VALUE_WIDTH, 640);
    bag.SetNumber(BPS_CAMERA_VALUE_HEIGHT, 480);
    bag.SetNumber(BPS_CAMERA_VALUE_FRAME_LENGTH, 333333);
    bag.SetNumber(BPS_CAMERA_VALUE_GRAY, 1);
    // The files do not exist, and Load still succeeds, so it takes the list without opening
    // anything. The doubled separator encloses an empty name, which is dropped: three files
    // remain.
    bag.SetText(BPS_CAMERA_VALUE_FILES, L"C:\\a.bmp|C:\\b b.png||C:\\c.jpg");
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    AM_MEDIA_TYPE *type = nullptr;
    ASSERT_HRESULT_SUCCEEDED(config->GetFormat(&type));
    // The entry names no format, so a gray camera falls back to Y800.
    EXPECT_EQ(type->subtype.Data1, MAKEFOURCC('Y', '8', '0', '0'));
    EXPECT_EQ(FormatHeader(type).biWidth, 640);
    EXPECT_EQ(FormatHeader(type).biHeight, 480);
    EXPECT_EQ(FormatRate(type), 333333);
    DeleteMediaType(type);
    ComPtr<IBmpPushSourceParams> params;
    ASSERT_HRESULT_SUCCEEDED(filter.As(&params));
    CStringArray files;
    VARIANT value = {};
    // The list comes back through a pointer: byref names the array that GetValue fills.
    value.byref = &files;
    ASSERT_HRESULT_SUCCEEDED(params->GetValue(&BPS_FileList, &value));
    ASSERT_EQ(files.GetSize(), 3);
    EXPECT_STREQ(static_cast<LPCWSTR>(files[1]), L"C:\\b b.png");
    // Set to false beforehand, so a true value afterwards can only come from the call. The entry
    // itself says nothing about looping.
    value.boolVal = VARIANT_FALSE;
    ASSERT_HRESULT_SUCCEEDED(params->GetValue(&BPS_Loop, &value));
    EXPECT_EQ(value.boolVal, VARIANT_TRUE) << "a camera's list plays in a loop";
}

TEST_F(CameraTest, PinNamesItselfACapturePinReadOnly)
{
    ComPtr<IKsPropertySet> properties;
    ASSERT_HRESULT_SUCCEEDED(pin.As(&properties));
    GUID category = {};
    DWORD returned = 0;
    EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(category),
                              &returned),
              S_OK);
    EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
    EXPECT_EQ(returned, sizeof(GUID));

    // A null buffer asks for the size and succeeds. A buffer one byte short of a GUID is an error,
    // and an unknown set is told apart from an unknown property of a known set.
    struct Case {
        const char *what;
        const GUID *set;
        DWORD id;
        DWORD size;
        bool withData;
        HRESULT expected;
    } cases[] = {
        {"size query", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, 0, false, S_OK},
        {"short buffer", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, sizeof(GUID) - 1, true, E_UNEXPECTED},
        {"other property", &AMPROPSETID_Pin, AMPROPERTY_PIN_MEDIUM, sizeof(GUID), true, E_PROP_ID_UNSUPPORTED},
        {"other set", &PIN_CATEGORY_CAPTURE, AMPROPERTY_PIN_CATEGORY, sizeof(GUID), true, E_PROP_SET_UNSUPPORTED},
    };
    for (const Case &c : cases) {
        GUID data = {};
        EXPECT_EQ(properties->Get(*c.set, c.id, nullptr, 0, c.withData ? &data : nullptr, c.size, &returned),
                  c.expected)
            << c.what;
    }
    // With neither a buffer nor a place for the size there is nothing to answer into.
    EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, nullptr), E_POINTER);
    GUID other = PIN_CATEGORY_PREVIEW;
    // The category can be read and not written, so Set answers as if the property did not exist.
    EXPECT_EQ(properties->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &other, sizeof(other)),
              E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(properties->Set(PIN_CATEGORY_CAPTURE, 0, nullptr, 0, &other, sizeof(other)), E_PROP_SET_UNSUPPORTED);
    DWORD support = 0;
    EXPECT_EQ(properties->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
    // Only the GET bit is reported, in line with the refusal of Set above.
    EXPECT_EQ(support, static_cast<DWORD>(KSPROPERTY_SUPPORT_GET));
    EXPECT_EQ(properties->QuerySupported(PIN_CATEGORY_CAPTURE, 0, &support), E_PROP_SET_UNSUPPORTED);
}

TEST_F(CameraTest, StreamCapsListEveryFormatAndSizeAndEachIsTheOnlyTypeOnceSet)
{
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    int count = 0, size = 0;
    ASSERT_HRESULT_SUCCEEDED(config->GetNumberOfCapabilities(&count, &size));
    // Seven formats (RGB24, RGB32, YUY2, NV12, I420, IYUV, RGB8), each at the own
    // size and the five usual ones.
    EXPECT_EQ(count, 7 * 6);
    EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    // Counting by subtype shows that the 42 entries are seven formats with six sizes each, which
    // the total alone would not prove.
    std::map<DWORD, int> perFormat;  // by subtype's first field
    for (int i = 0; i < count; ++i) {
        // Each call allocates a new type. It is used as the proposal for SetFormat and deleted at
        // the end of the round.
        AM_MEDIA_TYPE *type = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps = {};
        ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE *>(&caps)), S_OK) << i;
        ++perFormat[type->subtype.Data1];
        EXPECT_EQ(type->formattype, FORMAT_VideoInfo);
        EXPECT_EQ(type->cbFormat, type->subtype == MEDIASUBTYPE_RGB8 ? sizeof(VIDEOINFOHEADER) + 1024
                                                                      : sizeof(VIDEOINFOHEADER));
        EXPECT_EQ(FormatRate(type), kFrameLength) << "an entry's default rate is the camera's";
        EXPECT_EQ(caps.guid, FORMAT_VideoInfo);
        EXPECT_EQ(caps.MinOutputSize.cx, FormatHeader(type).biWidth);
        EXPECT_EQ(caps.MaxOutputSize.cy, FormatHeader(type).biHeight);
        // The camera runs at 20 fps, within 1 to 60, so its own rate does not widen the range.
        EXPECT_EQ(caps.MinFrameInterval, 166666);
        EXPECT_EQ(caps.MaxFrameInterval, 10000000);
        if (i == 0) {
            EXPECT_EQ(type->subtype, MEDIASUBTYPE_RGB24) << "today's type comes first";
            EXPECT_EQ(FormatHeader(type).biWidth, kWidth);
            EXPECT_EQ(FormatHeader(type).biHeight, kHeight);
        }
        // Once set, an entry is the one type offered and accepted.
        ASSERT_EQ(config->SetFormat(type), S_OK) << i;
        EXPECT_EQ(pin->QueryAccept(type), S_OK) << i;
        AM_MEDIA_TYPE *current = nullptr;
        ASSERT_EQ(config->GetFormat(&current), S_OK);
        EXPECT_EQ(current->subtype, type->subtype);
        EXPECT_EQ(FormatHeader(current).biWidth, FormatHeader(type).biWidth);
        DeleteMediaType(current);
        ComPtr<IEnumMediaTypes> types;
        ASSERT_HRESULT_SUCCEEDED(pin->EnumMediaTypes(types.GetAddressOf()));
        // Asks for two types so that a second one would be noticed. The pointers start as null,
        // and only the fetched ones are deleted.
        AM_MEDIA_TYPE *offered[2] = {};
        ULONG fetched = 0;
        types->Next(2, offered, &fetched);
        EXPECT_EQ(fetched, 1u) << i;
        for (ULONG n = 0; n < fetched; ++n)
            DeleteMediaType(offered[n]);
        DeleteMediaType(type);
    }
    EXPECT_EQ(perFormat.size(), 7u);
    for (const auto &format : perFormat)
        EXPECT_EQ(format.second, 6) << std::hex << format.first;
    AM_MEDIA_TYPE *type = nullptr;
    BYTE caps[sizeof(VIDEO_STREAM_CONFIG_CAPS)];
    // One past the end is S_FALSE, which lets a caller loop until the list runs out, while a
    // negative index is an error.
    EXPECT_EQ(config->GetStreamCaps(count, &type, caps), S_FALSE);
    EXPECT_EQ(config->GetStreamCaps(-1, &type, caps), E_INVALIDARG);
    EXPECT_EQ(config->GetStreamCaps(0, nullptr, caps), E_POINTER);
}

TEST_F(CameraTest, WithoutAChoiceEveryListedTypeIsOfferedAndAccepted)
{
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    int count = 0, size = 0;
    ASSERT_HRESULT_SUCCEEDED(config->GetNumberOfCapabilities(&count, &size));
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HRESULT_SUCCEEDED(pin->EnumMediaTypes(types.GetAddressOf()));
    int offered = 0;
    // The bound lets the loop try one type beyond the listed count, so a surplus type fails the
    // test instead of going unseen. It also keeps an enumerator that never ends from hanging the
    // test.
    for (AM_MEDIA_TYPE *type = nullptr; offered <= count && types->Next(1, &type, nullptr) == S_OK; ++offered) {
        AM_MEDIA_TYPE *listed = nullptr;
        BYTE caps[sizeof(VIDEO_STREAM_CONFIG_CAPS)];
        // The same position is read from both lists, so this fixes their order as well as their
        // contents.
        ASSERT_EQ(config->GetStreamCaps(offered, &listed, caps), S_OK);
        EXPECT_EQ(type->subtype, listed->subtype) << offered;
        EXPECT_EQ(FormatHeader(type).biWidth, FormatHeader(listed).biWidth) << offered;
        EXPECT_EQ(pin->QueryAccept(type), S_OK) << offered;
        DeleteMediaType(listed);
        DeleteMediaType(type);
    }
    EXPECT_EQ(offered, count);
}

TEST_F(CameraTest, SetFormatTakesListedTypesOnlyAndReconnectsWhenDownstreamAccepts)
{
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    // Each row rewrites entry 0 of the capability list. The rate 100000 would be 100 fps, above
    // the 60 this 20 fps camera allows, and 16x6 is neither its own size nor a usual one.
    struct Case {
        const char *what;
        LONG width, height;
        WORD bits;
        const GUID *subtype;
        REFERENCE_TIME rate;
        HRESULT expected;
    } cases[] = {
        {"RGB24 as offered", kWidth, kHeight, 24, &MEDIASUBTYPE_RGB24, kFrameLength, S_OK},
        {"rate left open", kWidth, kHeight, 24, &MEDIASUBTYPE_RGB24, 0, S_OK},
        {"another rate in the range", kWidth, kHeight, 24, &MEDIASUBTYPE_RGB24, 333333, S_OK},
        {"RGB32", kWidth, kHeight, 32, &MEDIASUBTYPE_RGB32, kFrameLength, S_OK},
        {"a usual size", 640, 480, 24, &MEDIASUBTYPE_RGB24, kFrameLength, S_OK},
        {"an unlisted size", kWidth * 2, kHeight, 24, &MEDIASUBTYPE_RGB24, kFrameLength, VFW_E_INVALIDMEDIATYPE},
        {"top-down", kWidth, -kHeight, 24, &MEDIASUBTYPE_RGB24, kFrameLength, VFW_E_INVALIDMEDIATYPE},
        {"faster than 60 fps", kWidth, kHeight, 24, &MEDIASUBTYPE_RGB24, 100000, VFW_E_INVALIDMEDIATYPE},
        {"RGB565", kWidth, kHeight, 16, &MEDIASUBTYPE_RGB565, kFrameLength, VFW_E_INVALIDMEDIATYPE},
        {"subtype and depth disagree", kWidth, kHeight, 8, &MEDIASUBTYPE_RGB24, kFrameLength, VFW_E_INVALIDMEDIATYPE},
    };
    AM_MEDIA_TYPE *before = nullptr;
    for (const Case &c : cases) {
        // The format is read again before each row, because an accepted row changes it for the
        // rows that follow.
        ASSERT_EQ(config->GetFormat(&before), S_OK);
        AM_MEDIA_TYPE *type = nullptr;
        BYTE caps[sizeof(VIDEO_STREAM_CONFIG_CAPS)];
        ASSERT_EQ(config->GetStreamCaps(0, &type, caps), S_OK);
        auto *format = reinterpret_cast<VIDEOINFOHEADER *>(type->pbFormat);
        format->bmiHeader.biWidth = c.width;
        format->bmiHeader.biHeight = c.height;
        format->bmiHeader.biBitCount = c.bits;
        // An image size of 0 is allowed for uncompressed RGB, so it need not be worked out for
        // each row.
        format->bmiHeader.biSizeImage = 0;
        format->AvgTimePerFrame = c.rate;
        type->subtype = *c.subtype;
        EXPECT_EQ(config->SetFormat(type), c.expected) << c.what;
        AM_MEDIA_TYPE *after = nullptr;
        ASSERT_EQ(config->GetFormat(&after), S_OK);
        if (FAILED(c.expected)) {
            EXPECT_EQ(after->subtype, before->subtype) << c.what << ": a refusal changes nothing";
            EXPECT_EQ(FormatHeader(after).biWidth, FormatHeader(before).biWidth) << c.what;
            EXPECT_EQ(FormatRate(after), FormatRate(before)) << c.what;
        } else {
            EXPECT_EQ(after->subtype, *c.subtype) << c.what;
            // An open rate is filled in with the camera's own period of 500000, so the stored
            // format always names a rate.
            EXPECT_EQ(FormatRate(after), c.rate ? c.rate : kFrameLength) << c.what;
        }
        DeleteMediaType(after);
        DeleteMediaType(before);
        DeleteMediaType(type);
    }
    EXPECT_EQ(config->SetFormat(nullptr), E_POINTER);

    // NV12 at 640x480 and 30 fps, chosen before connecting: the connection takes it
    // and frames come at its rate, each a whole NV12 frame.
    const REFERENCE_TIME kNv12Rate = 333333;
    AM_MEDIA_TYPE *nv12 = nullptr;
    BYTE caps[sizeof(VIDEO_STREAM_CONFIG_CAPS)];
    // Leaving by break keeps ownership of the matching type. Types that do not match are deleted
    // and the pointer cleared, so the check after the loop can tell whether one was found.
    for (int i = 0; config->GetStreamCaps(i, &nv12, caps) == S_OK; ++i) {
        if (nv12->subtype == MEDIASUBTYPE_NV12 && FormatHeader(nv12).biWidth == 640 && FormatHeader(nv12).biHeight == 480)
            break;
        DeleteMediaType(nv12);
        nv12 = nullptr;
    }
    ASSERT_TRUE(nv12);
    reinterpret_cast<VIDEOINFOHEADER *>(nv12->pbFormat)->AvgTimePerFrame = kNv12Rate;
    ASSERT_EQ(config->SetFormat(nv12), S_OK);
    BuildGraph(false, MEDIASUBTYPE_NV12);
    // This structure is on the stack, so FreeMediaType releases just the block inside it.
    // DeleteMediaType, used for the others, frees the structure too.
    AM_MEDIA_TYPE connected = {};
    ASSERT_HRESULT_SUCCEEDED(pin->ConnectionMediaType(&connected));
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_NV12);
    EXPECT_EQ(FormatHeader(&connected).biWidth, 640);
    EXPECT_EQ(FormatRate(&connected), kNv12Rate);
    FreeMediaType(connected);
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    ASSERT_TRUE(log.WaitForCount(3, 10000));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
    for (const GrabbedSample &sample : log.Samples()) {
        // 640 * 480 * 3 / 2 = 460800 bytes, a full luma plane and half as much chroma.
        EXPECT_EQ(sample.bytes.size(), 640u * 480u * 3u / 2u);
        EXPECT_EQ(sample.stop - sample.start, kNv12Rate);
        // The grid is that of the chosen rate, 333333, and not that of the camera's own 500000.
        // ExpectOnGrid assumes the latter and cannot be used here.
        EXPECT_EQ(sample.start % kNv12Rate, 0);
    }

    // Connected: a type downstream refuses fails and leaves the connection; one it
    // takes reconnects.
    AM_MEDIA_TYPE *rgb = nullptr;
    // Entry 0 is RGB24. The camera lists it, but the grabber was set up for NV12, so the refusal
    // comes from downstream.
    ASSERT_EQ(config->GetStreamCaps(0, &rgb, caps), S_OK);
    EXPECT_EQ(config->SetFormat(rgb), VFW_E_INVALIDMEDIATYPE);
    DeleteMediaType(rgb);
    ASSERT_HRESULT_SUCCEEDED(pin->ConnectionMediaType(&connected));
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_NV12);
    FreeMediaType(connected);
    auto *format = reinterpret_cast<VIDEOINFOHEADER *>(nv12->pbFormat);
    format->bmiHeader.biWidth = 1280;
    format->bmiHeader.biHeight = 720;
    // Has to change along with the width and height: the old 460800 bytes would contradict a
    // 1280x720 NV12 frame of 1382400.
    format->bmiHeader.biSizeImage = 1280 * 720 * 3 / 2;
    format->AvgTimePerFrame = 166666;
    EXPECT_EQ(config->SetFormat(nv12), S_OK);
    DeleteMediaType(nv12);
    ASSERT_HRESULT_SUCCEEDED(pin->ConnectionMediaType(&connected));
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_NV12);
    EXPECT_EQ(FormatHeader(&connected).biWidth, 1280);
    EXPECT_EQ(FormatRate(&connected), 166666);
    FreeMediaType(connected);
}

TEST_F(CameraTest, AGrayCameraOffersY800FirstAndStillConnectsInThePaletteType)
{
    // Y800 has no named subtype here, so the GUID is put together from its FOURCC and the tail
    // that FOURCC subtypes share.
    const GUID y800 = {MAKEFOURCC('Y', '8', '0', '0'), 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    bag.SetNumber(BPS_CAMERA_VALUE_GRAY, 1);
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    AM_MEDIA_TYPE *current = nullptr;
    ASSERT_HRESULT_SUCCEEDED(config->GetFormat(&current));
    EXPECT_EQ(current->subtype, y800);
    EXPECT_EQ(current->cbFormat, sizeof(VIDEOINFOHEADER)) << "no palette";
    DeleteMediaType(current);
    for (const GUID *subtype : {&y800, &MEDIASUBTYPE_RGB8}) {
        // The camera is the same object in both rounds, so the former graph has to give it up
        // before it can join the next one.
        graph.Release();
        grabber.Reset();
        renderer.Reset();
        BuildGraph(false, *subtype);
        AM_MEDIA_TYPE connected = {};
        ASSERT_HRESULT_SUCCEEDED(pin->ConnectionMediaType(&connected));
        EXPECT_EQ(connected.subtype, *subtype);
        FreeMediaType(connected);
    }

    // A preferred format from the entry comes first instead; a format not known is
    // refused, as is a fit.
    graph.Release();
    grabber.Reset();
    renderer.Reset();
    bag.SetText(BPS_CAMERA_VALUE_FORMAT, L"nv12");
    bag.SetText(BPS_CAMERA_VALUE_FIT, L"crop");
    // The entry still says gray, so this also shows that a named format takes the place of the
    // Y800 default.
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    ASSERT_HRESULT_SUCCEEDED(config->GetFormat(&current));
    EXPECT_EQ(current->subtype, MEDIASUBTYPE_NV12);
    EXPECT_EQ(FormatHeader(current).biWidth, kWidth);
    DeleteMediaType(current);
    bag.SetText(BPS_CAMERA_VALUE_FORMAT, L"mjpg");
    EXPECT_EQ(persist->Load(&bag, nullptr), E_INVALIDARG);
    // The format is made valid again, so the next refusal can only be due to the fit.
    bag.SetText(BPS_CAMERA_VALUE_FORMAT, L"yuy2");
    bag.SetText(BPS_CAMERA_VALUE_FIT, L"zoom");
    EXPECT_EQ(persist->Load(&bag, nullptr), E_INVALIDARG);
}

TEST_F(CameraTest, PausedSendsNothingRunningSendsPacedRepeatsOnTheGridAndPauseResumes)
{
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    BuildGraph(true);
    ASSERT_HRESULT_SUCCEEDED(graph.control->Pause());
    FILTER_STATE state = State_Stopped;
    // This answer tells the graph that the pause is complete although no sample was queued.
    // Otherwise a host would wait for a first frame that a live source does not send.
    EXPECT_EQ(filter->GetState(0, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    Sleep(300);
    EXPECT_EQ(log.Count(), 0u) << "a live source sends nothing while paused";

    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    // Taken after Run has returned, so the measured time may be a little short; the 20 ms added
    // below allow for that and for the coarse tick count.
    const DWORD started = GetTickCount();
    ASSERT_TRUE(log.WaitForCount(6, 10000));
    const DWORD elapsed = GetTickCount() - started;
    // Six frames span five periods at least (the first is due at stream time 0).
    EXPECT_GE(elapsed + 20, 5 * kFrameLength / 10000) << "frames came faster than the rate";

    ASSERT_HRESULT_SUCCEEDED(graph.control->Pause());
    EXPECT_EQ(filter->GetState(0, &state), VFW_S_CANT_CUE);
    Sleep(100);  // a frame already in delivery may still land
    const size_t paused = log.Count();
    Sleep(300);
    EXPECT_EQ(log.Count(), paused) << "frames came while paused";

    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    ASSERT_TRUE(log.WaitForCount(paused + 3, 10000)) << "a paused camera goes on at the next Run";
    LONG_PTR param = 0;
    // The list holds a single picture, shown many times over by now; a list that ended would have
    // reported completion.
    EXPECT_FALSE(graph.WaitForEvent(EC_COMPLETE, 0, &param)) << "a camera's stream does not end";
    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());

    const std::vector<GrabbedSample> samples = log.Samples();
    // The log covers both runs, so the stamps must go on rising across the pause and stay on the
    // same grid.
    ExpectOnGrid(samples);
    const std::vector<BYTE> pixels = PicturePixels();
    for (size_t n = 0; n < samples.size(); ++n)
        EXPECT_EQ(samples[n].bytes, pixels) << "sample " << n << " is not the picture";
}

// The graph's clock is the camera's only while it streams: after Stop the camera holds
// no more references to it than before Run (a reference kept past Stop makes the clock's
// last release happen at the filter's, wherever that comes from).
TEST_F(CameraTest, StopGivesTheGraphClockBack)
{
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    BuildGraph(true);
    // Pausing first lets the graph choose its clock and pass it to the filters, which makes the
    // count below the one without streaming.
    ASSERT_HRESULT_SUCCEEDED(graph.control->Pause());
    ComPtr<IReferenceClock> clock;
    ASSERT_HRESULT_SUCCEEDED(filter->GetSyncSource(clock.GetAddressOf()));
    ASSERT_TRUE(clock) << "the graph handed the camera its clock";
    // AddRef followed by Release leaves the count as it was and returns it. It includes the
    // reference held by the local variable, which is the same in each reading.
    const auto references = [&] {
        clock->AddRef();
        return clock->Release();
    };
    const ULONG before = references();
    // A second round catches a reference that is lost only when the camera is started again.
    for (int round = 0; round < 2; ++round) {
        // The log is not cleared between rounds, so waiting for three more than this proves that
        // the camera streamed in this round.
        const size_t seen = log.Count();
        ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
        ASSERT_TRUE(log.WaitForCount(seen + 3, 10000));
        ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
        EXPECT_EQ(references(), before) << "round " << round << ": a clock reference kept after Stop";
        // Returns the graph to the state in which the first count was taken, ready for the next
        // Run.
        ASSERT_HRESULT_SUCCEEDED(graph.control->Pause());
    }
    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
}

TEST_F(CameraTest, WithoutAClockASteadyTimerPacesFromStreamTimeZero)
{
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    BuildGraph(false);
    // The first frame is the one due at stream time 0, or, when the streaming thread
    // got the processor late (a loaded machine), the latest one due by then: never a
    // stamp ahead of the time that had passed since Run.
    auto expectFirstFromZero = [this](DWORD started) {
        EXPECT_TRUE(log.WaitForCount(1, 10000));
        const DWORD first = GetTickCount() - started;
        const std::vector<GrabbedSample> samples = log.Samples();
        if (!samples.empty()) {
            // The start tick is read before Run, so the measured time is at least the stream time,
            // apart from tick rounding. The 20 ms cover that; the factor 10000 turns milliseconds
            // into 100 ns units.
            EXPECT_LE(samples[0].start, static_cast<REFERENCE_TIME>(first + 20) * 10000)
                << "the first stamp is ahead of the time since Run";
        }
    };
    DWORD started = GetTickCount();
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    expectFirstFromZero(started);
    ASSERT_TRUE(log.WaitForCount(5, 10000));
    const DWORD elapsed = GetTickCount() - started;
    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
    const std::vector<GrabbedSample> samples = log.Samples();
    ExpectOnGrid(samples);
    // Sample 4 is the fifth, due no earlier than four periods in: 2000000 units, or 200 ms. If
    // periods were skipped its stamp is higher, and the elapsed time must have grown with it.
    EXPECT_GE(static_cast<REFERENCE_TIME>(elapsed + 20) * 10000, samples[4].start)
        << "a frame came before its time";

    // A new run starts a new grid.
    log.Clear();
    // The log was emptied first. Old samples would satisfy the waits below at once, and the new
    // run's stamps, which begin near zero, would seem to run backwards.
    started = GetTickCount();
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    expectFirstFromZero(started);
    ASSERT_TRUE(log.WaitForCount(2, 10000));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
    ExpectOnGrid(log.Samples());
}

TEST_F(CameraTest, ASlowHostLosesFramesNotTime)
{
    // A one-frame grabber delay of three periods: the camera drops the periods
    // that passed instead of sending a burst stamped in the past.
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    BuildGraph(false);
    ComPtr<IBmpPushSourceParams> params;
    ASSERT_HRESULT_SUCCEEDED(filter.As(&params));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    ASSERT_TRUE(log.WaitForCount(1, 10000));
    // 3 * 500000 / 10000 is 150 ms for each sample, against a period of 50 ms. It is set after the
    // first sample, so the stream has already started normally.
    log.delayMs = static_cast<DWORD>(3 * kFrameLength / 10000);
    ASSERT_TRUE(log.WaitForCount(5, 10000));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
    const std::vector<GrabbedSample> samples = log.Samples();
    ExpectOnGrid(samples);
    bool skipped = false;
    // Starts with the gap between samples 1 and 2, because sample 1 may have been on its way
    // before the delay took effect. One gap longer than a period is enough.
    for (size_t n = 2; n < samples.size(); ++n)
        skipped = skipped || samples[n].start - samples[n - 1].start > kFrameLength;
    EXPECT_TRUE(skipped) << "no period was dropped although the host took three per frame";
}

TEST_F(CameraTest, WithoutAUsablePictureTheNoFeedFrameComesAfterASecond)
{
    bag.SetText(BPS_CAMERA_VALUE_FILES, folder + L"\\missing.bmp");
    // Load succeeds although the file is missing; the lack of a picture only shows once the camera
    // streams.
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    BuildGraph(false);
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    ASSERT_TRUE(log.WaitForCount(2, 10000)) << "a camera without pictures stalled its host";
    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
    const std::vector<GrabbedSample> samples = log.Samples();
    ExpectOnGrid(samples);
    // 10000000 units are one second, so the camera held back for 20 periods before sending a
    // substitute. The stamps still lie on the grid that began at Run.
    EXPECT_GE(samples[0].start, 10000000);
    // Dark, yet not black: its border is lighter than its inside.
    const std::vector<BYTE> &bytes = samples[0].bytes;
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kStride * kHeight));
    const BYTE corner = bytes[0];
    // Row 3, column 4: byte 3 * 24 + 4 * 3 = 84, well away from the border. The corner is byte 0.
    const BYTE inside = bytes[(kHeight / 2) * kStride + (kWidth / 2) * 3];
    EXPECT_GT(corner, inside);
    EXPECT_GT(inside, 0);
    // Above 0 and below 64 is what this test takes as dark but not black.
    EXPECT_LT(inside, 64);
    EXPECT_EQ(samples[1].bytes, bytes) << "the no-feed frame changed";
}

// The camera's choice each period: its picture while nobody sends, a producer's new
// frame as soon as there is one, the last live frame again while nothing new comes,
// the picture again once the producer is gone, and live frames again from the next
// producer.
TEST_F(CameraTest, LiveFeedTakesOverRepeatsAndGivesWayToThePictureWhenTheProducerGoes)
{
    // The feed finds its camera by this name. The process id keeps two test runs on one machine
    // from reaching each other's camera.
    const std::wstring name = L"camera_filter_test live " + std::to_wstring(GetCurrentProcessId());
    // Must be set before Load, which is when the camera learns its name.
    bag.SetText(L"FriendlyName", name);
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    BuildGraph(true);
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());

    const std::vector<BYTE> picture = PicturePixels();
    // Waits (at most 5 s) for a sample after the first `from` that holds `want`;
    // returns the index after it, or 0.
    auto waitFor = [&](const std::vector<BYTE> &want, size_t from) -> size_t {
        const DWORD deadline = GetTickCount() + 5000;
        for (;;) {
            const std::vector<GrabbedSample> samples = log.Samples();
            // Starting at from ignores frames already accounted for, so successive calls also
            // prove the order in which pictures and live frames appear.
            for (size_t n = from; n < samples.size(); ++n)
                if (samples[n].bytes == want)
                    return n + 1;
            // The signed difference stays right when the tick count wraps round to zero.
            if (static_cast<LONG>(GetTickCount() - deadline) > 0)
                return 0;
            Sleep(5);
        }
    };
    size_t next = waitFor(picture, 0);
    ASSERT_NE(next, 0u) << "no picture while nobody sends";

    // Each producer's frames: of the camera's size (numbered pixels), and smaller and
    // larger (flat, scaled to the whole frame), at either depth.
    struct Pushed {
        uint32_t n;
        LONG width, height;
        WORD bits;
        // The width chooses the pattern: frames of the camera's width carry numbered pixels,
        // others are flat. A flat frame must therefore have another width. The same test picks the
        // bitmap to push further down.
        std::vector<BYTE> Want() const { return width == kWidth ? LiveFramePixels(n) : FlatFramePixels(n); }
    };
    // 4x3, 12x9 and 8x6 share one aspect ratio, so a scaled frame fills the picture without bars
    // and a flat colour can be compared whole. One is enlarged and one reduced, and both depths
    // occur.
    const Pushed producers[2][2] = {{{11, kWidth, kHeight, 24}, {12, 4, 3, 32}},
                                    {{21, 12, 9, 24}, {22, kWidth, kHeight, 32}}};
    for (const auto &frames : producers) {
        // A new producer for each round, opened only after the one before was closed and the
        // picture had returned.
        qvx::CameraFeed feed;
        ASSERT_HRESULT_SUCCEEDED(feed.Open(name.c_str())) << "frame " << frames[0].n;
        for (const Pushed &f : frames) {
            GdiObject<HBITMAP> frame = f.width == kWidth ? MakeChannelFrame(f.n, f.width, f.height, f.bits)
                                                         : MakeFlatFrame(f.n, f.width, f.height, f.bits);
            ASSERT_TRUE(frame);
            ASSERT_EQ(feed.Push(frame.Get()), S_OK);
            next = waitFor(f.Want(), next);
            ASSERT_NE(next, 0u) << "live frame " << f.n << " never came";
        }
        // Nothing new: the last live frame repeats, nothing else comes in between.
        ASSERT_TRUE(log.WaitForCount(next + 3, 5000));
        const std::vector<GrabbedSample> samples = log.Samples();
        const Pushed &last = frames[1];
        for (size_t n = next; n < next + 3; ++n)
            EXPECT_EQ(samples[n].bytes, last.Want()) << "sample " << n;
        // Closing is the signal under test: the camera must stop repeating the last live frame and
        // show its picture again.
        feed.Close();
        next = waitFor(picture, next);
        ASSERT_NE(next, 0u) << "the picture did not come back after frame " << frames[1].n;
    }
    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
    // Live frames are stamped as they leave, pictures on the grid.
    ExpectPaced(log.Samples());
    // Samples of both kinds are in the log; the picture is told apart by its bytes, and only it
    // has to lie on the grid.
    for (const GrabbedSample &sample : log.Samples()) {
        if (sample.bytes == picture) {
            EXPECT_EQ(sample.start % kFrameLength, 0);
        }
    }
}

// A sender one frame slower than the camera over three seconds meets every phase of
// the camera's period: each frame is shown once, in order, soon after its send; no
// frame is lost or shown twice; stamps keep half a period apart.
TEST_F(CameraTest, LiveFramesLeaveAsTheyComeAtEveryPhase)
{
    // A name of its own, so that this test does not share a feed with the other live test.
    const std::wstring name = L"camera_filter_test sweep " + std::to_wstring(GetCurrentProcessId());
    bag.SetText(L"FriendlyName", name);
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    BuildGraph(true);
    qvx::CameraFeed feed;
    ASSERT_HRESULT_SUCCEEDED(feed.Open(name.c_str()));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    // Two samples of the picture show that the camera is already pacing before the first live
    // frame is sent.
    ASSERT_TRUE(log.WaitForCount(2, 10000)) << "the camera did not stream";

    const int kFrames = 60;
    // Looks up a sample's number by its whole contents, which relies on the 60 numbered frames all
    // being different.
    std::map<std::vector<BYTE>, int> frameOf;
    std::vector<GdiObject<HBITMAP>> frames;
    for (int n = 1; n <= kFrames; ++n) {
        frameOf[LiveFramePixels(static_cast<uint32_t>(n))] = n;
        frames.push_back(MakeChannelFrame(static_cast<uint32_t>(n), kWidth, kHeight, 24));
        ASSERT_TRUE(frames.back());
    }
    LARGE_INTEGER frequency, begin;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    // In counter ticks, 61/60 of the camera's period, or about 50.83 ms. The sender slips by 0.83
    // ms per frame, which adds up to one full 50 ms period over the 60 frames. Multiplying before
    // dividing keeps the fraction.
    const LONGLONG interval = frequency.QuadPart * kFrameLength * (kFrames + 1) / kFrames / 10000000;
    std::vector<LONGLONG> sent(kFrames + 1, 0);
    for (int n = 1; n <= kFrames; ++n) {
        // Counted from the common start and not from the previous send, so one late frame does not
        // push back all the others and spoil the sweep.
        const LONGLONG due = begin.QuadPart + interval * n;
        LARGE_INTEGER now;
        // The wait is cut to whole milliseconds, and the loop repeats until the moment has really
        // come, so a frame is not sent early.
        for (QueryPerformanceCounter(&now); now.QuadPart < due; QueryPerformanceCounter(&now))
            Sleep(static_cast<DWORD>((due - now.QuadPart) * 1000 / frequency.QuadPart));
        // Noted before Push, so the measured delay includes the time the push itself takes.
        sent[n] = now.QuadPart;
        ASSERT_EQ(feed.Push(frames[n - 1].Get()), S_OK) << "frame " << n;
    }
    const DWORD deadline = GetTickCount() + 5000;
    // The count is tested before the map is indexed, because operator[] would add an unknown
    // picture to the map as frame 0.
    while (log.Samples().empty() || frameOf.count(log.Samples().back().bytes) == 0 ||
           frameOf[log.Samples().back().bytes] != kFrames) {
        ASSERT_LT(static_cast<LONG>(GetTickCount() - deadline), 0) << "the last frame never came";
        Sleep(5);
    }
    // The camera is stopped before the feed closes, so the picture does not come back at the end
    // of the log.
    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
    feed.Close();

    const std::vector<GrabbedSample> samples = log.Samples();
    const std::vector<LONGLONG> arrivals = log.Arrivals();
    ExpectPaced(samples);
    // expected is the number of the next new frame, from 1 to 60. After the loop it is 61 if every
    // frame was seen.
    int expected = 1, unexcused = 0;
    std::vector<double> delaysMs;
    // Ends as soon as frame 60 has been matched, so its repeats while the test was waiting are not
    // held against the camera.
    for (size_t i = 0; i < samples.size() && expected <= kFrames; ++i) {
        const auto found = frameOf.find(samples[i].bytes);
        if (found == frameOf.end()) {
            // The picture may only appear before the first live frame. Between live frames it
            // would mean the camera had given up on the sender.
            ASSERT_EQ(expected, 1) << "sample " << i << " is no live frame amid the feed";
            continue;
        }
        if (found->second == expected - 1) {
            // Shown twice: a sender that was itself late by half a period excuses it. On a
            // loaded machine a thread can also be held that long between its send and the
            // channel, so a few others are let pass; order and no loss stay exact.
            const LONGLONG gap = expected <= kFrames ? sent[expected] - sent[expected - 1] : 0;
            if (gap <= interval * 3 / 2)
                ++unexcused;
            continue;
        }
        // Neither a repeat nor the next number, so a frame was skipped or came out of order.
        ASSERT_EQ(found->second, expected) << "frame " << expected << " lost (sample " << i << ")";
        // Arrival and send times come from the same performance counter, so their difference is
        // the real delay, here in milliseconds. Only the first showing of a frame is measured.
        if (i < arrivals.size())
            delaysMs.push_back(static_cast<double>(arrivals[i] - sent[expected]) * 1000.0 / frequency.QuadPart);
        ++expected;
    }
    // Catches a log that ran out before the last frame was matched.
    EXPECT_EQ(expected, kFrames + 1);
    // 60 / 30 allows two such repeats.
    EXPECT_LE(unexcused, kFrames / 30) << "frames shown twice without a late sender";
    // Not a speed test: the median only tells frames that leave as they come from
    // frames that wait for a grid (which would wait a quarter of a period or more).
    ASSERT_FALSE(delaysMs.empty());
    std::sort(delaysMs.begin(), delaysMs.end());
    // The limit is a quarter of 50 ms, or 12.5 ms. The median is used so that a few late threads
    // do not decide the result.
    EXPECT_LT(delaysMs[delaysMs.size() / 2], kFrameLength / 10000.0 / 4) << "median delay (ms)";
}

TEST_F(CameraTest, NeverSendsEndOfStreamWhetherStoppedOrRefused)
{
    // A capture device's stream ends when the graph stops it, or stalls when
    // downstream refuses: an EndOfStream would tell a recorder the device is done.
    struct Case {
        const char *what;
        HRESULT refusal;
        // The number of samples the sink takes before it answers with the refusal.
        long acceptCount;
    } cases[] = {
        {"stopped while running", S_OK, 0},
        {"downstream stopped first", VFW_E_WRONG_STATE, 3},
        {"downstream fails a sample", E_FAIL, 3},
    };
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reliability::FaultSinkOptions options;
        options.refusal = c.refusal;
        options.acceptCount = c.acceptCount;
        reliability::FaultSink *sink = nullptr;
        ASSERT_HRESULT_SUCCEEDED(reliability::CreateFaultSink(options, &sink));
        {
            // The graph lives in a block of its own so that it has let go of the sink before the
            // sink is released below.
            TestGraph sinkGraph;
            ASSERT_HRESULT_SUCCEEDED(sinkGraph.Create(true));
            ASSERT_HRESULT_SUCCEEDED(sinkGraph.Add(filter.Get(), L"camera"));
            ASSERT_HRESULT_SUCCEEDED(sinkGraph.Add(reliability::AsFilter(sink), L"sink"));
            ASSERT_HRESULT_SUCCEEDED(sinkGraph.graph->ConnectDirect(
                pin.Get(), FirstPin(reliability::AsFilter(sink), PINDIR_INPUT).Get(), nullptr));
            ASSERT_HRESULT_SUCCEEDED(sinkGraph.control->Run());
            const DWORD deadline = GetTickCount() + 5000;
            // Four calls matter: with three samples accepted, the fourth is the one refused, so
            // the camera has met the refusal before the graph stops.
            while (reliability::SinkLog(sink).receiveCalls < 4 && static_cast<LONG>(GetTickCount() - deadline) < 0)
                Sleep(10);
            EXPECT_GE(reliability::SinkLog(sink).receiveCalls, 4) << "the camera did not stream";
            ASSERT_HRESULT_SUCCEEDED(sinkGraph.control->Stop());
            // Checked after Stop, so an end of stream sent by the stopping thread would be counted
            // too.
            EXPECT_EQ(reliability::SinkLog(sink).endOfStreamCalls, 0);
            // The same camera joins a new graph in the next case and must leave this one first.
            sinkGraph.graph->RemoveFilter(filter.Get());
            sinkGraph.Release();
        }
        reliability::ReleaseSink(sink);
    }
}

TEST_F(CameraTest, StartStopCyclesAndAHostReleasingItWhileRunningLeaveNoThreadOrHandle)
{
    ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
    BuildGraph(true);
    // Warm-up, so the runtime's own threads and handles are there before counting.
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    ASSERT_TRUE(log.WaitForCount(1, 10000));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
    ASSERT_TRUE(WaitForThreadCount(CurrentResourceCounts().threads, 5000));
    // The count every later check must return to, taken after one complete run.
    const DWORD threadsBefore = CurrentResourceCounts().threads;
    const HandleCounts handlesBefore = CurrentHandleCounts();

    for (int cycle = 0; cycle < 12 && !HasFatalFailure(); ++cycle) {
        // The first sample in the log then belongs to this cycle, which the stamp check below
        // depends on.
        log.Clear();
        // Read before Run, so the time since then cannot be shorter than the stream time, apart
        // from the tick step that the added 16 ms cover.
        const ULONGLONG runAt = GetTickCount64();
        ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
        ASSERT_TRUE(log.WaitForCount(1, 10000)) << "cycle " << cycle;
        // A capture is stamped with the stream time it was taken at, which the run's
        // start bounds: a grid carried over from an earlier run stamps later than
        // that. (On a loaded machine the first frame may come a period late.)
        const REFERENCE_TIME sinceRun = static_cast<REFERENCE_TIME>(GetTickCount64() - runAt + 16) * 10000;
        // Cycles 1, 4, 7 and 10 pause and resume; 2, 6 and 10 stop from pause; the rest stop while
        // running. Cycle 10 does both.
        if (cycle % 3 == 1) {
            ASSERT_HRESULT_SUCCEEDED(graph.control->Pause());
            ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
        }
        if (cycle % 4 == 2) {
            ASSERT_HRESULT_SUCCEEDED(graph.control->Pause());
        }
        ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
        const GrabbedSample first = log.Samples()[0];
        EXPECT_EQ(first.start % kFrameLength, 0) << "cycle " << cycle;
        // A first stamp later than the time since this Run would have to be counted from an
        // earlier one.
        EXPECT_LE(first.start, sinceRun) << "cycle " << cycle << " did not start a new grid";
    }
    // A thread may need a moment to disappear after Stop, so the count is waited for and not read
    // once.
    EXPECT_TRUE(WaitForThreadCount(threadsBefore, 5000)) << CurrentResourceCounts().threads << " threads, "
                                                          << threadsBefore << " before";
    const HandleCounts handlesAfter = CurrentHandleCounts();
    // The allowance of 4 is well below 12, so a handle lost in each cycle would still be noticed.
    EXPECT_LE(handlesAfter.kernelHandles, handlesBefore.kernelHandles + 4);
    EXPECT_LE(handlesAfter.gdiObjects, handlesBefore.gdiObjects + 4);

    // The host lets go of everything while the camera runs.
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    ASSERT_TRUE(log.WaitForCount(2, 10000));
    // No Stop comes first: the last references go while frames are being sent, so letting go has
    // to end the streaming by itself. The graph's own pointer is dropped last.
    config.Reset();
    pin.Reset();
    persist.Reset();
    filter.Reset();
    grabber.Reset();
    renderer.Reset();
    graph.control.Reset();
    graph.events.Reset();
    graph.mediaFilter.Reset();
    graph.graph.Reset();
    // Only the thread count can still be checked here, as nothing of the camera is left to ask.
    // TearDown then finds the pointers already empty.
    EXPECT_TRUE(WaitForThreadCount(threadsBefore, 5000)) << "the camera's threads outlived it";
}

TEST(CameraModule, ServesTheCameraAndItsPageOnly)
{
    ComScope com;
    // Goes through the built module's class objects, unlike the fixture, which creates the filter
    // directly. This checks what the module offers to a host.
    ModuleUnderTest module(L"QVX_BMPPushCam.ax");
    ComPtr<IBaseFilter> camera;
    ASSERT_HRESULT_SUCCEEDED(module.CreateInstance(CLSID_BmpPushCamera, nullptr, IID_IBaseFilter,
                                                   reinterpret_cast<void **>(camera.GetAddressOf())));
    ComPtr<IPersistPropertyBag> persist;
    EXPECT_HRESULT_SUCCEEDED(camera.As(&persist));
    ComPtr<IPropertyPage> page;
    EXPECT_HRESULT_SUCCEEDED(module.CreateInstance(CLSID_BmpPushCameraPropertyPage, nullptr, IID_IPropertyPage,
                                                   reinterpret_cast<void **>(page.GetAddressOf())));
    ComPtr<IClassFactory> factory;
    // The push source has a class id known to this program, but this module does not serve it, and
    // no factory is handed out.
    EXPECT_EQ(module.GetClassObject(CLSID_BmpPushSource, IID_IClassFactory,
                                    reinterpret_cast<void **>(factory.GetAddressOf())),
              CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace
