// A camera read through Media Foundation's source reader, in process, as an
// application would: created by its media-source class id, activated, read in NV12 at
// 1920 x 1080 for FRAMES frames. Writes one line per frame in ffmpeg's framecrc layout
// (stream, stamp, stamp, duration, size, adler32), stamps in 100-ns units, so
// bench/camera_formats_bench.sh reads it as it reads ffmpeg's. Not a test.
//
//   mf_source_bench.exe {CLSID} FRAMES OUT-FILE
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <wrl/client.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

// Adler-32 as zlib defines it: a is 1 plus the sum of the bytes, b the sum of every value a took,
// both modulo 65521. The single byte 0x01 gives a = 2 and b = 2, so 0x00020002; empty input gives
// 1.
uint32_t Adler32(const BYTE *data, size_t size)
{
    uint32_t a = 1, b = 0;
    while (size) {
        // 5552 is the longest run for which b still fits in 32 bits with every byte 255, so the
        // costly modulo can wait until the end of a block. A larger block could overflow and
        // change the checksum.
        const size_t block = size < 5552 ? size : 5552;
        for (size_t i = 0; i < block; ++i) {
            a += data[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        data += block;
        size -= block;
    }
    return (b << 16) | a;
}

// Returns 1 so that a caller can return it or keep it as the exit status; wrong arguments end with
// 2 instead.
int Fail(const char *what, HRESULT hr)
{
    std::fprintf(stderr, "mf_source_bench: %s: 0x%08lX\n", what, static_cast<unsigned long>(hr));
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4)
        return std::fprintf(stderr, "usage: mf_source_bench {CLSID} FRAMES OUT-FILE\n"), 2;
    CLSID clsid;
    if (FAILED(CLSIDFromString(argv[1], &clsid)))
        return std::fprintf(stderr, "mf_source_bench: not a class id\n"), 2;
    const long frames = std::wcstol(argv[2], nullptr, 10);
    FILE *out = _wfopen(argv[3], L"w");
    // wcstol gives 0 for text without leading digits, so the test for a positive count also
    // rejects that.
    if (frames <= 0 || !out)
        return std::fprintf(stderr, "mf_source_bench: bad frame count or output\n"), 2;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr))
        hr = MFStartup(MF_VERSION, MFSTARTUP_LITE);
    if (FAILED(hr))
        return Fail("start-up", hr);
    int status = 0;
    {
        // The inner scope releases these pointers before MFShutdown and CoUninitialize run below.
        ComPtr<IMFActivate> activate;
        ComPtr<IMFMediaSource> source;
        ComPtr<IMFSourceReader> reader;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&activate));
        if (SUCCEEDED(hr))
            hr = activate->ActivateObject(IID_PPV_ARGS(&source));
        if (SUCCEEDED(hr))
            hr = MFCreateSourceReaderFromMediaSource(source.Get(), nullptr, reader.GetAddressOf());
        bool chosen = false;
        // Ends with a type set or with hr failed: past the last native type GetNativeMediaType
        // returns an error, which stops the loop.
        for (DWORD i = 0; SUCCEEDED(hr) && !chosen; ++i) {
            ComPtr<IMFMediaType> type;
            hr = reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, i, type.GetAddressOf());
            GUID subtype = GUID_NULL;
            UINT32 w = 0, h = 0;
            // A type lacking either attribute is passed over without touching hr, so the search
            // goes on.
            if (SUCCEEDED(hr) && SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) && subtype == MFVideoFormat_NV12 &&
                SUCCEEDED(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h)) && w == 1920 && h == 1080) {
                hr = reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.Get());
                chosen = SUCCEEDED(hr);
            }
        }
        // hr may also come from the creation steps above, which skip the loop; the printed code
        // tells them apart.
        if (FAILED(hr))
            status = Fail("no NV12 1920x1080 type", hr);
        for (long n = 0; status == 0 && n < frames;) {
            DWORD index = 0, flags = 0;
            LONGLONG time = 0;
            ComPtr<IMFSample> sample;
            hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &index, &flags, &time,
                                    sample.GetAddressOf());
            if (FAILED(hr) || (flags & MF_SOURCE_READERF_ERROR)) {
                status = Fail("read", hr);
                break;
            }
            // A read can succeed without a sample, as for a stream tick; it is not counted as a
            // frame.
            if (!sample)
                continue;
            ComPtr<IMFMediaBuffer> buffer;
            BYTE *data = nullptr;
            DWORD length = 0;
            if (SUCCEEDED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf())) &&
                SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
                // The duration is a constant, not measured: 166667 units are about 16.67 ms. The
                // checksum has to be taken before Unlock, while data is still valid.
                std::fprintf(out, "0, %lld, %lld, 166667, %lu, 0x%08x\n", static_cast<long long>(time),
                             static_cast<long long>(time), static_cast<unsigned long>(length), Adler32(data, length));
                buffer->Unlock();
            }
            ++n;
        }
        // activate is null when CoCreateInstance failed.
        if (activate)
            activate->ShutdownObject();
    }
    std::fclose(out);
    MFShutdown();
    CoUninitialize();
    return status;
}
