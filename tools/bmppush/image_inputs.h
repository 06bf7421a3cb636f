#pragma once
// The inputs of play and camera add: files and folders expanded and every image
// checked, so the user hears why one is left out (the filter itself skips such files
// silently).
#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class GdiplusSession;

namespace bmppush {

// Expands the inputs (a folder one level: its files named as images, not hidden, in
// name order; anything else is taken as a file) and checks every file. The frame
// size is the first usable image's unless wantWidth x wantHeight is given; anySize
// keeps images of another size (a camera scales them). With progress, a list of more
// than kProgressFiles files says on stderr how many it checks, how far it is (at most
// once a second) and how many were usable. Returns an exit code.
constexpr size_t kProgressFiles = 20;
int CheckImages(const std::vector<std::wstring> &inputs, UINT wantWidth, UINT wantHeight,
                std::vector<std::wstring> *files, UINT *width, UINT *height, int *skipped, bool anySize = false,
                bool progress = false);

// play's check, which does not hold the graph back: before Run() only the files up to
// the first usable image (it sets the frame size) are checked; the rest are checked on
// a thread of this object while the graph plays. That is safe because the filter
// passes over a file that does not decode or does not fit by itself; the check only
// tells the user about it and counts the frames to expect.
//
// Threads: one thread (the command's) calls every method; the checking thread shares
// with it only the fields under m_lock (the messages, the counts, done, cancel). The
// destructor cancels the check and joins the thread.
class LazyImageCheck {
public:
    LazyImageCheck();
    ~LazyImageCheck();
    LazyImageCheck(const LazyImageCheck &) = delete;
    LazyImageCheck &operator=(const LazyImageCheck &) = delete;

    // Expands the inputs and checks them up to the first usable image, printing why
    // each one before it is skipped. Returns an exit code: kExitBadInput when no input
    // is usable (then every input has been checked and reported).
    int CheckFirst(const std::vector<std::wstring> &inputs);
    // The list for the filter: the first usable image and every file after it,
    // checked or not. Valid after CheckFirst succeeded.
    const std::vector<std::wstring> &Files() const { return m_files; }
    UINT Width() const { return m_width; }
    UINT Height() const { return m_height; }

    // Checks the files after the first usable one on a thread; false if the thread
    // cannot start (then they are checked here, at once).
    bool StartRest();
    // Whether the check has reached the end of the list.
    bool Done();
    // Waits until the check has reached the end of the list.
    void WaitDone();
    // The skip messages found since the last call, in list order.
    std::vector<std::wstring> TakeMessages();
    // Files found usable, counting those not yet checked: exact once Done().
    size_t Usable();
    int Skipped();
    // When the check reached the end, on the Milliseconds() clock; negative before.
    double DoneAt();

private:
    void CheckRest();

    std::vector<std::wstring> m_files;
    UINT m_width = 0, m_height = 0;
    std::unique_ptr<GdiplusSession> m_gdiplus;  // the checking thread's once it runs
    std::thread m_thread;

    std::mutex m_lock;
    std::condition_variable m_doneChanged;
    std::vector<std::wstring> m_messages;
    size_t m_unfit = 0;  // files after the first found unusable
    int m_skipped = 0;   // all skipped inputs, those before the first usable one too
    bool m_done = false;
    bool m_cancel = false;
    double m_doneAt = -1;
};

}  // namespace bmppush
