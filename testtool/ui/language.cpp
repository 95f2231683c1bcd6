// The window's language: the choice from the locale, the translation (a QTranslator of the
// program's .qm, looked up by id: the Chinese text), and the lookup every text takes on its way
// into the window.
#include <QCoreApplication>
#include <QStringList>
#include <QTranslator>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "ui/framework_internal.h"

namespace ui {
namespace {

// The translation of each language but Chinese, as a Qt resource of the program.
constexpr char kEnglishTranslation[] = ":/ui/translations/en.qm";

Language g_language = Language::Chinese;
// Owns the installed translation: Qt keeps only a pointer to it. Null means texts pass through
// Translated unchanged.
std::unique_ptr<QTranslator> g_translator;

bool IsSet(const char* value) {
    return value != nullptr && *value != '\0';
}

// "en_US.UTF-8" -> "en"; "en@quot" -> "en".
std::string_view LanguagePart(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_.@"));
}

}  // namespace

Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang,
                          const char* language) {
    // An empty variable counts as unset, so LC_ALL="" falls through to LC_MESSAGES and then to
    // LANG.
    const char* messages = IsSet(lcAll) ? lcAll : IsSet(lcMessages) ? lcMessages : lang;
    if (!IsSet(messages)) {
        return Language::Chinese;
    }
    const std::string_view locale = messages;
    // This test comes before the language list is read, so LANG=C.UTF-8 with LANGUAGE=en still
    // gives Chinese.
    if (locale == "C" || locale == "POSIX" || locale.substr(0, 2) == "C.") {
        return Language::Chinese;
    }
    std::string_view first = locale;
    if (IsSet(language)) {
        const std::string_view list = language;
        // Only the first entry counts: "zh_CN:en" gives "zh_CN", hence Chinese.
        first = list.substr(0, list.find(':'));
    }
    return LanguagePart(first) == "en" ? Language::English : Language::Chinese;
}

Language DesktopLanguage() {
    return LanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"),
                            std::getenv("LANGUAGE"));
}

bool SetWindowLanguage(Language language) {
    // The old translator leaves the application before it is destroyed, and before a new one is
    // tried.
    if (g_translator) {
        QCoreApplication::removeTranslator(g_translator.get());
        g_translator.reset();
    }
    // Set before loading, so a failed switch to English leaves the window in Chinese with no
    // translator.
    g_language = Language::Chinese;
    if (language == Language::Chinese) {
        return true;
    }
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QString::fromLatin1(kEnglishTranslation)) ||
        !QCoreApplication::installTranslator(translator.get())) {
        return false;
    }
    g_translator = std::move(translator);
    g_language = language;
    return true;
}

Language WindowLanguage() {
    return g_language;
}

// Translates first, then fills in %1 to %9, so a translation may reorder the arguments. Inserted
// arguments are not scanned again: a "%2" inside one stays as it is.
std::string FormatText(const char* text, std::initializer_list<std::string> arguments) {
    const std::string format = detail::FromQString(detail::Translated(text != nullptr ? text : ""));
    std::string result;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char next = i + 1 < format.size() ? format[i + 1] : '\0';
        if (format[i] == '%' && next == '%') {
            result += '%';
            ++i;
        } else if (format[i] == '%' && next >= '1' && next <= '9') {
            const auto index = static_cast<std::size_t>(next - '1');
            // A placeholder without an argument vanishes from the result. Only one digit is read,
            // so "%10" is argument 1 followed by "0".
            if (index < arguments.size()) {
                result += *(arguments.begin() + index);
            }
            ++i;
        } else {
            result += format[i];
        }
    }
    return result;
}

namespace detail {

QString Translated(const std::string& text) {
    if (!g_translator || text.empty()) {
        return ToQString(text);
    }
    // The id of a message is its Chinese text.
    const QString whole = qtTrId(text.c_str());
    // qtTrId returns the id itself when it finds no entry, so an unchanged result counts as
    // untranslated. Only a text of several lines then gets a second try, line by line.
    if (whole != ToQString(text) || text.find('\n') == std::string::npos) {
        return whole;
    }
    QStringList lines = ToQString(text).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // Blank lines stay, keeping the layout; a line without an entry keeps its Chinese text.
        if (!line.isEmpty()) {
            line = qtTrId(line.toUtf8().constData());
        }
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace detail
}  // namespace ui
