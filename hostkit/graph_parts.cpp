#include "hostkit/graph_parts.h"

#include <vector>

using Microsoft::WRL::ComPtr;

const CLSID kClsidSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kClsidNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

ComPtr<IPin> FirstPin(IBaseFilter *filter, PIN_DIRECTION direction, PinWanted wanted)
{
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(&pins)))
        return nullptr;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION found;
        if (FAILED(pin->QueryDirection(&found)) || found != direction)
            continue;
        if (wanted == PinWanted::Unconnected) {
            ComPtr<IPin> peer;
            if (pin->ConnectedTo(&peer) == S_OK)
                continue;
        }
        return pin;
    }
    return nullptr;
}

HRESULT CreateSampleGrabber(const GUID &subtype, ISampleGrabberCB *callback, IBaseFilter **filter)
{
    ComPtr<IBaseFilter> grabberFilter;
    HRESULT hr = CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&grabberFilter));
    ComPtr<ISampleGrabber> grabber;
    if (SUCCEEDED(hr))
        hr = grabberFilter.As(&grabber);
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = subtype;
    if (SUCCEEDED(hr))
        hr = grabber->SetMediaType(&mt);
    if (SUCCEEDED(hr) && callback)
        hr = grabber->SetCallback(callback, 0);
    if (SUCCEEDED(hr))
        *filter = grabberFilter.Detach();
    return hr;
}

void RemoveAllFilters(IFilterGraph *graph)
{
    if (!graph)
        return;
    // Listed first: removing a filter while enumerating would invalidate the enumerator.
    std::vector<ComPtr<IBaseFilter>> all;
    ComPtr<IEnumFilters> filters;
    if (SUCCEEDED(graph->EnumFilters(&filters))) {
        ComPtr<IBaseFilter> filter;
        while (filters->Next(1, filter.ReleaseAndGetAddressOf(), nullptr) == S_OK)
            all.push_back(filter);
    }
    for (auto &filter : all)
        graph->RemoveFilter(filter.Get());
}
