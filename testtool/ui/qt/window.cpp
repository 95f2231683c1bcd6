// Windows and controls: window text, enabling, and the Windows operations of buttons, edits, combo
// boxes and list boxes on their Qt widgets; message boxes, the clipboard, the application object.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QHelpEvent>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>
#include <QVariant>
#include <algorithm>
#include <cstdarg>

#include "ui/qt/qt_internal.h"

using ui::detail::DialogComboBox;
using ui::detail::FromQString;
using ui::detail::ToQString;

namespace ui::detail {
namespace {

// Carries out the framework's window, control, message box, clipboard and application calls on the
// Qt widgets behind their handles. A call turns the handle back into its widget and casts it to
// the class it needs; a null handle or another class gives an error value or an empty result. The
// widgets hold the state: edit operations read an EditState, change it and write it back, with the
// limit kept as a widget property under the name below. DialogComboBox also keeps a selection
// index of its own beside Qt's. AfxWinMain sets up the QApplication and the language before the
// application object's InitInstance runs.
constexpr char kLimitProperty[] = "varnokEditLimit";

std::u16string ToU16(const QString& text) {
    return text.toStdU16String();
}
QString FromU16(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

}  // namespace

EditState ReadEditState(const QWidget* edit) {
    EditState state;
    const QVariant limit = edit->property(kLimitProperty);
    // The property is missing until SetEditLimit has run on this widget, so the default stands in
    // for it.
    state.limit = limit.isValid() ? limit.toInt() : kDefaultEditLimit;
    if (const auto* line = qobject_cast<const QLineEdit*>(edit)) {
        state.text = ToU16(line->text());
        state.caret = line->cursorPosition();
        state.anchor = state.caret;
        if (line->hasSelectedText()) {
            // QLineEdit tells where the selection starts and ends but not its direction. The caret
            // sits at one end, so the anchor is the other: a selection from 2 to 5 with the caret
            // at 2 gives anchor 5.
            state.anchor = line->selectionStart() == state.caret ? line->selectionEnd()
                                                                 : line->selectionStart();
        }
    } else if (const auto* box = qobject_cast<const QPlainTextEdit*>(edit)) {
        const std::u16string shown = ToU16(box->toPlainText());
        const QTextCursor cursor = box->textCursor();
        state.text = FromWidgetText(shown);
        // Offsets into the widget's text are not offsets into the program's text, so anchor and
        // caret are converted against the same shown text.
        state.anchor = FromWidgetPosition(shown, cursor.anchor());
        state.caret = FromWidgetPosition(shown, cursor.position());
    }
    return state;
}

void WriteEditState(QWidget* edit, const EditState& state) {
    const auto [start, end] = state.GetSel();
    // Keeps the direction of the selection: when GetSel gives 2 and 5 and the anchor is 5, the
    // anchor stays 5 and the caret becomes 2.
    const int anchor = state.anchor == start ? start : end;
    const int caret = anchor == start ? end : start;
    if (auto* line = qobject_cast<QLineEdit*>(edit)) {
        const QString text = FromU16(state.text);
        // setText drops the undo history and the selection, so a change of selection alone must
        // not go through it.
        if (line->text() != text) {
            line->setText(text);
        }
        if (anchor == caret) {
            line->setCursorPosition(caret);
        } else {
            // A negative length selects backwards and leaves the caret on the left: anchor 5 and
            // caret 2 give setSelection(5, -3).
            line->setSelection(anchor, caret - anchor);
        }
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(edit)) {
        const std::u16string shown = ToWidgetText(state.text);
        const QString text = FromU16(shown);
        if (box->toPlainText() != text) {
            box->setPlainText(text);
        }
        QTextCursor cursor = box->textCursor();
        // The first call moves anchor and caret together; the second, with KeepAnchor, moves the
        // caret alone and so spans the selection.
        cursor.setPosition(ToWidgetPosition(state.text, anchor));
        cursor.setPosition(ToWidgetPosition(state.text, caret), QTextCursor::KeepAnchor);
        box->setTextCursor(cursor);
    }
    SetEditLimit(edit, state.limit);
}

void SetEditLimit(QWidget* edit, int limit) {
    // Qt accepts a name the widget class does not declare and keeps it as a dynamic property,
    // which ReadEditState reads back.
    edit->setProperty(kLimitProperty, limit);
}

void FocusControl(QWidget* control, Qt::FocusReason reason) {
    if (control == nullptr) {
        return;
    }
    control->setFocus(reason);
    if (auto* line = qobject_cast<QLineEdit*>(control)) {
        line->selectAll();
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(control)) {
        box->selectAll();
    } else if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->lineEdit()) {
        // An editable combo box holds its text in an inner line edit; one that is not editable has
        // none and is left out by the condition.
        combo->lineEdit()->selectAll();
    }
}

int SortedInsertIndex(const QComboBox& combo, const QString& text) {
    int index = 0;
    // The list must already be in order. Equal items are passed over, so duplicates keep the order
    // they came in: "b" goes into "a", "B", "c" at index 2.
    while (index < combo.count() &&
           QString::compare(combo.itemText(index), text, Qt::CaseInsensitive) <= 0) {
        ++index;
    }
    return index;
}

DialogComboBox::DialogComboBox(bool isSorted, QWidget* parent)
    : QComboBox(parent), sorted(isSorted) {
    // Comes first: the line edit used below exists only once the box is editable, and making it
    // editable is also what brings the completer that is removed here.
    setEditable(true);
    // The Windows combo box neither adds typed text to its list nor completes it.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    // textEdited reports the user's typing only, so text set by the program does not pass through
    // here.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { selection = -1; });
    // Qt sends activated for a choice by the user, even of the item already chosen, hence the
    // comparison. The new index is stored before the callback, so GetCurSel inside it gives the
    // new item. After typing has set the selection to -1, choosing the same item again counts as a
    // change.
    connect(this, &QComboBox::activated, this, [this](int index) {
        const int before = selection;
        selection = index;
        if (index != before && selectionChangedByUser) {
            selectionChangedByUser();
        }
    });
}

bool DialogComboBox::event(QEvent* event) {
    // The closed box shows the selected item's tip; without one, the box's own (if any).
    if (event->type() == QEvent::ToolTip && selection >= 0 && selection < count()) {
        const QString tip = itemData(selection, Qt::ToolTipRole).toString();
        if (!tip.isEmpty()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
            // Handled here, so the base class does not show the box's own tip over the item's.
            return true;
        }
    }
    return QComboBox::event(event);
}

void PictureLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && clicked) {
        clicked();
    }
    QLabel::mousePressEvent(event);
}

void DialogParts::Attach(CWnd& object, QWidget* widget, int id, CDialog* boundTo) {
    // The dialog's map of bound members is not touched here; m_boundTo is what lets the object's
    // destructor find that map.
    object.m_hWnd = ui::qt::Handle(widget);
    object.m_id = id;
    object.m_boundTo = boundTo;
}

void DialogParts::Detach(CWnd& object) {
    // From here on the object's calls take their null-handle path, and its destructor leaves the
    // dialog's map alone.
    object.m_hWnd = nullptr;
    object.m_id = -1;
    object.m_boundTo = nullptr;
}

}  // namespace ui::detail

// ---- CWnd ---------------------------------------------------------------------------------------

CWnd::~CWnd() {
    // A bound object may be destroyed before its dialog, and its entries would then dangle. The
    // search is by pointer and goes through the whole map, so an object bound under several ids is
    // removed from each; erase returns the next iterator, which keeps the loop valid.
    if (m_boundTo != nullptr && m_boundTo->m_parts) {
        auto& bound = m_boundTo->m_parts->bound;
        for (auto it = bound.begin(); it != bound.end();) {
            it = it->second == this ? bound.erase(it) : std::next(it);
        }
    }
}

void CWnd::SetWindowText(const std::string& text) {
    QWidget* w = ui::qt::Widget(m_hWnd);
    if (w == nullptr) {
        return;
    }
    // The program passes its own text and the widget gets the translated one, so GetWindowText
    // afterwards returns what is shown, not necessarily what was passed.
    const QString q = ui::detail::TranslatedQ(text);
    if (w->isWindow()) {
        w->setWindowTitle(q);
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        line->setText(q);
        // setText leaves the cursor at the end, which would scroll a long text to its tail.
        line->setCursorPosition(0);
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(w)) {
        box->setPlainText(QString::fromStdU16String(ui::ToWidgetText(q.toStdU16String())));
    } else if (auto* combo = dynamic_cast<DialogComboBox*>(w)) {
        // This does not emit textEdited, so the selection has to be dropped by hand on the next
        // line.
        combo->setEditText(q);
        combo->selection = -1;
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(q);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setTitle(q);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(q);
    } else {
        w->setWindowTitle(q);
    }
}

std::string CWnd::GetWindowText() const {
    const QWidget* w = ui::qt::Widget(m_hWnd);
    if (w == nullptr) {
        return {};
    }
    if (w->isWindow()) {
        return FromQString(w->windowTitle());
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) {
        return FromQString(line->text());
    }
    if (const auto* box = qobject_cast<const QPlainTextEdit*>(w)) {
        // Undoes the conversion SetWindowText makes for a multi-line box, so callers see the
        // program's form of the text.
        return FromQString(
            QString::fromStdU16String(ui::FromWidgetText(box->toPlainText().toStdU16String())));
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        return FromQString(combo->currentText());
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        return FromQString(button->text());
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
        return FromQString(group->title());
    }
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        return FromQString(label->text());
    }
    return FromQString(w->windowTitle());
}

int CWnd::GetWindowTextLength() const {
    // Counts UTF-16 units, the unit edit positions use, not the bytes of the UTF-8 string: "中文"
    // gives 2, not 6.
    return static_cast<int>(QString::fromStdString(GetWindowText()).size());
}

BOOL CWnd::EnableWindow(BOOL enable) {
    QWidget* w = ui::qt::Widget(m_hWnd);
    if (w == nullptr) {
        return FALSE;
    }
    // The result is the state before the call, TRUE meaning it was disabled. Qt also reports a
    // widget as disabled when its parent is.
    const BOOL wasDisabled = w->isEnabled() ? FALSE : TRUE;
    w->setEnabled(enable != FALSE);
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    const QWidget* w = ui::qt::Widget(m_hWnd);
    return w != nullptr && w->isEnabled() ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const {
    const QWidget* w = ui::qt::Widget(m_hWnd);
    return w != nullptr && w->isMinimized() ? TRUE : FALSE;
}

void CWnd::GetClientRect(CRect* rect) const {
    if (rect == nullptr) {
        return;
    }
    const QWidget* w = ui::qt::Widget(m_hWnd);
    *rect = w != nullptr ? CRect{0, 0, w->width(), w->height()} : CRect{};
}

void CWnd::Default() {
    // dynamic_cast, because DialogWindow has no Q_OBJECT for qobject_cast to go by. On a control's
    // handle the call does nothing.
    if (auto* window = dynamic_cast<ui::detail::DialogWindow*>(ui::qt::Widget(m_hWnd))) {
        window->defaultRequested = true;
    }
}

int CWnd::MessageBox(const std::string& text, const char* caption) {
    return ui::ShowMessageBox(text, caption, this, false);
}

// ---- painting ----------------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* window) : m_window(window) {
    auto* dialog =
        window != nullptr
            ? dynamic_cast<ui::detail::DialogWindow*>(ui::qt::Widget(window->GetSafeHwnd()))
            : nullptr;
    // Qt lets a widget be painted only during its paint event, so a painter is made only while the
    // dialog is handling one.
    if (dialog != nullptr && dialog->painting != nullptr) {
        m_context = new QPainter(dialog);
    }
}

CPaintDC::~CPaintDC() {
    // Ends the painting. This must happen before the paint event returns, so the object belongs in
    // a local variable of the paint handler.
    delete static_cast<QPainter*>(m_context);
}

void CPaintDC::EraseBackground() {
    if (auto* painter = static_cast<QPainter*>(m_context)) {
        const QWidget* window = ui::qt::Widget(m_window->GetSafeHwnd());
        painter->eraseRect(window->rect());
    }
}

void CPaintDC::DrawIcon(int x, int y, HICON icon) {
    auto* painter = static_cast<QPainter*>(m_context);
    // An icon handle is a pointer to a QIcon, which supplies the picture for the size asked for.
    const auto* pictures = reinterpret_cast<const QIcon*>(icon);
    if (painter != nullptr && pictures != nullptr) {
        const CPoint size = ui::IconSize();
        pictures->paint(painter, x, y, size.x, size.y);
    }
}

namespace ui {

CPoint IconSize() {
    return {32, 32};
}

namespace detail {

void FocusControlOf(CWnd* control) {
    if (control != nullptr) {
        FocusControl(ui::qt::Widget(control->GetSafeHwnd()), Qt::OtherFocusReason);
    }
}

void ReportFault(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const QString text = QString::vasprintf(format, arguments);
    va_end(arguments);
    // Passed as an argument to "%s", so a percent sign in the finished text is not read as a
    // format again.
    qCritical("%s", qPrintable(text));
}

}  // namespace detail
}  // namespace ui

// ---- buttons ------------------------------------------------------------------------------------

int CButton::GetCheck() const {
    // Check boxes come first because they can have a third state, which isChecked cannot express;
    // other buttons, such as radio buttons, fall through to the two-state answer below.
    if (const auto* box = qobject_cast<const QCheckBox*>(ui::qt::Widget(GetSafeHwnd()))) {
        switch (box->checkState()) {
            case Qt::Checked:
                return BST_CHECKED;
            case Qt::PartiallyChecked:
                return BST_INDETERMINATE;
            default:
                return BST_UNCHECKED;
        }
    }
    const auto* button = qobject_cast<const QAbstractButton*>(ui::qt::Widget(GetSafeHwnd()));
    return button && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int state) {
    // A two-state box takes every nonzero state as checked.
    if (auto* button = qobject_cast<QAbstractButton*>(ui::qt::Widget(GetSafeHwnd()));
        button && button->isCheckable()) {
        // setChecked does not emit clicked, so a change by the program is not mistaken for a click
        // by the user.
        button->setChecked(state != BST_UNCHECKED);
    }
}

// ---- edits --------------------------------------------------------------------------------------

CEdit::~CEdit() {
    // The router is a child of the widget and points to this object. If the widget lived on with
    // it, the next key press would reach a destroyed edit.
    ui::detail::StopRoutingTyping(*this);
}

ui::EditState CEdit::GetEditState() const {
    const QWidget* w = ui::qt::Widget(GetSafeHwnd());
    return w ? ui::detail::ReadEditState(w) : ui::EditState{};
}

void CEdit::SetEditState(const ui::EditState& state) {
    if (QWidget* w = ui::qt::Widget(GetSafeHwnd())) {
        ui::detail::WriteEditState(w, state);
    }
}

void CEdit::GetSel(int& start, int& end) const {
    const auto sel = GetEditState().GetSel();
    start = sel.first;
    end = sel.second;
}

void CEdit::SetSel(int start, int end, BOOL noScroll) {
    if (ui::qt::Widget(GetSafeHwnd()) == nullptr) {
        return;
    }
    // The new selection is worked out on a copy of the edit's state and written back; the text is
    // the same, so WriteEditState changes only the selection. A range of 0 to -1 selects
    // everything, as the context menu's Select All does.
    ui::EditState state = GetEditState();
    state.SetSel(start, end);
    SetEditState(state);
    if (!noScroll) {
        ScrollCaret();
    }
}

void CEdit::ReplaceSel(const std::string& text, BOOL /*canUndo*/) {
    if (ui::qt::Widget(GetSafeHwnd()) == nullptr) {
        return;
    }
    ui::EditState state = GetEditState();
    // The replacement happens in the copied state, and the whole text then goes back to the
    // widget. That clears the widget's undo history, so canUndo has no effect.
    state.ReplaceSel(QString::fromStdString(text).toStdU16String());
    SetEditState(state);
    ScrollCaret();
}

void CEdit::SetLimitText(UINT maxChars) {
    if (QWidget* w = ui::qt::Widget(GetSafeHwnd())) {
        // A scratch state turns maxChars into the stored limit. Only the property is then written,
        // so text already in the box stays even if it is longer.
        ui::EditState limit;
        limit.SetLimitText(maxChars);
        ui::detail::SetEditLimit(w, limit.limit);
    }
}

UINT CEdit::GetLimitText() const {
    return ui::qt::Widget(GetSafeHwnd()) ? static_cast<UINT>(GetEditState().limit) : 0;
}

void CEdit::ScrollCaret() {
    if (auto* box = qobject_cast<QPlainTextEdit*>(ui::qt::Widget(GetSafeHwnd()))) {
        box->ensureCursorVisible();
    }
    // A QLineEdit keeps its cursor in view by itself.
}

// ---- combo boxes --------------------------------------------------------------------------------

int CComboBox::GetCurSel() const {
    const auto* combo = dynamic_cast<const DialogComboBox*>(ui::qt::Widget(GetSafeHwnd()));
    // Answers from the box's own index, not Qt's currentIndex, which typing into the field need
    // not clear. The upper bound covers an index left over from a longer list.
    if (combo == nullptr || combo->selection < 0 || combo->selection >= combo->count()) {
        return CB_ERR;
    }
    return combo->selection;
}

int CComboBox::SetCurSel(int index) {
    auto* combo = dynamic_cast<DialogComboBox*>(ui::qt::Widget(GetSafeHwnd()));
    if (combo == nullptr) {
        return CB_ERR;
    }
    // An index outside the list, -1 included, clears both selection and field. The answer is
    // CB_ERR even when clearing was what the caller wanted.
    if (index < 0 || index >= combo->count()) {
        combo->setCurrentIndex(-1);
        combo->setEditText(QString());
        combo->selection = -1;
        return CB_ERR;
    }
    // The field is set as well, so it shows the item even if the user typed over it while the
    // index stayed the same. None of this emits activated, so selectionChangedByUser is not called
    // for a change by the program.
    combo->setCurrentIndex(index);
    combo->setEditText(combo->itemText(index));
    combo->selection = index;
    return index;
}

int CComboBox::GetCount() const {
    const auto* combo = qobject_cast<const QComboBox*>(ui::qt::Widget(GetSafeHwnd()));
    return combo ? combo->count() : 0;
}

std::string CComboBox::GetLBText(int index) const {
    const auto* combo = qobject_cast<const QComboBox*>(ui::qt::Widget(GetSafeHwnd()));
    if (combo == nullptr || index < 0 || index >= combo->count()) {
        return {};
    }
    return FromQString(combo->itemText(index));
}

int CComboBox::SetItemToolTip(int index, const std::string& tip) {
    auto* combo = qobject_cast<QComboBox*>(ui::qt::Widget(GetSafeHwnd()));
    if (combo == nullptr || index < 0 || index >= combo->count()) {
        return CB_ERR;
    }
    // An empty tip stores an invalid QVariant, which reads back as an empty string, so
    // DialogComboBox::event falls back to the box's own tip.
    combo->setItemData(index, tip.empty() ? QVariant() : QVariant(ToQString(tip)), Qt::ToolTipRole);
    return 0;
}

std::string CComboBox::GetItemToolTip(int index) const {
    const auto* combo = qobject_cast<const QComboBox*>(ui::qt::Widget(GetSafeHwnd()));
    if (combo == nullptr || index < 0 || index >= combo->count()) {
        return {};
    }
    return FromQString(combo->itemData(index, Qt::ToolTipRole).toString());
}

// ---- list boxes ---------------------------------------------------------------------------------

int CListBox::AddString(const std::string& text) {
    auto* list = qobject_cast<QListWidget*>(ui::qt::Widget(GetSafeHwnd()));
    if (list == nullptr) {
        return LB_ERR;
    }
    // The text goes in as given, without the translation that SetWindowText applies. The new item
    // is appended, so its index is the last one.
    list->addItem(ToQString(text));
    return list->count() - 1;
}

int CListBox::GetCount() const {
    const auto* list = qobject_cast<const QListWidget*>(ui::qt::Widget(GetSafeHwnd()));
    return list ? list->count() : 0;
}

void CListBox::ResetContent() {
    if (auto* list = qobject_cast<QListWidget*>(ui::qt::Widget(GetSafeHwnd()))) {
        list->clear();
    }
}

int CListBox::SetTopIndex(int index) {
    auto* list = qobject_cast<QListWidget*>(ui::qt::Widget(GetSafeHwnd()));
    if (list == nullptr || index < 0 || index >= list->count()) {
        return LB_ERR;
    }
    // The list lays its items out later; the scroll range must be current now. Scrolling is by
    // item, so the scroll bar's value is the top line and its maximum is as far as it goes.
    list->doItemsLayout();
    list->verticalScrollBar()->setValue(index);
    return 0;
}

int CListBox::GetTopIndex() const {
    const auto* list = qobject_cast<const QListWidget*>(ui::qt::Widget(GetSafeHwnd()));
    return list ? list->verticalScrollBar()->value() : 0;
}

std::string CListBox::GetText(int index) const {
    const auto* list = qobject_cast<const QListWidget*>(ui::qt::Widget(GetSafeHwnd()));
    if (list == nullptr || index < 0 || index >= list->count()) {
        return {};
    }
    return FromQString(list->item(index)->text());
}

int CListBox::GetSelCount() const {
    const auto* list = qobject_cast<const QListWidget*>(ui::qt::Widget(GetSafeHwnd()));
    return list ? static_cast<int>(list->selectedItems().size()) : 0;
}

int CListBox::GetSelItems(int maxItems, int* indexes) const {
    const auto* list = qobject_cast<const QListWidget*>(ui::qt::Widget(GetSafeHwnd()));
    if (list == nullptr || indexes == nullptr || maxItems <= 0) {
        return 0;
    }
    // Qt lists the selection in the order it was made; the framework gives list order.
    std::vector<int> selected;
    for (const QListWidgetItem* item : list->selectedItems()) {
        selected.push_back(list->row(item));
    }
    std::sort(selected.begin(), selected.end());
    // Never writes past the caller's array: rows 7, 2 and 5 with room for 2 store 2 and 5, and the
    // result is 2.
    const int stored = std::min(maxItems, static_cast<int>(selected.size()));
    std::copy_n(selected.begin(), stored, indexes);
    return stored;
}

int CListBox::SetSel(int index, BOOL select) {
    auto* list = qobject_cast<QListWidget*>(ui::qt::Widget(GetSafeHwnd()));
    if (list == nullptr || index < 0 || index >= list->count()) {
        return LB_ERR;
    }
    list->item(index)->setSelected(select != FALSE);
    return 0;
}

// ---- message boxes, clipboard, application ------------------------------------------------------

namespace ui {
namespace {
// Null in normal running. ShowMessageBox reads it when a box opens and again when the box's timer
// fires.
MessageBoxAnswerer* g_answerer = nullptr;
}  // namespace

MessageBoxAnswerer::MessageBoxAnswerer(std::chrono::milliseconds delay) : m_delay(delay) {
    // There is one global slot, so a second answerer would take the first one's boxes; qFatal ends
    // the program.
    if (g_answerer != nullptr) {
        qFatal("MessageBoxAnswerer: only one may exist at a time");
    }
    g_answerer = this;
}

MessageBoxAnswerer::~MessageBoxAnswerer() {
    if (g_answerer == this) {
        g_answerer = nullptr;
    }
}

int ShowMessageBox(const std::string& text, const char* caption, CWnd* owner, bool warning) {
    // A given caption is translated; the application's name, used when there is none, is not.
    const QString title =
        caption != nullptr ? detail::TranslatedQ(caption) : ToQString(AfxGetAppName());
    const QString shown = detail::TranslatedQ(text);
    QWidget* parent = owner != nullptr && owner->GetSafeHwnd() != nullptr
                          ? ui::qt::Widget(owner->GetSafeHwnd())->window()
                          : nullptr;
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, title, shown,
                    QMessageBox::Ok, parent);
    if (g_answerer != nullptr) {
        // Holds the text both as the program gave it and as shown, so a test can compare either,
        // whatever the language.
        const MessageBoxRecord record{text, FromQString(title), owner, FromQString(shown)};
        g_answerer->m_records.push_back(record);
        // The box is the timer's context object, so a box that closes before the delay is over
        // cancels the call and the captured reference is not used. The record is captured by value
        // because m_records may grow while the box is open. The answerer is looked up again, as it
        // may be gone by then.
        QTimer::singleShot(g_answerer->m_delay, &box, [&box, record] {
            if (g_answerer != nullptr && g_answerer->whileOpen) {
                g_answerer->whileOpen(record);
            }
            box.done(QMessageBox::Ok);
        });
    }
    box.exec();
    // OK is the only button, so closing the box in another way gives the same answer.
    return IDOK;
}

bool GetClipboardText(std::string& text) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // On false the caller's string is left as it was.
    if (data == nullptr || !data->hasText()) {
        return false;
    }
    text = FromQString(data->text());
    return true;
}

void SetClipboardText(const std::string& text) {
    QGuiApplication::clipboard()->setText(ToQString(text));
}

}  // namespace ui

namespace {
CWinApp* g_app = nullptr;
}  // namespace

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName) {
    // The first application object built is the one AfxGetApp gives; later ones do not replace it.
    // It must exist before AfxWinMain runs, which otherwise returns 0 at once.
    if (g_app == nullptr) {
        g_app = this;
    }
}

CWinApp::~CWinApp() {
    if (g_app == this) {
        g_app = nullptr;
    }
}

CWinApp* AfxGetApp() {
    return g_app;
}

std::string AfxGetAppName() {
    if (g_app != nullptr && g_app->m_pszAppName != nullptr) {
        return g_app->m_pszAppName;
    }
    return FromQString(QCoreApplication::applicationName());
}

int AfxMessageBox(const std::string& text) {
    // The innermost modal dialog goes before the main window, so the box belongs to the window the
    // user is working in. The null caption below makes the application's name the title.
    CWnd* owner = ui::detail::InnermostModalDialog();
    if (owner == nullptr && g_app != nullptr) {
        owner = g_app->m_pMainWnd;
    }
    return ui::ShowMessageBox(text, nullptr, owner, true);
}

int AfxWinMain(int argc, char* argv[]) {
    // Has to exist before the translator is installed and before widgets are made. It is a local,
    // so it goes when this function returns.
    QApplication application(argc, argv);
    if (g_app == nullptr) {
        return 0;
    }
    if (g_app->m_pszAppName != nullptr) {
        QApplication::setApplicationName(QString::fromUtf8(g_app->m_pszAppName));
    }
    // Done before InitInstance because a text is translated at the moment it is set; windows
    // filled earlier would stay Chinese. Failure is only a warning, and the program goes on.
    if (const ui::Language language = ui::DesktopLanguage(); !ui::SetWindowLanguage(language)) {
        qWarning(
            "no translation of the window into the desktop's language: the texts stay Chinese");
    }
    g_app->m_loopResult = 0;
    // A false result skips the event loop but not ExitInstance, whose return value is the exit
    // status. The loop's result is stored first, so it is in place when ExitInstance runs.
    if (g_app->InitInstance()) {
        g_app->m_loopResult = QApplication::exec();
    }
    const int status = g_app->ExitInstance();
    // Must stay ahead of the return: the translator is held by a global and would otherwise
    // outlive the local QApplication it is installed in.
    ui::SetWindowLanguage(ui::Language::Chinese);  // the translation goes with the application
    return status;
}
