// Program-lifetime state of the bench program, one instance each, touched only on the window
// thread. Each item belongs to the part of the program named beside it.
#ifndef VARNOK_TESTTOOL_PROGRAM_STATE_H
#define VARNOK_TESTTOOL_PROGRAM_STATE_H

#include <cstdint>
#include <string>

#include "varnok_drive.h"

// ---- main dialog: buffers behind three hex boxes ------------------------------------------------

// Card-search time in ms, high byte first; 07 D0 (2000 ms) at start; read from box 1061 at every
// press of the CPU-card "激活卡片".
extern std::uint8_t SearchTime[2];
// The Mifare key; starts as the default key of the settings (FF FF FF FF FF FF unless set) and
// is read from box 1031 at every authentication.
extern std::uint8_t MifareKey[6];
// The APDU command box parsed into bytes; 00 A4 00 00 02 3F 00 then zeros at start.
extern std::uint8_t ApduCommandBytes[300];

// ---- serial connection --------------------------------------------------------------------------

// 1 while the port is open. Written only by OnOpenPort and OnClosePort.
extern std::uint8_t PortOpen;
// What the serial library's open returned at the last attempt (-1 after a failure).
extern std::int32_t PortHandle;

// Card-search timers of the main dialog and the flags that say they belong to a running search.
inline constexpr unsigned SearchTimeoutTimer = 1;
inline constexpr unsigned SearchPollTimer = 2;
extern std::uint8_t SearchTimeoutActive;
extern std::uint8_t SearchPollActive;

// ---- module functions ---------------------------------------------------------------------------

// The module's version text as the driver wrote it (no terminator) and its length. Large enough
// for the longest text the driver writes (250 bytes), so no answer can run past it.
extern std::uint8_t VersionText[250];
extern std::uint8_t VersionLength;

// ---- contact slots and APDUs --------------------------------------------------------------------

// Power-on answer: byte 0 the count n, then the protocol byte and the answer to reset.
extern std::uint8_t SlotAnswer[300];
extern ApduBuffer ApduCommand;
extern ApduBuffer ApduResponse;

// ---- contactless activation and card search -----------------------------------------------------

// 1: OnActivateCpuCard sends the activation; 0 only while a poll tick re-runs it to show a card.
extern std::uint8_t SendActivation;
// The last successful activation; never cleared.
extern CardInfo LastCard;

// ---- Mifare Classic -----------------------------------------------------------------------------

extern std::uint8_t CurrentSector;  // selected sector, 0..15
extern std::uint8_t FirstBlock;     // CurrentSector * 4 + start block: authenticated, read, written
extern std::uint8_t BlockCount;     // blocks read or written, 1..3
extern std::uint8_t ValueBlock;     // CurrentSector * 4 + value block, as last recomputed

// ---- settings -----------------------------------------------------------------------------------

// The web address the logo opens.
extern std::string LogoAddress;

// Puts every item above (and the hex boxes' shared typing state) back to its start value, as a
// new program start would. Tests call it between cases.
void ResetProgramState();

#endif
