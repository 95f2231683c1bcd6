// Opening and closing the port, and the driver's transport over the serial library.
#include "serial_connection.h"

#include <QApplication>
#include <chrono>
#include <thread>

#include "control_ids.h"
#include "main_dialog.h"
#include "program_state.h"
#include "varnok_uart.h"

namespace {

CDialog* g_mainWindow = nullptr;
CEdit* g_statusEdit = nullptr;

}  // namespace

void RecordMainWindow(CDialog* dialog, CEdit* statusEdit) {
    g_mainWindow = dialog;
    g_statusEdit = statusEdit;
}

void CMainDialog::OnOpenPort() {
    // Only the selections count, not text typed into the combo boxes' fields.
    const auto port = static_cast<std::uint8_t>(m_portCombo.GetCurSel() + 1);
    const std::string settings = m_portBaudCombo.GetLBText(m_portBaudCombo.GetCurSel()) + ",n,8,1";

    PortHandle = UartOpen(port, settings.c_str());
    if (PortHandle == -1) {
        MessageBox("串口打开失败!");
        return;
    }
    QApplication::beep();
    MessageBox("串口打开成功!");
    PortOpen = 1;
    GetDlgItem(id::kOpenPortButton)->EnableWindow(FALSE);
    GetDlgItem(id::kClosePortButton)->EnableWindow(TRUE);
}

void CMainDialog::OnClosePort() {
    PortOpen = 0;
    UartClose(PortHandle);
    GetDlgItem(id::kOpenPortButton)->EnableWindow(TRUE);
    GetDlgItem(id::kClosePortButton)->EnableWindow(FALSE);
}

std::uint8_t PortSend(const std::uint8_t* bytes, std::uint32_t count) {
    CancelCardSearch();
    if (PortOpen == 1) {
        return static_cast<std::uint8_t>(UartSend(bytes, count));
    }
    AfxMessageBox("请先打开串口");
    return 0;
}

std::uint8_t PortReceive(std::uint8_t* buffer, std::uint32_t maximum) {
    if (PortOpen == 1) {
        return static_cast<std::uint8_t>(UartReceive(buffer, maximum));
    }
    return 1;
}

void PortDelay(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void CancelCardSearch() {
    if (g_mainWindow != nullptr) {
        g_mainWindow->KillTimer(SearchTimeoutTimer);
        g_mainWindow->KillTimer(SearchPollTimer);
    }
    SearchTimeoutActive = 0;
    SearchPollActive = 0;
    SetStatusText("");
}

void SetStatusText(const std::string& text) {
    if (g_statusEdit == nullptr) {
        return;
    }
    g_statusEdit->SetSel(0, -1);
    g_statusEdit->ScrollCaret();
    g_statusEdit->SetWindowText(text);
}
