// The main dialog: its template, data exchange, start-up defaults, the About box, the icon and the
// logo.
#include "main_dialog.h"

#include <cstring>

#include "control_ids.h"
#include "dialog_templates.h"
#include "program_state.h"
#include "serial_connection.h"
#include "settings.h"
#include "varnok_drive.h"

namespace {

// Commands of the system menu that open the About box: the item's id and the fifteen after it.
constexpr UINT kSystemCommandMask = 0xFFF0;

}  // namespace

// The icon is loaded once here; OnInitDialog, OnPaint and OnQueryDragIcon all use this handle.
CMainDialog::CMainDialog()
    : CDialog(MainDialogTemplate()), m_hIcon(AfxGetApp()->LoadIcon(id::kApplicationIcon)) {}

// The body runs before the members are destroyed, so the recorded pointer to m_statusEdit is
// dropped while that control object still exists.
CMainDialog::~CMainDialog() {
    // The transport adapters reach the dialog only while it exists.
    RecordMainWindow(nullptr, nullptr);
}

// Serves both directions: pDX decides whether members go to the controls or come back, so a new
// field needs just one line here. The hex boxes, the combo boxes, the status box and the log list
// are only bound, not exchanged; code reads and sets them through their control objects.
void CMainDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, id::kBlockCountCombo, m_blockCountCombo);
    DDX_Control(pDX, id::kValueBlockCombo, m_valueBlockCombo);
    DDX_Control(pDX, id::kSectorCombo, m_sectorCombo);
    DDX_Control(pDX, id::kKeyTypeCombo, m_keyTypeCombo);
    DDX_Control(pDX, id::kStartBlockCombo, m_startBlockCombo);
    DDX_Control(pDX, id::kKeyEdit, m_keyEdit);
    DDX_Control(pDX, id::kBlockEdit3, m_blockEdit3);
    DDX_Control(pDX, id::kBlockEdit2, m_blockEdit2);
    DDX_Control(pDX, id::kBlockEdit1, m_blockEdit1);
    DDX_Control(pDX, id::kStatusEdit, m_statusEdit);
    DDX_Control(pDX, id::kSearchTimeEdit, m_searchTimeEdit);
    DDX_Control(pDX, id::kApduEdit, m_apduEdit);
    DDX_Control(pDX, id::kSlotCombo, m_slotCombo);
    DDX_Control(pDX, id::kLogList, m_logList);
    DDX_Control(pDX, id::kModuleBaudCombo, m_moduleBaudCombo);
    DDX_Control(pDX, id::kPortBaudCombo, m_portBaudCombo);
    DDX_Control(pDX, id::kPortCombo, m_portCombo);
    DDX_Text(pDX, id::kBeepTimeEdit, m_beepTime);
    DDX_Text(pDX, id::kBeepCountEdit, m_beepCount);
    DDX_Text(pDX, id::kVersionEdit, m_versionText);
    DDX_Check(pDX, id::kRedLedCheck, m_redLed);
    DDX_Check(pDX, id::kGreenLedCheck, m_greenLed);
    DDX_Text(pDX, id::kResponseEdit, m_responseText);
    DDX_Check(pDX, id::kMifareCheck, m_isMifare);
    DDX_Check(pDX, id::kTypeACheck, m_isTypeA);
    DDX_Check(pDX, id::kTypeBCheck, m_isTypeB);
    DDX_Text(pDX, id::kUidEdit, m_uidText);
    DDX_Text(pDX, id::kActivateEdit, m_activateText);
    DDX_Text(pDX, id::kOperandEdit, m_operand);
    DDX_Text(pDX, id::kValueEdit, m_value);
    DDX_Text(pDX, id::kBlockAddr1, m_blockAddr1);
    DDX_Text(pDX, id::kBlockAddr2, m_blockAddr2);
    DDX_Text(pDX, id::kBlockAddr3, m_blockAddr3);
}

std::span<const ui::MessageMapEntry> CMainDialog::GetMessageMap() const {
    using ui::OnCommand;
    using D = CMainDialog;
    // Static, so the returned span stays valid after the call. Entries match on control id and
    // notification code together; the two log menu commands use CN_COMMAND because they come from
    // a menu, not from a button.
    static const ui::MessageMapEntry kMap[] = {
        OnCommand(id::kOpenPortButton, BN_CLICKED, &D::OnOpenPort),
        OnCommand(id::kClosePortButton, BN_CLICKED, &D::OnClosePort),
        OnCommand(id::kSetModuleBaudButton, BN_CLICKED, &D::OnSetModuleBaud),
        OnCommand(id::kSetBeepButton, BN_CLICKED, &D::OnSetBeep),
        OnCommand(id::kGetDeviceInfoButton, BN_CLICKED, &D::OnGetDeviceInfo),
        OnCommand(id::kSetLedButton, BN_CLICKED, &D::OnSetLed),
        OnCommand(id::kRfOpenButton, BN_CLICKED, &D::OnRfOpen),
        OnCommand(id::kRfOffButton, BN_CLICKED, &D::OnRfOff),
        OnCommand(id::kSlotPowerOnButton, BN_CLICKED, &D::OnSlotPowerOn),
        OnCommand(id::kSlotPowerOffButton, BN_CLICKED, &D::OnSlotPowerOff),
        OnCommand(id::kSendApduButton, BN_CLICKED, &D::OnSendApdu),
        OnCommand(id::kActivateCpuCardButton, BN_CLICKED, &D::OnActivateCpuCard),
        OnCommand(id::kAuthenticateButton, BN_CLICKED, &D::OnAuthenticate),
        OnCommand(id::kReadBlocksButton, BN_CLICKED, &D::OnReadBlocks),
        OnCommand(id::kSectorCombo, CBN_SELCHANGE, &D::OnSectorChange),
        OnCommand(id::kStartBlockCombo, CBN_SELCHANGE, &D::OnStartBlockChange),
        OnCommand(id::kBlockCountCombo, CBN_SELCHANGE, &D::OnBlockCountChange),
        OnCommand(id::kActivateMifareButton, BN_CLICKED, &D::OnActivateMifare),
        OnCommand(id::kWriteBlocksButton, BN_CLICKED, &D::OnWriteBlocks),
        OnCommand(id::kSetValueButton, BN_CLICKED, &D::OnSetValue),
        OnCommand(id::kValueBlockCombo, CBN_SELCHANGE, &D::OnValueBlockChange),
        OnCommand(id::kReadValueButton, BN_CLICKED, &D::OnReadValue),
        OnCommand(id::kIncrementButton, BN_CLICKED, &D::OnIncrement),
        OnCommand(id::kDecrementButton, BN_CLICKED, &D::OnDecrement),
        OnCommand(id::kLogo, BN_CLICKED, &D::OnLogoClicked),
        OnCommand(id::kCopyLogCommand, CN_COMMAND, &D::OnCopyLog),
        OnCommand(id::kSaveLogCommand, CN_COMMAND, &D::OnSaveLog),
    };
    return kMap;
}

// The base call must come first, because the code below uses bound controls. Bound controls are
// then set directly, while plain value members only take their defaults here and reach the screen
// through the UpdateData(FALSE) near the end.
BOOL CMainDialog::OnInitDialog() {
    // Fills the combo boxes from the template, binds the controls, shows the members.
    CDialog::OnInitDialog();

    // FALSE asks for the window's own menu, which may be changed. An empty text leaves out the
    // separator too, so the menu does not end in a bare line.
    if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
        const std::string aboutItem = AboutMenuText();
        if (!aboutItem.empty()) {
            systemMenu->AppendMenu(MF_SEPARATOR);
            systemMenu->AppendMenu(MF_STRING, id::kAboutCommand, aboutItem.c_str());
        }
    }

    // The same picture serves as the large icon (TRUE) and the small one (FALSE).
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    m_portCombo.SetCurSel(0);
    ShowPortDevices();
    // SetCurSel counts from 0, so this picks the fourth rate.
    m_portBaudCombo.SetCurSel(3);
    m_moduleBaudCombo.SetCurSel(0);
    m_slotCombo.SetCurSel(0);

    // The order flag must be set before SetBytes, which formats with it; its default of 0 would
    // show the last byte first. The limit for 2 bytes is 2 * 3 - 1 = 5 characters. The other hex
    // boxes below follow the same sequence.
    m_searchTimeEdit.SetMaxBytes(2);
    m_searchTimeEdit.SetForwardOrder(TRUE);
    m_searchTimeEdit.SetBytes(SearchTime, 2);

    m_beepTime = 100;
    m_beepCount = 1;
    m_versionText.clear();
    m_redLed = TRUE;
    m_greenLed = TRUE;

    // Gives the transport adapters this dialog and its status box; the destructor takes them back.
    RecordMainWindow(this, &m_statusEdit);

    m_sectorCombo.SetCurSel(0);
    m_keyTypeCombo.SetCurSel(0);

    m_keyEdit.SetMaxBytes(6);
    m_keyEdit.SetForwardOrder(TRUE);
    m_keyEdit.SetBytes(MifareKey, 6);

    m_startBlockCombo.SetCurSel(0);
    m_blockCountCombo.SetCurSel(0);

    // All three block boxes start with 16 zero bytes, 47 characters each, including the two that
    // are disabled below.
    const unsigned char zeros[16] = {};
    for (CHexEdit* block : {&m_blockEdit1, &m_blockEdit2, &m_blockEdit3}) {
        block->SetMaxBytes(16);
        block->SetForwardOrder(TRUE);
        block->SetBytes(zeros, 16);
    }

    // The limit allows 764 characters but only 7 bytes are shown, which leaves room for typing to
    // add groups.
    m_apduEdit.SetMaxBytes(255);
    m_apduEdit.SetForwardOrder(TRUE);
    m_apduEdit.SetBytes(ApduCommandBytes, 7);

    // 7 * 3 - 1 = 20, so this must change with the byte count above. A higher mark would stop
    // typing at the end of the text from adding a group; a lower one, such as 17, would let a
    // caret inside the text add one.
    HexGrowthMark = 20;  // the length of the APDU box's text

    GetDlgItem(id::kBlockEdit1)->EnableWindow(TRUE);
    GetDlgItem(id::kBlockEdit2)->EnableWindow(FALSE);
    GetDlgItem(id::kBlockEdit3)->EnableWindow(FALSE);

    m_blockAddr1 = "0x00";
    m_blockAddr2 = "0x01";
    m_blockAddr3 = "0x02";

    m_valueBlockCombo.SetCurSel(0);

    m_value = 0;
    m_operand = 0;

    // FALSE copies members to controls. It has to follow the assignments above, or the window
    // would show the old values.
    UpdateData(FALSE);

    // The port starts closed, so only opening it is offered.
    GetDlgItem(id::kClosePortButton)->EnableWindow(FALSE);
    GetDlgItem(id::kOpenPortButton)->EnableWindow(TRUE);

    // Comes after RecordMainWindow, so the adapters already have their window when they are
    // registered.
    OutSideRegister(PortSend, PortReceive, PortDelay);
    return TRUE;
}

void CMainDialog::OnSysCommand(UINT nID, LPARAM lParam) {
    // The low four bits of a system command are reserved for the system, so they are masked off
    // before comparing: 0x13 becomes 0x10. The About id must itself have those bits clear, or it
    // would never match.
    if ((nID & kSystemCommandMask) == id::kAboutCommand) {
        CAboutDialog about;
        about.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CMainDialog::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    // Made only on the minimised path; otherwise the base class does the painting.
    CPaintDC dc(this);
    dc.EraseBackground();
    const CPoint icon = ui::IconSize();
    CRect client;
    GetClientRect(&client);
    // Adding 1 rounds an odd gap up: a client width of 37 and an icon width of 32 give (37 - 32 +
    // 1) / 2 = 3.
    const int x = (client.Width() - icon.x + 1) / 2;
    const int y = (client.Height() - icon.y + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HICON CMainDialog::OnQueryDragIcon() {
    return m_hIcon;
}

// An address that fails IsWebAddress makes the click do nothing, without a message.
void CMainDialog::OnLogoClicked() {
    // The address comes from a settings file: it is handed to the desktop's browser as a web
    // address and never to a command interpreter.
    if (IsWebAddress(LogoAddress)) {
        ui::OpenWebAddress(LogoAddress);
    }
}

// Adds no exchange or handlers, so the template and CDialog supply all of its behaviour.
CAboutDialog::CAboutDialog() : CDialog(AboutDialogTemplate()) {}
