#pragma once
// CNoFeedFrame: the picture a camera shows when it has nothing else, neither a live
// feed nor a usable picture of its own: a dark frame with a light border and the words
// "No live feed", drawn with GDI once per size, so sending it costs one conversion.
//
// Threads: Draw on the graph-control thread while the streaming thread is not running;
// Source on the streaming thread.
#include <windows.h>

#include "media/frame_convert.h"
#include "platform/imaging/gdi_object.h"

class CNoFeedFrame {
public:
    CNoFeedFrame() = default;
    CNoFeedFrame(const CNoFeedFrame &) = delete;
    CNoFeedFrame &operator=(const CNoFeedFrame &) = delete;

    // Draws the frame at width x height, unless it is drawn at that size already.
    // False (and no frame) when GDI cannot make it.
    bool Draw(LONG width, LONG height);
    // The pixels drawn (32 bits, top row first); a null bits pointer before Draw.
    qvx::FrameSource Source() const { return m_source; }

private:
    GdiObject<HBITMAP> m_bitmap;
    qvx::FrameSource m_source = {0, 0, 0, 32, nullptr};
};
