/*
 * Adapts the UART calls and a thread sleep to the three callbacks OutSideRegister takes; the
 * exported functions use them once RegisterPortTransport has run.
 */
#include "bench_transport.h"

#include <chrono>
#include <thread>

#include "varnok_drive.h"
#include "varnok_uart.h"

namespace varnok::bench {

std::uint8_t PortSend(const std::uint8_t* bytes, std::uint32_t count) {
    return static_cast<std::uint8_t>(UartSend(bytes, count));
}

std::uint8_t PortReceive(std::uint8_t* buffer, std::uint32_t maximum) {
    return static_cast<std::uint8_t>(UartReceive(buffer, maximum));
}

void PortDelay(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void RegisterPortTransport() {
    OutSideRegister(PortSend, PortReceive, PortDelay);
}

}  // namespace varnok::bench
