// Mifare Classic: activation, authentication, blocks and value blocks.
#include "main_dialog.h"

void CMainDialog::OnAuthenticate() {}
void CMainDialog::OnReadBlocks() {}
void CMainDialog::OnSectorChange() {}
void CMainDialog::OnStartBlockChange() {}
void CMainDialog::OnBlockCountChange() {}
void CMainDialog::OnActivateMifare() {}
void CMainDialog::OnWriteBlocks() {}
void CMainDialog::OnSetValue() {}
void CMainDialog::OnValueBlockChange() {}
void CMainDialog::OnReadValue() {}
void CMainDialog::OnIncrement() {}
void CMainDialog::OnDecrement() {}
