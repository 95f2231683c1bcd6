#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

}  // namespace

bool ParseKey(const std::string& text, std::array<std::uint8_t, 6>& key) {
    std::array<std::uint8_t, 6> parsed{};
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || count == parsed.size()) {
            return false;
        }
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        parsed[count++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    if (count != parsed.size()) {
        return false;
    }
    key = parsed;
    return true;
}

bool IsWebAddress(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") &&
           !url.host().isEmpty();
}

ProgramSettings LoadSettings() {
    ProgramSettings settings;
    const std::string path = SettingsFilePath();
    // Only a regular file is read: a FIFO or a device by that name would hold the program at its
    // start. O_NONBLOCK, so that looking does not hold it either.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            settings.problems.push_back("cannot read " + path + ": " + std::strerror(errno));
        }
        return settings;
    }
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) {
        settings.problems.push_back(path + " is not a regular file");
        return settings;
    }
    const QSettings file(QString::fromStdString(path), QSettings::IniFormat);

    if (file.contains("logo/url")) {
        const std::string url = file.value("logo/url").toString().toStdString();
        if (IsWebAddress(url)) {
            settings.logo_url = url;
        } else {
            settings.problems.push_back("[logo] url is not an http or https address: " + url);
        }
    }
    if (file.contains("mifare/default_key")) {
        const std::string key = file.value("mifare/default_key").toString().toStdString();
        if (!ParseKey(key, settings.default_key)) {
            settings.problems.push_back("[mifare] default_key is not six hex bytes: " + key);
        }
    }
    return settings;
}

std::string SettingsFilePath() {
    // Where QSettings keeps organisation "VARNOK", application "VARNOK Test" in INI format for
    // the user, worked out without opening it.
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            "/VARNOK/VARNOK Test.ini")
        .toStdString();
}
