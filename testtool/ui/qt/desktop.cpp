// The desktop with Qt: the browser, the alert sound, calls from the event loop, pictures of a
// window, the command line.
#include <QApplication>
#include <QDesktopServices>
#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include "ui/qt/qt_internal.h"

namespace ui {

bool OpenWebAddress(const std::string& address) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

void Beep(unsigned /*frequency*/, unsigned /*milliseconds*/) {
    // A desktop has no tone of a given pitch to offer: its alert sound.
    QApplication::beep();
}

void PostCall(std::chrono::milliseconds delay, std::function<void()> call) {
    QTimer::singleShot(delay, qApp, std::move(call));
}

bool SaveWindowPicture(CWnd& window, const std::string& path, std::string& error) {
    QWidget* widget = qt::Widget(window.GetSafeHwnd());
    if (widget == nullptr) {
        error = path + ": there is no window";
        return false;
    }
    if (!widget->grab().save(QString::fromStdString(path))) {
        error = path + ": the picture could not be written";
        return false;
    }
    return true;
}

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
    }
    return arguments;
}

}  // namespace ui
