// The error texts and the answer rules of the driver core (the answer's offsets: see
// varnok_protocol.h).
//
// Every rule checks each offset it is about to read against the view's limit first and writes
// its output only once every field has fitted.
#include <algorithm>

#include "varnok_core.h"

namespace varnok {

namespace {

// Version answer data: 16 bytes of module data, the text length, the text.
constexpr std::size_t kModuleDataBytes = 16;
constexpr std::size_t kVersionLengthOffset = kDataOffset + kModuleDataBytes;  // 21
constexpr std::size_t kVersionTextOffset = kVersionLengthOffset + 1;          // 22

// Activation answer data: type, U, U UID bytes, then (when LEN says so) X and X extra bytes.
constexpr std::size_t kCardTypeOffset = kDataOffset;           // 5
constexpr std::size_t kUidLengthOffset = kCardTypeOffset + 1;  // 6
constexpr std::size_t kUidOffset = kUidLengthOffset + 1;       // 7
// LEN of an answer that ends with the UID: status (2), type, U, and the U UID bytes.
constexpr std::size_t kLenWithoutExtra = 4;

constexpr std::size_t kStatusBytes = 2;
constexpr std::size_t kValueBytes = 4;

// The data bytes `[kDataOffset, kDataOffset + count)` that a LEN-counted field covers, when LEN
// counts at least the status pair and the field stays below the limit.
bool DataFits(const AnswerView& answer, std::size_t count) {
    return answer.frame != nullptr && kDataOffset + count <= answer.limit;
}

}  // namespace

std::string_view ErrorText(Error error) {
    switch (error) {
        case Error::kNone:
            return "success";
        case Error::kModule:
            return "the module answered with an error status";
        case Error::kMalformed:
            return "the answer's fields do not fit the command";
        case Error::kNoAnswer:
            return "no answer before the deadline";
        case Error::kCutOff:
            return "the answer stopped before its end";
        case Error::kNoise:
            return "bytes that were no frame came before the answer";
        case Error::kBadFrame:
            return "the answer is no well-formed frame (LEN or ETX)";
        case Error::kBadBcc:
            return "the answer's BCC does not match its body";
        case Error::kArgument:
            return "the input does not fit a command frame";
        case Error::kNoTransport:
            return "no transport to run the command";
        case Error::kHangUp:
            return "the line hung up";
        case Error::kIo:
            return "the system refused a read, write or setting";
        case Error::kCancelled:
            return "cancelled";
        case Error::kOutOfStep:
            return "the line is out of step: no answer to the request that brings it back, so "
                   "the command was not sent";
    }
    return "unknown error";
}

bool ReadVersion(const AnswerView& answer, VersionInfo* out) {
    if (answer.frame == nullptr || kVersionTextOffset > answer.limit) {
        return false;
    }
    const std::size_t text_length = answer.frame[kVersionLengthOffset];
    if (text_length > out->text.size() || kVersionTextOffset + text_length > answer.limit) {
        return false;
    }
    std::copy_n(answer.frame + kDataOffset, kModuleDataBytes, out->module_data.begin());
    out->text_length = static_cast<std::uint8_t>(text_length);
    std::copy_n(answer.frame + kVersionTextOffset, text_length, out->text.begin());
    return true;
}

bool ReadPowerOn(const AnswerView& answer, PowerOnAnswer* out) {
    if (answer.length < kStatusBytes) {
        return false;
    }
    const std::size_t count = answer.length - kStatusBytes;
    if (count > out->bytes.size() || !DataFits(answer, count)) {
        return false;
    }
    out->length = static_cast<std::uint8_t>(count);
    std::copy_n(answer.frame + kDataOffset, count, out->bytes.begin());
    return true;
}

bool ReadCard(const AnswerView& answer, CardAnswer* out) {
    if (answer.frame == nullptr || kUidOffset > answer.limit) {
        return false;
    }
    const std::size_t uid_length = answer.frame[kUidLengthOffset];
    if (uid_length > out->uid.size() || kUidOffset + uid_length > answer.limit) {
        return false;
    }
    const std::size_t extra_length_offset = kUidOffset + uid_length;
    const bool has_extra = answer.length > uid_length + kLenWithoutExtra;
    std::size_t extra_length = 0;
    if (has_extra) {
        if (extra_length_offset + 1 > answer.limit) {
            return false;
        }
        extra_length = answer.frame[extra_length_offset];
        if (extra_length > out->extra.size() ||
            extra_length_offset + 1 + extra_length > answer.limit) {
            return false;
        }
    }
    out->type = answer.frame[kCardTypeOffset];
    out->uid_length = static_cast<std::uint8_t>(uid_length);
    std::copy_n(answer.frame + kUidOffset, uid_length, out->uid.begin());
    out->has_extra = has_extra;
    out->extra_length = static_cast<std::uint8_t>(extra_length);
    std::copy_n(answer.frame + extra_length_offset + 1, extra_length, out->extra.begin());
    return true;
}

bool ReadApdu(const AnswerView& answer, ApduAnswer* out) {
    if (answer.length < kStatusBytes) {
        return false;
    }
    const std::size_t count = answer.length - kStatusBytes;
    if (count > out->bytes.size() || !DataFits(answer, count)) {
        return false;
    }
    out->length = static_cast<std::uint16_t>(count);
    std::copy_n(answer.frame + kDataOffset, count, out->bytes.begin());
    return true;
}

bool ReadBlockData(const AnswerView& answer, Block* out) {
    if (!DataFits(answer, out->size())) {
        return false;
    }
    std::copy_n(answer.frame + kDataOffset, out->size(), out->begin());
    return true;
}

bool ReadValueData(const AnswerView& answer, std::int32_t* out) {
    if (!DataFits(answer, kValueBytes)) {
        return false;
    }
    std::uint32_t bits = 0;
    for (std::size_t i = kValueBytes; i-- > 0;) {
        bits = (bits << 8) | answer.frame[kDataOffset + i];
    }
    *out = static_cast<std::int32_t>(bits);
    return true;
}

}  // namespace varnok
