/* A second C unit that includes the header: its constants must be the first
 * unit's objects, not a second definition at link time. */
#include "QvxBmpPushSrc.h"

const GUID *file_names_guid_seen_by_second_unit(void)
{
    return &BPS_FileNames;
}
