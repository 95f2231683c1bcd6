// Dialogs: the window built from a template, dialog units, the modal loop, the keys the dialog
// manager handles (Enter, Esc), the message map, window timers and the system menu.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>

#include "ui/qt/qt_internal.h"

using ui::detail::DialogParts;
using ui::detail::DialogWindow;
using ui::detail::ToQString;
using ui::detail::TranslatedQ;

// ---- the dialog font, icons -------------------------------------------------------------------

namespace ui::qt {

// Asks for the template's face first, then the listed fallbacks in order; the first family that is
// installed wins. If none is, `font` keeps Qt's default family and only the size is set. A size of
// 0 or less becomes 9 points.
QFont DialogFont(const std::string& face, int pointSize) {
    QStringList candidates;
    if (!face.empty()) {
        candidates << detail::ToQString(face);
    }
    candidates << QStringLiteral("SimSun") << QStringLiteral("NSimSun")
               << QStringLiteral("WenQuanYi Zen Hei Mono") << QStringLiteral("WenQuanYi Zen Hei");
    QFont font;
    for (const QString& family : candidates) {
        if (QFontDatabase::hasFamily(family)) {
            font.setFamily(family);
            break;
        }
    }
    font.setPointSize(pointSize > 0 ? pointSize : 9);
    return font;
}

// The width handed on is that of all 52 letters together, not of one average letter, so
// BaseUnitsFromMetrics gets the sum and the font's line height, both in pixels.
BaseUnits BaseUnitsOfFont(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return BaseUnitsFromMetrics(width, metrics.height());
}

namespace {

// Every icon handed out, kept until the program ends (an HICON is a pointer to one).
std::deque<QIcon>& Icons() {
    // A deque, because appending to it leaves the existing elements where they are; the handles
    // are addresses of these elements, and a vector would move them when it grows.
    static std::deque<QIcon> icons;
    return icons;
}

// Turns a QIcon into a handle. A null icon gives a null handle; each other call stores a further
// copy, even of an icon kept before, so this suits icons loaded a few times and not on every
// repaint.
HICON Keep(const QIcon& icon) {
    if (icon.isNull()) {
        return nullptr;
    }
    Icons().push_back(icon);
    return reinterpret_cast<HICON>(&Icons().back());
}

}  // namespace

HICON IconFromFile(const QString& path) {
    return Keep(QIcon(path));
}

}  // namespace ui::qt

namespace ui::detail {

// The program's pictures are the Qt resources ":/resources/<id>.png" (a bitmap) and
// ":/resources/<id>/<size>.png" (an icon's pictures).
QPixmap ResourcePicture(int resourceId, int size) {
    // Size 0 stands for the bitmap, any other size for one picture of an icon: id 128 with size 32
    // gives ":/resources/128/32.png". A path that names no resource gives a null pixmap, which
    // LoadIcon and the icon branch of BuildControl test for.
    const QString path = size == 0
                             ? QStringLiteral(":/resources/%1.png").arg(resourceId)
                             : QStringLiteral(":/resources/%1/%2.png").arg(resourceId).arg(size);
    return QPixmap(path);
}

// The reverse of the cast in Keep, so it holds only for handles that Keep made. A null handle
// comes back as a null pointer.
const QIcon* IconOf(HICON icon) {
    return reinterpret_cast<const QIcon*>(icon);
}

}  // namespace ui::detail

// Gathers the 32 and 16 pixel pictures in one icon. A missing size is left out; when both are
// missing the icon stays null and so does the handle.
HICON CWinApp::LoadIcon(UINT resourceId) const {
    QIcon icon;
    for (const int size : {32, 16}) {
        const QPixmap picture = ui::detail::ResourcePicture(static_cast<int>(resourceId), size);
        if (!picture.isNull()) {
            icon.addPixmap(picture);
        }
    }
    return ui::qt::Keep(icon);
}

// ---- the Qt window ------------------------------------------------------------------------------

namespace ui::detail {
namespace {

// The dialogs now inside DoModal, the innermost last. The pointers are not owned: DoModal adds and
// removes them, and the destructor of CDialog removes its own as well.
std::vector<CDialog*> g_modalDialogs;

// The kinds BuildControl makes transparent to the mouse and moves below the other controls. Icons
// and pictures are not among them: their branches settle the mouse themselves, since a picture may
// be clickable.
bool IsDecoration(Kind kind) {
    switch (kind) {
        case Kind::Label:
        case Kind::GroupBox:
        case Kind::EtchedHorizontal:
        case Kind::EtchedVertical:
        case Kind::EtchedFrame:
        case Kind::BlackFrame:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Null while no dialog runs modally; dialogs shown with Create are not counted.
CDialog* InnermostModalDialog() {
    return g_modalDialogs.empty() ? nullptr : g_modalDialogs.back();
}

// The filter sits on the application and not on this window, because key presses go to the focused
// child first. It therefore sees the events of every window, and eventFilter must sort out its
// own.
DialogWindow::DialogWindow(CDialog* dialog) : QDialog(nullptr), owner(dialog) {
    qApp->installEventFilter(this);
}

DialogWindow::~DialogWindow() {
    owner = nullptr;
}

// QDialog calls this when the user closes the window, so the dialog's OnCancel decides. The window
// stays open unless that leads to EndDialog, which closes it through done() and so does not come
// back here.
void DialogWindow::reject() {
    if (owner != nullptr) {
        owner->OnCancel();
    }
}

void DialogWindow::accept() {
    if (owner != nullptr) {
        owner->OnOK();
    }
}

// Reached from the items that AppendMenu adds to the system menu.
void DialogWindow::SystemCommand(UINT id) {
    if (owner != nullptr) {
        owner->OnSysCommand(id, 0);
    }
}

// Finds the dialog's own timer id for the Qt timer that fired and hands it to OnTimer.
void DialogWindow::timerEvent(QTimerEvent* event) {
    if (owner == nullptr || !owner->m_parts) {
        return;
    }
    for (const auto& [id, timer] : owner->m_parts->timers) {
        if (timer.timerId() == event->timerId()) {
            // `id` refers into the map entry, which KillTimer may erase during OnTimer; the copy
            // does not depend on it.
            const UINT_PTR tick = id;
            owner->OnTimer(tick);  // may start or stop timers: the loop ends here
            return;
        }
    }
}

// A right click on free area opens the system menu, if it has items. Over a control, the dialog's
// OnContextMenu is called with the object of that control and the screen position. Whatever
// matches neither goes to QDialog.
void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    // Labels and frames let the mouse through: over them is the dialog's free area.
    QWidget* child = childAt(event->pos());
    if (child == nullptr) {
        if (systemMenu != nullptr && !systemMenu->isEmpty()) {
            systemMenu->exec(event->globalPos());
            return;
        }
    } else if (owner != nullptr && owner->m_parts) {
        // A control without a menu of its own passed the event up: its dialog decides.
        for (const DialogControl& control : owner->m_parts->controls) {
            // childAt gives the deepest widget, for a list box its viewport and not the list
            // itself, so a control also matches when it is an ancestor of the child. Controls
            // without an id have no object to pass on and are skipped.
            QWidget* widget = control.widget.data();
            if (control.id != kNoId && widget != nullptr &&
                (widget == child || widget->isAncestorOf(child))) {
                if (CWnd* object = owner->GetDlgItem(control.id)) {
                    owner->OnContextMenu(object, ui::qt::ToCPoint(event->globalPos()));
                    return;
                }
            }
        }
    }
    QDialog::contextMenuEvent(event);
}

// Lets the dialog's OnPaint run first; QDialog's own painting follows only if defaultRequested was
// set during that call.
void DialogWindow::paintEvent(QPaintEvent* event) {
    if (owner == nullptr) {
        QDialog::paintEvent(event);
        return;
    }
    // The event and the flag are saved and put back, so that a paint nested in OnPaint does not
    // overwrite the state of the one around it.
    QPaintEvent* outer = painting;
    const bool outerDefault = defaultRequested;
    painting = event;
    defaultRequested = false;
    owner->OnPaint();
    if (defaultRequested) {
        QDialog::paintEvent(event);
    }
    painting = outer;
    defaultRequested = outerDefault;
}

// Sees each event before its receiver does. Returning true swallows it, returning false lets it go
// on as usual.
bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (owner == nullptr ||
        (event->type() != QEvent::KeyPress && event->type() != QEvent::FocusIn)) {
        return false;
    }
    // Key presses also pass through objects that are not widgets, such as the native window's
    // QObject, and the cast drops those. The window test leaves out other dialogs as well as open
    // menus and drop-down lists, which are windows of their own, so Enter and Esc there keep their
    // usual effect.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != this) {
        return false;
    }
    if (event->type() == QEvent::FocusIn) {
        // The dialog manager selects an edit's text when Tab brings the focus there; a QLineEdit
        // does so itself.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (auto* box = qobject_cast<QPlainTextEdit*>(widget);
            box && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)) {
            box->selectAll();
        }
        // Not swallowed: the box must still get the event to show its cursor. Focus that comes by
        // mouse leaves the selection alone.
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shift is not in the list, so Shift+Enter acts like Enter, while Ctrl+Enter reaches the
    // control.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // No push button is the default: Enter clicks a focused push button and is OK
            // everywhere else, multi-line boxes included.
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                // A disabled button does nothing, but the key still counts as handled. A check box
                // is no QPushButton, so Enter on it takes the other branch and means OK.
                if (button->isEnabled()) {
                    button->click();
                }
            } else {
                owner->OnOK();
            }
            // Swallowing the key keeps a multi-line box from inserting a line break.
            return true;
        case Qt::Key_Escape:
            owner->OnCancel();
            // Passed on, the key could reach QDialog, whose own Esc handling calls reject() and so
            // would run OnCancel a second time.
            return true;
        default:
            return false;
    }
}

// Makes the Qt widget for one template entry, fills it with the template's texts and places it by
// dialog units. Clicks and selections reach the dialog through `notify` with the entry's id. The
// parent owns the widget and is also the context of the button connections, so these end with the
// window. The parent's font must be set beforehand, as group boxes and combo boxes are measured
// with it.
QWidget* BuildControl(const ControlTemplate& item, QWidget* parent, BaseUnits units,
                      const std::function<void(int, UINT)>& notify) {
    const int id = item.id;
    // A picture's text names its resource.
    const bool showsPicture = item.kind == Kind::Picture || item.kind == Kind::Icon;
    const QString text = showsPicture ? QString() : TranslatedQ(item.text);
    QWidget* widget = nullptr;
    switch (item.kind) {
        case Kind::PushButton: {
            auto* button = new QPushButton(text, parent);
            // Push buttons in a QDialog are auto-default unless told otherwise, and QDialog would
            // then pick one of them for Enter, against the rule in eventFilter.
            button->setAutoDefault(false);
            button->setDefault(false);
            QObject::connect(button, &QPushButton::clicked, parent,
                             [notify, id] { notify(id, BN_CLICKED); });
            widget = button;
            break;
        }
        case Kind::CheckBox: {
            auto* box = new QCheckBox(text, parent);
            // clicked, unlike toggled, is not emitted when the program sets the check mark, so
            // only clicks are notified.
            QObject::connect(box, &QCheckBox::clicked, parent,
                             [notify, id] { notify(id, BN_CLICKED); });
            widget = box;
            break;
        }
        case Kind::Edit:
            if (item.style & Style::MultiLine) {
                auto* box = new QPlainTextEdit(parent);
                // Without this, Tab would put a tab character in the text instead of moving to the
                // next control.
                box->setTabChangesFocus(true);
                box->setLineWrapMode((item.style & Style::AutoHScroll)
                                         ? QPlainTextEdit::NoWrap
                                         : QPlainTextEdit::WidgetWidth);
                box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                // An edit's scroll bar stays in place, disabled while the text fits.
                box->setVerticalScrollBarPolicy(
                    (item.style & Style::VScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
                box->setHorizontalScrollBarPolicy(
                    (item.style & Style::HScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
                box->setPlainText(text);
                widget = box;
            } else {
                widget = new QLineEdit(text, parent);
            }
            break;
        case Kind::Label: {
            auto* label = new QLabel(text, parent);
            // By default a QLabel guesses the format, and a text that looks like markup would be
            // rendered as such.
            label->setTextFormat(Qt::PlainText);
            // A QLabel shows '&' as it is in either case.
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            widget = label;
            break;
        }
        case Kind::GroupBox: {
            auto* group = new QGroupBox(text, parent);
            group->setFocusPolicy(Qt::NoFocus);
            // The Windows look: an etched frame whose top line runs through the middle of the
            // title, no fill.
            const int half = QFontMetrics(parent->font()).height() / 2;
            // With a font 16 pixels high, half is 8: the frame's top line lies 8 pixels below the
            // widget's edge, at mid-height of the title.
            group->setStyleSheet(
                QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 0px;"
                               " margin-top: %1px; }"
                               "QGroupBox::title { subcontrol-origin: margin; left: 7px;"
                               " padding: 0px 2px; }")
                    .arg(half));
            widget = group;
            break;
        }
        case Kind::ComboBox: {
            auto* combo = new DialogComboBox((item.style & Style::Sort) != 0, parent);
            for (const std::string& entry : item.items) {
                const QString q = TranslatedQ(entry);
                // A sorted box gets each entry at its place among those already in it, judged by
                // the translated text; an unsorted one keeps the template's order.
                const int at = combo->sorted ? SortedInsertIndex(*combo, q) : combo->count();
                combo->insertItem(at, q);
            }
            combo->setCurrentIndex(-1);  // no selection until the program makes one
            combo->selectionChangedByUser = [notify, id] { notify(id, CBN_SELCHANGE); };
            // The template height includes the drop-down list; the field is as high as an edit.
            const int fieldHeight = MulDiv(14, units.y, 8);
            // Eight vertical dialog units make units.y pixels. With units.y 16 and cy 100 the
            // whole is 200 pixels and the field 28, leaving 172 for the list; at a font height of
            // 16 a line takes 18, so 9 rows are shown. A template height no larger than the field
            // still gives one row.
            const int listHeight = MulDiv(item.cy, units.y, 8) - fieldHeight;
            const int lineHeight = std::max(1, QFontMetrics(parent->font()).height() + 2);
            combo->setMaxVisibleItems(std::max(1, listHeight / lineHeight));
            const PixelRect r = DialogToPixels(units, item.x, item.y, item.cx, 14);
            combo->setGeometry(r.x, r.y, r.width, r.height);
            // Returns here because the common placement below would make the field as high as the
            // template's full height, list included.
            return combo;
        }
        case Kind::ListBox: {
            if (item.style & Style::Sort) {
                qWarning("list box %d: a sorted list box is not supported; it stays unsorted",
                         item.id);
            }
            auto* list = new QListWidget(parent);
            list->setSelectionMode((item.style & Style::MultipleSelection)
                                       ? QAbstractItemView::MultiSelection
                                       : QAbstractItemView::SingleSelection);
            list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
            list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
            list->setVerticalScrollBarPolicy(
                (item.style & Style::VScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            list->setHorizontalScrollBarPolicy(
                (item.style & Style::HScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            list->setTextElideMode(Qt::ElideNone);
            list->setUniformItemSizes(true);
            widget = list;
            break;
        }
        case Kind::Icon: {
            auto* icon = new QLabel(parent);
            // Without a 32 pixel picture the label stays empty but keeps its place. The scaling
            // keeps the proportions, so the picture may be smaller than the control.
            const QPixmap large = ResourcePicture(ResourceIdOf(item.text), 32);
            if (!large.isNull()) {
                const PixelRect r = DialogToPixels(units, item.x, item.y, item.cx, item.cy);
                icon->setPixmap(
                    large.scaled(r.width, r.height, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            }
            icon->setAttribute(Qt::WA_TransparentForMouseEvents);
            widget = icon;
            break;
        }
        case Kind::Picture: {
            auto* picture = new PictureLabel(parent);
            picture->setPixmap(ResourcePicture(ResourceIdOf(item.text)));
            // Unlike an icon, a picture is stretched to the control's full size, whatever its
            // proportions.
            picture->setScaledContents(true);
            // Only a picture with this style reports clicks. Any other lets the mouse through, so
            // a right click on it counts as one on the dialog's free area.
            if (item.style & Style::Notify) {
                picture->setCursor(Qt::PointingHandCursor);
                picture->clicked = [notify, id] { notify(id, BN_CLICKED); };
            } else {
                picture->setAttribute(Qt::WA_TransparentForMouseEvents);
            }
            widget = picture;
            break;
        }
        case Kind::EtchedHorizontal:
        case Kind::EtchedVertical:
        case Kind::EtchedFrame:
        case Kind::BlackFrame: {
            auto* frame = new QFrame(parent);
            if (item.kind == Kind::EtchedHorizontal) {
                frame->setFrameStyle(QFrame::HLine | QFrame::Sunken);
            } else if (item.kind == Kind::EtchedVertical) {
                frame->setFrameStyle(QFrame::VLine | QFrame::Sunken);
            } else if (item.kind == Kind::EtchedFrame) {
                frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
            } else {
                frame->setFrameStyle(QFrame::Box | QFrame::Plain);
                // A plain frame is drawn in the palette's WindowText colour, which follows the
                // desktop theme; setting it keeps the frame black.
                QPalette palette = frame->palette();
                palette.setColor(QPalette::WindowText, Qt::black);
                frame->setPalette(palette);
            }
            frame->setLineWidth(1);
            widget = frame;
            break;
        }
    }
    if (IsDecoration(item.kind)) {
        // Like the Windows group box and static frames: the mouse goes through to what lies below,
        // and they are drawn below the controls.
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Each call goes beneath all siblings present, so of two overlapping decorations the later
        // one in the template lies below.
        widget->lower();
    }
    const PixelRect r = DialogToPixels(units, item.x, item.y, item.cx, item.cy);
    widget->setGeometry(r.x, r.y, r.width, r.height);
    return widget;
}

// Where OnInitDialog returning TRUE puts the focus: the first enabled tab stop in template order.
void FocusFirstTabStop(const DialogParts& parts) {
    // Visibility is not tested, because DoModal and Create call this before the window is shown.
    // The Tab reason matters: eventFilter and QLineEdit select an edit's text for it.
    for (const auto& control : parts.controls) {
        QWidget* w = control.widget.data();
        if (w != nullptr && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            FocusControl(w, Qt::TabFocusReason);
            return;
        }
    }
}

// The class chosen here decides which of GetEdit, GetComboBox, GetListBox and GetButton can find
// the control, since they cast its object. Kinds without a class of their own get a plain CWnd.
std::unique_ptr<CWnd> ObjectFor(Kind kind) {
    switch (kind) {
        case Kind::PushButton:
        case Kind::CheckBox:
            return std::make_unique<CButton>();
        case Kind::Edit:
            return std::make_unique<CEdit>();
        case Kind::ComboBox:
            return std::make_unique<CComboBox>();
        case Kind::ListBox:
            return std::make_unique<CListBox>();
        default:
            return std::make_unique<CWnd>();
    }
}

}  // namespace ui::detail

// ---- CMenu --------------------------------------------------------------------------------------

namespace ui {
namespace {
// The answerer that TrackPopupMenu consults, not owned. While it is null, menus wait for the user.
PopupMenuAnswerer* g_menuAnswerer = nullptr;
}  // namespace

// Registers itself for its lifetime. A second one at the same time ends the program through
// qFatal.
PopupMenuAnswerer::PopupMenuAnswerer(UINT_PTR choice, std::chrono::milliseconds delay)
    : m_choice(choice), m_delay(delay) {
    if (g_menuAnswerer != nullptr) {
        qFatal("PopupMenuAnswerer: only one may exist at a time");
    }
    g_menuAnswerer = this;
}

PopupMenuAnswerer::~PopupMenuAnswerer() {
    if (g_menuAnswerer == this) {
        g_menuAnswerer = nullptr;
    }
}

}  // namespace ui

namespace {

// Where an item keeps its id and the text it was given.
constexpr char kItemTextProperty[] = "varnokItemText";

// Gives 0 for no action and for a separator, which carries no data. As 0 also means that nothing
// was chosen, an item with id 0 cannot be told apart from a dismissed menu.
UINT_PTR ItemId(const QAction* action) {
    return action != nullptr ? action->data().value<UINT_PTR>() : 0;
}

}  // namespace

// Only a menu made by CreatePopupMenu is deleted here. The system menu is a child of the dialog's
// window and goes with it.
CMenu::~CMenu() {
    if (m_owned) {
        delete ui::detail::MenuOf(m_hMenu);
    }
}

// Fails if the object already has a menu, which would otherwise be lost.
BOOL CMenu::CreatePopupMenu() {
    if (m_hMenu != nullptr) {
        return FALSE;
    }
    m_hMenu = ui::detail::HandleOf(new QMenu);
    m_owned = true;
    return TRUE;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text) {
    QMenu* menu = ui::detail::MenuOf(m_hMenu);
    if (menu == nullptr) {
        return FALSE;
    }
    if (flags & MF_SEPARATOR) {
        menu->addSeparator();
        return TRUE;
    }
    QAction* action = menu->addAction(ui::detail::TranslatedQ(text != nullptr ? text : ""));
    action->setData(QVariant::fromValue(id));
    // The action's own text is the translated one, so the given text is kept beside it;
    // TrackPopupMenu records both.
    action->setProperty(kItemTextProperty, QString::fromUtf8(text != nullptr ? text : ""));
    action->setEnabled((flags & MF_GRAYED) == 0);
    // A popup menu's choice is sent by TrackPopupMenu; the system menu's items send their own.
    if (auto* window = dynamic_cast<DialogWindow*>(menu->parent())) {
        QObject::connect(action, &QAction::triggered, menu,
                         [window, id] { window->SystemCommand(static_cast<UINT>(id)); });
    }
    return TRUE;
}

// Separators count as items. Without a menu the result is -1, which tells it from an empty menu.
int CMenu::GetMenuItemCount() const {
    const QMenu* menu = ui::detail::MenuOf(m_hMenu);
    return menu != nullptr ? static_cast<int>(menu->actions().size()) : -1;
}

// Shows the menu and blocks until it closes. With TPM_RETURNCMD the result is the chosen id, or 0,
// and no command is sent; otherwise the owner is notified and the result only says whether
// something was chosen. A menu that is not owned, such as the system menu, is refused.
BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner) {
    QMenu* menu = ui::detail::MenuOf(m_hMenu);
    if (menu == nullptr || !m_owned) {
        return FALSE;
    }
    UINT_PTR chosen = 0;
    // Lives only while this menu runs, so it never fires into a later one.
    QTimer answer;
    if (ui::PopupMenuAnswerer* answerer = ui::g_menuAnswerer) {
        // Taken before the menu opens: for each item the id, the given text, whether it is grayed
        // and the text shown. A separator is never marked as grayed.
        ui::PopupMenuRecord record;
        record.owner = owner;
        for (const QAction* action : menu->actions()) {
            record.items.push_back(
                {ItemId(action), action->property(kItemTextProperty).toString().toStdString(),
                 !action->isSeparator() && !action->isEnabled(), action->text().toStdString()});
        }
        answerer->m_records.push_back(record);
        answer.setSingleShot(true);
        // Runs inside the menu's own event loop. `chosen` may be captured by reference because the
        // timer is a local declared after it and is gone first. If the answerer was destroyed in
        // the meantime, the menu is just closed, with no choice.
        QObject::connect(&answer, &QTimer::timeout, menu, [menu, record, &chosen] {
            const ui::PopupMenuAnswerer* current = ui::g_menuAnswerer;
            if (current == nullptr) {
                menu->close();
                return;
            }
            if (current->whileOpen) {
                current->whileOpen(record);
            }
            for (const QAction* action : menu->actions()) {
                // As a user's click: a grayed item cannot be chosen.
                if (current->m_choice != 0 && !action->isSeparator() && action->isEnabled() &&
                    ItemId(action) == current->m_choice) {
                    chosen = current->m_choice;
                }
            }
            // Closing this way makes exec return no action, so the value set above stands. It
            // remains 0 if the wanted id is 0, absent, or belongs to a grayed item.
            menu->close();
        });
        answer.start(answerer->m_delay);
    }
    // A QMenu takes the right button for choosing as well (TPM_RIGHTBUTTON); the left edge is at
    // x (TPM_LEFTALIGN), moved in where the screen ends.
    if (const QAction* action = menu->exec(QPoint(x, y)); action != nullptr) {
        chosen = ItemId(action);
    }
    if (flags & TPM_RETURNCMD) {
        return static_cast<BOOL>(chosen);
    }
    if (chosen == 0) {
        return FALSE;
    }
    // Sent after the menu has closed, as the framework posts the command.
    if (auto* dialog = dynamic_cast<CDialog*>(owner)) {
        // Goes through the dialog's message map like a control's notification. An owner that is
        // not a CDialog gets no command.
        dialog->Notify(static_cast<int>(chosen), CN_COMMAND);
    }
    return TRUE;
}

// ---- CDialog ------------------------------------------------------------------------------------

CDialog::CDialog(ui::DialogTemplate dialogTemplate)
    : m_template(std::move(dialogTemplate)), m_parts(std::make_unique<DialogParts>()) {}

// Takes the dialog off the modal list too, in case it is destroyed before its DoModal has done so;
// InnermostModalDialog would otherwise hand out a dangling pointer.
CDialog::~CDialog() {
    DestroyWindow();
    auto& modal = ui::detail::g_modalDialogs;
    modal.erase(std::remove(modal.begin(), modal.end(), this), modal.end());
}

// Creates the hidden window with all its controls; with a window already there it does nothing.
// The order counts: the font gives the base units, and these give the size of the window and of
// each control.
bool CDialog::BuildWindow() {
    if (m_parts->window) {
        return true;
    }
    auto* window = new DialogWindow(this);
    m_parts->window = window;
    // Cleared for each new window, so that the same dialog object can run again after an earlier
    // EndDialog.
    m_parts->ended = false;
    m_parts->endResult = 0;
    ui::detail::DialogParts::Attach(*this, window, -1, nullptr);

    // CustomizeWindowHint turns off Qt's default set of title bar buttons, so only those named
    // here and by the template's style appear.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (m_template.style & ui::Style::MinimizeBox) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if (m_template.style & ui::Style::MaximizeBox) {
        flags |= Qt::WindowMaximizeButtonHint;
    }
    window->setWindowFlags(flags);
    window->setWindowTitle(TranslatedQ(m_template.caption));
    window->setFont(ui::qt::DialogFont(m_template.fontFace, m_template.pointSize));
    m_parts->units = ui::qt::BaseUnitsOfFont(window->font());
    const ui::PixelRect client =
        ui::DialogToPixels(m_parts->units, 0, 0, m_template.cx, m_template.cy);
    window->setFixedSize(client.width, client.height);
    window->setSizeGripEnabled(false);

    // The window as parent does two things: it deletes the menu with itself, and AppendMenu
    // recognises the system menu by it. The menu starts empty.
    window->systemMenu = new QMenu(window);
    DialogParts::SetMenu(m_parts->systemMenu, window->systemMenu);

    const auto notify = [this](int id, UINT notification) { Notify(id, notification); };
    for (const ui::ControlTemplate& item : m_template.controls) {
        ui::detail::DialogControl control;
        control.id = item.id;
        control.kind = item.kind;
        control.widget = ui::detail::BuildControl(item, window, m_parts->units, notify);
        // A control without an id gets a widget but no object, so GetDlgItem cannot return it.
        if (item.id != ui::kNoId) {
            control.object = ui::detail::ObjectFor(item.kind);
            DialogParts::Attach(*control.object, control.widget, item.id, nullptr);
        }
        m_parts->controls.push_back(std::move(control));
    }
    return true;
}

// Undoes BuildWindow and may be called with no window, when the lists are simply empty. Timers
// stop first and all objects let go of their widgets before Qt deletes these.
void CDialog::DestroyWindow() {
    for (auto& [id, timer] : m_parts->timers) {
        timer.stop();
    }
    m_parts->timers.clear();
    // These objects were attached by SubclassDlgItem and belong to others, so they are detached
    // and not deleted.
    for (auto& [id, object] : m_parts->bound) {
        DialogParts::Detach(*object);
    }
    m_parts->bound.clear();
    m_parts->controls.clear();
    DialogParts::SetMenu(m_parts->systemMenu, nullptr);
    if (DialogWindow* window = m_parts->window.data()) {
        // The window's handlers test `owner` before they use the dialog, so nothing that Qt sends
        // during the deletion reaches a dialog being taken down.
        window->owner = nullptr;
        delete window;
    }
    DialogParts::Detach(*this);
}

// Builds the window, runs it until EndDialog and destroys it again. The result is the value given
// to EndDialog, so members that are to outlast the controls must be filled before the loop ends.
INT_PTR CDialog::DoModal() {
    if (!BuildWindow()) {
        return -1;
    }
    auto& modal = ui::detail::g_modalDialogs;
    // Added before OnInitDialog, so that this dialog is already the innermost one while it sets
    // itself up.
    modal.push_back(this);
    if (OnInitDialog() && !m_parts->ended) {
        ui::detail::FocusFirstTabStop(*m_parts);
    }
    // If OnInitDialog called EndDialog(5), say, the loop is never entered, the window is never
    // shown, and 5 is returned from here.
    INT_PTR result = m_parts->endResult;
    if (!m_parts->ended && m_parts->window) {
        result = m_parts->window->exec();
    }
    modal.erase(std::remove(modal.begin(), modal.end(), this), modal.end());
    DestroyWindow();
    return result;
}

// Shows the dialog without a loop of its own and returns at once, so the caller must keep the
// object alive: its destructor takes the window down.
BOOL CDialog::Create() {
    if (!BuildWindow()) {
        return FALSE;
    }
    if (OnInitDialog()) {
        ui::detail::FocusFirstTabStop(*m_parts);
    }
    // OnInitDialog may have destroyed the window, so it is looked up again.
    if (m_parts->window) {
        m_parts->window->show();
    }
    return TRUE;
}

// Records the result, for the case that no loop runs yet, and ends a running one through done().
// The window and controls stay until DoModal destroys them, so the calling handler can still read
// them.
void CDialog::EndDialog(int result) {
    m_parts->ended = true;
    m_parts->endResult = result;
    if (DialogWindow* window = m_parts->window.data()) {
        window->done(result);
    }
}

// Runs DoDataExchange in the direction given by the flag: TRUE takes the values from the controls,
// FALSE fills the controls. Returns FALSE if the exchange failed or there is no window.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    if (!m_parts->window) {
        return FALSE;
    }
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return exchange.Failed() ? FALSE : TRUE;
}

// An object bound by SubclassDlgItem goes before the one BuildWindow made for the same id. Among
// controls with equal ids the first in the template wins, and one whose widget is gone is passed
// over.
CWnd* CDialog::GetDlgItem(int id) {
    if (const auto it = m_parts->bound.find(id); it != m_parts->bound.end()) {
        return it->second;
    }
    for (const auto& control : m_parts->controls) {
        if (control.id == id && control.object && control.widget) {
            return control.object.get();
        }
    }
    return nullptr;
}

// Null both for an unknown id and for a control of another class; the three getters below work the
// same way.
CEdit* CDialog::GetEdit(int id) {
    return dynamic_cast<CEdit*>(GetDlgItem(id));
}
CComboBox* CDialog::GetComboBox(int id) {
    return dynamic_cast<CComboBox*>(GetDlgItem(id));
}
CListBox* CDialog::GetListBox(int id) {
    return dynamic_cast<CListBox*>(GetDlgItem(id));
}
// Finds push buttons and check boxes alike, since ObjectFor makes a CButton for both.
CButton* CDialog::GetButton(int id) {
    return dynamic_cast<CButton*>(GetDlgItem(id));
}

// Setting an id that is already running restarts it with the new period. The timer repeats until
// KillTimer or DestroyWindow; without a window nothing starts and the result is 0.
UINT_PTR CDialog::SetTimer(UINT_PTR id, UINT elapseMs) {
    DialogWindow* window = m_parts->window.data();
    if (window == nullptr) {
        return 0;
    }
    // The Windows timer's bounds: at least 10 ms, at most 0x7FFFFFFF ms.
    const int period = static_cast<int>(std::clamp<UINT>(elapseMs, 10u, 0x7FFFFFFFu));
    m_parts->timers[id].start(period, Qt::PreciseTimer, window);
    return id;
}

// May be called from OnTimer, even for the timer that just fired, because timerEvent leaves its
// loop right after that call.
BOOL CDialog::KillTimer(UINT_PTR id) {
    const auto it = m_parts->timers.find(id);
    if (it == m_parts->timers.end()) {
        return FALSE;
    }
    it->second.stop();
    m_parts->timers.erase(it);
    return TRUE;
}

// The menu belongs to the dialog and is valid only while the window exists, so items are added
// after the window is built, for instance in OnInitDialog.
CMenu* CDialog::GetSystemMenu(BOOL /*revert*/) {
    return m_parts->window ? &m_parts->systemMenu : nullptr;
}

void CDialog::SetIcon(HICON icon, BOOL /*bigIcon*/) {
    // Qt's window icon is one icon of several sizes: the big and small icons are sizes of it.
    const QIcon* pictures = ui::detail::IconOf(icon);
    DialogWindow* window = m_parts->window.data();
    if (window == nullptr || pictures == nullptr) {
        return;
    }
    // Starts from the window's present icon, so a call for the small icon adds to the pictures of
    // an earlier call for the big one. Without a window the call has no effect.
    QIcon combined = window->windowIcon();
    for (const QSize& size : pictures->availableSizes()) {
        combined.addPixmap(pictures->pixmap(size));
    }
    window->setWindowIcon(combined);
}

// Set by BuildWindow from the dialog's font, so it has its real value only once the window has
// been built.
ui::BaseUnits CDialog::GetBaseUnits() const {
    return m_parts->units;
}

void CDialog::OnPaint() {
    Default();
}

HICON CDialog::OnQueryDragIcon() {
    return nullptr;
}

void CDialog::OnSysCommand(UINT id, LPARAM /*lParam*/) {
    DialogWindow* window = m_parts->window.data();
    if (window == nullptr) {
        return;
    }
    // The low four bits of a system command are not part of its id: 0xF062 is masked to 0xF060,
    // which is SC_CLOSE. close() leads to reject() and so to OnCancel. Other ids are ignored here,
    // so an override handles its own items and passes on the rest.
    if ((id & 0xFFF0u) == SC_CLOSE) {
        window->close();
    }
}

// Ties this object to the widget of an existing control, in place of the object BuildWindow made.
// Fails if this object already has a window or the dialog has no such control.
BOOL CWnd::SubclassDlgItem(int id, CDialog* parent) {
    if (m_hWnd != nullptr || parent == nullptr) {
        return FALSE;
    }
    CWnd* standIn = parent->GetDlgItem(id);
    QWidget* widget = standIn != nullptr ? ui::qt::Widget(standIn->GetSafeHwnd()) : nullptr;
    if (widget == nullptr) {
        return FALSE;
    }
    ui::detail::DialogParts::Attach(*this, widget, id, parent);
    // From here on GetDlgItem returns this object for the id. The dialog keeps only the pointer.
    parent->m_parts->bound[id] = this;
    if (auto* edit = dynamic_cast<CEdit*>(this);
        edit != nullptr && ui::detail::Backend::ShapesTyping(*edit)) {
        ui::detail::RouteTyping(*edit, widget);
    }
    // Called last, when the handle is attached and the dialog knows the object, so an override can
    // already work with the control.
    PreSubclassWindow();
    return TRUE;
}

// Calls the first handler in the message map that matches both id and notification, and stops
// there. A dialog with its own entry for IDOK thus replaces the built-in call of OnOK for clicks
// on that button. Enter pressed outside a push button calls OnOK directly from eventFilter and
// does not pass through here.
void CDialog::Notify(int id, UINT notification) {
    for (const ui::MessageMapEntry& entry : GetMessageMap()) {
        if (entry.id == id && entry.notification == notification && entry.handler != nullptr) {
            (this->*entry.handler)();
            return;
        }
    }
    // The framework's own entries, after the dialog's: the OK and Cancel buttons.
    if (notification == BN_CLICKED && id == IDOK) {
        OnOK();
    } else if (notification == BN_CLICKED && id == IDCANCEL) {
        OnCancel();
    }
}
