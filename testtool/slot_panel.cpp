// Contact slots (SAM1, SAM2) and APDU exchange.
//
// One slot choice (combo 1048) serves the three buttons: "10H（SAM1）" is slot 0x10, "11H（SAM2）"
// 0x11. "FFH", or no selection, is the contactless card: APDUs go to slot 0xFF, power on and off
// are refused there. Every handler first empties the received-data box 1055, on the control itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "control_ids.h"
#include "main_dialog.h"
#include "program_state.h"
#include "varnok_drive.h"
#include "varnok_text.h"

namespace {

constexpr std::uint8_t kSam1Slot = 0x10;
constexpr std::uint8_t kSam2Slot = 0x11;
constexpr std::uint8_t kContactlessSlot = 0xFF;

// The command box takes at most this many bytes (its text limit is 3 * 255 - 1 characters).
constexpr int kMaxCommandBytes = 255;

// The contact slot of the slot choice; false when the choice is not a contact slot, after
// telling the user so.
bool ContactSlot(CMainDialog& dialog, std::uint8_t& slot) {
    switch (dialog.m_slotCombo.GetCurSel()) {
        case 0:
            slot = kSam1Slot;
            return true;
        case 1:
            slot = kSam2Slot;
            return true;
        default:
            dialog.MessageBox(UI_TEXT("卡座号选择错误，请重新选择！"));
            return false;
    }
}

// The slot of an APDU exchange: the contact slot of the choice, else the contactless card.
std::uint8_t ApduSlot(CMainDialog& dialog) {
    switch (dialog.m_slotCombo.GetCurSel()) {
        case 0:
            return kSam1Slot;
        case 1:
            return kSam2Slot;
        default:
            return kContactlessSlot;
    }
}

}  // namespace

void CMainDialog::OnSlotPowerOn() {
    GetDlgItem(id::kResponseEdit)->SetWindowText("");
    std::uint8_t slot = 0;
    if (!ContactSlot(*this, slot)) {
        return;
    }
    const std::uint8_t result = Slot_PowerON(0, 0, slot, SlotAnswer);
    if (result == 0) {
        // SlotAnswer: the count n, the protocol byte, then the answer to reset. An answer without
        // any data byte carries no protocol, so none is shown rather than a stale byte.
        const std::size_t count = SlotAnswer[0];
        std::string text;
        if (count >= 1) {
            text = SlotAnswer[1] != 0 ? "T=1\r\n" : "T=0\r\n";
            text += varnok::text::HexGroups({SlotAnswer + 2, count - 1});
        }
        m_responseText = text;
        // Not preceded by a read: every exchanged control is rewritten from its member.
        UpdateData(FALSE);
    }
    LogCommand("SAM卡座上电 ", result);
}

void CMainDialog::OnSlotPowerOff() {
    GetDlgItem(id::kResponseEdit)->SetWindowText("");
    std::uint8_t slot = 0;
    if (!ContactSlot(*this, slot)) {
        return;
    }
    const std::uint8_t result = Slot_PowerOFF(slot);
    LogCommand("SAM卡座下电 ", result);
}

void CMainDialog::OnSendApdu() {
    GetDlgItem(id::kResponseEdit)->SetWindowText("");
    const std::uint8_t slot = ApduSlot(*this);
    // Reads the just-emptied box 1055 too, so the response text starts empty.
    UpdateData(TRUE);

    // Two digits a byte and one separator between bytes. Typing keeps the text within the box's
    // limit; the bound keeps text set any other way inside the command buffers.
    const int count = std::min((m_apduEdit.GetWindowTextLength() + 1) / 3, kMaxCommandBytes);
    m_apduEdit.GetBytes(ApduCommandBytes, count);
    std::memcpy(ApduCommand.data, ApduCommandBytes, static_cast<std::size_t>(count));
    ApduCommand.length = static_cast<std::uint32_t>(count);

    const std::uint8_t result = Send_APDU(slot, &ApduCommand, &ApduResponse);
    if (result == 0) {
        const std::size_t length =
            std::min<std::size_t>(ApduResponse.length, sizeof ApduResponse.data);
        m_responseText += varnok::text::HexGroups({ApduResponse.data, length});
        UpdateData(FALSE);
    }
    LogCommand("APDU指令执行 ", result);
}
