/*
 * Windows host that loads "VARNOK Drive.dll" at run time the way a host without the import
 * library does: LoadLibrary by name, every function by ordinal. It checks that ordinals 1 to 17
 * and the names give the same addresses and that nothing else is exported, registers transport
 * functions, runs a few commands and compares what they send, wait and receive with frames written
 * out by hand. Exit status 0 when every check passed, 1 otherwise. Run under wine64 by CI.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "varnok_drive.h"

/* Failed checks so far, from CHECK, CheckExchange and the export loop alike. Checking goes on
   after a failure, so one run reports them together, and main turns a count above zero into exit
   status 1. */
static unsigned g_failures;

/* The do/while (0) makes the macro a single statement, so a call with its semicolon also fits an
   unbraced if/else. The condition is evaluated once, which matters because many checks have the
   DLL call itself as their condition. */
#define CHECK(condition)                                          \
    do {                                                          \
        if (!(condition)) {                                       \
            printf("FAILED line %d: %s\n", __LINE__, #condition); \
            ++g_failures;                                         \
        }                                                         \
    } while (0)

/* ---- Transport: records the last exchange, answers from `g_answer` ----------------------- */

static uint8_t g_sent[VARNOK_FRAME_SIZE];
static uint32_t g_sent_count;
static uint32_t g_delay_ms;
static uint32_t g_receive_max;
/* Position within the current exchange: 0 before send, 1 before the delay, 2 before receive, 3
   when done. Each callback checks its own number, so a wrong order or a repeated call is counted
   as a failure even where CheckExchange is not used. */
static unsigned g_calls;
static const uint8_t* g_answer;
static uint32_t g_answer_size;

static uint8_t VARNOK_CALLBACK HostSend(const uint8_t* bytes, uint32_t count) {
    CHECK(g_calls == 0 && count <= VARNOK_FRAME_SIZE);
    ++g_calls;
    /* The count is clamped as well as checked, since CHECK does not stop the run and the copy must
       still fit g_sent. */
    g_sent_count = count <= VARNOK_FRAME_SIZE ? count : VARNOK_FRAME_SIZE;
    memcpy(g_sent, bytes, g_sent_count);
    return 0;
}

static void VARNOK_CALLBACK HostDelay(uint32_t milliseconds) {
    CHECK(g_calls == 1);
    ++g_calls;
    g_delay_ms = milliseconds;
}

static uint8_t VARNOK_CALLBACK HostReceive(uint8_t* buffer, uint32_t maximum) {
    CHECK(g_calls == 2);
    ++g_calls;
    g_receive_max = maximum;
    /* Stores the smaller of the scripted answer and the driver's maximum, so the driver's buffer
       is not overrun. The return value is 0 rather than the number of bytes, so the stored length
       is not reported to the driver. */
    uint32_t stored = g_answer_size < maximum ? g_answer_size : maximum;
    memcpy(buffer, g_answer, stored);
    return 0;
}

/* Must run before each command: without it g_calls is still 3 from the previous exchange and the
   check in HostSend fails. Only the pointer is kept, so the answer has to outlive the command; the
   callers pass static arrays. */
static void Script(const uint8_t* answer, uint32_t size) {
    g_calls = 0;
    g_sent_count = 0;
    g_answer = answer;
    g_answer_size = size;
}

/* The last command sent exactly `frame`, waited `wait_ms`, received at most `receive_max`. */
static void CheckExchange(const char* what, const uint8_t* frame, uint32_t size, uint32_t wait_ms,
                          uint32_t receive_max) {
    /* Script leaves g_delay_ms and g_receive_max as they were, so the test for three calls comes
       first: it shows that both were set again by this command. */
    int ok = g_calls == 3 && g_sent_count == size && memcmp(g_sent, frame, size) == 0 &&
             g_delay_ms == wait_ms && g_receive_max == receive_max;
    if (!ok) {
        printf("FAILED %s: %u calls, sent", what, g_calls);
        for (uint32_t i = 0; i < g_sent_count; ++i) {
            printf(" %02X", g_sent[i]);
        }
        printf(", delay %u, receive %u\n", (unsigned)g_delay_ms, (unsigned)g_receive_max);
        ++g_failures;
    }
}

/* ---- The exports --------------------------------------------------------------------------- */

static const char* const kNames[17] = {
    "OutSideRegister", "VARNOK_SETBDR", "GetDvcInfo",   "SET_Beep",      "SET_LED",
    "RF_OPEN",         "RF_OFF",        "Slot_PowerON", "Slot_PowerOFF", "Active_ICCard",
    "Send_APDU",       "M1_AuthKey",    "M1_ReadBlock", "M1_WriteBlock", "M1_SetValue",
    "M1_ReadValue",    "M1_OperValue"};

/* Pointer types straight from the public header's declarations. */
#define FUNCTION_AT(ordinal, name) ((__typeof__(&name))(void (*)(void))g_exports[ordinal])
/* Indexed by ordinal, so element 0 stays unused and 17 functions need 18 elements. FUNCTION_AT
   takes only the type of the named function, which leaves no reference to it for the linker; that
   is why this host needs no import library. */
static FARPROC g_exports[18];

int main(void) {
    HMODULE dll = LoadLibraryA("VARNOK Drive.dll");
    if (dll == NULL) {
        printf("FAILED: LoadLibrary(\"VARNOK Drive.dll\"): error %lu\n", GetLastError());
        return 1;
    }

    /* Ordinals start at 1 and kNames at 0: ordinal 6 pairs with kNames[5], RF_OPEN. A name that is
       not exported gives NULL, which differs from the non-null ordinal address and so fails too. */
    for (int ordinal = 1; ordinal <= 17; ++ordinal) {
        g_exports[ordinal] = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
        FARPROC by_name = GetProcAddress(dll, kNames[ordinal - 1]);
        if (g_exports[ordinal] == NULL || by_name != g_exports[ordinal]) {
            printf("FAILED: ordinal %d and name %s differ\n", ordinal, kNames[ordinal - 1]);
            ++g_failures;
        }
    }
    if (g_failures != 0) {
        return 1; /* calling through a missing export would crash */
    }
    /* The first ordinal past the end, then names that must stay internal. The last is the 32-bit
       stdcall form, where @12 stands for three 4-byte arguments; the export has to carry the plain
       name. */
    CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(18)) == NULL);
    CHECK(GetProcAddress(dll, "TxFrame") == NULL);
    CHECK(GetProcAddress(dll, "RxFrame") == NULL);
    CHECK(GetProcAddress(dll, "CardInfoFromAnswer") == NULL);
    CHECK(GetProcAddress(dll, "OutSideRegister@12") == NULL);

    FUNCTION_AT(1, OutSideRegister)(HostSend, HostReceive, HostDelay);

    static const uint8_t kEmptySuccess[] = {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03};
    /* A non-zero status, 6A 82, with a valid BCC (6A xor 82 = E8), so the result 1 expected below
       comes from the status and not from a damaged frame. */
    static const uint8_t kModuleError[] = {0x02, 0x00, 0x02, 0x6A, 0x82, 0xE8, 0x03};

    {
        static const uint8_t frame[] = {0x02, 0x00, 0x02, 0x31, 0x90, 0xA1, 0x03};
        Script(kEmptySuccess, sizeof kEmptySuccess);
        CHECK(FUNCTION_AT(6, RF_OPEN)() == 0);
        CheckExchange("RF_OPEN", frame, sizeof frame, 10, 100);
        Script(kModuleError, sizeof kModuleError);
        CHECK(FUNCTION_AT(6, RF_OPEN)() == 1);
    }
    {
        /* 1000 travels high byte first as 03 E8, followed by the count 3. */
        static const uint8_t frame[] = {0x02, 0x00, 0x05, 0x31, 0x13, 0x03, 0xE8, 0x03, 0xCA, 0x03};
        Script(kEmptySuccess, sizeof kEmptySuccess);
        CHECK(FUNCTION_AT(4, SET_Beep)(1000, 3) == 0);
        CheckExchange("SET_Beep", frame, sizeof frame, 10, 100);
    }
    {
        static const uint8_t frame[] = {0x02, 0x00, 0x02, 0x31, 0x11, 0x20, 0x03};
        /* LEN 0x16 is 22: two status bytes, 16 bytes that are skipped, the text length 3 and the
           text itself. */
        static const uint8_t answer[] = {0x02, 0x00, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x03, 'V',  '1',  '.',  0x4A, 0x03};
        uint8_t text[250];
        uint8_t length = 0;
        memset(text, 0xCC, sizeof text);
        Script(answer, sizeof answer);
        CHECK(FUNCTION_AT(3, GetDvcInfo)(text, &length) == 0);
        CheckExchange("GetDvcInfo", frame, sizeof frame, 10, 100);
        /* The 0xCC fill shows where writing stopped: text[3] is untouched, so no terminating zero
           is added and callers must use the length. */
        CHECK(length == 3 && memcmp(text, "V1.", 3) == 0 && text[3] == 0xCC);
    }
    {
        static const uint8_t frame[] = {0x02, 0x00, 0x05, 0x32, 0x22, 0x00, 0x00, 0x11, 0x01, 0x03};
        static const uint8_t answer[] = {0x02, 0x00, 0x05, 0x00, 0x00,
                                         0x00, 0x3B, 0x00, 0x3B, 0x03};
        uint8_t atr[94];
        memset(atr, 0xCC, sizeof atr);
        Script(answer, sizeof answer);
        CHECK(FUNCTION_AT(8, Slot_PowerON)(0, 0, 0x11, atr) == 0);
        CheckExchange("Slot_PowerON", frame, sizeof frame, 380, 100);
        /* atr[0] holds the count of the bytes that follow the status: LEN 5 less 2 gives 3, then
           00 3B 00. The 0xCC after them must survive. This command waits 380 ms where the others
           here wait 10. */
        CHECK(atr[0] == 3 && atr[1] == 0x00 && atr[2] == 0x3B && atr[3] == 0x00 && atr[4] == 0xCC);
    }
    {
        static const uint8_t frame[] = {0x02, 0x00, 0x04, 0x32, 0x24, 0x07, 0xD0, 0xC1, 0x03};
        static const uint8_t answer[] = {0x02, 0x00, 0x08, 0x00, 0x00, 0x1A, 0x04,
                                         0xDE, 0xAD, 0xBE, 0xEF, 0x3C, 0x03};
        CardInfo card;
        memset(&card, 0xCC, sizeof card);
        Script(answer, sizeof answer);
        CHECK(FUNCTION_AT(10, Active_ICCard)(0x07, 0xD0, &card) == 0);
        CheckExchange("Active_ICCard", frame, sizeof frame, 10, 100);
        /* The answer ends after the four UID bytes. The unused part of uid keeps its 0xCC, whereas
           extra must have been cleared to zero and extraLength set to 0. */
        CHECK(card.cardType == 0x1A && card.uidLength == 4 && card.uid[0] == 0xDE &&
              card.uid[3] == 0xEF && card.uid[4] == 0xCC && card.extraLength == 0 &&
              card.extra[0] == 0 && card.extra[49] == 0);
    }
    {
        /* LEN 8 is the two command bytes, the slot byte FF and the five APDU bytes. */
        static const uint8_t frame[] = {0x02, 0x00, 0x08, 0x32, 0x26, 0xFF, 0x00,
                                        0xA4, 0x04, 0x00, 0x00, 0x4B, 0x03};
        static const uint8_t answer[] = {0x02, 0x00, 0x04, 0x00, 0x00, 0x90, 0x00, 0x90, 0x03};
        static ApduBuffer command = {{0x00, 0xA4, 0x04, 0x00, 0x00}, 5};
        static ApduBuffer response;
        memset(&response, 0xCC, sizeof response);
        Script(answer, sizeof answer);
        CHECK(FUNCTION_AT(11, Send_APDU)(0xFF, &command, &response) == 0);
        CheckExchange("Send_APDU", frame, sizeof frame, 10, 272);
        CHECK(response.length == 2 && response.data[0] == 0x90 && response.data[1] == 0x00 &&
              response.data[2] == 0xCC);
        /* An APDU of 265 bytes must be refused before the transport is touched: the result is 1
           and g_calls stays at the 0 that Script set. */
        command.length = 265;
        Script(answer, sizeof answer);
        CHECK(FUNCTION_AT(11, Send_APDU)(0xFF, &command, &response) == 1);
        CHECK(g_calls == 0);
    }
    {
        static const uint8_t frame[] = {0x02, 0x00, 0x03, 0x02, 0x47, 0x04, 0x41, 0x03};
        /* LEN 0x12 is the two status bytes plus 16 data bytes. Each data byte equals its index, so
           a shifted copy would show; their XOR is 0, hence the BCC 00. */
        static const uint8_t answer[] = {0x02, 0x00, 0x12, 0x00, 0x00, 0x00, 0x01, 0x02,
                                         0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                         0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x00, 0x03};
        uint8_t block[16];
        Script(answer, sizeof answer);
        CHECK(FUNCTION_AT(13, M1_ReadBlock)(block, 4) == 0);
        CheckExchange("M1_ReadBlock", frame, sizeof frame, 10, 50);
        CHECK(block[0] == 0x00 && block[7] == 0x07 && block[15] == 0x0F);
    }
    {
        static const uint8_t frame[] = {0x02, 0x00, 0x03, 0x02, 0x51, 0x05, 0x56, 0x03};
        /* Four FF bytes must come back as the signed value -1. The variable starts at 0, so a call
           that stored nothing would fail. */
        static const uint8_t answer[] = {0x02, 0x00, 0x06, 0x00, 0x00, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0x00, 0x03};
        int32_t value = 0;
        Script(answer, sizeof answer);
        CHECK(FUNCTION_AT(16, M1_ReadValue)(&value, 5) == 0);
        CheckExchange("M1_ReadValue", frame, sizeof frame, 10, 50);
        CHECK(value == -1);
    }
    {
        /* The operand 1 goes out as four bytes, low byte first (01 00 00 00), between the two
           block numbers, unlike the high-byte-first time in SET_Beep. */
        static const uint8_t frame[] = {0x02, 0x00, 0x09, 0x02, 0x4A, 0xC1, 0x05,
                                        0x01, 0x00, 0x00, 0x00, 0x05, 0x88, 0x03};
        Script(kEmptySuccess, sizeof kEmptySuccess);
        CHECK(FUNCTION_AT(17, M1_OperValue)(0xC1, 5, 1, 5) == 0);
        CheckExchange("M1_OperValue", frame, sizeof frame, 10, 50);
    }

    if (g_failures != 0) {
        printf("%u checks FAILED\n", g_failures);
        return 1;
    }
    printf(
        "VARNOK Drive.dll: 17 ordinals match their names; frames, waits and receive sizes as "
        "expected\n");
    return 0;
}
