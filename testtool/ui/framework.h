// The window-framework layer of the bench program: a classic dialog-application framework on
// Qt 6 Widgets, and no more of it than the program's main dialog uses.
//
// A dialog is declared by a template (ui::DialogTemplate: a table of controls with ids, kinds,
// texts, styles and positions in dialog units) and a class derived from CDialog that overrides
//   - DoDataExchange(CDataExchange*): DDX_Control / DDX_Text / DDX_Check calls that bind members
//     to control ids; UpdateData(TRUE) reads the controls into the members in that order,
//     UpdateData(FALSE) writes them back;
//   - GetMessageMap(): a table of ui::OnCommand(id, BN_CLICKED, CBN_SELCHANGE or CN_COMMAND (a
//     popup-menu item), &Class::OnX);
//   - OnInitDialog, OnOK, OnCancel, OnTimer, OnSysCommand, OnContextMenu as needed.
// DoModal builds the window from the template, runs OnInitDialog and then a modal event loop until
// EndDialog. Everything runs on the one GUI thread: notifications, timer ticks and message boxes
// are handled between other events, never inside a handler unless that handler runs an event loop
// (a message box, a popup menu and a file dialog do). Tests answer those three without a person
// (MessageBoxAnswerer, PopupMenuAnswerer, FileDialogAnswerer).
//
// Texts are UTF-8 std::string on the program side. Edit positions and lengths count UTF-16 code
// units of the text as the program sees it (see ui/edit_model.h): one per Latin or Chinese
// character, two for a "\r\n" line break in a multi-line box. The window shows its texts in the
// desktop's language (see "the window's language" below).
#ifndef VARNOK_UI_FRAMEWORK_H
#define VARNOK_UI_FRAMEWORK_H

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "ui/edit_model.h"

class QFont;

// ---- the window's language
// ----------------------------------------------------------------------- The program gives the
// layer its window texts in Chinese, the language it is written in. The layer shows each in the
// window's language: where the window's translation holds a text, it shows the translation instead;
// a text it does not hold (numbers, hex bytes, device names, what the module answered) is shown as
// it is. A text of several lines that the translation does not hold whole is translated line by
// line. That happens on the way into the window: a template's captions, items and title,
// SetWindowText (and so DDX_Text), message boxes, menu items, the file dialogs' titles and filters.
// List box lines (the command log) are records, shown as given. Reading a control back
// (GetWindowText, GetLBText) gives what it shows.
//
// UI_TEXT("...") marks a literal as a window text for the translation tools, which collect the
// literals so marked (the Chinese text is the message's id); it is the literal itself. A window
// text that is not one literal (a message with a file name in it) is made by FormatText.
#define UI_TEXT(text) text

namespace ui {

enum class Language {
    Chinese,  // the texts as the program gives them
    English,
};

// The desktop's language for the window, from the locale's environment as the C library reads it
// for messages: the messages locale is LC_ALL, else LC_MESSAGES, else LANG (empty counts as
// unset). Unless that locale is unset, "C", "C.<codeset>" or "POSIX", LANGUAGE's list
// ("en_GB:en"), when set, comes first. English when the first language named is English ("en",
// "en_US.UTF-8", "en@quot"); Chinese otherwise. A null argument is an unset variable.
Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang,
                          const char* language);
// The same, from this process's environment.
Language DesktopLanguage();

// From now on, shows texts in `language`; windows already built keep theirs. Chinese needs
// nothing; English needs the program's translation, the Qt resource ":/ui/translations/en.qm"
// (built from the .ts of the texts marked UI_TEXT): false, and the texts stay Chinese, when it is
// missing. AfxWinMain calls it with DesktopLanguage() before InitInstance.
bool SetWindowLanguage(Language language);
Language WindowLanguage();

// `text` in the window's language, with each "%1" to "%9" in it replaced by the argument of that
// number ("%%" gives "%"). For texts with parts that are no translation's business: a file name,
// a port's name.
std::string FormatText(const char* text, std::initializer_list<std::string> arguments = {});

}  // namespace ui

// ---- the framework's vocabulary -----------------------------------------------------------------

using BOOL = int;
#ifndef TRUE
inline constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
inline constexpr BOOL FALSE = 0;
#endif
using UINT = unsigned int;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Notifications of the message map.
inline constexpr UINT BN_CLICKED = 0;     // a push button, check box or notifying picture clicked
inline constexpr UINT CBN_SELCHANGE = 1;  // the user changed a combo box's selection
// A popup-menu item chosen. The same code as BN_CLICKED, as in the framework this layer models:
// a menu item and a push button with the same id reach the same handler.
inline constexpr UINT CN_COMMAND = 0;

// Check states (CButton::GetCheck, DDX_Check).
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int BST_INDETERMINATE = 2;

inline constexpr int CB_ERR = -1;
inline constexpr int LB_ERR = -1;

// CMenu::AppendMenu flags.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;  // shown, but cannot be chosen
inline constexpr UINT MF_SEPARATOR = 0x0800;

// CMenu::TrackPopupMenu flags.
inline constexpr UINT TPM_LEFTALIGN = 0x0000;    // the menu's left edge at x
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;  // items can also be chosen with the right button
inline constexpr UINT TPM_RETURNCMD = 0x0100;    // return the chosen id instead of sending it

// CFileDialog flags.
inline constexpr UINT OFN_OVERWRITEPROMPT = 0x0002;  // Save As asks before replacing a file

// The system command that CDialog::OnSysCommand carries out itself: close, as the close box.
inline constexpr UINT SC_CLOSE = 0xF060;

class CDialog;
class CDataExchange;
class CFileDialog;

namespace ui::detail {
class DialogWindow;
struct DialogParts;
}  // namespace ui::detail

// ---- windows and controls -----------------------------------------------------------------------

// A window or control. A control object is attached to its dialog's widget by DDX_Control (or
// stands for it behind CDialog::GetDlgItem); every operation on an object that is not attached,
// or whose window is gone, does nothing and returns 0, FALSE or an empty text.
class CWnd {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    virtual ~CWnd();

    // The Qt widget behind this object, or null.
    QWidget* GetSafeHwnd() const { return m_hWnd.data(); }
    // The control id from the template; -1 for a dialog or an unattached object.
    int GetDlgCtrlID() const { return m_id; }

    // Window text: an edit's or combo box's text, a button's, label's or group box's caption, a
    // dialog's title. Setting an edit's text puts its caret at the start and ignores its limit;
    // setting a combo box's text leaves it with no selection, as typing does.
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    int GetWindowTextLength() const;

    // Returns nonzero when the window was disabled before.
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;

    // A modal message box with an OK button, owned by this window; `caption` null gives the
    // application name. Returns IDOK when it is closed. Runs an event loop: timers keep ticking.
    int MessageBox(const std::string& text, const char* caption = nullptr);

    // Attaches this object to control `id` of `parent` (once; DDX_Control calls it), then calls
    // PreSubclassWindow. FALSE when there is no such control or this object is attached already.
    BOOL SubclassDlgItem(int id, CDialog* parent);

protected:
    // Called when the object has just been attached to its control's widget.
    virtual void PreSubclassWindow() {}

private:
    friend class CDialog;
    friend class ui::detail::DialogWindow;
    friend struct ui::detail::DialogParts;

    QPointer<QWidget> m_hWnd;
    int m_id = -1;
    CDialog* m_boundTo = nullptr;  // the dialog that lists this object as its control's object
};

// Push button or check box.
class CButton : public CWnd {
public:
    int GetCheck() const;  // BST_UNCHECKED or BST_CHECKED
    // BST_UNCHECKED clears the box; any other value checks it (a two-state box).
    void SetCheck(int state);
};

// Edit box, single-line (QLineEdit) or multi-line (QPlainTextEdit), with the Windows edit-control
// operations. The text limit applies to ReplaceSel and to the hex box's typing; the text set by
// SetWindowText may be longer.
class CEdit : public CWnd {
public:
    void GetSel(int& start, int& end) const;
    // (0, -1) selects all; a range past the end collapses to the caret at the end; start -1
    // removes the selection. Scrolls the caret into view unless noScroll.
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    // Replaces the selection; cut to what fits under the limit, refused when nothing fits.
    void ReplaceSel(const std::string& text, BOOL canUndo = FALSE);
    void SetLimitText(UINT maxChars);  // 0: the largest limit
    UINT GetLimitText() const;
    void ScrollCaret();

protected:
    // The control's text, selection and limit as the edit model sees them, and the way back.
    ui::EditState GetEditState() const;
    void SetEditState(const ui::EditState& state);
};

// Drop-down combo box with an editable text field.
class CComboBox : public CWnd {
public:
    // The selected item, or CB_ERR when none is selected, including once the user has typed into
    // the text field.
    int GetCurSel() const;
    // Selects item `index` and shows its text; an index out of range removes the selection and
    // empties the field and returns CB_ERR. Sends no CBN_SELCHANGE.
    int SetCurSel(int index);
    int GetCount() const;
    std::string GetLBText(int index) const;  // empty for an index out of range
    // The tool tip of item `index`: shown over the item in the drop-down list, and over the closed
    // box while that item is selected. "" removes it. CB_ERR for an index out of range, else 0.
    int SetItemToolTip(int index, const std::string& tip);
    std::string GetItemToolTip(int index) const;  // empty for none or an index out of range
};

// List box.
class CListBox : public CWnd {
public:
    int AddString(const std::string& text);  // appends; returns the new line's index
    int GetCount() const;
    void ResetContent();
    // Scrolls so that item `index` is the top line, or as far toward it as the list can scroll.
    int SetTopIndex(int index);
    int GetTopIndex() const;
    std::string GetText(int index) const;  // empty for an index out of range
    // Selection of a list box with Style::MultipleSelection (a single-selection box has at most
    // one selected line): the number of selected lines, and their indexes in list order, at most
    // `maxItems` of them, stored in `indexes`; returns how many it stored.
    int GetSelCount() const;
    int GetSelItems(int maxItems, int* indexes) const;
    // Selects (or deselects) line `index`; LB_ERR for an index out of range.
    int SetSel(int index, BOOL select = TRUE);
};

// A menu: the dialog's system menu, or a popup menu that the program builds and shows.
// The system menu's items send their id to CDialog::OnSysCommand; it opens on a right click on
// the dialog's free area (a Qt window cannot extend the window manager's menu). A popup menu's
// chosen item goes to its owner's message map as (id, CN_COMMAND).
class CMenu {
public:
    CMenu() = default;
    ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    // Makes this object an empty popup menu that it owns. FALSE when it is a menu already.
    BOOL CreatePopupMenu();
    // MF_SEPARATOR, or MF_STRING (optionally | MF_GRAYED) with the item's id and text ('&' marks
    // the access key).
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr);
    int GetMenuItemCount() const;  // separators count; -1 when this is no menu

    // Shows the popup menu with its top-left corner at screen point (x, y) and waits, running an
    // event loop (timers keep ticking), until an item is chosen or the menu is dismissed. Without
    // TPM_RETURNCMD the chosen item's id goes to `owner` (a dialog) as (id, CN_COMMAND) once the
    // menu has closed, and the result is TRUE when an item was chosen; with TPM_RETURNCMD nothing
    // is sent and the result is the chosen id, 0 for none. FALSE / 0 for a menu that is no popup.
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner);

private:
    friend struct ui::detail::DialogParts;
    QPointer<QMenu> m_menu;
    bool m_owned = false;  // a popup menu: this object deletes it
};

// ---- dialog templates ---------------------------------------------------------------------------

namespace ui {

enum class Kind {
    PushButton,        // never the default button
    Edit,              // single-line; with Style::MultiLine a multi-line box
    Label,             // left-aligned static text, wrapped at word (and CJK character) breaks
    GroupBox,          // a frame with a title; it does not own the controls inside it
    ComboBox,          // drop-down with an editable text field; `items` fill its list
    ListBox,           // a list of text lines
    CheckBox,          // automatic check box
    Picture,           // an image (its file or Qt resource path in `text`), scaled to its size
    EtchedHorizontal,  // etched line along the top of its rectangle
    EtchedVertical,    // etched line along the left of its rectangle
    EtchedFrame,       // etched rectangle
    BlackFrame,        // rectangle in the window-frame colour
};

// Style flags of controls and dialogs.
namespace Style {
enum : unsigned {
    MultiLine = 1u << 0,          // Edit: multi-line; word-wrapped; Enter does not break lines
    AutoHScroll = 1u << 1,        // Edit: scrolls sideways (single-line edits always do)
    AutoVScroll = 1u << 2,        // Edit: a multi-line box scrolls with the caret (always does)
    VScroll = 1u << 3,            // Edit, ListBox: a vertical scroll bar
    HScroll = 1u << 4,            // ListBox: a horizontal scroll bar when lines are wider
    Sort = 1u << 5,               // ComboBox: items kept in case-blind order
    MultipleSelection = 1u << 6,  // ListBox: a click toggles a line's selection
    Notify = 1u << 7,             // Picture: sends BN_CLICKED and shows the hand cursor
    NoIntegralHeight = 1u << 8,   // ListBox: exactly the template height (always so)
    MinimizeBox = 1u << 16,       // dialog: minimise button
    MaximizeBox = 1u << 17,       // dialog: maximise button
};
}  // namespace Style

// Id of controls that the program never addresses (labels, frames, group boxes).
inline constexpr int kNoId = -1;

struct ControlTemplate {
    int id = kNoId;
    Kind kind = Kind::Label;
    std::string text;                  // caption, or a picture's image path
    std::vector<std::string> items;    // a combo box's list, in this order
    unsigned style = 0;                // Style flags
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units; a combo box's cy includes its list
};

struct DialogTemplate {
    std::string caption;
    std::string fontFace;  // e.g. "宋体"; see DialogFont for the fallback
    int pointSize = 9;
    int cx = 0, cy = 0;                     // client area, dialog units
    unsigned style = 0;                     // Style::MinimizeBox, Style::MaximizeBox
    std::vector<ControlTemplate> controls;  // template order = tab order
};

// ---- dialog units -------------------------------------------------------------------------------
// A dialog unit is a quarter of the dialog font's average character width across and an eighth of
// its character height down. As Windows computes them: the average width is the width of
// "A".."Z""a".."z" divided by 52, rounded ((width / 26 + 1) / 2); the height is the font's text
// height (ascent + descent). Each of x, y, cx, cy converts on its own with MulDiv rounding.

struct BaseUnits {
    int x = 0;  // average character width, pixels
    int y = 0;  // character height, pixels
};

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Windows MulDiv: number * numerator / denominator in 64 bits, rounded half away from zero;
// -1 when the denominator is 0 or the result does not fit in 32 bits.
int MulDiv(int number, int numerator, int denominator);
BaseUnits BaseUnitsFromMetrics(int alphabetWidth, int textHeight);
PixelRect DialogToPixels(BaseUnits units, int x, int y, int cx, int cy);

// The font a template's face and size give: that face when it is installed; else 宋体 by its
// other names (SimSun, NSimSun); else WenQuanYi Zen Hei Mono, whose Latin letters are half-width
// and all of one width like 宋体's, so hex groups line up; else WenQuanYi Zen Hei; else Qt's
// default. Point size at the screen's logical resolution (9 pt is 12 px at 96 dpi).
QFont DialogFont(const std::string& face, int pointSize);
BaseUnits BaseUnitsOfFont(const QFont& font);

// ---- message map --------------------------------------------------------------------------------

struct MessageMapEntry {
    int id;
    UINT notification;
    void (CDialog::*handler)();
};

// ---- message boxes: the test hook ---------------------------------------------------------------

struct MessageBoxRecord {
    std::string text;       // as the program gave it
    std::string caption;    // as the box showed it
    CWnd* owner = nullptr;  // the owning window's object; null for none
    std::string shown;      // the text as the box showed it, in the window's language
};

// While one of these exists, every message box the layer shows is recorded and answered with OK
// by the layer itself `delay` after it opened (0: at once when its event loop starts). The box is
// real: it is shown and runs its modal event loop, so timers tick during it, and it works from a
// handler, a timer tick or another box. `whileOpen`, when set, runs inside that loop just before
// the answer. Only one may exist at a time.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

    const std::vector<MessageBoxRecord>& Records() const { return m_records; }
    std::function<void(const MessageBoxRecord&)> whileOpen;

private:
    friend int ShowMessageBox(const std::string&, const char*, CWnd*, bool);
    std::chrono::milliseconds m_delay;
    std::vector<MessageBoxRecord> m_records;
};

// The one place that shows a box (used by CWnd::MessageBox and AfxMessageBox): caption null gives
// the application name; `warning` shows the exclamation icon.
int ShowMessageBox(const std::string& text, const char* caption, CWnd* owner, bool warning);

// ---- popup menus and file dialogs: the same kind of test hook -----------------------------------

struct MenuItemRecord {
    UINT_PTR id = 0;   // 0 for a separator
    std::string text;  // as given to AppendMenu; "" for a separator
    bool grayed = false;
    std::string shown;  // as the menu showed it, in the window's language
};

struct PopupMenuRecord {
    std::vector<MenuItemRecord> items;
    CWnd* owner = nullptr;  // TrackPopupMenu's owner
};

// While one of these exists, every popup menu that CMenu::TrackPopupMenu shows is recorded and,
// `delay` after it opened, closed by the layer with item `choice` chosen: as if the user had
// clicked it. A choice of 0, of an id the menu lacks or of a grayed item dismisses the menu with
// nothing chosen. The menu is real and shown; `whileOpen` runs while it is open, just before the
// answer. Only one may exist at a time.
class PopupMenuAnswerer {
public:
    explicit PopupMenuAnswerer(UINT_PTR choice,
                               std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~PopupMenuAnswerer();
    PopupMenuAnswerer(const PopupMenuAnswerer&) = delete;
    PopupMenuAnswerer& operator=(const PopupMenuAnswerer&) = delete;

    const std::vector<PopupMenuRecord>& Records() const { return m_records; }
    std::function<void(const PopupMenuRecord&)> whileOpen;

private:
    friend class ::CMenu;
    UINT_PTR m_choice;
    std::chrono::milliseconds m_delay;
    std::vector<PopupMenuRecord> m_records;
};

struct FileDialogRecord {
    bool open = false;       // true: an Open dialog; false: Save As
    std::string title;       // the dialog's title, as shown
    std::string fileName;    // the name it started with
    std::string filter;      // as shown, in Qt's form: "文本文件 (*.txt);;所有文件 (*)"
    std::string defaultExt;  // without the dot; "" for none
    CWnd* owner = nullptr;
};

// While one of these exists, every CFileDialog is recorded and, `delay` after it opened, answered
// by the layer: with `path` as the chosen file (as if typed into the name field: a name without
// an extension gets the default extension), or with Cancel when `path` is empty. The dialog is
// real and shown; `whileOpen` runs while it is open, just before the answer. Nothing asks before
// replacing a file. Only one may exist at a time.
class FileDialogAnswerer {
public:
    explicit FileDialogAnswerer(std::string path,
                                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~FileDialogAnswerer();
    FileDialogAnswerer(const FileDialogAnswerer&) = delete;
    FileDialogAnswerer& operator=(const FileDialogAnswerer&) = delete;

    const std::vector<FileDialogRecord>& Records() const { return m_records; }
    std::function<void(const FileDialogRecord&)> whileOpen;

private:
    friend class ::CFileDialog;
    std::string m_path;
    std::chrono::milliseconds m_delay;
    std::vector<FileDialogRecord> m_records;
};

// ---- clipboard ----------------------------------------------------------------------------------

// The clipboard's text; false, leaving `text` as it was, when the clipboard holds no text.
bool GetClipboardText(std::string& text);
void SetClipboardText(const std::string& text);

}  // namespace ui

// ---- data exchange ------------------------------------------------------------------------------

class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    const BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
    CDialog* const m_pDlgWnd;

    // The object of control `id`, remembered as the control of the current DDX call. Null, and
    // the exchange failed, when the dialog has no such control (a fault of the program).
    CWnd* PrepareCtrl(int id);
    // Stops the exchange: the control of the last DDX call gets the focus (an edit with its text
    // selected) and every later DDX call of this exchange does nothing.
    void Fail();
    bool Failed() const { return m_failed; }

private:
    bool m_failed = false;
    QPointer<QWidget> m_lastControl;
};

// Binds `control` to control `id` (once).
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
// An int as decimal text ("%d"). Reading accepts blanks (space, tab) around an optional sign and
// decimal digits; a number beyond the int range is cut to INT_MIN or INT_MAX. Any other text
// shows the message box "请键入一个整数。" and fails the exchange, the member keeping its value.
void DDX_Text(CDataExchange* pDX, int id, int& value);
// A string as the control's text (edit, label). Writing leaves a control that already shows the
// text untouched, caret and all.
void DDX_Text(CDataExchange* pDX, int id, std::string& value);
// A check box's state: reads 0 or 1; writes 0 unchecked and 1 or 2 checked (other values 0).
void DDX_Check(CDataExchange* pDX, int id, int& value);

// ---- dialogs ------------------------------------------------------------------------------------

class CDialog : public CWnd {
public:
    explicit CDialog(ui::DialogTemplate dialogTemplate);
    ~CDialog() override;

    // Builds the window, runs OnInitDialog (TRUE: the focus goes to the first tab stop) and a
    // modal event loop until EndDialog; then destroys the window (the timers with it) and returns
    // EndDialog's result. -1 when the window cannot be built.
    virtual INT_PTR DoModal();
    // The same without the modal loop: builds, initialises and shows the window and returns.
    BOOL Create();
    // Ends the modal loop (or hides a window made by Create) with `result`.
    void EndDialog(int result);

    // TRUE: controls to members; FALSE: members to controls. FALSE when an exchange failed.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // The object that stands for control `id`: the member bound by DDX_Control, else one the
    // dialog keeps; null when there is no such control or no window.
    CWnd* GetDlgItem(int id);
    // The same, typed; null when control `id` is of another kind.
    CEdit* GetEdit(int id);
    CComboBox* GetComboBox(int id);
    CListBox* GetListBox(int id);
    CButton* GetButton(int id);

    // Window timers: OnTimer(id) every `elapseMs` (10 ms at least) until KillTimer(id). Setting a
    // running id restarts it with the new period. Returns `id`, 0 when there is no window.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    // FALSE (and nothing happens) when timer `id` is not running.
    BOOL KillTimer(UINT_PTR id);

    // The system menu (see CMenu); null when there is no window.
    CMenu* GetSystemMenu(BOOL revert);
    // Adds an image (file or Qt resource path) to the window's icon; big and small images are
    // sizes of the one icon.
    void SetIcon(const std::string& imagePath, BOOL bigIcon);

    // The base units of the dialog font (see DialogToPixels).
    ui::BaseUnits GetBaseUnits() const;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // Runs UpdateData(FALSE) and returns TRUE.
    virtual BOOL OnInitDialog();
    // UpdateData(TRUE), and EndDialog(IDOK) only when it succeeded. Enter, while the focus is not
    // on a push button.
    virtual void OnOK();
    // EndDialog(IDCANCEL). Esc and the close box.
    virtual void OnCancel();
    virtual void OnTimer(UINT_PTR id);
    // SC_CLOSE closes the window as the close box does (OnCancel); other ids do nothing.
    virtual void OnSysCommand(UINT id, LPARAM lParam);
    // A right click (or the menu key) on control `pWnd`, which has an id and no menu of its own
    // (edits have theirs); `point` is the click's screen position. Does nothing by default. The
    // free area of the dialog opens the system menu instead.
    virtual void OnContextMenu(CWnd* pWnd, QPoint point);
    virtual std::span<const ui::MessageMapEntry> GetMessageMap() const { return {}; }

private:
    friend class ui::detail::DialogWindow;
    friend struct ui::detail::DialogParts;
    friend class CWnd;
    friend class CMenu;

    bool BuildWindow();
    void DestroyWindow();
    void Notify(int id, UINT notification);

    ui::DialogTemplate m_template;
    std::unique_ptr<ui::detail::DialogParts> m_parts;
};

// The framework's Open and Save As dialogs.
class CFileDialog {
public:
    // openFileDialog TRUE: an Open dialog, FALSE: Save As. defaultExt (without the dot) is added
    // to a name chosen without an extension; fileName is the name the dialog starts with, in the
    // working directory unless it has a folder; filter is pairs of description and patterns, each
    // ended by '|', the list by one more '|' ("文本文件 (*.txt)|*.txt|所有文件 (*.*)|*.*||";
    // several patterns separated by ';'); flags: OFN_OVERWRITEPROMPT. Null: none.
    explicit CFileDialog(BOOL openFileDialog, const char* defaultExt = nullptr,
                         const char* fileName = nullptr, UINT flags = OFN_OVERWRITEPROMPT,
                         const char* filter = nullptr, CWnd* parentWnd = nullptr);

    // Shows the dialog modally (an event loop runs: timers keep ticking). IDOK when a file was
    // chosen, else IDCANCEL.
    INT_PTR DoModal();
    // The chosen file, its full path; "" before DoModal or after Cancel.
    std::string GetPathName() const { return m_pathName; }
    // The chosen file's name without its folder.
    std::string GetFileName() const;

private:
    bool m_open;
    std::string m_defaultExt;
    std::string m_fileName;
    UINT m_flags;
    std::string m_filter;  // Qt's form
    CWnd* m_parent;
    std::string m_pathName;
};

namespace ui {

// Qt's filter text from the framework's: "A (*.txt)|*.txt|B|*.c;*.h||" gives
// "A (*.txt);;B (*.c *.h)": Qt reads the patterns from the parentheses, so they replace the
// description's own parenthesised end, if any; "*.*" becomes "*". An empty text, or one whose
// parts do not pair up, gives "" (no filter).
std::string FileFilterForQt(const std::string& filter);

// A message-map entry: `handler` of the dialog class D runs on `notification` from control `id`.
template <class D>
MessageMapEntry OnCommand(int id, UINT notification, void (D::*handler)()) {
    static_assert(std::is_base_of_v<CDialog, D>, "handlers belong to a dialog class");
    return {id, notification, static_cast<void (CDialog::*)()>(handler)};
}

}  // namespace ui

// ---- the application ----------------------------------------------------------------------------

// The one application object; construct it once, before AfxWinMain runs.
class CWinApp {
public:
    explicit CWinApp(const char* appName);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Called once by AfxWinMain; FALSE ends the program without an event loop.
    virtual BOOL InitInstance() { return FALSE; }
    // Called once by AfxWinMain when the program ends: after InitInstance returned FALSE, or after
    // the event loop. Its result is the program's exit code; by default the event loop's result,
    // 0 when none ran.
    virtual int ExitInstance() { return m_loopResult; }

    const char* const m_pszAppName;
    CWnd* m_pMainWnd = nullptr;  // owner of AfxMessageBox boxes when no modal dialog runs

private:
    friend int AfxWinMain(int argc, char* argv[]);
    int m_loopResult = 0;
};

CWinApp* AfxGetApp();
// The application object's name; without one, Qt's application name.
std::string AfxGetAppName();
// The framework's message box: OK only, the application name as caption, the exclamation icon,
// owned by the innermost running modal dialog, else the main window.
int AfxMessageBox(const std::string& text);
// Creates the Qt application, names it, shows texts in the desktop's language, runs
// AfxGetApp()->InitInstance() and, if that returns TRUE, the event loop. Returns the program's
// exit code.
int AfxWinMain(int argc, char* argv[]);

#endif
