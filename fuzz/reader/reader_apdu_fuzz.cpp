// libFuzzer target: an activation answer, a class-FF command and the module's answers, all
// from the input. After each run the target aborts when the ATR is malformed, when the
// interpreter wrote outside its answer (or any answer it did not give), called the module for
// more than one command (an activation after a refused authentication aside), called it for a
// command that a card of that kind cannot take, answered with a status word that the command
// table does not list, or wrote a block that BlockWriteOf did not name for the command (the
// hosts' write policies judge commands by it).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_check.h"
#include "varnok_reader.h"

namespace {

using namespace varnok;
using namespace varnok::reader;

constexpr std::uint8_t kCanary = 0xA5;

CardAnswer ConsumeActivation(FuzzedDataProvider& input) {
    CardAnswer activation;
    activation.type = input.ConsumeIntegral<std::uint8_t>();
    activation.uid_length = input.ConsumeIntegralInRange<std::uint8_t>(0, 10);
    for (std::size_t i = 0; i < activation.uid_length; ++i) {
        activation.uid[i] = input.ConsumeIntegral<std::uint8_t>();
    }
    activation.has_extra = input.ConsumeBool();
    activation.extra_length = input.ConsumeIntegralInRange<std::uint8_t>(0, 50);
    for (std::size_t i = 0; i < activation.extra_length; ++i) {
        activation.extra[i] = input.ConsumeIntegral<std::uint8_t>();
    }
    return activation;
}

// Answers every command with a result taken from the input, and notes what it was asked.
class FuzzedMifare final : public MifareCommands {
public:
    FuzzedMifare(FuzzedDataProvider& input, const CardAnswer& card) : input_(input), card_(card) {}

    int commands = 0;  // all but Activate
    int activations = 0;
    bool refused_authentication = false;  // an Authenticate answered E3 01 / E3 07
    std::optional<int> written;           // the block a write or value command changes
    std::optional<Block> written_data;    // WriteBlock's bytes

    Answer<CardAnswer> Activate(std::uint16_t search_ms) override {
        FUZZ_CHECK(search_ms == 0);
        ++activations;
        Answer<CardAnswer> a;
        static_cast<Result&>(a) = Next();
        a.value = input_.ConsumeBool() ? card_ : ConsumeActivation(input_);
        return a;
    }
    Result Authenticate(std::uint8_t, std::span<const std::uint8_t, 4>,
                        std::span<const std::uint8_t, 6>, std::uint8_t) override {
        ++commands;
        const Result r = Next();
        refused_authentication = r.error == Error::kModule && (r.status == status::kAuthFailed ||
                                                               r.status == status::kUidMismatch);
        return r;
    }
    Answer<Block> ReadBlock(std::uint8_t) override {
        ++commands;
        Answer<Block> a;
        static_cast<Result&>(a) = Next();
        for (std::uint8_t& b : a.value) {
            b = input_.ConsumeIntegral<std::uint8_t>();
        }
        return a;
    }
    Result WriteBlock(std::uint8_t block, std::span<const std::uint8_t, 16> data) override {
        ++commands;
        written = block;
        written_data.emplace();
        std::ranges::copy(data, written_data->begin());
        return Next();
    }
    Result SetValue(std::uint8_t block, std::int32_t) override {
        ++commands;
        written = block;
        return Next();
    }
    Answer<std::int32_t> ReadValue(std::uint8_t) override {
        ++commands;
        Answer<std::int32_t> a;
        static_cast<Result&>(a) = Next();
        a.value = input_.ConsumeIntegral<std::int32_t>();
        return a;
    }
    Result OperateValue(std::uint8_t mode, std::uint8_t, std::int32_t,
                        std::uint8_t destination) override {
        FUZZ_CHECK(mode == kIncrement || mode == kDecrement);
        ++commands;
        written = destination;
        return Next();
    }

private:
    Result Next() {
        Result r;
        r.error = static_cast<Error>(input_.ConsumeIntegralInRange<int>(0, 12));
        // Mostly the statuses the interpreter knows, so that each of its paths is reached.
        r.status =
            input_.ConsumeBool()
                ? static_cast<std::uint16_t>(0xE300 | input_.ConsumeIntegralInRange<int>(1, 9))
                : input_.ConsumeIntegral<std::uint16_t>();
        return r;
    }
    FuzzedDataProvider& input_;
    const CardAnswer& card_;
};

bool ListedStatusWord(std::uint16_t sw) {
    static constexpr std::uint16_t kListed[] = {0x9000, 0x6282, 0x6300, 0x6581, 0x6700,
                                                0x6981, 0x6982, 0x6983, 0x6986, 0x6988,
                                                0x6989, 0x6A81, 0x6A82, 0x6B00, 0x6F00};
    return std::ranges::find(kListed, sw) != std::end(kListed) || (sw & 0xFF00) == 0x6C00;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);

    const CardAnswer activation = ConsumeActivation(input);
    const ContactlessCard card = DescribeCard(activation);

    // The ATR: 3B 8n 80 01, n historical bytes, TCK making the XOR from T0 on zero.
    const auto atr = card.Atr();
    FUZZ_CHECK(atr.size() >= 5 && atr.size() <= kMaxContactlessAtr);
    FUZZ_CHECK(atr[0] == 0x3B && atr[1] == (0x80 | (atr.size() - 5)) && atr[2] == 0x80 &&
               atr[3] == 0x01);
    std::uint8_t x = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) {
        x ^= atr[i];
    }
    FUZZ_CHECK(x == 0);
    FUZZ_CHECK(card.Uid().size() <= 10 && card.AtsHistorical().size() <= kMaxHistorical);
    FUZZ_CHECK(!card.size_known || card.IsMifareClassic());

    KeyStore keys;
    if (input.ConsumeBool()) {
        keys.Load(input.ConsumeIntegral<std::uint8_t>(), {1, 2, 3, 4, 5, 6});
    }
    const std::size_t command_length = input.ConsumeIntegralInRange<std::size_t>(0, 40);
    std::vector<std::uint8_t> command = input.ConsumeBytes<std::uint8_t>(command_length);
    if (!command.empty()) {
        command[0] = 0xFF;
    }
    // An exact-size heap copy, so that a read past the command is a finding.
    std::vector<std::uint8_t> exact(command.begin(), command.end());
    exact.shrink_to_fit();

    FuzzedMifare mifare(input, activation);
    std::array<std::uint8_t, kPseudoAnswerSize + 16> guarded;
    guarded.fill(kCanary);
    const std::span<std::uint8_t, kPseudoAnswerSize> answer(guarded.data() + 8, kPseudoAnswerSize);
    const PseudoApduResult result = RunPseudoApdu(exact, card, keys, mifare, answer);

    FUZZ_CHECK(mifare.commands <= 1 && mifare.activations <= 1);
    if (mifare.commands == 1) {
        FUZZ_CHECK(card.IsMifareClassic());
    }
    if (mifare.activations == 1) {
        FUZZ_CHECK(mifare.refused_authentication);
    }

    // The writes a policy sees are the writes made.
    const std::optional<BlockWrite> write = BlockWriteOf(exact);
    if (mifare.written) {
        FUZZ_CHECK(write && write->address == *mifare.written);
        FUZZ_CHECK(write->data.has_value() == mifare.written_data.has_value());
        if (write->data) {
            FUZZ_CHECK(std::ranges::equal(*write->data, *mifare.written_data));
        }
    }
    // And a write it names happens whenever the card has the blocks the command names.
    if (write && card.IsMifareClassic() && write->address < card.BlockCount() &&
        (exact[2] << 8 | exact[3]) < card.BlockCount()) {
        FUZZ_CHECK(mifare.written == write->address);
    }

    const std::size_t written =
        result.kind == PseudoApduResult::Kind::kAnswered ? result.length : 0;
    FUZZ_CHECK(written <= kPseudoAnswerSize);
    for (std::size_t i = 0; i < guarded.size(); ++i) {
        if (i < 8 || i >= 8 + written) {
            FUZZ_CHECK(guarded[i] == kCanary);
        }
    }
    if (result.kind == PseudoApduResult::Kind::kAnswered) {
        FUZZ_CHECK(written >= 2);
        const auto sw =
            static_cast<std::uint16_t>((answer[written - 2] << 8) | answer[written - 1]);
        FUZZ_CHECK(ListedStatusWord(sw));
        // Only a success, an end-of-data or the UID of GET DATA carry data.
        if (written > 2) {
            FUZZ_CHECK(sw == 0x9000 || sw == 0x6282);
        }
    } else {
        FUZZ_CHECK(mifare.commands == 1);
        FUZZ_CHECK(!result.module.ok());
        if (result.kind == PseudoApduResult::Kind::kCardGone) {
            FUZZ_CHECK(result.module.error == Error::kModule &&
                       status::FieldCardGone(result.module.status));
        } else {
            FUZZ_CHECK(result.module.error != Error::kModule);
        }
    }
    return 0;
}
