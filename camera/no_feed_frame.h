#pragma once
// CNoFeedFrame: the picture a camera shows when it has nothing else, neither a live
// feed nor a usable picture of its own: a dark frame with a light border and a line of
// text ("No live feed", or what is wrong with the camera's pictures), drawn with GDI
// once per size and text, so sending it costs one conversion.
//
// Threads: Draw on the graph-control thread while the streaming thread is not running;
// Source on the streaming thread.
#include <windows.h>

#include <string>

#include "media/frame_convert.h"
#include "platform/imaging/gdi_object.h"

class CNoFeedFrame {
public:
    CNoFeedFrame() = default;
    CNoFeedFrame(const CNoFeedFrame &) = delete;
    CNoFeedFrame &operator=(const CNoFeedFrame &) = delete;

    // Draws the frame at width x height with text (null: "No live feed"), unless it is
    // drawn so already. False (and no frame) when GDI cannot make it.
    bool Draw(LONG width, LONG height, const wchar_t *text = nullptr);
    // The pixels drawn (BGRX32, top row first); false (an empty frame) before Draw.
    bool Source(qvx::ConstVideoFrame *frame) const
    {
        *frame = m_source;
        return m_source.data[0] != nullptr;
    }

private:
    GdiObject<HBITMAP> m_bitmap;
    std::wstring m_text;
    qvx::ConstVideoFrame m_source;
};
