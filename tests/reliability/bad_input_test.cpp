// Bad input through the public interface of the module's filter, as tables: listed
// files that are broken, missing or odd, as the first file (the frame size comes from
// it) and as later ones (skipped); pushed handles that are no usable bitmap, and odd
// bitmaps that are; malformed VARIANTs. Each gets its result, the queue holds what it
// should, and nothing leaks or crashes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <thread>

#include "tests/support/reliability_support.h"

using namespace reliability;

namespace {

const int kWidth = 8;
const int kHeight = 4;
const long kFrameBytes = 24 * kHeight;
const REFERENCE_TIME kFrameLength = 400000;
const DWORD kEventTimeoutMs = 10000;

const Bgr kGoodA = {0x11, 0x22, 0x33};
const Bgr kGoodB = {0x44, 0x55, 0x66};
const Bgr kOddColour = {0x77, 0x88, 0x99};  // the valid file among the odd ones

class BadInputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module.Loaded()); }
    void TearDown() override
    {
        EXPECT_TRUE(WaitForModuleThreads(module.Handle(), 0, 5000));
        EXPECT_EQ(module.CanUnloadNow(), S_OK);
    }

    ComScope com;
    ModuleUnderTest module;
};

// ---- Listed files ----

std::vector<BYTE> WithSize(std::vector<BYTE> bytes, int32_t width, int32_t height)
{
    for (int i = 0; i < 4; ++i) {
        bytes[18 + i] = static_cast<BYTE>(static_cast<uint32_t>(width) >> (8 * i));
        bytes[22 + i] = static_cast<BYTE>(static_cast<uint32_t>(height) >> (8 * i));
    }
    return bytes;
}

std::vector<BYTE> RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<BYTE> bytes(count);
    for (BYTE &b : bytes)
        b = static_cast<BYTE>(random());
    return bytes;
}

struct FileCase {
    std::string name;
    std::wstring path;
    bool sizeReadable;  // the first file's header gives a usable size: 8 x 4
    bool plays;         // the file decodes into a frame
};

// A path longer than MAX_PATH below `folder`; `prefixed` gives its \\?\ form.
std::wstring LongPath(const std::wstring &folder, bool prefixed)
{
    std::wstring path = L"\\\\?\\" + folder;
    for (int level = 0; level < 3; ++level) {
        path += L"\\" + std::wstring(90, static_cast<wchar_t>(L'a' + level));
        CreateDirectoryW(path.c_str(), nullptr);
    }
    path += L"\\long-name.bmp";
    WriteFileBytes(path, BmpFileBytes(kWidth, kHeight, kOddColour, kOddColour));
    return prefixed ? path : path.substr(4);
}

// Whether this system opens the path at all: a file the system cannot open cannot play.
bool SystemOpens(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

std::vector<FileCase> MakeFileCases(ScratchFolder &folder)
{
    const std::vector<BYTE> good = BmpFileBytes(kWidth, kHeight, kOddColour, kOddColour);
    std::vector<FileCase> cases = {
        {"empty file", folder.Write(L"empty.bmp", {}), false, false},
        {"cut inside the info header", folder.Write(L"cut-header.bmp", std::vector<BYTE>(good.begin(), good.begin() + 30)),
         false, false},
        {"cut inside the pixels", folder.Write(L"cut-pixels.bmp", std::vector<BYTE>(good.begin(), good.begin() + 64)),
         true, false},
        {"header claiming 0 x 0", folder.Write(L"zero.bmp", WithSize(good, 0, 0)), false, false},
        {"negative width", folder.Write(L"negative.bmp", WithSize(good, -kWidth, kHeight)), false, false},
        {"header claiming 100000 x 100000", folder.Write(L"huge.bmp", WithSize(good, 100000, 100000)), false, false},
        {"random bytes", folder.Write(L"random.bmp", RandomBytes(300, 7)), false, false},
        // Only the size is read from the first file: random bytes around a usable size
        // connect, and then decode into nothing.
        {"random bytes claiming 8 x 4", folder.Write(L"random-sized.bmp", WithSize(RandomBytes(300, 8), kWidth, kHeight)),
         true, false},
        {"a folder", folder.Path(), false, false},
        {"missing file", folder.PathOf(L"missing.bmp"), false, false},
        {"empty path", L"", false, false},
        {"non-ASCII name", folder.Write(L"\u00e9t\u00e9-\u65e5\u672c-\u0436.bmp", good), true, true},
    };
    for (const bool prefixed : {false, true}) {
        const std::wstring path = LongPath(folder.Path(), prefixed);
        const bool opens = SystemOpens(path);
        std::printf("bad input: a %zu-character path%s %s\n", path.size(), prefixed ? " with \\\\?\\" : "",
                    opens ? "opens on this system" : "does not open on this system");
        cases.push_back({prefixed ? "path longer than MAX_PATH, \\\\?\\ form" : "path longer than MAX_PATH", path,
                         opens, opens});
    }
    return cases;
}

// The colour of the bottom row's first pixel of each frame.
std::vector<Bgr> Colours(const std::vector<FrameStamp> &frames)
{
    std::vector<Bgr> colours;
    for (const FrameStamp &frame : frames)
        colours.push_back(frame.head.size() >= 3 ? Bgr{frame.head[0], frame.head[1], frame.head[2]} : Bgr{0, 0, 0});
    return colours;
}

std::string Describe(const std::vector<Bgr> &colours)
{
    std::string text;
    for (const Bgr &c : colours)
        text += "(" + std::to_string(c.blue) + "," + std::to_string(c.green) + "," + std::to_string(c.red) + ") ";
    return text;
}

// Plays `files` once, without looping, and returns the frames' colours; `configured`
// fixes the size first instead of leaving it to the first file.
std::vector<Bgr> PlayOnce(const ModuleUnderTest &module, const std::vector<std::wstring> &files, bool configured)
{
    SourceGraph graph(module);
    EXPECT_HRESULT_SUCCEEDED(graph.Create());
    if (configured) {
        EXPECT_EQ(SetConfig(graph.params.Get(), kWidth, kHeight, kFrameLength), S_OK);
    }
    EXPECT_EQ(SetFileList(graph.params.Get(), files), S_OK);
    const HRESULT connected = graph.Connect();
    EXPECT_HRESULT_SUCCEEDED(connected);
    if (FAILED(connected))
        return {};
    EXPECT_HRESULT_SUCCEEDED(graph.graph.control->Run());
    EXPECT_TRUE(graph.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
    EXPECT_EQ(graph.graph.control->Stop(), S_OK);
    const std::vector<FrameStamp> frames = graph.frames.Take();
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].length, kFrameBytes);
        EXPECT_EQ(frames[i].start, static_cast<REFERENCE_TIME>(i) * kFrameLength);
    }
    return Colours(frames);
}

TEST_F(BadInputTest, ListedFiles)
{
    ScratchFolder folder(L"bps-bad-files");
    const std::wstring goodA = folder.WriteBmp(L"good-a.bmp", kWidth, kHeight, kGoodA);
    const std::wstring goodB = folder.WriteBmp(L"good-b.bmp", kWidth, kHeight, kGoodB);
    for (const FileCase &c : MakeFileCases(folder)) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.path.empty() == (c.name == "empty path"));
        const std::vector<Bgr> own = c.plays ? std::vector<Bgr>{kOddColour} : std::vector<Bgr>{};

        // As the first file, it gives the frame size, or the connection fails and
        // nothing changes.
        {
            SourceGraph graph(module);
            ASSERT_HRESULT_SUCCEEDED(graph.Create());
            ASSERT_EQ(SetFileList(graph.params.Get(), {c.path, goodA}), S_OK);
            const HRESULT connected = graph.Connect();
            std::printf("figures: listed file, %s: connecting with it first gives 0x%08lx\n", c.name.c_str(),
                        static_cast<unsigned long>(connected));
            BmpPushConfig config = {-1, -1, 0, 0};
            VARIANT value = {};
            value.byref = &config;
            ASSERT_EQ(graph.params->GetValue(&BPS_Config, &value), S_OK);
            if (c.sizeReadable) {
                EXPECT_HRESULT_SUCCEEDED(connected);
                EXPECT_EQ(config.width, kWidth);
                EXPECT_EQ(config.height, kHeight);
            } else {
                EXPECT_TRUE(FAILED(connected));
                EXPECT_EQ(config.width, 0);
                EXPECT_EQ(config.height, 0);
                ComPtr<IPin> peer;
                EXPECT_EQ(FirstPin(graph.source.Get(), PINDIR_OUTPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
                // An unconnected source runs and stops without starting a thread (an
                // earlier case's threads end in the background first).
                ASSERT_TRUE(WaitForModuleThreads(module.Handle(), 0, 5000));
                EXPECT_HRESULT_SUCCEEDED(graph.graph.control->Run());
                EXPECT_EQ(graph.graph.control->Stop(), S_OK);
                EXPECT_EQ(ThreadsStartedIn(module.Handle()), 0u);
            }
        }

        // First with the size configured, and between two good files: a file that
        // does not decode is skipped and the stream goes on.
        std::vector<Bgr> expected = own;
        expected.push_back(kGoodA);
        const std::vector<Bgr> configured = PlayOnce(module, {c.path, goodA}, true);
        EXPECT_EQ(configured, expected) << Describe(configured);

        expected = {kGoodA};
        expected.insert(expected.end(), own.begin(), own.end());
        expected.push_back(kGoodB);
        const std::vector<Bgr> between = PlayOnce(module, {goodA, c.path, goodB}, false);
        EXPECT_EQ(between, expected) << Describe(between);
    }
}

// A device and a named pipe in the list: neither is a file to read a header from or
// to decode, and neither may hold up the connection or the stream. A guard closes the
// pipe after a while, so a read that blocks shows as a delay rather than a hang.
TEST_F(BadInputTest, DeviceAndPipeInTheList)
{
    ScratchFolder folder(L"bps-bad-devices");
    const std::wstring goodA = folder.WriteBmp(L"good-a.bmp", kWidth, kHeight, kGoodA);
    const std::wstring pipe = L"\\\\.\\pipe\\bps-bad-input-" + std::to_wstring(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                     4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE guardStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread guard([&] {
        WaitForSingleObject(guardStop, 8000);
        CloseHandle(server);
    });
    for (const std::wstring &path : {std::wstring(L"NUL"), pipe}) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        const ULONGLONG start = GetTickCount64();
        {
            SourceGraph graph(module);
            ASSERT_HRESULT_SUCCEEDED(graph.Create());
            ASSERT_EQ(SetFileList(graph.params.Get(), {path, goodA}), S_OK);
            const HRESULT connected = graph.Connect();
            std::printf("figures: listed %ls: connecting with it first gives 0x%08lx\n", path.c_str(),
                        static_cast<unsigned long>(connected));
            EXPECT_TRUE(FAILED(connected));
        }
        EXPECT_EQ(PlayOnce(module, {goodA, path, goodA}, false), (std::vector<Bgr>{kGoodA, kGoodA}));
        EXPECT_LT(GetTickCount64() - start, 6000u) << "a read of the device or pipe held things up";
    }
    SetEvent(guardStop);
    guard.join();
    CloseHandle(guardStop);
}

// ---- Pushed handles ----

struct HandleCase {
    const char *name;
    std::function<HBITMAP()> make;  // the handle pushed; deleted afterwards when real
    HRESULT result;
    int width, height;  // of an accepted bitmap, for its frame
};

HBITMAP Deleted()
{
    HBITMAP bitmap = MakeDib(kWidth, kHeight, 24, kGoodA);
    DeleteObject(bitmap);
    return bitmap;
}

TEST_F(BadInputTest, PushedHandles)
{
    const Bgr top = {0xF0, 0x0F, 0x80};
    const Bgr body = {0x10, 0x20, 0x30};
    const HandleCase cases[] = {
        {"handle 0", [] { return static_cast<HBITMAP>(nullptr); }, E_FAIL, 0, 0},
        {"handle -2 (not the end marker)", [] { return reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(-2)); }, E_FAIL,
         0, 0},
        {"a deleted bitmap", Deleted, E_FAIL, 0, 0},
        {"a brush", [] { return reinterpret_cast<HBITMAP>(CreateSolidBrush(RGB(1, 2, 3))); }, E_FAIL, 0, 0},
        {"1-bit DIB section", [] { return MakeDib(kWidth, kHeight, 1, kGoodA); }, VFW_E_INVALID_FILE_FORMAT, 0, 0},
        {"1-bit device bitmap", [] { return CreateBitmap(kWidth, kHeight, 1, 1, nullptr); },
         VFW_E_INVALID_FILE_FORMAT, 0, 0},
        {"8-bit DIB section", [] { return MakeDib(kWidth, kHeight, 8, kGoodA); }, VFW_E_INVALID_FILE_FORMAT, 0, 0},
        {"16-bit DIB section", [] { return MakeDib(kWidth, kHeight, 16, kGoodA); }, VFW_E_INVALID_FILE_FORMAT, 0, 0},
        {"24-bit DIB section", [&] { return MakeDib(kWidth, kHeight, 24, body, top); }, S_OK, kWidth, kHeight},
        {"24-bit DIB section, rows padded", [&] { return MakeDib(3, 3, 24, body, top); }, S_OK, 3, 3},
        {"32-bit DIB section", [&] { return MakeDib(kWidth, kHeight, 32, body, top); }, S_OK, kWidth, kHeight},
        {"24-bit top-down DIB section", [&] { return MakeDib(kWidth, -kHeight, 24, body, top); }, S_OK, kWidth,
         kHeight},
        {"32-bit top-down DIB section", [&] { return MakeDib(3, -3, 32, body, top); }, S_OK, 3, 3},
    };
    auto check = [&](const HandleCase &c) {
        SCOPED_TRACE(c.name);
        SourceGraph graph(module, 1024);
        ASSERT_HRESULT_SUCCEEDED(graph.Create());
        HBITMAP handle = c.make();
        EXPECT_EQ(PushBitmap(graph.params.Get(), handle), c.result);
        if (GetObjectType(handle))
            DeleteObject(handle);
        EXPECT_EQ(QueueNotEmpty(graph.params.Get()), c.result == S_OK);
        if (c.result != S_OK)
            return;

        // The frame shows the bitmap the right way up: its top row last in the
        // bottom-up buffer.
        ASSERT_EQ(PushEndMarker(graph.params.Get()), S_FALSE);
        ASSERT_HRESULT_SUCCEEDED(graph.Connect());
        ASSERT_HRESULT_SUCCEEDED(graph.graph.control->Run());
        EXPECT_TRUE(graph.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
        EXPECT_EQ(graph.graph.control->Stop(), S_OK);
        const std::vector<FrameStamp> frames = graph.frames.Take();
        ASSERT_EQ(frames.size(), 1u);
        const int stride = (c.width * 3 + 3) & ~3;
        ASSERT_EQ(frames[0].head.size(), static_cast<size_t>(stride * c.height));
        for (int row = 0; row < c.height; ++row)  // buffer row 0 is the image's bottom row
            for (int x = 0; x < c.width; ++x) {
                const BYTE *p = frames[0].head.data() + row * stride + 3 * x;
                const Bgr expected = row == c.height - 1 ? top : body;
                EXPECT_TRUE((Bgr{p[0], p[1], p[2]} == expected)) << "buffer row " << row << ", pixel " << x;
            }
    };
    // A first graph that plays a frame is the warm-up: Wine keeps GDI objects of its own
    // (the renderer's) from the first use.
    for (const HandleCase &c : cases)
        if (c.result == S_OK) {
            check(c);
            break;
        }
    const bool gdiMeasurable = GdiCountWorks();
    const DWORD gdiBefore = GdiObjectCount();
    for (const HandleCase &c : cases)
        check(c);
    const DWORD gdiAfter = GdiObjectCount();
    std::printf("figures: pushed handles, GDI objects before / after the cases: %lu / %lu%s\n",
                static_cast<unsigned long>(gdiBefore), static_cast<unsigned long>(gdiAfter),
                gdiMeasurable ? "" : " (not measurable)");
    if (gdiMeasurable) {
        EXPECT_EQ(gdiAfter, gdiBefore);
    }
}

// A bitmap whose pixel copy the process cannot hold: the push fails with
// E_OUTOFMEMORY, queues nothing, and the filter goes on working.
TEST_F(BadInputTest, PushedBitmapTooBigToCopy)
{
    const int side = 8192;  // 256 MB at 32 bits: a few copies fill a 32-bit process
    HBITMAP huge = MakeDib(side, side, 32, Bgr{1, 2, 3});
    if (!huge)
        GTEST_SKIP() << "this system cannot make a " << side << " x " << side << " DIB section";
    SourceGraph graph(module);
    ASSERT_HRESULT_SUCCEEDED(graph.Create());
    std::vector<HRESULT> results;
#if defined(_WIN64)
    // A 64-bit process has room for every copy the queue holds (and a twelfth
    // push would wait for a queue nothing drains), so here two huge copies must
    // simply be taken and go with the filter.
    for (int i = 0; i < 2; ++i)
        results.push_back(PushBitmap(graph.params.Get(), huge));
    DeleteObject(huge);
    for (HRESULT hr : results)
        EXPECT_EQ(hr, S_OK) << std::hex << hr;
#else
    for (int i = 0; i < 12 && (results.empty() || results.back() == S_OK); ++i)
        results.push_back(PushBitmap(graph.params.Get(), huge));
    DeleteObject(huge);
    std::printf("bad input: %u copies of %d MB queued before the push failed\n",
                static_cast<unsigned>(results.size() - 1), side * side * 4 >> 20);
    for (HRESULT hr : results)
        EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
    EXPECT_EQ(results.back(), E_OUTOFMEMORY);
#endif
    const bool queued = results.front() == S_OK;
    EXPECT_EQ(QueueNotEmpty(graph.params.Get()), queued);
    graph.Release();  // the queued copies go with the filter

    // With the memory back, a normal bitmap streams.
    SourceGraph next(module);
    ASSERT_HRESULT_SUCCEEDED(next.Create());
    HBITMAP bitmap = MakeDib(kWidth, kHeight, 24, kGoodA);
    EXPECT_EQ(PushBitmap(next.params.Get(), bitmap), S_OK);
    DeleteObject(bitmap);
    ASSERT_EQ(PushEndMarker(next.params.Get()), S_FALSE);
    ASSERT_HRESULT_SUCCEEDED(next.Connect());
    ASSERT_HRESULT_SUCCEEDED(next.graph.control->Run());
    EXPECT_TRUE(next.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
    EXPECT_EQ(next.frames.Count(), 1u);
    next.Release();
}

// ---- Malformed VARIANTs ----

TEST_F(BadInputTest, MalformedVariants)
{
    ComPtr<IBmpPushSourceParams> params;
    {
        ComPtr<IBaseFilter> filter;
        ASSERT_HRESULT_SUCCEEDED(module.Create(CLSID_BmpPushSource, filter.GetAddressOf()));
        ASSERT_HRESULT_SUCCEEDED(filter.As(&params));
    }
    ScratchFolder folder(L"bps-bad-variants");
    HBITMAP bitmap = MakeDib(kWidth, kHeight, 24, kGoodA);
    ASSERT_EQ(SetConfig(params.Get(), 5, 6, 700000), S_OK);

    enum Op { kSet, kGet };
    struct Case {
        const char *name;
        Op op;
        const GUID *param;
        VARTYPE vt;
        void *byref;
        HRESULT result;
    };
    const Case cases[] = {
        {"push, null byref", kSet, &BPS_PushBitmap, VT_BYREF, nullptr, E_POINTER},
        {"config, null byref", kSet, &BPS_Config, VT_BYREF, nullptr, S_OK},
        {"config read, null byref", kGet, &BPS_Config, VT_BYREF, nullptr, S_OK},
        {"file list, null byref", kSet, &BPS_FileList, VT_BYREF, nullptr, E_INVALIDARG},
        {"file list read, null byref", kGet, &BPS_FileList, VT_BYREF, nullptr, E_INVALIDARG},
        {"snapshot, null byref", kSet, &BPS_GraySnapshot, VT_BYREF, nullptr, E_POINTER},
        {"save, null path", kSet, &BPS_SaveGraySnapshot, VT_BSTR, nullptr, E_INVALIDARG},
        {"push read (not served)", kGet, &BPS_PushBitmap, VT_BYREF, &bitmap, E_INVALIDARG},
        {"end stream read (not served)", kGet, &BPS_EndStream, VT_EMPTY, nullptr, E_INVALIDARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT value = {};
        value.vt = c.vt;
        value.byref = c.byref;
        const HRESULT hr = c.op == kSet ? params->SetValue(c.param, &value) : params->GetValue(c.param, &value);
        EXPECT_EQ(hr, c.result);
        EXPECT_EQ(value.vt, c.vt);  // never touched
        EXPECT_EQ(value.byref, c.byref);
        EXPECT_FALSE(QueueNotEmpty(params.Get()));
    }
    // Nothing of the above changed the configuration.
    BmpPushConfig config = {};
    VARIANT read = {};
    read.byref = &config;
    ASSERT_EQ(params->GetValue(&BPS_Config, &read), S_OK);
    EXPECT_EQ(config.width, 5);
    EXPECT_EQ(config.height, 6);
    EXPECT_EQ(config.frameLength, 700000);

    // Null GUID or VARIANT pointers, and a GUID that names nothing.
    VARIANT empty = {};
    EXPECT_EQ(params->SetValue(nullptr, &empty), E_POINTER);
    EXPECT_EQ(params->GetValue(nullptr, &empty), E_POINTER);
    EXPECT_EQ(params->SetValue(&BPS_PushBitmap, nullptr), E_POINTER);
    EXPECT_EQ(params->GetValue(&BPS_QueueNotEmpty, nullptr), E_POINTER);
    EXPECT_EQ(params->SetValue(&IID_IUnknown, &empty), E_INVALIDARG);
    EXPECT_EQ(params->GetValue(&IID_IUnknown, &empty), E_INVALIDARG);

    // A type tag that lies is not looked at: the value field decides.
    {
        VARIANT lying = {};
        lying.vt = VT_BSTR;
        lying.byref = &bitmap;
        ASSERT_EQ(SetConfig(params.Get(), 0, 0, kFrameLength), S_OK);
        EXPECT_EQ(params->SetValue(&BPS_PushBitmap, &lying), S_OK);
        VARIANT answer = {};
        answer.vt = VT_BSTR;
        answer.byref = reinterpret_cast<void *>(static_cast<INT_PTR>(-1));
        EXPECT_EQ(params->GetValue(&BPS_QueueNotEmpty, &answer), S_OK);
        EXPECT_EQ(answer.vt, VT_BSTR);
        EXPECT_EQ(answer.iVal, 1);
    }

    // Saving to a null or empty BSTR path refuses, writes nothing and keeps the
    // snapshot for a real path.
    VARIANT take = {};
    take.byref = &bitmap;
    ASSERT_EQ(params->SetValue(&BPS_GraySnapshot, &take), S_OK);
    BSTR emptyPath = SysAllocString(L"");
    for (BSTR path : {static_cast<BSTR>(nullptr), emptyPath}) {
        VARIANT save = {};
        save.vt = VT_BSTR;
        save.bstrVal = path;
        EXPECT_EQ(params->SetValue(&BPS_SaveGraySnapshot, &save), E_INVALIDARG);
    }
    SysFreeString(emptyPath);
    BSTR realPath = SysAllocString(folder.PathOf(L"snapshot.bmp").c_str());
    VARIANT save = {};
    save.vt = VT_BSTR;
    save.bstrVal = realPath;
    EXPECT_EQ(params->SetValue(&BPS_SaveGraySnapshot, &save), S_OK);
    EXPECT_NE(GetFileAttributesW(realPath), INVALID_FILE_ATTRIBUTES);
    SysFreeString(realPath);

    DeleteObject(bitmap);
    params.Reset();
}

}  // namespace
