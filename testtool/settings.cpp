/*
 * Loads the program's settings from an INI file and checks the values before they replace the
 * defaults. LoadSettings starts with a default-filled ProgramSettings and returns it early if the
 * file is absent or cannot be used. Otherwise it looks up the logo address and the card key,
 * passing them to IsWebAddress and ParseKey. A refused value leaves its default in place and adds
 * a line to the problems list, which the caller can report. The character helpers at the top serve
 * both checks and hold no state.
 */
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "varnok_settings.h"

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, so callers test for a negative
// result. Both cases count: 'b' becomes 'B' and gives 11.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // The cast to unsigned char matters: toupper is undefined for a negative char, which a
    // non-ASCII byte can be.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

bool IsAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// RFC 3986's unreserved and sub-delims characters.
bool IsUnreserved(char c) {
    return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelimiter(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Whether `text` consists of unreserved and sub-delims characters, `extra` ones and %HH
// escapes, and nothing else.
bool IsUriPart(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // An escape needs two more characters. "%41" passes, since index 2 is still inside its
            // three characters; "%4" is refused before text[i + 2] is read.
            if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
                return false;
            }
            // Skips the two digits; the loop's own increment then moves past the last of them.
            i += 2;
        } else if (!IsUnreserved(c) && !IsSubDelimiter(c) &&
                   extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseKey(const std::string& text, std::array<std::uint8_t, 6>& key) {
    // Bytes collect in a local array, so a failure halfway through leaves the caller's key
    // untouched.
    std::array<std::uint8_t, 6> parsed{};
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        // Refuses a lone last character and anything but blanks after the sixth byte, which also
        // keeps the write below inside the array.
        if (i + 1 >= text.size() || count == parsed.size()) {
            return false;
        }
        // The two digits must touch: "F F" fails because the blank has no hex value, while "FFFF"
        // reads as two bytes.
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // "A5" gives 10 and 5, hence 10 * 16 + 5 = 165.
        parsed[count++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    // Too few bytes end here, an empty or all-blank text included.
    if (count != parsed.size()) {
        return false;
    }
    key = parsed;
    return true;
}

// Cuts the text from left to right: scheme, authority, then path, query and fragment. Each piece
// is checked against the characters allowed in it, and the first bad one ends the check.
bool IsWebAddress(const std::string& text) {
    // scheme "://" authority path-abempty ["?" query] ["#" fragment], RFC 3986, ASCII only.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !IsAlpha(text[0])) {
        return false;
    }
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The copy was lowercased above, so "HTTP" is accepted as well.
    if (scheme != "http" && scheme != "https") {
        return false;
    }
    if (text.compare(colon + 1, 2, "//") != 0) {
        return false;
    }
    const std::size_t authorityStart = colon + 3;
    const std::size_t authorityEnd =
        std::min(text.find_first_of("/?#", authorityStart), text.size());
    std::string_view authority(text.data() + authorityStart, authorityEnd - authorityStart);
    // The last '@' ends the user part. An earlier one stays inside that part, where it is not an
    // allowed character, so the address is refused.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        if (!IsUriPart(authority.substr(0, at), ":")) {
            return false;
        }
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed host contains colons itself, so the port is looked for after the bracket:
    // "[::1]:80" gives host "::1" and port "80".
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
        for (const char c : host) {
            if (HexValue(c) < 0 && c != ':' && c != '.') {
                return false;
            }
        }
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') {
            return false;
        }
        port = after.empty() ? after : after.substr(1);
    } else {
        const std::size_t portColon = authority.rfind(':');
        if (portColon != std::string_view::npos) {
            host = authority.substr(0, portColon);
            port = authority.substr(portColon + 1);
        }
        // A colon is not allowed in the host, so "a:b:80", cut at its last colon into "a:b" and
        // "80", is refused.
        if (!IsUriPart(host, "")) {
            return false;
        }
    }
    // An empty port passes and counts as 0. The limit of five digits keeps the sum below at 99999
    // or less, so it cannot overflow.
    if (host.empty() || port.size() > 5) {
        return false;
    }
    long portNumber = 0;
    for (const char c : port) {
        if (!IsDigit(c)) {
            return false;
        }
        portNumber = portNumber * 10 + (c - '0');
    }
    if (portNumber > 65535) {
        return false;
    }
    const std::string_view rest(text.data() + authorityEnd, text.size() - authorityEnd);
    // The fragment is cut off first because it may contain a '?' of its own: "/a?b#c?d" gives path
    // "/a", query "b" and fragment "c?d".
    const std::size_t hash = rest.find('#');
    const std::string_view beforeFragment = rest.substr(0, hash);
    const std::size_t question = beforeFragment.find('?');
    if (!IsUriPart(beforeFragment.substr(0, question), ":@/")) {
        return false;
    }
    if (question != std::string_view::npos &&
        !IsUriPart(beforeFragment.substr(question + 1), ":@/?")) {
        return false;
    }
    return hash == std::string_view::npos || IsUriPart(rest.substr(hash + 1), ":@/?");
}

ProgramSettings LoadSettings() {
    ProgramSettings settings;
    const std::string path = SettingsFilePath();
    varnok::SettingsFile file;
    switch (file.Read(path)) {
        case varnok::SettingsFile::Status::kAbsent:
            return settings;
        case varnok::SettingsFile::Status::kRead:
            break;
        case varnok::SettingsFile::Status::kUnreadable:
            settings.problems.push_back("cannot read " + path + ": " + file.Reason());
            return settings;
        case varnok::SettingsFile::Status::kNotRegular:
            settings.problems.push_back(path + " is not a regular file");
            return settings;
        case varnok::SettingsFile::Status::kTooLarge:
            settings.problems.push_back(path + " is larger than " +
                                        std::to_string(varnok::SettingsFile::kMaxSize) + " bytes");
            return settings;
    }

    std::string url;
    switch (file.Find("logo", "url", url)) {
        case varnok::SettingsFile::Lookup::kAbsent:
            break;
        case varnok::SettingsFile::Lookup::kFound:
            if (IsWebAddress(url)) {
                settings.logo_url = url;
            } else {
                settings.problems.push_back("[logo] url is not an http or https address: " + url);
            }
            break;
        case varnok::SettingsFile::Lookup::kNotOneText:
            settings.problems.push_back("[logo] url is not one text");
            break;
    }
    std::string key;
    switch (file.Find("mifare", "default_key", key)) {
        case varnok::SettingsFile::Lookup::kAbsent:
            break;
        case varnok::SettingsFile::Lookup::kFound:
            // ParseKey can write straight into the settings because it changes its target only on
            // success; a bad key leaves the default.
            if (!ParseKey(key, settings.default_key)) {
                settings.problems.push_back("[mifare] default_key is not six hex bytes: " + key);
            }
            break;
        case varnok::SettingsFile::Lookup::kNotOneText:
            settings.problems.push_back("[mifare] default_key is not one text");
            break;
    }
    return settings;
}

std::string SettingsFilePath() {
    // The qualifier is needed: without it this function would call itself.
    return varnok::SettingsFilePath();
}
