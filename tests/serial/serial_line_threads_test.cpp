// Serial lines and threads: several lines at once, each on its own thread; Cancel from another
// thread and from a signal handler; the other end hanging up during a call.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>

#include <pthread.h>

#include "line_fixture.h"

namespace {

using std::chrono::milliseconds;

// ---- several lines at once -----------------------------------------------------------------

// Frames that carry the line's number and the round, so a byte that crossed over shows.
Bytes CommandOf(int line, int round) {
    const uint8_t body[] = {0x31, 0x11, static_cast<uint8_t>(line), static_cast<uint8_t>(round)};
    Bytes frame = {0x02, 0x00, 0x04};
    uint8_t bcc = 0;
    for (uint8_t byte : body) {
        frame.push_back(byte);
        bcc ^= byte;
    }
    frame.push_back(bcc);
    frame.push_back(0x03);
    return frame;
}

Bytes AnswerOf(int line, int round) {
    // Answers of different lengths per line: status 00 00, then line + 1 bytes.
    Bytes frame = {0x02, 0x00, static_cast<uint8_t>(2 + line + 1), 0x00, 0x00};
    for (int i = 0; i <= line; ++i) {
        frame.push_back(static_cast<uint8_t>(0x40 * line + round));
    }
    uint8_t bcc = 0;
    // Index 3 is the first status byte, so the check byte covers status and payload but not the
    // start byte or the length.
    for (std::size_t i = 3; i < frame.size(); ++i) {
        bcc ^= frame[i];
    }
    frame.push_back(bcc);
    frame.push_back(0x03);
    return frame;
}

// Members are destroyed in reverse order, so the line goes before the module end and the log it
// refers to. The vectors and the string need no lock: each is written by one thread only, and the
// test reads them after both threads are joined.
struct Lane {
    LineLog log;  // before the line: its hook still sees kClosed
    ModuleEnd module;
    std::unique_ptr<SerialLine> line;
    std::vector<Bytes> commands_seen;  // by the module end
    std::vector<Bytes> answers_got;    // by the line
    std::string failure;
};

class ManyLines : public ::testing::TestWithParam<int> {};

TEST_P(ManyLines, EachLineCarriesOnlyItsOwnBytesWhileAllRunAtOnce) {
    const int count = GetParam();
    constexpr int kRounds = 25;
    // Indexed by line number, so a test parameter above 4 needs more rates here.
    constexpr uint32_t kRates[] = {115200, 57600, 230400, 38400};
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < count; ++i) {
        // Each lane lives on the heap because the hook keeps the address of its log and the
        // threads keep a reference to the lane; moving the pointer into the vector leaves those
        // addresses valid.
        auto lane = std::make_unique<Lane>();
        ASSERT_TRUE(lane->module.ok());
        LineError error = LineError::kNone;
        std::string reason;
        lane->line = SerialLine::Open(lane->module.device().c_str(), kRates[i], &error, &reason,
                                      &LineLog::Record, &lane->log);
        ASSERT_NE(lane->line, nullptr) << reason;
        lanes.push_back(std::move(lane));
    }

    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // The reference names the heap object, not the loop's variable, so it stays good in the
        // threads after this iteration. The index is captured by value because it changes.
        Lane& lane = *lanes[static_cast<std::size_t>(i)];
        // The module: reads each command and answers it.
        threads.emplace_back([&lane, i] {
            for (int round = 0; round < kRounds; ++round) {
                Bytes command = lane.module.Read(9, milliseconds(3000));
                if (command.empty()) {
                    break;  // the host gave up
                }
                lane.commands_seen.push_back(std::move(command));
                lane.module.Write(AnswerOf(i, round));
            }
        });
        // The host of this line.
        threads.emplace_back([&lane, i] {
            for (int round = 0; round < kRounds && lane.failure.empty(); ++round) {
                Bytes answer(300, 0xC5);
                // The module writes only after it has read a whole command, so dropping input
                // before the command is sent cannot lose this round's answer.
                LineError error = lane.line->DropInput();
                if (error == LineError::kNone) {
                    error = lane.line->Write(CommandOf(i, round));
                }
                FrameRead read;
                if (error == LineError::kNone) {
                    read = lane.line->ReceiveFrame(answer, LineClock::now() + milliseconds(3000));
                    error = read.error;
                }
                // The error text is stored here and checked after the join. Once this thread
                // stops, the module's next Read runs out after 3 s and ends the other loop too, so
                // both joins return.
                if (error != LineError::kNone) {
                    lane.failure = lane.line->ErrorText();
                    break;
                }
                answer.resize(read.stored);
                lane.answers_got.push_back(answer);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        const Lane& lane = *lanes[static_cast<std::size_t>(i)];
        EXPECT_EQ(lane.failure, "");
        std::vector<Bytes> commands;
        std::vector<Bytes> answers;
        for (int round = 0; round < kRounds; ++round) {
            commands.push_back(CommandOf(i, round));
            answers.push_back(AnswerOf(i, round));
        }
        EXPECT_EQ(lane.commands_seen, commands);
        EXPECT_EQ(lane.answers_got, answers);
        // Each line's hook saw its own traffic and nothing else.
        EXPECT_EQ(lane.log.BytesOf(LineEvent::kSent), Join(commands));
        EXPECT_EQ(lane.log.BytesOf(LineEvent::kReceived), Join(answers));
        EXPECT_EQ(lane.log.CountOf(LineEvent::kNoise) + lane.log.CountOf(LineEvent::kStale), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyLines, ::testing::Values(2, 4));

// ---- blocking calls: cancelled, or ended by a hang-up --------------------------------------

enum class Call { kReceive, kSettle, kWrite, kWriteBufferFull };

// Runs `call` on the line; each would block for seconds (or for ever) if nothing ended it.
LineError RunBlocking(Call call, SerialLine& line) {
    switch (call) {
        // With no deadline and a silent module, only a cancellation or a hang-up can end this. The
        // fill pattern shows that a call ended that way leaves the caller's buffer untouched.
        case Call::kReceive: {
            Bytes buffer(100, 0xC5);
            const FrameRead read = line.ReceiveFrame(buffer, LineClock::time_point::max());
            EXPECT_EQ(buffer, Bytes(100, 0xC5));
            return read.error;
        }
        case Call::kSettle:
            return line.Settle(std::chrono::seconds(10), LineClock::time_point::max(), nullptr);
        case Call::kWrite:
            // 600 bytes at 1200 bit/s are 5 s on the line; the terminal takes them at once.
            return line.Write(Bytes(600, 0x55));
        case Call::kWriteBufferFull:
            // More than the terminal holds while nobody reads the other end.
            return line.Write(Bytes(512 * 1024, 0x55));
    }
    // Reached only for a value outside the enumeration; kNone then fails the callers, which expect
    // kCancelled or kHangUp.
    return LineError::kNone;
}

// Hangs the module end up if the test has not finished by then, so a call that fails to return
// makes the test fail instead of hang.
class Watchdog {
public:
    explicit Watchdog(ModuleEnd& module)
        : m_thread([this, &module] {
              std::unique_lock<std::mutex> lock(m_mutex);
              // The predicate is checked before waiting, so a test that finishes before this
              // thread gets here is not missed. Four seconds lie above the 1500 ms the test
              // allows, so a hang-up from here always shows as a failure.
              if (!m_done_signal.wait_for(lock, std::chrono::seconds(4),
                                          [this] { return m_done; })) {
                  module.HangUp();
              }
          }) {}
    ~Watchdog() {
        {
            // Setting the flag under the mutex keeps the wake-up from falling between the thread's
            // check of the flag and its wait.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_done_signal.notify_all();
        // After the join the thread can no longer touch the module end or the members about to be
        // destroyed. The module end must therefore outlive this object.
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done_signal;
    bool m_done = false;
    // Declared last because the thread starts in the constructor and uses the three members above
    // at once.
    std::thread m_thread;
};

enum class By { kThread, kSignal };

struct CancelCase {
    const char* name;
    Call call;
    By by;
};

void PrintTo(const CancelCase& c, std::ostream* out) {
    *out << c.name;
}

// Globals, because a signal handler receives nothing but the signal number. The target must be set
// before the signal can arrive, as the handler does not check it for null.
std::atomic<SerialLine*> g_signal_target{nullptr};
std::atomic<bool> g_errno_kept{false};

// EDOM serves as a marker: if it is still there after Cancel, errno was left alone. The saved
// value is put back so that the interrupted code sees its own errno.
void CancelOnSignal(int) {
    const int saved = errno;
    errno = EDOM;
    g_signal_target.load()->Cancel();
    g_errno_kept = errno == EDOM;
    errno = saved;
}

// Takes the parameter through WithParamInterface because LineTest already brings the test base
// class.
class CancelBlocked : public LineTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelBlocked, ReturnsCancelledPromptlyAndTheNextCallRunsNormally) {
    const CancelCase& c = GetParam();
    Open(c.call == Call::kWriteBufferFull ? 230400 : 1200);
    // Zeroed, so sa_flags lacks SA_RESTART and a blocking system call may return with EINTR when
    // the signal arrives.
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &CancelOnSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    g_signal_target = m_line.get();
    g_errno_kept = false;

    // Taken on the thread that will block, so the signal's handler interrupts that very call and
    // not the canceller.
    const pthread_t caller = pthread_self();
    const auto start = LineClock::now();
    LineError result = LineError::kNone;
    double took = 0;
    {
        Watchdog watchdog(*m_module);
        std::thread canceller([&] {
            std::this_thread::sleep_for(milliseconds(200));
            if (c.by == By::kThread) {
                m_line->Cancel();
            } else {
                pthread_kill(caller, SIGUSR1);
            }
        });
        result = RunBlocking(c.call, *m_line);
        // Measured before the join, so waiting for the canceller does not count.
        took = MsSince(start);
        // Joining first ensures the signal was sent before the old handler returns, even if the
        // call ended early. The default action of SIGUSR1 would end the whole test process.
        canceller.join();
    }
    sigaction(SIGUSR1, &previous, nullptr);
    g_signal_target = nullptr;

    EXPECT_EQ(result, LineError::kCancelled) << m_line->ErrorText();
    // The canceller sleeps 200 ms, so 150 leaves some slack. The upper limit lies well below the
    // calls' own ends, such as 5 s for the 600-byte write.
    EXPECT_GE(took, 150.0) << "it was blocked until the cancellation";
    EXPECT_LT(took, 1500.0);
    if (c.by == By::kSignal) {
        EXPECT_TRUE(g_errno_kept) << "Cancel changed errno in the signal handler";
    }
    // The call took the cancellation: the next one runs as usual.
    ASSERT_TRUE(m_module->Write({0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03}));
    Bytes buffer(100, 0xC5);
    // A cancellation still pending would end this call with kCancelled instead of delivering the
    // frame already sent.
    const FrameRead read = m_line->ReceiveFrame(buffer, LineClock::now() + milliseconds(2000));
    EXPECT_EQ(read.error, LineError::kNone) << m_line->ErrorText();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CancelBlocked,
    ::testing::Values(CancelCase{"receive_from_thread", Call::kReceive, By::kThread},
                      CancelCase{"receive_from_signal", Call::kReceive, By::kSignal},
                      CancelCase{"settle_from_thread", Call::kSettle, By::kThread},
                      CancelCase{"settle_from_signal", Call::kSettle, By::kSignal},
                      CancelCase{"write_from_thread", Call::kWrite, By::kThread},
                      CancelCase{"write_from_signal", Call::kWrite, By::kSignal},
                      CancelCase{"write_buffer_full_from_thread", Call::kWriteBufferFull,
                                 By::kThread}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LineTest, CancelBeforeACallEndsThatCallOnlyAndClearCancelDropsIt) {
    Open(1200);
    const Bytes answer = {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03};
    Bytes buffer(100, 0xC5);
    // Works out the deadline when a call is made, not when the table is built, so earlier entries
    // do not use up a later one's time.
    const auto in = [](milliseconds time) { return LineClock::now() + time; };
    const struct {
        const char* name;
        std::function<LineError()> call;
    } calls[] = {
        {"receive", [&] { return m_line->ReceiveFrame(buffer, in(milliseconds(2000))).error; }},
        {"settle",
         [&] { return m_line->Settle(milliseconds(2000), in(milliseconds(3000)), nullptr); }},
        {"write", [&] { return m_line->Write(Bytes(100, 0x55)); }},  // 833 ms on the line
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        m_line->Cancel();
        m_line->Cancel();  // two before a call are one
        EXPECT_EQ(m_line->DropInput(), LineError::kNone) << "does not take the cancellation";
        const auto start = LineClock::now();
        EXPECT_EQ(call.call(), LineError::kCancelled);
        // The shortest of the three would take 833 ms uncancelled (100 bytes of ten bits at 1200
        // bit/s), so finishing within 300 ms shows it was cut short.
        EXPECT_LT(MsSince(start), 300.0);
        EXPECT_EQ(m_module->Read(1, milliseconds(20)), Bytes{}) << "nothing was written";
    }
    // The cancellation was taken: a frame is received as usual.
    ASSERT_TRUE(m_module->Write(answer));
    // Had the second Cancel of the last pass been counted separately, it would end this call.
    ASSERT_EQ(m_line->ReceiveFrame(buffer, in(milliseconds(2000))).error, LineError::kNone);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 7), answer);

    // No call comes between these two, so only ClearCancel can have removed the cancellation
    // before the receive below.
    m_line->Cancel();
    m_line->ClearCancel();
    ASSERT_TRUE(m_module->Write(answer));
    EXPECT_EQ(m_line->ReceiveFrame(buffer, in(milliseconds(2000))).error, LineError::kNone);
}

struct HangUpCase {
    const char* name;
    Call call;
};

void PrintTo(const HangUpCase& c, std::ostream* out) {
    *out << c.name;
}

class HangUpDuring : public LineTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpDuring, EndsTheCallPromptlyAndEveryLaterCallAtOnce) {
    const HangUpCase& c = GetParam();
    Open(c.call == Call::kWriteBufferFull ? 230400 : 1200);
    const auto start = LineClock::now();
    // The hang-up itself ends the blocked call, so the test needs no Watchdog here.
    std::thread module([&] {
        std::this_thread::sleep_for(milliseconds(200));
        m_module->HangUp();
    });
    const LineError result = RunBlocking(c.call, *m_line);
    const double took = MsSince(start);
    module.join();
    EXPECT_EQ(result, LineError::kHangUp) << m_line->ErrorText();
    EXPECT_GE(took, 150.0);
    EXPECT_LT(took, 1500.0);
    EXPECT_GE(m_log.CountOf(LineEvent::kHangUp), 1);
    EXPECT_NE(std::string(m_line->ErrorText()).find("hang-up"), std::string::npos)
        << m_line->ErrorText();

    // One clock runs over all four calls. Receive and Settle alone may each take 2 s, so a total
    // below 200 ms shows that neither waited for its deadline.
    const auto later = LineClock::now();
    Bytes buffer(100, 0xC5);
    EXPECT_EQ(m_line->ReceiveFrame(buffer, LineClock::now() + milliseconds(2000)).error,
              LineError::kHangUp);
    EXPECT_EQ(m_line->Write(Bytes(7, 0x55)), LineError::kHangUp);
    EXPECT_EQ(m_line->Settle(milliseconds(2000), LineClock::now() + milliseconds(2000), nullptr),
              LineError::kHangUp);
    EXPECT_EQ(m_line->DropInput(), LineError::kHangUp);
    EXPECT_LT(MsSince(later), 200.0);
    EXPECT_EQ(buffer, Bytes(100, 0xC5));
}

INSTANTIATE_TEST_SUITE_P(Calls, HangUpDuring,
                         ::testing::Values(HangUpCase{"receive", Call::kReceive},
                                           HangUpCase{"settle", Call::kSettle},
                                           HangUpCase{"write_on_the_line", Call::kWrite},
                                           HangUpCase{"write_buffer_full", Call::kWriteBufferFull}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
