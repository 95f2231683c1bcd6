// Files on Linux: a file replaced whole (QSaveFile: written beside it, synced, renamed over it),
// and a file appended to through an unbuffered descriptor.
#include <fcntl.h>
#include <unistd.h>

#include <QSaveFile>
#include <cerrno>
#include <cstring>

#include "ui/qt/qt_internal.h"

namespace ui {

bool ReplaceFile(const std::string& path, std::string_view contents, std::string& error) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    file.write(contents.data(), static_cast<qint64>(contents.size()));
    // A failed write is remembered by the file and reported here; the old file stays.
    if (!file.commit()) {
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

AppendFile::~AppendFile() {
    if (m_handle != kClosed) {
        close(static_cast<int>(m_handle));
    }
}

bool AppendFile::Open(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (m_handle != kClosed) {
        close(static_cast<int>(m_handle));
    }
    m_handle = fd;
    m_path = path;
    return true;
}

bool AppendFile::Write(std::string_view text, std::string& error) {
    if (m_handle == kClosed) {
        error = "the file is not open";
        return false;
    }
    // Unbuffered: once write has returned, the text is the system's, whatever the program does
    // next. Short writes and interrupted calls continue where they stopped.
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n =
            write(static_cast<int>(m_handle), text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = m_path + ": " + std::strerror(errno);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace ui
