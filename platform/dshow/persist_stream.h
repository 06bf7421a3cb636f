#pragma once
// CPersistStream: IPersistStream that stores a version number as 12 UTF-16
// characters ("%011d ") followed by whatever the derived class writes.
// It has no IUnknown of its own; the object it is mixed into supplies one.
#include <windows.h>
#include <objidl.h>

class CPersistStream : public IPersistStream {
public:
    CPersistStream(IUnknown *punk, HRESULT *phr);
    virtual ~CPersistStream();

    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream *pStm) override;
    STDMETHODIMP Save(IStream *pStm, BOOL fClearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER *pcbSize) override;

    HRESULT SetDirty(BOOL fDirty);

protected:
    virtual HRESULT WriteToStream(IStream *) { return S_OK; }
    virtual HRESULT ReadFromStream(IStream *) { return S_OK; }
    // Bytes the derived data takes at most, beyond the version text.
    virtual int SizeMax() { return 0; }
    virtual DWORD GetSoftwareVersion() { return 0; }

    DWORD mPS_dwFileVersion;
    BOOL mPS_fDirty;
};

// The version text: a decimal number in 11 characters and a space.
HRESULT WriteInt(IStream *pIStream, int n);
// Reads an optional minus and decimal digits up to a space, tab, CR, LF, NUL or
// the end of the stream; anything else is VFW_E_INVALID_FILE_FORMAT.
int ReadInt(IStream *pIStream, HRESULT &hr);
