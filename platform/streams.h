#pragma once
// Our DirectShow base classes, in one include.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include "platform/com_base.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/base_pin.h"
#include "platform/dshow/class_factory.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/persist_stream.h"
#include "platform/dshow/property_page.h"
#include "platform/dshow/source.h"
