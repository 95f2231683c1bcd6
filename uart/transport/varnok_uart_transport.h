// The exported functions' transport over the one-port library (varnok_uart.h): the send, receive
// and delay functions that OutSideRegister takes, on the port UartOpen opened.
//
//   M1_ReadBlock ... ──> UartPortSend ──> UartSend      drops unread input, writes, drains
//                        UartPortDelay                  the driver's fixed pause, slept
//                        UartPortReceive ──> UartReceive  the answer, completed by its length
#ifndef VARNOK_UART_TRANSPORT_H
#define VARNOK_UART_TRANSPORT_H

#include <cstdint>

namespace varnok {

// UartSend of the `count` bytes; its result as the driver takes it (the low byte). Blocks until
// the bytes are on the line.
std::uint8_t UartPortSend(const std::uint8_t* bytes, std::uint32_t count);
// UartReceive into `buffer`, at most `maximum` bytes; its result's low byte. Blocks up to the
// answer wait for a first byte after a send, else returns at once (varnok_uart.h).
std::uint8_t UartPortReceive(std::uint8_t* buffer, std::uint32_t maximum);
// Sleeps `milliseconds` (the driver's fixed pauses).
void UartPortDelay(std::uint32_t milliseconds);

// Registers the three with the exported functions (OutSideRegister), replacing any earlier ones.
void RegisterUartTransport();

}  // namespace varnok

#endif
