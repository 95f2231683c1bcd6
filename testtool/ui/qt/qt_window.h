// The Qt backend of the window-framework layer, as its tests see it: the Qt widget behind a window
// handle, the dialog font, pictures. The program itself never includes this header.
#ifndef VARNOK_UI_QT_WINDOW_H
#define VARNOK_UI_QT_WINDOW_H

#include <QFont>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <string>

#include "ui/framework.h"

namespace ui::qt {

// The widget behind a handle (null for null); the handle of a widget.
inline QWidget* Widget(HWND window) {
    return reinterpret_cast<QWidget*>(window);
}
inline HWND Handle(QWidget* widget) {
    return reinterpret_cast<HWND>(widget);
}

inline CPoint ToCPoint(const QPoint& point) {
    return {point.x(), point.y()};
}

// The font a template's face and size give: that face when it is installed; else 宋体 by its
// other names (SimSun, NSimSun); else WenQuanYi Zen Hei Mono, whose Latin letters are half-width
// and all of one width like 宋体's, so hex groups line up; else WenQuanYi Zen Hei; else Qt's
// default. Point size at the screen's logical resolution (9 pt is 12 px at 96 dpi).
QFont DialogFont(const std::string& face, int pointSize);
BaseUnits BaseUnitsOfFont(const QFont& font);

// An icon made from an image file, kept until the program ends; null when the file holds none.
HICON IconFromFile(const QString& path);

}  // namespace ui::qt

namespace ui {

// Qt's filter text from the framework's: "A (*.txt)|*.txt|B|*.c;*.h||" gives
// "A (*.txt);;B (*.c *.h)": Qt reads the patterns from the parentheses, so they replace the
// description's own parenthesised end, if any; "*.*" becomes "*". An empty text, or one whose
// parts do not pair up, gives "" (no filter).
std::string FileFilterForQt(const std::string& filter);

}  // namespace ui

#endif
