// Port number -> device path: the environment, then the bench program's settings file, then
// /dev/ttyS<n-1>; and the line's answer wait from the same file.
//
// The settings file is the one Qt's QSettings keeps in INI format for organisation "VARNOK" and
// application "VARNOK Test"; it is read here without Qt, and never written:
//
//   [ports]
//   COM1=/dev/ttyUSB0
//   COM2="/dev/serial/by-id/usb-Some_Adapter,port0"     quoted: the path holds a comma
//   [line]
//   answer_timeout_ms=300
//
// Read as QSettings reads it: ';' starts a comment outside quotes, a key's last line wins,
// values may be quoted and carry backslash escapes (\\ \" \n \xHHHH \ooo ...), an unquoted
// comma makes a list and a leading '@' a typed value (both refused here: a path is one text),
// "@@" stands for one '@'. Section and key names are compared as written ("ports", "COM1").
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "uart_internal.h"
#include "varnok_uart.h"

namespace varnok::uart {

namespace {

constexpr std::size_t kMaxSettingsFile = 64 * 1024;
constexpr uint16_t kLastFilePort = 9;  // the file and the default know COM1 to COM9

// The file's bytes; the library is used from one thread, so one static buffer serves.
char g_file_data[kMaxSettingsFile + 1];

enum class Lookup { kAbsent, kFound, kFailed };

bool SettingsFileName(char* name) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    int written = 0;
    if (config != nullptr && config[0] == '/') {
        written = std::snprintf(name, kPathSize, "%s/VARNOK/VARNOK Test.ini", config);
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            const passwd* user = getpwuid(getuid());
            home = user != nullptr ? user->pw_dir : nullptr;
        }
        if (home == nullptr) {
            return false;
        }
        written = std::snprintf(name, kPathSize, "%s/.config/VARNOK/VARNOK Test.ini", home);
    }
    return written > 0 && static_cast<std::size_t>(written) < kPathSize;
}

// Reads the whole file into g_file_data; kAbsent when there is none.
Lookup ReadSettingsFile(const char* name, int32_t error_code, std::size_t* size) {
    // O_NONBLOCK: a FIFO or a device by that name must not hold the caller; only a regular file
    // is read.
    const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return Lookup::kAbsent;
        }
        SetError(error_code, "settings file %s: %s", name, std::strerror(errno));
        return Lookup::kFailed;
    }
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular) {
        SetError(error_code, "settings file %s: %s", name,
                 st.st_mode == 0 ? std::strerror(errno) : "not a regular file");
        close(fd);
        return Lookup::kFailed;
    }
    std::size_t total = 0;
    while (total < sizeof g_file_data) {
        const ssize_t n = read(fd, g_file_data + total, sizeof g_file_data - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            SetError(error_code, "settings file %s: %s", name, std::strerror(errno));
            close(fd);
            return Lookup::kFailed;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    close(fd);
    if (total > kMaxSettingsFile) {
        SetError(error_code, "settings file %s is larger than %zu bytes", name, kMaxSettingsFile);
        return Lookup::kFailed;
    }
    *size = total;
    return Lookup::kFound;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Appends one UTF-16 code unit as UTF-8; false when it does not fit or is zero.
bool AppendCodeUnit(unsigned unit, char* out, std::size_t* length) {
    unit &= 0xFFFFu;
    char bytes[3];
    std::size_t count = 0;
    if (unit == 0) {
        return false;  // a path cannot hold a zero
    } else if (unit < 0x80) {
        bytes[count++] = static_cast<char>(unit);
    } else if (unit < 0x800) {
        bytes[count++] = static_cast<char>(0xC0 | (unit >> 6));
        bytes[count++] = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        bytes[count++] = static_cast<char>(0xE0 | (unit >> 12));
        bytes[count++] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (unit & 0x3F));
    }
    if (*length + count >= kPathSize) {
        return false;
    }
    std::memcpy(out + *length, bytes, count);
    *length += count;
    return true;
}

// Turns an INI value (the text after '=') into one text. Returns its length, or -1 when the
// value is a list, a typed value, holds a zero or does not fit.
long UnescapeValue(const char* value, std::size_t size, char* out) {
    std::size_t i = 0;
    std::size_t length = 0;
    std::size_t keep = 0;  // blanks up to here stay: they were escaped or before a quote
    bool in_quotes = false;
    bool quoted = false;
    while (i < size && IsBlank(value[i])) {
        ++i;
    }
    while (i < size) {
        const char c = value[i++];
        if (c == '"') {
            in_quotes = !in_quotes;
            quoted = true;
            if (!in_quotes) {
                while (i < size && IsBlank(value[i])) {
                    ++i;
                }
            }
            keep = length;
            continue;
        }
        if (c == ',' && !in_quotes) {
            return -1;
        }
        if (c == '\0') {
            return -1;  // a path cannot hold a zero; it would end the path short
        }
        if (c != '\\') {
            if (length + 1 >= kPathSize) {
                return -1;
            }
            out[length++] = c;
            continue;
        }
        if (i >= size) {
            break;
        }
        const char e = value[i++];
        static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                               {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                               {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
        bool simple = false;
        for (const auto& escape : kEscapes) {
            if (e == escape[0]) {
                if (!AppendCodeUnit(static_cast<unsigned char>(escape[1]), out, &length)) {
                    return -1;
                }
                simple = true;
                break;
            }
        }
        if (simple) {
            // nothing more
        } else if (e == 'x' && i < size && HexDigit(value[i]) >= 0) {
            unsigned unit = 0;
            while (i < size && HexDigit(value[i]) >= 0) {
                unit = (unit << 4) | static_cast<unsigned>(HexDigit(value[i++]));
            }
            if (!AppendCodeUnit(unit, out, &length)) {
                return -1;
            }
        } else if (e >= '0' && e <= '7') {
            unsigned unit = static_cast<unsigned>(e - '0');
            while (i < size && value[i] >= '0' && value[i] <= '7') {
                unit = (unit << 3) | static_cast<unsigned>(value[i++] - '0');
            }
            if (!AppendCodeUnit(unit, out, &length)) {
                return -1;
            }
        } else if (e == '\n' || e == '\r') {
            // A line continuation; "\r\n" and "\n\r" count as one line end.
            if (i < size && (value[i] == '\n' || value[i] == '\r') && value[i] != e) {
                ++i;
            }
        }
        // Any other escaped character is dropped, as QSettings does.
        keep = length;
    }
    if (!quoted) {
        while (length > keep && IsBlank(out[length - 1])) {
            --length;
        }
    }
    out[length] = '\0';
    if (out[0] == '@') {
        if (out[1] != '@') {
            return -1;  // @ByteArray(...), @Variant(...): not a path text
        }
        std::memmove(out, out + 1, length);  // "@@" stands for "@"; moves the zero too
        --length;
    }
    return static_cast<long>(length);
}

bool Matches(const char* text, std::size_t size, const char* word) {
    return std::strlen(word) == size && std::memcmp(text, word, size) == 0;
}

// Finds `key` in `section` and stores its value (kPathSize bytes) in `value`; the key's last
// line wins. `error_code` is what a malformed value or an unreadable file records.
Lookup LookUpSettingsFile(const char* section, const char* key, int32_t error_code, char* value) {
    char name[kPathSize];
    if (!SettingsFileName(name)) {
        return Lookup::kAbsent;
    }
    std::size_t size = 0;
    const Lookup read_result = ReadSettingsFile(name, error_code, &size);
    if (read_result != Lookup::kFound) {
        return read_result;
    }

    const char* data = g_file_data;
    std::size_t i = 0;
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        i = 3;
    }
    bool in_section = false;
    Lookup result = Lookup::kAbsent;
    while (i < size) {
        while (i < size && (IsBlank(data[i]) || data[i] == '\n' || data[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        std::size_t equals = size;
        bool in_quotes = false;
        while (i < size) {
            const char c = data[i];
            if (c == '\\') {
                i += 2;  // an escaped character, a line continuation included
                if (i < size && (data[i] == '\n' || data[i] == '\r') && data[i] != data[i - 1] &&
                    (data[i - 1] == '\n' || data[i - 1] == '\r')) {
                    ++i;
                }
                continue;
            }
            if (c == '"') {
                in_quotes = !in_quotes;
            } else if (!in_quotes && (c == '\n' || c == '\r' || c == ';')) {
                break;
            } else if (!in_quotes && c == '=' && equals == size) {
                equals = i;
            }
            ++i;
        }
        if (i > size) {
            i = size;  // an escape at the very end
        }
        const std::size_t end = i;
        if (i < size && data[i] == ';') {
            while (i < size && data[i] != '\n' && data[i] != '\r') {
                ++i;
            }
        }
        if (end == start) {
            continue;
        }
        if (data[start] == '[') {
            std::size_t close = start + 1;
            while (close < end && data[close] != ']') {
                ++close;
            }
            std::size_t first = start + 1;
            std::size_t last = close;
            while (first < last && IsBlank(data[first])) {
                ++first;
            }
            while (last > first && IsBlank(data[last - 1])) {
                --last;
            }
            in_section = Matches(data + first, last - first, section);
            continue;
        }
        if (!in_section || equals == size) {
            continue;
        }
        std::size_t key_end = equals;
        while (key_end > start && IsBlank(data[key_end - 1])) {
            --key_end;
        }
        if (!Matches(data + start, key_end - start, key)) {
            continue;
        }
        if (UnescapeValue(data + equals + 1, end - equals - 1, value) < 0) {
            SetError(error_code, "settings file %s: [%s] %s is not one text", name, section, key);
            result = Lookup::kFailed;
        } else {
            // An empty value sets nothing, like a missing key.
            result = value[0] != '\0' ? Lookup::kFound : Lookup::kAbsent;
        }
    }
    return result;
}

}  // namespace

bool ResolvePort(uint16_t port, char* path) {
    char variable[16];
    std::snprintf(variable, sizeof variable, "VARNOK_COM%u", static_cast<unsigned>(port));
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') {
        if (std::strlen(value) >= kPathSize) {
            SetError(UART_ERROR_NO_PORT, "%s is longer than %zu bytes", variable, kPathSize - 1);
            return false;
        }
        std::strcpy(path, value);
        return true;
    }
    if (port < 1 || port > kLastFilePort) {
        SetError(UART_ERROR_NO_PORT, "COM%u has no device: set %s to its path",
                 static_cast<unsigned>(port), variable);
        return false;
    }
    char key[16];
    std::snprintf(key, sizeof key, "COM%u", static_cast<unsigned>(port));
    switch (LookUpSettingsFile("ports", key, UART_ERROR_NO_PORT, path)) {
        case Lookup::kFound:
            return true;
        case Lookup::kFailed:
            return false;
        case Lookup::kAbsent:
            break;
    }
    std::snprintf(path, kPathSize, "/dev/ttyS%u", static_cast<unsigned>(port - 1));
    return true;
}

bool ResolveAnswerWait(int64_t* wait_ms) {
    char value[kPathSize];
    switch (LookUpSettingsFile("line", "answer_timeout_ms", UART_ERROR_SETTINGS, value)) {
        case Lookup::kFound:
            break;
        case Lookup::kFailed:
            return false;
        case Lookup::kAbsent:
            *wait_ms = kDefaultAnswerWaitMs;
            return true;
    }
    // Digits only: a typo must not quietly become some other wait.
    int64_t ms = 0;
    bool digits = value[0] != '\0';
    for (const char* c = value; *c != '\0' && digits; ++c) {
        digits = *c >= '0' && *c <= '9';
        ms = digits ? ms * 10 + (*c - '0') : ms;
        digits = digits && ms <= kMaxAnswerWaitMs;
    }
    if (!digits) {
        char name[kPathSize];
        SettingsFileName(name);
        SetError(UART_ERROR_SETTINGS,
                 "settings file %s: [line] answer_timeout_ms \"%.32s\" is not a number of "
                 "milliseconds from 0 to %lld",
                 name, value, static_cast<long long>(kMaxAnswerWaitMs));
        return false;
    }
    *wait_ms = ms;
    return true;
}

}  // namespace varnok::uart
