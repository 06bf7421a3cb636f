// Frame conversion speed at 1920 x 1080 for the four paths, as a ratio to a plain
// memcpy of the same output bytes measured in the same run, and the bit-exactness of
// the fast gray levels over all 2^24 colours.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/frame_convert.h"
#include "media/gray_level.h"
#include "media/cpu_features.h"

using namespace qvx;

namespace {

const int32_t kWidth = 1920;
const int32_t kHeight = 1080;
const int kRounds = 200;

double Seconds()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

double TimeOnce(const std::function<void()> &work)
{
    const double start = Seconds();
    work();
    return Seconds() - start;
}

// Best times of two pieces of work, measured in alternating blocks of rounds so that
// both see the same machine (this runs next to other jobs), each block warm in cache.
void BestOfBoth(const std::function<void()> &first, const std::function<void()> &second, double *bestFirst,
                double *bestSecond)
{
    const int kBlock = 10;
    *bestFirst = *bestSecond = 1e9;
    for (int block = 0; block < kRounds / kBlock; ++block) {
        for (int i = 0; i < kBlock; ++i)
            *bestFirst = std::min(*bestFirst, TimeOnce(first));
        for (int i = 0; i < kBlock; ++i)
            *bestSecond = std::min(*bestSecond, TimeOnce(second));
    }
}

// Pixel copies top row first. "photo" is noise over smooth gradients; "gray" has
// equal blue, green and red everywhere, where every sum needs the exact-level table.
std::vector<uint8_t> MakeCopy(int32_t stride, uint32_t depth, bool grayPicture)
{
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * kHeight);
    uint32_t state = 2463534242u;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            uint8_t *p = &bits[static_cast<size_t>(y) * stride + x * depth];
            const uint8_t noise = static_cast<uint8_t>(state & 15);
            if (grayPicture) {
                p[0] = p[1] = p[2] = static_cast<uint8_t>((x + y) / 12 + noise);
            } else {
                p[0] = static_cast<uint8_t>(x / 8 + noise);
                p[1] = static_cast<uint8_t>(y / 5 + (noise >> 1));
                p[2] = static_cast<uint8_t>((x + y) / 12 + (state >> 8 & 31));
            }
            if (depth == 4)
                p[3] = 255;
        }
    }
    return bits;
}

struct Path {
    const char *name;
    uint16_t depth;
    bool gray;
    bool grayPicture;
};

bool CheckEveryColour(double *seconds)
{
    const double start = Seconds();
    const GrayLevels &levels = GrayLevels::Shared();
    std::vector<uint8_t> row24(65536 * 3), row32(65536 * 4), gray24(65536), gray32(65536);
    bool ok = true;
    for (int r = 0; r < 256; ++r) {
        for (int i = 0; i < 65536; ++i) {
            row24[3 * i] = row32[4 * i] = static_cast<uint8_t>(i);
            row24[3 * i + 1] = row32[4 * i + 1] = static_cast<uint8_t>(i >> 8);
            row24[3 * i + 2] = row32[4 * i + 2] = static_cast<uint8_t>(r);
            row32[4 * i + 3] = static_cast<uint8_t>(i * 7);
        }
        levels.ConvertRow24(row24.data(), gray24.data(), 65536);
        levels.ConvertRow32(row32.data(), gray32.data(), 65536);
        for (int i = 0; i < 65536; ++i) {
            const uint8_t b = static_cast<uint8_t>(i), g = static_cast<uint8_t>(i >> 8);
            const uint8_t reference = BgrToGray(b, g, static_cast<uint8_t>(r));
            if (gray24[i] != reference || gray32[i] != reference || levels.Gray(b, g, static_cast<uint8_t>(r)) != reference)
                ok = false;
        }
    }
    *seconds = Seconds() - start;
    return ok;
}

}  // namespace

int main()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    SetThreadAffinityMask(GetCurrentThread(), 1);  // one core: no migration between rounds
    const Path paths[] = {
        {"24 -> 24", 24, false, false},
        {"32 -> 24", 32, false, false},
        {"24 -> gray", 24, true, false},
        {"32 -> gray", 32, true, false},
        {"24 -> gray, gray picture", 24, true, true},
        {"32 -> gray, gray picture", 32, true, true},
    };
    GrayLevels::Shared();  // build the table outside the timings

    std::printf("frame %d x %d, best of %d rounds; ratio = conversion time / memcpy of the output bytes\n",
                kWidth, kHeight, kRounds);
    unsigned checksum = 0;
    const VectorPath everyPath[] = {VectorPath::kAvx2, VectorPath::kSsse3, VectorPath::kSse2, VectorPath::kReference};
    for (VectorPath vectorPath : everyPath) {
        if (vectorPath > CpuVectorPath())
            continue;  // this CPU lacks it
        LimitVectorPath(vectorPath);
        std::printf("\n%s paths\n%-26s %10s %12s %8s\n", VectorPathName(vectorPath), "path", "ms/frame",
                    "memcpy ms", "ratio");
        for (const Path &path : paths) {
            const uint32_t depth = path.depth / 8u;
            const int32_t stride = kWidth * static_cast<int32_t>(depth);
            const std::vector<uint8_t> bits = MakeCopy(stride, depth, path.grayPicture);
            const uint32_t outStride = path.gray ? kWidth : kWidth * 3;  // both multiples of 4
            const uint32_t outSize = outStride * kHeight;
            std::vector<uint8_t> buffer(outSize), copySource(outSize, 0x5A), copyTarget(outSize);
            ConstVideoFrame source;
            DescribeBitmapBits(kWidth, kHeight, stride, path.depth, bits.data(), &source);
            const FrameTarget target{buffer.data(), outSize, kWidth, kHeight, outStride, path.gray};

            double convert = 0, copy = 0;
            BestOfBoth([&] { ConvertFrame(source, target); },
                       [&] { std::memcpy(copyTarget.data(), copySource.data(), outSize); }, &convert, &copy);
            checksum += buffer[outSize / 2] + copyTarget[outSize / 3];
            std::printf("%-26s %10.3f %12.3f %8.2f\n", path.name, convert * 1e3, copy * 1e3, convert / copy);
        }
    }
    LimitVectorPath(VectorPath::kAvx2);
    std::printf("\n");

    // The reference per pixel, for scale.
    {
        const std::vector<uint8_t> bits = MakeCopy(kWidth * 3, 3, false);
        std::vector<uint8_t> gray(static_cast<size_t>(kWidth) * kHeight);
        double reference = 1e9;
        for (int round = 0; round < kRounds / 10; ++round) {
            reference = std::min(reference, TimeOnce([&] {
                for (size_t i = 0; i < gray.size(); ++i)
                    gray[i] = BgrToGray(bits[3 * i], bits[3 * i + 1], bits[3 * i + 2]);
            }));
        }
        checksum += gray[gray.size() / 2];
        std::printf("%-26s %10.3f\n", "24 -> gray, BgrToGray loop", reference * 1e3);
    }

    std::printf("\n");
    bool exact = true;
    for (VectorPath vectorPath : everyPath) {
        if (vectorPath > CpuVectorPath())
            continue;
        LimitVectorPath(vectorPath);
        double seconds = 0;
        const bool ok = CheckEveryColour(&seconds);
        std::printf("fast gray levels == BgrToGray over all 2^24 colours (%s paths): %s (%.2f s)\n",
                    VectorPathName(vectorPath), ok ? "OK" : "FAIL", seconds);
        exact = exact && ok;
    }
    LimitVectorPath(VectorPath::kAvx2);
    std::printf("(checksum %u)\n", checksum);
    return exact ? 0 : 1;
}
