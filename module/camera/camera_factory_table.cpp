// The camera module's class table (the camera and its property page). Its
// DllRegisterServer writes the COM class keys only: named cameras are device
// entries that `bmppush camera add` writes, each with its own settings and its own
// media-source class id, which DllGetClassObject serves beyond the table.
#include "camera/camera_filter.h"
#include "camera/camera_media_source.h"
#include "camera/camera_property_page.h"
#include "platform/streams.h"

CFactoryTemplate g_Templates[] = {
    {L"Quorvex BMP Push Camera", &CLSID_BmpPushCamera, CCameraFilter::CreateInstance, nullptr, nullptr},
    {L"Camera Properties", &CLSID_BmpPushCameraPropertyPage, CCameraPropertyPage::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// Each named camera's own media-source class id, found through the registry.
extern HRESULT (*const g_pfnMoreClassObjects)(REFCLSID, REFIID, void **);
HRESULT (*const g_pfnMoreClassObjects)(REFCLSID, REFIID, void **) = CameraMediaSourceClassObject;
