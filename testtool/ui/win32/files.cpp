// Files on the Windows API: a file replaced whole (written beside it, flushed to the disk, moved
// over it), and a file appended to with every write handed to the system at once.
#include "ui/win32/win32_internal.h"

namespace ui {
namespace {

std::string Failure(const std::string& path, DWORD error) {
    return path + ": " + detail::SystemReason(error);
}

bool WriteAll(HANDLE file, std::string_view text, DWORD* error) {
    std::size_t written = 0;
    while (written < text.size()) {
        DWORD n = 0;
        const DWORD part =
            static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1u << 20));
        if (!WriteFile(file, text.data() + written, part, &n, nullptr)) {
            *error = GetLastError();
            return false;
        }
        written += n;
    }
    return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view contents, std::string& error) {
    const std::wstring target = detail::Wide(path);
    // A new file of its own beside the target, so that the move is a rename on one volume.
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(GetTickCount() + attempt) + L".tmp";
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = Failure(path, GetLastError());
        return false;
    }
    DWORD cause = 0;
    bool done = WriteAll(file, contents, &cause);
    if (done && !FlushFileBuffers(file)) {
        cause = GetLastError();
        done = false;
    }
    if (!CloseHandle(file) && done) {
        cause = GetLastError();
        done = false;
    }
    if (done && !MoveFileExW(temporary.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        cause = GetLastError();
        done = false;
    }
    if (!done) {
        DeleteFileW(temporary.c_str());
        error = Failure(path, cause);
    }
    return done;
}

AppendFile::~AppendFile() {
    if (m_handle != kClosed) {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
}

bool AppendFile::Open(const std::string& path, std::string& error) {
    // FILE_APPEND_DATA alone: every write lands at the end, whoever else writes to the file.
    const HANDLE file = CreateFileW(detail::Wide(path).c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = Failure(path, GetLastError());
        return false;
    }
    if (m_handle != kClosed) {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    m_path = path;
    return true;
}

bool AppendFile::Write(std::string_view text, std::string& error) {
    if (m_handle == kClosed) {
        error = "the file is not open";
        return false;
    }
    // No buffer of the program's own: once WriteFile has returned, the text is the system's.
    DWORD cause = 0;
    if (!WriteAll(reinterpret_cast<HANDLE>(m_handle), text, &cause)) {
        error = Failure(m_path, cause);
        return false;
    }
    return true;
}

}  // namespace ui
