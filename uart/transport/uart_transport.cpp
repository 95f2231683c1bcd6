/*
 * Fits the one-port C calls to the driver's callback signatures, passing no handle, since they act
 * on whichever port is open.
 */
#include "varnok_uart_transport.h"

#include <chrono>
#include <thread>

#include "varnok_drive.h"
#include "varnok_uart.h"

namespace varnok {

std::uint8_t UartPortSend(const std::uint8_t* bytes, std::uint32_t count) {
    // The full code stays in UartLastError until a later call clears it.
    return static_cast<std::uint8_t>(UartSend(bytes, count));
}

std::uint8_t UartPortReceive(std::uint8_t* buffer, std::uint32_t maximum) {
    return static_cast<std::uint8_t>(UartReceive(buffer, maximum));
}

void UartPortDelay(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void RegisterUartTransport() {
    // Needs no open port: each call looks it up afresh.
    OutSideRegister(UartPortSend, UartPortReceive, UartPortDelay);
}

}  // namespace varnok
