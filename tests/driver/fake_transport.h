// A scripted stand-in for the host's serial line: records every transport call the driver makes,
// in order, and answers receives from a queue of byte strings.
#ifndef VARNOK_TESTS_FAKE_TRANSPORT_H
#define VARNOK_TESTS_FAKE_TRANSPORT_H

#include <cstdint>
#include <deque>
#include <ostream>
#include <vector>

#include "varnok_drive.h"

namespace varnok::test {

using Bytes = std::vector<std::uint8_t>;

struct TransportCall {
    enum class Kind { kSend, kDelay, kReceive };
    Kind kind;
    Bytes sent;                      // kSend: the bytes handed over
    std::uint32_t value = 0;         // kSend: count; kDelay: milliseconds; kReceive: maximum
    const void* buffer = nullptr;    // kSend / kReceive: the driver's buffer
    bool buffer_was_filled = false;  // kReceive: all `maximum` bytes read 0x01 on entry

    bool operator==(const TransportCall&) const = default;
};

void PrintTo(const TransportCall& call, std::ostream* os);

class FakeTransport {
public:
    // The driver's callbacks are plain function pointers, so each fake takes one of a few fixed
    // sets of static trampolines; two fakes may be alive at once (slot 0 and slot 1).
    explicit FakeTransport(int slot = 0);
    ~FakeTransport();
    FakeTransport(const FakeTransport&) = delete;
    FakeTransport& operator=(const FakeTransport&) = delete;

    // OutSideRegister with this fake's three functions.
    void Register() const;

    // Queues one answer; each receive stores the next one (at most `maximum` bytes of it). With
    // the queue empty a receive stores nothing.
    void Answer(Bytes answer) { m_answers.push_back(std::move(answer)); }

    const std::vector<TransportCall>& calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

    static SendFn SendFor(int slot);
    static RecvFn ReceiveFor(int slot);
    static DelayFn DelayFor(int slot);

    std::uint8_t OnSend(const std::uint8_t* bytes, std::uint32_t count);
    std::uint8_t OnReceive(std::uint8_t* buffer, std::uint32_t maximum);
    void OnDelay(std::uint32_t milliseconds);

private:
    int m_slot;
    std::deque<Bytes> m_answers;
    std::vector<TransportCall> m_calls;
};

// Shorthands for expected call lists.
TransportCall SendCall(Bytes frame);
TransportCall DelayCall(std::uint32_t milliseconds);
TransportCall ReceiveCall(std::uint32_t maximum);

}  // namespace varnok::test

#endif
