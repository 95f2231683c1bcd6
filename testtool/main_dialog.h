// The bench program's one window: every module function from one dialog (template 102).
//
// The handlers of each panel live in a file of their own:
//   main_dialog.cpp        template, data exchange, start-up defaults, About, icon, logo
//   serial_connection.cpp  open/close the port, the driver's transport adapters
//   command_log.cpp        the log list, its menu (copy, save) and the --log file
//   module_panel.cpp       rate, buzzer, LEDs, antenna, version
//   slot_panel.cpp         SAM slot power and APDUs
//   card_search.cpp        contactless activation and the background card search
//   mifare_panel.cpp       Mifare Classic authentication, blocks and value blocks
#ifndef VARNOK_TESTTOOL_MAIN_DIALOG_H
#define VARNOK_TESTTOOL_MAIN_DIALOG_H

#include <cstdint>
#include <span>
#include <string>

#include "hexedit.h"
#include "ui/framework.h"

class CMainDialog : public CDialog {
public:
    CMainDialog();
    ~CMainDialog() override;

    // Appends one record of five lines for the command just run: separator, the TX and RX frames
    // from the driver's buffers, the time stamp with `caption` and "成功" (result 0) or "失败",
    // separator. Writes nothing while the port is closed. Blocks 20 ms.
    void LogCommand(const char* caption, std::uint8_t result);

    // Control members, bound by DoDataExchange in this order.
    CComboBox m_blockCountCombo;
    CComboBox m_valueBlockCombo;
    CComboBox m_sectorCombo;
    CComboBox m_keyTypeCombo;
    CComboBox m_startBlockCombo;
    CHexEdit m_keyEdit;
    CHexEdit m_blockEdit3;
    CHexEdit m_blockEdit2;
    CHexEdit m_blockEdit1;
    CEdit m_statusEdit;
    CHexEdit m_searchTimeEdit;
    CHexEdit m_apduEdit;
    CComboBox m_slotCombo;
    CListBox m_logList;
    CComboBox m_moduleBaudCombo;
    CComboBox m_portBaudCombo;
    CComboBox m_portCombo;

    // Value members, exchanged by UpdateData.
    int m_beepTime = 0;
    int m_beepCount = 0;
    std::string m_versionText;
    BOOL m_redLed = FALSE;
    BOOL m_greenLed = FALSE;
    std::string m_responseText;
    BOOL m_isMifare = FALSE;
    BOOL m_isTypeA = FALSE;
    BOOL m_isTypeB = FALSE;
    std::string m_uidText;
    std::string m_activateText;
    int m_operand = 0;
    int m_value = 0;
    std::string m_blockAddr1;
    std::string m_blockAddr2;
    std::string m_blockAddr3;

    HICON m_hIcon;  // the application icon (resource 128)

    // Handlers, public so that the program's tests can drive them as the message map does.

    // System menu: ids 16-31 open the About box; others go to the framework.
    void OnSysCommand(UINT nID, LPARAM lParam) override;
    // Minimised: the icon centred in the client area; otherwise the framework paints.
    void OnPaint() override;
    // The picture shown while the minimised window is dragged: the application icon.
    HICON OnQueryDragIcon() override;
    // The logo: opens the maker's web address in the desktop's browser.
    void OnLogoClicked();

    void OnOpenPort();
    void OnClosePort();

    // A right click on the log list: the menu "复制" (OnCopyLog), "保存日志…" (OnSaveLog), both
    // grayed while the list is empty. Other controls: the framework's default (nothing).
    void OnContextMenu(CWnd* pWnd, CPoint point) override;
    // The selected lines of the log list, else all of them, to the clipboard, joined by "\n".
    // Nothing happens while the list is empty.
    void OnCopyLog();
    // Asks for a file (varnok-log-<date>.txt, *.txt) and writes every line of the log list to it;
    // a file that cannot be written gives a message box with the reason.
    void OnSaveLog();

    void OnSetModuleBaud();
    void OnSetBeep();
    void OnGetDeviceInfo();
    void OnSetLed();
    void OnRfOpen();
    void OnRfOff();

    void OnSlotPowerOn();
    void OnSlotPowerOff();
    void OnSendApdu();

    void OnActivateCpuCard();
    void OnTimer(UINT_PTR nIDEvent) override;

    void OnAuthenticate();
    void OnReadBlocks();
    void OnSectorChange();
    void OnStartBlockChange();
    void OnBlockCountChange();
    void OnActivateMifare();
    void OnWriteBlocks();
    void OnSetValue();
    void OnValueBlockChange();
    void OnReadValue();
    void OnIncrement();
    void OnDecrement();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    std::span<const ui::MessageMapEntry> GetMessageMap() const override;

private:
    // Gives each item of the port box (COM1..COM9) the device that port number maps to as its
    // tool tip, or the serial library's reason when it maps to none.
    void ShowPortDevices();

    // Ticks the card-kind boxes (1066 Type A, 1068 Type B, 1067 Mifare) from a card type code
    // (0x0A, 0x0B, 0x1A); any other code clears all three. Members only, no exchange.
    void SetCardKind(std::uint8_t cardType);
};

// The About box (template 100).
class CAboutDialog : public CDialog {
public:
    CAboutDialog();
};

#endif
