// Private parts of the window-framework layer's Qt backend, shared by its source files.
#ifndef VARNOK_UI_QT_INTERNAL_H
#define VARNOK_UI_QT_INTERNAL_H

#include <QBasicTimer>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/framework.h"
#include "ui/layer_internal.h"
#include "ui/qt/qt_window.h"

class QMenu;

namespace ui::detail {

inline QString ToQString(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string FromQString(const QString& text) {
    return text.toStdString();
}

// `text` as the window shows it: in the window's language (see framework.h).
QString TranslatedQ(const std::string& text);

inline QMenu* MenuOf(HMENU menu) {
    return reinterpret_cast<QMenu*>(menu);
}
inline HMENU HandleOf(QMenu* menu) {
    return reinterpret_cast<HMENU>(menu);
}

// Text, selection and limit of an edit widget (QLineEdit or QPlainTextEdit) in program terms, and
// the way back: the text is set only when it changed, then the selection.
EditState ReadEditState(const QWidget* edit);
void WriteEditState(QWidget* edit, const EditState& state);
// The limit lives on the widget, so every object attached to it sees the same one.
void SetEditLimit(QWidget* edit, int limit);

// Gives `control` the focus; an edit (or an editable combo box's field) also gets its whole text
// selected, as the dialog manager does when it moves the focus to an edit.
void FocusControl(QWidget* control, Qt::FocusReason reason);

// Insert position of `text` in a sorted combo box: after every item that is not greater
// (case-blind).
int SortedInsertIndex(const QComboBox& combo, const QString& text);

// The picture of a resource id: a bitmap's, or an icon's at `size` pixels.
QPixmap ResourcePicture(int resourceId, int size = 0);

// Hands the keyboard, clipboard and context menu of `edit`'s widget to it (CEdit::ShapesTyping).
void RouteTyping(CEdit& edit, QWidget* widget);

// Combo box with the Windows selection rules: the list selection is -1 once the user has typed
// into the field, and CBN_SELCHANGE goes out only when the user changes the selection.
class DialogComboBox : public QComboBox {
public:
    DialogComboBox(bool isSorted, QWidget* parent);
    bool sorted;
    int selection = -1;                            // what GetCurSel answers
    std::function<void()> selectionChangedByUser;  // CBN_SELCHANGE

protected:
    bool event(QEvent* event) override;
};

// A picture that reports a press of the left mouse button.
class PictureLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> clicked;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The Qt window of a CDialog. It forwards timer ticks, painting, the system menu, Esc, Enter and
// the close box to its dialog object and does nothing of its own.
class DialogWindow : public QDialog {
public:
    explicit DialogWindow(CDialog* owner);
    ~DialogWindow() override;

    CDialog* owner;  // null once the dialog object lets the window go
    QMenu* systemMenu = nullptr;

    void reject() override;  // the close box (and QDialog's own Esc)
    void accept() override;
    void SystemCommand(UINT id);  // a system-menu item was chosen

    // Set by CWnd::Default inside a handler: the window does what it does by itself.
    bool defaultRequested = false;
    // The painter of the paint event being handled, for CPaintDC.
    QPaintEvent* painting = nullptr;

protected:
    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Installed on the application while the window exists, so that it sees keys before the
    // focused control does, as the dialog manager does.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

struct DialogControl {
    int id = kNoId;
    Kind kind = Kind::Label;
    QPointer<QWidget> widget;
    std::unique_ptr<CWnd> object;  // the object GetDlgItem gives when no member is bound
};

struct DialogParts {
    QPointer<DialogWindow> window;
    BaseUnits units;
    std::vector<DialogControl> controls;  // template order
    std::map<int, CWnd*> bound;           // members bound by DDX_Control, by id
    std::map<UINT_PTR, QBasicTimer> timers;
    CMenu systemMenu;
    bool ended = false;  // EndDialog came before the modal loop started
    int endResult = 0;

    static void Attach(CWnd& object, QWidget* widget, int id, CDialog* boundTo);
    static void Detach(CWnd& object);
    static void SetMenu(CMenu& menu, QMenu* qmenu) { menu.m_hMenu = HandleOf(qmenu); }
};

// The layer's way into the protected parts of the framework's classes.
struct Backend {
    static bool ShapesTyping(const CEdit& edit) { return edit.ShapesTyping(); }
    static void Char(CEdit& edit, UINT character) { edit.OnChar(character, 1, 0); }
    static bool KeyDown(CEdit& edit, UINT key) { return edit.OnKeyDown(key, 1, 0) != FALSE; }
    static bool KeyUp(CEdit& edit, UINT key) { return edit.OnKeyUp(key, 1, 0) != FALSE; }
    static void Paste(CEdit& edit) { edit.OnPaste(0, 0); }
    static EditState State(const CEdit& edit) { return edit.GetEditState(); }
};

// Stops handing `edit`'s control to it (the object is going away).
void StopRoutingTyping(CEdit& edit);

// The innermost dialog running DoModal, or null.
CDialog* InnermostModalDialog();

}  // namespace ui::detail

#endif
