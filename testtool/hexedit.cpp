#include "hexedit.h"

#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QString>

namespace {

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
            return 45;
        case Qt::Key_Delete:
            return kVirtualKeyDelete;
        default:
            return 0;
    }
}

constexpr UINT kVirtualKeyInsert = 45;

HexShared ProgramShared() {
    return HexShared{HexGrowthMark, HexSpacingPhase};
}

QString MenuText(const char* text, QKeySequence::StandardKey key) {
    return QLineEdit::tr(text) + QLatin1Char('\t') +
           QKeySequence(key).toString(QKeySequence::NativeText);
}

}  // namespace

// Takes the widget's events that the box handles itself: keys, the context menu, the middle
// mouse button's selection paste, input-method text and drops.
class CHexEdit::EventRouter : public QObject {
public:
    explicit EventRouter(CHexEdit& box) : m_box(box) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
                return m_box.KeyPress(*static_cast<QKeyEvent*>(event));
            case QEvent::KeyRelease: {
                const auto* key = static_cast<QKeyEvent*>(event);
                const UINT vk = VirtualKey(key->key());
                return vk != 0 && !m_box.OnKeyUp(vk, 1, 0);
            }
            case QEvent::ContextMenu:
                m_box.ShowContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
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
    CHexEdit& m_box;
};

CHexEdit::CHexEdit() = default;
CHexEdit::~CHexEdit() = default;

void CHexEdit::SetMaxBytes(int n) {
    // 3n - 1 as the 32-bit count the edit control takes (n = 0 gives the largest limit).
    SetLimitText(static_cast<UINT>(static_cast<long long>(n) * 3 - 1));
}

char CHexEdit::SetSeparator(char separator) {
    const char previous = m_separator;
    m_separator = separator;
    return previous;
}

void CHexEdit::SetForwardOrder(unsigned char flag) {
    m_forwardOrder = flag;
}

BOOL CHexEdit::SetBytes(const unsigned char* data, int n) {
    if (n < 0 || (data == nullptr && n > 0)) {
        return FALSE;
    }
    const std::u16string text = HexFormat(data, n, m_forwardOrder != 0, m_separator);
    SetWindowText(QString::fromStdU16String(text).toStdString());
    return TRUE;
}

BOOL CHexEdit::GetBytes(unsigned char* out, int n) {
    if (n < 0 || (out == nullptr && n > 0)) {
        return FALSE;
    }
    const std::u16string text = QString::fromStdString(GetWindowText()).toStdU16String();
    HexParse(text, out, n, m_forwardOrder != 0);
    return TRUE;
}

void CHexEdit::OnChar(UINT nChar, UINT /*nRepCnt*/, UINT /*nFlags*/) {
    if (GetSafeHwnd() == nullptr) {
        return;
    }
    ui::EditState state = GetEditState();
    const HexCharEffect effect = HexOnChar(state, ProgramShared(), nChar);
    SetEditState(state);
    if (nChar == 1) {
        ScrollCaret();
    }
    if (effect == HexCharEffect::Copy) {
        CopySelection();
    } else if (effect == HexCharEffect::Paste) {
        OnPaste(0, 0);
    }
}

BOOL CHexEdit::OnKeyDown(UINT nChar, UINT /*nRepCnt*/, UINT /*nFlags*/) {
    return HexKeyPasses(nChar) ? TRUE : FALSE;
}

BOOL CHexEdit::OnKeyUp(UINT nChar, UINT /*nRepCnt*/, UINT /*nFlags*/) {
    return HexKeyPasses(nChar) ? TRUE : FALSE;
}

LRESULT CHexEdit::OnPaste(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    std::string text;
    if (GetSafeHwnd() == nullptr || !ui::GetClipboardText(text)) {
        return TRUE;
    }
    ui::EditState state = GetEditState();
    HexOnPaste(state, ProgramShared(), QString::fromStdString(text).toStdU16String());
    SetEditState(state);
    return TRUE;
}

void CHexEdit::PreSubclassWindow() {
    QWidget* widget = GetSafeHwnd();
    m_router = std::make_unique<EventRouter>(*this);
    widget->installEventFilter(m_router.get());
    widget->setAttribute(Qt::WA_InputMethodEnabled, false);
    widget->setAcceptDrops(false);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
        // A multi-line box gets its mouse events and menus through its viewport.
        area->viewport()->installEventFilter(m_router.get());
        area->viewport()->setAcceptDrops(false);
    }
}

// What the key would be on Windows: a key-down message that the control handles, or the
// character(s) it produces, or nothing. Returns true when the widget must not see the key.
bool CHexEdit::KeyPress(const QKeyEvent& event) {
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
        if (!OnKeyDown(vk, 1, 0)) {
            return true;
        }
        if (vk == kVirtualKeyInsert) {
            if (shift && !control) {
                OnPaste(0, 0);
            } else if (control && !shift) {
                CopySelection();
            }
            return true;
        }
        return false;  // caret movement and selection: the widget's own
    }
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier)) {
        return true;  // no character (Alt+Backspace would be undo, which the box does not keep)
    }
    if (key == Qt::Key_Backspace) {
        OnChar(control ? 127 : 8, 1, 0);
    } else if (control) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            OnChar(static_cast<UINT>(key - Qt::Key_A + 1), 1, 0);
        }
    } else {
        for (const QChar c : event.text()) {
            OnChar(c.unicode(), 1, 0);
        }
    }
    return true;
}

void CHexEdit::CopySelection() {
    const std::u16string selected = GetEditState().SelectedText();
    if (!selected.empty()) {
        ui::SetClipboardText(QString::fromStdU16String(selected).toStdString());
    }
}

void CHexEdit::ShowContextMenu(const QPoint& globalPosition) {
    // The edit menu without the entries that would break the groups (undo, cut, delete); its
    // Paste types the clipboard like Ctrl+V.
    int start = 0;
    int end = 0;
    GetSel(start, end);
    std::string clipboard;
    QMenu menu(GetSafeHwnd());
    QAction* copy = menu.addAction(MenuText("&Copy", QKeySequence::Copy));
    copy->setEnabled(start != end);
    QAction* paste = menu.addAction(MenuText("&Paste", QKeySequence::Paste));
    paste->setEnabled(ui::GetClipboardText(clipboard));
    menu.addSeparator();
    QAction* selectAll = menu.addAction(MenuText("Select All", QKeySequence::SelectAll));
    selectAll->setEnabled(GetWindowTextLength() > 0);
    const QAction* chosen = menu.exec(globalPosition);
    if (chosen == copy) {
        CopySelection();
    } else if (chosen == paste) {
        OnPaste(0, 0);
    } else if (chosen == selectAll) {
        SetSel(0, -1);
    }
}
