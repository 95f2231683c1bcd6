// The frame buffers, the registered transport functions and the Module the 17 exported functions
// run on.
#include "exported_module.h"

#include <type_traits>

#include "varnok_drive.h"

uint8_t TxFrame[VARNOK_FRAME_SIZE];
uint8_t RxFrame[VARNOK_FRAME_SIZE];

namespace varnok {

namespace {

static_assert(VARNOK_FRAME_SIZE == kFrameSize);

// The host's three functions as a raw transport: send the frame, wait the command's fixed
// time, let the host store what arrived. Their results are ignored, as they always were; the
// status bytes in RxFrame (01 01 where nothing was stored) decide.
class RegisteredTransport final : public Transport {
public:
    constexpr RegisteredTransport() = default;

    void Register(SendFn send, RecvFn receive, DelayFn delay) {
        send_ = send;
        receive_ = receive;
        delay_ = delay;
    }

    bool Ready() const override {
        return send_ != nullptr && receive_ != nullptr && delay_ != nullptr;
    }

    Received Exchange(std::span<const std::uint8_t> command,
                      std::span<std::uint8_t, kFrameSize> answer,
                      const ExchangeTiming& timing) override {
        const std::uint32_t maximum = timing.command->receive_size < answer.size()
                                          ? timing.command->receive_size
                                          : static_cast<std::uint32_t>(answer.size());
        send_(command.data(), static_cast<std::uint32_t>(command.size()));
        delay_(timing.command->fixed_wait_ms);
        receive_(answer.data(), maximum);
        return {};
    }

private:
    SendFn send_ = nullptr;
    RecvFn receive_ = nullptr;
    DelayFn delay_ = nullptr;
};

constinit RegisteredTransport registered_transport;

static_assert(std::is_trivially_destructible_v<RegisteredTransport>);
static_assert(std::is_trivially_destructible_v<Module>);

}  // namespace

constinit Module exported_module{registered_transport, std::span<std::uint8_t, kFrameSize>{TxFrame},
                                 std::span<std::uint8_t, kFrameSize>{RxFrame}};

}  // namespace varnok

extern "C" VARNOK_API void VARNOK_CALL OutSideRegister(SendFn send, RecvFn receive, DelayFn delay) {
    varnok::registered_transport.Register(send, receive, delay);
}
