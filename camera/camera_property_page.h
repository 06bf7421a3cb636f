#pragma once
// CCameraPropertyPage: the camera's property page. It is the push source's
// page with the frame size editable too (a camera has no first file to take its
// size from, so the size is one of its settings; Apply writes width and height
// with the frame length, which the filter takes while its pin is unconnected), and
// a list that keeps every picture type a camera plays, not .bmp files alone.
//
// Threading: as CBmpPushPropertyPage, on the property frame's thread only.
#include "push/bmp_push_property_page.h"

class CCameraPropertyPage : public CBmpPushPropertyPage {
public:
    static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);

    HRESULT OnActivate() override;
    bool AcceptsFile(const wchar_t *path) const override;

private:
    explicit CCameraPropertyPage(LPUNKNOWN pUnk) : CBmpPushPropertyPage(pUnk) {}
};
