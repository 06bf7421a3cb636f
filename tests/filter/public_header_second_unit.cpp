// A second translation unit that includes the application header: its constants
// must not collide with the first unit's at link time.
#include "QvxBmpPushSrc.h"

const GUID *ConfigGuidSeenBySecondUnit()
{
    return &BPS_Config;
}
