// Sending and receiving over a pseudo-terminal, the test playing the module on the master side.
#include <future>
#include <thread>

#include "uart_fixture.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The documented inter-byte time-out: 4 characters of 10 bits at the rate, plus 50 ms.
double InterByteTimeoutMs(double rate) {
    // At 9600 this is 40000 / 9600 + 50, about 54.2 ms; at 57600 it is about 50.7 ms, so the fixed
    // 50 ms dominates at the usual rates.
    return 4 * 10 * 1000.0 / rate + 50.0;
}

// The documented allowance of a begun frame: pauses up to 300 ms, its wire time plus 300 ms.
constexpr double kFrameAllowanceMs = 300;

// Answers as the module sends them: STX, LEN (big-endian), status 00 00, data, BCC, ETX.
const Bytes kShortAnswer = {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03};
// LEN counts the status and data only, here 2 + 4 = 6, so a whole frame is LEN + 5 bytes: 11. The
// BCC is the XOR of those six: 12 ^ 34 ^ 56 ^ 78 = 08.
const Bytes kDataAnswer = {0x02, 0x00, 0x06, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x08, 0x03};
// The BCC, 01 ^ 02 = 03, has the same value as ETX, so a receiver that stopped at the first 03
// would return 8 bytes instead of 9.
const Bytes kOtherAnswer = {0x02, 0x00, 0x04, 0x00, 0x00, 0x01, 0x02, 0x03, 0x03};
// Commands as the driver sends them (GetDvcInfo, RF_OPEN).
const Bytes kGetDvcInfo = {0x02, 0x00, 0x02, 0x31, 0x11, 0x20, 0x03};
const Bytes kRfOpen = {0x02, 0x00, 0x02, 0x31, 0x90, 0xA1, 0x03};

// A 300-byte answer: LEN 0x0127 (status 00 00 and 293 data bytes), its BCC and ETX.
Bytes LongAnswer() {
    // 0x0127 is 295, the two status bytes and 293 data bytes; with STX, the two LEN bytes, BCC and
    // ETX the frame has 300. The status bytes are zero, so the XOR below may leave them out.
    Bytes frame = {0x02, 0x01, 0x27, 0x00, 0x00};
    uint8_t bcc = 0;
    for (int i = 0; i < 293; ++i) {
        // The cast keeps the low byte, so the pattern repeats only after 256 bytes and a shifted
        // or lost byte shows up. It also puts 03 (at i = 110) and 02 (at i = 183) inside the data,
        // where they must not be read as frame marks.
        frame.push_back(static_cast<uint8_t>(i * 7 + 1));
        bcc ^= frame.back();
    }
    frame.push_back(bcc);
    frame.push_back(0x03);
    return frame;
}

// The count must not exceed the size of bytes, or the end iterator runs past the vector. Callers
// therefore assert the received length first.
Bytes Prefix(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

TEST_F(UartTest, NothingWaitingReturnsZeroAtOnceAndLeavesTheBuffer) {
    Open("9600,n,8,1");
    const auto start = Clock::now();
    // No send comes before these receives, so none of them is entitled to wait for an answer. The
    // maximum varies to show that it plays no part when the line is empty.
    for (uint32_t maximum : {50u, 100u, 272u, 50u, 100u, 272u, 100u, 100u, 100u, 100u}) {
        Bytes buffer = Canary(maximum);
        const auto call = Clock::now();
        EXPECT_EQ(UartReceive(buffer.data(), maximum), 0);
        EXPECT_LT(MillisecondsSince(call), 20.0);  // well below one inter-byte time-out
        EXPECT_EQ(buffer, Canary(maximum));
        EXPECT_EQ(UartLastError(), UART_OK);
    }
    // Ten polls, as the card search makes them every 10 ms, do not add up to a wait.
    EXPECT_LT(MillisecondsSince(start), 50.0);
}

TEST_F(UartTest, FrameArrivingInPiecesIsCompletedByItsLength) {
    Open("9600,n,8,1");
    const Bytes pieces[] = {
        {0x02}, {0x00, 0x06, 0x00}, {0x00, 0x12, 0x34}, {0x56, 0x78, 0x08, 0x03}};
    // The receive must not start before the STX is on the line: with no send before it, it would
    // find nothing and return 0 at once instead of waiting for the rest.
    std::promise<void> first_written;
    std::thread module([&] {
        m_module->Write(pieces[0]);
        first_written.set_value();
        for (int i = 1; i < 4; ++i) {
            // Each pause is far below the 54 ms inter-byte time-out at 9600, so the four pieces of
            // 1, 3, 3 and 4 bytes still count as one frame.
            std::this_thread::sleep_for(milliseconds(5));
            m_module->Write(pieces[i]);
        }
    });
    first_written.get_future().wait();
    Bytes buffer = Canary(100);
    const int32_t stored = UartReceive(buffer.data(), 100);
    // Joined before the ASSERT, which returns from the test on failure; destroying a thread that
    // is still joinable ends the whole process.
    module.join();
    ASSERT_EQ(stored, 11) << UartLastErrorText();
    EXPECT_EQ(Prefix(buffer, 11), kDataAnswer);
    // The tail is compared with a fresh Canary(89), which works only while the fill does not
    // depend on the position in the buffer.
    EXPECT_EQ(Bytes(buffer.begin() + 11, buffer.end()), Canary(89));
}

TEST_F(UartTest, FramesThatCameTogetherAreReturnedOneByOne) {
    Open();
    Bytes both = kShortAnswer;
    both.insert(both.end(), kDataAnswer.begin(), kDataAnswer.end());
    // Both frames are on the line in one write of 18 bytes, so the first receive must stop after 7
    // and leave the other 11 for the second.
    ASSERT_TRUE(m_module->Write(both));
    Bytes buffer = Canary(100);
    ASSERT_EQ(UartReceive(buffer.data(), 100), 7);
    EXPECT_EQ(Prefix(buffer, 7), kShortAnswer);
    buffer = Canary(100);
    ASSERT_EQ(UartReceive(buffer.data(), 100), 11);
    EXPECT_EQ(Prefix(buffer, 11), kDataAnswer);
    EXPECT_EQ(UartReceive(buffer.data(), 100), 0);
}

TEST_F(UartTest, NoiseBeforeStxIsDroppedAndShownToTheHook) {
    HookLog log;
    UartSetDebugHook(&HookLog::Record, &log);
    Open("9600,n,8,1");
    // The noise holds 00 and an ETX value but no 02, since an STX would begin a frame and turn the
    // following bytes into its length.
    const Bytes noise = {0xFF, 0x55, 0x00, 0x03};
    Bytes line = noise;
    line.insert(line.end(), kShortAnswer.begin(), kShortAnswer.end());
    ASSERT_TRUE(m_module->Write(line));
    Bytes buffer = Canary(100);
    ASSERT_EQ(UartReceive(buffer.data(), 100), 7);
    EXPECT_EQ(Prefix(buffer, 7), kShortAnswer);
    EXPECT_EQ(log.BytesOf(UART_EVENT_NOISE), noise);
    // Received bytes are reported raw, noise included, so the noise appears under both events.
    EXPECT_EQ(log.BytesOf(UART_EVENT_RECEIVED), line);

    // Noise and then silence: nothing stored, back after one inter-byte time-out.
    ASSERT_TRUE(m_module->Write({0xAA, 0xBB}));
    buffer = Canary(100);
    const auto start = Clock::now();
    EXPECT_EQ(UartReceive(buffer.data(), 100), 0);
    // Without an STX no frame has begun, so the 300 ms allowance of a begun frame does not apply;
    // the 300 here is only slack for a busy machine.
    EXPECT_LT(MillisecondsSince(start), InterByteTimeoutMs(9600) + 300);
    EXPECT_EQ(buffer, Canary(100));
    // The log gathers bytes over the whole test, so the four from the first round are still in
    // front of the new two.
    EXPECT_EQ(log.BytesOf(UART_EVENT_NOISE), (Bytes{0xFF, 0x55, 0x00, 0x03, 0xAA, 0xBB}));
}

struct CutOffCase {
    const char* name;
    Bytes part;  // all that arrives of the frame
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of a dump of its memory.
void PrintTo(const CutOffCase& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface adds the parameter to a fixture that is already a test class; TestWithParam
// would bring in a second Test base.
class CutOffFrame : public UartTest, public ::testing::WithParamInterface<CutOffCase> {};

TEST_P(CutOffFrame, IsAnErrorWithinTheTimeoutAndStoresNothing) {
    HookLog log;
    UartSetDebugHook(&HookLog::Record, &log);
    Open("9600,n,8,1");
    const Bytes& part = GetParam().part;
    ASSERT_TRUE(m_module->Write(part));
    Bytes buffer = Canary(100);
    const auto start = Clock::now();
    EXPECT_EQ(UartReceive(buffer.data(), 100), UART_ERROR_CUT_OFF);
    const double elapsed = MillisecondsSince(start);
    // The lower bound matters as much as the upper: giving up after the 54 ms inter-byte time-out
    // would cut off frames that merely pause. The 1 ms allows for clock rounding.
    EXPECT_GE(elapsed, kFrameAllowanceMs - 1.0);
    EXPECT_LT(elapsed, kFrameAllowanceMs + 300);
    EXPECT_EQ(buffer, Canary(100));
    EXPECT_EQ(UartLastError(), UART_ERROR_CUT_OFF);
    EXPECT_EQ(log.BytesOf(UART_EVENT_CUT_OFF), part);

    // The next answer stands on its own.
    ASSERT_TRUE(m_module->Write(kDataAnswer));
    // The abandoned part must be gone by now; if it were kept, the new STX and length would be
    // read as the missing bytes of the old frame.
    ASSERT_EQ(UartReceive(buffer.data(), 100), 11);
    EXPECT_EQ(Prefix(buffer, 11), kDataAnswer);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, CutOffFrame,
    ::testing::Values(CutOffCase{"stx", {0x02}}, CutOffCase{"half_len", {0x02, 0x00}},
                      // status 00 00 already in: must not pass for an answer
                      CutOffCase{"status_in", {0x02, 0x00, 0x06, 0x00, 0x00, 0x12}},
                      CutOffCase{"etx_missing",
                                 {0x02, 0x00, 0x06, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x08}}));

class FrameAgainstMaximum : public UartTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FrameAgainstMaximum, StoresAtMostTheMaximumAndDropsTheRestOfThatFrame) {
    HookLog log;
    UartSetDebugHook(&HookLog::Record, &log);
    Open("115200,n,8,1");
    const uint32_t maximum = GetParam();
    const Bytes answer = LongAnswer();
    ASSERT_EQ(answer.size(), 300u);
    Bytes line = answer;
    line.insert(line.end(), kShortAnswer.begin(), kShortAnswer.end());
    ASSERT_TRUE(m_module->Write(line));

    // The 16 bytes beyond the maximum belong to the buffer but not to the call, so writing past
    // the limit shows as a changed canary instead of corrupting memory.
    Bytes buffer = Canary(maximum + 16);
    const std::size_t stored = std::min<std::size_t>(maximum, 300);
    ASSERT_EQ(UartReceive(buffer.data(), maximum), static_cast<int32_t>(stored));
    EXPECT_EQ(Prefix(buffer, stored), Prefix(answer, stored));
    EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(stored), buffer.end()),
              Canary(buffer.size() - stored));
    // Stored and dropped bytes together make up the frame: a maximum of 50 returns 50 and reports
    // 250 here, while 300 and 1000 return all 300 and report none.
    EXPECT_EQ(log.BytesOf(UART_EVENT_OVERFLOW),
              Bytes(answer.begin() + static_cast<std::ptrdiff_t>(stored), answer.end()));

    // The dropped rest is not taken for noise or for the next frame.
    buffer = Canary(100);
    ASSERT_EQ(UartReceive(buffer.data(), 100), 7);
    EXPECT_EQ(Prefix(buffer, 7), kShortAnswer);
    EXPECT_EQ(log.BytesOf(UART_EVENT_NOISE), Bytes{});
}

// The limits fall at telling places: 1 keeps just the STX, 3 ends after LEN, 299 loses only the
// ETX, 300 fits exactly and 1000 leaves room.
INSTANTIATE_TEST_SUITE_P(Maxima, FrameAgainstMaximum,
                         ::testing::Values(1u, 3u, 50u, 100u, 272u, 299u, 300u, 1000u));

struct HangUpCase {
    const char* name;
    Bytes pending;         // written before the hang-up
    int hang_up_after_ms;  // -1: before receive is called; else while it waits
};

void PrintTo(const HangUpCase& c, std::ostream* out) {
    *out << c.name;
}

class HangUp : public UartTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUp, IsAnErrorWithoutWaitingAndTheNextOpenWorks) {
    HookLog log;
    UartSetDebugHook(&HookLog::Record, &log);
    Open("9600,n,8,1");
    const HangUpCase& c = GetParam();
    ASSERT_TRUE(m_module->Write(c.pending));
    std::thread module;
    if (c.hang_up_after_ms < 0) {
        m_module->HangUp();
    } else {
        // After 5 ms the receive should already be waiting for the six bytes missing from the
        // frame, so the hang-up has to wake it.
        module = std::thread([&] {
            std::this_thread::sleep_for(milliseconds(c.hang_up_after_ms));
            m_module->HangUp();
        });
    }
    Bytes buffer = Canary(100);
    auto start = Clock::now();
    EXPECT_EQ(UartReceive(buffer.data(), 100), UART_ERROR_HANGUP) << UartLastErrorText();
    // Staying under 300 ms shows that the hang-up itself ended the call, not the allowance of the
    // half-received frame running out.
    EXPECT_LT(MillisecondsSince(start), 300.0);
    // The checks since the thread started are EXPECTs, so a failure still reaches this join. In
    // the cases that hang up beforehand no thread was started.
    if (module.joinable()) {
        module.join();
    }
    EXPECT_EQ(buffer, Canary(100));
    // Asking again gives the same answer at once: no busy wait, no hang.
    start = Clock::now();
    EXPECT_EQ(UartReceive(buffer.data(), 100), UART_ERROR_HANGUP);
    EXPECT_EQ(UartSend(kGetDvcInfo.data(), kGetDvcInfo.size()), UART_ERROR_HANGUP);
    EXPECT_LT(MillisecondsSince(start), 100.0);
    EXPECT_EQ(buffer, Canary(100));
    EXPECT_GE(log.CountOf(UART_EVENT_HANGUP), 1);

    EXPECT_EQ(UartClose(m_handle), UART_OK);
    m_handle = -1;
    // A new pseudo-terminal can have another device name, so VARNOK_COM1 must be set again before
    // the port is opened.
    m_module = std::make_unique<ModuleEnd>();
    ASSERT_TRUE(m_module->ok());
    setenv("VARNOK_COM1", m_module->device().c_str(), 1);
    Open("9600,n,8,1");
    ASSERT_EQ(UartSend(kGetDvcInfo.data(), kGetDvcInfo.size()), UART_OK);
    EXPECT_EQ(m_module->Read(kGetDvcInfo.size(), milliseconds(1000)), kGetDvcInfo);
    ASSERT_TRUE(m_module->Write(kShortAnswer));
    ASSERT_EQ(UartReceive(buffer.data(), 100), 7);
    EXPECT_EQ(Prefix(buffer, 7), kShortAnswer);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, HangUp,
    ::testing::Values(HangUpCase{"idle_line", {}, -1},
                      HangUpCase{"half_a_frame_waiting", {0x02, 0x00, 0x06, 0x00, 0x00}, -1},
                      HangUpCase{"while_a_frame_arrives", {0x02, 0x00, 0x06, 0x00, 0x00}, 5}));

class StaleInput : public UartTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StaleInput, SendDropsItSoTheNextReceiveGetsTheNewAnswer) {
    HookLog log;
    // Stale input has to be dropped whether or not a hook is there to be told about it, so the
    // same steps run both ways.
    if (GetParam()) {
        UartSetDebugHook(&HookLog::Record, &log);
    }
    Open();
    // A late answer to an earlier command, and some noise, arrive before the next command.
    Bytes late = kShortAnswer;
    late.push_back(0x7E);
    ASSERT_TRUE(m_module->Write(late));
    // Gives the late bytes time to be waiting on the line before the send starts.
    std::this_thread::sleep_for(milliseconds(50));

    ASSERT_EQ(UartSend(kGetDvcInfo.data(), kGetDvcInfo.size()), UART_OK);
    EXPECT_EQ(m_module->Read(kGetDvcInfo.size(), milliseconds(1000)), kGetDvcInfo);
    ASSERT_TRUE(m_module->Write(kOtherAnswer));
    Bytes buffer = Canary(100);
    // The new answer has 9 bytes and the late one 7, so the returned length alone tells which of
    // them was received.
    ASSERT_EQ(UartReceive(buffer.data(), 100), 9);
    EXPECT_EQ(Prefix(buffer, 9), kOtherAnswer);
    if (GetParam()) {
        EXPECT_EQ(log.BytesOf(UART_EVENT_STALE), late);
    }
}

INSTANTIATE_TEST_SUITE_P(HookOnAndOff, StaleInput, ::testing::Bool());

TEST_F(UartTest, AnswerStillOnItsWayAfterAFailedCommandIsNotTakenForTheNext) {
    HookLog log;
    UartSetDebugHook(&HookLog::Record, &log);
    Open();
    // The first command's answer is late: the receive after the host's wait finds nothing, and
    // the answer reaches the line just after the next command has started to go out.
    ASSERT_EQ(UartSend(kGetDvcInfo.data(), kGetDvcInfo.size()), UART_OK);
    EXPECT_EQ(m_module->Read(kGetDvcInfo.size(), milliseconds(1000)), kGetDvcInfo);
    Bytes buffer = Canary(100);
    ASSERT_EQ(UartReceive(buffer.data(), 100), 0);
    // A future from std::async waits for its task when destroyed, so a failing ASSERT below can
    // leave the test without an explicit join.
    auto late = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(milliseconds(15));
        return m_module->Write(kDataAnswer);
    });
    const auto start = Clock::now();
    ASSERT_EQ(UartSend(kRfOpen.data(), kRfOpen.size()), UART_OK);
    const double waited = MillisecondsSince(start);
    ASSERT_TRUE(late.get());
    EXPECT_EQ(m_module->Read(kRfOpen.size(), milliseconds(1000)), kRfOpen);
    ASSERT_TRUE(m_module->Write(kShortAnswer));
    ASSERT_EQ(UartReceive(buffer.data(), 100), 7);
    EXPECT_EQ(Prefix(buffer, 7), kShortAnswer);
    EXPECT_EQ(log.BytesOf(UART_EVENT_STALE), kDataAnswer);
    // The send waited for a quiet line: the late answer, then the inter-byte time-out.
    EXPECT_GE(waited, 15 + InterByteTimeoutMs(57600) - 1);
    EXPECT_LT(waited, 15 + InterByteTimeoutMs(57600) + 300);

    // After an answered command the next send does not wait.
    const auto again = Clock::now();
    ASSERT_EQ(UartSend(kRfOpen.data(), kRfOpen.size()), UART_OK);
    // About 40.7 ms, below one inter-byte time-out, so a send that still waited for a quiet line
    // would fail here. The previous receive got its answer, which ends the need for that wait.
    EXPECT_LT(MillisecondsSince(again), InterByteTimeoutMs(57600) - 10);
}

// The receive that follows a send waits for the answer's first byte: a module may answer well
// after the host's fixed pause (a card write, a SAM APDU, a USB adapter's latency timer).
struct AnswerWaitCase {
    const char* name;
    const char* setting;   // [line] answer_timeout_ms, or nullptr for the default (300 ms)
    int answer_after_ms;   // when the module starts its answer, from the end of the send
    bool answered;         // whether the receive after the send gets it
    double least_wait_ms;  // the receive's shortest and longest plausible duration
    double most_wait_ms;
};

void PrintTo(const AnswerWaitCase& c, std::ostream* out) {
    *out << c.name;
}

class AnswerWait : public UartTest, public ::testing::WithParamInterface<AnswerWaitCase> {};

TEST_P(AnswerWait, ReceiveAfterASendWaitsUpToTheBoundAndAPollDoesNot) {
    const AnswerWaitCase& c = GetParam();
    if (c.setting != nullptr) {
        WriteSettingsFile(std::string("[line]\nanswer_timeout_ms=") + c.setting + "\n");
    }
    Open();
    ASSERT_EQ(UartSend(kGetDvcInfo.data(), kGetDvcInfo.size()), UART_OK);
    // Reading the command first makes sure it has left before the answer's delay begins to count.
    EXPECT_EQ(m_module->Read(kGetDvcInfo.size(), milliseconds(1000)), kGetDvcInfo);
    auto answer = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(milliseconds(c.answer_after_ms));
        return m_module->Write(kDataAnswer);
    });
    Bytes buffer = Canary(100);
    const auto start = Clock::now();
    const int32_t stored = UartReceive(buffer.data(), 100);
    const double waited = MillisecondsSince(start);
    // The lower bounds lie 1 ms under the delay or the bound being tested: an answer after 30 ms
    // must take at least 29, and a bound of 100 at least 99.
    EXPECT_GE(waited, c.least_wait_ms);
    EXPECT_LT(waited, c.most_wait_ms);
    if (c.answered) {
        ASSERT_EQ(stored, 11) << UartLastErrorText();
        EXPECT_EQ(Prefix(buffer, 11), kDataAnswer);
    } else {
        EXPECT_EQ(stored, 0);
        EXPECT_EQ(buffer, Canary(100));
    }
    ASSERT_TRUE(answer.get());

    // Every other receive, such as the card search's poll, finds nothing and is back at once.
    if (c.answered) {
        // Polled only in the answered cases: in the others the late answer has been written by
        // now, and this receive would find it.
        const auto poll = Clock::now();
        EXPECT_EQ(UartReceive(buffer.data(), 100), 0);
        EXPECT_LT(MillisecondsSince(poll), 20.0);
    }
}

// The names become part of the test names through the function at the end, so they must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bounds, AnswerWait,
    ::testing::Values(AnswerWaitCase{"prompt_answer", nullptr, 0, true, 0, 200},
                      AnswerWaitCase{"answer_after_30_ms", nullptr, 30, true, 29, 250},
                      AnswerWaitCase{"answer_after_150_ms", nullptr, 150, true, 149, 400},
                      AnswerWaitCase{"bound_100_answer_after_300_ms", "100", 300, false, 99, 290},
                      AnswerWaitCase{"bound_0_is_no_wait", "0", 100, false, 0, 50}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(UartTest, AnswerWaitSettingThatIsNotAWholeNumberOfMillisecondsRefusesTheOpen) {
    // 60001 is one past the largest accepted value, and the last text does not fit in 64 bits, so
    // it must be refused and not wrap to a small number.
    for (const char* value : {"abc", "-5", "1e3", "100ms", "60001", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        WriteSettingsFile(std::string("[line]\nanswer_timeout_ms=") + value + "\n");
        ExpectOpenFails(1, "57600,n,8,1", UART_ERROR_SETTINGS);
        EXPECT_NE(std::string(UartLastErrorText()).find("answer_timeout_ms"), std::string::npos)
            << UartLastErrorText();
    }
    // The limit itself is accepted, as are blanks around the equals sign and a comment after the
    // value.
    WriteSettingsFile("[line]\nanswer_timeout_ms = 60000 ; the longest\n");
    Open();
}

struct WireCase {
    const char* settings;
    std::size_t bytes;
    double wire_ms;  // bytes x 10 bits / rate
};

void PrintTo(const WireCase& c, std::ostream* out) {
    *out << c.settings;
}

class WireTime : public UartTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireTime, SendReturnsNoEarlierThanTheBytesTakeOnTheLine) {
    const WireCase& c = GetParam();
    Open(c.settings);
    Bytes bytes(c.bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast wraps after 255, so the 288-byte case sends every byte value, control
        // characters included, and the read at the end shows that the line passes them unchanged.
        bytes[i] = static_cast<uint8_t>(i);
    }
    const auto start = Clock::now();
    ASSERT_EQ(UartSend(bytes.data(), static_cast<uint32_t>(bytes.size())), UART_OK);
    const double elapsed = MillisecondsSince(start);
    // A pseudo-terminal passes bytes on without pacing them to the rate, so the send must do the
    // waiting itself: 96 bytes x 10 bits / 9600 is 100 ms.
    EXPECT_GE(elapsed, c.wire_ms);
    EXPECT_LT(elapsed, c.wire_ms + 300);
    EXPECT_EQ(m_module->Read(bytes.size(), milliseconds(1000)), bytes);
}

INSTANTIATE_TEST_SUITE_P(Rates, WireTime,
                         ::testing::Values(WireCase{"9600,n,8,1", 96, 100.0},
                                           WireCase{"1200,n,8,1", 15, 125.0},
                                           WireCase{"115200,n,8,1", 288, 25.0}));

TEST_F(UartTest, DebugHookSeesEveryByteWithItsTimeAndCanBeTurnedOff) {
    HookLog log;
    UartSetDebugHook(&HookLog::Record, &log);
    Open();
    ASSERT_EQ(UartSend(kRfOpen.data(), kRfOpen.size()), UART_OK);
    EXPECT_EQ(m_module->Read(kRfOpen.size(), milliseconds(1000)), kRfOpen);
    ASSERT_TRUE(m_module->Write(kShortAnswer));
    Bytes buffer = Canary(100);
    ASSERT_EQ(UartReceive(buffer.data(), 100), 7);
    // Closed before the log is examined, so that the closing event is in it as the last entry.
    ASSERT_EQ(UartClose(m_handle), UART_OK);
    m_handle = -1;

    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.front().event, UART_EVENT_OPENED);
    const std::string device = m_module->device();
    EXPECT_EQ(log.entries.front().bytes, Bytes(device.begin(), device.end()));
    EXPECT_EQ(log.entries.back().event, UART_EVENT_CLOSED);
    EXPECT_EQ(log.BytesOf(UART_EVENT_SENT), kRfOpen);
    EXPECT_EQ(log.BytesOf(UART_EVENT_RECEIVED), kShortAnswer);
    double previous = 0;
    double sent_at = -1;
    double received_at = -1;
    for (const HookLog::Entry& entry : log.entries) {
        EXPECT_GE(entry.seconds, previous);
        previous = entry.seconds;
        // Keeps the time of the first sent entry, while received_at below ends up with the last
        // received one, as either transfer may be reported in several pieces.
        if (entry.event == UART_EVENT_SENT && sent_at < 0) {
            sent_at = entry.seconds;
        }
        if (entry.event == UART_EVENT_RECEIVED) {
            received_at = entry.seconds;
        }
    }
    EXPECT_LT(sent_at, received_at);
    EXPECT_LT(received_at, 5.0);

    UartSetDebugHook(nullptr, nullptr);
    // The count is taken after the hook is removed, so an open or send that still reported
    // anything would raise it.
    const std::size_t seen = log.entries.size();
    Open();
    ASSERT_EQ(UartSend(kRfOpen.data(), kRfOpen.size()), UART_OK);
    EXPECT_EQ(log.entries.size(), seen);
}

TEST_F(UartTest, CallsWithoutAPortOrAPointerFailAndWriteNothing) {
    Bytes buffer = Canary(100);
    EXPECT_EQ(UartReceive(buffer.data(), 100), UART_ERROR_NOT_OPEN);
    EXPECT_EQ(UartSend(kGetDvcInfo.data(), kGetDvcInfo.size()), UART_ERROR_NOT_OPEN);
    EXPECT_EQ(UartLastError(), UART_ERROR_NOT_OPEN);
    EXPECT_EQ(buffer, Canary(100));

    Open();
    ASSERT_TRUE(m_module->Write(kShortAnswer));
    // The answer has to be waiting already, or the two calls below would have nothing to take and
    // would prove nothing.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(UartReceive(nullptr, 100), UART_ERROR_ARGUMENT);
    // A maximum of 0 is a valid request that stores nothing, whereas a null buffer with room
    // claimed for 100 bytes is an error.
    EXPECT_EQ(UartReceive(buffer.data(), 0), 0);
    EXPECT_EQ(buffer, Canary(100));
    // Neither call took the waiting answer.
    ASSERT_EQ(UartReceive(buffer.data(), 100), 7);
    EXPECT_EQ(Prefix(buffer, 7), kShortAnswer);
    EXPECT_EQ(UartSend(nullptr, 7), UART_ERROR_ARGUMENT);
    // Nothing arrives within 50 ms, so the refused sends put no byte on the line.
    EXPECT_EQ(m_module->Read(1, milliseconds(50)), Bytes{});
}

}  // namespace
