// Private parts of the window-framework layer, shared by its source files.
#ifndef VARNOK_UI_FRAMEWORK_INTERNAL_H
#define VARNOK_UI_FRAMEWORK_INTERNAL_H

#include <QBasicTimer>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/framework.h"

namespace ui::detail {

inline QString ToQString(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string FromQString(const QString& text) {
    return text.toStdString();
}

// `text` as the window shows it: in the window's language (see framework.h).
QString Translated(const std::string& text);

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

// The Qt window of a CDialog. It forwards timer ticks, the system menu, Esc, Enter and the close
// box to its dialog object and does nothing of its own.
class DialogWindow : public QDialog {
public:
    explicit DialogWindow(CDialog* owner);
    ~DialogWindow() override;

    CDialog* owner;  // null once the dialog object lets the window go
    QMenu* systemMenu = nullptr;

    void reject() override;  // the close box (and QDialog's own Esc)
    void accept() override;
    void SystemCommand(UINT id);  // a system-menu item was chosen

protected:
    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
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
    static void SetMenu(CMenu& menu, QMenu* qmenu) { menu.m_menu = qmenu; }
};

// The innermost dialog running DoModal, or null.
CDialog* InnermostModalDialog();

}  // namespace ui::detail

#endif
