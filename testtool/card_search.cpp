// Contactless activation and the background card search.
//
// A press of "激活卡片" (1052) sends Active_ICCard with the search time of box 1061 (ms, high byte
// first). The driver waits only its fixed 10 ms; when no card answers in that time the module
// goes on searching, and its answer comes later. The search then runs on two window timers of
// the main dialog:
//
//   SearchPollTimer     every 10 ms: receives straight into RxFrame and looks at the status bytes
//                       (01 01 the driver's fill: nothing yet; 00 00 a card; else an error)
//   SearchTimeoutTimer  t + 10 ms (none for FF FF, the unlimited search): gives up
//
//   state              SearchTimeoutActive  SearchPollActive
//   idle               0                    0
//   timed search       1                    1
//   unlimited search   0                    1
//
// The flags, not the timers, decide whether a tick means anything. Every command the driver sends
// clears them and stops both timers first (CancelCardSearch), so a search that another command
// ends leaves no record; one that ends by itself leaves exactly one.
#include <algorithm>
#include <string>

#include "control_ids.h"
#include "main_dialog.h"
#include "program_state.h"
#include "serial_connection.h"
#include "varnok_drive.h"
#include "varnok_text.h"
#include "varnok_uart.h"

namespace {

const char kActivationCaption[] = "非接触卡激活 ";

constexpr UINT kPollPeriodMs = 10;
// The time-out fires this long after the module's own search time has run out.
constexpr UINT kTimeoutMarginMs = 10;
// What the poll lets the serial library store in RxFrame, as the activation command's receive.
constexpr std::uint32_t kPollReceiveSize = 100;

}  // namespace

void CMainDialog::SetCardKind(std::uint8_t cardType) {
    m_isTypeA = cardType == 0x0A ? TRUE : FALSE;
    m_isTypeB = cardType == 0x0B ? TRUE : FALSE;
    m_isMifare = cardType == 0x1A ? TRUE : FALSE;
}

void CMainDialog::OnActivateCpuCard() {
    GetDlgItem(id::kUidEdit)->SetWindowText("");
    GetDlgItem(id::kResponseEdit)->SetWindowText("");
    // "FFH": the APDU panel's next exchange goes to the contactless card.
    m_slotCombo.SetCurSel(2);
    UpdateData(TRUE);
    m_isTypeA = FALSE;
    m_isMifare = FALSE;
    m_isTypeB = FALSE;
    UpdateData(FALSE);

    std::uint8_t result = 0;
    if (SendActivation != 0) {
        m_searchTimeEdit.GetBytes(SearchTime, 2);
        result = Active_ICCard(SearchTime[0], SearchTime[1], &LastCard);
        if (result != 0) {
            if (SearchTime[0] == 0x00 && SearchTime[1] == 0x00) {
                // No search: the module has already given up.
                if (SearchTimeoutActive == 1) {
                    SearchTimeoutActive = 0;
                    KillTimer(SearchTimeoutTimer);
                }
                if (SearchPollActive == 1) {
                    SearchPollActive = 0;
                    KillTimer(SearchPollTimer);
                }
            } else if (SearchTime[0] == 0xFF && SearchTime[1] == 0xFF) {
                // Unlimited: the module searches until a card comes or another command arrives.
                SetTimer(SearchPollTimer, kPollPeriodMs);
                SearchPollActive = 1;
                if (SearchTimeoutActive == 1) {
                    SearchTimeoutActive = 0;
                    KillTimer(SearchTimeoutTimer);
                }
            } else {
                const UINT searchMs = SearchTime[0] * 256u + SearchTime[1];
                SetTimer(SearchTimeoutTimer, searchMs + kTimeoutMarginMs);
                SetTimer(SearchPollTimer, kPollPeriodMs);
                SearchTimeoutActive = 1;
                SearchPollActive = 1;
            }
        }
    }

    if (result == 0) {
        SetCardKind(LastCard.cardType);
        UpdateData(FALSE);
        const std::size_t uidLength =
            std::min<std::size_t>(LastCard.uidLength, sizeof LastCard.uid);
        const std::size_t extraLength =
            std::min<std::size_t>(LastCard.extraLength, sizeof LastCard.extra);
        m_uidText += varnok::text::HexRun({LastCard.uid, uidLength});
        m_responseText += varnok::text::HexGroups({LastCard.extra, extraLength});
        SetStatusText(UI_TEXT("激活成功"));
        UpdateData(FALSE);
    }

    if (SearchPollActive == 1) {
        // This press has just started a search; the search reports its own outcome.
        return;
    }
    SetStatusText(result == 0 ? UI_TEXT("激活成功") : UI_TEXT("激活失败"));
    LogCommand(kActivationCaption, result);
}

void CMainDialog::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == SearchTimeoutTimer && SearchTimeoutActive == 1) {
        SearchTimeoutActive = 0;
        KillTimer(SearchTimeoutTimer);
        SearchPollActive = 0;
        KillTimer(SearchPollTimer);
        SetStatusText(UI_TEXT("激活失败"));
        LogCommand(kActivationCaption, 1);
    } else if (nIDEvent == SearchPollTimer && SearchPollActive == 1) {
        std::int32_t stored = 0;
        if (PortOpen == 1) {
            // Stores a complete answer, or nothing at all (RxFrame keeps what it holds).
            stored = UartReceive(RxFrame, kPollReceiveSize);
        }
        const std::uint8_t status1 = RxFrame[3];
        const std::uint8_t status2 = RxFrame[4];
        if (status1 == 0x01 && status2 == 0x01) {
            SetStatusText(UI_TEXT("激活中...."));
        } else if (status1 == 0x00 && status2 == 0x00) {
            SearchPollActive = 0;
            KillTimer(SearchPollTimer);
            SearchTimeoutActive = 0;
            KillTimer(SearchTimeoutTimer);
            // When this tick stored nothing, the answer came with the activation command's own
            // receive, which took at most the same 100 bytes. An answer whose UID or further
            // bytes do not fit LastCard, or reach past what arrived, is a failed activation and
            // nothing of it is kept.
            const std::uint32_t available =
                stored > 0 ? static_cast<std::uint32_t>(stored) : kPollReceiveSize;
            if (CardInfoFromAnswer(RxFrame, available, &LastCard) == 0) {
                SendActivation = 0;
                OnActivateCpuCard();
                SendActivation = 1;
            } else {
                SetStatusText(UI_TEXT("激活失败"));
                LogCommand(kActivationCaption, 1);
            }
        } else {
            SetStatusText(UI_TEXT("激活失败"));
            SearchPollActive = 0;
            KillTimer(SearchPollTimer);
            SearchTimeoutActive = 0;
            KillTimer(SearchTimeoutTimer);
            LogCommand(kActivationCaption, 1);
        }
        UpdateData(FALSE);
    }
    CDialog::OnTimer(nIDEvent);
}
