// APDU scripts: scriptor's format, unchanged, and what its users miss.
//
//   # a comment (also after a command)      reset              power the slot up again
//   00 A4 00 00 02 3F 00                      00A4000002 3F00    hex, with or without blanks
//   00 A4 00 00 \                             a trailing backslash continues the command
//      02 3F 00
//   exit                                      ends the script (only the word alone on its line)
// Added:
//   00 A4 00 00 02 3F 00 => 90 00             the answer expected (data and status word):
//   00 B0 00 00 02 => ?? ?? 90 00             ?? any byte, * any number of bytes (any data),
//   00 C0 00 00 00 => * 90 00                 61?? a run of bytes and wildcards
//   slot sam2                                 the slot for the commands that follow: sam1 (10),
//                                             sam2 (11), cl (FF, the activated contactless card),
//                                             or a hex slot number
//   00 A4 04 00 ${AID_LEN} ${AID}             ${NAME}: hex given with --set NAME=HEX
// The whole script is read and checked before anything is sent.
#ifndef VARNOK_CLI_SCRIPT_H
#define VARNOK_CLI_SCRIPT_H

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hex.h"
#include "varnok_protocol.h"

namespace varnok::cli {

// ---- Expected answers ---------------------------------------------------------------------------

struct PatternItem {
    enum class Kind : std::uint8_t { kByte, kAnyByte, kAnyBytes };
    Kind kind = Kind::kByte;
    std::uint8_t value = 0;
};

struct Expectation {
    std::vector<PatternItem> items;
    std::string text;  // "?? ?? 90 00", "* 61 ??"
};

// "90 00", "?? ?? 90 00", "61 ??", "* 90 00", "6A82"; nothing with the reason when malformed.
std::optional<Expectation> ParseExpectation(std::string_view text, std::string* error);
bool Matches(const Expectation& expectation, std::span<const std::uint8_t> answer);

// ---- Slots --------------------------------------------------------------------------------------

// The slots are the core's (kSam1, kSam2, kContactless); varnok writes them as its arguments take
// them: in lower case, the contactless slot by its short name.

// "sam1", "sam2", "cl" / "contactless" (any case), or a hex slot number ("10", "0x11", "FF").
std::optional<std::uint8_t> ParseSlot(std::string_view text);
// "sam1", "sam2", "cl", or "slot 12".
std::string SlotName(std::uint8_t slot);

// ---- Scripts ------------------------------------------------------------------------------------

struct Statement {
    enum class Kind : std::uint8_t { kApdu, kReset, kSlot };
    Kind kind = Kind::kApdu;
    int line = 0;           // where the statement starts
    std::uint8_t slot = 0;  // the slot it acts on (kSlot: the slot chosen)
    Bytes apdu;
    std::optional<Expectation> expect;
};

struct ScriptOptions {
    std::map<std::string, std::string, std::less<>> variables;  // NAME -> hex text
    std::uint8_t slot = kSam1;                                  // before the first "slot" line
    bool force = false;                                         // allow ruinous trailer writes
};

// Parses the whole script. Nothing, with every problem as "name:line: reason" in `errors`, when
// any line is bad: an unknown word, odd hex, a command too long for the module, an unknown
// variable, a malformed expectation, an unknown slot, a ruinous trailer write.
std::optional<std::vector<Statement>> ParseScript(std::string_view content, std::string_view name,
                                                  const ScriptOptions& options,
                                                  std::vector<std::string>* errors);

// NAME=HEX from --set; nothing, with the reason, when NAME is not a name or HEX not hex.
std::optional<std::pair<std::string, std::string>> ParseVariable(std::string_view text,
                                                                 std::string* error);

}  // namespace varnok::cli

#endif
