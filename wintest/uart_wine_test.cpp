// The serial library's receive rules on Windows (line_win32.cpp under the Uart* facade), under
// wine against the emulator on COM1, its faults set through its console before each command:
//
//   uart_wine_test.exe CONSOLE-INPUT CONSOLE-OUTPUT
//
// Exit status: 0 when every check held, 1 otherwise, 2 for bad usage.
#include <cstdint>
#include <vector>

#include "varnok_uart.h"
#include "wine_harness.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// GetDvcInfo and RF_OPEN, and their answers from the emulator (its serial number and version
// text in the first).
const Bytes kGetDvcInfo = {0x02, 0x00, 0x02, 0x31, 0x11, 0x20, 0x03};
const Bytes kVersionAnswer = {0x02, 0x00, 0x22, 0x00, 0x00, 0x56, 0x4E, 0x4B, 0x2D, 0x53,
                              0x49, 0x4D, 0x2D, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
                              0x31, 0x0F, 0x56, 0x41, 0x52, 0x4E, 0x4F, 0x4B, 0x2D, 0x53,
                              0x49, 0x4D, 0x20, 0x56, 0x31, 0x2E, 0x30, 0x26, 0x03};
const Bytes kRfOpen = {0x02, 0x00, 0x02, 0x31, 0x90, 0xA1, 0x03};
const Bytes kDone = {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03};

// What a receive that stores nothing leaves in the buffer.
Bytes Canary() {
    return Bytes(100, 0x01);
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct ReceiveCase {
    const char* name;
    const char* fault;    // the emulator's fault on the command, or nullptr for none
    std::int32_t result;  // UartReceive's result after the send
    const Bytes* stored;  // what it stores (null: nothing, the buffer untouched)
    double least_ms;      // its shortest and longest plausible duration
    double most_ms;
};

const ReceiveCase kCases[] = {
    {"prompt answer", nullptr, 39, &kVersionAnswer, 0, 250},
    // The answer wait is 300 ms from the end of the send.
    {"late answer within the wait", "fault late:150", 39, &kVersionAnswer, 140, 1000},
    {"silent module", "fault silent", 0, nullptr, 290, 2000},
    // A begun frame that stops is given 300 ms before it counts as cut off.
    {"cut-off frame", "fault cut:5", UART_ERROR_CUT_OFF, nullptr, 290, 2000},
};

void RunCase(const ReceiveCase& c, wine_harness::EmulatorConsole& console) {
    if (c.fault != nullptr && !CHECK(console.Say(c.fault, "fault set"),
                                     "%s: the emulator took no '%s'", c.name, c.fault)) {
        return;
    }
    CHECK(UartSend(kGetDvcInfo.data(), static_cast<std::uint32_t>(kGetDvcInfo.size())) == UART_OK,
          "%s: send: %s", c.name, UartLastErrorText());
    Bytes buffer = Canary();
    const auto start = Clock::now();
    const std::int32_t result = UartReceive(buffer.data(), 100);
    const double took = MillisecondsSince(start);
    CHECK(result == c.result, "%s: receive gave %d, not %d (%s)", c.name, static_cast<int>(result),
          static_cast<int>(c.result), UartLastErrorText());
    CHECK(took >= c.least_ms && took < c.most_ms, "%s: receive took %.1f ms, not %.0f to %.0f",
          c.name, took, c.least_ms, c.most_ms);
    Bytes expected = Canary();
    if (c.stored != nullptr) {
        std::copy(c.stored->begin(), c.stored->end(), expected.begin());
    }
    CHECK(buffer == expected, "%s: the buffer holds other bytes than expected", c.name);

    // Every other receive (the card search's poll) finds nothing and is back at once.
    const auto poll = Clock::now();
    Bytes again = Canary();
    CHECK(UartReceive(again.data(), 100) == 0 && again == Canary(),
          "%s: a poll after it took something", c.name);
    CHECK(MillisecondsSince(poll) < 50, "%s: a poll took %.1f ms", c.name, MillisecondsSince(poll));
}

// An answer later than the wait is on the line before the next command: the send drops it, and
// the next receive gets the next command's answer.
void LateAnswerIsDroppedAtTheNextSend(wine_harness::EmulatorConsole& console) {
    const char* name = "answer after the wait";
    if (!CHECK(console.Say("fault late:400", "fault set"), "%s: no fault", name)) {
        return;
    }
    UartSend(kGetDvcInfo.data(), static_cast<std::uint32_t>(kGetDvcInfo.size()));
    Bytes buffer = Canary();
    CHECK(UartReceive(buffer.data(), 100) == 0, "%s: the first receive took something", name);
    // Well after the late answer has come.
    std::this_thread::sleep_for(500ms);
    CHECK(UartSend(kRfOpen.data(), static_cast<std::uint32_t>(kRfOpen.size())) == UART_OK,
          "%s: send: %s", name, UartLastErrorText());
    CHECK(UartReceive(buffer.data(), 100) == 7, "%s: the next receive gave no 7-byte answer", name);
    CHECK(Bytes(buffer.begin(), buffer.begin() + 7) == kDone,
          "%s: the next receive took the late answer", name);
}

// The settings file beside the program: [ports] names COM3's device, [line] the answer wait.
void SettingsFileBesideTheProgram(wine_harness::EmulatorConsole& console) {
    const char* name = "settings file beside the program";
    wchar_t program[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring path(program);
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"VARNOK Test.ini";
    // A port's name stands for its device (\\.\COM1).
    const std::string text = "[ports]\r\nCOM3=COM1\r\n[line]\r\nanswer_timeout_ms=120\r\n";
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool made =
        file != INVALID_HANDLE_VALUE &&
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    if (CHECK(made, "%s: cannot write it", name)) {
        char device[256] = "";
        CHECK(UartDevicePath(3, device, sizeof device) > 0 && std::string(device) == "\\\\.\\COM1",
              "%s: COM3 maps to '%s', not \\\\.\\COM1", name, device);
        const std::int32_t handle = UartOpen(3, "57600,n,8,1");
        if (CHECK(handle >= 0, "%s: UartOpen(3): %s", name, UartLastErrorText())) {
            CHECK(console.Say("fault silent", "fault set"), "%s: no fault", name);
            UartSend(kGetDvcInfo.data(), static_cast<std::uint32_t>(kGetDvcInfo.size()));
            Bytes buffer = Canary();
            const auto start = Clock::now();
            CHECK(UartReceive(buffer.data(), 100) == 0, "%s: the receive took something", name);
            const double took = MillisecondsSince(start);
            CHECK(took >= 110 && took < 290, "%s: the answer wait took %.1f ms, not 120", name,
                  took);
            UartClose(handle);
        }
    }
    DeleteFileW(path.c_str());
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: uart_wine_test CONSOLE-INPUT CONSOLE-OUTPUT\n");
        return 2;
    }
    wine_harness::EmulatorConsole console(argv[1], argv[2]);
    char device[256] = "";
    CHECK(UartDevicePath(1, device, sizeof device) > 0 && std::string(device) == "\\\\.\\COM1",
          "COM1 maps to '%s', not \\\\.\\COM1", device);
    const std::int32_t handle = UartOpen(1, "57600,n,8,1");
    if (!CHECK(handle >= 0, "UartOpen(1, 57600,n,8,1): %s", UartLastErrorText())) {
        return 1;
    }
    // A second open of the same port, while it is open, is refused as busy.
    CHECK(UartOpen(1, "57600,n,8,1") == -1 && UartLastError() == UART_ERROR_ALREADY_OPEN,
          "a second open while the port is open");
    for (const ReceiveCase& c : kCases) {
        RunCase(c, console);
        std::printf("%s: done\n", c.name);
    }
    LateAnswerIsDroppedAtTheNextSend(console);
    CHECK(UartClose(handle) == UART_OK, "UartClose: %s", UartLastErrorText());
    SettingsFileBesideTheProgram(console);

    // A device that does not exist: the system's reason. (Not a COM port of its own: wine maps
    // those to the machine's serial ports.)
    _putenv("VARNOK_COM5=\\\\.\\VARNOK-NO-SUCH-PORT");
    const std::int32_t missing = UartOpen(5, "57600,n,8,1");
    CHECK(missing == -1 && UartLastError() == UART_ERROR_NO_DEVICE,
          "a port without a device: %d, error %d (%s)", static_cast<int>(missing),
          static_cast<int>(UartLastError()), UartLastErrorText());
    std::printf("a port without a device: %s\n", UartLastErrorText());
    std::printf("%s: %d failed checks\n", wine_harness::g_failures == 0 ? "passed" : "FAILED",
                wine_harness::g_failures);
    return wine_harness::g_failures == 0 ? 0 : 1;
}
