// What the serial-line tests share: a line opened on a pseudo-terminal whose master the test
// plays as the module, a recorder for the line's hook, and a module that writes on a schedule.
#ifndef VARNOK_TESTS_UART_LINE_FIXTURE_H
#define VARNOK_TESTS_UART_LINE_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "module_end.h"
#include "varnok_serial.h"

using varnok::FrameRead;
using varnok::LineError;
using varnok::LineEvent;
using varnok::SerialLine;
using LineClock = SerialLine::Clock;

// Records what a line's hook is shown.
struct LineLog {
    struct Entry {
        LineEvent event;
        Bytes bytes;
        double seconds;
    };
    std::vector<Entry> entries;

    static void Record(void* context, LineEvent event, std::span<const uint8_t> bytes,
                       double seconds);
    // All bytes shown with `event`, in order.
    Bytes BytesOf(LineEvent event) const;
    int CountOf(LineEvent event) const;
};

// A module end and a line open on its slave, with a hook recording into `log`.
class LineTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Opens the line at `rate`; fails the test if it cannot.
    void Open(uint32_t rate = 57600);

    LineLog m_log;  // before the line: its hook still sees kClosed
    std::unique_ptr<ModuleEnd> m_module;
    std::unique_ptr<SerialLine> m_line;
};

// Writes bytes into a module end at given times from the start, on a thread of its own; the
// destructor waits for the last write.
class ModuleScript {
public:
    struct Step {
        int at_ms;  // from the script's start
        Bytes bytes;
    };
    ModuleScript(ModuleEnd& module, std::vector<Step> steps);
    ~ModuleScript();
    ModuleScript(const ModuleScript&) = delete;
    ModuleScript& operator=(const ModuleScript&) = delete;
    void Join();

private:
    std::thread m_thread;
};

// Milliseconds since `start`.
double MsSince(LineClock::time_point start);

// A buffer filled with a pattern that no test frame uses, to see what a call wrote.
inline Bytes LineCanary(std::size_t size) {
    return Bytes(size, 0xC5);
}

inline Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

#endif  // VARNOK_TESTS_UART_LINE_FIXTURE_H
