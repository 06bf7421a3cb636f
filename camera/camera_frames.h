#pragma once
// CCameraFrames: what every camera route sends each period, knowing nothing of the
// route: the live feed read from the camera's channel, else the caller's current
// picture, else the "no live feed" frame, fitted into one prepared frame of the
// route's format and size by the media kernels. The DirectShow pin and the Media
// Foundation stream each hold one and copy its bytes into their own samples.
//
// Use: SetChannel while nothing streams; Allocate before the streaming thread starts
// (it sizes every buffer, so streaming never allocates, and draws the placeholder);
// then, on the streaming thread only, each sample: TakeLive (and WaitForLive between
// live samples), PictureChanged when the
// caller's picture changed, Show, and Bytes/Size. Nothing here locks: one thread at a
// time.
//
// Layout: the prepared frame has the rows of the route's order. DirectShow's RGB is
// bottom-up (DescribeDirectShowFrame); Media Foundation's is top-down with the same
// padded rows, so the two carry the same bytes, row order aside. YUV is top-down in both.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/no_feed_frame.h"
#include "channel/channel_reader.h"
#include "media/camera_caps.h"
#include "media/video_frame.h"
#include "media/video_scale.h"

class CCameraFrames {
public:
    enum class RowOrder { kDirectShow, kTopDown };

    CCameraFrames() = default;
    CCameraFrames(const CCameraFrames &) = delete;
    CCameraFrames &operator=(const CCameraFrames &) = delete;

    // The camera's live-feed reader (null: none).
    void SetChannel(std::unique_ptr<qvx::CChannelReader> reader);
    // The camera's pictures: when none of them is there at Allocate, the placeholder
    // says so and names the first one's folder instead of "No live feed".
    void SetPictureFiles(const std::vector<std::wstring> &files);
    bool HasChannel() const { return m_channel != nullptr; }

    // Sizes the prepared frame for format at width x height (and a gray camera's gray
    // frame), the live blocks for the channel's slots, and draws the placeholder. A
    // failure leaves no prepared frame (Bytes() null): the route sends black.
    void Allocate(qvx::CameraFormat format, int32_t width, int32_t height, bool gray, qvx::FitMode fit,
                  RowOrder order);
    // Forgets what was shown and the last live frame: the next Show prepares anew.
    void Reset();

    // Reads the channel once for this period (never waits): true when a live frame is
    // to be sent, a new one or the last one again. frameLength (100 ns) tells the
    // producer how long this host may take between reads.
    bool TakeLive(int64_t frameLength);
    // Whether the last TakeLive that answered true brought a new frame (not the last again).
    bool LiveIsNew() const { return m_bLiveNew; }
    // Waits up to waitMs for the channel's next frame or for cancel: false only when
    // cancel was set. Without a channel it waits on cancel alone.
    bool WaitForLive(HANDLE cancel, uint32_t waitMs);
    // The caller's picture is another one now.
    void PictureChanged();
    // Prepares the frame of this period unless it holds it already: the live frame
    // when live, else picture (a bitmap description of 24 or 32 bits, top row first), else the placeholder.
    void Show(bool live, const BITMAP *picture);

    const uint8_t *Bytes() const { return m_prepared.get(); }
    uint32_t Size() const { return m_preparedBytes; }
    // The prepared frame's first-plane stride (positive) and plane offsets.
    const qvx::DirectShowLayout &Layout() const { return m_layout; }

private:
    enum class Shown { kNothing, kPicture, kLive, kNoFeed };
    void AllocateLiveBlocks();
    bool DescribeOutput(qvx::VideoFrame *out);
    void Prepare(const qvx::ConstVideoFrame *source);

    std::unique_ptr<qvx::CChannelReader> m_channel;
    // Two blocks of a channel slot: a read lands in the spare one, so a copy the
    // producer tore never spoils the frame that repeats.
    std::unique_ptr<uint8_t[]> m_liveBlocks[2];
    uint32_t m_liveBlockBytes[2] = {0, 0};
    int m_iLiveRaw = 0;  // the block of the last good read
    qvx::ChannelFrame m_liveFrame = {};
    bool m_bLive = false;  // m_liveFrame is the current producer's last frame
    bool m_bLiveNew = false;  // the last TakeLive read a new frame
    CNoFeedFrame m_noFeed;
    std::vector<std::wstring> m_files;

    std::unique_ptr<uint8_t[]> m_prepared;
    uint32_t m_preparedBytes = 0;
    qvx::DirectShowLayout m_layout = {};
    RowOrder m_order = RowOrder::kDirectShow;
    qvx::VideoFormat m_outFormat = qvx::VideoFormat::kBgr24;
    int32_t m_outWidth = 0;
    int32_t m_outHeight = 0;
    std::unique_ptr<uint8_t[]> m_grayFrame;  // a gray camera's frame at the output size
    uint32_t m_grayBytes = 0;
    qvx::FitMode m_fitMode = qvx::FitMode::kLetterbox;
    Shown m_shown = Shown::kNothing;
    qvx::VideoScratch m_scratch;
};
