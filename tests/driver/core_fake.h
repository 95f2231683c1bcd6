// The module's side for the driver core's tests: a Transport that records every exchange a
// Module runs and answers from a script, or from a function of the command when the script is
// empty. Framed, it hands back one answer with the length and noise count it is told to report,
// as a serial line object would; raw, it stores what the host's receive function would (at most
// the command's receive size) and reports nothing else.
#ifndef VARNOK_TESTS_CORE_FAKE_H
#define VARNOK_TESTS_CORE_FAKE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer_frames.h"
#include "hex_text.h"
#include "varnok_core.h"

namespace varnok::test {

using hextext::Bytes;

// What the fake does with one exchange.
struct Reply {
    Bytes bytes;                        // stored at the start of the answer frame
    Error error = Error::kNone;         // the transport's own verdict
    std::size_t noise = 0;              // framed: bytes it says it dropped before the STX
    std::optional<std::size_t> length;  // framed: the length it reports; default bytes.size()
};

// One exchange as the transport saw it.
struct Exchanged {
    Bytes command;
    const CommandTraits* traits = nullptr;
    std::chrono::milliseconds deadline{0};
    bool answer_was_filled = false;  // all 272 answer bytes read 0x01 on entry
};

class ScriptedModule final : public Transport {
public:
    enum class Kind { kFramed, kRaw };

    explicit ScriptedModule(Kind kind = Kind::kFramed) : kind_(kind) {}
    ~ScriptedModule() = default;

    void Queue(Reply reply) { script_.push_back(std::move(reply)); }
    void Answer(Bytes bytes) {
        Reply reply;
        reply.bytes = std::move(bytes);
        Queue(std::move(reply));
    }
    // Answers every exchange the script does not; without it such an exchange gets nothing
    // (framed: kNoAnswer).
    void Play(std::function<Reply(const Bytes& command)> module) { module_ = std::move(module); }
    void SetReady(bool ready) { ready_ = ready; }

    bool Ready() const override { return ready_; }
    Received Exchange(std::span<const std::uint8_t> command,
                      std::span<std::uint8_t, kFrameSize> answer,
                      const ExchangeTiming& timing) override;

    const std::vector<Exchanged>& exchanges() const { return exchanges_; }

private:
    Kind kind_;
    bool ready_ = true;
    std::deque<Reply> script_;
    std::function<Reply(const Bytes&)> module_;
    std::vector<Exchanged> exchanges_;
};

// An answer frame as the module sends it, with the status pair as one number.
inline Bytes AnswerFrame(std::uint16_t status, const Bytes& data = {}) {
    return AnswerFrame(static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status),
                       data);
}

// A command's outcome in comparable form: its Result, its value as text, and a default value of
// its type as text (to see that a failed command left its value alone).
struct Outcome {
    Result result;
    std::string value;
    std::string default_value;
};

std::string Render(const VersionInfo& value);
std::string Render(const PowerOnAnswer& value);
std::string Render(const CardAnswer& value);
std::string Render(const ApduAnswer& value);
std::string Render(const Block& value);
std::string Render(std::int32_t value);

template <typename T>
Outcome OutcomeOf(const Answer<T>& answer) {
    return {answer, Render(answer.value), Render(T{})};
}
inline Outcome OutcomeOf(const Result& result) {
    return {result, "", ""};
}

// Passes when `result` is `error` with status pair `status`; the message names both errors.
::testing::AssertionResult Is(const Result& result, Error error, std::uint16_t status = 0);

}  // namespace varnok::test

#endif
