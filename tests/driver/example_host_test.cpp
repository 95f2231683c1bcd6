// The example host end to end over a real pseudo-terminal: it must set the line up raw 8N1 at
// the rate asked for, send the command frame through the shared library, and report the answer.
// The test plays the module on the master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct ExampleCase {
    // Becomes the last part of the test's name, so it must be unique and use only letters, digits
    // and underscores.
    const char* name;
    std::vector<std::string> args;  // before the device: options; after it: the command
    std::string command;
    Bytes frame;   // what the module must receive
    Bytes answer;  // what it sends back (empty: nothing)
    // A termios constant such as B9600, compared directly with what cfgetospeed and cfgetispeed
    // return.
    speed_t speed;
    int exit_status;
    std::string output;  // standard output
};

void PrintTo(const ExampleCase& c, std::ostream* os) {
    *os << c.name;
}

class ExampleHost : public ::testing::TestWithParam<ExampleCase> {
protected:
    // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps the terminal from
    // becoming the test's controlling terminal, and the path is copied because ptsname returns a
    // buffer that a later call may overwrite.
    void SetUp() override {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(grantpt(m_master), 0);
        ASSERT_EQ(unlockpt(m_master), 0);
        m_slave_path = ptsname(m_master);
    }
    // Also runs after a failed assertion, so each resource is checked first. The pid check matters
    // most: kill with -1 would signal every process the test may signal. The waitpid after the
    // kill reaps the child.
    void TearDown() override {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) {
            close(m_output);
        }
        close(m_master);
    }

    // Runs the example as a child with its standard output on a pipe. The arguments are the
    // program, the options, the slave path and the command, for instance -r 115200, the path,
    // version. A failed assertion here returns only from this method, so the caller has to check
    // for it.
    void Start(const ExampleCase& c) {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        std::vector<std::string> args = {VARNOK_EXAMPLE_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(m_slave_path);
        args.push_back(c.command);
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
            // execv wants a null-terminated array of writable pointers; these point into args,
            // which stays unchanged until the call.
            std::vector<char*> argv;
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // inherited from the test process, and 127 then shows up as a wrong exit status.
            _exit(127);
        }
        // While the parent held this write end open, Output would never see end of file.
        close(pipe_fds[1]);
        m_output = pipe_fds[0];
    }

    // Reads what the host sends until `count` bytes came or 5 s passed.
    Bytes ReadFromHost(std::size_t count) {
        Bytes got;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (got.size() < count && Clock::now() < deadline) {
            // The short 50 ms poll lets the loop look at the deadline again even when nothing
            // arrives. A frame may come in several pieces, and one read may bring more than was
            // asked for; the surplus is returned too, so it makes the frame comparison fail.
            pollfd fd = {m_master, POLLIN, 0};
            if (poll(&fd, 1, 50) == 1) {
                std::uint8_t buffer[64];
                const ssize_t n = read(m_master, buffer, sizeof buffer);
                if (n > 0) {
                    got.insert(got.end(), buffer, buffer + n);
                }
            }
        }
        return got;
    }

    // Waits up to 10 s for the host to exit; returns its exit status, or -1.
    int WaitForExit() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (Clock::now() < deadline) {
            // WNOHANG keeps the wait bounded. Once the child is reaped its pid may be reused, so
            // it is cleared to stop TearDown from killing a stranger. After a timeout it stays
            // set, and TearDown ends the child. Death by a signal also gives -1.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Reads to end of file, which comes when the last write end closes, so it belongs after the
    // host's exit. Until then the output has to fit in the pipe's buffer.
    std::string Output() {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = read(m_output, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    // -1 marks a descriptor or child that does not exist yet.
    int m_master = -1;
    int m_output = -1;
    pid_t m_pid = -1;
    std::string m_slave_path;
};

TEST_P(ExampleHost, RunsOneCommandOverTheLine) {
    const ExampleCase& c = GetParam();
    Start(c);
    ASSERT_FALSE(HasFatalFailure());

    // Receiving the whole frame is also the signal that the host has finished setting up the line.
    EXPECT_EQ(ReadFromHost(c.frame.size()), c.frame);

    // The host configured the line before it sent: check what it set.
    const int slave = open(m_slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(slave, &line), 0);
    close(slave);
    EXPECT_EQ(cfgetospeed(&line), c.speed);
    EXPECT_EQ(cfgetispeed(&line), c.speed);
    // CSIZE covers several bits, so the masked value is compared with CS8 rather than tested for
    // being non-zero.
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // ICANON would hold input back until a line end, ECHO would send the answer back to the
    // master, and ISIG would take the closing 03 for ^C.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // IXON would swallow 11 and 13 as flow control, ICRNL would turn 0D into 0A, and ISTRIP would
    // cut A1 down to 21.
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);

    // Sent only after the settings were read back, so a host that is waiting for its answer still
    // has the line open during those checks.
    if (!c.answer.empty()) {
        ASSERT_EQ(write(m_master, c.answer.data(), c.answer.size()),
                  static_cast<ssize_t>(c.answer.size()));
    }
    EXPECT_EQ(WaitForExit(), c.exit_status);
    EXPECT_EQ(Output(), c.output);
}

// Version answer: status 00 00, 16 bytes, length 11, "VARNOK V1.0", BCC, ETX. The skipped bytes
// hold line feed, carriage return, ^C, XON, XOFF and DEL: a raw line passes them through.
const Bytes kVersionAnswer = {0x02, 0x00, 0x1E, 0x00, 0x00, 0x0A, 0x0D, 0x03, 0x11,
                              0x13, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x0B, 'V',  'A',  'R',  'N',  'O',
                              'K',  ' ',  'V',  '1',  '.',  '0',  0x24, 0x03};

// Cases without -r expect 57600 as the host's default rate. A module error such as 6A 82 and a
// missing answer both end in exit status 1 with nothing on standard output; with no answer the
// host must give up by itself within WaitForExit's 10 s. In each frame the byte before 03 is the
// XOR of the data bytes: 31 and 11 give 20.
INSTANTIATE_TEST_SUITE_P(Commands, ExampleHost,
                         ::testing::Values(ExampleCase{"version_at_115200",
                                                       {"-r", "115200"},
                                                       "version",
                                                       {0x02, 0x00, 0x02, 0x31, 0x11, 0x20, 0x03},
                                                       kVersionAnswer,
                                                       B115200,
                                                       0,
                                                       "version: VARNOK V1.0\n"},
                                           ExampleCase{"antenna_on_module_error",
                                                       {},
                                                       "antenna-on",
                                                       {0x02, 0x00, 0x02, 0x31, 0x90, 0xA1, 0x03},
                                                       {0x02, 0x00, 0x02, 0x6A, 0x82, 0xE8, 0x03},
                                                       B57600,
                                                       1,
                                                       ""},
                                           ExampleCase{"beep_no_answer",
                                                       {"-r", "9600"},
                                                       "beep",
                                                       {0x02, 0x00, 0x05, 0x31, 0x13, 0x00, 0x64,
                                                        0x01, 0x47, 0x03},
                                                       {},
                                                       B9600,
                                                       1,
                                                       ""},
                                           ExampleCase{"antenna_off",
                                                       {},
                                                       "antenna-off",
                                                       {0x02, 0x00, 0x02, 0x31, 0x91, 0xA0, 0x03},
                                                       {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03},
                                                       B57600,
                                                       0,
                                                       "antenna-off: ok\n"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
