/*
 * VARNOK Drive: driver for the VARNOK serial card-reader module.
 *
 * One call is one command/response exchange with the module. The host owns the serial line and
 * registers three transport functions with OutSideRegister; every command function then
 *
 *   1. fills RxFrame with 0x01 and clears TxFrame,
 *   2. builds the command frame in TxFrame and sends it (SendFn),
 *   3. waits a fixed time (DelayFn: 380 ms for Slot_PowerON, 10 ms for every other command),
 *   4. lets the host receive the answer into RxFrame (RecvFn, at most 50, 100 or 272 bytes),
 *   5. returns 0 when both status bytes of the answer are 0, else 1.
 *
 * Outputs are written only when the result is 0. The driver owns no port, no thread and no heap
 * memory; all state is module-level, so it is not reentrant: one command at a time, from one
 * thread, and never from inside a transport function.
 *
 * Frames on the line (LEN is big-endian and counts the body):
 *
 *   command:  | 02 | LEN hi | LEN lo | type   | code   | data ...      | BCC | 03 |
 *   answer:   | 02 | LEN hi | LEN lo | stat 1 | stat 2 | data ...      | BCC | 03 |
 *                                    |<------------- LEN bytes -------->|
 *   BCC = XOR of the LEN body bytes. Of an answer, only the status bytes and the data that a
 *   command copies out are read; STX, BCC and ETX are not checked.
 *
 * Usable from C and C++. On 32-bit Windows the exported functions are stdcall and the transport
 * functions cdecl; elsewhere both use the platform's only convention. The Windows DLL
 * ("VARNOK Drive.dll") exports the 17 functions by name and by the ordinals of varnok_drive.def.
 *
 * Choices where the module's answer or the caller's input does not fit (all give result 1 and
 * write no output):
 *   - no transport registered (any of the three functions null): nothing is built or called;
 *   - GetDvcInfo: a text length byte above 250 (the text would run past RxFrame);
 *   - Slot_PowerON: an answer LEN below 2, or more than 93 answer bytes;
 *   - Active_ICCard: a UID length above 10 or an extra length above 50;
 *   - Send_APDU: an answer LEN below 2 or more than 267 answer bytes; a command length above
 *     264 is refused before anything is built or sent.
 */
#ifndef VARNOK_DRIVE_H
#define VARNOK_DRIVE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VARNOK_CALL __stdcall   /* exported functions: callee pops */
#define VARNOK_CALLBACK __cdecl /* host transport functions: caller pops */
#else
#define VARNOK_CALL
#define VARNOK_CALLBACK
#endif

#if defined(_WIN32)
/* The DLL's exports come from varnok_drive.def; hosts need no import decoration. */
#define VARNOK_API
#elif defined(__GNUC__)
#define VARNOK_API __attribute__((visibility("default")))
#else
#define VARNOK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of TxFrame and RxFrame: the longest frame (LEN 267) is 272 bytes. */
#define VARNOK_FRAME_SIZE 272

/*
 * Transport functions. The driver calls them in the order send, delay, receive once per command
 * and ignores their results.
 *
 * SendFn: transmit `count` bytes (5 to 272) to the module.
 * RecvFn: store the bytes received from the module at the start of `buffer`, at most `maximum`
 *         (50, 100 or 272); write nothing else into it. How long it waits is the host's choice.
 * DelayFn: block for `milliseconds`.
 */
typedef uint8_t(VARNOK_CALLBACK* SendFn)(const uint8_t* bytes, uint32_t count);
typedef uint8_t(VARNOK_CALLBACK* RecvFn)(uint8_t* buffer, uint32_t maximum);
typedef void(VARNOK_CALLBACK* DelayFn)(uint32_t milliseconds);

/* Result of a contactless activation; 63 bytes, every field a byte, no padding. */
typedef struct CardInfo {
    uint8_t cardType;    /* 0x0A Type A, 0x0B Type B, 0x1A Mifare Classic; others as sent */
    uint8_t uidLength;   /* valid bytes of uid, 0..10 */
    uint8_t uid[10];     /* UID in the order the module sends it */
    uint8_t extraLength; /* valid bytes of extra, 0..50 */
    uint8_t extra[50];   /* further activation bytes (ATQA, SAK, ATS ...) */
} CardInfo;

/* An APDU and its length; 304 bytes. */
typedef struct ApduBuffer {
    uint8_t data[300]; /* the first `length` bytes are valid */
    uint32_t length;   /* command: 0..264; answer: 0..267 */
} ApduBuffer;

#if defined(__cplusplus)
static_assert(sizeof(CardInfo) == 63, "CardInfo must be 63 bytes without padding");
static_assert(sizeof(ApduBuffer) == 304, "ApduBuffer must be 300 data bytes and a 32-bit length");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(CardInfo) == 63, "CardInfo must be 63 bytes without padding");
_Static_assert(sizeof(ApduBuffer) == 304, "ApduBuffer must be 300 data bytes and a 32-bit length");
#endif

/*
 * Frame buffers, for hosts that link the driver in (the shared library does not export them).
 * Both keep the last command frame and answer until the next command starts; a host may read
 * them, or receive into RxFrame, only while no command runs. All zero until the first command.
 */
extern uint8_t TxFrame[VARNOK_FRAME_SIZE];
extern uint8_t RxFrame[VARNOK_FRAME_SIZE];

/*
 * Also for hosts that link the driver in: fills `card` from an activation answer by the rule of
 * Active_ICCard, for an answer the host received itself (a late answer to a card search).
 * `frame` is the answer from its STX on, of which the first `available` bytes may be read.
 * Returns 0 when filled; 1, writing nothing, when the UID length is above 10, the extra length
 * above 50, or either reaches past `available`. Does not look at the status bytes.
 */
uint8_t CardInfoFromAnswer(const uint8_t* frame, uint32_t available, CardInfo* card);

/* Ordinal 1. Stores the three transport functions, replacing any earlier ones. */
VARNOK_API void VARNOK_CALL OutSideRegister(SendFn send, RecvFn receive, DelayFn delay);

/* ---- Module control (10 ms wait, 100-byte receive) ---------------------------------------- */

/* Ordinal 2. Sets the module's line rate: 0 = 9600, 1 = 19200, 2 = 38400, 3 = 57600,
 * 4 = 115200 bit/s. The module forgets it at power loss; the host's port is not touched. */
VARNOK_API uint8_t VARNOK_CALL VARNOK_SETBDR(uint8_t baudIndex);

/* Ordinal 3. Reads the module's version text. On success writes the length L to *textLength and
 * exactly L bytes (no terminator) to `text`, which must hold 250 bytes (a well-formed answer
 * carries at most 76). */
VARNOK_API uint8_t VARNOK_CALL GetDvcInfo(uint8_t* text, uint8_t* textLength);

/* Ordinal 4. Sounds the buzzer `beepCount` times for `beepTime` (module units), sent high byte
 * first. */
VARNOK_API uint8_t VARNOK_CALL SET_Beep(uint16_t beepTime, uint8_t beepCount);

/* Ordinal 5. Sets the LEDs: bit 0x40 red on, bit 0x80 green on. */
VARNOK_API uint8_t VARNOK_CALL SET_LED(uint8_t ledBits);

/* Ordinals 6 and 7. Switch the contactless antenna field on and off. */
VARNOK_API uint8_t VARNOK_CALL RF_OPEN(void);
VARNOK_API uint8_t VARNOK_CALL RF_OFF(void);

/* ---- Contact slots, APDUs, contactless activation ----------------------------------------- */

/* Ordinal 8. Powers contact slot `slot` (0x10 SAM1, 0x11 SAM2) on; waits 380 ms. On success,
 * with N answer bytes (0..93): atrOut[0] = N, atrOut[1..N] = protocol byte (0 T=0, else T=1)
 * and the answer to reset. `atrOut` must hold 94 bytes. */
VARNOK_API uint8_t VARNOK_CALL Slot_PowerON(uint8_t option1, uint8_t option2, uint8_t slot,
                                            uint8_t* atrOut);

/* Ordinal 9. Powers contact slot `slot` off. */
VARNOK_API uint8_t VARNOK_CALL Slot_PowerOFF(uint8_t slot);

/* Ordinal 10. Activates a contactless card; the module searches up to the big-endian time
 * searchTimeHi:searchTimeLo ms (00 00: no search, FF FF: no limit). The driver waits only its
 * fixed 10 ms, so a card found later gives 1 and its answer arrives after the call. On success
 * fills `card`: cardType, uidLength, uid[0..U-1]; when the answer goes on after the UID,
 * extraLength and extra[0..X-1], otherwise extraLength 0 and all of extra zeroed. Bytes past the
 * valid ones keep their contents. */
VARNOK_API uint8_t VARNOK_CALL Active_ICCard(uint8_t searchTimeHi, uint8_t searchTimeLo,
                                             CardInfo* card);

/* Ordinal 11. Exchanges one APDU with slot 0x10, 0x11 or 0xFF (the activated contactless card).
 * Sends command->data[0..length-1] (length 0..264). On success sets response->length and copies
 * that many bytes to response->data; bytes past them keep their contents. */
VARNOK_API uint8_t VARNOK_CALL Send_APDU(uint8_t slot, const ApduBuffer* command,
                                         ApduBuffer* response);

/* ---- Mifare Classic (10 ms wait, 50-byte receive); values travel low byte first ------------ */

/* Ordinal 12. Authenticates the sector of `block` with mode 0x60 (key A) or 0x61 (key B), the
 * first 4 bytes of `cardUid` and the 6 bytes of `key`. */
VARNOK_API uint8_t VARNOK_CALL M1_AuthKey(uint8_t authMode, const uint8_t* cardUid,
                                          const uint8_t* key, uint8_t block);

/* Ordinal 13. Reads block `block` into the 16 bytes at `blockData`. */
VARNOK_API uint8_t VARNOK_CALL M1_ReadBlock(uint8_t* blockData, uint8_t block);

/* Ordinal 14. Writes the 16 bytes at `blockData` to block `block`. */
VARNOK_API uint8_t VARNOK_CALL M1_WriteBlock(const uint8_t* blockData, uint8_t block);

/* Ordinal 15. Formats block `block` as a value block holding `value`. */
VARNOK_API uint8_t VARNOK_CALL M1_SetValue(int32_t value, uint8_t block);

/* Ordinal 16. Reads the value of value block `block` into *value. */
VARNOK_API uint8_t VARNOK_CALL M1_ReadValue(int32_t* value, uint8_t block);

/* Ordinal 17. Increments (0xC1) or decrements (0xC0) the value of `srcBlock` by `operand` and
 * stores the result in `dstBlock`. */
VARNOK_API uint8_t VARNOK_CALL M1_OperValue(uint8_t operMode, uint8_t srcBlock, int32_t operand,
                                            uint8_t dstBlock);

#ifdef __cplusplus
}
#endif

#endif /* VARNOK_DRIVE_H */
