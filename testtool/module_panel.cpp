// Module functions: line rate, buzzer, LEDs, antenna, version.
//
// Each handler sends one command and ends with one log record. None checks the port: with the
// port closed the transport shows its message and the log writes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "main_dialog.h"
#include "program_state.h"
#include "varnok_drive.h"

namespace {

// LED bits of SET_LED.
constexpr std::uint8_t kRedLedBit = 0x40;
constexpr std::uint8_t kGreenLedBit = 0x80;

}  // namespace

void CMainDialog::OnSetModuleBaud() {
    // The item's position is the module's rate code; no selection (-1) goes out as 0xFF. The
    // program's own port stays at the rate it was opened with.
    const auto code = static_cast<std::uint8_t>(m_moduleBaudCombo.GetCurSel());
    const std::uint8_t result = VARNOK_SETBDR(code);
    LogCommand("波特率设置 ", result);
}

void CMainDialog::OnSetBeep() {
    // A rejected entry still sends the command, with the values the members hold.
    UpdateData(TRUE);
    // The module takes the time's low 16 bits and the count's low byte; neither range is checked.
    const std::uint8_t result =
        SET_Beep(static_cast<std::uint16_t>(m_beepTime), static_cast<std::uint8_t>(m_beepCount));
    LogCommand("设置蜂鸣器操作 ", result);
}

void CMainDialog::OnGetDeviceInfo() {
    UpdateData(TRUE);
    const std::uint8_t result = GetDvcInfo(VersionText, &VersionLength);
    // Whatever the result: after a failure this shows the last successful text again, before
    // any success the empty text. A zero byte inside the text ends it. VersionText holds the
    // longest text the driver writes; the bound only keeps the read inside it regardless.
    const std::size_t length = std::min<std::size_t>(VersionLength, sizeof VersionText);
    const std::uint8_t* end = std::find(VersionText, VersionText + length, 0);
    m_versionText.assign(reinterpret_cast<const char*>(VersionText),
                         static_cast<std::size_t>(end - VersionText));
    UpdateData(FALSE);
    LogCommand("获取模块信息 ", result);
}

void CMainDialog::OnSetLed() {
    std::uint8_t bits = 0;
    UpdateData(TRUE);
    if (m_greenLed) {
        bits = kGreenLedBit;
    }
    if (m_redLed) {
        bits |= kRedLedBit;
    }
    const std::uint8_t result = SET_LED(bits);
    LogCommand("设置LED状态 ", result);
}

void CMainDialog::OnRfOpen() {
    const std::uint8_t result = RF_OPEN();
    LogCommand("打开模块射频 ", result);
}

void CMainDialog::OnRfOff() {
    const std::uint8_t result = RF_OFF();
    LogCommand("关闭射频 ", result);
}
