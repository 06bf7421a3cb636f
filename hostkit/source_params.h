#pragma once
// The push source's parameter interface in typed form: one call per parameter, so a
// host never builds the VARIANT by hand.
#include <windows.h>
#include <strmif.h>

#include <string>
#include <vector>

#include "QvxBmpPushSrc.h"

// SetValue with value.byref = pointer.
HRESULT SetRef(IBmpPushSourceParams *params, const GUID &param, void *pointer);
HRESULT SetConfig(IBmpPushSourceParams *params, LONG width, LONG height, REFERENCE_TIME frameLength);
// The configuration; every field -1 where the filter wrote nothing.
BmpPushConfig GetConfig(IBmpPushSourceParams *params);
// Frames the filter delivered so far (0 if it cannot tell).
LONGLONG FramesDelivered(IBmpPushSourceParams *params);
HRESULT SetFileList(IBmpPushSourceParams *params, const std::vector<std::wstring> &files);
HRESULT SetLoop(IBmpPushSourceParams *params, bool loop);
HRESULT SetGrayOutput(IBmpPushSourceParams *params, bool gray);
HRESULT EndStream(IBmpPushSourceParams *params);
HRESULT PushBitmap(IBmpPushSourceParams *params, HBITMAP bitmap);
// Pushes the end-of-stream marker, (HBITMAP)-1.
HRESULT PushEndMarker(IBmpPushSourceParams *params);
// True only when the filter answers that its queue holds a frame.
bool QueueNotEmpty(IBmpPushSourceParams *params);
