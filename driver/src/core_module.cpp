// The driver core's Module: one command is one exchange over the host's Transport (frames: see
// varnok_protocol.h).
//
// Run() is the one transaction: fresh frames, the command frame, the exchange, the judgement of
// the answer frame (framed transports) or of the status bytes alone (raw transports). The
// command functions only lay out their data and pick the answer rule.
#include <algorithm>

#include "varnok_core.h"

namespace varnok {

namespace {

// What the answer frame holds where a raw transport stored nothing: status 01 01 reads as
// failure.
constexpr std::uint8_t kAnswerFill = 0x01;
constexpr std::size_t kMaxDataLength = kMaxBodyLength - 2;  // after type and code

// Judges a frame a framed transport reported complete: noise, STX, LEN, length, ETX and BCC,
// then the status pair. On success `*fields` shows the whole LEN up to the BCC.
Result JudgeFrame(std::span<const std::uint8_t, kFrameSize> frame, const Received& received,
                  AnswerView* fields) {
    if (received.noise != 0) {
        return {Error::kNoise, 0};
    }
    if (received.length > kFrameSize) {
        return {Error::kBadFrame, 0};
    }
    const Error framing = CheckFrame(frame.first(received.length));
    if (framing != Error::kNone) {
        return {framing, 0};
    }
    const std::size_t len = (std::size_t{frame[1]} << 8) | frame[2];
    const auto status = static_cast<std::uint16_t>((frame[3] << 8) | frame[4]);
    if (status != 0) {
        return {Error::kModule, status};
    }
    *fields = {frame.data(), len, 3 + len};
    return {Error::kNone, 0};
}

// What the exported functions have always judged of a raw answer: the two status bytes.
Result JudgeStatusBytes(std::span<const std::uint8_t, kFrameSize> frame) {
    const auto status = static_cast<std::uint16_t>((frame[3] << 8) | frame[4]);
    return {status == 0 ? Error::kNone : Error::kModule, status};
}

template <typename T>
Answer<T> ReadFields(const Result& result, const AnswerView& fields,
                     bool (*rule)(const AnswerView&, T*)) {
    Answer<T> answer;
    static_cast<Result&>(answer) = result;
    if (answer.ok() && !rule(fields, &answer.value)) {
        // The status pair was 00 00; only the fields did not fit.
        answer.error = Error::kMalformed;
    }
    return answer;
}

void PutLittleEndian(std::int32_t value, std::uint8_t* out) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

}  // namespace

Error CheckFrame(std::span<const std::uint8_t> frame) {
    // A frame longer than kFrameSize always has a problem below: LEN out of range, or bytes
    // after the frame.
    const FrameCheck check = CheckFrameBytes(frame);
    if (check.Has(FrameProblem::kNoBytes)) {
        return Error::kNoAnswer;
    }
    if (check.Has(FrameProblem::kNoStx)) {
        return Error::kBadFrame;
    }
    if (check.Has(FrameProblem::kNoLength)) {
        return Error::kCutOff;
    }
    if (check.Has(FrameProblem::kLengthOutOfRange)) {
        return Error::kBadFrame;
    }
    if (check.Has(FrameProblem::kShort)) {
        return Error::kCutOff;
    }
    if (check.Has(FrameProblem::kTrailing) || check.Has(FrameProblem::kNoEtx)) {
        return Error::kBadFrame;
    }
    return check.Has(FrameProblem::kBadBcc) ? Error::kBadBcc : Error::kNone;
}

bool IsVersionAnswer(std::span<const std::uint8_t> frame) {
    if (CheckFrame(frame) != Error::kNone || frame[3] != 0 || frame[4] != 0) {
        return false;
    }
    const std::size_t len = (std::size_t{frame[1]} << 8) | frame[2];
    VersionInfo unused;
    return ReadVersion({frame.data(), len, 3 + len}, &unused);
}

Module::Module(Transport& transport, Deadlines deadlines) noexcept
    : transport_(&transport), deadlines_(deadlines), tx_(own_tx_), rx_(own_rx_) {}

Result Module::Run(const CommandTraits& command, std::span<const std::uint8_t> head,
                   std::span<const std::uint8_t> tail, std::chrono::milliseconds deadline,
                   const RawReading& raw, AnswerView* fields) {
    if (tail.size() > kMaxDataLength || head.size() > kMaxDataLength - tail.size()) {
        return {Error::kArgument, 0};
    }
    const std::size_t data_length = head.size() + tail.size();
    if (!transport_->Ready()) {
        return {Error::kNoTransport, 0};
    }

    std::fill(rx_.begin(), rx_.end(), kAnswerFill);
    std::fill(tx_.begin(), tx_.end(), std::uint8_t{0});
    const std::size_t body_length = data_length + 2;
    tx_[1] = static_cast<std::uint8_t>(body_length >> 8);
    tx_[2] = static_cast<std::uint8_t>(body_length);
    tx_[3] = command.type;
    tx_[4] = command.code;
    std::copy(head.begin(), head.end(), tx_.begin() + kDataOffset);
    std::copy(tail.begin(), tail.end(), tx_.begin() + kDataOffset + head.size());
    tx_length_ = FinishFrame(tx_);
    rx_length_ = 0;
    rx_framed_ = false;

    const ExchangeTiming timing{&command, deadline};
    const Received received = transport_->Exchange(LastCommand(), rx_, timing);
    rx_framed_ = received.framed;
    if (received.error != Error::kNone) {
        // Whatever kind of transport: the answer is what it says came (a framed transport may
        // well not call a failed exchange framed).
        rx_length_ = std::min(received.length, kFrameSize);
        return {received.error, 0};
    }
    rx_length_ = received.framed ? std::min(received.length, kFrameSize) : kFrameSize;
    if (received.framed) {
        return JudgeFrame(rx_, received, fields);
    }

    const Result result = JudgeStatusBytes(rx_);
    if (result.ok()) {
        const std::size_t len = raw.low_len_byte ? rx_[2] : (std::size_t{rx_[1]} << 8) | rx_[2];
        *fields = {rx_.data(), len, std::min(raw.limit, kFrameSize)};
    }
    return result;
}

Result Module::Run(const CommandTraits& command, std::span<const std::uint8_t> data) {
    AnswerView unused;
    return Run(command, data, {}, deadlines_.command, RawReading{}, &unused);
}

std::span<const std::uint8_t> Module::LastCommand() const {
    return {tx_.data(), tx_length_};
}

std::span<const std::uint8_t> Module::LastAnswer() const {
    return {rx_.data(), rx_length_};
}

// ---- Module control ------------------------------------------------------------------------

Result Module::SetLineRate(std::uint8_t baud_index) {
    const std::uint8_t data[] = {baud_index};
    return Run(command::kSetLineRate, data);
}

Answer<VersionInfo> Module::GetVersion() {
    // The text length byte has always been taken at its word up to the end of the answer
    // frame: text the receive did not store reads as the fill.
    constexpr RawReading raw{false, kFrameSize};
    AnswerView fields;
    const Result result = Run(command::kGetVersion, {}, {}, deadlines_.command, raw, &fields);
    return ReadFields(result, fields, ReadVersion);
}

Result Module::Beep(std::uint16_t time, std::uint8_t count) {
    const std::uint8_t data[] = {static_cast<std::uint8_t>(time >> 8),
                                 static_cast<std::uint8_t>(time), count};
    return Run(command::kBeep, data);
}

Result Module::SetLeds(std::uint8_t bits) {
    const std::uint8_t data[] = {bits};
    return Run(command::kSetLeds, data);
}

Result Module::FieldOn() {
    return Run(command::kFieldOn, {});
}

Result Module::FieldOff() {
    return Run(command::kFieldOff, {});
}

// ---- Contact slots, APDUs, contactless activation --------------------------------------------

Answer<PowerOnAnswer> Module::PowerOn(std::uint8_t slot, std::uint8_t option1,
                                      std::uint8_t option2) {
    // A power-on answer is shorter than 256 bytes: only the low LEN byte counts.
    constexpr RawReading raw{true, command::kPowerOn.receive_size};
    const std::uint8_t data[] = {option1, option2, slot};
    AnswerView fields;
    const Result result = Run(command::kPowerOn, data, {}, deadlines_.card, raw, &fields);
    return ReadFields(result, fields, ReadPowerOn);
}

Result Module::PowerOff(std::uint8_t slot) {
    const std::uint8_t data[] = {slot};
    return Run(command::kPowerOff, data);
}

Answer<CardAnswer> Module::Activate(std::uint16_t search_ms) {
    constexpr RawReading raw{true, command::kActivate.receive_size};
    const std::uint8_t data[] = {static_cast<std::uint8_t>(search_ms >> 8),
                                 static_cast<std::uint8_t>(search_ms)};
    // The module answers when a card comes or the search time is over; a search without end
    // is waited for without a deadline.
    const std::chrono::milliseconds deadline =
        search_ms == kSearchForever
            ? std::chrono::milliseconds{0}
            : std::chrono::milliseconds{search_ms} + deadlines_.search_margin;
    AnswerView fields;
    const Result result = Run(command::kActivate, data, {}, deadline, raw, &fields);
    return ReadFields(result, fields, ReadCard);
}

Answer<ApduAnswer> Module::Transmit(std::uint8_t slot, std::span<const std::uint8_t> apdu) {
    constexpr RawReading raw{false, command::kTransmit.receive_size};
    const std::uint8_t head[] = {slot};
    AnswerView fields;
    // Run refuses an APDU above kMaxApduCommand bytes before it touches a frame.
    const Result result = Run(command::kTransmit, head, apdu, deadlines_.card, raw, &fields);
    return ReadFields(result, fields, ReadApdu);
}

// ---- Mifare Classic ---------------------------------------------------------------------------

Result Module::Authenticate(std::uint8_t mode, std::span<const std::uint8_t, 4> uid,
                            std::span<const std::uint8_t, 6> key, std::uint8_t block) {
    std::uint8_t data[1 + 4 + 6 + 1];
    data[0] = mode;
    std::copy(uid.begin(), uid.end(), data + 1);
    std::copy(key.begin(), key.end(), data + 1 + uid.size());
    data[1 + uid.size() + key.size()] = block;
    return Run(command::kAuthenticate, data);
}

Answer<Block> Module::ReadBlock(std::uint8_t block) {
    // Fixed positions: bytes the module did not send read as the fill, as they always have.
    constexpr RawReading raw{false, command::kReadBlock.receive_size};
    const std::uint8_t data[] = {block};
    AnswerView fields;
    const Result result = Run(command::kReadBlock, data, {}, deadlines_.command, raw, &fields);
    return ReadFields(result, fields, ReadBlockData);
}

Result Module::WriteBlock(std::uint8_t block, std::span<const std::uint8_t, 16> data) {
    const std::uint8_t head[] = {block};
    AnswerView unused;
    return Run(command::kWriteBlock, head, data, deadlines_.command, RawReading{}, &unused);
}

Result Module::SetValue(std::uint8_t block, std::int32_t value) {
    std::uint8_t data[5];
    data[0] = block;
    PutLittleEndian(value, data + 1);
    return Run(command::kSetValue, data);
}

Answer<std::int32_t> Module::ReadValue(std::uint8_t block) {
    constexpr RawReading raw{false, command::kReadValue.receive_size};
    const std::uint8_t data[] = {block};
    AnswerView fields;
    const Result result = Run(command::kReadValue, data, {}, deadlines_.command, raw, &fields);
    return ReadFields(result, fields, ReadValueData);
}

Result Module::OperateValue(std::uint8_t mode, std::uint8_t source, std::int32_t operand,
                            std::uint8_t destination) {
    std::uint8_t data[7];
    data[0] = mode;
    data[1] = source;
    PutLittleEndian(operand, data + 2);
    data[6] = destination;
    return Run(command::kOperateValue, data);
}

}  // namespace varnok
