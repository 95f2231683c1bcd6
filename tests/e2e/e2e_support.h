// What the end-to-end tests share: the bench program's transport over varnok_uart
// (varnok_uart_transport.h), the emulator on a pseudo-terminal that a port number points at, and
// outputs filled with a canary so that a test sees every byte a command wrote.
//
//   driver (M1_ReadBlock ...) --UartPortSend/Delay/Receive--> varnok_uart --> /dev/pts/N
//                                                                                     |
//   test <--- ReadBlock(), Module(), ReceivedFrames() ---  PtyServer (own thread) <--- master
//
// Expected frames are written out in the tests; nothing here computes a BCC.
#ifndef VARNOK_TESTS_E2E_SUPPORT_H
#define VARNOK_TESTS_E2E_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "hex_text.h"
#include "varnok_drive.h"
#include "varnok_sim.h"
#include "varnok_uart.h"
#include "varnok_uart_transport.h"

namespace e2e {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The port number the tests open, and the variable that names the emulator's link for it.
inline constexpr std::uint16_t kPort = 7;
inline constexpr const char* kPortVariable = "VARNOK_COM7";

using varnok::hextext::Cat;
using varnok::hextext::H;
using varnok::hextext::Show;

// RxFrame from offset 0 through the end of the frame its LEN gives (all 272 bytes when LEN is
// larger than that); TxFrame likewise.
Bytes AnswerInRxFrame();
Bytes CommandInTxFrame();

// A one-shot fault of the emulator (on the next command only).
varnok::sim::Fault MakeFault(varnok::sim::Fault::Kind kind, std::uint32_t amount = 0,
                             std::uint16_t status = 0xEF00);

// Every output a command can write, filled with 0xC5 bytes; Untouched() tells whether a call
// left all of them as they were.
struct Outputs {
    Outputs();
    bool Untouched() const;

    std::uint8_t text[250];
    std::uint8_t text_length;
    std::uint8_t atr[94];
    CardInfo card;
    ApduBuffer response;
    std::uint8_t block[16];
    std::int32_t value;
};
inline constexpr std::uint8_t kCanary = 0xC5;

// The first `count` bytes at `bytes`.
inline Bytes First(const std::uint8_t* bytes, std::size_t count) {
    return Bytes(bytes, bytes + count);
}

// An APDU buffer holding `apdu`.
ApduBuffer Apdu(const Bytes& apdu);

// The emulator's default Mifare Classic 1K card: its UID and factory key.
inline const Bytes kMifareUid = {0xA1, 0xB2, 0xC3, 0xD4};
inline const Bytes kFactoryKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Activates the card in the field and authenticates the sector of `block` with the factory
// key A, through the driver; fails the test when either fails.
void ActivateAndAuthenticate(std::uint8_t block);

// A block straight from the emulated card's memory, as Show() prints it.
std::string OnCard(const varnok::sim::PtyServer& server, int block);

// For failure messages: the head of RxFrame and the serial library's last error.
std::string LineState();

// Milliseconds since `start`.
double MsSince(Clock::time_point start);

// Each test: a fresh emulator (defaults unless the test serves another), VARNOK_COM7 pointing at
// its link, the port open at 57600 bit/s and the bench program's transport registered.
class LineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stops any running emulator and serves one with `options` (its link in a fresh folder).
    void Serve(varnok::sim::EngineOptions options);
    // Opens port 7 with `settings`; fails the test when it cannot.
    void OpenPort(const char* settings = "57600,n,8,1");
    void ClosePort();

    // The last command frame the emulator received, exactly as it came off the line.
    Bytes LastReceived() const;
    // Waits until the emulator has logged `count` answers in all (at most `limit`); false when it
    // has not. An answer is logged once its last byte is on the line.
    bool WaitForAnswers(std::size_t count, std::chrono::milliseconds limit = 2000ms);
    std::size_t AnswersLogged() const;
    // Waits until every command the emulator has taken has had its answer (at most `limit`), and
    // the answer has reached the host's end of the terminal.
    bool WaitUntilAllAnswered(std::chrono::milliseconds limit = 2000ms);

    std::unique_ptr<varnok::sim::PtyServer> m_server;
    std::int32_t m_handle = -1;

private:
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t answers = 0;
    };
    std::shared_ptr<Log> m_log = std::make_shared<Log>();
};

// Cases of parameterised tests print as their `what` (a test file brings this into its own
// namespace with `using e2e::PrintTo;`, where argument-dependent lookup finds it).
template <class Case>
requires requires(const Case& c) {
    c.what;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

// A parameterised test's name from its case's `what`: letters and digits only.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* c = info.param.what; *c != '\0'; ++c) {
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')) {
            name += *c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    return name;
}

}  // namespace e2e

#endif  // VARNOK_TESTS_E2E_SUPPORT_H
