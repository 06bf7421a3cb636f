#pragma once
// A small renderer for byte streams: one input pin that takes MEDIATYPE_Stream and
// offers IStream, through which a multiplexer (the AVI Mux) writes a file. It plays
// the part of somebody else's downstream filter, so it is plain COM and shares
// nothing with our base classes.
//
// The file is opened when the sink is created and stays open until the sink's final
// release: the AVI Mux writes its header and index during its own Stop, which may
// come after the sink has stopped.
#include <windows.h>
#include <dshow.h>

extern const CLSID kClsidStreamSink;

// Creates a sink writing to `path` (created, or truncated if it exists).
HRESULT CreateStreamSink(LPCWSTR path, IBaseFilter **ppSink);

// Adds an AVI Mux (full interleaving) and a stream sink writing `path` to the graph,
// and connects pSourcePin -> mux -> sink. The mux is connected to the sink first:
// connected the other way round, the mux reconnects its output later and fails.
// ppMux and ppSink, when given, receive the added filters.
HRESULT BuildAviFileGraph(IGraphBuilder *pGraph, IPin *pSourcePin, LPCWSTR path, IBaseFilter **ppMux = nullptr,
                          IBaseFilter **ppSink = nullptr);
