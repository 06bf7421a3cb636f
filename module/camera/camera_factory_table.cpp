// The camera module's class table (the camera and its property page). Its
// DllRegisterServer writes the COM class keys only: named cameras are device
// entries that `bmppush camera add` writes, each with its own settings.
#include "filter/bmp_push_cam_filter.h"
#include "proppage/bmp_push_cam_property_page.h"
#include "platform/streams.h"

CFactoryTemplate g_Templates[] = {
    {L"Quorvex BMP Push Camera", &CLSID_BmpPushCamera, CBmpPushCamFilter::CreateInstance, nullptr, nullptr},
    {L"Camera Properties", &CLSID_BmpPushCameraPropertyPage, CBmpPushCamPropertyPage::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
