// The window's language with Qt: the choice from the locale, the translation (a QTranslator of the
// program's .qm, looked up by id: the Chinese text), and the lookup every text takes on its way
// into the window.
#include <QCoreApplication>
#include <QStringList>
#include <QTranslator>
#include <cstdlib>
#include <memory>

#include "ui/qt/qt_internal.h"

namespace ui {
namespace {

// The translation of each language but Chinese, as a Qt resource of the program.
constexpr char kEnglishTranslation[] = ":/ui/translations/en.qm";

Language g_language = Language::Chinese;
std::unique_ptr<QTranslator> g_translator;

}  // namespace

Language DesktopLanguage() {
    return LanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"),
                            std::getenv("LANGUAGE"));
}

bool SetWindowLanguage(Language language) {
    if (g_translator) {
        QCoreApplication::removeTranslator(g_translator.get());
        g_translator.reset();
    }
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

std::string Translated(const std::string& text) {
    return detail::FromQString(detail::TranslatedQ(text));
}

namespace detail {

QString TranslatedQ(const std::string& text) {
    if (!g_translator || text.empty()) {
        return ToQString(text);
    }
    // The id of a message is its Chinese text.
    const QString whole = qtTrId(text.c_str());
    if (whole != ToQString(text) || text.find('\n') == std::string::npos) {
        return whole;
    }
    QStringList lines = ToQString(text).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (!line.isEmpty()) {
            line = qtTrId(line.toUtf8().constData());
        }
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace detail
}  // namespace ui
