// Module functions: line rate, buzzer, LEDs, antenna, version.
#include "main_dialog.h"

void CMainDialog::OnSetModuleBaud() {}
void CMainDialog::OnSetBeep() {}
void CMainDialog::OnGetDeviceInfo() {}
void CMainDialog::OnSetLed() {}
void CMainDialog::OnRfOpen() {}
void CMainDialog::OnRfOff() {}
