#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_frames.h"
#include "camera/no_feed_frame.h"
#include "tests/support/graph_helpers.h"

using namespace qvx;

namespace {

const int32_t kWidth = 320;
const int32_t kHeight = 120;

// The blue, green and red bytes of a top-down 32-bit frame of kWidth x kHeight.
std::vector<uint8_t> ColourBytes(const uint8_t *pixels, ptrdiff_t stride)
{
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint8_t *p = pixels + y * stride + x * 4;
            bytes.insert(bytes.end(), p, p + 3);
        }
    }
    return bytes;
}

// The placeholder the frames prepare for a camera with those pictures.
std::vector<uint8_t> Placeholder(const std::vector<std::wstring> &files)
{
    CCameraFrames frames;
    frames.SetPictureFiles(files);
    frames.Allocate(CameraFormat::kRgb32, kWidth, kHeight, false, FitMode::kLetterbox,
                    CCameraFrames::RowOrder::kTopDown);
    frames.Show(false, nullptr);
    if (!frames.Bytes())
        return {};
    return ColourBytes(frames.Bytes(), static_cast<ptrdiff_t>(frames.Layout().planeStride[0]));
}

// The placeholder drawn with these words.
std::vector<uint8_t> Drawn(const wchar_t *text)
{
    CNoFeedFrame frame;
    ConstVideoFrame source;
    if (!frame.Draw(kWidth, kHeight, text) || !frame.Source(&source))
        return {};
    return ColourBytes(source.data[0], source.stride[0]);
}

// A camera whose pictures are all gone says so, with their folder's name; one with
// any picture left (even one that does not decode) says there is no live feed; the
// words change the pixels, so a host sees which it is.
TEST(CameraFramesTest, ThePlaceholderSaysWhenEveryPictureIsGone)
{
    const std::wstring folder = TempDirectory(L"Holiday 2026");
    const std::wstring leaf = folder.substr(folder.find_last_of(L'\\') + 1);
    const std::wstring kept = folder + L"\\kept.bmp";
    HANDLE file = CreateFileW(kept.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);  // empty: there, but no picture
    const std::wstring gone1 = folder + L"\\a.bmp", gone2 = folder + L"\\b.png";

    const std::vector<uint8_t> noFeed = Drawn(nullptr);
    const std::vector<uint8_t> noPictures = Drawn((L"No pictures: " + leaf).c_str());
    ASSERT_FALSE(noFeed.empty());
    ASSERT_NE(noFeed, noPictures) << "the words do not show";

    struct Case {
        const char *what;
        std::vector<std::wstring> files;
        const std::vector<uint8_t> *want;
    };
    const Case cases[] = {
        {"every picture gone", {gone1, gone2}, &noPictures},
        {"one file left", {gone1, kept}, &noFeed},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(Placeholder(c.files) == *c.want) << c.what;

    DeleteFileW(kept.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
