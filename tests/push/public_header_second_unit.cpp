// A second translation unit that includes the application headers: its constants
// must not collide with the first unit's at link time. The live-feed header comes
// first, so it is known to compile on its own and next to QvxBmpPushSrc.h.
#include "QvxCameraFeed.h"
#include "QvxBmpPushSrc.h"

const GUID *ConfigGuidSeenBySecondUnit()
{
    return &BPS_Config;
}

// Header-only: an application needs nothing but the header and gdi32 to build this.
bool CameraFeedOpensNothingWithoutAHost()
{
    CBmpPushCameraFeed feed;
    return feed.Open(L"a camera nobody has open") == QVX_E_CAMERA_NO_HOST && !feed.IsOpen();
}
