// The emulator on a real pseudo-terminal, with a minimal raw termios client, and the varnok-sim
// program itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "sim_test_util.h"

namespace {

using namespace simtest;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using varnok::sim::Fault;
using varnok::sim::PtyServer;
using varnok::sim::ServerOptions;

// A frame is 02, a two-byte length with the high byte first, that many data bytes, a check byte
// and 03. The check is the XOR of the data: here 31 ^ 11 = 20. The whole frame is 2 + 5 = 7 bytes,
// a count the timing and lost-byte tests rely on.
const Bytes kGetDvcInfo = H("02 00 02 31 11 20 03");
// Length 0x22 is 34 data bytes, so the frame is 39 bytes long. The data begin with the status 00
// 00, and the 0F counts the 15 bytes that follow it.
const Bytes kDefaultInfo =
    H("02 00 22 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 0F "
      "56 41 52 4E 4F 4B 2D 53 49 4D 20 56 31 2E 30 26 03");
const Bytes kRfOpen = H("02 00 02 31 90 A1 03");
const Bytes kOk = H("02 00 02 00 00 00 03");

// The host's end: raw 8N1, no flow control, non-blocking.
class Port {
public:
    ~Port() { Close(); }

    // Closes any earlier descriptor first, so one Port can open the path again after a hang-up.
    // SetSpeed also flushes, so whatever was waiting in the terminal is gone when this returns; a
    // test that looks for leftovers has to call open() itself.
    bool Open(const std::string& path, speed_t speed) {
        Close();
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd_ >= 0 && SetSpeed(speed);
    }
    bool SetSpeed(speed_t speed) {
        termios t{};
        if (tcgetattr(fd_, &t) != 0) {
            return false;
        }
        // Raw mode matters because frames are binary: in the usual mode a received 03 is the
        // interrupt character, 11 and 13 are flow control, and input is held back until a line
        // ends.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~CRTSCTS;
        // The two speed calls only change the local struct; nothing reaches the terminal before
        // tcsetattr. The flush after it drops bytes queued in either direction under the old rate.
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        return tcsetattr(fd_, TCSANOW, &t) == 0 && tcflush(fd_, TCIOFLUSH) == 0;
    }
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            // Marks the port closed, so a second Close, or the destructor after one, does not
            // close a descriptor number that may since belong to something else.
            fd_ = -1;
        }
    }
    bool Send(const Bytes& bytes) {
        // Drops input left over from an earlier exchange, so what is read next can be taken as the
        // answer to this command.
        tcflush(fd_, TCIFLUSH);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                return false;
            }
            // A write may take only part of the bytes, and an interrupted one or a full queue
            // counts as no progress and is tried again. Other errors, such as that of a hung-up
            // terminal, end the send with false.
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        return true;
    }
    // Reads until a whole frame has come (from its STX, by its LEN), `limit` has passed, or the
    // line hung up. Returns every byte read.
    Bytes ReadFrame(std::chrono::milliseconds limit, bool* hung_up = nullptr) {
        return Read(limit, true, hung_up);
    }
    // Everything that comes within `window`.
    Bytes ReadFor(std::chrono::milliseconds window) { return Read(window, false, nullptr); }
    // Returns whatever came within a second, be it whole, partial or empty, and does not look at
    // Send's result. Callers therefore compare the complete frame.
    Bytes Exchange(const Bytes& command) {
        Send(command);
        return ReadFrame(std::chrono::milliseconds(1000));
    }
    int fd() const { return fd_; }

private:
    // Bytes before the first 02 are skipped, so leading noise does not upset the length. Without
    // an 02, `at` equals the size and the first test fails. Neither the check byte nor the closing
    // 03 is verified; that is left to the caller's comparison.
    static bool Complete(const Bytes& in) {
        const auto stx = std::find(in.begin(), in.end(), 0x02);
        const std::size_t at = static_cast<std::size_t>(stx - in.begin());
        if (in.size() < at + 3) {
            return false;
        }
        const std::size_t length = (std::size_t{in[at + 1]} << 8) | in[at + 2];
        // The 5 are the 02, two length bytes, the check byte and the 03. For the plain OK answer
        // the length is 2, so 7 bytes from the 02 on make it whole.
        return in.size() >= at + length + 5;
    }

    // Shared by both kinds of read: with `until_frame` it stops at the first whole frame, without
    // it the full window is waited out. A hang-up ends both early, and the bytes gathered up to
    // then are still returned.
    Bytes Read(std::chrono::milliseconds limit, bool until_frame, bool* hung_up) {
        Bytes in;
        const auto end = Clock::now() + limit;
        while (!(until_frame && Complete(in))) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            // The time left is worked out anew on each pass and cut to whole milliseconds, so less
            // than 1 ms left counts as none. poll thus never gets a negative timeout, which would
            // mean waiting for ever.
            if (left.count() <= 0) {
                break;
            }
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an interrupted poll just goes round again, and the clock check above
            // ends the loop. A hang-up makes poll return a positive count too, so it is found by
            // the read below.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            std::uint8_t buffer[512];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                in.insert(in.end(), buffer, buffer + n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Reached on end of file or on an error other than "nothing there yet" or
                // "interrupted", which is how a terminal whose master has gone shows itself. The
                // flag is only ever set to true here, so a caller that reuses it must reset it.
                if (hung_up != nullptr) {
                    *hung_up = true;
                }
                break;
            }
        }
        return in;
    }

    int fd_ = -1;
};

// Each test gets a fresh fixture. Members are destroyed in reverse order, so the port closes
// before the server goes away.
class Terminal : public ::testing::Test {
protected:
    // The server is built here rather than with the fixture, so a test can fill in its options
    // first. A failed ASSERT leaves only this helper: the test is marked as failed but goes on to
    // its next line.
    void Serve(ServerOptions options = {}) {
        server_ = std::make_unique<PtyServer>(std::move(options));
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
    }
    std::unique_ptr<PtyServer> server_;
    Port port_;
};

TEST_F(Terminal, AnswersArriveAndCommandsAreRecorded) {
    Serve();
    ASSERT_TRUE(port_.Open(server_->DevicePath(), B57600));
    EXPECT_EQ(Show(port_.Exchange(kGetDvcInfo)), Show(kDefaultInfo));
    EXPECT_EQ(Show(port_.Exchange(H("02 00 04 32 24 00 00 16 03"))),
              Show(H("02 00 0C 00 00 1A 04 A1 B2 C3 D4 03 00 04 08 15 03")));
    const auto frames = server_->ReceivedFrames();
    // Both answers have been read in full by now, so both commands must be on record, in the order
    // in which they were sent.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Show(frames[0].bytes), Show(kGetDvcInfo));
    server_->ClearReceivedFrames();
    EXPECT_TRUE(server_->ReceivedFrames().empty());
}

TEST_F(Terminal, AnswerHasBegunWithinTheDriversFixedWait) {
    // The driver waits 10 ms after sending, then takes whatever has arrived.
    Serve();
    ASSERT_TRUE(port_.Open(server_->DevicePath(), B57600));
    std::vector<double> first_byte;
    for (int i = 0; i < 7; ++i) {
        const auto sent = Clock::now();
        port_.Send(kGetDvcInfo);
        pollfd p{port_.fd(), POLLIN, 0};
        // poll reports the first byte without reading it, so the time taken is that to the start
        // of the answer, not to its end.
        ASSERT_EQ(poll(&p, 1, 1000), 1);
        first_byte.push_back(Ms(Clock::now() - sent).count());
        // Takes the rest of the answer out of the way; otherwise its remaining bytes could pass
        // for the first byte of the next round.
        port_.ReadFrame(std::chrono::milliseconds(1000));
    }
    // Due 2.4 ms after the send (7 bytes in, 1 ms, 1 byte out): never earlier, and the terminal
    // adds nothing of its own (the best of seven, so that a busy machine does not decide it).
    EXPECT_GT(*std::min_element(first_byte.begin(), first_byte.end()), 2.0);
    // At 57600 a byte of ten bits takes 0.174 ms: 7 of them make 1.22 ms, plus 1 ms, plus one byte
    // out is 2.39 ms. The limit of 5 ms is half of the driver's wait.
    EXPECT_LT(*std::min_element(first_byte.begin(), first_byte.end()), 5.0);
}

TEST_F(Terminal, PacingAt9600TakesTheWireTime) {
    ServerOptions options;
    // The emulator's rate and the port's must agree, as the mismatch test shows, so both are set
    // to 9600.
    options.engine.line_rate = 9600;
    Serve(options);
    ASSERT_TRUE(port_.Open(server_->DevicePath(), B9600));
    // Five bytes shown as hex with a space after each make 15 characters, so only the header and
    // the status 00 00 are compared. This exchange comes before the timed ones and is not measured
    // itself.
    ASSERT_EQ(Show(port_.Exchange(H("02 00 05 32 22 00 00 11 01 03"))).substr(0, 15),
              "02 00 1F 00 00 ");
    struct Case {
        const char* what;
        Bytes command;
        std::size_t answer_size;
    };
    const Case cases[] = {
        // 263 bytes in, 9 out: 272 bytes of 1.0417 ms, plus 1 ms: 284 ms.
        {"255-byte APDU", Command(0x32, 0x26, Cat(H("11 00 A4 04 00 FA"), Bytes(250, 0x41))), 9},
        // 13 bytes in, 265 out: 278 bytes, plus 1 ms: 291 ms.
        {"256-byte answer", Command(0x32, 0x26, H("11 00 84 00 00 00")), 265},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ten bits go over the wire for each byte: a start bit, eight data bits and a stop bit.
        // For the first case that is (263 + 9) * 10 / 9600 * 1000 + 1 = 284.3 ms. The 10.0 keeps
        // the division out of integer arithmetic.
        const double floor_ms = (c.command.size() + c.answer_size) * 10.0 / 9600 * 1000 + 1;
        const auto sent = Clock::now();
        port_.Send(c.command);
        const Bytes answer = port_.ReadFrame(std::chrono::milliseconds(2000));
        const double took = Ms(Clock::now() - sent).count();
        EXPECT_EQ(answer.size(), c.answer_size);
        // The lower bound is the real claim, that the answer is not complete before the wire could
        // have carried it. The upper one leaves 150 ms for a busy machine, yet still fails if the
        // bytes were paced at half the rate.
        EXPECT_GT(took, floor_ms - 5);
        EXPECT_LT(took, floor_ms + 150);
    }
}

TEST_F(Terminal, RateMismatchGivesNoUsableAnswer) {
    Serve();
    ASSERT_TRUE(port_.Open(server_->DevicePath(), B9600));
    port_.Send(kGetDvcInfo);
    // Silence can only be shown by waiting out the whole window. A good answer at 57600 would be
    // through in about 10 ms, so 300 ms is ample.
    EXPECT_TRUE(port_.ReadFor(std::chrono::milliseconds(300)).empty());
    // The command did reach the server, which counted its 7 bytes as lost instead of acting on
    // them. Once the port's speed is right, the same open terminal works without a restart.
    EXPECT_GE(server_->Module().lost_bytes, kGetDvcInfo.size());
    ASSERT_TRUE(port_.SetSpeed(B57600));
    EXPECT_EQ(Show(port_.Exchange(kGetDvcInfo)), Show(kDefaultInfo));
}

TEST_F(Terminal, SetBaudAnswersAtTheOldRateAndIsForgottenAtRestart) {
    Serve();
    ASSERT_TRUE(port_.Open(server_->DevicePath(), B57600));
    // The port is still at 57600 when this answer is read, which proves that the OK goes out
    // before the new rate applies. The check is 30 ^ 01 ^ 04 = 35.
    EXPECT_EQ(Show(port_.Exchange(H("02 00 03 30 01 04 35 03"))), Show(kOk));
    EXPECT_EQ(server_->LineRate(), 115200u);
    // The host has not followed to 115200 yet, so the same command that succeeds three lines on
    // gets no answer here.
    port_.Send(kRfOpen);
    EXPECT_TRUE(port_.ReadFor(std::chrono::milliseconds(200)).empty());
    ASSERT_TRUE(port_.SetSpeed(B115200));
    EXPECT_EQ(Show(port_.Exchange(kRfOpen)), Show(kOk));
    // The port stays open across the restart. Only its speed has to go back to 57600 before the
    // next command is answered.
    server_->Restart();
    EXPECT_EQ(server_->LineRate(), 57600u);
    ASSERT_TRUE(port_.SetSpeed(B57600));
    EXPECT_EQ(Show(port_.Exchange(kRfOpen)), Show(kOk));
}

TEST_F(Terminal, HangUpThenTheSamePathOpensAFreshTerminal) {
    Serve();
    const std::string first_terminal = server_->TerminalPath();
    ASSERT_TRUE(port_.Open(server_->DevicePath(), B57600));
    Fault cut;
    cut.kind = Fault::Kind::kCutOff;
    cut.amount = 5;
    Fault hang_up;
    hang_up.kind = Fault::Kind::kHangUp;
    // Two faults are set before a single command, and both act on it: the answer is cut after 5
    // bytes, then the terminal hangs up.
    server_->SetFault(cut);
    server_->SetFault(hang_up);
    port_.Send(kGetDvcInfo);
    bool hung_up = false;
    // The 5 bytes that arrive already announce a length of 0x22, so the frame is not complete and
    // the read goes on until it meets the hang-up. That the bytes are still returned shows the
    // hang-up does not swallow what was sent before it.
    const Bytes partial = port_.ReadFrame(std::chrono::milliseconds(2000), &hung_up);
    EXPECT_TRUE(hung_up);
    EXPECT_EQ(Show(partial), Show(H("02 00 22 00 00")));
    EXPECT_EQ(server_->HangUps(), 1);
    // The path the host opens stays the same while the terminal behind it is replaced. The next
    // exchange also shows that both faults are used up.
    EXPECT_NE(server_->TerminalPath(), first_terminal);

    // The host's next open of the same path works.
    ASSERT_TRUE(port_.Open(server_->DevicePath(), B57600));
    EXPECT_EQ(Show(port_.Exchange(kGetDvcInfo)), Show(kDefaultInfo));

    // And a hang-up on request, between commands.
    server_->HangUp();
    // ReadFrame never clears the flag, so without this the true from the first hang-up would let
    // the check below pass on its own.
    hung_up = false;
    port_.ReadFrame(std::chrono::milliseconds(2000), &hung_up);
    EXPECT_TRUE(hung_up);
    ASSERT_TRUE(port_.Open(server_->DevicePath(), B57600));
    EXPECT_EQ(Show(port_.Exchange(kRfOpen)), Show(kOk));
    EXPECT_EQ(server_->HangUps(), 2);
}

TEST_F(Terminal, HangUpFaultOnTheFirstCommandHangsUpAtOnce) {
    // Nothing has been written on the terminal before: there is no earlier answer to wait for.
    Serve();
    ASSERT_TRUE(port_.Open(server_->DevicePath(), B57600));
    Fault hang_up;
    hang_up.kind = Fault::Kind::kHangUp;
    server_->SetFault(hang_up);
    const auto sent = Clock::now();
    port_.Send(kGetDvcInfo);
    bool hung_up = false;
    EXPECT_TRUE(port_.ReadFrame(std::chrono::milliseconds(2000), &hung_up).empty());
    EXPECT_TRUE(hung_up);
    // The read allows 2000 ms, so it alone would not notice a hang-up that came only after a long
    // wait; this bound does.
    EXPECT_LT(Ms(Clock::now() - sent).count(), 1000.0);
    EXPECT_EQ(server_->HangUps(), 1);
}

// User and system time of the whole process, all threads included, so the work of a server running
// inside the test counts. For example, 1 s and 250000 us give 1250 ms.
double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

TEST_F(Terminal, HostClosingAndReopeningNeitherEndsNorSpinsTheServer) {
    Serve();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(port_.Open(server_->DevicePath(), B57600));
        EXPECT_EQ(Show(port_.Exchange(kRfOpen)), Show(kOk)) << round;
        port_.Close();
        // Nobody has the terminal open now: the master reads EIO.
        const double cpu_before = CpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // A loop spinning on the read error would burn close to the full 400 ms of the sleep; a
        // server that waits uses next to nothing. The bound of 100 ms lies well between the two.
        EXPECT_LT(CpuMs() - cpu_before, 100.0) << "busy while no host is there";
    }
}

TEST_F(Terminal, AnswerDueWhileNoHostListensIsNotLeftForTheNextOne) {
    Serve();
    ASSERT_TRUE(port_.Open(server_->DevicePath(), B57600));
    Fault late;
    late.kind = Fault::Kind::kLateAnswer;
    late.amount = 150;
    server_->SetFault(late);
    port_.Send(kGetDvcInfo);
    // Gives the server time to take in the command before the host goes away. The answer, made
    // late by 150, then falls due during the 300 ms sleep, while the terminal is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port_.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Opened without flushing: nothing is waiting.
    const int fd = open(server_->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::uint8_t byte;
    // -1 with EAGAIN means an open terminal with nothing to read. A leftover answer would give 1
    // here.
    EXPECT_EQ(read(fd, &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(fd);
}

TEST_F(Terminal, CardArrivingDuringASearchIsAnsweredLate) {
    Serve();
    // The emulator starts with a card in the field, so it has to be taken away before a search can
    // be kept waiting.
    ASSERT_TRUE(server_->RemoveCard());
    ASSERT_TRUE(port_.Open(server_->DevicePath(), B57600));
    const auto sent = Clock::now();
    // The other tests send this command with 00 00 at the end and are answered at once, card or no
    // card. With 07 D0 the answer is held back while no card is there.
    port_.Send(H("02 00 04 32 24 07 D0 C1 03"));
    EXPECT_TRUE(port_.ReadFor(std::chrono::milliseconds(50)).empty());
    ASSERT_TRUE(server_->PlaceCardAfter(std::chrono::milliseconds(300),
                                        varnok::sim::TypeACard(H("1A 2B 3C 4D"))));
    const Bytes answer = port_.ReadFrame(std::chrono::milliseconds(2000));
    const double took = Ms(Clock::now() - sent).count();
    EXPECT_EQ(Show(answer),
              Show(H("02 00 11 00 00 0A 04 1A 2B 3C 4D 08 00 04 20 05 78 80 70 02 ED 03")));
    // The card comes 300 ms after the 50 ms of silence, so about 350 ms after the send. The bound
    // of 340 leaves a little slack and still rules out an answer given before the card arrived.
    EXPECT_GT(took, 340.0);
    EXPECT_LT(took, 700.0);
    EXPECT_EQ(Show(server_->FieldCard()->uid), Show(H("1A 2B 3C 4D")));
}

TEST_F(Terminal, RandomHangUpsAreServedCountedAndLogged) {
    // Every command gets a hang-up or an error status, drawn at random. The host reopens after
    // each hang-up; what it saw is what the server counted and logged, command by command.
    std::mutex log_mutex;
    std::vector<std::string> log;
    ServerOptions options;
    options.log = [&](std::string_view line) {
        std::lock_guard lock(log_mutex);
        log.emplace_back(line);
    };
    varnok::sim::RandomFaultText text;
    // With "1" each command draws a fault, so a plain answer would fail the test. The seed is
    // fixed, but the checks that both kinds occurred depend on it: another seed, list of kinds or
    // number of commands could leave one of them undrawn.
    text.spec = "1";
    text.kinds = "hangup,status";
    text.seed = "4";
    options.engine.random_faults = *varnok::sim::ParseRandomFaults(text);
    Serve(options);
    ASSERT_TRUE(port_.Open(server_->DevicePath(), B57600));
    const int commands = 24;
    std::vector<std::string> expected;
    int hang_ups = 0;
    int statuses = 0;
    // Counts from 1 because the log numbers its commands that way, and `i` goes into the expected
    // lines.
    for (int i = 1; i <= commands; ++i) {
        port_.Send(kGetDvcInfo);
        bool hung_up = false;
        const Bytes answer = port_.ReadFrame(std::chrono::milliseconds(2000), &hung_up);
        if (hung_up) {
            EXPECT_TRUE(answer.empty()) << i;
            ++hang_ups;
            // Built from what the host saw, yet it must match the server's log text to the letter,
            // spacing included. A change to the log's wording has to be made here as well.
            expected.push_back("random   hangup on command " + std::to_string(i) + ": " +
                               Show(kGetDvcInfo));
            ASSERT_TRUE(port_.Open(server_->DevicePath(), B57600));
        } else {
            EXPECT_EQ(Show(answer), Show(H("02 00 02 EF 00 EF 03"))) << i;
            ++statuses;
            expected.push_back("random   status:EF00 on command " + std::to_string(i) + ": " +
                               Show(kGetDvcInfo));
        }
    }
    EXPECT_GT(hang_ups, 0);
    EXPECT_GT(statuses, 0);
    EXPECT_EQ(server_->HangUps(), hang_ups);
    const varnok::sim::ModuleState module = server_->Module();
    // Each command drew exactly one of the two kinds, so the hang-ups and the statuses together
    // must come to 24. The counters below are indexed by the number of the fault's kind.
    EXPECT_EQ(module.random_fault_commands, static_cast<std::uint64_t>(commands));
    EXPECT_EQ(module.random_faults[static_cast<std::size_t>(Fault::Kind::kHangUp)],
              static_cast<std::uint64_t>(hang_ups));
    EXPECT_EQ(module.random_faults[static_cast<std::size_t>(Fault::Kind::kErrorStatus)],
              static_cast<std::uint64_t>(statuses));
    std::vector<std::string> random_lines;
    {
        // Other log lines are passed over; only those starting with "random" are compared, so the
        // order, number and text of the faults all have to agree.
        std::lock_guard lock(log_mutex);
        std::copy_if(log.begin(), log.end(), std::back_inserter(random_lines),
                     [](const std::string& line) { return line.starts_with("random"); });
    }
    EXPECT_EQ(random_lines, expected);
}

TEST_F(Terminal, StartRefusesToReplaceAnOrdinaryFile) {
    // mkdtemp writes the final name over the X's, so this must be an array of its own and not a
    // pointer to a literal.
    char folder[] = "/tmp/varnok-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/com1";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    ServerOptions options;
    options.link_path = path;
    PtyServer server(options);
    std::string error;
    EXPECT_FALSE(server.Start(&error));
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos);
    struct stat info {};
    // lstat does not follow links, so it would show a link put in the file's place; stat would
    // report the link's target instead.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The file has to go first, as rmdir removes only an empty folder.
    unlink(path.c_str());
    rmdir(folder);
}

// ---- The program ------------------------------------------------------------------------------

// varnok-sim run as a child process with pipes on its standard input and output (and standard
// error, when asked; it must then write little, as nobody reads it but ErrorLine).
class Program {
public:
    explicit Program(std::vector<std::string> args, bool capture_errors = false) {
        int in[2];
        int out[2];
        // Stays at -1 when errors are not captured. The destructor then has nothing to close, and
        // the child writes to the test's own standard error.
        int err[2] = {-1, -1};
        if (pipe(in) != 0 || pipe(out) != 0 || (capture_errors && pipe(err) != 0)) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (capture_errors) {
                dup2(err[1], 2);
                close(err[0]);
            }
            // The child drops the parent's ends. If it kept the writing end of its own input, it
            // would never see end of file there.
            close(in[1]);
            close(out[0]);
            // The pointers lead into the strings of `args`, which live until execv. By convention
            // the first entry is the program itself, and the list must end with a null pointer.
            std::vector<char*> argv{const_cast<char*>(VARNOK_SIM_PROGRAM)};
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(VARNOK_SIM_PROGRAM, argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and buffered output
            // copied from the test process, which exit would run and print a second time.
            _exit(127);
        }
        // The parent lets go of the child's ends. While it held out[1], All would not see end of
        // file even after the program had ended.
        close(in[0]);
        close(out[1]);
        if (capture_errors) {
            close(err[1]);
        }
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    ~Program() {
        // Cleans up after a test that left early on a failed ASSERT. After a successful Stop the
        // pid is -1, so a number the system may have given to another process is not signalled.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(stdin_);
        close(stdout_);
        if (stderr_ >= 0) {
            close(stderr_);
        }
    }
    void Say(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // One line of its standard output, or "" after 3 s.
    std::string Line() { return LineOf(stdout_); }
    // The same of its standard error.
    std::string ErrorLine() { return LineOf(stderr_); }
    static std::string LineOf(int fd) {
        std::string line;
        char c;
        while (true) {
            pollfd p{fd, POLLIN, 0};
            // Reads one byte at a time so that nothing past the newline is taken from the next
            // call. A timeout or end of file returns what has come so far, so "" can also mean an
            // empty line or a closed pipe. The 3 s start anew with each byte.
            if (poll(&p, 1, 3000) <= 0 || read(fd, &c, 1) != 1 || c == '\n') {
                return line;
            }
            line += c;
        }
    }
    // All of its standard output until it closes it (at most 3 s).
    std::string All() {
        std::string text;
        char buffer[4096];
        for (;;) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0) {
                return text;
            }
            const ssize_t n = read(stdout_, buffer, sizeof buffer);
            if (n <= 0) {
                return text;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Sends `signal` (0: none) and returns the exit status once it has ended, or -1.
    int Stop(int signal) {
        // Signal 0 delivers nothing, so Stop(0) waits for a program that is expected to end by
        // itself. The loop below allows 300 times 10 ms, about 3 s.
        kill(pid_, signal);
        int status = 0;
        for (int i = 0; i < 300; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Death by a signal also gives -1. A test expecting 0 after SIGTERM therefore
                // requires the program to handle the signal and exit normally.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
};

TEST(ProgramRun, ServesAtTheLinkTakesConsoleCommandsAndRemovesTheLink) {
    char folder[] = "/tmp/varnok-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/com1";
    Program sim({"--link", link, "--version-text", "BENCH-1", "--card", "none"});
    // The program prints the link's path once it serves there. Waiting for that line keeps the
    // open below from coming too early.
    ASSERT_EQ(sim.Line(), link);

    Port port;
    ASSERT_TRUE(port.Open(link, B57600));
    EXPECT_EQ(Show(port.Exchange(kGetDvcInfo)),
              Show(H("02 00 1A 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 07 "
                     "42 45 4E 43 48 2D 31 5C 03")));
    EXPECT_EQ(Show(port.Exchange(H("02 00 04 32 24 00 00 16 03"))),
              Show(H("02 00 02 E2 01 E3 03")));

    sim.Say("place typea 1A2B3C4D");
    // The reply is read before the next exchange, so the card is known to be in place when the
    // search is sent.
    EXPECT_EQ(sim.Line(), "placed typea UID 1A 2B 3C 4D");
    EXPECT_EQ(Show(port.Exchange(H("02 00 04 32 24 00 00 16 03"))),
              Show(H("02 00 11 00 00 0A 04 1A 2B 3C 4D 08 00 04 20 05 78 80 70 02 ED 03")));

    sim.Say("fault status:6A82");
    EXPECT_EQ(sim.Line(), "fault set for the next command");
    // The fault holds for one command only: the first gets the chosen status, with check 6A ^ 82 =
    // E8, and the same command then succeeds.
    EXPECT_EQ(Show(port.Exchange(kRfOpen)), Show(H("02 00 02 6A 82 E8 03")));
    EXPECT_EQ(Show(port.Exchange(kRfOpen)), Show(kOk));

    sim.Say("frobnicate");
    EXPECT_EQ(sim.Line().rfind("error: ", 0), 0u);

    port.Close();
    // The link may only be looked for after the program has ended, since removing it is part of
    // its orderly exit.
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    struct stat info {};
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "the link is still there";
    rmdir(folder);
}

// What the host gets back for `commands` GetDvcInfo commands: whole answers at once, cut-off
// ones after a wait that outlasts them many times over.
std::vector<std::string> GetDvcInfoAnswers(const std::string& link, int commands) {
    Port port;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(port.Open(link, B57600));
    std::vector<std::string> answers;
    for (int i = 0; i < commands; ++i) {
        port.Send(kGetDvcInfo);
        answers.push_back(Show(port.ReadFrame(std::chrono::milliseconds(500))));
    }
    return answers;
}

TEST(ProgramRun, RandomFaultsRepeatWithTheSeedPrintedAtStart) {
    char folder[] = "/tmp/varnok-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/com1";
    const std::vector<std::string> args = {"--link",
                                           link,
                                           "--no-pacing",
                                           "--random-faults",
                                           "0.6",
                                           "--random-kinds",
                                           "cut,noise,bcc,status"};
    const int commands = 12;
    std::string seed;
    std::vector<std::string> first;
    {
        Program sim(args, true);
        ASSERT_EQ(sim.Line(), link);
        for (std::string line = sim.ErrorLine(); !line.empty() && seed.empty();
             line = sim.ErrorLine()) {
            const std::size_t at = line.find("(--seed ");
            if (at != std::string::npos) {
                // "(--seed " is 8 characters long, so the number starts at `at + 8` and runs to
                // the next space. In "(--seed 42 x" the space is 2 characters further on, which
                // yields "42".
                seed = line.substr(at + 8, line.find(' ', at + 8) - at - 8);
            }
        }
        ASSERT_FALSE(seed.empty()) << "no seed printed";
        first = GetDvcInfoAnswers(link, commands);
        // Every kind here changes the answer's bytes: the faulted answers are the ones that
        // differ, and "status" counts as many.
        const int faulted =
            static_cast<int>(std::count_if(first.begin(), first.end(), [](const std::string& a) {
                return a != Show(kDefaultInfo);
            }));
        // The first run must hold both faulted and plain answers; otherwise the comparison with
        // the second run would say little about which commands are hit.
        EXPECT_GT(faulted, 0);
        EXPECT_LT(faulted, commands);
        sim.Say("status");
        std::string counts;
        // The console answers "status" with several lines, so they are read until the one with the
        // count turns up or no more come.
        for (std::string line = sim.Line(); !line.empty(); line = sim.Line()) {
            if (line.starts_with("injected: ")) {
                counts = line;
                break;
            }
        }
        EXPECT_EQ(counts.rfind("injected: " + std::to_string(faulted) + " commands; ", 0), 0u)
            << counts;
        // The first program must be gone before the second one serves at the same link.
        EXPECT_EQ(sim.Stop(SIGTERM), 0);
    }
    std::vector<std::string> again_args = args;
    // The arguments are the same but for the seed, so equal answers, byte for byte, show that the
    // printed seed fixes both which commands are hit and how.
    again_args.insert(again_args.end(), {"--seed", seed});
    Program again(again_args, true);
    ASSERT_EQ(again.Line(), link) << again.ErrorLine();
    EXPECT_EQ(GetDvcInfoAnswers(link, commands), first);
    EXPECT_EQ(again.Stop(SIGTERM), 0);
    rmdir(folder);
}

TEST(ProgramRun, HelpAndBadArguments) {
    {
        Program help({"--help"});
        const std::string text = help.All();
        for (const char* word : {"--link",
                                 "--rate",
                                 "--no-pacing",
                                 "--processing",
                                 "--power-on",
                                 "--version-text",
                                 "--card",
                                 "--sam1",
                                 "--sam2",
                                 "--fault",
                                 "--random-faults SPEC",
                                 "--random-kinds",
                                 "--seed N",
                                 "--random-late-min",
                                 "--random-late-max",
                                 "--random-noise-max",
                                 "--random-status",
                                 "--verbose",
                                 "place",
                                 "remove",
                                 "arrive",
                                 "hangup",
                                 "random SPEC",
                                 "random off",
                                 "A1 B2 C3 D4"}) {
            EXPECT_NE(text.find(word), std::string::npos) << word;
        }
        // No signal is sent: the program must end by itself after printing its help, with status
        // 0.
        EXPECT_EQ(help.Stop(0), 0);
    }
    char folder[] = "/tmp/varnok-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/com1";
    // Only the first entry names its type, which fixes the element type for the braced lists after
    // it. The cases cover missing options and values, malformed or out-of-range numbers, unknown
    // or repeated kinds, and options that need or exclude another, such as --seed without
    // --random-faults.
    for (std::vector<std::string> args :
         {std::vector<std::string>{},
          {"--link", link, "--rate", "12345"},
          {"--link", link, "--card", "mifare1k:0102"},
          {"--link", link, "--fault", "late"},
          {"--link"},
          {"--link", link, "--random-faults", "1.5"},
          {"--link", link, "--random-faults", "-0.1"},
          {"--link", link, "--random-faults", "often"},
          {"--link", link, "--random-faults", ""},
          {"--link", link, "--random-faults", "wobble=0.1"},
          {"--link", link, "--random-faults", "late=0.1,late=0.2"},
          {"--link", link, "--random-faults", "late=0.1", "--random-kinds", "late"},
          {"--link", link, "--random-faults", "0.1", "--random-kinds", "late,wobble"},
          {"--link", link, "--random-faults", "0.1", "--seed", "x"},
          {"--link", link, "--random-faults", "0.1", "--seed", "-5"},
          {"--link", link, "--random-faults", "0.1", "--random-late-max", "0"},
          {"--link", link, "--random-faults", "0.1", "--random-late-min", "1500"},
          {"--link", link, "--random-faults", "0.1", "--random-noise-max", "5000"},
          {"--link", link, "--random-faults", "0.1", "--random-status", "EF"},
          {"--link", link, "--seed", "5"},
          {"--link", link, "--random-faults"}}) {
        Program bad(args, true);
        EXPECT_EQ(bad.ErrorLine().rfind("varnok-sim: ", 0), 0u) << args.size();
        // Status 2 without any signal: the program refuses and ends by itself, instead of starting
        // to serve with a bad option ignored.
        EXPECT_EQ(bad.Stop(0), 2);
    }
    struct stat info {};
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "a refused run made its link";
    rmdir(folder);
}

}  // namespace
