// The toolkit-free parts of the window-framework layer: dialog-unit arithmetic, resource names,
// the locale's language, texts with arguments, the file dialog's chosen name.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "ui/framework.h"
#include "ui/layer_internal.h"

namespace ui {

// ---- dialog units -------------------------------------------------------------------------------

int MulDiv(int number, int numerator, int denominator) {
    // Returns number * numerator / denominator, rounded to nearest with halves away from zero. -1
    // reports a zero denominator or an overflow, but can also be a genuine result.
    if (denominator == 0) {
        return -1;
    }
    std::int64_t n = number;
    std::int64_t d = denominator;
    // With the sign moved to n, the rounding below needs to look only at the sign of the product.
    // 64 bits also leave room to negate the smallest int.
    if (d < 0) {
        n = -n;
        d = -d;
    }
    const std::int64_t product = n * numerator;
    // Division truncates towards zero, so half the divisor is added away from zero first: 7 * 6 /
    // 4 is (42 + 2) / 4 = 11, and -7 gives -11.
    const std::int64_t result = product >= 0 ? (product + d / 2) / d : (product - d / 2) / d;
    if (result > std::numeric_limits<int>::max() || result < -std::numeric_limits<int>::max()) {
        return -1;
    }
    return static_cast<int>(result);
}

BaseUnits BaseUnitsFromMetrics(int alphabetWidth, int textHeight) {
    // Amounts to alphabetWidth / 52 rounded to nearest: 338 gives 13, then 14 / 2 = 7.
    return {(alphabetWidth / 26 + 1) / 2, textHeight};
}

PixelRect DialogToPixels(BaseUnits units, int x, int y, int cx, int cy) {
    // x counts quarters of units.x and y eighths of units.y: with units 6 and 13, (50, 14) becomes
    // (75, 23). Position and size are rounded separately, so a right edge can differ by a pixel
    // from the converted x + cx.
    return {MulDiv(x, units.x, 4), MulDiv(y, units.y, 8), MulDiv(cx, units.x, 4),
            MulDiv(cy, units.y, 8)};
}

int ResourceIdOf(const std::string& text) {
    // Accepts '#' and one to five digits, which also keeps the sum below within int. 0 means "not
    // a resource id", so "#0" counts as none.
    if (text.size() < 2 || text.size() > 6 || text[0] != '#') {
        return 0;
    }
    int id = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return 0;
        }
        id = id * 10 + (text[i] - '0');
    }
    // Ids are 16-bit: "#65535" is accepted, "#65536" gives 0.
    return id <= 0xFFFF ? id : 0;
}

// ---- the window's language ----------------------------------------------------------------------

namespace {

bool IsSet(const char* value) {
    return value != nullptr && *value != '\0';
}

// "en_US.UTF-8" -> "en"; "en@quot" -> "en".
std::string_view LanguagePart(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_.@"));
}

}  // namespace

Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang,
                          const char* language) {
    const char* messages = IsSet(lcAll) ? lcAll : IsSet(lcMessages) ? lcMessages : lang;
    // Reached with lang possibly null, so the check must precede the string_view.
    if (!IsSet(messages)) {
        return Language::Chinese;
    }
    const std::string_view locale = messages;
    if (locale == "C" || locale == "POSIX" || locale.substr(0, 2) == "C.") {
        return Language::Chinese;
    }
    std::string_view first = locale;
    if (IsSet(language)) {
        const std::string_view list = language;
        first = list.substr(0, list.find(':'));
    }
    // Compares the whole language part: "en_GB" matches, "eng" does not, and every other language
    // falls back to Chinese.
    return LanguagePart(first) == "en" ? Language::English : Language::Chinese;
}

std::string FormatText(const char* text, std::initializer_list<std::string> arguments) {
    const std::string format = Translated(text != nullptr ? text : "");
    std::string result;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char next = i + 1 < format.size() ? format[i + 1] : '\0';
        // Checked before the placeholders, and both characters are consumed, so "%%1" yields a
        // literal "%1". A '%' before anything else, or at the end, is copied.
        if (format[i] == '%' && next == '%') {
            result += '%';
            ++i;
        } else if (format[i] == '%' && next >= '1' && next <= '9') {
            const auto index = static_cast<std::size_t>(next - '1');
            if (index < arguments.size()) {
                result += *(arguments.begin() + index);
            }
            ++i;
        } else {
            result += format[i];
        }
    }
    return result;
}

}  // namespace ui

std::string CFileDialog::GetFileName() const {
#ifdef _WIN32
    // Either separator may come last on Windows; elsewhere a backslash is an ordinary character of
    // a name. A path ending in a separator gives an empty name.
    const std::size_t slash = m_pathName.find_last_of("/\\");
#else
    const std::size_t slash = m_pathName.rfind('/');
#endif
    return slash == std::string::npos ? m_pathName : m_pathName.substr(slash + 1);
}

// ---- a dialog's default handlers, the same on every toolkit ------------------------------------

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

BOOL CDialog::OnInitDialog() {
    // FALSE moves data from the members to the controls, so an override sets its members before
    // calling this.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // When the exchange from controls to members fails, the dialog stays open for the user to
    // correct the input.
    if (UpdateData(TRUE)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel() {
    // Ends without UpdateData, so edits still in the controls are not copied to the members here.
    EndDialog(IDCANCEL);
}

void CDialog::OnTimer(UINT_PTR /*id*/) {}

void CDialog::OnContextMenu(CWnd* /*pWnd*/, CPoint /*point*/) {}
