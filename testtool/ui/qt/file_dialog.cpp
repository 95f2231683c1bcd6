// The Open and Save As dialogs on QFileDialog, and their test hook.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include "ui/qt/qt_internal.h"

using ui::detail::FromQString;
using ui::detail::ToQString;

namespace ui {
namespace {

// Runs the framework's Open and Save As dialogs on a QFileDialog and leaves the chosen path in
// m_pathName. The constructor translates the filter's descriptions and converts the filter to Qt's
// form; DoModal later splits that text into name filters. While an answerer is registered in the
// pointer below, DoModal records the dialog in it, and a timer closes the dialog with the
// answerer's path or rejects it when that path is empty. The answerer must therefore exist before
// DoModal starts.
FileDialogAnswerer* g_fileAnswerer = nullptr;

}  // namespace

FileDialogAnswerer::FileDialogAnswerer(std::string path, std::chrono::milliseconds delay)
    : m_path(std::move(path)), m_delay(delay) {
    // DoModal finds the answerer through one global pointer, so a second would take over the first
    // one's dialogs; qFatal ends the program instead.
    if (g_fileAnswerer != nullptr) {
        qFatal("FileDialogAnswerer: only one may exist at a time");
    }
    g_fileAnswerer = this;
}

FileDialogAnswerer::~FileDialogAnswerer() {
    if (g_fileAnswerer == this) {
        g_fileAnswerer = nullptr;
    }
}

std::string FileFilterForQt(const std::string& filter) {
    QString text = ToQString(filter);
    // The closing bars would split into an empty pair, and that would reject the whole filter:
    // "A|*.txt||" must become "A|*.txt" first.
    while (text.endsWith('|')) {
        text.chop(1);
    }
    if (text.isEmpty()) {
        return {};
    }
    const QStringList parts = text.split('|');
    if (parts.size() % 2 != 0) {
        return {};
    }
    QStringList filters;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(';')) {
            const QString one = pattern.trimmed();
            if (!one.isEmpty()) {
                patterns << (one == QStringLiteral("*.*") ? QStringLiteral("*") : one);
            }
        }
        // Only the last parenthesised group goes: "Text (old) (*.txt)" keeps "Text (old)".
        if (description.endsWith(')') && description.contains('(')) {
            description = description.left(description.lastIndexOf('(')).trimmed();
        }
        // One bad pair discards the whole filter, and DoModal then sets no name filters.
        if (description.isEmpty() || patterns.isEmpty()) {
            return {};
        }
        filters << description + QStringLiteral(" (") + patterns.join(' ') + ')';
    }
    return FromQString(filters.join(QStringLiteral(";;")));
}

}  // namespace ui

namespace {

// The framework's filter text with its descriptions (every other part) in the window's language.
std::string TranslatedDescriptions(const std::string& filter) {
    QStringList parts = ToQString(filter).split('|');
    // Odd parts are patterns and stay as they are. This runs before FileFilterForQt because the
    // lookup needs the description as the program wrote it.
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        parts[i] = ui::detail::TranslatedQ(FromQString(parts[i]));
    }
    return FromQString(parts.join('|'));
}

}  // namespace

CFileDialog::CFileDialog(BOOL openFileDialog, const char* defaultExt, const char* fileName,
                         UINT flags, const char* filter, CWnd* parentWnd)
    : m_open(openFileDialog != FALSE),
      m_defaultExt(defaultExt != nullptr ? defaultExt : ""),
      m_fileName(fileName != nullptr ? fileName : ""),
      m_flags(flags),
      m_filter(ui::FileFilterForQt(TranslatedDescriptions(filter != nullptr ? filter : ""))),
      m_parent(parentWnd) {}

INT_PTR CFileDialog::DoModal() {
    // A cancelled run must not leave the path of an earlier one behind.
    m_pathName.clear();
    // Owned, as a message box is, by the given window, else the innermost modal dialog, else the
    // main window.
    CWnd* owner = m_parent;
    if (owner == nullptr) {
        owner = ui::detail::InnermostModalDialog();
    }
    if (owner == nullptr && AfxGetApp() != nullptr) {
        owner = AfxGetApp()->m_pMainWnd;
    }
    // window() climbs from a control to its top-level window, so a child control can be given as
    // the owner too.
    QWidget* parent =
        owner && owner->GetSafeHwnd() ? ui::qt::Widget(owner->GetSafeHwnd())->window() : nullptr;

    const QString title = ui::detail::TranslatedQ(m_open ? UI_TEXT("打开") : UI_TEXT("另存为"));
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(m_open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(m_open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!m_filter.empty()) {
        dialog.setNameFilters(ToQString(m_filter).split(QStringLiteral(";;")));
    }
    if (!m_defaultExt.empty()) {
        dialog.setDefaultSuffix(ToQString(m_defaultExt));
    }
    dialog.setOption(QFileDialog::DontConfirmOverwrite, (m_flags & OFN_OVERWRITEPROMPT) == 0);
    const QFileInfo start(ToQString(m_fileName));
    // A name with a slash starts in its own directory, a bare one in the current directory:
    // "logs/a.txt" opens logs with a.txt preselected.
    dialog.setDirectory(m_fileName.find('/') != std::string::npos ? start.absolutePath()
                                                                  : QDir::currentPath());
    if (!start.fileName().isEmpty()) {
        dialog.selectFile(start.fileName());
    }

    QString answered;
    // Lives only while this dialog runs, so it never fires into a later one.
    QTimer answer;
    if (ui::FileDialogAnswerer* answerer = ui::g_fileAnswerer) {
        // The layer answers Qt's own dialog; a desktop's native one could not be answered.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        // Set after the caller's flag above so that it wins: nobody is there to answer an
        // overwrite question.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        const ui::FileDialogRecord record{m_open,   FromQString(title), m_fileName,
                                          m_filter, m_defaultExt,       owner};
        answerer->m_records.push_back(record);
        answer.setSingleShot(true);
        QObject::connect(&answer, &QTimer::timeout, &dialog, [this, &dialog, &answered, record] {
            // Looked up again, since the answerer may have been destroyed while the dialog was
            // open.
            const ui::FileDialogAnswerer* current = ui::g_fileAnswerer;
            if (current != nullptr && current->whileOpen) {
                current->whileOpen(record);
            }
            if (current == nullptr || current->m_path.empty()) {
                dialog.reject();
                return;
            }
            // As a typed name: one without an extension gets the default extension.
            answered = ToQString(current->m_path);
            // With the default extension "txt", "report" becomes "report.txt" and "report.log"
            // stays.
            if (!m_defaultExt.empty() && QFileInfo(answered).suffix().isEmpty()) {
                answered += '.' + ToQString(m_defaultExt);
            }
            // QDialog's public done(), which QFileDialog overrides.
            static_cast<QDialog&>(dialog).done(QDialog::Accepted);
        });
        // Started before exec, whose event loop delivers the timeout. The lambda's references to
        // locals hold because this function is still inside exec then.
        answer.start(answerer->m_delay);
    }

    if (dialog.exec() != QDialog::Accepted) {
        return IDCANCEL;
    }
    // An answered path was never selected in the dialog, so it is used directly; a relative one
    // resolves against the current directory. value(0) gives an empty string for an empty list.
    const QString chosen = !answered.isEmpty() ? QFileInfo(answered).absoluteFilePath()
                                               : dialog.selectedFiles().value(0);
    if (chosen.isEmpty()) {
        return IDCANCEL;
    }
    m_pathName = FromQString(chosen);
    return IDOK;
}
