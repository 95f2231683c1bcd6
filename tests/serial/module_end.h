// The module's end of a pseudo-terminal: the test writes what the module would answer into the
// master side and reads there what the library sent. The library opens the slave side.
#ifndef VARNOK_TESTS_UART_MODULE_END_H
#define VARNOK_TESTS_UART_MODULE_END_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <termios.h>

using Bytes = std::vector<uint8_t>;

class ModuleEnd {
public:
    ModuleEnd();  // a new pseudo-terminal; ok() tells whether it could be made
    ~ModuleEnd();
    ModuleEnd(const ModuleEnd&) = delete;
    ModuleEnd& operator=(const ModuleEnd&) = delete;

    bool ok() const { return m_master >= 0; }
    const std::string& device() const { return m_device; }

    // Writes all of `bytes` into the line towards the library; false on failure.
    bool Write(const Bytes& bytes);

    // Reads what the library sent until `count` bytes have come or `timeout` has passed.
    Bytes Read(std::size_t count, std::chrono::milliseconds timeout);

    // The settings the library put on its end of the line (the master reports the slave's).
    termios LineSettings() const;

    // Closes the master: the library's end hangs up.
    void HangUp();

private:
    int m_master = -1;
    std::string m_device;
};

#endif  // VARNOK_TESTS_UART_MODULE_END_H
