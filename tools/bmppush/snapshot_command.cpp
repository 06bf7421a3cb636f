// bmppush snapshot: an image file through the filter's 8-bit gray snapshot into a .bmp.
#include <string>

#include "hostkit/source_params.h"
#include "tools/bmppush/commands.h"
#include "tools/bmppush/console.h"
#include "tools/bmppush/source_graph.h"
#include "platform/imaging/gdi_object.h"
#include "platform/imaging/gdiplus_session.h"
#include "platform/imaging/image_file_decode.h"

using Microsoft::WRL::ComPtr;

namespace bmppush {

namespace {

int Snapshot(const std::wstring &input, const std::wstring &output)
{
    GdiplusSession gdiplus;
    HBITMAP decoded = nullptr;
    if (!DecodeImageFileToHBitmap(input.c_str(), &decoded)) {
        Err(L"cannot read " + input + L": not an image that can be decoded");
        return kExitBadInput;
    }
    GdiObject<HBITMAP> bitmap(decoded);
    ComPtr<IBaseFilter> source;
    ComPtr<IBmpPushSourceParams> params;
    if (FAILED(CreatePushSource(&source, &params)))
        return kExitNotRegistered;
    VARIANT value = {};
    value.byref = &decoded;
    HRESULT hr = params->SetValue(&BPS_GraySnapshot, &value);
    if (FAILED(hr)) {
        Err(L"cannot take a gray snapshot of " + input + L": " + SystemMessage(hr));
        return kExitBadInput;
    }
    BSTR path = SysAllocString(output.c_str());
    value = VARIANT{};
    value.bstrVal = path;
    hr = params->SetValue(&BPS_SaveGraySnapshot, &value);
    SysFreeString(path);
    if (FAILED(hr)) {
        Err(L"cannot write " + output + L": " + SystemMessage(hr));
        return kExitBadOutput;
    }
    Out(L"wrote the 8-bit gray snapshot of " + input + L" to " + output);
    return kExitOk;
}

}  // namespace

int SnapshotCommand(int argc, wchar_t **argv)
{
    if (argc != 2)
        return Usage();
    return Snapshot(argv[0], argv[1]);
}

}  // namespace bmppush
