#pragma once
// Pieces every host of the filter needs to wire a graph: finding a pin, the stock
// filters' class ids, a Sample Grabber set up for one subtype, and taking a graph
// apart so nothing of it outlives its owner.
#include <windows.h>
#include <dshow.h>
#include <qedit.h>
#include <wrl/client.h>

// mingw-w64 has no __uuidof for this one; ComPtr::As needs it.
__CRT_UUID_DECL(IMediaEventEx, 0x56a868c0, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70)

// The qedit filters (mingw-w64 declares their interfaces but not their class ids).
extern const CLSID kClsidSampleGrabber;
extern const CLSID kClsidNullRenderer;

enum class PinWanted { Any, Unconnected };

// The filter's first pin of that direction (and, if asked, with no peer yet), or null.
Microsoft::WRL::ComPtr<IPin> FirstPin(IBaseFilter *filter, PIN_DIRECTION direction,
                                      PinWanted wanted = PinWanted::Any);

// A Sample Grabber that takes video of this subtype (major type and subtype only)
// and, when callback is given, hands it every sample.
HRESULT CreateSampleGrabber(const GUID &subtype, ISampleGrabberCB *callback, IBaseFilter **filter);

// Removes every filter from the graph (stop it first), which breaks the references
// between the filters and the graph manager.
void RemoveAllFilters(IFilterGraph *graph);
