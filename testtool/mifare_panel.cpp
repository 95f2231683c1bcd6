// Mifare Classic: activation, authentication, blocks and value blocks.
//
// The panel sends absolute block numbers, sector x 4 + the block's place in the sector, kept as
// unsigned bytes:
//   CurrentSector  the sector combo's index                (its selection change)
//   FirstBlock     CurrentSector x 4 + start-block index   (sector or start-block change)
//   ValueBlock     CurrentSector x 4 + value-block index   (value-block change, "读取数值" only)
// A combo with no selection (its field typed into) reports index -1, which counts as 255; the
// sums wrap modulo 256. The address labels show FirstBlock, + 1 and + 2 without wrapping.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "control_ids.h"
#include "main_dialog.h"
#include "program_state.h"
#include "serial_connection.h"
#include "varnok_drive.h"
#include "varnok_text.h"

namespace {

const char kActivationCaption[] = "非接触卡激活 ";

// Authentication mode by the key-type combo's index: key A, key B.
constexpr std::uint8_t kAuthModes[] = {0x60, 0x61};
// Value operations.
constexpr std::uint8_t kIncrementMode = 0xC1;
constexpr std::uint8_t kDecrementMode = 0xC0;

constexpr int kBlockSize = 16;
constexpr int kMaxBlocks = 3;

std::string Formatted(const char* format, unsigned number) {
    char text[64];
    std::snprintf(text, sizeof text, format, number);
    return text;
}

// A combo box's selection as the block arithmetic takes it: -1 (no selection) is 255.
std::uint8_t SelectionByte(const CComboBox& combo) {
    return static_cast<std::uint8_t>(combo.GetCurSel());
}

}  // namespace

void CMainDialog::OnActivateMifare() {
    const std::uint8_t result = Active_ICCard(0, 0, &LastCard);
    if (result == 0) {
        m_activateText = "UID=";
        m_uidText.clear();
        SetCardKind(LastCard.cardType);
        UpdateData(FALSE);
        const std::size_t uidLength =
            std::min<std::size_t>(LastCard.uidLength, sizeof LastCard.uid);
        const std::size_t extraLength =
            std::min<std::size_t>(LastCard.extraLength, sizeof LastCard.extra);
        const std::string uid = varnok::text::HexRun({LastCard.uid, uidLength});
        m_uidText += uid;
        m_activateText += uid;
        // Appended to what the box held: two activations show the bytes twice.
        m_responseText += varnok::text::HexGroups({LastCard.extra, extraLength});
        SetStatusText(UI_TEXT("激活成功"));
        UpdateData(FALSE);
    } else {
        m_activateText = UI_TEXT("激活失败");
        m_uidText.clear();
        UpdateData(FALSE);
    }
    LogCommand(kActivationCaption, result);
}

void CMainDialog::OnSectorChange() {
    CurrentSector = SelectionByte(m_sectorCombo);
    // The rest is what a start-block change does, with the sector just stored.
    OnStartBlockChange();
}

void CMainDialog::OnStartBlockChange() {
    FirstBlock = static_cast<std::uint8_t>(CurrentSector * 4 + SelectionByte(m_startBlockCombo));
    m_blockAddr1 = Formatted("0x%02X", FirstBlock);
    m_blockAddr2 = Formatted("0x%02X", FirstBlock + 1u);
    m_blockAddr3 = Formatted("0x%02X", FirstBlock + 2u);
    UpdateData(FALSE);
}

void CMainDialog::OnBlockCountChange() {
    const struct {
        BOOL second;
        BOOL third;
    } kEdits[kMaxBlocks] = {{FALSE, FALSE}, {TRUE, FALSE}, {TRUE, TRUE}};
    const std::uint8_t index = SelectionByte(m_blockCountCombo);
    if (index >= kMaxBlocks) {
        return;
    }
    GetDlgItem(id::kBlockEdit1)->EnableWindow(TRUE);
    GetDlgItem(id::kBlockEdit2)->EnableWindow(kEdits[index].second);
    GetDlgItem(id::kBlockEdit3)->EnableWindow(kEdits[index].third);
    BlockCount = static_cast<std::uint8_t>(index + 1);
}

void CMainDialog::OnAuthenticate() {
    m_keyEdit.GetBytes(MifareKey, sizeof MifareKey);
    // No selection (the combo's field typed into) falls back to key A.
    const std::uint8_t index = SelectionByte(m_keyTypeCombo);
    const std::uint8_t mode = index < std::size(kAuthModes) ? kAuthModes[index] : kAuthModes[0];
    const std::uint8_t result = M1_AuthKey(mode, LastCard.uid, MifareKey, FirstBlock);
    LogCommand("密钥验证", result);
}

void CMainDialog::OnReadBlocks() {
    std::uint8_t blocks[kMaxBlocks][kBlockSize] = {};
    CHexEdit* const edits[kMaxBlocks] = {&m_blockEdit1, &m_blockEdit2, &m_blockEdit3};
    for (int i = 0; i < BlockCount && i < kMaxBlocks; ++i) {
        const auto block = static_cast<std::uint8_t>(FirstBlock + i);
        const std::string caption = Formatted("数据块%02X读取 ", block);
        const std::uint8_t result = M1_ReadBlock(blocks[i], block);
        if (result != 0) {
            LogCommand(caption.c_str(), result);
            return;
        }
        edits[i]->SetBytes(blocks[i], kBlockSize);
        LogCommand(caption.c_str(), 0);
    }
}

void CMainDialog::OnWriteBlocks() {
    std::uint8_t blocks[kMaxBlocks][kBlockSize] = {};
    CHexEdit* const edits[kMaxBlocks] = {&m_blockEdit1, &m_blockEdit2, &m_blockEdit3};
    UpdateData(TRUE);
    for (int i = 0; i < BlockCount && i < kMaxBlocks; ++i) {
        edits[i]->GetBytes(blocks[i], kBlockSize);
        const auto block = static_cast<std::uint8_t>(FirstBlock + i);
        const std::string caption = Formatted("数据块%02X写入 ", block);
        const std::uint8_t result = M1_WriteBlock(blocks[i], block);
        if (result != 0) {
            LogCommand(caption.c_str(), result);
            return;
        }
        // Shows what was written in the box's own form.
        edits[i]->SetBytes(blocks[i], kBlockSize);
        LogCommand(caption.c_str(), 0);
    }
}

void CMainDialog::OnValueBlockChange() {
    ValueBlock = static_cast<std::uint8_t>(CurrentSector * 4 + SelectionByte(m_valueBlockCombo));
}

void CMainDialog::OnReadValue() {
    ValueBlock = static_cast<std::uint8_t>(CurrentSector * 4 + SelectionByte(m_valueBlockCombo));
    std::int32_t value = m_value;
    const std::uint8_t result = M1_ReadValue(&value, ValueBlock);
    m_value = value;  // unchanged on failure: the driver writes only on success
    UpdateData(FALSE);
    LogCommand("读取数值 ", result);
}

void CMainDialog::OnSetValue() {
    UpdateData(TRUE);
    const std::uint8_t result = M1_SetValue(m_operand, ValueBlock);
    LogCommand("设置值块操作 ", result);
}

void CMainDialog::OnIncrement() {
    UpdateData(TRUE);
    const std::uint8_t result = M1_OperValue(kIncrementMode, ValueBlock, m_operand, ValueBlock);
    LogCommand("充值 ", result);
}

void CMainDialog::OnDecrement() {
    UpdateData(TRUE);
    const std::uint8_t result = M1_OperValue(kDecrementMode, ValueBlock, m_operand, ValueBlock);
    LogCommand("扣费 ", result);
}
