/*
 * Defines the program's shared variables with their start values and puts them back on request.
 * Most start values are written twice, in the initialisers and in ResetProgramState, so a change
 * to one must be made in both.
 */
#include "program_state.h"

#include <cstring>

#include "command_log.h"
#include "hex_typing.h"
#include "settings.h"

std::uint8_t SearchTime[2] = {0x07, 0xD0};
std::uint8_t MifareKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
std::uint8_t ApduCommandBytes[300] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};

std::uint8_t PortOpen = 0;
std::int32_t PortHandle = 0;
std::uint8_t SearchTimeoutActive = 0;
std::uint8_t SearchPollActive = 0;

std::uint8_t VersionText[250] = {};
std::uint8_t VersionLength = 0;

std::uint8_t SlotAnswer[300] = {};
ApduBuffer ApduCommand = {};
ApduBuffer ApduResponse = {};

std::uint8_t SendActivation = 1;
CardInfo LastCard = {};

std::uint8_t CurrentSector = 0;
std::uint8_t FirstBlock = 0;
std::uint8_t BlockCount = 1;
std::uint8_t ValueBlock = 0;

// Set by code that runs before main, so no other static object's initialiser should rely on it.
std::string LogoAddress = ProgramSettings{}.logo_url;

// Assigns variables only: it neither closes an open port nor stops a running timer.
void ResetProgramState() {
    const ProgramSettings defaults;
    SearchTime[0] = 0x07;
    SearchTime[1] = 0xD0;
    // Copies six bytes, so default_key must hold at least that many.
    std::memcpy(MifareKey, defaults.default_key.data(), sizeof MifareKey);
    const std::uint8_t apdu[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
    // Cleared first because the copy covers only 7 of the 300 bytes; the tail of a longer command
    // would otherwise remain.
    std::memset(ApduCommandBytes, 0, sizeof ApduCommandBytes);
    std::memcpy(ApduCommandBytes, apdu, sizeof apdu);

    PortOpen = 0;
    PortHandle = 0;
    SearchTimeoutActive = 0;
    SearchPollActive = 0;

    std::memset(VersionText, 0, sizeof VersionText);
    VersionLength = 0;

    std::memset(SlotAnswer, 0, sizeof SlotAnswer);
    ApduCommand = {};
    ApduResponse = {};

    SendActivation = 1;
    LastCard = {};

    CurrentSector = 0;
    FirstBlock = 0;
    BlockCount = 1;
    ValueBlock = 0;

    LogoAddress = defaults.logo_url;
    LogLineCount = 0;
    HexGrowthMark = 0;
    HexSpacingPhase = false;
}
