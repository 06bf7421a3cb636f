#include "tools/bmppush/help.h"

#include "tools/bmppush/console.h"

namespace bmppush {

namespace {

struct CommandHelp {
    const wchar_t *name;     // as typed after "bmppush"
    const wchar_t *summary;  // one line: what it does
};

// The order of the full help and of the README's synopsis.
const CommandHelp kCommands[] = {
    {L"play", L"plays image files through the filter into an AVI file or a Null Renderer"},
    {L"push", L"draws frames with GDI and pushes each bitmap into the filter, as an application does"},
    {L"snapshot", L"saves the filter's 8-bit gray snapshot of an image as a .bmp with a gray palette"},
    {L"camera add", L"makes a named camera of pictures, listed by capture applications of both widths"},
    {L"camera list", L"one line per camera: name, size, rate, preferred format, fit, pictures (seconds\n"
     L"each, and those missing or unreadable), media-source class"},
    {L"camera remove", L"takes a camera away: new hosts no longer list it; says how many still have it open"},
    {L"camera push", L"feeds numbered frames into a camera that a capture application has open"},
    {L"which", L"prints the module file that COM loads for the filter in a host of this width"},
    {L"help", L"this text; bmppush COMMAND --help gives one command's"},
};

// One row per option or operand. `usage` is its part of the synopsis (empty: it shares
// the part of the row above); `text` says what it does, its range and its default.
// Adding an option is adding its row here.
struct OptionHelp {
    const wchar_t *command;
    const wchar_t *usage;
    const wchar_t *option;
    const wchar_t *text;
};

const OptionHelp kOptions[] = {
    {L"play", L"[--fps F | --frame-length UNITS]", L"--fps F", L"frames a second, 0.01 to 10000000 (default 25)"},
    {L"play", L"", L"--frame-length UNITS", L"the frame length in 100-ns units instead, 1 or more (default 400000)"},
    {L"play", L"[--loop-count N]", L"--loop-count N", L"plays the list N times over, 1 to 100000 (default 1)"},
    {L"play", L"[--seconds-per-picture S]", L"--seconds-per-picture S",
     L"shows each picture for S seconds, 0.01 to 86400: the filter repeats it\n"
     L"round(S / frame length) frames, at least 1 (default: one frame each)"},
    {L"play", L"[--gray]", L"--gray", L"8-bit gray frames instead of 24-bit RGB"},
    {L"play", L"[--timing]", L"--timing", L"adds a line of run times in ms (see \"--timing\" below)"},
    {L"play", L"[-o OUT.avi | --null]", L"-o, --output OUT.avi", L"writes the frames into an AVI file (replaced if it exists)"},
    {L"play", L"", L"--null", L"sends them to a Null Renderer instead; one of -o and --null is needed"},
    {L"play", L"FILES-OR-FOLDERS...", L"FILES-OR-FOLDERS",
     L"image files (BMP, PNG, JPEG, GIF, TIFF); a folder gives its image files,\n"
     L"one level deep, in name order; the first usable image sets the frame size"},

    {L"push", L"--count N", L"--count N", L"frames to draw and push, 1 to 10000000 (needed)"},
    {L"push", L"[--size WxH]", L"--size WxH", L"frame size, 1x1 to 8192x8192 (default 320x240)"},
    {L"push", L"[--fps F]", L"--fps F", L"frames a second, 0.01 to 10000000 (default 25)"},
    {L"push", L"[--timing]", L"--timing", L"adds a line of run times in ms (see \"--timing\" below)"},
    {L"push", L"[-o OUT.avi | --null]", L"-o, --output OUT.avi", L"writes the frames into an AVI file (replaced if it exists)"},
    {L"push", L"", L"--null", L"sends them to a Null Renderer instead; one of -o and --null is needed"},

    {L"snapshot", L"IN-IMAGE", L"IN-IMAGE", L"an image file GDI+ decodes (BMP, PNG, JPEG, GIF, TIFF)"},
    {L"snapshot", L"OUT.bmp", L"OUT.bmp", L"the 8-bit gray .bmp to write (replaced if it exists)"},

    {L"camera add", L"NAME", L"NAME",
     L"the camera's name, 1 to 256 UTF-16 units, any language; names match\n"
     L"without regard to case (each character's simple lower case)"},
    {L"camera add", L"[--size WxH]", L"--size WxH", L"frame size, 1x1 to 8192x8192 (default: the first usable picture's)"},
    {L"camera add", L"[--fps F]", L"--fps F", L"its default rate, 0.01 to 10000000 frames a second (default 25)"},
    {L"camera add", L"[--seconds-per-picture S]", L"--seconds-per-picture S",
     L"shows each picture for S seconds of stream time, 0.01 to 86400, at\n"
     L"whatever rate a host chose (default: the next picture each frame)"},
    {L"camera add", L"[--gray]", L"--gray", L"8-bit gray frames, and gray levels in the YUV formats"},
    {L"camera add", L"[--format yuy2|nv12|i420|rgb24|rgb32]", L"--format FORMAT",
     L"the format offered first: yuy2, nv12, i420, rgb24 or rgb32\n"
     L"(default rgb24; with --gray y800, which applications read as gray)"},
    {L"camera add", L"[--fit letterbox|crop|stretch]", L"--fit FIT",
     L"how a picture of another size fills the frame: letterbox (whole\n"
     L"picture, black bars; the default), crop (edges cut) or stretch"},
    {L"camera add", L"[--media-foundation]", L"--media-foundation",
     L"also registers the camera with Windows 11's Frame Server (system lifetime,\n"
     L"current user), so Media Foundation applications list it; its pictures are\n"
     L"copied under %ProgramData% where the Frame Server can read them"},
    {L"camera add", L"FILES-OR-FOLDERS...", L"FILES-OR-FOLDERS",
     L"pictures as play takes them; pictures of any size are kept, to be fitted"},

    {L"camera remove", L"NAME", L"NAME", L"the camera's name, in any case"},
    {L"camera remove", L"[--media-foundation]", L"--media-foundation",
     L"also removes its Frame Server registration (for a camera added so)"},

    {L"camera push", L"NAME", L"NAME", L"the camera to feed, in any case"},
    {L"camera push", L"[--count N]", L"--count N",
     L"frames to send, 1 to 10000000 (default: until the last host closes it)"},
    {L"camera push", L"[--fps F]", L"--fps F", L"frames a second, 0.01 to 1000 (default 25)"},
    {L"camera push", L"[--size WxH]", L"--size WxH",
     L"frame size, at least 64x8, each side up to 4096, at most 3840x2160\n"
     L"pixels in all (default 640x480)"},
    {L"camera push", L"[--wait SECONDS]", L"--wait SECONDS",
     L"waits for a host to open the camera, at the start and after the last\n"
     L"one closed it, 0 to 86400 (default 0: at once)"},

    {L"help", L"[COMMAND]", L"COMMAND", L"a command above, e.g. \"camera add\"; without it, every command"},
};

// Notes shown after the commands they concern.
struct NoteHelp {
    const wchar_t *commands;  // the commands whose help shows the note, space-separated, in brackets
    const wchar_t *text;
};

const NoteHelp kNotes[] = {
    {L"[play] [push]",
     L"--timing prints, after the run: timing: frames=N total_ms= run_ms= first_ms= span_ms= fps=\n"
     L"  stop_ms= check_ms= filter_ms= graph_ms= manager_ms= before_run_ms= check_done_ms=\n"
     L"  total: the command after start-up; run: Run() to the end of the stream; first: Run() to the\n"
     L"  first frame; span: first to last frame; fps: (N - 1) / span; stop: Stop(), when the AVI index\n"
     L"  is written; check: the inputs' check before Run(); filter: making the filter; graph: building\n"
     L"  the graph (manager: of it, making the graph manager); before_run: start to Run(); check_done:\n"
     L"  start to the end of play's check of the later inputs (-1: none). A negative time: not reached."},
    {L"[camera push]",
     L"camera push stamps each frame's number (from 1) in a band of 24 black and white cells along\n"
     L"  its top, most significant bit first, and sends lossless: each reading host gets every frame."},
};

struct ExitHelp {
    int code;
    const wchar_t *text;
};

const ExitHelp kExits[] = {
    {0, L"done; every expected frame was delivered"},
    {1, L"the graph, the filter or the registry failed, or fewer frames came than expected;\n"
        L"camera push: the live feed failed (the message says how)"},
    {2, L"bad command line: unknown command or option, a value out of its range, no input,\n"
        L"both or neither of -o and --null"},
    {3, L"the filter (play, push, snapshot, which) or the camera module (camera add) is not\n"
        L"registered: regsvr32 QVX_BMPPushSrc.ax or QVX_BMPPushCam.ax"},
    {4, L"no usable image among the inputs; a snapshot input that is missing or not an image"},
    {5, L"the output cannot be written: a missing folder, a folder, no access"},
    {6, L"camera add: a camera of that name exists already; camera push: no host has the\n"
        L"camera open, or the last one closed it before --count frames were sent"},
    {7, L"camera remove: no camera of that name; camera push: another producer feeds the camera"},
    {8, L"camera push: there is no camera of that name (said at once, --wait or not)"},
    {9, L"camera add or remove --media-foundation: this Windows has no MFCreateVirtualCamera\n"
        L"(Windows 11's mfsensorgroup.dll); nothing was changed"},
};

const size_t kOptionColumn = 24;  // where an option's text starts, after two spaces of indent
const size_t kLineWidth = 100;

bool Covers(const std::wstring &topic, const wchar_t *command)
{
    const std::wstring name = command;
    return topic.empty() || name == topic || name.compare(0, topic.size() + 1, topic + L" ") == 0;
}

bool IsTopic(const std::wstring &topic)
{
    for (const CommandHelp &command : kCommands) {
        if (Covers(topic, command.name))
            return true;
    }
    return false;
}

// "bmppush NAME" and its options' usage parts, wrapped under the first part.
std::wstring Synopsis(const CommandHelp &command, const std::wstring &lead)
{
    std::wstring text = lead + L"bmppush " + command.name;
    const std::wstring indent(text.size(), L' ');
    size_t lineStart = 0;
    for (const OptionHelp &option : kOptions) {
        if (std::wstring(option.command) != command.name || !*option.usage)
            continue;
        const std::wstring part = option.usage;
        if (text.size() - lineStart + 1 + part.size() > kLineWidth) {
            text += L"\n";
            lineStart = text.size();
            text += indent;
        }
        text += L" " + part;
    }
    return text + L"\n";
}

// Text with continuation lines indented to `column`.
std::wstring Indented(const wchar_t *text, size_t column)
{
    std::wstring out;
    for (const wchar_t *p = text; *p; ++p) {
        out += *p;
        if (*p == L'\n')
            out += std::wstring(column, L' ');
    }
    return out;
}

std::wstring Synopses(const std::wstring &topic, const wchar_t *firstLead)
{
    std::wstring text;
    for (const CommandHelp &command : kCommands) {
        if (Covers(topic, command.name))
            text += Synopsis(command, text.empty() ? firstLead : L"       ");
    }
    return text;
}

std::wstring HelpText(const std::wstring &topic)
{
    std::wstring text = Synopses(topic, L"usage: ");
    for (const CommandHelp &command : kCommands) {
        if (!Covers(topic, command.name))
            continue;
        text += L"\n" + std::wstring(command.name) + L": " + command.summary + L"\n";
        for (const OptionHelp &option : kOptions) {
            if (std::wstring(option.command) != command.name)
                continue;
            std::wstring name = std::wstring(L"  ") + option.option;
            name += name.size() + 1 < kOptionColumn + 2 ? std::wstring(kOptionColumn + 2 - name.size(), L' ')
                                                         : std::wstring(L" ");
            text += name + Indented(option.text, kOptionColumn + 2) + L"\n";
        }
    }
    for (const NoteHelp &note : kNotes) {
        for (const CommandHelp &command : kCommands) {
            if (Covers(topic, command.name) &&
                std::wstring(note.commands).find(L"[" + std::wstring(command.name) + L"]") != std::wstring::npos) {
                text += L"\n" + std::wstring(note.text) + L"\n";
                break;
            }
        }
    }
    text += L"\nexit codes:\n";
    for (const ExitHelp &exit : kExits)
        text += L"  " + std::to_wstring(exit.code) + L"  " + Indented(exit.text, 5) + L"\n";
    return text;
}

}  // namespace

int Help(const std::wstring &topic)
{
    if (!IsTopic(topic)) {
        Err(L"there is no command \"" + topic + L"\"; bmppush help lists them");
        return kExitUsage;
    }
    Print(stdout, HelpText(topic));
    return kExitOk;
}

int UsageError(const std::wstring &topic)
{
    Print(stderr, Synopses(IsTopic(topic) ? topic : std::wstring(), L"usage: ") + L"(bmppush help" +
                      (topic.empty() ? std::wstring() : L" " + topic) + L" says more)\n");
    return kExitUsage;
}

bool AsksForHelp(int argc, wchar_t **argv)
{
    for (int i = 0; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--help" || arg == L"-h")
            return true;
    }
    return false;
}

}  // namespace bmppush
