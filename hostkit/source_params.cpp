#include "hostkit/source_params.h"

HRESULT SetRef(IBmpPushSourceParams *params, const GUID &param, void *pointer)
{
    VARIANT value = {};
    value.byref = pointer;
    return params->SetValue(&param, &value);
}

HRESULT SetConfig(IBmpPushSourceParams *params, LONG width, LONG height, REFERENCE_TIME frameLength)
{
    BmpPushConfig config = {width, height, frameLength, 0};
    return SetRef(params, BPS_Config, &config);
}

BmpPushConfig GetConfig(IBmpPushSourceParams *params)
{
    BmpPushConfig config = {-1, -1, -1, -1};
    VARIANT value = {};
    value.byref = &config;
    params->GetValue(&BPS_Config, &value);
    return config;
}

LONGLONG FramesDelivered(IBmpPushSourceParams *params)
{
    BmpPushConfig config = {};
    VARIANT value = {};
    value.byref = &config;
    params->GetValue(&BPS_Config, &value);
    return config.framesDelivered;
}

HRESULT SetFileList(IBmpPushSourceParams *params, const std::vector<std::wstring> &files)
{
    CStringArray list;
    for (const std::wstring &file : files)
        if (list.Add(file.c_str()) < 0)
            return E_OUTOFMEMORY;
    return SetRef(params, BPS_FileList, &list);
}

namespace {

HRESULT SetFlag(IBmpPushSourceParams *params, const GUID &param, bool on)
{
    VARIANT value = {};
    value.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    return params->SetValue(&param, &value);
}

}  // namespace

HRESULT SetLoop(IBmpPushSourceParams *params, bool loop) { return SetFlag(params, BPS_Loop, loop); }
HRESULT SetGrayOutput(IBmpPushSourceParams *params, bool gray) { return SetFlag(params, BPS_GrayOutput, gray); }

HRESULT EndStream(IBmpPushSourceParams *params)
{
    VARIANT value = {};
    return params->SetValue(&BPS_EndStream, &value);
}

HRESULT PushBitmap(IBmpPushSourceParams *params, HBITMAP bitmap)
{
    return SetRef(params, BPS_PushBitmap, &bitmap);
}

HRESULT PushEndMarker(IBmpPushSourceParams *params)
{
    return PushBitmap(params, reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(-1)));
}

bool QueueNotEmpty(IBmpPushSourceParams *params)
{
    VARIANT value = {};
    value.iVal = -7;  // neither answer, so a call that writes nothing shows
    const HRESULT hr = params->GetValue(&BPS_QueueNotEmpty, &value);
    return SUCCEEDED(hr) && value.iVal == 1;
}
