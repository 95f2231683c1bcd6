// Opening and closing the port, and the driver's transport over the serial library.
#include "serial_connection.h"

#include <cstdio>

#include "control_ids.h"
#include "main_dialog.h"
#include "program_options.h"
#include "program_state.h"
#include "settings.h"
#include "varnok_uart.h"
#include "varnok_uart_transport.h"

namespace {

// A device a user might name in the settings file, for the hint after a failed open.
#ifdef _WIN32
constexpr char kExampleDevice[] = "\\\\.\\COM12";
#else
constexpr char kExampleDevice[] = "/dev/ttyUSB0";
#endif

// Both pointers stay null until RecordMainWindow runs. CancelCardSearch and SetStatusText test
// them, so either may be called before there is a dialog. Nothing here deletes what they point to.
CDialog* g_mainWindow = nullptr;
CEdit* g_statusEdit = nullptr;

}  // namespace

void RecordMainWindow(CDialog* dialog, CEdit* statusEdit) {
    g_mainWindow = dialog;
    g_statusEdit = statusEdit;
}

// The text grows by up to two lines after the heading, each added with its own leading newline, so
// an empty reason or an error without a hint leaves no blank line. An error code outside the cases
// below gets no hint.
std::string OpenFailureMessage(std::int32_t error, const std::string& reason, int port,
                               const std::string& settingsFile) {
    std::string text = UI_TEXT("串口打开失败!");
    if (!reason.empty()) {
        text += "\n" + reason;
    }
    const std::string com = "COM" + std::to_string(port);
    std::string hint;
    switch (error) {
        case UART_ERROR_ACCESS:
            hint = UI_TEXT(
                "没有读写该设备的权限：请把当前用户加入 dialout 组"
                "（sudo usermod -aG dialout $USER），然后重新登录。");
            break;
        case UART_ERROR_NO_DEVICE:
        case UART_ERROR_NO_PORT:
            // OnOpenPort passes the selected index plus one, so an empty selection (-1) arrives as
            // 0 and gets the advice to choose from the list. Port 3 gets the settings file hint
            // with COM3 filled in.
            if (port < 1 || port > 9) {
                // Nothing selected (text typed into the field): only the list's ports exist.
                hint = UI_TEXT("请在“串口号选择”中选择一个串口。");
            } else {
                // The file's name and the port's are no translation's business.
                hint = ui::FormatText(UI_TEXT("可在设置文件 %1 的 [ports] 一节指定 %2 的设备（如 "
                                              "%2=%3），或设置环境变量 VARNOK_%2。"),
                                      {settingsFile, com, kExampleDevice});
            }
            break;
        case UART_ERROR_BUSY:
            hint = UI_TEXT("该设备正被另一个程序占用：请先关闭那个程序，再打开串口。");
            break;
        case UART_ERROR_SETTINGS:
            hint = UI_TEXT("请在“波特率选择”中选择一个波特率。");
            break;
        default:
            break;
    }
    if (!hint.empty()) {
        text += "\n" + hint;
    }
    return text;
}

// With an empty reason and port 3 the part after the program name reads "COM3 could not be
// opened", so the line is never left without a cause.
std::string OpenFailureLogLine(const std::string& reason, int port) {
    return std::string(kProgramName) + ": " +
           (reason.empty() ? "COM" + std::to_string(port) + " could not be opened" : reason);
}

void CMainDialog::ShowPortDevices() {
    for (int item = 0; item < m_portCombo.GetCount(); ++item) {
        // The number OnOpenPort opens for this item.
        const auto port = static_cast<std::uint16_t>(item + 1);
        char path[512];
        // A negative length means there is no path to show, and the item's tip then carries the
        // library's reason. Otherwise the length bounds the copy from the buffer.
        const std::int32_t length = UartDevicePath(port, path, sizeof path);
        m_portCombo.SetItemToolTip(item, length >= 0
                                             ? std::string(path, static_cast<std::size_t>(length))
                                             : std::string(UartLastErrorText()));
    }
}

void CMainDialog::OnOpenPort() {
    // Only the selections count, not text typed into the combo boxes' fields.
    const auto port = static_cast<std::uint8_t>(m_portCombo.GetCurSel() + 1);
    // With "9600" selected this gives "9600,n,8,1": no parity, eight data bits, one stop bit.
    const std::string settings = m_portBaudCombo.GetLBText(m_portBaudCombo.GetCurSel()) + ",n,8,1";

    // The settings file may have been edited since the tips were made.
    ShowPortDevices();
    // The open comes after ShowPortDevices, which also calls into the library, so the error read
    // below belongs to the open.
    PortHandle = UartOpen(port, settings.c_str());
    if (PortHandle == -1) {
        // Read before anything else calls into the library.
        const std::int32_t error = UartLastError();
        const std::string reason = UartLastErrorText();
        // Written and flushed before the modal box, so the line is already out while the box waits
        // for an answer.
        std::fprintf(stderr, "%s\n", OpenFailureLogLine(reason, port).c_str());
        std::fflush(stderr);
        MessageBox(OpenFailureMessage(error, reason, port, SettingsFilePath()));
        return;
    }
    ui::Beep(1000, 100);
    MessageBox(UI_TEXT("串口打开成功!"));
    // The flag turns 1 only on this path, after the success box. It is what PortSend and
    // PortReceive test, not the handle.
    PortOpen = 1;
    GetDlgItem(id::kOpenPortButton)->EnableWindow(FALSE);
    GetDlgItem(id::kClosePortButton)->EnableWindow(TRUE);
}

void CMainDialog::OnClosePort() {
    // Cleared before the handle is closed, so a transport call from here on takes its closed
    // branch.
    PortOpen = 0;
    UartClose(PortHandle);
    GetDlgItem(id::kOpenPortButton)->EnableWindow(TRUE);
    GetDlgItem(id::kClosePortButton)->EnableWindow(FALSE);
}

std::uint8_t PortSend(const std::uint8_t* bytes, std::uint32_t count) {
    // Runs even when the port is closed, so a refused command also ends the search and empties the
    // status box.
    CancelCardSearch();
    if (PortOpen == 1) {
        return varnok::UartPortSend(bytes, count);
    }
    AfxMessageBox(UI_TEXT("请先打开串口"));
    return 0;
}

std::uint8_t PortReceive(std::uint8_t* buffer, std::uint32_t maximum) {
    if (PortOpen == 1) {
        return varnok::UartPortReceive(buffer, maximum);
    }
    // No message here: the user is told about the closed port by PortSend.
    return 1;
}

void PortDelay(std::uint32_t milliseconds) {
    varnok::UartPortDelay(milliseconds);
}

void CancelCardSearch() {
    // A missing dialog skips only the timers; the flags and the status text are reset either way.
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
