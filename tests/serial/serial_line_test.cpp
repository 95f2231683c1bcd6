// The serial line on its own: opening (failures, exclusive use, links), receiving a frame
// against its first-byte deadline, settling, dropping input. The test plays the module at the
// master side of a pseudo-terminal.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "line_fixture.h"
#include "varnok_uart.h"

namespace {

using std::chrono::milliseconds;
using Step = ModuleScript::Step;

// Answers as the module sends them: STX, LEN (big-endian), status 00 00, data, BCC, ETX.
const Bytes kShortAnswer = {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03};
const Bytes kDataAnswer = {0x02, 0x00, 0x06, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x08, 0x03};
const Bytes kGetDvcInfo = {0x02, 0x00, 0x02, 0x31, 0x11, 0x20, 0x03};

// 4 characters of 10 bits at the rate, plus 50 ms.
double InterByteMs(double rate) {
    return 4 * 10 * 1000.0 / rate + 50.0;
}

Bytes Prefix(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

std::filesystem::path MakeTempFolder() {
    char folder[] = "/tmp/varnok-line-test-XXXXXX";
    return mkdtemp(folder) != nullptr ? std::filesystem::path(folder) : std::filesystem::path();
}

// ---- opening -------------------------------------------------------------------------------

struct OpenFailureCase {
    const char* name;
    const char* path;  // nullptr: the pseudo-terminal
    uint32_t rate;
    LineError error;
    const char* reason;  // after "<path>: "
};

void PrintTo(const OpenFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenFailure : public LineTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailure, GivesTheCauseAndTheDeviceWithTheReasonAndLeavesTheDeviceAlone) {
    const OpenFailureCase& c = GetParam();
    const std::string path = c.path != nullptr ? c.path : m_module->device();
    LineError error = LineError::kNone;
    std::string reason;
    const auto line =
        SerialLine::Open(path.c_str(), c.rate, &error, &reason, &LineLog::Record, &m_log);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(reason, path + ": " + c.reason);
    EXPECT_TRUE(m_log.entries.empty()) << "a refused open shows nothing to the hook";
    // The pseudo-terminal keeps a new terminal's settings.
    EXPECT_TRUE(m_module->LineSettings().c_lflag & ICANON);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, OpenFailure,
    ::testing::Values(OpenFailureCase{"missing", "/dev/varnok-no-such-device", 57600,
                                      LineError::kNoDevice, "No such file or directory"},
                      OpenFailureCase{"missing_folder", "/nonexistent-folder/ttyS0", 57600,
                                      LineError::kNoDevice, "No such file or directory"},
                      OpenFailureCase{"not_a_terminal", "/dev/null", 57600, LineError::kNoDevice,
                                      "not a terminal device"},
                      OpenFailureCase{"folder", "/tmp", 57600, LineError::kNoDevice,
                                      "Is a directory"},
                      // Opening /dev/ptmx makes a new pseudo-terminal: its master is no line.
                      OpenFailureCase{"pty_master", "/dev/ptmx", 57600, LineError::kNoDevice,
                                      "a pseudo-terminal master, not a line (its slave "
                                      "/dev/pts/N is one)"},
                      OpenFailureCase{"rate_not_taken", nullptr, 12345, LineError::kSettings,
                                      "rate 12345 bit/s is not supported"},
                      OpenFailureCase{"rate_zero", nullptr, 0, LineError::kSettings,
                                      "rate 0 bit/s is not supported"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LineTest, DeviceWithoutPermissionIsAnAccessError) {
    // Tests run as root, whom file modes do not stop; a child without privileges tries.
    ASSERT_EQ(chmod(m_module->device().c_str(), 0600), 0);
    int to_parent[2];
    ASSERT_EQ(pipe(to_parent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(to_parent[0]);
        char report[512] = "";
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            std::snprintf(report, sizeof report, "setuid failed");
        } else {
            LineError error = LineError::kNone;
            std::string reason;
            const auto line = SerialLine::Open(m_module->device().c_str(), 57600, &error, &reason);
            std::snprintf(report, sizeof report, "%d|%s", line == nullptr ? int(error) : -1,
                          reason.c_str());
        }
        (void)!write(to_parent[1], report, std::strlen(report));
        _exit(0);
    }
    close(to_parent[1]);
    std::string report;
    char chunk[512];
    for (ssize_t n; (n = read(to_parent[0], chunk, sizeof chunk)) > 0;) {
        report.append(chunk, static_cast<std::size_t>(n));
    }
    close(to_parent[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(report, std::to_string(int(LineError::kAccess)) + "|" + m_module->device() +
                          ": Permission denied");
}

// A terminal that is the program's own (here the controlling terminal of a child, which is also
// its standard input) is refused by its path and through /dev/tty, and keeps its settings.
TEST_F(LineTest, ProgramsOwnTerminalIsRefusedAndLeftAsItWas) {
    int to_parent[2];
    ASSERT_EQ(pipe(to_parent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(to_parent[0]);
        std::string report;
        // A session of its own, whose first terminal opened becomes its controlling one.
        const int own = setsid() >= 0 ? open(m_module->device().c_str(), O_RDWR) : -1;
        if (own < 0 || dup2(own, 0) < 0) {
            report = "no controlling terminal";
        } else {
            for (const std::string& path : {m_module->device(), std::string("/dev/tty")}) {
                LineError error = LineError::kNone;
                std::string reason;
                const auto line = SerialLine::Open(path.c_str(), 57600, &error, &reason);
                report += (line == nullptr ? std::to_string(int(error)) : std::string("opened")) +
                          "|" + reason + "\n";
            }
        }
        (void)!write(to_parent[1], report.data(), report.size());
        _exit(0);
    }
    close(to_parent[1]);
    std::string report;
    char chunk[512];
    for (ssize_t n; (n = read(to_parent[0], chunk, sizeof chunk)) > 0;) {
        report.append(chunk, static_cast<std::size_t>(n));
    }
    close(to_parent[0]);
    waitpid(child, nullptr, 0);
    const std::string refused = std::to_string(int(LineError::kNoDevice)) + "|";
    EXPECT_EQ(report, refused + m_module->device() +
                          ": this program's own terminal, not a module's line\n" + refused +
                          "/dev/tty: the controlling terminal (/dev/tty), not a module's line\n");
    EXPECT_TRUE(m_module->LineSettings().c_lflag & ICANON);
}

// Closing puts back the settings the device had, whatever the line set in between.
TEST_F(LineTest, CloseLeavesTheDeviceAsItWasFound) {
    const termios before = m_module->LineSettings();
    ASSERT_TRUE(before.c_lflag & ICANON);
    Open(115200);
    termios raw = m_module->LineSettings();
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_EQ(cfgetospeed(&raw), B115200);
    ASSERT_EQ(m_line->SetRate(9600), LineError::kNone) << m_line->ErrorText();
    raw = m_module->LineSettings();
    EXPECT_EQ(cfgetospeed(&raw), B9600);
    EXPECT_EQ(cfgetispeed(&raw), B9600);
    EXPECT_EQ(m_line->rate(), 9600u);
    EXPECT_EQ(m_line->SetRate(14400), LineError::kSettings);
    EXPECT_EQ(m_line->rate(), 9600u);

    EXPECT_EQ(m_line->Close(), LineError::kNone) << m_line->ErrorText();
    const termios after = m_module->LineSettings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    // Closed once: the destructor does nothing more, and the device opens again.
    m_line.reset();
    Open(57600);
}

TEST_F(LineTest, SecondOpenOfTheDeviceOrALinkToItIsBusyUntilTheFirstIsClosed) {
    const std::filesystem::path folder = MakeTempFolder();
    ASSERT_FALSE(folder.empty());
    // As /dev/serial/by-id names are: a symbolic link to the device.
    const std::string link = (folder / "usb-VARNOK_Reader_0001-if00-port0").string();
    ASSERT_EQ(symlink(m_module->device().c_str(), link.c_str()), 0);
    const std::string device = m_module->device();
    const auto open = [](const std::string& path, LineError* error, std::string* reason) {
        return SerialLine::Open(path.c_str(), 115200, error, reason);
    };

    LineError error = LineError::kNone;
    std::string reason;
    auto first = open(link, &error, &reason);
    ASSERT_NE(first, nullptr) << reason;
    EXPECT_STREQ(first->path(), link.c_str());
    for (const std::string& path : {device, link}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(open(path, &error, &reason), nullptr);
        EXPECT_EQ(error, LineError::kBusy);
        EXPECT_EQ(reason, path + ": device busy: in use by another program");
    }
    // The refused opens did not disturb the line that is open.
    ASSERT_EQ(first->Write(kGetDvcInfo), LineError::kNone) << first->ErrorText();
    EXPECT_EQ(m_module->Read(kGetDvcInfo.size(), milliseconds(1000)), kGetDvcInfo);

    first.reset();
    auto second = open(device, &error, &reason);
    ASSERT_NE(second, nullptr) << reason;
    EXPECT_EQ(open(link, &error, &reason), nullptr);
    EXPECT_EQ(error, LineError::kBusy);
    second.reset();
    EXPECT_NE(open(link, &error, &reason), nullptr) << reason;

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The Uart* facade takes its device through a line: the same lock, the same refusal.
TEST_F(LineTest, FacadePortAndLineOfTheSameDeviceKeepEachOtherOut) {
    const std::filesystem::path folder = MakeTempFolder();
    ASSERT_FALSE(folder.empty());
    const std::string link = (folder / "by-id-link").string();
    ASSERT_EQ(symlink(m_module->device().c_str(), link.c_str()), 0);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);  // no settings file
    setenv("VARNOK_COM1", link.c_str(), 1);

    const int32_t handle = UartOpen(1, "57600,n,8,1");
    ASSERT_GE(handle, 0) << UartLastErrorText();
    LineError error = LineError::kNone;
    EXPECT_EQ(SerialLine::Open(m_module->device().c_str(), 57600, &error, nullptr), nullptr);
    EXPECT_EQ(error, LineError::kBusy);
    ASSERT_EQ(UartClose(handle), UART_OK);

    Open();
    EXPECT_EQ(UartOpen(1, "57600,n,8,1"), -1);
    EXPECT_EQ(UartLastError(), UART_ERROR_BUSY);
    EXPECT_EQ(std::string(UartLastErrorText()), link + ": device busy: in use by another program");
    m_line.reset();
    const int32_t again = UartOpen(1, "57600,n,8,1");
    EXPECT_GE(again, 0) << UartLastErrorText();
    UartClose(again);

    unsetenv("VARNOK_COM1");
    unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// ---- receiving a frame ---------------------------------------------------------------------

constexpr int kPast = -1;
constexpr int kNoLimit = -2;

struct ReceiveCase {
    const char* name;
    Bytes waiting;              // on the line before the call
    std::vector<Step> arrives;  // written during the call, from its start
    int deadline_ms;            // first-byte deadline from the call's start, or kPast, kNoLimit
    std::size_t buffer_size;
    LineError error;
    std::size_t frame_length;
    std::size_t stored;  // the first bytes of `frame`
    Bytes frame;
    std::size_t noise;
    double least_ms;  // the call's shortest and longest plausible duration
    double most_ms;
    Bytes next;  // what the call after it gets (empty: no frame)
};

void PrintTo(const ReceiveCase& c, std::ostream* out) {
    *out << c.name;
}

class ReceiveFrame : public LineTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveFrame, StoresOnlyAWholeFrameWithinItsDeadlineAndTimeouts) {
    const ReceiveCase& c = GetParam();
    Open(9600);
    ASSERT_TRUE(m_module->Write(c.waiting));
    Bytes buffer = LineCanary(c.buffer_size + 8);
    ModuleScript script(*m_module, c.arrives);
    const auto start = LineClock::now();
    LineClock::time_point deadline = LineClock::time_point::max();
    if (c.deadline_ms == kPast) {
        deadline = start - milliseconds(1);
    } else if (c.deadline_ms != kNoLimit) {
        deadline = start + milliseconds(c.deadline_ms);
    }
    const FrameRead read = m_line->ReceiveFrame(std::span(buffer.data(), c.buffer_size), deadline);
    const double took = MsSince(start);
    script.Join();

    EXPECT_EQ(read.error, c.error) << m_line->ErrorText();
    EXPECT_EQ(read.frame_length, c.frame_length);
    EXPECT_EQ(read.stored, c.stored);
    EXPECT_EQ(read.noise, c.noise);
    EXPECT_EQ(m_log.BytesOf(LineEvent::kNoise).size(), c.noise);
    EXPECT_GE(took, c.least_ms);
    EXPECT_LT(took, c.most_ms);
    EXPECT_EQ(Prefix(buffer, c.stored), Prefix(c.frame, c.stored));
    EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(c.stored), buffer.end()),
              LineCanary(buffer.size() - c.stored))
        << "nothing written past the stored part";

    // What stays on the line is the next frame, whole, and nothing of this one.
    Bytes next = LineCanary(300);
    const auto next_deadline =
        c.next.empty() ? LineClock::now() : LineClock::now() + milliseconds(1000);
    const FrameRead after = m_line->ReceiveFrame(next, next_deadline);
    if (c.next.empty()) {
        EXPECT_EQ(after.error, LineError::kTimeout);
        EXPECT_EQ(next, LineCanary(300));
    } else {
        ASSERT_EQ(after.error, LineError::kNone) << m_line->ErrorText();
        EXPECT_EQ(Prefix(next, after.stored), c.next);
        EXPECT_EQ(after.noise, 0u);
    }
}

const double kIb9600 = InterByteMs(9600);  // 54.2 ms
// The documented allowance of a begun frame: its wire time and this, and pauses up to this.
constexpr double kFrameAllowanceMs = 300;

// A frame whose STX and LEN come at once and the rest a byte every 200 ms: each byte inside the
// frame allowance, the whole (1.6 s) far beyond the frame time-out (11.5 ms + 300 ms from the
// STX).
std::vector<Step> Trickle(const Bytes& frame) {
    std::vector<Step> steps = {{0, Prefix(frame, 3)}};
    for (std::size_t i = 3; i < frame.size(); ++i) {
        steps.push_back({static_cast<int>(200 * (i - 2)), {frame[i]}});
    }
    return steps;
}

// A whole frame whose sender stalls for 200 ms after its status bytes, as a loaded machine
// stalls the emulator's thread.
std::vector<Step> Stalled(const Bytes& frame) {
    return {{0, Prefix(frame, 5)}, {200, Bytes(frame.begin() + 5, frame.end())}};
}

// Durations are windows around what the call should take (arrivals are timed from just before
// the call's start); "next" is what stays on the line.
// clang-format off
const ReceiveCase kReceiveCases[] = {
    // name, waiting, arriving, deadline, buffer, error, frame length, stored, of frame, noise,
    // least ms, most ms, next
    {"nothing_deadline_past", {}, {}, kPast, 100,
     LineError::kTimeout, 0, 0, {}, 0, 0, 40, {}},
    {"nothing_until_the_deadline", {}, {}, 150, 100,
     LineError::kTimeout, 0, 0, {}, 0, 149, 450, {}},
    {"frame_waiting", kShortAnswer, {}, kPast, 100,
     LineError::kNone, 7, 7, kShortAnswer, 0, 0, 100, {}},
    {"frame_after_100_ms", {}, {{100, kDataAnswer}}, 500, 100,
     LineError::kNone, 11, 11, kDataAnswer, 0, 90, 400, {}},
    {"frame_after_the_deadline_stays", {}, {{300, kDataAnswer}}, 100, 100,
     LineError::kTimeout, 0, 0, {}, 0, 99, 290, kDataAnswer},
    {"no_limit", {}, {{100, kDataAnswer}}, kNoLimit, 100,
     LineError::kNone, 11, 11, kDataAnswer, 0, 90, 400, {}},
    {"frames_together_one_by_one", Join({kShortAnswer, kDataAnswer}), {}, kPast, 100,
     LineError::kNone, 7, 7, kShortAnswer, 0, 0, 100, kDataAnswer},
    {"noise_then_frame", Join({{0xFF, 0x55, 0x00, 0x03}, kShortAnswer}), {}, kPast, 100,
     LineError::kNone, 7, 7, kShortAnswer, 4, 0, 100, {}},
    // The deadline is for the first byte: noise and a pause end the call, the frame stays.
    {"noise_then_a_pause_ends_the_wait", {0xFF, 0x55}, {{150, kShortAnswer}}, 500, 100,
     LineError::kTimeout, 0, 0, {}, 2, kIb9600 - 1, 140, kShortAnswer},
    {"noise_arriving_before_the_deadline", {}, {{100, {0xFF, 0x55}}, {120, kShortAnswer}}, 500,
     100, LineError::kNone, 7, 7, kShortAnswer, 2, 110, 400, {}},
    {"noise_only_deadline_past", {0xAA, 0xBB}, {}, kPast, 100,
     LineError::kTimeout, 0, 0, {}, 2, kIb9600 - 1, kIb9600 + 300, {}},
    {"too_long_rest_dropped", Join({kDataAnswer, kShortAnswer}), {}, kPast, 5,
     LineError::kTooLong, 11, 5, kDataAnswer, 0, 0, 100, kShortAnswer},
    {"exact_fit", kDataAnswer, {}, kPast, 11,
     LineError::kNone, 11, 11, kDataAnswer, 0, 0, 100, {}},
    {"empty_buffer", Join({kShortAnswer, kDataAnswer}), {}, kPast, 0,
     LineError::kTooLong, 7, 0, kShortAnswer, 0, 0, 100, kDataAnswer},
    {"cut_off_after_stx", {0x02}, {}, kPast, 100,
     LineError::kCutOff, 0, 0, {}, 0, kFrameAllowanceMs - 1, kFrameAllowanceMs + 300, {}},
    {"cut_off_status_in", {0x02, 0x00, 0x06, 0x00, 0x00, 0x12}, {}, kPast, 100,
     LineError::kCutOff, 11, 0, {}, 0, kFrameAllowanceMs - 1, kFrameAllowanceMs + 300, {}},
    {"cut_off_by_the_frame_timeout", {}, Trickle(kDataAnswer), 500, 100,
     LineError::kCutOff, 11, 0, {}, 0, kFrameAllowanceMs, kFrameAllowanceMs + 300, {}},
    {"whole_after_a_stall_inside", {}, Stalled(kDataAnswer), 500, 100,
     LineError::kNone, 11, 11, kDataAnswer, 0, 190, 500, {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveFrame, ::testing::ValuesIn(kReceiveCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LineTest, CutOffFrameIsShownToTheHookWithItsBytes) {
    Open(115200);
    const Bytes part = {0x02, 0x00, 0x06, 0x00, 0x00, 0x12};
    ASSERT_TRUE(m_module->Write(part));
    Bytes buffer = LineCanary(100);
    EXPECT_EQ(m_line->ReceiveFrame(buffer, LineClock::now()).error, LineError::kCutOff);
    EXPECT_EQ(m_log.BytesOf(LineEvent::kCutOff), part);
    EXPECT_EQ(m_log.BytesOf(LineEvent::kReceived), part);
    EXPECT_EQ(std::string(m_line->ErrorText()),
              m_module->device() + ": frame cut off after 6 of 11 bytes");
}

// ---- settling ------------------------------------------------------------------------------

struct SettleCase {
    const char* name;
    Bytes waiting;
    std::vector<Step> arrives;
    int quiet_ms;
    int give_up_ms;  // from the call's start; kPast
    int least_frames;
    int most_frames;
    double least_ms;
    double most_ms;
};

void PrintTo(const SettleCase& c, std::ostream* out) {
    *out << c.name;
}

class Settle : public LineTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(Settle, DropsWhatArrivesUntilQuietOrGivingUpAndCountsTheFrames) {
    const SettleCase& c = GetParam();
    Open(57600);
    ASSERT_TRUE(m_module->Write(c.waiting));
    ModuleScript script(*m_module, c.arrives);
    const auto start = LineClock::now();
    const auto give_up =
        c.give_up_ms == kPast ? start - milliseconds(1) : start + milliseconds(c.give_up_ms);
    int frames = -1;
    EXPECT_EQ(m_line->Settle(milliseconds(c.quiet_ms), give_up, &frames), LineError::kNone)
        << m_line->ErrorText();
    const double took = MsSince(start);
    EXPECT_GE(frames, c.least_frames);
    EXPECT_LE(frames, c.most_frames);
    EXPECT_GE(took, c.least_ms);
    EXPECT_LT(took, c.most_ms);
    EXPECT_EQ(m_log.BytesOf(LineEvent::kStale), m_log.BytesOf(LineEvent::kReceived));
    EXPECT_EQ(m_log.CountOf(LineEvent::kNoise), 0);
}

std::vector<Step> FrameEvery(int interval_ms, int until_ms) {
    std::vector<Step> steps;
    for (int at = 0; at <= until_ms; at += interval_ms) {
        steps.push_back({at, kShortAnswer});
    }
    return steps;
}

// clang-format off
const SettleCase kSettleCases[] = {
    // name, waiting, arriving, quiet ms, give up ms, frames from/to, least ms, most ms
    {"quiet_line", {}, {}, 100, 2000, 0, 0, 99, 400},
    {"frames_then_quiet", {}, {{0, kShortAnswer}, {20, kDataAnswer}, {40, kShortAnswer}},
     100, 2000, 3, 3, 130, 450},
    {"noise_and_a_cut_frame_are_no_frames",
     Join({{0xFF, 0x00}, kShortAnswer, Prefix(kDataAnswer, 6)}), {}, 60, 2000, 1, 1, 59, 400},
    {"gives_up_while_frames_keep_coming", {}, FrameEvery(20, 900), 100, 300, 3, 16, 299, 650},
    {"give_up_past_takes_what_is_there", Join({kShortAnswer, kDataAnswer}), {}, 100, kPast,
     2, 2, 0, 50},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, Settle, ::testing::ValuesIn(kSettleCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- dropping input ------------------------------------------------------------------------

TEST_F(LineTest, DropInputDiscardsWhatArrivedWithOrWithoutAHook) {
    Open();
    for (const bool hooked : {true, false}) {
        SCOPED_TRACE(hooked ? "hook" : "no hook");
        m_line->SetHook(hooked ? &LineLog::Record : nullptr, &m_log);
        m_log.entries.clear();
        const Bytes late = Join({kShortAnswer, {0x7E}});
        ASSERT_TRUE(m_module->Write(late));
        std::this_thread::sleep_for(milliseconds(30));
        EXPECT_EQ(m_line->DropInput(), LineError::kNone);
        EXPECT_EQ(m_log.BytesOf(LineEvent::kStale), hooked ? late : Bytes{});
        Bytes buffer = LineCanary(100);
        EXPECT_EQ(m_line->ReceiveFrame(buffer, LineClock::now()).error, LineError::kTimeout);
        EXPECT_EQ(buffer, LineCanary(100));
    }
}

}  // namespace
