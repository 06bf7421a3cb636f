#include "tools/stream_sink/stream_sink.h"

#include <wrl/client.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "hostkit/graph_parts.h"
#include "tools/stream_sink/foreign_sink_base.h"

using Microsoft::WRL::ComPtr;

// {BC4AAEF1-0A34-4922-AE20-6696AADDD535}
const CLSID kClsidStreamSink = {0xbc4aaef1, 0x0a34, 0x4922, {0xae, 0x20, 0x66, 0x96, 0xaa, 0xdd, 0xd5, 0x35}};

namespace {

class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    void Reset(HANDLE handle)
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
        m_handle = handle;
    }
    HANDLE Get() const { return m_handle; }
    bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// The input pin: takes MEDIATYPE_Stream and offers IStream over the file.
//
// Threading: connection and state fields live in the filter and are guarded by the
// filter's state lock; the file and the stream position by the file lock. The two
// locks are never held together. The mux calls IStream and Receive on its own
// threads, the graph calls IPin on its control thread.
class CStreamSinkPin final : public ForeignSinkPin, public IStream {
public:
    explicit CStreamSinkPin(ForeignSinkFilter *filter) : ForeignSinkPin(filter) {}

    HRESULT Open(LPCWSTR path);

    // IUnknown, for IStream too: one object, the pin
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return ForeignSinkPin::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return ForeignSinkPin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return ForeignSinkPin::Release(); }

    // IPin
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *pmt) override;

    // IMemInputPin
    STDMETHODIMP Receive(IMediaSample *pSample) override;

    // ISequentialStream, IStream
    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override;
    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override { return S_OK; }  // direct mode: nothing to revert
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG *pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream **ppstm) override;

private:
    void *OtherInterface(REFIID riid) override
    {
        return riid == IID_IStream || riid == IID_ISequentialStream ? static_cast<IStream *>(this) : nullptr;
    }

    // Caller holds m_fileLock.
    HRESULT WriteAt(ULONGLONG offset, const void *data, ULONG length, ULONG *written);
    HRESULT FileSize(ULONGLONG *size);

    std::mutex m_fileLock;
    FileHandle m_file;
    std::wstring m_path;
    ULONGLONG m_position = 0;
};

class CStreamSink final : public ForeignSinkFilter {
public:
    CStreamSink() : ForeignSinkFilter(kClsidStreamSink, &m_pin), m_pin(this) {}

    HRESULT Open(LPCWSTR path) { return m_pin.Open(path); }

private:
    CStreamSinkPin m_pin;
};

// ---- Pin ----

HRESULT CStreamSinkPin::Open(LPCWSTR path)
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    m_file.Reset(file);
    m_path = path;
    m_position = 0;
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::QueryAccept(const AM_MEDIA_TYPE *pmt)
{
    if (!pmt)
        return E_POINTER;
    return pmt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

STDMETHODIMP CStreamSinkPin::Receive(IMediaSample *pSample)
{
    if (!pSample)
        return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(StateLock());
        if (!ConnectedLocked())
            return VFW_E_NOT_CONNECTED;
        if (FlushingLocked())
            return S_FALSE;
        // No state check: a multiplexer may still write while it stops, after us.
    }
    BYTE *data = nullptr;
    HRESULT hr = pSample->GetPointer(&data);
    if (FAILED(hr))
        return hr;
    const long length = pSample->GetActualDataLength();
    if (length <= 0)
        return S_OK;
    std::lock_guard<std::mutex> lock(m_fileLock);
    // Byte-stream samples carry their file offset as the start time.
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(pSample->GetTime(&start, &stop)) && start >= 0)
        return WriteAt(static_cast<ULONGLONG>(start), data, static_cast<ULONG>(length), nullptr);
    ULONG written = 0;
    hr = WriteAt(m_position, data, static_cast<ULONG>(length), &written);
    m_position += written;
    return hr;
}

HRESULT CStreamSinkPin::WriteAt(ULONGLONG offset, const void *data, ULONG length, ULONG *written)
{
    if (written)
        *written = 0;
    if (!m_file.IsValid())
        return E_UNEXPECTED;
    LARGE_INTEGER where;
    where.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_file.Get(), where, nullptr, FILE_BEGIN))
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD done = 0;
    if (!WriteFile(m_file.Get(), data, length, &done, nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
    if (written)
        *written = done;
    return done == length ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT CStreamSinkPin::FileSize(ULONGLONG *size)
{
    LARGE_INTEGER length;
    if (!m_file.IsValid())
        return E_UNEXPECTED;
    if (!GetFileSizeEx(m_file.Get(), &length))
        return HRESULT_FROM_WIN32(GetLastError());
    *size = static_cast<ULONGLONG>(length.QuadPart);
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::Read(void *pv, ULONG cb, ULONG *pcbRead)
{
    if (pcbRead)
        *pcbRead = 0;
    if (!pv)
        return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(m_fileLock);
    if (!m_file.IsValid())
        return E_UNEXPECTED;
    LARGE_INTEGER where;
    where.QuadPart = static_cast<LONGLONG>(m_position);
    if (!SetFilePointerEx(m_file.Get(), where, nullptr, FILE_BEGIN))
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD done = 0;
    if (!ReadFile(m_file.Get(), pv, cb, &done, nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
    m_position += done;
    if (pcbRead)
        *pcbRead = done;
    return done == cb ? S_OK : S_FALSE;
}

STDMETHODIMP CStreamSinkPin::Write(const void *pv, ULONG cb, ULONG *pcbWritten)
{
    if (pcbWritten)
        *pcbWritten = 0;
    if (!pv)
        return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(m_fileLock);
    ULONG written = 0;
    const HRESULT hr = WriteAt(m_position, pv, cb, &written);
    m_position += written;
    if (pcbWritten)
        *pcbWritten = written;
    return hr;
}

STDMETHODIMP CStreamSinkPin::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition)
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    LONGLONG base = 0;
    switch (dwOrigin) {
    case STREAM_SEEK_SET:
        break;
    case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(m_position);
        break;
    case STREAM_SEEK_END: {
        ULONGLONG size = 0;
        const HRESULT hr = FileSize(&size);
        if (FAILED(hr))
            return hr;
        base = static_cast<LONGLONG>(size);
        break;
    }
    default:
        return STG_E_INVALIDFUNCTION;
    }
    if (dlibMove.QuadPart > 0 && base > MAXLONGLONG - dlibMove.QuadPart)
        return STG_E_INVALIDFUNCTION;
    const LONGLONG target = base + dlibMove.QuadPart;
    if (target < 0)
        return STG_E_INVALIDFUNCTION;
    m_position = static_cast<ULONGLONG>(target);
    if (plibNewPosition)
        plibNewPosition->QuadPart = m_position;
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::SetSize(ULARGE_INTEGER libNewSize)
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    if (!m_file.IsValid())
        return E_UNEXPECTED;
    LARGE_INTEGER where;
    where.QuadPart = static_cast<LONGLONG>(libNewSize.QuadPart);
    if (where.QuadPart < 0)
        return STG_E_INVALIDFUNCTION;
    if (!SetFilePointerEx(m_file.Get(), where, nullptr, FILE_BEGIN) || !SetEndOfFile(m_file.Get()))
        return STG_E_MEDIUMFULL;
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::Commit(DWORD)
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    if (!m_file.IsValid())
        return E_UNEXPECTED;
    return FlushFileBuffers(m_file.Get()) ? S_OK : STG_E_MEDIUMFULL;
}

STDMETHODIMP CStreamSinkPin::Stat(STATSTG *pstatstg, DWORD grfStatFlag)
{
    if (!pstatstg)
        return STG_E_INVALIDPOINTER;
    std::memset(pstatstg, 0, sizeof(*pstatstg));
    std::lock_guard<std::mutex> lock(m_fileLock);
    ULONGLONG size = 0;
    const HRESULT hr = FileSize(&size);
    if (FAILED(hr))
        return hr;
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = size;
    pstatstg->grfMode = STGM_READWRITE;
    if (!(grfStatFlag & STATFLAG_NONAME)) {
        const size_t bytes = (m_path.size() + 1) * sizeof(WCHAR);
        pstatstg->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!pstatstg->pwcsName)
            return E_OUTOFMEMORY;
        std::memcpy(pstatstg->pwcsName, m_path.c_str(), bytes);
    }
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::Clone(IStream **ppstm)
{
    if (!ppstm)
        return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    return E_NOTIMPL;
}

}  // namespace

HRESULT CreateStreamSink(LPCWSTR path, IBaseFilter **ppSink)
{
    if (!ppSink)
        return E_POINTER;
    *ppSink = nullptr;
    if (!path)
        return E_POINTER;
    // Born with no references; the ComPtr takes the first (mingw-w64's
    // ComPtr::Attach adds one too, unlike Microsoft's, so it is not used).
    ComPtr<CStreamSink> sink(new (std::nothrow) CStreamSink);
    if (!sink)
        return E_OUTOFMEMORY;
    const HRESULT hr = sink->Open(path);
    if (FAILED(hr))
        return hr;
    *ppSink = sink.Detach();
    return S_OK;
}

HRESULT BuildAviFileGraph(IGraphBuilder *pGraph, IPin *pSourcePin, LPCWSTR path, IBaseFilter **ppMux,
                          IBaseFilter **ppSink)
{
    if (ppMux)
        *ppMux = nullptr;
    if (ppSink)
        *ppSink = nullptr;
    if (!pGraph || !pSourcePin || !path)
        return E_POINTER;

    ComPtr<IBaseFilter> mux;
    HRESULT hr = CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void **>(mux.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    // The mux writes nothing in its other interleaving modes.
    ComPtr<IConfigInterleaving> interleaving;
    hr = mux->QueryInterface(IID_IConfigInterleaving, reinterpret_cast<void **>(interleaving.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    hr = interleaving->put_Mode(INTERLEAVE_FULL);
    if (FAILED(hr))
        return hr;

    ComPtr<IBaseFilter> sink;
    hr = CreateStreamSink(path, &sink);
    if (FAILED(hr))
        return hr;

    hr = pGraph->AddFilter(mux.Get(), L"AVI Mux");
    if (FAILED(hr))
        return hr;
    hr = pGraph->AddFilter(sink.Get(), L"Stream sink");
    if (FAILED(hr)) {
        pGraph->RemoveFilter(mux.Get());
        return hr;
    }

    ComPtr<IPin> muxOut = FirstPin(mux.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> sinkIn = FirstPin(sink.Get(), PINDIR_INPUT);
    hr = muxOut && sinkIn ? pGraph->ConnectDirect(muxOut.Get(), sinkIn.Get(), nullptr) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        ComPtr<IPin> muxIn = FirstPin(mux.Get(), PINDIR_INPUT, PinWanted::Unconnected);
        hr = muxIn ? pGraph->ConnectDirect(pSourcePin, muxIn.Get(), nullptr) : E_UNEXPECTED;
    }
    if (FAILED(hr)) {
        pGraph->RemoveFilter(sink.Get());
        pGraph->RemoveFilter(mux.Get());
        return hr;
    }
    if (ppMux)
        *ppMux = mux.Detach();
    if (ppSink)
        *ppSink = sink.Detach();
    return S_OK;
}
