// A second translation unit that includes the application headers: its constants
// must not collide with the first unit's at link time. The live-feed header comes
// first, so it is known to compile on its own and next to QvxBmpPushSrc.h.
#include "QvxCameraFeed.h"
#include "QvxBmpPushSrc.h"

const GUID *ConfigGuidSeenBySecondUnit()
{
    return &BPS_Config;
}

// An application needs the header and the import library of QvxCameraFeed.dll.
bool CameraFeedOpensNothingWithoutAHost()
{
    qvx::CameraFeed feed;
    return feed.Open(L"a camera nobody has open") == QVX_E_CAMERA_NO_HOST && !feed.IsOpen();
}
