// The bench program's transport for the 17 exported functions: UartSend, UartReceive, and a
// sleep for the driver's fixed pauses. The benchmarks that set the exported functions beside the
// core and beside varnok drive them through it, as the bench program does.
#ifndef VARNOK_BENCH_BENCH_TRANSPORT_H
#define VARNOK_BENCH_BENCH_TRANSPORT_H

#include <cstdint>

namespace varnok::bench {

std::uint8_t PortSend(const std::uint8_t* bytes, std::uint32_t count);
std::uint8_t PortReceive(std::uint8_t* buffer, std::uint32_t maximum);
void PortDelay(std::uint32_t milliseconds);

// Registers the three with the exported functions (OutSideRegister).
void RegisterPortTransport();

}  // namespace varnok::bench

#endif
