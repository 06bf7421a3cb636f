// The file feeder through COM only: lists of image files become frames in Wine's graph,
// once or looping, and through the AVI Mux into a file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "QvxBmpPushSrc.h"
#include "tests/support/push_source_graph.h"
#include "tools/stream_sink/stream_sink.h"

namespace {

// 7 pixels of 3 bytes: rows are padded from 21 to 24 bytes.
const int kWidth = 7;
const int kHeight = 5;
const REFERENCE_TIME kFrameLength = 400000;
const DWORD kEventTimeoutMs = 10000;

const Bgr kRed = {0, 0, 255};
const Bgr kGreen = {0, 255, 0};
const Bgr kBlue = {255, 0, 0};
const Bgr kWhite = {255, 255, 255};

Bgr BodyOf(const GrabbedSample &frame)
{
    return FrameView{frame.bytes, kWidth, kHeight}.Pixel(0, kHeight - 1);
}

std::vector<Bgr> BodiesOf(const std::vector<GrabbedSample> &frames)
{
    std::vector<Bgr> colours;
    for (const GrabbedSample &frame : frames)
        colours.push_back(BodyOf(frame));
    return colours;
}

std::string DescribeAll(const std::vector<Bgr> &colours)
{
    std::string text;
    for (const Bgr &c : colours)
        text += Describe(c) + " ";
    return text;
}

// Times start at 0 and count up by one frame length per frame.
void ExpectContiguousTimes(const std::vector<GrabbedSample> &frames)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].timeResult, S_OK) << "frame " << i;
        EXPECT_EQ(frames[i].start, static_cast<REFERENCE_TIME>(i) * kFrameLength) << "frame " << i;
        EXPECT_EQ(frames[i].stop, frames[i].start + kFrameLength) << "frame " << i;
    }
}

// Frames cycle through `pattern` from its first entry.
void ExpectCycle(const std::vector<GrabbedSample> &frames, const std::vector<Bgr> &pattern)
{
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_TRUE(BodyOf(frames[i]) == pattern[i % pattern.size()])
            << "frame " << i << " is " << Describe(BodyOf(frames[i])) << ", expected "
            << Describe(pattern[i % pattern.size()]);
}

class FeederTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.Loaded());
        ASSERT_HRESULT_SUCCEEDED(pipe.Create());
    }

    // Three files of the frame size, each with a white top row, so the frames show
    // both which file they came from and which way up they are.
    std::vector<std::wstring> ThreeFiles()
    {
        return {folder.WriteBmp(L"1.bmp", kWidth, kHeight, kRed, kWhite),
                folder.WriteBmp(L"2.bmp", kWidth, kHeight, kGreen, kWhite),
                folder.WriteBmp(L"3.bmp", kWidth, kHeight, kBlue, kWhite)};
    }

    ComScope com;
    ModuleUnderTest module;
    ImageFolder folder{L"bps_feeder"};
    PushSourceGraph pipe{module};
};

TEST_F(FeederTest, ThreeFilesPlayOnceInListOrderThenTheStreamCompletes)
{
    ASSERT_EQ(SetFileList(pipe.params.Get(), ThreeFiles()), S_OK);
    ASSERT_HRESULT_SUCCEEDED(pipe.Connect());
    const BmpPushConfig config = GetConfig(pipe.params.Get());
    EXPECT_EQ(config.width, kWidth) << "frame size taken from the first file";
    EXPECT_EQ(config.height, kHeight);

    ASSERT_HRESULT_SUCCEEDED(pipe.graph.control->Run());
    ASSERT_TRUE(pipe.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
    const auto frames = pipe.frames.Frames();
    ASSERT_EQ(frames.size(), 3u) << DescribeAll(BodiesOf(frames));
    const Bgr bodies[] = {kRed, kGreen, kBlue};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(frames[i].bytes.size(), 24u * kHeight);
        const FrameView view{frames[i].bytes, kWidth, kHeight};
        for (int x = 0; x < kWidth; ++x) {
            EXPECT_TRUE(view.Pixel(x, 0) == kWhite) << "top row, pixel " << x << ": " << Describe(view.Pixel(x, 0));
            for (int row = 1; row < kHeight; ++row)
                ASSERT_TRUE(view.Pixel(x, row) == bodies[i]) << "row " << row << ", pixel " << x;
        }
    }
    ExpectContiguousTimes(frames);
    EXPECT_EQ(GetConfig(pipe.params.Get()).framesDelivered, 3);
}

// Files that the decoder cannot read, or whose picture QueueBitmap refuses, add no
// frame; the files around them still play, and the stream still completes.
TEST_F(FeederTest, FilesThatYieldNoFrameAreSkipped)
{
    const std::wstring first = folder.WriteBmp(L"first.bmp", kWidth, kHeight, kRed);
    const std::wstring last = folder.WriteBmp(L"last.bmp", kWidth, kHeight, kBlue);
    const std::wstring missing = folder.PathOf(L"missing.bmp");
    const std::wstring wider = folder.WriteBmp(L"wider.bmp", kWidth + 1, kHeight, kGreen);
    const std::wstring taller = folder.WriteBmp(L"taller.bmp", kWidth, kHeight + 1, kGreen);
    const std::wstring garbage = folder.PathOf(L"garbage.bmp");
    {
        std::ofstream out(garbage.c_str(), std::ios::binary);
        out << "BM this is not a picture";
    }
    struct Case {
        const char *name;
        std::vector<std::wstring> files;
        bool configureSize;  // a list whose first file has no usable header needs it
        std::vector<Bgr> expected;
    } cases[] = {
        {"missing middle file", {first, missing, last}, false, {kRed, kBlue}},
        {"wider middle file", {first, wider, last}, false, {kRed, kBlue}},
        {"taller middle file", {first, taller, last}, false, {kRed, kBlue}},
        {"undecodable middle file", {first, garbage, last}, false, {kRed, kBlue}},
        {"no file yields a frame", {missing, wider}, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PushSourceGraph run(module);
        ASSERT_HRESULT_SUCCEEDED(run.Create());
        if (c.configureSize) {
            ASSERT_EQ(SetConfig(run.params.Get(), kWidth, kHeight, kFrameLength), S_OK);
        }
        ASSERT_EQ(SetFileList(run.params.Get(), c.files), S_OK);
        ASSERT_HRESULT_SUCCEEDED(run.Connect());
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
        EXPECT_TRUE(run.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
        const auto frames = run.frames.Frames();
        const auto bodies = BodiesOf(frames);
        EXPECT_EQ(bodies, c.expected) << DescribeAll(bodies);
        ExpectContiguousTimes(frames);
    }
}

// The feeder decodes whatever GDI+ reads, not only BMP files.
TEST_F(FeederTest, PngAndJpegFilesAreDecodedThroughGdiplus)
{
    const Bgr kOrange = {30, 110, 210};  // JPEG is lossy: compare within a tolerance
    const std::wstring png = folder.WriteWithGdiplus(L"a.png", L"image/png", kWidth, kHeight, kGreen, kWhite);
    const std::wstring jpeg = folder.WriteWithGdiplus(L"b.jpg", L"image/jpeg", kWidth, kHeight, kOrange, kOrange);
    const std::wstring bmp = folder.WriteBmp(L"c.bmp", kWidth, kHeight, kBlue);
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(jpeg.empty());
    // The first file is no BMP, so its header cannot give the frame size.
    ASSERT_EQ(SetConfig(pipe.params.Get(), kWidth, kHeight, kFrameLength), S_OK);
    ASSERT_EQ(SetFileList(pipe.params.Get(), {png, jpeg, bmp}), S_OK);
    ASSERT_HRESULT_SUCCEEDED(pipe.Connect());
    ASSERT_HRESULT_SUCCEEDED(pipe.graph.control->Run());
    ASSERT_TRUE(pipe.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));

    const auto frames = pipe.frames.Frames();
    ASSERT_EQ(frames.size(), 3u) << DescribeAll(BodiesOf(frames));
    const FrameView pngFrame{frames[0].bytes, kWidth, kHeight};
    for (int x = 0; x < kWidth; ++x) {
        EXPECT_TRUE(pngFrame.Pixel(x, 0) == kWhite) << "PNG top row, pixel " << x;
        EXPECT_TRUE(pngFrame.Pixel(x, 1) == kGreen) << "PNG second row, pixel " << x;
    }
    EXPECT_TRUE((FrameView{frames[1].bytes, kWidth, kHeight}.AllPixels(kOrange, 12)))
        << "JPEG frame starts with " << Describe(BodyOf(frames[1]));
    EXPECT_TRUE((FrameView{frames[2].bytes, kWidth, kHeight}.AllPixels(kBlue)));
    ExpectContiguousTimes(frames);
}

// With looping on, the list plays over and over until something ends the stream.
TEST_F(FeederTest, LoopingPlaysTheListUntilTheStreamIsEnded)
{
    struct Case {
        const char *name;
        std::function<void(PushSourceGraph &)> end;
    } cases[] = {
        {"Stop",
         [](PushSourceGraph &run) {
             ASSERT_HRESULT_SUCCEEDED(run.graph.control->Stop());
             EXPECT_EQ(run.SourceState(), State_Stopped);
         }},
        {"Pause from Running",
         [](PushSourceGraph &run) {
             ASSERT_HRESULT_SUCCEEDED(run.graph.control->Pause());
             EXPECT_EQ(run.SourceState(), State_Paused);
             // A paused renderer holds frames back by itself; only running again shows
             // that the stream has ended.
             ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
             const size_t count = run.frames.Count();
             EXPECT_TRUE(run.frames.WaitForQuiet(300, 5000)) << "frames flow again";
             EXPECT_EQ(run.frames.Count(), count) << "the stream went on after Pause";
         }},
        {"BPS_EndStream",
         [](PushSourceGraph &run) {
             ASSERT_EQ(EndStream(run.params.Get()), S_OK);
             EXPECT_TRUE(run.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
             EXPECT_TRUE(run.frames.WaitForQuiet(300, 5000)) << "frames still flow after the end of stream";
             EXPECT_EQ(run.SourceState(), State_Running) << "ending the stream leaves the state";
         }},
    };
    const auto files = ThreeFiles();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PushSourceGraph run(module);
        ASSERT_HRESULT_SUCCEEDED(run.Create());
        ASSERT_EQ(SetLoop(run.params.Get(), true), S_OK);
        ASSERT_EQ(SetFileList(run.params.Get(), files), S_OK);
        ASSERT_HRESULT_SUCCEEDED(run.Connect());
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
        ASSERT_TRUE(run.frames.WaitForCount(10, kEventTimeoutMs)) << "only " << run.frames.Count() << " frames";
        c.end(run);
        const auto frames = run.frames.Frames();
        EXPECT_GE(frames.size(), 10u);
        ExpectCycle(frames, {kRed, kGreen, kBlue});
        ExpectContiguousTimes(frames);
    }
}

// The loop flag is read once per pass: set during the last pass, another pass follows;
// cleared during a pass, that pass finishes and the stream completes. Holding the
// streaming thread in the grabber pins the feeder at a known place: it can run at most
// 11 queued entries (and the one it is decoding) ahead of the held frame.
TEST_F(FeederTest, LoopFlagChangesTakeEffectAtTheEndOfThePass)
{
    const auto three = ThreeFiles();
    const size_t kListLength = 15;
    std::vector<std::wstring> files;
    for (size_t i = 0; i < kListLength; ++i)
        files.push_back(three[i % 3]);
    ASSERT_EQ(SetFileList(pipe.params.Get(), files), S_OK);
    ASSERT_HRESULT_SUCCEEDED(pipe.Connect());
    const size_t kHoldInSecondPass = kListLength + 1;
    pipe.frames.HoldAt(0);
    pipe.frames.HoldAt(kHoldInSecondPass);

    ASSERT_HRESULT_SUCCEEDED(pipe.graph.control->Run());
    ASSERT_TRUE(pipe.frames.WaitUntilHeld(0, kEventTimeoutMs));
    ASSERT_EQ(SetLoop(pipe.params.Get(), true), S_OK);  // during the first, so far last, pass
    pipe.frames.Open(0);
    ASSERT_TRUE(pipe.frames.WaitUntilHeld(kHoldInSecondPass, kEventTimeoutMs)) << "no second pass";
    ASSERT_EQ(SetLoop(pipe.params.Get(), false), S_OK);  // during the second pass
    pipe.frames.Open(kHoldInSecondPass);

    ASSERT_TRUE(pipe.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
    const auto frames = pipe.frames.Frames();
    EXPECT_EQ(frames.size(), 2 * kListLength) << "two whole passes";
    ExpectCycle(frames, {kRed, kGreen, kBlue});
    ExpectContiguousTimes(frames);
}

// A RIFF chunk: four-character id and payload.
struct Chunk {
    std::string id;
    size_t offset;  // of the payload in the file
    size_t size;
};

// Walks RIFF and LIST chunks; collects the leaf chunks in file order.
void WalkChunks(const std::vector<BYTE> &file, size_t begin, size_t end, std::vector<Chunk> *leaves)
{
    size_t at = begin;
    while (at + 8 <= end) {
        const std::string id(reinterpret_cast<const char *>(&file[at]), 4);
        const size_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | static_cast<size_t>(file[at + 7]) << 24;
        const size_t payload = at + 8;
        if (payload + size > end)
            break;
        if (id == "RIFF" || id == "LIST")
            WalkChunks(file, payload + 4, payload + size, leaves);
        else
            leaves->push_back(Chunk{id, payload, size});
        at = payload + size + (size & 1);
    }
}

UINT32 Read32(const std::vector<BYTE> &file, size_t at)
{
    return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | static_cast<UINT32>(file[at + 3]) << 24;
}

// Once through Wine's AVI Mux into a stream sink: the file holds the three frames.
TEST_F(FeederTest, AviMuxWritesEveryFrameIntoTheFile)
{
    const std::wstring avi = folder.PathOf(L"out.avi");
    ASSERT_EQ(SetFileList(pipe.params.Get(), ThreeFiles()), S_OK);
    TestGraph graph;
    ASSERT_HRESULT_SUCCEEDED(graph.Create());
    ASSERT_HRESULT_SUCCEEDED(graph.Add(pipe.source.Get(), L"source"));
    ASSERT_HRESULT_SUCCEEDED(
        BuildAviFileGraph(graph.graph.Get(), FirstPin(pipe.source.Get(), PINDIR_OUTPUT).Get(), avi.c_str()));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    EXPECT_TRUE(graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
    // The mux writes its header and index while stopping; the sink closes the file
    // when it is released.
    graph.Release();
    pipe.Release();

    std::ifstream in(avi.c_str(), std::ios::binary);
    const std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), 12u);
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(&file[0]), 4), "RIFF");
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(&file[8]), 4), "AVI ");
    std::vector<Chunk> chunks;
    WalkChunks(file, 0, file.size(), &chunks);

    std::vector<Chunk> videoFrames;
    bool sawHeader = false, sawFormat = false;
    for (const Chunk &chunk : chunks) {
        if (chunk.id == "avih" && chunk.size >= 20) {
            sawHeader = true;
            EXPECT_EQ(Read32(file, chunk.offset), 40000u) << "microseconds per frame";
            EXPECT_EQ(Read32(file, chunk.offset + 16), 3u) << "total frames";
        } else if (chunk.id == "strf" && chunk.size >= 16) {
            sawFormat = true;
            EXPECT_EQ(Read32(file, chunk.offset + 4), static_cast<UINT32>(kWidth));
            EXPECT_EQ(Read32(file, chunk.offset + 8), static_cast<UINT32>(kHeight));
            EXPECT_EQ(file[chunk.offset + 14], 24) << "bits per pixel";
        } else if (chunk.id == "00db" || chunk.id == "00dc") {
            videoFrames.push_back(chunk);
        }
    }
    EXPECT_TRUE(sawHeader);
    EXPECT_TRUE(sawFormat);
    ASSERT_EQ(videoFrames.size(), 3u);
    const Bgr bodies[] = {kRed, kGreen, kBlue};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(videoFrames[i].size, 24u * kHeight);
        const std::vector<BYTE> bytes(file.begin() + videoFrames[i].offset,
                                      file.begin() + videoFrames[i].offset + videoFrames[i].size);
        const FrameView view{bytes, kWidth, kHeight};
        EXPECT_TRUE(view.Pixel(0, 0) == kWhite);
        EXPECT_TRUE(view.Pixel(kWidth - 1, kHeight - 1) == bodies[i]) << Describe(view.Pixel(kWidth - 1, kHeight - 1));
    }
}

}  // namespace
