/*
 * Gives the end-to-end tests a fixture that runs the emulator on a pseudo-terminal and opens the
 * port leading to it, plus helpers that read frames, outputs and card memory. Serve starts the
 * emulator and publishes its device path in an environment variable, so it runs before OpenPort.
 * The server's thread and the test share one answer counter, guarded by a mutex, which the waiting
 * methods use to tell when the line is quiet.
 */
#include "e2e_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

// Bytes 1 and 2 hold the length, high byte first, and 5 more bytes surround what it counts: 00 10
// gives 16 + 5 = 21 bytes. The cap keeps a garbage length from reading past the buffer.
Bytes FrameIn(const std::uint8_t* frame) {
    const std::size_t length = ((std::size_t{frame[1]} << 8) | frame[2]) + 5;
    return First(frame, std::min<std::size_t>(length, VARNOK_FRAME_SIZE));
}

}  // namespace

Bytes AnswerInRxFrame() {
    return FrameIn(RxFrame);
}

Bytes CommandInTxFrame() {
    return FrameIn(TxFrame);
}

varnok::sim::Fault MakeFault(varnok::sim::Fault::Kind kind, std::uint32_t amount,
                             std::uint16_t status) {
    varnok::sim::Fault fault;
    fault.kind = kind;
    fault.amount = amount;
    fault.status = status;
    return fault;
}

// Filling whole structs with memset also sets their padding, so Untouched() can compare them with
// memcmp.
Outputs::Outputs() {
    std::memset(text, kCanary, sizeof text);
    text_length = kCanary;
    std::memset(atr, kCanary, sizeof atr);
    std::memset(&card, kCanary, sizeof card);
    std::memset(&response, kCanary, sizeof response);
    std::memset(block, kCanary, sizeof block);
    std::memset(&value, kCanary, sizeof value);
}

// Compares against a newly filled instance; a command that happens to write the canary value
// itself goes unnoticed.
bool Outputs::Untouched() const {
    const Outputs fresh;
    return std::memcmp(text, fresh.text, sizeof text) == 0 && text_length == fresh.text_length &&
           std::memcmp(atr, fresh.atr, sizeof atr) == 0 &&
           std::memcmp(&card, &fresh.card, sizeof card) == 0 &&
           std::memcmp(&response, &fresh.response, sizeof response) == 0 &&
           std::memcmp(block, fresh.block, sizeof block) == 0 && value == fresh.value;
}

ApduBuffer Apdu(const Bytes& apdu) {
    ApduBuffer buffer{};
    std::copy(apdu.begin(), apdu.end(), buffer.data);
    buffer.length = static_cast<std::uint32_t>(apdu.size());
    return buffer;
}

// Activation comes first because it supplies the UID that authentication needs. A failed ASSERT
// returns from this function only, so the calling test runs on unless it checks for the failure.
void ActivateAndAuthenticate(std::uint8_t block) {
    CardInfo card{};
    ASSERT_EQ(Active_ICCard(0x00, 0x00, &card), 0);
    ASSERT_EQ(M1_AuthKey(0x60, card.uid, kFactoryKey.data(), block), 0);
}

std::string OnCard(const varnok::sim::PtyServer& server, int block) {
    const auto bytes = server.ReadBlock(block);
    return bytes ? Show(Bytes(bytes->begin(), bytes->end())) : "no such block";
}

std::string LineState() {
    return "RxFrame starts " + Show(First(RxFrame, 8)) + "; serial library: " +
           (UartLastError() == UART_OK ? std::string("no error") : UartLastErrorText());
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

namespace {

// Longer than the kernel's hand-over of terminal bytes takes even on a busy machine.
constexpr auto kHandOver = 50ms;

}  // namespace

void LineTest::SetUp() {
    varnok::RegisterUartTransport();
    Serve({});
    OpenPort();
}

void LineTest::TearDown() {
    ClosePort();
    m_server.reset();
    unsetenv(kPortVariable);
}

void LineTest::Serve(varnok::sim::EngineOptions options) {
    m_server.reset();
    // A new Log per server restarts the count at zero. The callback holds its own shared_ptr, so
    // the counter lives as long as the callback does.
    m_log = std::make_shared<Log>();
    varnok::sim::ServerOptions server_options;
    server_options.engine = std::move(options);
    // The log runs on the server's thread; it only counts answers.
    server_options.log = [log = m_log](std::string_view line) {
        if (line.starts_with("answer")) {
            std::lock_guard lock(log->mutex);
            ++log->answers;
            log->changed.notify_all();
        }
    };
    m_server = std::make_unique<varnok::sim::PtyServer>(std::move(server_options));
    std::string error;
    ASSERT_TRUE(m_server->Start(&error)) << error;
    setenv(kPortVariable, m_server->DevicePath().c_str(), 1);
}

void LineTest::OpenPort(const char* settings) {
    ClosePort();
    m_handle = UartOpen(kPort, settings);
    ASSERT_GE(m_handle, 0) << UartLastErrorText();
}

void LineTest::ClosePort() {
    // The -1 marks the port as closed, which makes a repeated call harmless.
    if (m_handle >= 0) {
        UartClose(m_handle);
        m_handle = -1;
    }
}

Bytes LineTest::LastReceived() const {
    const std::vector<varnok::sim::ReceivedFrame> frames = m_server->ReceivedFrames();
    return frames.empty() ? Bytes{} : frames.back().bytes;
}

bool LineTest::WaitForAnswers(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_log->mutex);
    // The predicate is tested before sleeping, so answers already counted return at once. The
    // count runs from the last Serve, not from this call.
    return m_log->changed.wait_for(lock, limit, [&] { return m_log->answers >= count; });
}

bool LineTest::WaitUntilAllAnswered(std::chrono::milliseconds limit) {
    // Each command of these tests gets one answer, and the emulator logs each once it is out.
    if (!WaitForAnswers(m_server->Module().commands, limit)) {
        return false;
    }
    // The kernel hands bytes from one end of a pseudo-terminal to the other in a worker thread;
    // on a busy machine that takes milliseconds, and bytes still on their way are not dropped
    // by a flush at the host's end.
    std::this_thread::sleep_for(kHandOver);
    return true;
}

std::size_t LineTest::AnswersLogged() const {
    std::lock_guard lock(m_log->mutex);
    return m_log->answers;
}

}  // namespace e2e
