// What the Windows test programs run under wine share: checks that count failures, UTF-8 texts,
// and the emulator's console (its standard input a FIFO, its standard output a file) reached
// through wine's Z: drive.
#ifndef VARNOK_WINTEST_WINE_HARNESS_H
#define VARNOK_WINTEST_WINE_HARNESS_H

#ifndef UNICODE
#define UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "varnok_text_win32.h"

namespace wine_harness {

inline int g_failures = 0;

// Counts a failure, and says where and what when `ok` is false. Returns `ok`.
inline bool Check(bool ok, int line, const char* format, ...)
    __attribute__((format(gnu_printf, 3, 4)));
inline bool Check(bool ok, int line, const char* format, ...) {
    if (!ok) {
        ++g_failures;
        std::fprintf(stderr, "FAILED (line %d): ", line);
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(stderr, format, arguments);
        va_end(arguments);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    return ok;
}

#define CHECK(condition, ...) ::wine_harness::Check((condition), __LINE__, __VA_ARGS__)

using varnok::text::Narrow;
using varnok::text::Wide;

// Polls `done` every 5 ms until it holds or `limit` has passed; returns whether it held.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The emulator's console: lines go to its standard input, and a command counts as taken once its
// answer has appeared on its standard output after the command was written.
class EmulatorConsole {
public:
    EmulatorConsole(std::wstring input, std::wstring output)
        : m_input(std::move(input)), m_output(std::move(output)) {}

    // Writes `command` and waits (up to 20 s) until the emulator's output shows `answer`.
    bool Say(const std::string& command, const std::string& answer) {
        const std::size_t before = Output().size();
        const HANDLE pipe =
            CreateFileW(m_input.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "cannot open the emulator's console input: error %lu\n",
                         GetLastError());
            return false;
        }
        const std::string line = command + "\n";
        DWORD written = 0;
        const bool sent =
            WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
            written == line.size();
        CloseHandle(pipe);
        if (!sent) {
            return false;
        }
        return WaitFor([&] { return Output().find(answer, before) != std::string::npos; },
                       std::chrono::seconds(20));
    }

    std::string Output() const {
        const HANDLE file =
            CreateFileW(m_output.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return {};
        }
        std::string text;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            text.append(buffer, got);
        }
        CloseHandle(file);
        return text;
    }

private:
    std::wstring m_input;
    std::wstring m_output;
};

}  // namespace wine_harness

#endif
