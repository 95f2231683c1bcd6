// Helpers shared by the driver tests: answer frames, canary-guarded outputs.
#ifndef VARNOK_TESTS_TEST_SUPPORT_H
#define VARNOK_TESTS_TEST_SUPPORT_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "answer_frames.h"
#include "fake_transport.h"
#include "varnok_drive.h"

namespace varnok::test {

// Joins byte strings: Cat({0x02, 0x00}, payload, {0x03}).
Bytes Cat(std::initializer_list<Bytes> parts);

inline Bytes SuccessAnswer(const Bytes& data = {}) {
    return AnswerFrame(0, 0, data);
}

// Names a parameterised test after its case's `name` member.
struct NameOfCase {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return std::string(info.param.name);
    }
};

// Hex dump "02 00 03 ..." for messages.
std::string Hex(const Bytes& bytes);

inline Bytes RxFrameBytes() {
    return Bytes(RxFrame, RxFrame + VARNOK_FRAME_SIZE);
}
inline Bytes TxFrameBytes() {
    return Bytes(TxFrame, TxFrame + VARNOK_FRAME_SIZE);
}

// An output object with 32 canary bytes on either side; the object itself is filled with the
// canary too. Expect() marks what a call is meant to write; Diff() names every byte that differs
// from that expectation, inside the object or in the guards.
template <typename T>
class Canaried {
public:
    static constexpr std::uint8_t kCanary = 0xCC;
    static constexpr std::size_t kGuard = 32;

    Canaried() {
        std::memset(&m_guarded, kCanary, sizeof m_guarded);
        m_expected = Image();
    }
    Canaried(const Canaried&) = delete;
    Canaried& operator=(const Canaried&) = delete;

    T* get() { return &m_guarded.value; }

    // The call is expected to write `bytes` at byte `offset` of the object.
    void Expect(std::size_t offset, const Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), m_expected.begin() + kGuard + offset);
    }
    template <typename V>
    void ExpectValue(std::size_t offset, const V& value) {
        std::memcpy(m_expected.data() + kGuard + offset, &value, sizeof value);
    }

    std::string Diff(const char* name) const {
        const Bytes now = Image();
        std::string out;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i] != m_expected[i]) {
                const long offset = static_cast<long>(i) - static_cast<long>(kGuard);
                out += std::string(name) + "[" + std::to_string(offset) + "]: " + Hex({now[i]}) +
                       " expected " + Hex({m_expected[i]}) + "\n";
            }
        }
        return out;
    }

private:
    struct Guarded {
        std::uint8_t before[kGuard];
        T value;
        std::uint8_t after[kGuard];
    };
    static_assert(sizeof(Guarded) == 2 * kGuard + sizeof(T), "no padding around the object");

    Bytes Image() const {
        Bytes bytes(sizeof m_guarded);
        std::memcpy(bytes.data(), &m_guarded, sizeof m_guarded);
        return bytes;
    }

    Guarded m_guarded;
    Bytes m_expected;
};

// Every output parameter the command functions have, each at its documented size.
struct Outputs {
    Canaried<std::array<std::uint8_t, 250>> text;  // GetDvcInfo
    Canaried<std::uint8_t> text_length;
    Canaried<std::array<std::uint8_t, 94>> atr;    // Slot_PowerON: N byte + up to 93
    Canaried<CardInfo> card;                       // Active_ICCard
    Canaried<ApduBuffer> response;                 // Send_APDU
    Canaried<std::array<std::uint8_t, 16>> block;  // M1_ReadBlock
    Canaried<std::int32_t> value;                  // M1_ReadValue

    // Empty when every output holds exactly what was expected.
    std::string Diff() const {
        return text.Diff("text") + text_length.Diff("textLength") + atr.Diff("atrOut") +
               card.Diff("card") + response.Diff("response") + block.Diff("blockData") +
               value.Diff("value");
    }
};

// Calls each of the sixteen commands once, with harmless arguments and `out` for every output;
// returns their results in command-table order.
std::vector<std::uint8_t> RunEveryCommand(Outputs& out);

}  // namespace varnok::test

#endif
