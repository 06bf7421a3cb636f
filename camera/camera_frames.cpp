/*
 * Picks what a camera sends for a period and keeps it ready in one prepared buffer. Allocate sizes
 * the buffers and draws the placeholder; after that TakeLive reads the channel, and Show chooses
 * live frame, picture or placeholder and has Prepare scale it into the buffer. m_shown records
 * which kind the buffer holds, so a repeated frame is not scaled again. A new live frame,
 * PictureChanged and Reset set it back to kNothing, which forces the next Show to prepare.
 */
#include "camera/camera_frames.h"

#include <new>
#include <utility>

#include "media/frame_convert.h"
#include "media/video_convert.h"

using namespace qvx;

namespace {

// A picture's pixels (top row first, BGR of 24 or 32 bits) as a frame the scaler takes.
bool DescribePicture(const BITMAP &picture, ConstVideoFrame *frame)
{
    // Both steps must pass: the bitmap is first described as a frame, then that frame is checked.
    // On false the caller sends black instead of reading the bits.
    return DescribeBitmapBits(picture.bmWidth, picture.bmHeight, picture.bmWidthBytes, picture.bmBitsPixel,
                              picture.bmBits, frame) &&
           CheckVideoFrame(*frame) == VideoResult::kOk;
}

// The placeholder's words: "No pictures: FOLDER" when none of the files is there (a
// folder deleted or moved), null ("No live feed") otherwise.
std::wstring PlaceholderText(const std::vector<std::wstring> &files)
{
    // One existing file is enough for the empty answer, which Allocate turns into a null text for
    // Draw.
    for (const std::wstring &file : files) {
        if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
            return std::wstring();
    }
    if (files.empty())
        return L"No pictures";
    // Only the last folder's name is shown: C:\pics\cats\a.png gives C:\pics\cats, then cats, so
    // the text is "No pictures: cats". A bare file name has no folder and gives "No pictures".
    const size_t end = files[0].find_last_of(L"\\/");
    std::wstring folder = end == std::wstring::npos ? std::wstring() : files[0].substr(0, end);
    const size_t begin = folder.find_last_of(L"\\/");
    if (begin != std::wstring::npos)
        folder.erase(0, begin + 1);
    return folder.empty() ? L"No pictures" : L"No pictures: " + folder;
}

}  // namespace

void CCameraFrames::SetPictureFiles(const std::vector<std::wstring> &files)
{
    try {
        m_files = files;
    } catch (const std::bad_alloc &) {
        m_files.clear();  // the placeholder then says "No live feed", nothing worse
    }
}

void CCameraFrames::SetChannel(std::unique_ptr<qvx::CChannelReader> reader)
{
    // The old reader, if there was one, is destroyed here, so no read may be running on the
    // streaming thread.
    m_channel = std::move(reader);
    m_bLive = false;
}

void CCameraFrames::AllocateLiveBlocks()
{
    if (!m_channel)
        return;
    // A slot holds any frame the producer may send, whatever the output's size.
    const uint32_t bytes = m_channel->SlotBytes();
    // Blocks that already have the slot size are kept. When one of the two cannot be allocated,
    // TakeLive answers false and the camera goes on with its pictures.
    for (int i = 0; i < 2; ++i) {
        if (m_liveBlocks[i] && m_liveBlockBytes[i] == bytes)
            continue;
        m_liveBlocks[i].reset(bytes ? new (std::nothrow) uint8_t[bytes] : nullptr);
        m_liveBlockBytes[i] = m_liveBlocks[i] ? bytes : 0;
    }
}

void CCameraFrames::Allocate(CameraFormat format, int32_t width, int32_t height, bool gray, FitMode fit,
                             RowOrder order)
{
    AllocateLiveBlocks();
    Reset();
    m_fitMode = fit;
    m_order = order;
    DirectShowLayout layout = {};
    if (!CameraFrameLayout(format, width, height, &layout)) {
        m_prepared.reset();
        m_preparedBytes = 0;
        return;
    }
    m_layout = layout;
    m_outFormat = CameraVideoFormat(format);
    m_outWidth = width;
    m_outHeight = height;
    // A buffer of the right size is reused with its old bytes; Reset above has cleared m_shown, so
    // the next Show overwrites them.
    if (!m_prepared || m_preparedBytes != layout.sizeImage) {
        m_prepared.reset(new (std::nothrow) uint8_t[layout.sizeImage]);
        m_preparedBytes = m_prepared ? layout.sizeImage : 0;
    }
    // A gray camera's gray frame, unless the output is gray already.
    const uint32_t grayBytes =
        gray && m_outFormat != VideoFormat::kGray8 ? static_cast<uint32_t>(width) * static_cast<uint32_t>(height) : 0;
    // With grayBytes at 0 this frees the old gray frame. That matters because Prepare takes a
    // non-null m_grayFrame as the sign to go through gray. A 640 x 480 gray camera with color
    // output needs 307200 bytes.
    if (grayBytes != m_grayBytes || (grayBytes && !m_grayFrame)) {
        m_grayFrame.reset(grayBytes ? new (std::nothrow) uint8_t[grayBytes] : nullptr);
        m_grayBytes = m_grayFrame ? grayBytes : 0;
    }
    if (grayBytes && !m_grayFrame) {
        m_prepared.reset();  // no gray frame: no frame a gray camera may send
        m_preparedBytes = 0;
    }
    // Drawn at the output's size, so showing it scales nothing.
    if (m_prepared) {
        std::wstring text;
        try {
            text = PlaceholderText(m_files);
        } catch (const std::bad_alloc &) {
            text.clear();
        }
        m_noFeed.Draw(width, height, text.empty() ? nullptr : text.c_str());
    }
}

void CCameraFrames::Reset()
{
    m_bLive = false;
    m_bLiveNew = false;
    m_shown = Shown::kNothing;
}

bool CCameraFrames::TakeLive(int64_t frameLength)
{
    if (!m_channel || !m_liveBlocks[0] || !m_liveBlocks[1])
        return false;
    // The read goes into the block that does not hold the last good frame; m_iLiveRaw moves over
    // only once the read has given a whole frame.
    const int spare = 1 - m_iLiveRaw;
    ChannelFrame frame = {};
    // From 100 ns units to milliseconds, kept within 1 to 60000: 333333 gives 33, and 5000 gives
    // 0, which becomes 1.
    const int64_t period = frameLength / 10000;
    const uint32_t periodMs = period < 1 ? 1u : period > 60000 ? 60000u : static_cast<uint32_t>(period);
    switch (m_channel->ReadFrame(&frame, m_liveBlocks[spare].get(), m_liveBlockBytes[spare], periodMs)) {
    case qvx::CChannelReader::Read::kFrame:
        m_iLiveRaw = spare;
        m_liveFrame = frame;
        m_bLive = true;
        m_bLiveNew = true;
        if (m_shown == Shown::kLive)
            m_shown = Shown::kNothing;
        return true;
    // The last frame repeats only if one was read since the last Reset or SetChannel; otherwise
    // m_bLive is still false.
    case qvx::CChannelReader::Read::kNoNewFrame:
        m_bLiveNew = false;
        return m_bLive;
    case qvx::CChannelReader::Read::kNoProducer:
    case qvx::CChannelReader::Read::kRefused:
        break;
    }
    m_bLive = false;
    m_bLiveNew = false;
    return false;
}

bool CCameraFrames::WaitForLive(HANDLE cancel, uint32_t waitMs)
{
    if (m_channel)
        return m_channel->WaitForFrame(cancel, waitMs);
    // Without a channel and without a cancel handle this returns true at once, with no wait.
    return !cancel || WaitForSingleObject(cancel, waitMs) != WAIT_OBJECT_0;
}

void CCameraFrames::PictureChanged()
{
    if (m_shown == Shown::kPicture)
        m_shown = Shown::kNothing;
}

bool CCameraFrames::DescribeOutput(VideoFrame *out)
{
    if (!m_prepared || m_preparedBytes < m_layout.sizeImage)
        return false;
    VideoFrame frame;
    frame.format = m_outFormat;
    frame.width = m_outWidth;
    frame.height = m_outHeight;
    for (int p = 0; p < 3; ++p) {
        frame.data[p] = m_prepared.get() + m_layout.planeOffset[p];
        frame.stride[p] = static_cast<ptrdiff_t>(m_layout.planeStride[p]);
    }
    if (m_order == RowOrder::kDirectShow && m_layout.bottomUp) {
        // DIB rows: the image's top row last.
        frame.data[0] += static_cast<size_t>(m_layout.planeStride[0]) * static_cast<size_t>(m_outHeight - 1);
        // With 480 rows data[0] now points 479 rows into the buffer, and the negative stride walks
        // back from there to its start.
        frame.stride[0] = -frame.stride[0];
    }
    *out = frame;
    return true;
}

void CCameraFrames::Prepare(const ConstVideoFrame *source)
{
    VideoFrame out;
    if (!DescribeOutput(&out))
        return;
    VideoResult result = VideoResult::kInvalidArgument;  // no source: black below
    // Gray goes in two steps: scale into the gray frame, which drops the color, then convert that
    // to the output format at the same size.
    if (source && m_grayFrame) {
        VideoFrame gray;
        gray.format = VideoFormat::kGray8;
        gray.width = m_outWidth;
        gray.height = m_outHeight;
        gray.data[0] = m_grayFrame.get();
        gray.stride[0] = m_outWidth;
        result = ScaleVideoFrame(*source, gray, m_fitMode, m_scratch);
        if (result == VideoResult::kOk)
            result = ConvertVideoFrame(gray, out);
    } else if (source) {
        result = ScaleVideoFrame(*source, out, m_fitMode, m_scratch);
    }
    // A source the kernels refuse (or scratch that cannot grow) shows black, never
    // an older frame's bytes.
    if (result != VideoResult::kOk)
        FillVideoBlack(out, 0, 0, m_outWidth, m_outHeight);
}

void CCameraFrames::Show(bool live, const BITMAP *picture)
{
    if (!m_prepared)
        return;
    // Live comes before the picture, and the picture before the placeholder.
    const Shown wanted = live ? Shown::kLive : picture ? Shown::kPicture : Shown::kNoFeed;
    if (m_shown == wanted)
        return;
    ConstVideoFrame source;
    bool described = false;
    if (wanted == Shown::kLive) {
        // The reader checked the frame's format: a VideoFormat, as the kernels take it.
        described = DescribeRawFrame(m_liveFrame.format, static_cast<int32_t>(m_liveFrame.width),
                                     static_cast<int32_t>(m_liveFrame.height), static_cast<int32_t>(m_liveFrame.stride),
                                     false, m_liveBlocks[m_iLiveRaw].get(), m_liveBlockBytes[m_iLiveRaw],
                                     &source) == VideoResult::kOk;
    } else if (wanted == Shown::kPicture) {
        described = DescribePicture(*picture, &source);
    } else {
        described = m_noFeed.Source(&source) && CheckVideoFrame(source) == VideoResult::kOk;
    }
    Prepare(described ? &source : nullptr);
    // Set even when Prepare fell back to black, so a source that is refused is not tried again
    // each period.
    m_shown = wanted;
}
