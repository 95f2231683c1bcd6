/*
 * Creates a pseudo-terminal and moves bytes through its master side, with one descriptor shared by
 * all methods. When creation fails or after HangUp it is -1: Write then returns false, and Read
 * waits out its timeout and returns nothing.
 */
#include "module_end.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

ModuleEnd::ModuleEnd() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        return;
    }
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return;
    }
    m_master = master;
    m_device = name;
}

ModuleEnd::~ModuleEnd() {
    HangUp();
}

bool ModuleEnd::Write(const Bytes& bytes) {
    std::size_t done = 0;
    // A write may take only part of the bytes, so the loop goes on from `done`.
    while (done < bytes.size()) {
        const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Bytes ModuleEnd::Read(std::size_t count, std::chrono::milliseconds timeout) {
    Bytes bytes;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd entry{m_master, POLLIN, 0};
        // Clamped at 0 because a negative timeout makes poll wait without limit; 0 still picks up
        // bytes already there.
        const int ready = poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || !(entry.revents & POLLIN)) {
            break;
        }
        uint8_t chunk[512];
        // Takes no more than is still wanted, leaving later bytes for the next Read.
        const ssize_t n = read(m_master, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

termios ModuleEnd::LineSettings() const {
    termios settings{};
    tcgetattr(m_master, &settings);
    return settings;
}

void ModuleEnd::HangUp() {
    if (m_master >= 0) {
        close(m_master);
        // Keeps the destructor from closing the descriptor a second time.
        m_master = -1;
    }
}
