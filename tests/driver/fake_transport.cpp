/*
 * Plain function pointers cannot carry an object, so calls from the driver reach a fake through a
 * table with one entry per slot. The constructor enters the fake in the table, Register hands the
 * driver the slot's three static functions, and those forward to OnSend, OnReceive or OnDelay of
 * the fake found there. The handlers append to one call list, which keeps the order across the
 * three kinds. SendCall, DelayCall and ReceiveCall build the matching expected entries for
 * comparison.
 */
#include "fake_transport.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "hex_text.h"

namespace varnok::test {

namespace {

constexpr int kSlots = 2;
FakeTransport* g_fakes[kSlots] = {};

// The slot is a template argument so that each slot gets functions with addresses of their own.
// They look the fake up at call time and need a live one in the slot.
template <int Slot>
struct Trampolines {
    static std::uint8_t Send(const std::uint8_t* bytes, std::uint32_t count) {
        return g_fakes[Slot]->OnSend(bytes, count);
    }
    static std::uint8_t Receive(std::uint8_t* buffer, std::uint32_t maximum) {
        return g_fakes[Slot]->OnReceive(buffer, maximum);
    }
    static void Delay(std::uint32_t milliseconds) { g_fakes[Slot]->OnDelay(milliseconds); }
};

}  // namespace

void PrintTo(const TransportCall& call, std::ostream* os) {
    switch (call.kind) {
        case TransportCall::Kind::kSend: {
            *os << "send(" << (call.buffer == TxFrame ? "TxFrame" : "other buffer") << ", "
                << call.value << "):";
            if (!call.sent.empty()) {
                *os << ' ' << varnok::hextext::Show(call.sent);
            }
            break;
        }
        case TransportCall::Kind::kDelay:
            *os << "delay(" << call.value << ")";
            break;
        case TransportCall::Kind::kReceive:
            *os << "receive(" << (call.buffer == RxFrame ? "RxFrame" : "other buffer") << ", "
                << call.value << (call.buffer_was_filled ? ", filled 01)" : ", NOT filled 01)");
            break;
    }
}

FakeTransport::FakeTransport(int slot) : m_slot(slot) {
    // A taken slot is refused, since overwriting its entry would divert the calls of the fake
    // already there.
    if (slot < 0 || slot >= kSlots || g_fakes[slot] != nullptr) {
        throw std::logic_error("fake transport slot unavailable");
    }
    g_fakes[slot] = this;
}

FakeTransport::~FakeTransport() {
    g_fakes[m_slot] = nullptr;
}

void FakeTransport::Register() const {
    OutSideRegister(SendFor(m_slot), ReceiveFor(m_slot), DelayFor(m_slot));
}

SendFn FakeTransport::SendFor(int slot) {
    return slot == 0 ? &Trampolines<0>::Send : &Trampolines<1>::Send;
}
RecvFn FakeTransport::ReceiveFor(int slot) {
    return slot == 0 ? &Trampolines<0>::Receive : &Trampolines<1>::Receive;
}
DelayFn FakeTransport::DelayFor(int slot) {
    return slot == 0 ? &Trampolines<0>::Delay : &Trampolines<1>::Delay;
}

std::uint8_t FakeTransport::OnSend(const std::uint8_t* bytes, std::uint32_t count) {
    m_calls.push_back({TransportCall::Kind::kSend, Bytes(bytes, bytes + count), count, bytes});
    return 0;
}

std::uint8_t FakeTransport::OnReceive(std::uint8_t* buffer, std::uint32_t maximum) {
    // The fill has to be examined before the answer is copied in, because the copy overwrites it.
    const bool filled =
        std::all_of(buffer, buffer + maximum, [](std::uint8_t b) { return b == 0x01; });
    m_calls.push_back({TransportCall::Kind::kReceive, {}, maximum, buffer, filled});
    if (m_answers.empty()) {
        // A missing answer gives 1 and leaves the buffer alone, but the call is already recorded.
        return 1;
    }
    // Moved out first, because pop_front destroys the element.
    const Bytes answer = std::move(m_answers.front());
    m_answers.pop_front();
    // Like a real receive: never more than the maximum, nothing past what was stored.
    const std::size_t stored = std::min<std::size_t>(answer.size(), maximum);
    if (stored != 0) {
        std::memcpy(buffer, answer.data(), stored);
    }
    return 0;
}

void FakeTransport::OnDelay(std::uint32_t milliseconds) {
    m_calls.push_back({TransportCall::Kind::kDelay, {}, milliseconds});
}

TransportCall SendCall(Bytes frame) {
    const auto count = static_cast<std::uint32_t>(frame.size());
    return {TransportCall::Kind::kSend, std::move(frame), count, TxFrame};
}

TransportCall DelayCall(std::uint32_t milliseconds) {
    return {TransportCall::Kind::kDelay, {}, milliseconds};
}

TransportCall ReceiveCall(std::uint32_t maximum) {
    return {TransportCall::Kind::kReceive, {}, maximum, RxFrame, true};
}

}  // namespace varnok::test
