// libFuzzer target of the driver core. Each input picks one of the 16 commands, its arguments,
// a framed or a raw transport, what that transport reports (error, noise count, length) and the
// answer bytes (as they come, or a frame built around them, possibly with one byte changed); or
// one answer rule with an arbitrary view. The Module runs on two heap frames of
// exactly 272 bytes and each rule on a heap copy of exactly `limit` bytes, so any read or write
// past them is an address-sanitizer finding. After each call the target aborts when:
//   - the command frame is not one well-formed frame of the command's type, code and data, or
//     the rest of the command frame is not cleared, or the answer frame was not filled with 01;
//   - a command that should not have been sent was (APDU above 264 bytes, transport not ready);
//   - the result differs from what the frame rules (framed: STX, LEN 2..267, length LEN + 5,
//     ETX, BCC, no noise; raw: the status bytes alone) and the answer rules give, computed here
//     from the bytes independently of the core;
//   - a success's value differs from the answer's bytes, or a failure's value is not the default.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz_check.h"
#include "varnok_core.h"

namespace {

using varnok::Error;

constexpr std::size_t kFrame = varnok::kFrameSize;

// ---- The transport ---------------------------------------------------------------------------

struct Script {
    bool framed = true;
    bool ready = true;
    Error error = Error::kNone;
    std::size_t noise = 0;
    // Setting this apart from the answer's size lets the reported length disagree with the bytes
    // stored, in both directions.
    std::optional<std::size_t> length;  // framed: reported length; default the answer's size
    std::vector<std::uint8_t> answer;
};

// Plays the script back to the Module and records what it was handed, so that RunCommand can check
// it after the call. It keeps only a reference to the Script, which must outlive it.
class FuzzTransport final : public varnok::Transport {
public:
    explicit FuzzTransport(const Script& script) : script_(script) {}

    bool Ready() const override { return script_.ready; }

    varnok::Received Exchange(std::span<const std::uint8_t> command,
                              std::span<std::uint8_t, kFrame> answer,
                              const varnok::ExchangeTiming& timing) override {
        ++calls;
        sent.assign(command.begin(), command.end());
        traits = timing.command;
        // This has to be sampled before the copy below, which overwrites the start of the fill.
        filled = std::all_of(answer.begin(), answer.end(), [](std::uint8_t b) { return b == 1; });
        // A raw transport may store no more than the command's receive_size, a framed one the
        // whole frame. Answer bytes beyond that are dropped, and `stored` tells the later checks
        // where the fill begins.
        const std::size_t room = script_.framed ? kFrame : timing.command->receive_size;
        stored = std::min(script_.answer.size(), room);
        std::copy_n(script_.answer.begin(), stored, answer.begin());
        if (!script_.framed) {
            return {script_.error, 0, 0, false};
        }
        // The reported length is not cut to the room: a 300-byte answer stores 272 bytes but
        // reports 300, which FramedVerdict must then call a bad frame.
        return {script_.error, script_.length.value_or(script_.answer.size()), script_.noise, true};
    }

    int calls = 0;
    std::vector<std::uint8_t> sent;
    const varnok::CommandTraits* traits = nullptr;
    bool filled = false;
    std::size_t stored = 0;

private:
    const Script& script_;
};

// ---- Independent oracles ---------------------------------------------------------------------

struct View {
    // `length` is the LEN value, which counts the two status bytes, while `limit` counts readable
    // bytes from the start of the frame. Answer data therefore starts at offset 5 and is length -
    // 2 bytes long.
    const std::uint8_t* frame;
    std::size_t length;
    std::size_t limit;
};

std::size_t Len(const std::uint8_t* frame) {
    return (std::size_t{frame[1]} << 8) | frame[2];
}

// Sixteen module bytes lie at offsets 5-20, the text length at 21 and the text from 22. The limit
// is tested first so that offset 21 is readable; a 10-byte text then needs a limit of 32.
bool VersionFits(const View& v) {
    return v.limit >= 22 && v.frame[21] <= 250 && 22u + v.frame[21] <= v.limit;
}
// The first test keeps length - 2 from wrapping around. The largest answer has LEN 95, which is 93
// data bytes and needs a limit of 98.
bool PowerOnFits(const View& v) {
    return v.length >= 2 && v.length - 2 <= 93 && 5 + (v.length - 2) <= v.limit;
}
// The type is at offset 5, the UID length u at 6 and the UID from 7. Status, type, length byte and
// UID make u + 4, so only a larger LEN announces an extra part. With u = 4, LEN 8 has none; LEN 9
// puts the extra length at offset 11, and 5 extra bytes then need a limit of 17.
bool CardFits(const View& v) {
    if (v.limit < 7) {
        return false;
    }
    const std::size_t u = v.frame[6];
    if (u > 10 || 7 + u > v.limit) {
        return false;
    }
    if (v.length <= u + 4) {
        return true;
    }
    return 8 + u <= v.limit && v.frame[7 + u] <= 50 && 8 + u + v.frame[7 + u] <= v.limit;
}
// The bound of 267 data bytes matters for raw answers, whose LEN is not range-checked: LEN 269
// still fits, as 5 + 267 is the whole 272-byte frame. A sound framed answer stops at 265.
bool ApduFits(const View& v) {
    return v.length >= 2 && v.length - 2 <= 267 && 5 + (v.length - 2) <= v.limit;
}
bool BlockFits(const View& v) {
    return v.limit >= 21;
}
bool ValueFits(const View& v) {
    return v.limit >= 9;
}

// The value read from `frame` by each rule, checked field by field.
void CheckVersion(const varnok::VersionInfo& out, const std::uint8_t* frame) {
    FUZZ_CHECK(std::memcmp(out.module_data.data(), frame + 5, 16) == 0);
    FUZZ_CHECK(out.text_length == frame[21] && out.Text().size() == frame[21]);
    FUZZ_CHECK(std::memcmp(out.text.data(), frame + 22, out.text_length) == 0);
}
void CheckPowerOn(const varnok::PowerOnAnswer& out, const View& v) {
    FUZZ_CHECK(out.length == v.length - 2);
    FUZZ_CHECK(std::memcmp(out.bytes.data(), v.frame + 5, out.length) == 0);
    // Atr() is one byte shorter than the stored answer; an empty answer must give an empty view
    // instead of a wrapped size.
    FUZZ_CHECK(out.Atr().size() == (out.length > 0 ? out.length - 1u : 0u));
}
void CheckCard(const varnok::CardAnswer& out, const View& v) {
    const std::size_t u = v.frame[6];
    FUZZ_CHECK(out.type == v.frame[5] && out.uid_length == u);
    FUZZ_CHECK(std::memcmp(out.uid.data(), v.frame + 7, u) == 0);
    // An extra part of zero length is still present: with u = 4, LEN 9 and a 0 at offset 11,
    // has_extra is true and extra_length is 0.
    FUZZ_CHECK(out.has_extra == (v.length > u + 4));
    if (out.has_extra) {
        FUZZ_CHECK(out.extra_length == v.frame[7 + u]);
        FUZZ_CHECK(std::memcmp(out.extra.data(), v.frame + 8 + u, out.extra_length) == 0);
    } else {
        FUZZ_CHECK(out.extra_length == 0);
    }
}
void CheckApdu(const varnok::ApduAnswer& out, const View& v) {
    FUZZ_CHECK(out.length == v.length - 2 && out.Bytes().size() == out.length);
    FUZZ_CHECK(std::memcmp(out.bytes.data(), v.frame + 5, out.length) == 0);
}
void CheckBlock(const varnok::Block& out, const View& v) {
    FUZZ_CHECK(std::memcmp(out.data(), v.frame + 5, 16) == 0);
}
void CheckValue(std::int32_t out, const View& v) {
    // The value is little-endian: FE FF FF FF reads as -2. The top byte is widened to unsigned
    // before its shift so that bit 31 never passes through a signed int.
    const std::uint32_t bits =
        v.frame[5] | (v.frame[6] << 8) | (v.frame[7] << 16) | (std::uint32_t{v.frame[8]} << 24);
    FUZZ_CHECK(out == static_cast<std::int32_t>(bits));
}

// Only the length and the module data are looked at here; the text array itself is not compared.
bool IsDefault(const varnok::VersionInfo& v) {
    return v.text_length == 0 && std::all_of(v.module_data.begin(), v.module_data.end(),
                                             [](std::uint8_t b) { return b == 0; });
}
bool IsDefault(const varnok::PowerOnAnswer& v) {
    return v.length == 0;
}
bool IsDefault(const varnok::CardAnswer& v) {
    return v.type == 0 && v.uid_length == 0 && !v.has_extra && v.extra_length == 0;
}
bool IsDefault(const varnok::ApduAnswer& v) {
    return v.length == 0;
}
bool IsDefault(const varnok::Block& v) {
    return std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b == 0; });
}
bool IsDefault(std::int32_t v) {
    return v == 0;
}

// What a framed transport's report and frame must come to, by the frame rules.
Error FramedVerdict(const Script& s, const std::uint8_t* frame, std::uint16_t* status) {
    *status = 0;
    // The order of these tests is part of the expectation, since the first one that applies names
    // the error. A transport error therefore hides noise, and noise hides whatever is wrong with
    // the frame.
    if (s.error != Error::kNone) {
        return s.error;
    }
    const std::size_t length = s.length.value_or(s.answer.size());
    if (s.noise != 0) {
        return Error::kNoise;
    }
    // This must come before the STX test: with nothing stored, frame[0] holds the 01 fill and the
    // result would be a bad frame instead of no answer.
    if (length == 0) {
        return Error::kNoAnswer;
    }
    if (length > kFrame || frame[0] != varnok::kStx) {
        return Error::kBadFrame;
    }
    if (length < 3) {
        return Error::kCutOff;
    }
    // LEN may come from the fill when more bytes are reported than were stored. A lone STX
    // reported as 10 bytes reads LEN 01 01, which is 257, and ends as cut off because 10 is below
    // 262.
    const std::size_t len = Len(frame);
    if (len < 2 || len > 267) {
        return Error::kBadFrame;
    }
    if (length < len + 5) {
        return Error::kCutOff;
    }
    // Past this test the length is exactly LEN + 5. Surplus bytes count as a bad frame, whereas
    // missing ones were already reported as cut off above.
    if (length > len + 5 || frame[len + 4] != varnok::kEtx) {
        return Error::kBadFrame;
    }
    std::uint8_t bcc = 0;
    for (std::size_t i = 0; i < len; ++i) {
        bcc ^= frame[3 + i];
    }
    if (bcc != frame[3 + len]) {
        return Error::kBadBcc;
    }
    *status = static_cast<std::uint16_t>((frame[3] << 8) | frame[4]);
    // The status is set only once the frame has proved sound, so every earlier return leaves it at
    // 0.
    return *status == 0 ? Error::kNone : Error::kModule;
}

// STX, LEN, `status`, at most 265 bytes of `data`, BCC, ETX: a frame as the module sends it.
std::vector<std::uint8_t> FrameAround(std::uint16_t status, const std::vector<std::uint8_t>& data) {
    // The frame adds 7 bytes to the data: 4 data bytes give LEN 6 and 11 bytes in all, and the cap
    // of 265 gives exactly 272.
    const std::size_t count = std::min<std::size_t>(data.size(), 265);
    const std::size_t len = count + 2;
    std::vector<std::uint8_t> frame = {
        varnok::kStx, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len),
        static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status)};
    frame.insert(frame.end(), data.begin(), data.begin() + count);
    std::uint8_t bcc = 0;
    for (std::size_t i = 3; i < frame.size(); ++i) {
        bcc ^= frame[i];
    }
    frame.push_back(bcc);
    frame.push_back(varnok::kEtx);
    return frame;
}

// ---- One command -------------------------------------------------------------------------------

struct Command {
    const varnok::CommandTraits* traits;
    // For a raw answer this makes the view's length the low LEN byte alone: LEN bytes 01 05 count
    // as 5, not 261.
    bool raw_low_len_byte;
    // The view's limit for a raw answer. It is 0 for commands whose answer carries no value,
    // because their view is never consulted.
    std::size_t raw_limit;
};

// The index is the `which` of RunCommand, whose three switches use the same numbers. A row moved
// here without them would pair a command with another one's traits and data.
const Command kCommands[16] = {
    {&varnok::command::kSetLineRate, false, 0},  {&varnok::command::kGetVersion, false, 272},
    {&varnok::command::kBeep, false, 0},         {&varnok::command::kSetLeds, false, 0},
    {&varnok::command::kFieldOn, false, 0},      {&varnok::command::kFieldOff, false, 0},
    {&varnok::command::kPowerOn, true, 100},     {&varnok::command::kPowerOff, false, 0},
    {&varnok::command::kActivate, true, 100},    {&varnok::command::kTransmit, false, 272},
    {&varnok::command::kAuthenticate, false, 0}, {&varnok::command::kReadBlock, false, 50},
    {&varnok::command::kWriteBlock, false, 0},   {&varnok::command::kSetValue, false, 0},
    {&varnok::command::kReadValue, false, 50},   {&varnok::command::kOperateValue, false, 0},
};

// Checks an Answer<T> against the verdict and the rule.
template <typename T, typename Fits, typename Check>
void CheckAnswer(const varnok::Answer<T>& answer, Error verdict, std::uint16_t status,
                 const View& view, Fits fits, Check check) {
    // The answer rule counts only after the verdict is success; an earlier error stands, whatever
    // the bytes look like. A malformed answer thus still has status 0.
    if (verdict == Error::kNone && !fits(view)) {
        verdict = Error::kMalformed;
    }
    FUZZ_CHECK(answer.error == verdict && answer.status == status);
    if (answer.ok()) {
        check(answer.value, view);
    } else {
        FUZZ_CHECK(IsDefault(answer.value));
    }
}

// Draws arguments and a transport script from the input, runs one command on a fresh Module, then
// compares the sent frame, both buffers and the result with expectations built here from the same
// arguments.
void RunCommand(unsigned which, FuzzedDataProvider& input) {
    std::uint8_t args[12];
    input.ConsumeData(args, sizeof args);
    std::int32_t number;
    // The number takes args 1-4 in host byte order. The expected data lists those bytes in the
    // same order, so it matches a little-endian field on a little-endian host.
    std::memcpy(&number, args + 1, sizeof number);
    // The range goes past the 264-byte APDU limit so that refused lengths come up as well as
    // accepted ones.
    const std::size_t apdu_length = input.ConsumeIntegralInRange<std::size_t>(0, 300);
    std::vector<std::uint8_t> apdu(apdu_length);
    for (std::size_t i = 0; i < apdu_length; ++i) {
        // The APDU is derived from the arguments, so even a long one takes no further input away
        // from the answer.
        apdu[i] = static_cast<std::uint8_t>(args[i % sizeof args] + i);
    }

    Script script;
    script.framed = input.ConsumeBool();
    // One value in 32 makes the transport not ready, which ends the run early and is therefore
    // kept rare.
    script.ready = input.ConsumeIntegralInRange<int>(0, 31) != 0;
    // Mostly no error, so that the frame and answer rules get most of the inputs.
    const int error = input.ConsumeIntegralInRange<int>(0, 40);
    // Draws from 1 up to kOutOfStep are used as the error itself; 0 and everything above become
    // kNone.
    script.error = error <= static_cast<int>(Error::kOutOfStep) && error != 0
                       ? static_cast<Error>(error)
                       : Error::kNone;
    script.noise = input.ConsumeIntegralInRange<int>(0, 15) == 0
                       ? input.ConsumeIntegralInRange<std::size_t>(1, 3000)
                       : 0;
    // One value in eight replaces the reported length, by up to 400, so that lengths beyond the
    // 272-byte frame occur too.
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
        script.length = input.ConsumeIntegralInRange<std::size_t>(0, 400);
    }
    // Most answers are frames built here around the fuzzed data, so that every command's
    // answer rule sees well-formed frames too; some with one byte changed afterwards.
    const int shape = input.ConsumeIntegralInRange<int>(0, 3);
    const std::uint16_t answer_status =
        input.ConsumeBool() ? 0 : input.ConsumeIntegral<std::uint16_t>();
    const std::size_t changed_at = input.ConsumeIntegralInRange<std::size_t>(0, kFrame);
    const std::uint8_t changed_to = input.ConsumeIntegral<std::uint8_t>();
    // This has to be the last draw, because it takes all the input that is left.
    script.answer = input.ConsumeRemainingBytes<std::uint8_t>();
    // Shape 0 sends the bytes as they came, 1 and 2 an intact frame, and 3 a frame with one byte
    // overwritten. When changed_at lies past the end of the frame, shape 3 stays intact too.
    if (shape != 0) {
        script.answer = FrameAround(answer_status, script.answer);
        if (shape == 3 && changed_at < script.answer.size()) {
            script.answer[changed_at] = changed_to;
        }
    }

    FuzzTransport transport(script);
    // make_unique zeroes the arrays, and the check on a refused APDU relies on it: a tx still all
    // zero shows that nothing was built.
    auto tx = std::make_unique<std::uint8_t[]>(kFrame);
    auto rx = std::make_unique<std::uint8_t[]>(kFrame);
    varnok::Module core(transport, std::span<std::uint8_t, kFrame>(tx.get(), kFrame),
                        std::span<std::uint8_t, kFrame>(rx.get(), kFrame));

    // The command's data as the frame must carry it.
    std::vector<std::uint8_t> data;
    const std::uint8_t* bytes = args;
    // Each case writes out the wire order of the data by hand, without help from the core.
    // Commands 1, 4 and 5 fall to the default because they carry no data.
    switch (which) {
        case 0:
        case 3:
        case 7:
        case 11:
        case 14:
            data = {args[0]};
            break;
        case 2:
            // The beep time goes out high byte first and before the count. A time of 100 with
            // count 1 would be 00 64 01.
            data = {args[2], args[1], args[0]};
            break;
        case 6:
            // PowerOn receives args[0] as its first parameter, yet that byte travels last.
            data = {args[1], args[2], args[0]};
            break;
        case 8:
            data = {args[0], args[1]};
            break;
        case 9:
            data.push_back(args[0]);
            data.insert(data.end(), apdu.begin(), apdu.end());
            break;
        case 10:
            // Mode, four UID bytes, six key bytes and block number lie in args in wire order, so
            // the twelve bytes can be taken in one run.
            data.assign(bytes, bytes + 12);
            break;
        case 12:
            // The block number is followed by 16 data bytes, made of the twelve arguments and then
            // the first four again. block_data below is filled in the same way and must stay in
            // step.
            data.push_back(args[0]);
            data.insert(data.end(), bytes, bytes + 12);
            data.insert(data.end(), bytes, bytes + 4);
            break;
        case 13:
            data = {args[0], args[1], args[2], args[3], args[4]};
            break;
        case 15:
            // The four operand bytes travel between the source block and the destination block.
            data = {args[0], args[5], args[1], args[2], args[3], args[4], args[6]};
            break;
        default:
            break;
    }

    const auto uid = std::span<const std::uint8_t, 4>(args + 1, 4);
    const auto key = std::span<const std::uint8_t, 6>(args + 5, 6);
    std::array<std::uint8_t, 16> block_data;
    std::copy_n(args, 12, block_data.begin());
    std::copy_n(args, 4, block_data.begin() + 12);
    const auto time = static_cast<std::uint16_t>((args[2] << 8) | args[1]);
    // Here args[0] is the high byte, unlike in `time` above, so the expected data for Activate is
    // simply args[0], args[1].
    const auto search = static_cast<std::uint16_t>((args[0] << 8) | args[1]);

    varnok::Result result;
    varnok::Answer<varnok::VersionInfo> version;
    varnok::Answer<varnok::PowerOnAnswer> power_on;
    varnok::Answer<varnok::CardAnswer> card;
    varnok::Answer<varnok::ApduAnswer> apdu_answer;
    varnok::Answer<varnok::Block> block;
    varnok::Answer<std::int32_t> value;
    switch (which) {
        case 0:
            result = core.SetLineRate(args[0]);
            break;
        case 1:
            // An answer with a value is kept in its own typed variable and also assigned to
            // result, so the checks on the error that follow work for every command.
            result = version = core.GetVersion();
            break;
        case 2:
            result = core.Beep(time, args[0]);
            break;
        case 3:
            result = core.SetLeds(args[0]);
            break;
        case 4:
            result = core.FieldOn();
            break;
        case 5:
            result = core.FieldOff();
            break;
        case 6:
            result = power_on = core.PowerOn(args[0], args[1], args[2]);
            break;
        case 7:
            result = core.PowerOff(args[0]);
            break;
        case 8:
            result = card = core.Activate(search);
            break;
        case 9:
            result = apdu_answer = core.Transmit(args[0], apdu);
            break;
        case 10:
            result = core.Authenticate(args[0], uid, key, args[11]);
            break;
        case 11:
            result = block = core.ReadBlock(args[0]);
            break;
        case 12:
            result = core.WriteBlock(args[0], block_data);
            break;
        case 13:
            result = core.SetValue(args[0], number);
            break;
        case 14:
            result = value = core.ReadValue(args[0]);
            break;
        default:
            result = core.OperateValue(args[0], args[5], number, args[6]);
            break;
    }

    // Refused before anything was built or sent.
    if (which == 9 && apdu_length > varnok::kMaxApduCommand) {
        FUZZ_CHECK(result.error == Error::kArgument && transport.calls == 0);
        FUZZ_CHECK(core.LastCommand().empty() && core.LastAnswer().empty());
        FUZZ_CHECK(std::all_of(tx.get(), tx.get() + kFrame, [](std::uint8_t b) { return b == 0; }));
        return;
    }
    if (!script.ready) {
        FUZZ_CHECK(result.error == Error::kNoTransport && transport.calls == 0);
        FUZZ_CHECK(core.LastCommand().empty() && core.LastAnswer().empty());
        return;
    }

    // One well-formed command frame of this command's row and data, the rest cleared.
    const Command& command = kCommands[which];
    // The traits are compared by address, so the core has to hand the transport the table row
    // itself and not a copy of it.
    FUZZ_CHECK(transport.calls == 1 && transport.traits == command.traits && transport.filled);
    const std::vector<std::uint8_t>& sent = transport.sent;
    // LEN adds type and code to the data. A block write has 17 data bytes, hence LEN 19 and a
    // frame of 24 bytes.
    const std::size_t len = data.size() + 2;
    FUZZ_CHECK(sent.size() == len + 5 && Len(sent.data()) == len);
    FUZZ_CHECK(sent[0] == varnok::kStx && sent[len + 4] == varnok::kEtx);
    FUZZ_CHECK(sent[3] == command.traits->type && sent[4] == command.traits->code);
    FUZZ_CHECK(std::equal(data.begin(), data.end(), sent.begin() + 5));
    std::uint8_t bcc = 0;
    for (std::size_t i = 3; i < 3 + len; ++i) {
        bcc ^= sent[i];
    }
    FUZZ_CHECK(sent[len + 3] == bcc);
    FUZZ_CHECK(std::equal(sent.begin(), sent.end(), tx.get()));
    FUZZ_CHECK(std::all_of(tx.get() + sent.size(), tx.get() + kFrame,
                           [](std::uint8_t b) { return b == 0; }));
    // LastCommand must be a view into the caller's tx buffer, not a copy of the frame.
    FUZZ_CHECK(core.LastCommand().data() == tx.get() && core.LastCommand().size() == sent.size());

    // The answer frame: what the transport stored, the 01 fill after it.
    const std::uint8_t* frame = rx.get();
    FUZZ_CHECK(std::equal(script.answer.begin(), script.answer.begin() + transport.stored, frame));
    FUZZ_CHECK(std::all_of(frame + transport.stored, frame + kFrame,
                           [](std::uint8_t b) { return b == 1; }));

    std::uint16_t status = 0;
    Error verdict;
    View view{frame, 0, 0};
    if (script.framed) {
        verdict = FramedVerdict(script, frame, &status);
        // The limit stops just before the BCC, so no rule may take BCC or ETX for data: with LEN 6
        // it is 9, and the data is at offsets 5-8. A wild LEN does no harm here, since CheckAnswer
        // consults the view only after a sound frame.
        view = {frame, Len(frame), 3 + Len(frame)};
        // LastAnswer follows the reported length even when the verdict is an error, but is cut to
        // the frame's size.
        FUZZ_CHECK(core.LastAnswer().size() ==
                   std::min(script.length.value_or(script.answer.size()), kFrame));
    } else {
        // STX, LEN, BCC and ETX have no say in a raw verdict. If nothing was stored, the fill
        // reads as status 0x0101 and the result is kModule.
        status = static_cast<std::uint16_t>((frame[3] << 8) | frame[4]);
        verdict = status == 0 ? Error::kNone : Error::kModule;
        // The transport's own error outranks the status bytes, and the status must then be
        // reported as 0.
        if (script.error != Error::kNone) {
            verdict = script.error;
            status = 0;
        }
        view = {frame, command.raw_low_len_byte ? frame[2] : Len(frame), command.raw_limit};
        // The whole answer frame; after the transport's error what it reported (nothing).
        FUZZ_CHECK(core.LastAnswer().size() == (script.error == Error::kNone ? kFrame : 0));
    }

    switch (which) {
        case 1:
            CheckAnswer(
                version, verdict, status, view, VersionFits,
                [](const varnok::VersionInfo& v, const View& w) { CheckVersion(v, w.frame); });
            break;
        case 6:
            CheckAnswer(power_on, verdict, status, view, PowerOnFits, CheckPowerOn);
            break;
        case 8:
            CheckAnswer(card, verdict, status, view, CardFits, CheckCard);
            break;
        case 9:
            CheckAnswer(apdu_answer, verdict, status, view, ApduFits, CheckApdu);
            break;
        case 11:
            CheckAnswer(block, verdict, status, view, BlockFits, CheckBlock);
            break;
        case 14:
            CheckAnswer(value, verdict, status, view, ValueFits, CheckValue);
            break;
        default:
            FUZZ_CHECK(result.error == verdict && result.status == status);
            break;
    }
}

// ---- One rule on an arbitrary view -------------------------------------------------------------

template <typename T, typename Fits, typename Check>
void RunRule(bool (*rule)(const varnok::AnswerView&, T*), Fits fits, Check check,
             const std::vector<std::uint8_t>& bytes, std::size_t length) {
    // Exactly `limit` readable bytes: the rule may read every one of them and no other.
    const std::size_t limit = bytes.size();
    // At least one byte is allocated even for an empty input, while the rule itself gets a null
    // pointer with limit 0 and must refuse it.
    auto frame = std::make_unique<std::uint8_t[]>(limit == 0 ? 1 : limit);
    std::copy(bytes.begin(), bytes.end(), frame.get());
    const View view{frame.get(), length, limit};
    T out{};
    const bool ok = rule({limit == 0 ? nullptr : frame.get(), length, limit}, &out);
    FUZZ_CHECK(ok == (limit != 0 && fits(view)));
    if (ok) {
        check(out, view);
    } else {
        // A rule that refuses must leave the value at its default, not partly filled.
        FUZZ_CHECK(IsDefault(out));
    }
}

void RunRuleInput(unsigned which, FuzzedDataProvider& input) {
    // The length is drawn independently of the number of bytes, so LEN can claim more or less than
    // the view really holds.
    const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 300);
    const std::vector<std::uint8_t> bytes =
        input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, kFrame));
    switch (which) {
        case 0:
            RunRule(
                varnok::ReadVersion, VersionFits,
                [](const varnok::VersionInfo& v, const View& w) { CheckVersion(v, w.frame); },
                bytes, length);
            break;
        case 1:
            RunRule(varnok::ReadPowerOn, PowerOnFits, CheckPowerOn, bytes, length);
            break;
        case 2:
            RunRule(varnok::ReadCard, CardFits, CheckCard, bytes, length);
            break;
        case 3:
            RunRule(varnok::ReadApdu, ApduFits, CheckApdu, bytes, length);
            break;
        case 4:
            RunRule(varnok::ReadBlockData, BlockFits, CheckBlock, bytes, length);
            break;
        default:
            RunRule(varnok::ReadValueData, ValueFits, CheckValue, bytes, length);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Values 0-15 index kCommands, and 16-21 become rules 0-5 after the subtraction below: 18 runs
    // rule 2, ReadCard.
    const unsigned which = input.ConsumeIntegralInRange<unsigned>(0, 21);
    if (which < 16) {
        RunCommand(which, input);
    } else {
        RunRuleInput(which - 16, input);
    }
    return 0;
}
