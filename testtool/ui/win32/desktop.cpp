// The desktop on the Windows API: the browser through the shell, the speaker, calls from the
// event loop (thread timers, which every modal loop dispatches), pictures of a window (GDI+), the
// command line in UTF-16.
#include "ui/win32/win32_internal.h"

#include <objidl.h>
// objidl.h first: GDI+ needs its property ids.
#include <gdiplus.h>
#include <shellapi.h>

#include <cstdio>
#include <map>

namespace ui::detail {
namespace {

// Defers functions to the thread's event loop, saves a window's picture to a file, and wraps a few
// shell, sound and command-line services. A deferred call goes from PostCall through CallFromLoop
// into the map held here, keyed by the id of its timer. RunPendingCall takes it out again when the
// loop dispatches that timer, so a thread that dispatches no messages does not run its calls. The
// other functions share no state with each other.
std::map<UINT_PTR, std::function<void()>>& PendingCalls() {
    static std::map<UINT_PTR, std::function<void()>> calls;
    return calls;
}

void CALLBACK RunPendingCall(HWND, UINT, UINT_PTR timer, DWORD) {
    // Windows timers repeat until killed; this one has to fire once.
    KillTimer(nullptr, timer);
    auto& calls = PendingCalls();
    const auto it = calls.find(timer);
    if (it == calls.end()) {
        return;
    }
    // Moved out and erased before it runs, because the call may queue further calls or open a
    // modal loop, and both can change the map while it is still running.
    const std::function<void()> call = std::move(it->second);
    calls.erase(it);
    call();
}

}  // namespace

void CallFromLoop(UINT delayMs, std::function<void()> call) {
    // With no window the system picks the timer id, which becomes the key. A delay of 0 is raised
    // to USER_TIMER_MINIMUM, 10 ms. The entry can be stored after the timer starts, since the
    // timer fires only when this thread dispatches messages. If no timer can be made, the call is
    // dropped.
    const UINT_PTR timer =
        SetTimer(nullptr, 0, std::max<UINT>(delayMs, USER_TIMER_MINIMUM), RunPendingCall);
    if (timer != 0) {
        PendingCalls()[timer] = std::move(call);
    }
}

}  // namespace ui::detail

namespace ui {

bool OpenWebAddress(const std::string& address) {
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(detail::CurrentOwner(), L"open",
                                                                detail::Wide(address).c_str(),
                                                                nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success by a value above 32; a missing file, for example, gives 2.
    return result > 32;
}

void Beep(unsigned frequency, unsigned milliseconds) {
    // The global Beep waits until the tone ends and refuses frequencies outside 37 to 32767 Hz;
    // the system's message sound then stands in.
    if (!::Beep(frequency, milliseconds)) {
        MessageBeep(MB_OK);
    }
}

void PostCall(std::chrono::milliseconds delay, std::function<void()> call) {
    detail::CallFromLoop(static_cast<UINT>(std::max<std::int64_t>(delay.count(), 0)),
                         std::move(call));
}

bool SaveWindowPicture(CWnd& window, const std::string& path, std::string& error) {
    const HWND handle = window.GetSafeHwnd();
    RECT area{};
    if (handle == nullptr || !GetWindowRect(handle, &area)) {
        error = path + ": there is no window";
        return false;
    }
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    // The window as the screen shows it, frame and title included.
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    // Repaints the window and its children at once, so that the copy below does not pick up stale
    // content.
    RedrawWindow(handle, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top,
                               SRCCOPY | CAPTUREBLT) != FALSE;
    // GDI+ must not be given a bitmap that is still selected into a device context, so it is taken
    // out before the picture is built from it.
    SelectObject(memory, previous);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    // The format follows the file name: "shot.PNG" gives "png" and so image/png. A name without a
    // dot gives an empty extension, no type, and an error.
    const std::size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : extension) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    const wchar_t* mime = extension == "png"                          ? L"image/png"
                          : extension == "bmp"                        ? L"image/bmp"
                          : extension == "jpg" || extension == "jpeg" ? L"image/jpeg"
                                                                      : nullptr;
    bool saved = false;
    std::string why = copied ? "the picture format is not known by the file's name"
                             : "the screen could not be read";
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput startup;
    if (copied && mime != nullptr &&
        Gdiplus::GdiplusStartup(&token, &startup, nullptr) == Gdiplus::Ok) {
        UINT count = 0;
        UINT size = 0;
        Gdiplus::GetImageEncodersSize(&count, &size);
        // The size is in bytes and exceeds count times the structure, because the strings the
        // entries point to lie behind them. The chosen encoder points into this buffer, so it must
        // live until Save is done.
        std::vector<unsigned char> buffer(size);
        auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
        const CLSID* encoder = nullptr;
        if (size > 0 && Gdiplus::GetImageEncoders(count, size, encoders) == Gdiplus::Ok) {
            for (UINT i = 0; i < count; ++i) {
                if (lstrcmpiW(encoders[i].MimeType, mime) == 0) {
                    encoder = &encoders[i].Clsid;
                }
            }
        }
        {
            // The inner block destroys the picture before GdiplusShutdown; GDI+ objects must not
            // outlive it.
            Gdiplus::Bitmap picture(bitmap, nullptr);
            if (encoder == nullptr) {
                why = "the system has no encoder for this picture format";
            } else if (picture.Save(detail::Wide(path).c_str(), encoder, nullptr) == Gdiplus::Ok) {
                saved = true;
            } else {
                why = "the picture could not be written";
            }
        }
        Gdiplus::GdiplusShutdown(token);
    }
    DeleteObject(bitmap);
    if (!saved) {
        error = path + ": " + why;
    }
    return saved;
}

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
    // A program of the windows subsystem started from a console writes to that console.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    // A valid handle, such as output redirected to a file, is left as it is.
    if ((output == nullptr || output == INVALID_HANDLE_VALUE) &&
        AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
    std::vector<std::string> arguments;
    int count = 0;
    // Taken from the system instead of argv, whose narrow strings lose characters outside the code
    // page. The program's name stays the first entry, as in argv, which serves only if the split
    // fails.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        for (int i = 0; i < argc; ++i) {
            arguments.emplace_back(argv[i]);
        }
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        arguments.push_back(detail::Narrow(wide[i]));
    }
    // CommandLineToArgvW returns a single block, so one LocalFree releases the array and its
    // strings.
    LocalFree(wide);
    return arguments;
}

}  // namespace ui
