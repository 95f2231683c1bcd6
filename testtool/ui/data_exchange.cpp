// Dialog data exchange: members bound to control ids, copied in DoDataExchange order. No toolkit:
// it works through the controls' objects.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>

#include "ui/layer_internal.h"

namespace {

// The message the framework shows for a box that holds no integer.
constexpr char kNotAnInteger[] = UI_TEXT("请键入一个整数。");

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// "%d" as the framework reads it: blanks, an optional sign, decimal digits, blanks, and nothing
// else. A number beyond the int range is cut to it, as strtol into a 32-bit long does.
bool ParseDecimalInt(std::string_view text, int& value) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    std::int64_t magnitude = 0;
    constexpr std::int64_t kCap = static_cast<std::int64_t>(INT_MAX) + 1;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), kCap);
        ++i;
    }
    if (i == firstDigit) {
        return false;
    }
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    if (i != text.size()) {
        return false;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    value = static_cast<int>(std::clamp<std::int64_t>(signedValue, INT_MIN, INT_MAX));
    return true;
}

// Writing a text leaves a control alone that already shows it, so its caret stays.
void SetTextIfChanged(CWnd& control, const std::string& text) {
    if (control.GetWindowText() != ui::Translated(text)) {
        control.SetWindowText(text);
    }
}

}  // namespace

CWnd* CDataExchange::PrepareCtrl(int id) {
    CWnd* control = m_pDlgWnd != nullptr ? m_pDlgWnd->GetDlgItem(id) : nullptr;
    if (control == nullptr || control->GetSafeHwnd() == nullptr) {
        ui::detail::ReportFault("data exchange: the dialog has no control %d", id);
        m_failed = true;
        return nullptr;
    }
    m_lastControl = control;
    return control;
}

void CDataExchange::Fail() {
    m_failed = true;
    ui::detail::FocusControlOf(m_lastControl);
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (pDX == nullptr || pDX->Failed() || control.GetSafeHwnd() != nullptr) {
        return;
    }
    if (pDX->PrepareCtrl(id) == nullptr) {
        return;
    }
    if (!control.SubclassDlgItem(id, pDX->m_pDlgWnd)) {
        ui::detail::ReportFault("data exchange: control %d cannot be bound", id);
        pDX->Fail();
    }
}

void DDX_Text(CDataExchange* pDX, int id, int& value) {
    if (pDX == nullptr || pDX->Failed()) {
        return;
    }
    CWnd* control = pDX->PrepareCtrl(id);
    if (control == nullptr) {
        return;
    }
    if (!pDX->m_bSaveAndValidate) {
        SetTextIfChanged(*control, std::to_string(value));
        return;
    }
    int parsed = 0;
    if (!ParseDecimalInt(control->GetWindowText(), parsed)) {
        ui::ShowMessageBox(kNotAnInteger, nullptr, pDX->m_pDlgWnd, true);
        pDX->Fail();
        return;
    }
    value = parsed;
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
    if (pDX == nullptr || pDX->Failed()) {
        return;
    }
    CWnd* control = pDX->PrepareCtrl(id);
    if (control == nullptr) {
        return;
    }
    if (pDX->m_bSaveAndValidate) {
        value = control->GetWindowText();
    } else {
        SetTextIfChanged(*control, value);
    }
}

void DDX_Check(CDataExchange* pDX, int id, int& value) {
    if (pDX == nullptr || pDX->Failed()) {
        return;
    }
    CWnd* control = pDX->PrepareCtrl(id);
    if (control == nullptr) {
        return;
    }
    auto* box = dynamic_cast<CButton*>(control);
    if (box == nullptr) {
        ui::detail::ReportFault("data exchange: control %d is not a check box", id);
        pDX->Fail();
        return;
    }
    if (pDX->m_bSaveAndValidate) {
        value = box->GetCheck();
    } else {
        box->SetCheck(value < 0 || value > 2 ? BST_UNCHECKED : value);
    }
}
