// What the serial-library tests share: a fresh environment with a pseudo-terminal on COM1, and
// a recorder for the debug hook.
#ifndef VARNOK_TESTS_UART_FIXTURE_H
#define VARNOK_TESTS_UART_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../serial/module_end.h"
#include "varnok_uart.h"

// Every VARNOK_COM<n> unset, XDG_CONFIG_HOME an empty folder of the test's own, and a
// pseudo-terminal whose slave is VARNOK_COM1.
class UartTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens `port` with `settings` and keeps the handle for TearDown; fails the test if it
    // cannot.
    void Open(const char* settings = "57600,n,8,1", uint16_t port = 1);

    // Writes `content` as the bench program's settings file.
    void WriteSettingsFile(const std::string& content);

    std::filesystem::path m_config;
    std::unique_ptr<ModuleEnd> m_module;
    int32_t m_handle = -1;
};

void UnsetPortVariables();

// Expects UartOpen(port, settings) to give -1 with the cause `code`. A port it opened all the same
// is closed again, so that the failure does not spill into the checks after it.
void ExpectOpenFails(uint16_t port, const char* settings, int32_t code);

// Milliseconds since `start`.
double MillisecondsSince(std::chrono::steady_clock::time_point start);

// Records what the debug hook is shown.
struct HookLog {
    struct Entry {
        int event;
        Bytes bytes;
        double seconds;
    };
    std::vector<Entry> entries;

    static void Record(void* context, int event, const uint8_t* bytes, uint32_t count,
                       double seconds);
    // All bytes shown with `event`, in order.
    Bytes BytesOf(int event) const;
    int CountOf(int event) const;
};

// A buffer filled with a pattern that no test frame uses, to see what a call wrote.
inline Bytes Canary(std::size_t size) {
    return Bytes(size, 0xC5);
}

#endif  // VARNOK_TESTS_UART_FIXTURE_H
