// Contactless activation and the background card search.
#include "main_dialog.h"

void CMainDialog::OnActivateCpuCard() {}
void CMainDialog::OnTimer(UINT_PTR nIDEvent) {
    CDialog::OnTimer(nIDEvent);
}
