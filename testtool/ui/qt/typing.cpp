// An edit that shapes typing itself (CEdit::ShapesTyping, the hex box) on a Qt widget: the
// widget's keys become what the Windows edit control would get for them (key-down codes and
// WM_CHAR characters), its paste, copy and context menu go to the object, and what would put text
// into it another way (input methods, drops, the middle button's selection paste) is refused.
#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include "ui/qt/qt_internal.h"

namespace ui::detail {
namespace {

constexpr UINT kVirtualKeyInsert = 45;
constexpr UINT kVirtualKeyDelete = 46;

// Windows virtual-key codes of the keys the edit control handles on key down.
UINT VirtualKey(int key) {
    switch (key) {
        case Qt::Key_PageUp:
            return 33;
        case Qt::Key_PageDown:
            return 34;
        case Qt::Key_End:
            return 35;
        case Qt::Key_Home:
            return 36;
        case Qt::Key_Left:
            return 37;
        case Qt::Key_Up:
            return 38;
        case Qt::Key_Right:
            return 39;
        case Qt::Key_Down:
            return 40;
        case Qt::Key_Insert:
            return kVirtualKeyInsert;
        case Qt::Key_Delete:
            return kVirtualKeyDelete;
        default:
            return 0;
    }
}

QString MenuText(const char* text, QKeySequence::StandardKey key) {
    return QLineEdit::tr(text) + QLatin1Char('\t') +
           QKeySequence(key).toString(QKeySequence::NativeText);
}

void CopySelection(const CEdit& edit) {
    const std::u16string selected = Backend::State(edit).SelectedText();
    if (!selected.empty()) {
        SetClipboardText(QString::fromStdU16String(selected).toStdString());
    }
}

class TypingRouter : public QObject {
public:
    TypingRouter(CEdit& edit, QObject* parent) : QObject(parent), m_edit(&edit) {}

    CEdit* edit() const { return m_edit; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
                return KeyPress(*static_cast<QKeyEvent*>(event));
            case QEvent::KeyRelease: {
                const UINT vk = VirtualKey(static_cast<QKeyEvent*>(event)->key());
                return vk != 0 && !Backend::KeyUp(*m_edit, vk);
            }
            case QEvent::ContextMenu:
                ShowContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
                return true;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
                return static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton;
            case QEvent::InputMethod:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                return true;
            default:
                return QObject::eventFilter(watched, event);
        }
    }

private:
    // What the key would be on Windows: a key-down message that the control handles, or the
    // character(s) it produces, or nothing. Returns true when the widget must not see the key.
    bool KeyPress(const QKeyEvent& event) {
        const int key = event.key();
        const Qt::KeyboardModifiers modifiers = event.modifiers();
        const bool control = modifiers & Qt::ControlModifier;
        const bool shift = modifiers & Qt::ShiftModifier;
        switch (key) {
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
            case Qt::Key_Shift:
            case Qt::Key_Control:
            case Qt::Key_Alt:
            case Qt::Key_AltGr:
            case Qt::Key_Meta:
            case Qt::Key_CapsLock:
            case Qt::Key_NumLock:
            case Qt::Key_Menu:
                return false;  // focus moves, modifiers and the menu key are not the box's business
            default:
                break;
        }
        if (const UINT vk = VirtualKey(key); vk != 0) {
            if (!Backend::KeyDown(*m_edit, vk)) {
                return true;
            }
            if (vk == kVirtualKeyInsert) {
                if (shift && !control) {
                    Backend::Paste(*m_edit);
                } else if (control && !shift) {
                    CopySelection(*m_edit);
                }
                return true;
            }
            return false;  // caret movement and selection: the widget's own
        }
        if (modifiers & (Qt::AltModifier | Qt::MetaModifier)) {
            return true;  // no character (Alt+Backspace would be undo, which the box does not keep)
        }
        if (key == Qt::Key_Backspace) {
            Backend::Char(*m_edit, control ? 127 : 8);
        } else if (control) {
            if (key >= Qt::Key_A && key <= Qt::Key_Z) {
                Backend::Char(*m_edit, static_cast<UINT>(key - Qt::Key_A + 1));
            }
        } else {
            for (const QChar c : event.text()) {
                Backend::Char(*m_edit, c.unicode());
            }
        }
        return true;
    }

    // The edit menu without the entries that would break what the box shapes (undo, cut,
    // delete); its Paste goes to the box like Ctrl+V.
    void ShowContextMenu(const QPoint& globalPosition) {
        int start = 0;
        int end = 0;
        m_edit->GetSel(start, end);
        std::string clipboard;
        QMenu menu(qt::Widget(m_edit->GetSafeHwnd()));
        QAction* copy = menu.addAction(MenuText("&Copy", QKeySequence::Copy));
        copy->setEnabled(start != end);
        QAction* paste = menu.addAction(MenuText("&Paste", QKeySequence::Paste));
        paste->setEnabled(GetClipboardText(clipboard));
        menu.addSeparator();
        QAction* selectAll = menu.addAction(MenuText("Select All", QKeySequence::SelectAll));
        selectAll->setEnabled(m_edit->GetWindowTextLength() > 0);
        const QAction* chosen = menu.exec(globalPosition);
        if (chosen == copy) {
            CopySelection(*m_edit);
        } else if (chosen == paste) {
            Backend::Paste(*m_edit);
        } else if (chosen == selectAll) {
            m_edit->SetSel(0, -1);
        }
    }

    CEdit* m_edit;
};

}  // namespace

void RouteTyping(CEdit& edit, QWidget* widget) {
    auto* router = new TypingRouter(edit, widget);
    widget->installEventFilter(router);
    widget->setAttribute(Qt::WA_InputMethodEnabled, false);
    widget->setAcceptDrops(false);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
        // A multi-line box gets its mouse events and menus through its viewport.
        area->viewport()->installEventFilter(router);
        area->viewport()->setAcceptDrops(false);
    }
}

void StopRoutingTyping(CEdit& edit) {
    if (QWidget* widget = qt::Widget(edit.GetSafeHwnd())) {
        // Not findChildren: a class without Q_OBJECT is not known to qobject_cast.
        const QObjectList children = widget->children();
        for (QObject* child : children) {
            auto* router = dynamic_cast<TypingRouter*>(child);
            if (router != nullptr && router->edit() == &edit) {
                delete router;  // leaves the event filters it was installed as
            }
        }
    }
}

}  // namespace ui::detail
