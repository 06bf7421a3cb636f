// bmppush snapshot: an image file through the filter's 8-bit gray snapshot into a .bmp.
#include <string>

#include "hostkit/source_params.h"
#include "tools/bmppush/commands.h"
#include "tools/bmppush/console.h"
#include "tools/bmppush/help.h"
#include "tools/bmppush/source_graph.h"
#include "platform/imaging/gdi_object.h"
#include "platform/imaging/gdiplus_session.h"
#include "platform/imaging/image_file_decode.h"

using Microsoft::WRL::ComPtr;

namespace bmppush {

namespace {

int Snapshot(const std::wstring &input, const std::wstring &output)
{
    const DWORD attributes = GetFileAttributesW(input.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        Err(L"cannot read " + input + L": " + SystemMessage(HRESULT_FROM_WIN32(GetLastError())));
        return kExitBadInput;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        Err(L"cannot read " + input + L": it is a folder; snapshot takes one image file");
        return kExitBadInput;
    }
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
    if (argc != 2) {
        Err(L"snapshot takes two files: the image to read and the .bmp to write");
        return UsageError(L"snapshot");
    }
    return Snapshot(argv[0], argv[1]);
}

}  // namespace bmppush
