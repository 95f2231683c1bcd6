// The window's language on Windows: English on an English Windows, Chinese otherwise, the English
// texts from the same translation as the Qt program's (english_texts.inc, written from the .ts at
// build time).
#include "ui/win32/win32_internal.h"

#include <unordered_map>

namespace ui {
namespace {

struct Translation {
    const char* chinese;
    const char* english;
};

constexpr Translation kEnglish[] = {
#include "english_texts.inc"
};

Language g_language = Language::Chinese;

const std::unordered_map<std::string_view, std::string_view>& EnglishTexts() {
    static const std::unordered_map<std::string_view, std::string_view> texts = [] {
        std::unordered_map<std::string_view, std::string_view> table;
        for (const Translation& entry : kEnglish) {
            table.emplace(entry.chinese, entry.english);
        }
        return table;
    }();
    return texts;
}

std::string Lookup(const std::string& text) {
    const auto& texts = EnglishTexts();
    const auto it = texts.find(text);
    return it != texts.end() ? std::string(it->second) : text;
}

}  // namespace

Language DesktopLanguage() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_ENGLISH ? Language::English
                                                                     : Language::Chinese;
}

bool SetWindowLanguage(Language language) {
    g_language = language;
    return true;
}

Language WindowLanguage() {
    return g_language;
}

std::string Translated(const std::string& text) {
    if (g_language == Language::Chinese || text.empty()) {
        return text;
    }
    const std::string whole = Lookup(text);
    if (whole != text || text.find('\n') == std::string::npos) {
        return whole;
    }
    // Translated line by line when the translation does not hold the text whole.
    std::string result;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        result += line.empty() ? line : Lookup(line);
        if (end == text.size()) {
            break;
        }
        result += '\n';
        start = end + 1;
    }
    return result;
}

}  // namespace ui
