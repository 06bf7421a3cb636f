#include "media/gray_level.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "media/cpu_features.h"
#include "tests/support/vector_paths.h"

using namespace qvx;

namespace {

void ConvertRow(size_t depth, const uint8_t *src, uint8_t *dst, size_t count)
{
    if (depth == 3)
        GrayLevels::Shared().ConvertRow24(src, dst, count);
    else
        GrayLevels::Shared().ConvertRow32(src, dst, count);
}

// All 2^24 colours through the scalar fast path and both row converters; each red
// value is one row of 65536 pixels, read from an odd address. Returns the number of
// mismatches.
int CountMismatchesOverEveryColour()
{
    const GrayLevels &levels = GrayLevels::Shared();
    std::vector<uint8_t> row24(1 + 65536 * 3), row32(1 + 65536 * 4), gray24(65536), gray32(65536), expected(65536);
    int mismatches = 0;
    for (int r = 0; r < 256; ++r) {
        const uint8_t red = static_cast<uint8_t>(r);
        for (int i = 0; i < 65536; ++i) {
            const uint8_t b = static_cast<uint8_t>(i), g = static_cast<uint8_t>(i >> 8);
            expected[i] = BgrToGray(b, g, red);
            uint8_t *p24 = &row24[1 + 3 * i], *p32 = &row32[1 + 4 * i];
            p24[0] = p32[0] = b;
            p24[1] = p32[1] = g;
            p24[2] = p32[2] = red;
            p32[3] = static_cast<uint8_t>(i * 37 + r);  // the unused byte must not matter
            if (levels.Gray(b, g, red) != expected[i] && ++mismatches < 10)
                ADD_FAILURE() << "Gray(" << int(b) << ", " << int(g) << ", " << r << ")";
        }
        levels.ConvertRow24(&row24[1], gray24.data(), 65536);
        levels.ConvertRow32(&row32[1], gray32.data(), 65536);
        for (int i = 0; i < 65536; ++i) {
            if ((gray24[i] != expected[i] || gray32[i] != expected[i]) && ++mismatches < 10)
                ADD_FAILURE() << "row pixel b = " << (i & 255) << ", g = " << (i >> 8) << ", r = " << r;
        }
    }
    return mismatches;
}

// Bytes between two pages that may not be touched, so that a read or write just
// outside them faults.
class FencedBytes {
public:
    explicit FencedBytes(size_t size)
    {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        m_page = info.dwPageSize;
#else
        m_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
        m_dataPages = (size + m_page - 1) / m_page;
        const size_t total = (m_dataPages + 2) * m_page;
#if defined(_WIN32)
        m_base = static_cast<uint8_t *>(VirtualAlloc(nullptr, total, MEM_RESERVE, PAGE_NOACCESS));
        if (m_base && !VirtualAlloc(m_base + m_page, m_dataPages * m_page, MEM_COMMIT, PAGE_READWRITE)) {
            VirtualFree(m_base, 0, MEM_RELEASE);
            m_base = nullptr;
        }
#else
        void *base = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_base = base == MAP_FAILED ? nullptr : static_cast<uint8_t *>(base);
        if (m_base && mprotect(m_base + m_page, m_dataPages * m_page, PROT_READ | PROT_WRITE) != 0) {
            munmap(m_base, total);
            m_base = nullptr;
        }
#endif
    }
    ~FencedBytes()
    {
        if (!m_base)
            return;
#if defined(_WIN32)
        VirtualFree(m_base, 0, MEM_RELEASE);
#else
        munmap(m_base, (m_dataPages + 2) * m_page);
#endif
    }
    FencedBytes(const FencedBytes &) = delete;
    FencedBytes &operator=(const FencedBytes &) = delete;

    bool ok() const { return m_base != nullptr; }
    uint8_t *begin() const { return m_base + m_page; }
    uint8_t *end() const { return m_base + (m_dataPages + 1) * m_page; }

private:
    size_t m_page = 0, m_dataPages = 0;
    uint8_t *m_base = nullptr;
};

struct Colour {
    uint8_t b, g, r;
};

// Colours that are not gray but whose sum S is near a multiple of 1000 (S mod 1000 < 4),
// so that a block of them among gray pixels is all near: one with blue == green, one with
// green == red, one with blue == red, one with all three apart, each with a level the
// gray table would get wrong; and one whose level is one below S / 1000.
std::vector<Colour> NearColours()
{
    auto grayLevelOf = [](uint32_t v) {
        const uint8_t c = static_cast<uint8_t>(v);
        return BgrToGray(c, c, c);
    };
    std::vector<Colour> found;
    bool seen[5] = {};
    for (uint32_t c = 0; c < (1u << 24) && found.size() < 5; ++c) {
        const Colour colour = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)};
        const uint32_t sum = 114u * colour.b + 587u * colour.g + 299u * colour.r;
        if (sum % 1000 > 3 || (colour.b == colour.g && colour.g == colour.r))
            continue;
        const uint32_t q = sum / 1000, level = BgrToGray(colour.b, colour.g, colour.r);
        const int kind = colour.b == colour.g ? 0 : colour.g == colour.r ? 1 : colour.b == colour.r ? 2 : 3;
        if (!seen[kind] && level != grayLevelOf(q)) {
            seen[kind] = true;
            found.push_back(colour);
        }
        if (!seen[4] && level + 1 == q) {
            seen[4] = true;
            found.push_back(colour);
        }
    }
    EXPECT_EQ(found.size(), 5u);
    return found;
}

struct RowContent {
    const char *name;
    void (*fill)(uint8_t *pixel, size_t i, size_t count);
};

const RowContent kContents[] = {
    // Sums scattered over all residues, near ones among them.
    {"varied", [](uint8_t *p, size_t i, size_t count) {
         const uint32_t x = static_cast<uint32_t>(i * 2654435761u + count * 40503u);
         p[0] = static_cast<uint8_t>(x >> 8), p[1] = static_cast<uint8_t>(x >> 16), p[2] = static_cast<uint8_t>(x >> 24);
     }},
    // Gray throughout: every pixel near, the 16 one-lower levels among them.
    {"gray", [](uint8_t *p, size_t i, size_t) { p[0] = p[1] = p[2] = static_cast<uint8_t>(i * 41 + 23); }},
    // Gray but for one colour pixel, so that no block is all gray.
    {"gray with a colour pixel", [](uint8_t *p, size_t i, size_t count) {
         p[0] = p[1] = p[2] = static_cast<uint8_t>(i * 41 + 23);
         if (i == count / 2)
             p[1] ^= 1;
     }},
};

}  // namespace

TEST(BgrToGray, EqualTriplesGiveTheLevelOrOneBelow)
{
    const int oneLower[] = {23, 46, 57, 59, 92, 114, 118, 127, 184, 205, 223, 228, 236, 241, 249, 254};
    for (int v = 0; v < 256; ++v) {
        int expected = v;
        for (int lower : oneLower) {
            if (v == lower)
                expected = v - 1;
        }
        const uint8_t c = static_cast<uint8_t>(v);
        EXPECT_EQ(BgrToGray(c, c, c), expected) << "v = " << v;
    }
}

TEST(BgrToGray, PrimaryColours)
{
    EXPECT_EQ(BgrToGray(0, 0, 255), 76);   // red
    EXPECT_EQ(BgrToGray(0, 255, 0), 149);  // green
    EXPECT_EQ(BgrToGray(255, 0, 0), 29);   // blue
    EXPECT_EQ(BgrToGray(1, 2, 3), 2);
}

TEST(GrayLevels, EqualToBgrToGrayForEveryColour)
{
    OnEveryVectorPath([] { EXPECT_EQ(CountMismatchesOverEveryColour(), 0); });
}

// Rows of every length up to 64, lengths one past a whole number of wide steps (a
// 24-bit AVX2 row of 32k + 1 pixels once left its pixel 32k unwritten), and lengths
// across the converters' chunks of 2048, starting
// and ending at or next to an inaccessible page: every level right, no byte read or
// written outside the row.
TEST(GrayLevels, RowsOfAnyLengthStayWithinTheirBytes)
{
    std::vector<size_t> counts;
    for (size_t count = 0; count <= 64; ++count)
        counts.push_back(count);
    for (size_t count : {65, 66, 97, 98, 129, 161, 2047, 2048, 2049, 2063, 2064, 2065, 4096 + 31})
        counts.push_back(count);

    OnEveryVectorPath([&] {
        for (size_t depth : {3, 4}) {
            for (const RowContent &content : kContents) {
                for (size_t count : counts) {
                    const size_t bytes = depth * count;
                    FencedBytes source(bytes + 1);
                    ASSERT_TRUE(source.ok());
                    // From the page start, one after it (odd), to the page end, one before.
                    uint8_t *const starts[] = {source.begin(), source.begin() + 1, source.end() - bytes,
                                               source.end() - bytes - 1};
                    for (uint8_t *src : starts) {
                        for (size_t i = 0; i < count; ++i)
                            content.fill(src + depth * i, i, count);
                        std::vector<uint8_t> dst(count + 32, 0xA5);
                        ConvertRow(depth, src, &dst[16], count);
                        for (size_t i = 0; i < count; ++i) {
                            const uint8_t *p = src + depth * i;
                            ASSERT_EQ(dst[16 + i], BgrToGray(p[0], p[1], p[2]))
                                << content.name << ", depth " << depth << ", count " << count << ", start "
                                << (src - source.begin()) << ", pixel " << i;
                        }
                        for (size_t i = 0; i < 16; ++i) {
                            ASSERT_EQ(dst[i], 0xA5) << "before the row, count " << count;
                            ASSERT_EQ(dst[16 + count + i], 0xA5) << "after the row, count " << count;
                        }
                    }
                }
            }
        }
    });
}

// A near pixel wherever it sits in the vector steps' lanes, in a row of gray pixels (all
// near: the step must see that one is not gray) or of far-from-exact ones.
TEST(GrayLevels, NearPixelAtEveryPosition)
{
    const std::vector<Colour> colours = NearColours();
    const size_t count = 96;
    OnEveryVectorPath([&] {
        for (size_t depth : {3, 4}) {
            for (const Colour &colour : colours) {
                for (bool grayAround : {false, true}) {
                    for (size_t at = 0; at < count; ++at) {
                        std::vector<uint8_t> src(depth * count), dst(count);
                        for (size_t i = 0; i < count; ++i) {
                            uint8_t *p = &src[depth * i];
                            if (i == at)
                                p[0] = colour.b, p[1] = colour.g, p[2] = colour.r;
                            else if (grayAround)
                                p[0] = p[1] = p[2] = static_cast<uint8_t>(250 + i % 6);  // 254: one lower
                            else
                                p[0] = 10, p[1] = 200, p[2] = 0;  // S = 118540
                        }
                        ConvertRow(depth, src.data(), dst.data(), count);
                        for (size_t i = 0; i < count; ++i) {
                            const uint8_t *p = &src[depth * i];
                            ASSERT_EQ(dst[i], BgrToGray(p[0], p[1], p[2]))
                                << "depth " << depth << ", colour " << int(colour.b) << ", " << int(colour.g) << ", "
                                << int(colour.r) << (grayAround ? " among gray" : "") << " at " << at << ", pixel "
                                << i;
                        }
                    }
                }
            }
        }
    });
}
