// Contact slots (SAM1, SAM2) and APDU exchange.
#include "main_dialog.h"

void CMainDialog::OnSlotPowerOn() {}
void CMainDialog::OnSlotPowerOff() {}
void CMainDialog::OnSendApdu() {}
