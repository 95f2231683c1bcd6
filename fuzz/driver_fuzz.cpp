// libFuzzer target: arbitrary answers (and arguments) for every command function and for
// CardInfoFromAnswer. Every output sits between canary guards and is itself canary-filled; after
// each call the target aborts when a byte changed outside what the call may write, when a failed
// call wrote anything, or when the transport saw something other than one well-formed frame, the
// command's wait and one receive of the command's maximum.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "varnok_drive.h"

namespace {

// Guards and outputs both start out as this byte, so one comparison tells written bytes from
// unwritten ones, and no copy of the earlier contents is needed.
constexpr std::uint8_t kCanary = 0xA5;
constexpr std::size_t kGuard = 64;

// The members lie in declaration order, so a write that runs up to 64 bytes past either end of
// `value` lands in a guard. T must be a plain data type, because the constructor overwrites its
// bytes directly.
template <typename T>
struct Guarded {
    std::uint8_t before[kGuard];
    T value;
    std::uint8_t after[kGuard];

    // Filling the whole object also sets any padding inside T, which lets UntouchedFrom scan raw
    // bytes without knowing the fields.
    Guarded() { std::memset(static_cast<void*>(this), kCanary, sizeof *this); }

    bool GuardsIntact() const {
        return std::all_of(before, before + kGuard, [](std::uint8_t b) { return b == kCanary; }) &&
               std::all_of(after, after + kGuard, [](std::uint8_t b) { return b == kCanary; });
    }
    // The object's bytes from `from` to its end still hold the canary.
    bool UntouchedFrom(std::size_t from) const {
        // `from` is a byte offset and must not exceed sizeof(T). When it equals sizeof(T) the
        // range is empty and the result is true, as for an output filled completely.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        return std::all_of(bytes + from, bytes + sizeof(T),
                           [](std::uint8_t b) { return b == kCanary; });
    }
    bool Untouched() const { return UntouchedFrom(0); }
};

bool AllCanary(const std::uint8_t* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == kCanary; });
}
bool AllZero(const std::uint8_t* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

// The scripted transport of one run.
struct Transport {
    std::vector<std::uint8_t> answer;
    // Shared by the three callbacks, so it doubles as the position in the sequence: 0 before Send,
    // 1 before Delay, 2 before Receive and 3 when the exchange is over.
    int calls = 0;
    std::uint32_t sent = 0;
    std::uint32_t delay_ms = 0;
    std::uint32_t receive_max = 0;
    // Callbacks only ever AND into this, so one misplaced call keeps it false until the next run
    // replaces the struct.
    bool order_ok = true;
};
// Global because the callbacks take no context argument.
Transport g_transport;

// Records instead of aborting, since CheckSentFrame judges the run afterwards. The bytes are not
// copied: requiring the pointer to be TxFrame lets that check read the frame there.
std::uint8_t Send(const std::uint8_t* bytes, std::uint32_t count) {
    g_transport.order_ok &= g_transport.calls == 0 && bytes == TxFrame;
    ++g_transport.calls;
    g_transport.sent = count;
    return 0;
}

void Delay(std::uint32_t milliseconds) {
    g_transport.order_ok &= g_transport.calls == 1;
    ++g_transport.calls;
    g_transport.delay_ms = milliseconds;
}

// The caller is not told how many bytes were stored, so a short answer leaves the rest of RxFrame
// as it was. That is why the expected results are worked out from RxFrame and not from `answer`.
std::uint8_t Receive(std::uint8_t* buffer, std::uint32_t maximum) {
    g_transport.order_ok &= g_transport.calls == 2 && buffer == RxFrame;
    ++g_transport.calls;
    g_transport.receive_max = maximum;
    const std::size_t stored = std::min<std::size_t>(g_transport.answer.size(), maximum);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (stored != 0) {
        std::memcpy(buffer, g_transport.answer.data(), stored);
    }
    return 0;
}

// The frame in TxFrame is complete and consistent with what was sent.
void CheckSentFrame(std::uint32_t wait_ms, std::uint32_t receive_max) {
    // Three calls with order_ok still true means that Send, Delay and Receive each ran exactly
    // once, in that order.
    FUZZ_CHECK(g_transport.calls == 3 && g_transport.order_ok);
    FUZZ_CHECK(g_transport.delay_ms == wait_ms && g_transport.receive_max == receive_max);
    // The length is big-endian and counts the bytes from index 3 up to the check byte. With len 2
    // the body is at 3 and 4, the XOR at 5, the end byte at 6, and 7 bytes are sent.
    const std::size_t len = (std::size_t{TxFrame[1]} << 8) | TxFrame[2];
    // This must come before the loop and the checks below, which use len as an index into TxFrame.
    FUZZ_CHECK(len >= 2 && len + 5 <= VARNOK_FRAME_SIZE && g_transport.sent == len + 5);
    std::uint8_t bcc = 0;
    for (std::size_t i = 3; i < 3 + len; ++i) {
        bcc ^= TxFrame[i];
    }
    FUZZ_CHECK(TxFrame[0] == 0x02 && TxFrame[3 + len] == bcc && TxFrame[4 + len] == 0x03);
    // Bytes left over from a longer earlier command would show up here.
    FUZZ_CHECK(AllZero(TxFrame + len + 5, VARNOK_FRAME_SIZE - len - 5));
}

bool StatusOk() {
    return RxFrame[3] == 0 && RxFrame[4] == 0;
}

// What an activation answer may write into `card`, given the bytes it was filled from.
void CheckCard(const Guarded<CardInfo>& card, const std::uint8_t* frame) {
    FUZZ_CHECK(card.GuardsIntact());
    const CardInfo& c = card.value;
    // Checked first, because both lengths serve below as offsets and in subtractions from the
    // array sizes.
    FUZZ_CHECK(c.uidLength <= 10 && c.extraLength <= 50);
    FUZZ_CHECK(c.cardType == frame[5] && c.uidLength == frame[6]);
    FUZZ_CHECK(std::memcmp(c.uid, frame + 7, c.uidLength) == 0);
    FUZZ_CHECK(AllCanary(c.uid + c.uidLength, 10 - c.uidLength));
    // The length byte covers two status bytes, the type, the UID length and the UID. For a 4-byte
    // UID, 8 means nothing follows, while 9 or more means frame[11] holds the extra length and the
    // extra bytes start at frame[12].
    if (frame[2] > c.uidLength + 4) {
        FUZZ_CHECK(c.extraLength == frame[7 + c.uidLength]);
        FUZZ_CHECK(std::memcmp(c.extra, frame + 8 + c.uidLength, c.extraLength) == 0);
        FUZZ_CHECK(AllCanary(c.extra + c.extraLength, 50 - c.extraLength));
    } else {
        // Without extra bytes the whole array must be cleared, whereas the branch above expects
        // its unused tail to keep the canary.
        FUZZ_CHECK(c.extraLength == 0 && AllZero(c.extra, 50));
    }
}

void RunCommand(unsigned which, FuzzedDataProvider& input) {
    std::uint8_t args[12];
    input.ConsumeData(args, sizeof args);
    std::uint16_t apdu_length = input.ConsumeIntegral<std::uint16_t>();
    // Starts the call sequence at zero again; a count left from the previous run would fail the
    // order checks.
    g_transport = Transport{};
    // Takes all that is left of the input, so every other value has to be drawn before it.
    g_transport.answer = input.ConsumeRemainingBytes<std::uint8_t>();

    std::int32_t number;
    // Bytes 1 to 4 of args, copied because that address need not be aligned for an int32.
    std::memcpy(&number, args + 1, sizeof number);

    switch (which) {
        case 0: {
            FUZZ_CHECK(VARNOK_SETBDR(args[0]) == (StatusOk() ? 0 : 1));
            CheckSentFrame(10, 100);
            break;
        }
        case 1: {
            Guarded<std::uint8_t[250]> text;
            Guarded<std::uint8_t> length;
            const std::uint8_t result = GetDvcInfo(text.value, &length.value);
            CheckSentFrame(10, 100);
            FUZZ_CHECK(text.GuardsIntact() && length.GuardsIntact());
            // RxFrame[21] is the text length and the text starts at 22. A length of 250 just fits;
            // 251 must give 1 even with a good status.
            FUZZ_CHECK(result == (StatusOk() && RxFrame[21] <= 250 ? 0 : 1));
            if (result != 0) {
                FUZZ_CHECK(text.Untouched() && length.Untouched());
                break;
            }
            FUZZ_CHECK(StatusOk() && length.value == RxFrame[21]);
            FUZZ_CHECK(std::memcmp(text.value, RxFrame + 22, length.value) == 0);
            FUZZ_CHECK(text.UntouchedFrom(length.value));
            break;
        }
        case 2:
            FUZZ_CHECK(SET_Beep(static_cast<std::uint16_t>(number), args[0]) ==
                       (StatusOk() ? 0 : 1));
            CheckSentFrame(10, 100);
            break;
        case 3:
            FUZZ_CHECK(SET_LED(args[0]) == (StatusOk() ? 0 : 1));
            CheckSentFrame(10, 100);
            break;
        case 4:
            FUZZ_CHECK(RF_OPEN() == (StatusOk() ? 0 : 1));
            CheckSentFrame(10, 100);
            break;
        case 5:
            FUZZ_CHECK(RF_OFF() == (StatusOk() ? 0 : 1));
            CheckSentFrame(10, 100);
            break;
        case 6: {
            // One count byte followed by at most 93 ATR bytes.
            Guarded<std::uint8_t[94]> atr;
            const std::uint8_t result = Slot_PowerON(args[0], args[1], args[2], atr.value);
            CheckSentFrame(380, 100);
            FUZZ_CHECK(atr.GuardsIntact());
            // The length includes the two status bytes: 2 gives an empty ATR, 95 gives the full 93
            // bytes, and 0, 1 or 96 must be refused.
            FUZZ_CHECK(result == (StatusOk() && RxFrame[2] >= 2 && RxFrame[2] - 2 <= 93 ? 0 : 1));
            if (result != 0) {
                FUZZ_CHECK(atr.Untouched());
                break;
            }
            const std::uint8_t n = atr.value[0];
            FUZZ_CHECK(StatusOk() && n <= 93 && n == RxFrame[2] - 2);
            FUZZ_CHECK(std::memcmp(atr.value + 1, RxFrame + 5, n) == 0);
            FUZZ_CHECK(atr.UntouchedFrom(1 + n));
            break;
        }
        case 7:
            FUZZ_CHECK(Slot_PowerOFF(args[0]) == (StatusOk() ? 0 : 1));
            CheckSentFrame(10, 100);
            break;
        case 8: {
            Guarded<CardInfo> card;
            const std::uint8_t result = Active_ICCard(args[0], args[1], &card.value);
            CheckSentFrame(10, 100);
            const std::size_t uid_length = RxFrame[6];
            // The UID limit is tested first, which keeps the index of the extra length at 17 or
            // below. With a 7-byte UID, a frame length of 11 has no extra part, while 12 makes
            // RxFrame[14] subject to the limit of 50.
            const bool fits =
                uid_length <= 10 && (RxFrame[2] <= uid_length + 4 || RxFrame[7 + uid_length] <= 50);
            FUZZ_CHECK(result == (StatusOk() && fits ? 0 : 1));
            if (result != 0) {
                FUZZ_CHECK(card.GuardsIntact() && card.Untouched());
                break;
            }
            FUZZ_CHECK(StatusOk());
            CheckCard(card, RxFrame);
            break;
        }
        case 9: {
            // Command lengths up to 299 fit the buffer; above 264 must be refused unsent.
            ApduBuffer command;
            // Adding the index makes each repeat of the 12 argument bytes differ from the one
            // before, so a command copied from the wrong offset is likely to fail the comparison
            // with TxFrame.
            for (std::size_t i = 0; i < sizeof command.data; ++i) {
                command.data[i] = static_cast<std::uint8_t>(args[i % sizeof args] + i);
            }
            command.length = apdu_length % 300;
            Guarded<ApduBuffer> response;
            const std::uint8_t result = Send_APDU(args[0], &command, &response.value);
            FUZZ_CHECK(response.GuardsIntact());
            // Leaves before CheckSentFrame, which insists on three transport calls.
            if (command.length > 264) {
                FUZZ_CHECK(result == 1 && g_transport.calls == 0 && response.Untouched());
                break;
            }
            CheckSentFrame(10, 272);
            FUZZ_CHECK(std::memcmp(TxFrame + 6, command.data, command.length) == 0);
            const std::size_t len = (std::size_t{RxFrame[1]} << 8) | RxFrame[2];
            // Response data starts at index 5, so 267 bytes of it exactly fill the 272 requested.
            // A len of 2 is an empty response, 269 is the largest accepted, and 0 and 1 are
            // refused.
            FUZZ_CHECK(result == (StatusOk() && len >= 2 && len - 2 <= 267 ? 0 : 1));
            if (result != 0) {
                FUZZ_CHECK(response.Untouched());
                break;
            }
            const std::uint32_t n = response.value.length;
            FUZZ_CHECK(StatusOk() && n <= 267 && n + 2 == len);
            FUZZ_CHECK(std::memcmp(response.value.data, RxFrame + 5, n) == 0);
            FUZZ_CHECK(AllCanary(response.value.data + n, sizeof response.value.data - n));
            break;
        }
        case 10:
            // Uses all twelve argument bytes, split as 1, 4, 6 and 1.
            FUZZ_CHECK(M1_AuthKey(args[0], args + 1, args + 5, args[11]) == (StatusOk() ? 0 : 1));
            CheckSentFrame(10, 50);
            break;
        case 11: {
            Guarded<std::uint8_t[16]> block;
            const std::uint8_t result = M1_ReadBlock(block.value, args[0]);
            CheckSentFrame(10, 50);
            FUZZ_CHECK(block.GuardsIntact() && result == (StatusOk() ? 0 : 1));
            FUZZ_CHECK(result == 0 ? std::memcmp(block.value, RxFrame + 5, 16) == 0
                                   : block.Untouched());
            break;
        }
        case 12: {
            std::uint8_t data[16];
            for (std::size_t i = 0; i < sizeof data; ++i) {
                data[i] = static_cast<std::uint8_t>(args[i % sizeof args] ^ i);
            }
            FUZZ_CHECK(M1_WriteBlock(data, args[0]) == (StatusOk() ? 0 : 1));
            CheckSentFrame(10, 50);
            break;
        }
        case 13:
            FUZZ_CHECK(M1_SetValue(number, args[0]) == (StatusOk() ? 0 : 1));
            CheckSentFrame(10, 50);
            break;
        case 14: {
            Guarded<std::int32_t> value;
            const std::uint8_t result = M1_ReadValue(&value.value, args[0]);
            CheckSentFrame(10, 50);
            FUZZ_CHECK(value.GuardsIntact() && result == (StatusOk() ? 0 : 1));
            // Compared as raw bytes, so the integer's memory must hold the four answer bytes in
            // the order received.
            FUZZ_CHECK(result == 0 ? std::memcmp(&value.value, RxFrame + 5, 4) == 0
                                   : value.Untouched());
            break;
        }
        case 15:
            FUZZ_CHECK(M1_OperValue(args[0], args[1], number, args[5]) == (StatusOk() ? 0 : 1));
            CheckSentFrame(10, 50);
            break;
        // Reached only for 16, the one selector value without a case of its own. No transport call
        // is expected or checked here.
        default: {
            // A host's own answer: exactly `available` bytes on the heap, so that any read past
            // them is an address-sanitizer finding.
            const std::vector<std::uint8_t>& frame = g_transport.answer;
            std::vector<std::uint8_t> copy(frame.begin(), frame.end());
            copy.shrink_to_fit();
            Guarded<CardInfo> card;
            const std::uint8_t result =
                CardInfoFromAnswer(copy.empty() ? nullptr : copy.data(),
                                   static_cast<std::uint32_t>(copy.size()), &card.value);
            // Either result is accepted; what is checked is that a refusal wrote nothing and that
            // a success matches the answer.
            if (result != 0) {
                FUZZ_CHECK(card.GuardsIntact() && card.Untouched());
            } else {
                CheckCard(card, copy.data());
            }
            break;
        }
    }
}

}  // namespace

// libFuzzer calls this once before the first input, so the callbacks are in place for every run.
// Registration takes Receive before Delay, unlike the order in which they are called.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OutSideRegister(Send, Receive, Delay);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // FuzzedDataProvider takes integers from the end of the input and byte runs from the front.
    // The last byte therefore picks the command, modulo 17 (33 gives 16), and the first twelve
    // become args.
    RunCommand(input.ConsumeIntegralInRange<unsigned>(0, 16), input);
    return 0;
}
