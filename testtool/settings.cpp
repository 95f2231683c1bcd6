#include "settings.h"

#include <QSettings>
#include <QUrl>
#include <cctype>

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
    const QSettings file(QSettings::IniFormat, QSettings::UserScope, "VARNOK", "VARNOK Test");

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
    const QSettings file(QSettings::IniFormat, QSettings::UserScope, "VARNOK", "VARNOK Test");
    return file.fileName().toStdString();
}
