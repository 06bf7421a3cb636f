#pragma once
// CBmpPushCamPropertyPage: the camera's property page. It is the push source's
// page with the frame size editable too: a camera has no first file to take its
// size from, so the size is one of its settings. Apply writes width and height
// with the frame length (the filter takes them while its pin is unconnected).
//
// Threading: as CBmpPushPropertyPage, on the property frame's thread only.
#include "proppage/bmp_push_property_page.h"

class CBmpPushCamPropertyPage : public CBmpPushPropertyPage {
public:
    static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);

    HRESULT OnActivate() override;

private:
    explicit CBmpPushCamPropertyPage(LPUNKNOWN pUnk) : CBmpPushPropertyPage(pUnk) {}
};
