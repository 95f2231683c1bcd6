// The bench program's settings file: where it is, reading it without blocking, and its INI text
// read as QSettings reads it (see varnok_settings.h).
#include "varnok_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "varnok_text_win32.h"
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnok {

namespace {

constexpr char kFileName[] = "VARNOK Test.ini";

#ifdef _WIN32

using text::Narrow;
using text::Wide;

#endif

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The digit's value 0 to 15, or -1 for any other character; callers also use the sign as the test
// for a hex digit.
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

// Appends one UTF-16 code unit as UTF-8; false when it is zero.
bool AppendCodeUnit(unsigned unit, std::string& out) {
    // Only the low 16 bits count: 0x10041 becomes 0x41, "A", and 0x10000 becomes zero and is
    // refused.
    unit &= 0xFFFFu;
    char bytes[3];
    std::size_t count = 0;
    if (unit == 0) {
        return false;  // a path cannot hold a zero
    } else if (unit < 0x80) {
        bytes[count++] = static_cast<char>(unit);
    } else if (unit < 0x800) {
        // Two bytes: 0xE9 gives C3 A9.
        bytes[count++] = static_cast<char>(0xC0 | (unit >> 6));
        bytes[count++] = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        // Three bytes: 0x20AC gives E2 82 AC.
        bytes[count++] = static_cast<char>(0xE0 | (unit >> 12));
        bytes[count++] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (unit & 0x3F));
    }
    out.append(bytes, count);
    return true;
}

// Turns an INI value (the text after '=') into one text in `out`. False when the value is a list,
// a typed value or holds a zero.
bool UnescapeValue(const char* value, std::size_t size, std::string& out) {
    std::size_t i = 0;
    std::size_t keep = 0;  // blanks up to here stay: they were escaped or before a quote
    bool in_quotes = false;
    bool quoted = false;
    // Blanks between '=' and the value do not belong to it.
    while (i < size && IsBlank(value[i])) {
        ++i;
    }
    while (i < size) {
        const char c = value[i++];
        if (c == '"') {
            in_quotes = !in_quotes;
            quoted = true;
            // Blanks after a closing quote are dropped, but text after them is joined on: "a" b
            // gives ab. Blanks before an opening quote stay, because `keep` moves past them.
            if (!in_quotes) {
                while (i < size && IsBlank(value[i])) {
                    ++i;
                }
            }
            keep = out.size();
            continue;
        }
        // Inside quotes a comma is ordinary text, so a value with a comma has to be quoted.
        if (c == ',' && !in_quotes) {
            return false;
        }
        if (c == '\0') {
            return false;  // a path cannot hold a zero; it would end the path short
        }
        // Other bytes are copied as they are, UTF-8 sequences included.
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A lone backslash at the end of the value is dropped.
        if (i >= size) {
            break;
        }
        const char e = value[i++];
        static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                               {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                               {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
        bool simple = false;
        // Escapes work outside quotes too, so a backslash meant as text must be doubled: \new
        // would give a line feed and "ew".
        for (const auto& escape : kEscapes) {
            if (e == escape[0]) {
                if (!AppendCodeUnit(static_cast<unsigned char>(escape[1]), out)) {
                    return false;
                }
                simple = true;
                break;
            }
        }
        // An 'x' with no hex digit after it fits none of the branches below, so \xyz leaves "yz".
        if (simple) {
            // nothing more
        } else if (e == 'x' && i < size && HexDigit(value[i]) >= 0) {
            unsigned unit = 0;
            // Takes as many hex digits as follow, with no limit of two or four: \x41BC is the
            // single unit 0x41BC, not "A" and "BC". Bits shifted out at the top are lost without
            // harm, as the type is unsigned.
            while (i < size && HexDigit(value[i]) >= 0) {
                unit = (unit << 4) | static_cast<unsigned>(HexDigit(value[i++]));
            }
            if (!AppendCodeUnit(unit, out)) {
                return false;
            }
        } else if (e >= '0' && e <= '7') {
            // Octal likewise runs on for as long as digits 0 to 7 follow: \101 is 1, then 8, then
            // 65, "A".
            unsigned unit = static_cast<unsigned>(e - '0');
            while (i < size && value[i] >= '0' && value[i] <= '7') {
                unit = (unit << 3) | static_cast<unsigned>(value[i++] - '0');
            }
            if (!AppendCodeUnit(unit, out)) {
                return false;
            }
        } else if (e == '\n' || e == '\r') {
            // A line continuation; "\r\n" and "\n\r" count as one line end.
            if (i < size && (value[i] == '\n' || value[i] == '\r') && value[i] != e) {
                ++i;
            }
        }
        // Any other escaped character is dropped, as QSettings does.
        keep = out.size();
    }
    // Trailing blanks go only when the value had no quote at all, and never below `keep`: a\x20
    // followed by two plain blanks ends as "a" and one blank.
    if (!quoted) {
        while (out.size() > keep && IsBlank(out.back())) {
            out.pop_back();
        }
    }
    // Tested on the finished text, so quoting or escaping the '@' does not hide a typed value;
    // only a doubled one does.
    if (!out.empty() && out[0] == '@') {
        if (out.size() < 2 || out[1] != '@') {
            return false;  // @ByteArray(...), @Variant(...): not one text
        }
        out.erase(0, 1);  // "@@" stands for "@"
    }
    return true;
}

// The lengths are compared first, so memcmp stays inside both texts; the comparison is by byte and
// thus case-sensitive.
bool Matches(const char* text, std::size_t size, std::string_view word) {
    return word.size() == size && std::memcmp(text, word.data(), size) == 0;
}

}  // namespace

// Walks the whole text once and does not stop at a match, so a later line for the same key
// replaces the result, also when the section appears a second time. `value` means something only
// when the answer is kFound.
SettingsFile::Lookup SettingsFile::Find(std::string_view section, std::string_view key,
                                        std::string& value) const {
    const char* data = m_data.data();
    const std::size_t size = m_data.size();
    std::size_t i = 0;
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        i = 3;
    }
    bool in_section = false;
    Lookup result = Lookup::kAbsent;
    std::string found;
    while (i < size) {
        // Skips blank lines and indentation, so `start` is the entry's first character.
        while (i < size && (IsBlank(data[i]) || data[i] == '\n' || data[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        // `size` stands for "no equals sign seen".
        std::size_t equals = size;
        bool in_quotes = false;
        // Finds the end of the logical line: a line end or ';' inside quotes, or after a
        // backslash, does not finish it.
        while (i < size) {
            const char c = data[i];
            if (c == '\\') {
                i += 2;  // an escaped character, a line continuation included
                // When the escaped character was the first half of a two-character line end, the
                // second half is skipped as well; otherwise it would end the entry in the middle
                // of a continued value.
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
                // Only the first '=' separates key and value; in COM1=a=b the value is a=b.
                equals = i;
            }
            ++i;
        }
        if (i > size) {
            i = size;  // an escape at the very end
        }
        // The entry ends before a ';', so the comment's text never reaches the value.
        const std::size_t end = i;
        if (i < size && data[i] == ';') {
            // The comment is skipped to its line end here, because the scan above would give
            // meaning to quotes and backslashes in it.
            while (i < size && data[i] != '\n' && data[i] != '\r') {
                ++i;
            }
        }
        // A line with only a comment, or the end of the text. `i` has already moved past the
        // comment, so the outer loop still advances.
        if (end == start) {
            continue;
        }
        if (data[start] == '[') {
            std::size_t close = start + 1;
            // Without a ']' the name runs to the end of the entry; anything after the ']' is
            // ignored.
            while (close < end && data[close] != ']') {
                ++close;
            }
            std::size_t first = start + 1;
            std::size_t last = close;
            // Blanks inside the brackets do not count: [ ports ] is "ports".
            while (first < last && IsBlank(data[first])) {
                ++first;
            }
            while (last > first && IsBlank(data[last - 1])) {
                --last;
            }
            in_section = Matches(data + first, last - first, section);
            continue;
        }
        // Skips keys of other sections, keys before the first header, and lines without '='.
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
        // UnescapeValue appends, and may leave half a text behind when it refuses a value, so each
        // line starts from an empty string.
        found.clear();
        if (!UnescapeValue(data + equals + 1, end - equals - 1, found)) {
            // Not final: a later good line for the same key still wins over this one.
            result = Lookup::kNotOneText;
        } else if (found.empty()) {
            result = Lookup::kAbsent;  // an empty value sets nothing, like a missing key
        } else {
            result = Lookup::kFound;
            value = found;
        }
    }
    return result;
}

#ifdef _WIN32

std::string SettingsFilePath() {
    // Beside the program when there is a file there (a program carried on a stick takes its
    // settings along), else in the user's roaming application data.
    std::wstring program(MAX_PATH, L'\0');
    // GetModuleFileNameW cuts a path that does not fit and returns the buffer's full size, so only
    // a length below the size proves the path complete; otherwise the buffer doubles and the call
    // is repeated.
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) {
            // With an empty path no slash is found below, and the search goes on to APPDATA.
            program.clear();
            break;
        }
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    const std::size_t slash = program.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        const std::wstring beside = program.substr(0, slash + 1) + Wide(kFileName);
        const DWORD attributes = GetFileAttributesW(beside.c_str());
        // Anything by that name counts, a folder too; Read then reports it as kNotRegular instead
        // of APPDATA being used silently.
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            return Narrow(beside);
        }
    }
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (appData == nullptr || appData[0] == L'\0') {
        return {};
    }
    return Narrow(appData) + "\\VARNOK\\" + kFileName;
}

SettingsFile::Status SettingsFile::Read(const std::string& path) {
    // Cleared before anything can fail, and set again only after a complete read, so Find never
    // answers from an earlier file.
    m_data.clear();
    m_reason.clear();
    if (path.empty()) {
        return Status::kAbsent;
    }
    // Opened for reading without sharing rules that would keep an editor out; a pipe or a device
    // by that name is looked at before anything is read from it.
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Fetched at once, before another system call can replace it.
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return Status::kAbsent;
        }
        m_reason = text::SystemReasonInSentence(error);
        return Status::kUnreadable;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened, so it is recognised here instead of
    // failing above as unreadable.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        return Status::kNotRegular;
    }
    // One byte more than the limit: a file of exactly 65536 bytes leaves the buffer unfilled and
    // is accepted, while a larger one fills it and is refused without being read further.
    std::string data(kMaxSize + 1, '\0');
    std::size_t total = 0;
    Status status = Status::kRead;
    while (total < data.size()) {
        DWORD got = 0;
        if (!ReadFile(file, data.data() + total, static_cast<DWORD>(data.size() - total), &got,
                      nullptr)) {
            m_reason = text::SystemReasonInSentence(GetLastError());
            status = Status::kUnreadable;
            break;
        }
        // A successful read of zero bytes is the end of the file.
        if (got == 0) {
            break;
        }
        total += got;
    }
    CloseHandle(file);
    if (status != Status::kRead) {
        return status;
    }
    if (total > kMaxSize) {
        return Status::kTooLarge;
    }
    data.resize(total);
    m_data = std::move(data);
    return Status::kRead;
}

#else

std::string SettingsFilePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is taken; the test for '/' rules out the empty string as well.
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/VARNOK/" + kFileName;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        // Without HOME the user database is asked. The entry lies in storage that a later getpwuid
        // call may overwrite, so the folder is copied into the result before returning.
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr) {
        return {};
    }
    return std::string(home) + "/.config/VARNOK/" + kFileName;
}

SettingsFile::Status SettingsFile::Read(const std::string& path) {
    m_data.clear();
    m_reason.clear();
    if (path.empty()) {
        return Status::kAbsent;
    }
    // O_NONBLOCK: a FIFO or a device by that name must not hold the caller; only a regular file
    // is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // ENOTDIR means that a part of the path is not a folder, so there can be no file either.
        // Other errors, such as missing permission, are reported, so that a file that exists is
        // not mistaken for defaults.
        if (errno == ENOENT || errno == ENOTDIR) {
            return Status::kAbsent;
        }
        m_reason = std::strerror(errno);
        return Status::kUnreadable;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // The reason is taken before close, which may change errno.
        m_reason = std::strerror(errno);
        close(fd);
        return Status::kUnreadable;
    }
    // Checked on the open descriptor, not on the path, so what is looked at is what gets read. A
    // folder opens read-only without error and is caught here.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return Status::kNotRegular;
    }
    // The extra byte tells a file at the limit from one above it, even if the file grows while it
    // is read.
    std::string data(kMaxSize + 1, '\0');
    std::size_t total = 0;
    while (total < data.size()) {
        const ssize_t n = read(fd, data.data() + total, data.size() - total);
        // A signal interrupted the read before any data came; the same read is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            m_reason = std::strerror(errno);
            close(fd);
            return Status::kUnreadable;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    close(fd);
    if (total > kMaxSize) {
        return Status::kTooLarge;
    }
    data.resize(total);
    m_data = std::move(data);
    return Status::kRead;
}

#endif

SettingLookup LookUpSetting(const char* section, const char* key, std::string* value,
                            std::string* error) {
    const std::string name = SettingsFilePath();
    SettingsFile file;
    // The file is read anew on each call, so an edit takes effect at the next lookup.
    switch (file.Read(name)) {
        case SettingsFile::Status::kAbsent:
            // No file is no error: `error` and `value` stay untouched and the caller uses its
            // default.
            return SettingLookup::kAbsent;
        case SettingsFile::Status::kRead:
            break;
        case SettingsFile::Status::kUnreadable:
            *error = "settings file " + name + ": " + file.Reason();
            return SettingLookup::kFailed;
        case SettingsFile::Status::kNotRegular:
            *error = "settings file " + name + ": not a regular file";
            return SettingLookup::kFailed;
        case SettingsFile::Status::kTooLarge:
            *error = "settings file " + name + " is larger than " +
                     std::to_string(SettingsFile::kMaxSize) + " bytes";
            return SettingLookup::kFailed;
    }
    switch (file.Find(section, key, *value)) {
        case SettingsFile::Lookup::kAbsent:
            return SettingLookup::kAbsent;
        case SettingsFile::Lookup::kFound:
            return SettingLookup::kFound;
        case SettingsFile::Lookup::kNotOneText:
            // Leaves the switch for the message below, the only way to reach it.
            break;
    }
    *error = "settings file " + name + ": [" + section + "] " + key + " is not one text";
    return SettingLookup::kFailed;
}

}  // namespace varnok
