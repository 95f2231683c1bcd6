// Module frames as people read them: the command's name and fields, LEN, BCC and ETX checked, the
// answer's status pair and fields by the command it answers (frames: see varnok_protocol.h).
#ifndef VARNOK_CLI_FRAME_DECODE_H
#define VARNOK_CLI_FRAME_DECODE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varnok_protocol.h"

namespace varnok::cli {

struct DecodedFrame {
    bool frame = false;                      // it starts with STX and holds a LEN
    std::size_t length = 0;                  // LEN
    bool complete = false;                   // all LEN + 5 bytes are there
    bool bcc_ok = false;                     // when complete
    bool etx_ok = false;                     // when complete
    std::uint8_t bcc = 0;                    // as computed over the body
    const CommandTraits* command = nullptr;  // command frames: the command; answers: what it
                                             // answers
    std::optional<std::uint16_t> status;     // answers
    std::string summary;                     // "M1_AuthKey: key A, UID ..., block 4"
    std::vector<std::string> problems;       // "BCC 21, the body's is 20" ...
};

// A command frame.
DecodedFrame DecodeCommand(std::span<const std::uint8_t> bytes);
// An answer frame, read by the command it answers when that is known.
DecodedFrame DecodeAnswer(std::span<const std::uint8_t> bytes, const CommandTraits* command);

}  // namespace varnok::cli

#endif
