// The video kernels against libswscale on the same frames in the same run, natively:
//   video_kernels_bench FRAMES-FOLDER ROUNDS
// FRAMES-FOLDER holds logo-WxH.bgr24 (bench/native/run makes them). Each case runs ours
// and libswscale alternately, ROUNDS frames each, and prints the median time a frame and
// the ratio (libswscale time / ours: above 1 means ours is faster). Speed is never a
// pass or fail here.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "media/cpu_features.h"
#include "media/video_convert.h"
#include "media/video_frame.h"
#include "media/video_scale.h"

using namespace qvx;

namespace {

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median milliseconds a call of each, interleaved so that both see the same machine load.
void Time(int rounds, const std::function<void()> &ours, const std::function<void()> &theirs, double *oursMs,
          double *theirsMs)
{
    std::vector<double> a, b;
    ours();
    theirs();  // warm caches and lazy set-up
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        ours();
        auto t1 = std::chrono::steady_clock::now();
        theirs();
        auto t2 = std::chrono::steady_clock::now();
        a.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        b.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    *oursMs = Median(a);
    *theirsMs = Median(b);
}

struct Picture {
    int32_t width, height;
    std::vector<uint8_t> bgr;
};

// An NV12 frame in a packed buffer, for both converters.
struct Nv12 {
    Nv12(int32_t w, int32_t h) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3 / 2) {}
    VideoFrame Frame()
    {
        VideoFrame f;
        DescribeDirectShowFrame(VideoFormat::kNv12, width, height, bytes.data(), bytes.size(), &f);
        return f;
    }
    int32_t width, height;
    std::vector<uint8_t> bytes;
};

struct Row {
    std::string name;
    double ours, theirs;
};

void Case(std::vector<Row> &rows, const std::string &name, const Picture &pic, int32_t tw, int32_t th, FitMode mode,
          int swsFlags, int rounds)
{
    ConstVideoFrame source;
    DescribeRawFrame(VideoFormat::kBgr24, pic.width, pic.height, 0, false, pic.bgr.data(), pic.bgr.size(), &source);
    Nv12 ours(tw, th);
    const VideoFrame target = ours.Frame();
    VideoScratch scratch;
    // libswscale scales into the rectangle ours fills, so both do the same work.
    FitGeometry fit;
    ComputeFit(pic.width, pic.height, tw, th, mode, 2, &fit);
    Nv12 theirs(fit.target.width, fit.target.height);
    SwsContext *sws = sws_getContext(fit.source.width, fit.source.height, AV_PIX_FMT_BGR24, fit.target.width,
                                     fit.target.height, AV_PIX_FMT_NV12, swsFlags, nullptr, nullptr, nullptr);
    if (!sws) {
        std::fprintf(stderr, "sws_getContext failed for %s\n", name.c_str());
        std::exit(1);
    }
    const uint8_t *srcPlanes[4] = {pic.bgr.data() + (static_cast<size_t>(fit.source.y) * pic.width + fit.source.x) * 3};
    const int srcStrides[4] = {pic.width * 3};
    uint8_t *dstPlanes[4] = {theirs.bytes.data(),
                             theirs.bytes.data() + static_cast<size_t>(theirs.width) * theirs.height};
    const int dstStrides[4] = {theirs.width, theirs.width};
    double a = 0, b = 0;
    Time(
        rounds,
        [&] {
            if (ScaleVideoFrame(source, target, mode, scratch) != VideoResult::kOk)
                std::abort();
        },
        [&] { sws_scale(sws, srcPlanes, srcStrides, 0, fit.source.height, dstPlanes, dstStrides); }, &a, &b);
    sws_freeContext(sws);
    rows.push_back({name, a, b});
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: video_kernels_bench FRAMES-FOLDER ROUNDS\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int rounds = std::max(1, std::atoi(argv[2]));
    auto load = [&](int32_t w, int32_t h) {
        Picture p{w, h, ReadFile(dir + "/logo-" + std::to_string(w) + "x" + std::to_string(h) + ".bgr24")};
        if (p.bgr.size() != static_cast<size_t>(w) * h * 3) {
            std::fprintf(stderr, "missing or short frame %dx%d in %s\n", w, h, dir.c_str());
            std::exit(1);
        }
        return p;
    };
    const Picture vga = load(640, 480), hd = load(1920, 1080), uhd = load(3840, 2160);

    std::printf("| Case (BGR24 in, NV12 out, one thread) | vector paths | ours | libswscale | libswscale / ours (goal >= 1) |\n");
    std::printf("|---|---|---|---|---|\n");
    for (VectorPath paths : {VectorPath::kAvx2, VectorPath::kSse2}) {
        if (paths > CpuVectorPath())
            continue;
        LimitVectorPath(paths);
        std::vector<Row> rows;
        Case(rows, "1920x1080 converted (bilinear)", hd, 1920, 1080, FitMode::kStretch, SWS_BILINEAR, rounds);
        Case(rows, "640x480 to 1920x1080, stretch (bilinear)", vga, 1920, 1080, FitMode::kStretch, SWS_BILINEAR, rounds);
        Case(rows, "640x480 into 1920x1080, letterbox (bilinear)", vga, 1920, 1080, FitMode::kLetterbox, SWS_BILINEAR,
             rounds);
        Case(rows, "3840x2160 to 1920x1080 (box vs bilinear)", uhd, 1920, 1080, FitMode::kStretch, SWS_BILINEAR, rounds);
        Case(rows, "3840x2160 to 1920x1080 (box vs area)", uhd, 1920, 1080, FitMode::kStretch, SWS_AREA, rounds);
        Case(rows, "1920x1080 to 1280x720 (box vs area)", hd, 1280, 720, FitMode::kStretch, SWS_AREA, rounds);
        for (const Row &r : rows)
            std::printf("| %s | %s | %.3f ms | %.3f ms | %.2f |\n", r.name.c_str(),
                        paths == VectorPath::kAvx2 ? "best (SSSE3 where used)" : "SSE2 only", r.ours, r.theirs,
                        r.theirs / r.ours);
    }
    LimitVectorPath(VectorPath::kAvx2);
    return 0;
}
