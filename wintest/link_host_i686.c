/*
 * 32-bit Windows host that calls all 17 functions through the public header and the import
 * library of "VARNOK Drive.dll". It is linked without stdcall fix-ups, so every call must resolve
 * to the import library's _Name@N symbol: a wrong calling convention or argument width in the
 * header, or a wrong @N in the export table, fails the link. It is built, not run (32-bit
 * programs cannot run on the build machines); wintest/check_i686_link.sh inspects its imports.
 */
#include <stdio.h>
#include <string.h>

#include "varnok_drive.h"

static uint8_t VARNOK_CALLBACK HostSend(const uint8_t* bytes, uint32_t count) {
    (void)bytes;
    (void)count;
    return 0;
}

static uint8_t VARNOK_CALLBACK HostReceive(uint8_t* buffer, uint32_t maximum) {
    (void)buffer;
    (void)maximum;
    return 0;
}

static void VARNOK_CALLBACK HostDelay(uint32_t milliseconds) {
    (void)milliseconds;
}

int main(void) {
    uint8_t text[250];
    uint8_t text_length = 0;
    uint8_t atr[94];
    CardInfo card;
    ApduBuffer command;
    ApduBuffer response;
    uint8_t block[16] = {0};
    int32_t value = 0;
    const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    unsigned failures = 0;

    memset(&command, 0, sizeof command);
    OutSideRegister(HostSend, HostReceive, HostDelay);
    failures += VARNOK_SETBDR(4);
    failures += GetDvcInfo(text, &text_length);
    failures += SET_Beep(100, 1);
    failures += SET_LED(0xC0);
    failures += RF_OPEN();
    failures += RF_OFF();
    failures += Slot_PowerON(0, 0, 0x10, atr);
    failures += Slot_PowerOFF(0x10);
    failures += Active_ICCard(0x07, 0xD0, &card);
    failures += Send_APDU(0xFF, &command, &response);
    failures += M1_AuthKey(0x60, card.uid, key, 4);
    failures += M1_ReadBlock(block, 4);
    failures += M1_WriteBlock(block, 4);
    failures += M1_SetValue(100, 5);
    failures += M1_ReadValue(&value, 5);
    failures += M1_OperValue(0xC1, 5, 1, 5);
    printf("%u of 16 commands failed (no module attached)\n", failures);
    return 0;
}
