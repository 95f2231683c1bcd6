// The real varnok program, end to end: each run is a process of its own against the emulator on a
// pseudo-terminal (in-process, its own thread), checked by its exit status, its output and what
// reached the module.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "card_image.h"
#include "hex_text.h"
#include "mifare_access.h"
#include "varnok_sim.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using varnok::cli::CardImage;
using varnok::cli::DumpFormat;
using varnok::hextext::H;
using varnok::hextext::Show;
using Bytes = std::vector<std::uint8_t>;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A running varnok with its standard output and error readable as they come.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& input = "") {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> all = {VARNOK_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, VARNOK_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "spawn";
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
            ADD_FAILURE() << "write";
        }
        close(in[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_fd_);
        close(err_fd_);
    }

    // Reads what is there, for up to `wait`; true when `part` shows up in standard output.
    bool WaitForOutput(const std::string& part, std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!Contains(out_, part) && std::chrono::steady_clock::now() < until) {
            Pump(50);
        }
        return Contains(out_, part);
    }
    void Signal(int signal) { kill(pid_, signal); }
    pid_t pid() const { return pid_; }
    // Waits for the end (up to `wait`, then kills); the exit status, or -1 when killed.
    int Wait(std::chrono::milliseconds wait = 60s) {
        const auto until = std::chrono::steady_clock::now() + wait;
        int status = 0;
        while (true) {
            Pump(20);
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
        }
        pid_ = -1;
        while (Pump(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // True when something was read.
    bool Pump(int timeout_ms) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (poll(fds, 2, timeout_ms) <= 0) {
            return false;
        }
        bool any = false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
                    any = true;
                }
            }
        }
        return any;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
};

struct Outcome {
    int status;
    std::string out, err;
};

Outcome Varnok(const std::vector<std::string>& args, const std::string& input = "") {
    Child child(args, input);
    const int status = child.Wait();
    return {status, child.out(), child.err()};
}

std::string Describe(const Outcome& r) {
    return "exit " + std::to_string(r.status) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("varnok-cli-" + std::to_string(getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        varnok::sim::ServerOptions options;
        options.engine.pacing = false;
        options.link_path = (folder_ / "module").string();
        server_ = std::make_unique<varnok::sim::PtyServer>(options);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        setenv("VARNOK_PORT", server_->DevicePath().c_str(), 1);
    }
    void TearDown() override {
        server_.reset();
        unsetenv("VARNOK_PORT");
        std::filesystem::remove_all(folder_);
    }

    std::string File(const std::string& name) const { return (folder_ / name).string(); }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(File(name), std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The card's memory as the emulator holds it.
    std::string Memory() const {
        const auto card = server_->FieldCard();
        return card ? std::string(card->memory.begin(), card->memory.end()) : std::string();
    }
    Bytes Block(int block) const {
        const auto b = server_->ReadBlock(block);
        return b ? Bytes(b->begin(), b->end()) : Bytes{};
    }
    // Puts the default 1K card back with `changes` (block -> 16 bytes) in its memory.
    void PlaceCard(const std::map<int, Bytes>& changes) {
        varnok::sim::ContactlessCard card = varnok::sim::MifareClassic1K();
        ASSERT_TRUE(server_->PlaceCard(card));
        card = *server_->FieldCard();
        for (const auto& [block, data] : changes) {
            std::copy(data.begin(), data.end(), card.memory.begin() + block * 16);
        }
        ASSERT_TRUE(server_->PlaceCard(card));
    }
    // The command frames the module got, the version requests that bring each run's line in
    // step at its open left out.
    std::size_t FramesReceived() const {
        std::size_t frames = 0;
        for (const auto& f : server_->ReceivedFrames()) {
            frames += Show(f.bytes) == "02 00 02 31 11 20 03" ? 0 : 1;
        }
        return frames;
    }
    // Frames of one Mifare command (type 02): 0x46 authenticate, 0x47 read, 0x48 write, 0x4A
    // value operation, 0x50 set value.
    std::size_t MifareFrames(std::uint8_t code) const {
        std::size_t n = 0;
        for (const auto& f : server_->ReceivedFrames()) {
            n += f.bytes.size() > 4 && f.bytes[3] == 0x02 && f.bytes[4] == code ? 1 : 0;
        }
        return n;
    }
    void Fault(const std::string& text, bool always = false) {
        std::string error;
        auto fault = varnok::sim::ParseFault(text, &error);
        ASSERT_TRUE(fault) << error;
        fault->persistent = always;
        server_->SetFault(*fault);
    }
    // Waits (up to `wait`) until the module has received a command of `type` and `code`: the
    // program is then past its open, with its signal handling in place.
    bool WaitForCommand(std::uint8_t type, std::uint8_t code, std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& f : server_->ReceivedFrames()) {
                if (f.bytes.size() > 4 && f.bytes[3] == type && f.bytes[4] == code) {
                    return true;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::size_t WritesReceived() const {
        std::size_t writes = 0;
        for (const auto& f : server_->ReceivedFrames()) {
            writes += f.bytes.size() > 4 && f.bytes[3] == 0x02 && f.bytes[4] == 0x48 ? 1 : 0;
        }
        return writes;
    }

    std::filesystem::path folder_;
    std::unique_ptr<varnok::sim::PtyServer> server_;
};

// ---- Module and contact slots -------------------------------------------------------------------

TEST_F(ProgramTest, ModuleFunctions) {
    Outcome r = Varnok({"info"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "version: VARNOK-SIM V1.0")) << r.out;

    r = Varnok({"beep", "--time", "250", "--count", "3"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(server_->Module().beep_time, 250);
    EXPECT_EQ(server_->Module().beep_count, 3);

    r = Varnok({"led", "--green"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(server_->Module().leds, 0x80);

    r = Varnok({"rf", "off"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    r = Varnok({"search"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "E2 02")) << r.err;
    ASSERT_EQ(Varnok({"rf", "on"}).status, 0);

    r = Varnok({"--json", "search"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.out,
              "{\"event\":\"found\",\"card\":{\"kind\":\"Mifare Classic 1K\",\"type\":\"1A\","
              "\"uid\":\"A1B2C3D4\",\"atqa\":\"0004\",\"sak\":\"08\"}}\n");

    r = Varnok({"set-rate", "115200"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "forgets")) << r.err;
    EXPECT_EQ(server_->LineRate(), 115200u);
    EXPECT_EQ(Varnok({"--rate", "115200", "info"}).status, 0);
    server_->Restart();
}

TEST_F(ProgramTest, ContactSlotsAndApdus) {
    Outcome r = Varnok({"power-on", "sam1"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.out, "protocol: T=0\nATR: 3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00\n");

    // SELECT of the master file on the T=0 card: the data wait behind 61 XX.
    r = Varnok({"apdu", "sam1", "00 A4 00 00 02 3F 00"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(r.out.starts_with("61 ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "bytes available")) << r.out;

    // The same with --expect that does not hold, and a file the card does not have.
    r = Varnok({"apdu", "--expect", "90 00", "sam1", "00A4000002", "3F00"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "expected 90 00, got 61")) << r.err;
    r = Varnok({"apdu", "10", "00 A4 00 00 02 12 34"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "6A 82: file not found")) << r.out;

    // The module refuses: no card in slot 11.
    server_->SetSam(0x11, std::nullopt);
    r = Varnok({"power-on", "sam2"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "E1 01")) << r.err;

    r = Varnok({"power-off", "sam1"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_FALSE(server_->Sam(0x10).powered);
}

TEST_F(ProgramTest, BadInputSendsNothing) {
    Write("keys.txt", "FFFFFFFFFFFF\n# the next is short\nA0A1A2A3A4\n");
    Write("bad.json", "{\"blocks\": {\n  \"0\": \"00\",,\n}}\n");
    Write("short.mfd", std::string(1000, '\0'));
    Write("bad.scr", "00 A4 00 00\n00 A4 0\n");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"apdu", "sam1", "00 A4 0"}, "'0' has an odd number of hex digits"},
        {{"apdu", "sam3", "00 A4 00 00"}, "'sam3' is not a slot"},
        {{"power-on", "0x123"}, "'0x123' is not a slot"},
        {{"mifare", "--keys", File("keys.txt"), "read", "4"}, "keys.txt:3: "},
        {{"mifare", "--key", "FFFF", "read", "4"}, "--key: 'FFFF' is not a key"},
        {{"mifare", "--key-b", "FFFFFFFFFFFFFF", "read", "4"}, "--key-b: 'FFFFFFFFFFFFFF' is not"},
        {{"mifare", "restore", File("bad.json")}, "bad.json:2:"},
        {{"mifare", "restore", File("short.mfd")}, "1000 bytes is not a dump of a known size"},
        {{"mifare", "write", "4", "00 11"}, "a block is 16 bytes, got 2"},
        {{"mifare", "dump", "-o", File("card.txt")}, "give --format"},
        {{"mifare", "dump", "-o", File("no-such-folder/card.mfd")}, "No such file or directory"},
        {{"script", File("bad.scr")}, "bad.scr:2: "},
        {{"script", "--set", "1X=00", File("bad.scr")}, "NAME=HEX"},
        {{"--rate", "12345", "info"}, "--rate"},
        {{"frobnicate"}, "'frobnicate' is not a command"},
        {{"--port", "COM1", "frobnicate", "4"}, "'frobnicate' is not a command"},
    };
    for (const auto& c : cases) {
        const Outcome r = Varnok(c.args);
        EXPECT_EQ(r.status, 2) << c.message << "\n" << Describe(r);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(r.err.starts_with("varnok: ")) << r.err;
    }
    EXPECT_EQ(FramesReceived(), 0u);
}

TEST_F(ProgramTest, PortsThatDoNotOpen) {
    Outcome r = Varnok({"--port", File("no-such-device"), "info"});
    EXPECT_EQ(r.status, 3) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "no-such-device")) << r.err;

    // COM<n> maps as the bench program maps it.
    setenv("VARNOK_COM7", server_->DevicePath().c_str(), 1);
    r = Varnok({"--port", "COM7", "info"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    r = Varnok({"ports"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "COM7  " + server_->DevicePath())) << r.out;
    unsetenv("VARNOK_COM7");

    // A module that does not answer: the line is there, the module is not, at any rate.
    server_->SetFault({varnok::sim::Fault::Kind::kNoAnswer, 0, 0xEF00, true});
    r = Varnok({"--timeout", "1000", "info"});
    EXPECT_EQ(r.status, 3) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "no module answers at 57600, 115200, 38400, 19200, 9600 bit/s"))
        << r.err;
    server_->ClearFaults();
}

// Each message names the port it tried (and where it leads) and the rate, once, and says its
// reason once.
TEST_F(ProgramTest, MessagesNameThePortAndRateOnce) {
    const std::string port = server_->DevicePath() + " -> " + server_->TerminalPath();
    Outcome r = Varnok({"--port", File("ttyUSB9"), "info"});
    EXPECT_EQ(r.status, 3) << Describe(r);
    EXPECT_EQ(r.err, "varnok: cannot open " + File("ttyUSB9") + ": No such file or directory\n");

    // Busy: who holds it.
    {
        Child watch({"watch"});
        ASSERT_TRUE(WaitForCommand(0x32, 0x24, 20s));
        r = Varnok({"info"});
        EXPECT_EQ(r.status, 3) << Describe(r);
        EXPECT_EQ(r.err, "varnok: cannot open " + port + ": device busy: in use by varnok (pid " +
                             std::to_string(watch.pid()) + ")\n");
        watch.Signal(SIGINT);
        EXPECT_EQ(watch.Wait(10s), 0) << watch.err();
    }

    // A command whose answer did not come: where it went, and at which rate.
    Fault("silent@3113");
    r = Varnok({"beep"});
    EXPECT_EQ(r.status, 3) << Describe(r);
    EXPECT_EQ(r.err, "varnok: beep: no answer before the deadline (" + port +
                         " at 57600 bit/s); whether the module carried the command out is not "
                         "known\n");

    // COM1 that leads to a line where no module answers: every rate tried.
    setenv("VARNOK_COM1", server_->DevicePath().c_str(), 1);
    server_->SetFault({varnok::sim::Fault::Kind::kNoAnswer, 0, 0xEF00, true});
    r = Varnok({"--port", "COM1", "--timeout", "1000", "info"});
    server_->ClearFaults();
    unsetenv("VARNOK_COM1");
    EXPECT_EQ(r.status, 3) << Describe(r);
    EXPECT_EQ(r.err, "varnok: cannot use COM1 -> " + port +
                         ": no module answers at 57600, 115200, 38400, 19200, 9600 bit/s; is the "
                         "module on this port and powered?\n");
}

// `varnok ports` shows where --port, $VARNOK_PORT and, without them, COM1 lead, and which one
// varnok uses.
TEST_F(ProgramTest, PortsShowWhereThePortLeads) {
    const std::string link = server_->DevicePath();
    const std::string port = link + " -> " + server_->TerminalPath();
    Outcome r = Varnok({"ports"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out,
                         "varnok's port (--port, else $VARNOK_PORT, else COM1):\n"
                         "  --port        not given\n"
                         "  $VARNOK_PORT  " +
                             port + "  free  (used)\n"))
        << r.out;

    setenv("VARNOK_COM7", link.c_str(), 1);
    r = Varnok({"--port", "COM7", "ports"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "  --port        COM7 -> " + port +
                                    "  free  (used)\n"
                                    "  $VARNOK_PORT  " +
                                    port + "  free\n"))
        << r.out;
    unsetenv("VARNOK_COM7");
    r = Varnok({"--port", "no-such-port", "ports"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "  --port        no-such-port: no such port")) << r.out;

    {
        Child watch({"watch"});
        ASSERT_TRUE(WaitForCommand(0x32, 0x24, 20s));
        r = Varnok({"--json", "ports"});
        EXPECT_EQ(r.status, 0) << Describe(r);
        const nlohmann::json j = nlohmann::json::parse(r.out);
        ASSERT_EQ(j["port"].size(), 1u) << r.out;
        EXPECT_EQ(j["port"][0], nlohmann::json::parse(nlohmann::json{
                                    {"from", "VARNOK_PORT"},
                                    {"port", link},
                                    {"used", true},
                                    {"path", link},
                                    {"device", server_->TerminalPath()},
                                    {"state", "busy"},
                                    {"held_by", "varnok (pid " + std::to_string(watch.pid()) +
                                                    ")"}}.dump()))
            << r.out;
        watch.Signal(SIGINT);
        EXPECT_EQ(watch.Wait(10s), 0) << watch.err();
    }

    unsetenv("VARNOK_PORT");
    setenv("VARNOK_COM1", link.c_str(), 1);
    r = Varnok({"ports"});
    unsetenv("VARNOK_COM1");
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out,
                         "  --port        not given\n"
                         "  $VARNOK_PORT  not set\n"
                         "  default       COM1 -> " +
                             port + "  free  (used)\n"))
        << r.out;
}

// ---- The line: in step, at the module's rate, left as it was found
// --------------------------------------------------------------------

// A varnok whose answer was still on its way when it ended (killed, or stopped by SIGTERM): the
// next varnok never takes that answer for its own.
class KilledRun : public ProgramTest, public testing::WithParamInterface<int> {};

TEST_P(KilledRun, ItsLateAnswerGoesToNoLaterRun) {
    ASSERT_EQ(Varnok({"power-on", "sam2"}).status, 0);
    // Every answer 1.5 s after its command, as from a SAM busy with a long command.
    server_->SetProcessingTime(1500ms, 1500ms);
    server_->ClearReceivedFrames();
    const auto apdu_arrived = [this] {
        for (const auto& f : server_->ReceivedFrames()) {
            if (f.bytes.size() > 5 && f.bytes[3] == 0x32 && f.bytes[4] == 0x26) {
                return true;
            }
        }
        return false;
    };
    {
        Child reading({"apdu", "sam2", "00B0000008"});  // READ BINARY: "VKSAM" 00 00 11
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!apdu_arrived() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(apdu_arrived()) << "the APDU never reached the module";
        std::this_thread::sleep_for(500ms);  // its answer is a second away
        reading.Signal(GetParam());
        const int status = reading.Wait(10s);
        EXPECT_EQ(status, GetParam() == SIGKILL ? -1 : 3) << reading.err();
    }
    const Outcome r = Varnok({"--json", "apdu", "sam2", "0084000004"});  // GET CHALLENGE
    server_->SetProcessingTime(1ms, 20ms);
    ASSERT_EQ(r.status, 0) << Describe(r);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["sw"], "9000") << r.out;
    EXPECT_EQ(j["data"].get<std::string>().size(), 8u)
        << "4 bytes, not the READ BINARY's 8: " << r.out;
    EXPECT_NE(j["data"], "564B53414D000011") << r.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRun, testing::Values(SIGKILL, SIGTERM),
                         [](const auto& test) {
                             return std::string(test.param == SIGKILL ? "SIGKILL" : "SIGTERM");
                         });

TEST_F(ProgramTest, ModuleRateIsLookedForUnlessGiven) {
    ASSERT_EQ(Varnok({"set-rate", "115200"}).status, 0);
    ASSERT_EQ(server_->LineRate(), 115200u);
    Outcome r = Varnok({"--verbose", "info"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.err,
                         ": the module answers at 115200 bit/s (looked for from 57600 bit/s "
                         "on)"))
        << r.err;
    // Given and wrong: the message says where the module is.
    r = Varnok({"--rate", "57600", "--timeout", "1000", "info"});
    EXPECT_EQ(r.status, 3) << Describe(r);
    EXPECT_TRUE(Contains(r.err,
                         "no module answers at 57600 bit/s; one answers at 115200 bit/s "
                         "(give --rate 115200)"))
        << r.err;
    server_->Restart();
    r = Varnok({"--verbose", "--rate", "57600", "info"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.err, ": the module answers at 57600 bit/s; in step after")) << r.err;
}

// A pseudo-terminal that is no module's line, its settings those of a new terminal.
class Terminal {
public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 &&
            ptsname_r(master_, name, sizeof name) == 0) {
            path_ = name;
        }
    }
    ~Terminal() { close(master_); }
    const std::string& path() const { return path_; }
    termios Settings() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

private:
    int master_ = -1;
    std::string path_;
};

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// varnok with `terminal` as its standard input, output and error; its exit status and what it
// wrote there (read from the terminal's other end is not needed: a file takes the error text).
int RunOnTerminal(const std::vector<std::string>& args, const std::string& terminal,
                  const std::string& error_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> all = {VARNOK_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, VARNOK_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -2;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program run as a shell runs it at a keyboard: a session of its own whose controlling
// terminal, a pseudo-terminal `columns` wide, is its standard input, output and error. What is
// typed goes to the terminal (^C sends SIGINT to the program, and the terminal echoes it); what
// the terminal shows is read from its other end.
class OnTerminal {
public:
    OnTerminal(const std::vector<std::string>& args, unsigned short columns) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name, sizeof name) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        winsize size{};
        size.ws_row = 40;
        size.ws_col = columns;
        if (ioctl(master_, TIOCSWINSZ, &size) != 0) {
            ADD_FAILURE() << "TIOCSWINSZ";
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The session's first terminal opened becomes its controlling terminal.
        posix_spawn_file_actions_addopen(&actions, 0, name, O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        std::vector<std::string> all = args;
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
            ADD_FAILURE() << "spawn " << args[0];
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~OnTerminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }
    void Type(const std::string& keys) {
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            ADD_FAILURE() << "typing";
        }
    }
    // Waits for the end (up to `wait`, then kills); the exit status, or -1 when killed.
    int Wait(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            Pump(20);
        }
        pid_ = -1;
        while (Pump(50)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // What the terminal showed (its output turns "\n" into "\r\n").
    const std::string& text() const { return text_; }

private:
    bool Pump(int timeout_ms) {
        pollfd fds{master_, POLLIN, 0};
        if (poll(&fds, 1, timeout_ms) <= 0 || !(fds.revents & POLLIN)) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;  // EIO: the last of the terminal's users has gone
        }
        text_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::string text_;
};

std::vector<std::string> Lines(const std::string& text, const std::string& newline) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(newline, start)) != std::string::npos;
         start = end + newline.size()) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

TEST_F(ProgramTest, TerminalThatIsNoModulesLineIsLeftAsItWas) {
    Terminal terminal;
    ASSERT_FALSE(terminal.path().empty());
    const termios before = terminal.Settings();
    ASSERT_TRUE(before.c_lflag & ICANON);
    // Another terminal: opened, no module answers, and it is put back as it was.
    Outcome r = Varnok({"--port", terminal.path(), "--rate", "57600", "--timeout", "300", "info"});
    EXPECT_EQ(r.status, 3) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "no module answers at 57600 bit/s")) << r.err;
    EXPECT_TRUE(SameSettings(terminal.Settings(), before));
    // The program's own terminal is refused before anything on it is changed.
    const int status =
        RunOnTerminal({"--port", terminal.path(), "info"}, terminal.path(), File("error.txt"));
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(Contains(Read("error.txt"), terminal.path() +
                                                ": this program's own terminal, not a module's "
                                                "line"))
        << Read("error.txt");
    EXPECT_TRUE(SameSettings(terminal.Settings(), before));
    // And what is no terminal at all.
    r = Varnok({"--port", "/dev/null", "info"});
    EXPECT_EQ(r.status, 3) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "/dev/null: not a terminal device")) << r.err;
}

// A FIFO as the settings file once held varnok for good.
TEST_F(ProgramTest, SettingsFileThatIsAFifoFailsAtOnce) {
    std::filesystem::create_directories(folder_ / "config" / "VARNOK");
    ASSERT_EQ(mkfifo((folder_ / "config" / "VARNOK" / "VARNOK Test.ini").c_str(), 0600), 0);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    unsetenv("VARNOK_COM1");
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = Varnok({"--port", "COM1", "info"});
    const auto took = std::chrono::steady_clock::now() - start;
    if (old != nullptr) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(r.status, 3) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "VARNOK Test.ini: not a regular file")) << r.err;
    EXPECT_LT(took, 5s);
}

// Only serial devices: each one listed is a device's terminal (not a virtual one) and, where the
// kernel keeps a UART type for it, one with a UART there.
TEST_F(ProgramTest, PortsListsSerialDevicesOnly) {
    const Outcome r = Varnok({"--json", "ports"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    for (const auto& device : j["devices"]) {
        const std::string path = device["device"];
        SCOPED_TRACE(path);
        const std::filesystem::path sys =
            std::filesystem::path("/sys/class/tty") / std::filesystem::path(path).filename();
        ASSERT_TRUE(std::filesystem::exists(sys));
        EXPECT_EQ(std::filesystem::canonical(sys).string().find("/virtual/"), std::string::npos);
        std::ifstream type(sys / "type");
        int uart = -1;
        if (type >> uart) {
            EXPECT_NE(uart, 0) << "a port without a UART";
        }
    }
    // The emulator's pseudo-terminal is no serial device, though COM ports may lead to it.
    EXPECT_FALSE(Contains(j["devices"].dump(), "/dev/pts/")) << r.out;
}

// ---- Scripts ------------------------------------------------------------------------------------

TEST_F(ProgramTest, ScriptExpectationsHoldAndFail) {
    Write("ok.scr",
          "# the master file, then a file below it\n"
          "00 A4 00 00 02 3F 00 => 61 ??\n"
          "00 C0 00 00 ${LEN} => * 90 00\n"
          "00 A4 00 00 02 2F 02 => 61 ??\n");
    Outcome r = Varnok({"script", "--set", "LEN=09", File("ok.scr")});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(r.out.starts_with("# sam1 powered on: T=0, ATR 3B 6D")) << r.out;
    EXPECT_TRUE(Contains(r.out, "> 00 A4 00 00 02 3F 00\n< 61 09 : 9 bytes available\n")) << r.out;
    EXPECT_TRUE(Contains(r.err, "3 commands, 3 expectations met, 0 failed")) << r.err;

    Write("fail.scr",
          "00 A4 00 00 02 3F 00 => 61 ??\n"
          "00 A4 00 00 02 12 34 => 90 00\n"
          "00 A4 00 00 02 3F 00 => 90 00\n");
    r = Varnok({"script", File("fail.scr")});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "fail.scr:2: expected 90 00, got 6A 82 (file not found)")) << r.err;
    EXPECT_FALSE(Contains(r.out, "3F 00\n< 61 09 : 9 bytes available\n> ") &&
                 Contains(r.out, "12 34\n< 6A 82 : file not found\n> "))
        << "the run went on after the mismatch:\n"
        << r.out;

    r = Varnok({"script", "--keep-going", "-", "--slot", "sam2"},
               "00 A4 00 00 02 12 34 => 90 00\n00 A4 00 00 02 3F 00 => 61 ??\n");
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "<stdin>:1: expected 90 00, got 6A 82")) << r.err;
    EXPECT_TRUE(Contains(r.err, "<stdin>:2: expected 61 ??, got 90 00")) << r.err;
    EXPECT_TRUE(Contains(r.err, "2 commands, 0 expectations met, 2 failed")) << r.err;
}

TEST_F(ProgramTest, ScriptorFileRunsUnchanged) {
    // Such a file exits 0 under scriptor whatever the card says; "exit" in a comment or in the
    // middle of a word does not end it here either, only the word alone.
    Write("scriptor.txt",
          "#!/usr/bin/env scriptor\n"
          "# do not exit early\n"
          "reset\n"
          "00 A4 00 00 02 \\\n"
          "   3F 00\n"
          "00C0000009\n"
          "exit\n"
          "00 A4 00 00 02 3F 00\n");
    const Outcome r = Varnok({"--json", "script", File("scriptor.txt")});
    EXPECT_EQ(r.status, 0) << Describe(r);
    std::vector<nlohmann::json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0]["reset"], true);
    EXPECT_EQ(lines[1]["line"], 4);
    EXPECT_EQ(lines[1]["command"], "00A40000023F00");
    EXPECT_EQ(lines[1]["sw"], "6109");
    EXPECT_EQ(lines[2]["sw"], "9000");
    EXPECT_EQ(server_->Sam(0x10).apdus, 2u);
}

TEST_F(ProgramTest, ScriptPseudoApdusOnTheMifareCard) {
    // A script written for a PC/SC reader: keys, authentication, a block, a value, the UID.
    Write("mifare.scr",
          "slot cl\n"
          "FF CA 00 00 00 => A1 B2 C3 D4 90 00\n"
          "FF 82 00 00 06 FF FF FF FF FF FF => 90 00\n"
          "FF 86 00 00 05 01 00 04 60 00 => 90 00\n"
          "FF D6 00 04 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF => 90 00\n"
          "FF B0 00 04 10 => 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 90 00\n"
          "FF D7 00 05 05 00 00 00 00 64 => 90 00\n"
          "FF D7 00 05 05 01 00 00 00 05 => 90 00\n"
          "FF B1 00 05 04 => 00 00 00 69 90 00\n"
          "FF 82 00 01 06 00 00 00 00 00 00 => 90 00\n"
          "FF 86 00 00 05 01 00 08 60 01 => 63 00\n"
          "FF 86 00 00 05 01 00 08 60 00 => 90 00\n"
          "FF B0 00 3F 10 => 69 82\n");
    const Outcome r = Varnok({"script", File("mifare.scr")});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Show(Block(4)), "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    EXPECT_EQ(Show(Block(5)), "69 00 00 00 96 FF FF FF 69 00 00 00 05 FA 05 FA");
}

TEST_F(ProgramTest, ScriptClassFfAnswersAsThePcscReaderDoes) {
    // The reader's own status words, without a command to the module for a malformed one.
    Write("answers.scr",
          "slot cl\n"
          "FF CA 00 00 02 => 6C 04\n"
          "FF 82 80 00 06 FF FF FF FF FF FF => 6B 00\n"
          "FF 82 00 00 05 FF FF FF FF FF => 69 89\n"
          "FF 86 00 00 05 01 00 04 60 05 => 69 83\n"  // no key in slot 5
          "FF 86 00 00 05 01 00 04 60 40 => 69 88\n"
          "FF B0 01 04 10 => 6A 82\n"
          "FF D7 00 05 05 07 00 00 00 01 => 6A 81\n"
          "FF 00 00 00 00 => 6A 81\n");
    Outcome r = Varnok({"script", File("answers.scr")});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(FramesReceived(), 1u) << "only the activation";

    // The value read takes Le 00; a loaded key by its type serves any key number.
    Write("value.scr",
          "slot cl\n"
          "FF 82 00 60 06 FF FF FF FF FF FF => 90 00\n"
          "FF 88 00 05 60 1F => 90 00\n"
          "FF D7 00 05 05 00 FF FF FF FE => 90 00\n"
          "FF B1 00 05 00 => FF FF FF FE 90 00\n");
    r = Varnok({"script", File("value.scr")});
    EXPECT_EQ(r.status, 0) << Describe(r);

    // A card without Mifare memory: the Mifare commands are refused by the reader itself, and
    // GET DATA gives its ATS's historical bytes (none) and its UID.
    ASSERT_TRUE(server_->PlaceCard(varnok::sim::TypeACard()));
    const std::size_t before = FramesReceived();
    Write("typea.scr",
          "slot cl\n"
          "FF B0 00 04 10 => 6A 81\n"
          "FF CA 01 00 00 => 90 00\n"
          "FF CA 00 00 00 => 3A 4B 5C 6D 90 00\n");
    r = Varnok({"script", File("typea.scr")});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(FramesReceived() - before, 1u) << "only the activation";
}

TEST_F(ProgramTest, ScriptTrailerUpdateIsGuarded) {
    Write("t.scr",
          "slot cl\n"
          "FF 82 00 00 06 FF FF FF FF FF FF\n"
          "FF 86 00 00 05 01 00 07 60 00\n"
          "FF D6 00 07 10 FF FF FF FF FF FF FF 0F 00 69 FF FF FF FF FF FF => 90 00\n");
    Outcome r = Varnok({"script", File("t.scr")});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "t.scr:4: refused to write the trailer of sector 1")) << r.err;
    EXPECT_EQ(FramesReceived(), 0u);
    r = Varnok({"script", "--force", File("t.scr")});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Show(Block(7)).substr(18, 8), "FF 0F 00");
}

// ---- Mifare dumps and restores ------------------------------------------------------------------

TEST_F(ProgramTest, DumpOfTheDefaultCardIsItsMemory) {
    const Outcome r = Varnok({"mifare", "dump", "-o", File("card.mfd")});
    ASSERT_EQ(r.status, 0) << Describe(r);
    const std::string dump = Read("card.mfd");
    ASSERT_EQ(dump.size(), 1024u);
    // Block 0: UID, BCC, SAK, ATQA as the card holds them; the trailers carry the keys (key A
    // reads back as zeros, so it can only have come from the key that opened the sector).
    EXPECT_EQ(Show(Bytes(dump.begin(), dump.begin() + 5)), "A1 B2 C3 D4 04");
    EXPECT_EQ(Show(Bytes(dump.begin() + 48, dump.begin() + 64)),
              "FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF");
    EXPECT_EQ(dump, Memory());
    // What a dump needs: one activation, then per sector one authentication and four reads.
    EXPECT_EQ(FramesReceived(), 1u + 16u * 5u);
}

TEST_F(ProgramTest, DumpWithAKeyListAndWhatStaysUnread) {
    // Sector 1: keys A 11.., B 22.., key B secret (trailer 011); block 5 readable by B only.
    // Sector 2: keys nobody has.
    std::map<int, Bytes> changes;
    Bytes t1 = H("11 11 11 11 11 11");
    const auto access1 = varnok::cli::EncodeAccess({0, 3, 0, 3});
    t1.insert(t1.end(), access1.begin(), access1.end());
    t1.push_back(0x69);
    const Bytes key_b = H("22 22 22 22 22 22");
    t1.insert(t1.end(), key_b.begin(), key_b.end());
    changes[7] = t1;
    changes[5] = H("55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55");
    changes[11] = H("33 33 33 33 33 33 FF 07 80 69 44 44 44 44 44 44");
    changes[9] = H("99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99");
    PlaceCard(changes);
    Write("keys.dic", "# mine\nFFFFFFFFFFFF\n111111111111\n222222222222\n");

    Outcome r = Varnok({"mifare", "--keys", File("keys.dic"), "dump", "-o", File("card.json")});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "4 blocks could not be read: 8 9 10 11")) << r.err;
    std::string error;
    const auto image = varnok::cli::ReadDump(Read("card.json"), DumpFormat::kJson, "j", &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(Show(Bytes(image->Block(7).begin(), image->Block(7).end())), Show(t1));
    EXPECT_EQ(Show(Bytes(image->Block(5).begin(), image->Block(5).end())), Show(changes[5]));
    EXPECT_FALSE(image->AnyKnown(9));
    EXPECT_TRUE(image->BlockKnown(12));

    // MIFARE Classic Tool leaves a sector it could not read out of its file, header and all.
    r = Varnok({"mifare", "--keys", File("keys.dic"), "dump", "-o", File("card.mct")});
    EXPECT_EQ(r.status, 1) << Describe(r);
    const std::string mct = Read("card.mct");
    EXPECT_TRUE(Contains(mct, "+Sector: 1\n") && Contains(mct, "+Sector: 3\n")) << mct;
    EXPECT_FALSE(Contains(mct, "+Sector: 2\n")) << mct;
    EXPECT_FALSE(Contains(mct, "*")) << mct;
    EXPECT_TRUE(Contains(r.err, "sectors 2 are left out")) << r.err;
}

TEST_F(ProgramTest, DumpNamesEveryUnknownKeyInEveryFormat) {
    // Sector 1: key A 11.. nobody gave; key B FF.. (secret under trailer 011) reads it.
    Bytes t1 = H("11 11 11 11 11 11");
    const auto access = varnok::cli::EncodeAccess({0, 0, 0, 3});
    t1.insert(t1.end(), access.begin(), access.end());
    t1.push_back(0x69);
    for (int i = 0; i < 6; ++i) {
        t1.push_back(0xFF);
    }
    PlaceCard({{7, t1}});
    for (const char* name : {"card.mfd", "card.bin", "card.eml", "card.json", "card.mct"}) {
        const Outcome r = Varnok({"mifare", "dump", "-o", File(name)});
        EXPECT_EQ(r.status, 1) << name << "\n" << Describe(r);
        const bool marks =
            std::string(name).ends_with("json") || std::string(name).ends_with("mct");
        EXPECT_TRUE(Contains(
            r.err, std::string("key A not found in sectors 1 ") +
                       (marks ? "(marked in the file)" : "(written as 00 00 00 00 00 00)")))
            << name << "\n"
            << r.err;
        std::string error;
        const auto image = varnok::cli::ReadDump(
            Read(name), *varnok::cli::FormatFromExtension(name), name, &error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->RangeKnown(7, 0, 6), !marks) << name;
        EXPECT_EQ(Show(Bytes(image->Block(7).begin() + 6, image->Block(7).end())),
                  Show(Bytes(t1.begin() + 6, t1.end())))
            << name;
        EXPECT_TRUE(image->BlockKnown(4)) << name;
    }
}

TEST_F(ProgramTest, DumpFilesArePrivateAndNeverReplaceWhatTheyAreWrittenTo) {
    const mode_t old_umask = umask(022);
    Write("card.mfd", "an older dump");
    ASSERT_EQ(chmod(File("card.mfd").c_str(), 0644), 0);
    Outcome r = Varnok({"mifare", "dump", "-o", File("card.mfd")});
    umask(old_umask);
    ASSERT_EQ(r.status, 0) << Describe(r);
    struct stat st {};
    ASSERT_EQ(stat(File("card.mfd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Read("card.mfd"), Memory());

    // A link to a file: the link stays, the file it leads to takes the dump.
    Write("target.mfd", "old");
    ASSERT_EQ(symlink("target.mfd", File("link.mfd").c_str()), 0);
    r = Varnok({"mifare", "dump", "-o", File("link.mfd")});
    ASSERT_EQ(r.status, 0) << Describe(r);
    ASSERT_EQ(lstat(File("link.mfd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Read("target.mfd"), Memory());

    // Devices, directly and through a link, are written in place and stay devices; one that
    // takes nothing ends the dump with the reason. (The system's own nodes where this process
    // may not make nodes: then it cannot replace them either.)
    const bool own = mknod(File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                     mknod(File("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    const std::string null = own ? File("null") : "/dev/null";
    const std::string full = own ? File("full") : "/dev/full";
    ASSERT_EQ(symlink(null.c_str(), File("to-null").c_str()), 0);
    for (const std::string& device : {null, File("to-null")}) {
        r = Varnok({"mifare", "dump", "-o", device, "--format", "mfd"});
        EXPECT_EQ(r.status, 0) << device << "\n" << Describe(r);
        ASSERT_EQ(stat(null.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << device;
    }
    // /dev/stdout, a link to this process's own standard output (a pipe here).
    r = Varnok({"mifare", "dump", "-o", "/dev/stdout", "--format", "mfd"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.out, Memory());
    r = Varnok({"mifare", "dump", "-o", full, "--format", "mfd"});
    EXPECT_NE(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.err, full + ": No space left on device")) << r.err;
    EXPECT_FALSE(Contains(r.err, "dumped")) << r.err;
    ASSERT_EQ(stat(full.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(ProgramTest, DumpsSurviveRecoverableFaults) {
    // Faults on 2 % of the commands, of the kinds a line recovers from: every dump completes,
    // and every file is the card.
    std::uint64_t faults = 0;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        varnok::sim::RandomFaults random;
        random.one_fault = 0.02;
        random.one_fault_kinds = {true, false, true, true, true, true, false};  // no late, hang-up
        random.seed = seed;
        ASSERT_TRUE(server_->SetRandomFaults(random));
        const std::string name = "card" + std::to_string(seed) + ".mfd";
        const Outcome r = Varnok({"mifare", "dump", "-o", File(name)});
        faults = server_->Module().random_fault_commands;
        server_->SetRandomFaults({});
        EXPECT_EQ(r.status, 0) << "seed " << seed << "\n" << Describe(r);
        EXPECT_EQ(Read(name), Memory()) << "seed " << seed;
    }
    EXPECT_GT(faults, 0u) << "no fault was injected";
}

TEST_F(ProgramTest, TwoKCardsAndTheSizeTheirSakDoesNotTell) {
    ASSERT_TRUE(server_->PlaceCard(varnok::sim::MifareClassic2K()));
    Outcome r = Varnok({"mifare", "dump", "-o", File("2k.mfd")});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "SAK 19 does not tell its size; give --size mini|1k|2k|4k"))
        << r.err;
    r = Varnok({"mifare", "--size", "2k", "dump", "-o", File("2k.mfd")});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Read("2k.mfd").size(), 2048u);
    EXPECT_EQ(Read("2k.mfd"), Memory());
    // A 2K dump of another tool, 128 lines, goes back onto it.
    r = Varnok({"mifare", "--size", "2k", "restore", DATA_DIR "/card-2k.eml"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Show(Block(126)), Show(H("E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF")));
    EXPECT_EQ(Show(Block(0)).substr(0, 11), "C1 D2 E3 F4") << "block 0 is never written";
}

TEST_F(ProgramTest, RestoreOfFilesOtherToolsWrite) {
    // MIFARE Classic Tool's export: only the blocks it holds are written.
    Outcome r = Varnok({"mifare", "restore", DATA_DIR "/mct-export.json"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Show(Block(4)), Show(H("40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F")));
    EXPECT_EQ(Show(Block(8)), Show(Bytes(16, 0)));
    EXPECT_EQ(Show(Block(13)), Show(Bytes(16, 0)));
    EXPECT_EQ(Show(Block(14)), Show(H("E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF")));
    for (const char* fixture : {"comments.eml", "pm3-mfc-v3.json", "mct-dead-sector.mct"}) {
        PlaceCard({});
        r = Varnok({"mifare", "restore", std::string(DATA_DIR) + "/" + fixture});
        EXPECT_EQ(r.status, 0) << fixture << "\n" << Describe(r);
        EXPECT_EQ(Show(Block(62)), Show(H("E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF")))
            << fixture;
    }
}

TEST_F(ProgramTest, AFailedRestoreSaysWhatItWrote) {
    ASSERT_EQ(Varnok({"mifare", "dump", "-o", File("card.mfd")}).status, 0);
    std::string dump = Read("card.mfd");
    for (int b : {1, 2, 4, 5, 6, 8, 9}) {
        std::fill(dump.begin() + b * 16, dump.begin() + b * 16 + 16, static_cast<char>(b));
    }
    Write("changed.mfd", dump);
    // Sector 2 now writes block 8 by key B alone, a key B the file does not hold.
    Bytes t2 = H("FF FF FF FF FF FF");
    const auto access = varnok::cli::EncodeAccess({4, 0, 0, 3});
    t2.insert(t2.end(), access.begin(), access.end());
    t2.push_back(0x69);
    for (std::uint8_t b : H("B0 B1 B2 B3 B4 B5")) {
        t2.push_back(b);
    }
    PlaceCard({{11, t2}});
    Outcome r = Varnok({"mifare", "restore", File("changed.mfd")});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "restore, block 8: ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "need key B")) << r.err;
    EXPECT_TRUE(Contains(r.err, "written before it: blocks 1 2 4 5 6 (5 of ")) << r.err;
    EXPECT_EQ(Show(Block(6)), Show(Bytes(16, 6)));
    EXPECT_EQ(Show(Block(8)), Show(Bytes(16, 0)));

    // The same in JSON, and a write the module refused: its outcome read back.
    PlaceCard({{11, t2}});
    Fault("refuse:E303@0248");
    r = Varnok({"--json", "mifare", "restore", File("changed.mfd")});
    EXPECT_EQ(r.status, 1) << Describe(r);
    std::istringstream lines(r.out);
    std::string line, last;
    while (std::getline(lines, line)) {
        last = line;
    }
    const auto j = nlohmann::json::parse(last);
    EXPECT_EQ(j["written"], nlohmann::json::array());
    EXPECT_EQ(j["failed"], 1);
    EXPECT_EQ(j["outcome"], "not applied");
    EXPECT_EQ(Show(Block(1)), Show(Bytes(16, 0)));
}

TEST_F(ProgramTest, ATrailerThatBlocksItsSectorIsRefusedUnlessForced) {
    // A card takes inconsistent access bytes, and then no key opens the sector: --force is no
    // harmless way to try it.
    const std::string bad = "FF FF FF FF FF FF FF 07 81 69 FF FF FF FF FF FF";
    Outcome r = Varnok({"mifare", "write", "7", bad});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "the card would block the sector")) << r.err;
    r = Varnok({"mifare", "write", "--force", "7", bad});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Show(Block(7)), bad);
    r = Varnok({"mifare", "read", "4"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "E3 01")) << r.err;
    r = Varnok({"mifare", "dump", "-o", File("blocked.mfd")});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "4 blocks could not be read: 4 5 6 7")) << r.err;
}

TEST_F(ProgramTest, ForceWritesWhatItsHintSaysAndNoMore) {
    ASSERT_EQ(Varnok({"mifare", "dump", "-o", File("card.json")}).status, 0);
    auto json = nlohmann::json::parse(Read("card.json"));
    // Sector 1's keys not in the file, sector 2's access bits ruinous.
    json["Unread"] = {
        {"Blocks", nlohmann::json::array()}, {"KeyA", {1}}, {"KeyB", nlohmann::json::array()}};
    json["blocks"]["11"] =
        "FFFFFFFFFFFF"
        "FF0781"
        "69"
        "FFFFFFFFFFFF";
    Write("mixed.json", json.dump());
    Outcome r = Varnok({"mifare", "restore", "--trailers", File("mixed.json")});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "--force writes the trailers refused for their access bytes"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "whose keys or access bytes the file lacks is never written"))
        << r.err;
    r = Varnok({"mifare", "restore", "--trailers", "--force", File("mixed.json")});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_FALSE(Contains(r.err, "--force writes")) << r.err;
    EXPECT_TRUE(Contains(r.err, "sector 1 (block 7): its keys are not in the file")) << r.err;
    EXPECT_EQ(WritesReceived(), 0u);
    // Without the keyless trailer, --force writes the ruinous one, as the hint said.
    json.erase("Unread");
    Write("forced.json", json.dump());
    r = Varnok({"mifare", "restore", "--trailers", "--force", File("forced.json")});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Show(Block(11)), "FF FF FF FF FF FF FF 07 81 69 FF FF FF FF FF FF");
}

TEST_F(ProgramTest, EveryFormatIsWrittenAndRestored) {
    const Outcome first = Varnok({"mifare", "dump", "-o", File("card.mfd")});
    ASSERT_EQ(first.status, 0) << Describe(first);
    const std::string memory = Memory();
    for (const char* name : {"card.bin", "card.eml", "card.json", "card.mct", "card.dump"}) {
        Outcome r = Varnok({"mifare", "dump", "-o", File(name)});
        ASSERT_EQ(r.status, 0) << name << "\n" << Describe(r);
        std::string error;
        const std::string text = Read(name);
        const auto format = varnok::cli::FormatFromExtension(name);
        const auto image = varnok::cli::ReadDump(text, *format, name, &error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(std::string(image->bytes.begin(), image->bytes.end()), memory) << name;
        // Restoring it onto a card whose data were changed brings them back.
        PlaceCard({{4, Bytes(16, 0xEE)}, {62, Bytes(16, 0xEE)}});
        r = Varnok({"mifare", "restore", File(name)});
        EXPECT_EQ(r.status, 0) << name << "\n" << Describe(r);
        EXPECT_EQ(Memory(), memory) << name;
    }
    // A format the extension does not name, given by --format, and read from standard input.
    Outcome r = Varnok({"mifare", "dump", "-o", "-", "--format", "eml"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.out, Read("card.eml"));
    r = Varnok({"mifare", "restore", "-", "--format", "eml"}, r.out);
    EXPECT_EQ(r.status, 0) << Describe(r);
}

TEST_F(ProgramTest, RestoreWritesDataBlocksAndTrailersOnlyWhenAsked) {
    ASSERT_EQ(Varnok({"mifare", "dump", "-o", File("card.mfd")}).status, 0);
    std::string dump = Read("card.mfd");
    auto put = [&](int block, const Bytes& data) {
        std::copy(data.begin(), data.end(), dump.begin() + block * 16);
    };
    put(0, H("01 02 03 04 04 08 04 00 00 00 00 00 00 00 00 00"));  // never written
    put(4, H("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"));
    put(13, H("13 13 13 13 13 13 13 13 13 13 13 13 13 13 13 13"));
    put(15, H("A0 A1 A2 A3 A4 A5 FF 07 80 69 B0 B1 B2 B3 B4 B5"));  // a sound new trailer
    Write("changed.mfd", dump);
    const Bytes block0 = Block(0);

    Outcome r = Varnok({"mifare", "restore", File("changed.mfd")});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Show(Block(4)), "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    EXPECT_EQ(Show(Block(13)), Show(Bytes(16, 0x13)));
    EXPECT_EQ(Block(0), block0);
    EXPECT_EQ(Show(Block(15)), "FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF");

    r = Varnok({"mifare", "restore", "--trailers", File("changed.mfd")});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Show(Block(15)), "A0 A1 A2 A3 A4 A5 FF 07 80 69 B0 B1 B2 B3 B4 B5");
    EXPECT_EQ(Block(0), block0);
    // The card's sector 3 now opens with the dump's keys: the restore finds them itself.
    r = Varnok({"mifare", "restore", "--trailers", File("changed.mfd")});
    EXPECT_EQ(r.status, 0) << Describe(r);
    r = Varnok({"mifare", "--key", "A0A1A2A3A4A5", "read", "13"});
    EXPECT_EQ(r.status, 0) << Describe(r);

    // A ruinous trailer anywhere in the file: nothing is written at all.
    put(19, H("FF FF FF FF FF FF FF 07 81 69 FF FF FF FF FF FF"));
    put(8, H("08 08 08 08 08 08 08 08 08 08 08 08 08 08 08 08"));
    Write("ruinous.mfd", dump);
    server_->ClearReceivedFrames();
    r = Varnok({"mifare", "restore", "--trailers", File("ruinous.mfd")});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "sector 4 (block 19)")) << r.err;
    EXPECT_TRUE(Contains(r.err, "nothing was written")) << r.err;
    EXPECT_EQ(FramesReceived(), 0u);

    // A 4K dump on the 1K card: checked against the card before any write.
    Write("4k.mfd", std::string(4096, '\0'));
    r = Varnok({"mifare", "restore", File("4k.mfd")});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_EQ(WritesReceived(), 0u);
}

TEST_F(ProgramTest, TrailerGuardOnWrite) {
    const struct {
        std::string trailer;
        const char* reason;
    } refused[] = {
        {"FF FF FF FF FF FF FF 07 81 69 FF FF FF FF FF FF", "inconsistent"},
        {"FF FF FF FF FF FF " + varnok::cli::HexSpaced(varnok::cli::EncodeAccess({0, 0, 0, 0})) +
             " 69 FF FF FF FF FF FF",
         "never change"},
        {"FF FF FF FF FF FF " + varnok::cli::HexSpaced(varnok::cli::EncodeAccess({3, 0, 0, 0})) +
             " 69 FF FF FF FF FF FF",
         "needs key B"},
    };
    for (const auto& c : refused) {
        const Outcome r = Varnok({"mifare", "write", "7", c.trailer});
        EXPECT_EQ(r.status, 2) << c.trailer << "\n" << Describe(r);
        EXPECT_TRUE(Contains(r.err, c.reason)) << r.err;
    }
    Outcome r = Varnok({"mifare", "write", "0", "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_EQ(FramesReceived(), 0u);

    // Data that need key B under trailer 001, which leaves key B readable: key A may still
    // write other access bits, so it is written with a warning, and key A mends it.
    const std::string locked = "FF FF FF FF FF FF " +
                               varnok::cli::HexSpaced(varnok::cli::EncodeAccess({3, 0, 0, 1})) +
                               " 69 FF FF FF FF FF FF";
    r = Varnok({"mifare", "write", "7", locked});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "warning: the trailer of sector 1: block 4 (code 011) needs key B"))
        << r.err;
    EXPECT_EQ(Show(Block(7)), locked);
    EXPECT_EQ(Varnok({"mifare", "read", "4"}).status, 1);
    r = Varnok({"mifare", "write", "7", "FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Varnok({"mifare", "read", "4"}).status, 0);

    // A sound change: new keys, key B managing the sector.
    r = Varnok({"mifare", "write", "7", "A0 A1 A2 A3 A4 A5 7F 07 88 69 B0 B1 B2 B3 B4 B5"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(Show(Block(7)), "A0 A1 A2 A3 A4 A5 7F 07 88 69 B0 B1 B2 B3 B4 B5");
    r = Varnok({"mifare", "--key-b", "B0B1B2B3B4B5", "read", "4", "4"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "  7  00 00 00 00 00 00 7F 07 88 69 00 00 00 00 00 00")) << r.out;
}

TEST_F(ProgramTest, ValuesAndAccessTable) {
    Outcome r = Varnok({"mifare", "value", "set", "5", "100"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.out, "100\n");
    r = Varnok({"mifare", "value", "dec", "5", "30"});
    EXPECT_EQ(r.out, "70\n");
    EXPECT_EQ(Show(Block(5)), "46 00 00 00 B9 FF FF FF 46 00 00 00 05 FA 05 FA");
    r = Varnok({"mifare", "value", "get", "4"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "E3 05")) << r.err;

    server_->ClearReceivedFrames();
    r = Varnok({"mifare", "access", "FF 07 80 69"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "0              000      A|B    A|B    A|B        A|B")) << r.out;
    EXPECT_TRUE(Contains(r.out, "3              001      never/A      A/A          A/A")) << r.out;
    EXPECT_EQ(FramesReceived(), 0u);
}

// ---- Changes sent once, and what came of them ---------------------------------------------------

// Sector 1 as a stored-value card keeps it: block 4 000, block 5 110 (increment by key B only,
// decrement by A or B), block 6 000, trailer 011 (key B secret, the trailer written by B); key A
// FF.., key B B0..; block 5 holds 100.
std::map<int, Bytes> ValueSector() {
    Bytes trailer = H("FF FF FF FF FF FF");
    const auto access = varnok::cli::EncodeAccess({0, 6, 0, 3});
    trailer.insert(trailer.end(), access.begin(), access.end());
    trailer.push_back(0x69);
    const Bytes key_b = H("B0 B1 B2 B3 B4 B5");
    trailer.insert(trailer.end(), key_b.begin(), key_b.end());
    return {{5, H("64 00 00 00 9B FF FF FF 64 00 00 00 05 FA 05 FA")}, {7, trailer}};
}

std::string ValueBlockText(std::int32_t value, std::uint8_t address) {
    Bytes b(16);
    for (int i = 0; i < 4; ++i) {
        b[i] = b[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
        b[4 + i] = static_cast<std::uint8_t>(~b[i]);
    }
    b[12] = b[14] = address;
    b[13] = b[15] = static_cast<std::uint8_t>(~address);
    return Show(b);
}

TEST_F(ProgramTest, ValueOperationsAreSentOnceWhateverTheirAnswer) {
    const std::vector<std::string> keys = {"mifare",  "--key",        "FFFFFFFFFFFF",
                                           "--key-b", "B0B1B2B3B4B5", "value"};
    const struct {
        std::vector<std::string> args;
        const char* fault;  // on the value command's answer, after the card did it or not
        int status;
        std::map<int, std::string> blocks;  // as the card then holds them
        const char* out;
        const char* err;
    } cases[] = {
        // Increment needs key B: found by authentication, never by trying the operation.
        {{"inc", "5", "5"}, nullptr, 0, {{5, ValueBlockText(105, 5)}}, "105\n", ""},
        {{"inc", "5", "5"},
         "status:EF00@024A",
         0,
         {{5, ValueBlockText(105, 5)}},
         "105\n",
         "applied once"},
        {{"inc", "5", "5"},
         "silent@024A",
         0,
         {{5, ValueBlockText(105, 5)}},
         "105\n",
         "applied once"},
        {{"inc", "5", "5"},
         "refuse:E303@024A",
         1,
         {{5, ValueBlockText(100, 5)}},
         "",
         "not applied: block 5 holds what it held before (value 100)"},
        {{"dec", "5", "30", "--to", "6"},
         "cut:3@024A",
         0,
         {{5, ValueBlockText(100, 5)}, {6, ValueBlockText(70, 5)}},
         "70\n",
         "applied once"},
        {{"copy", "5", "6"}, "bcc@024A", 0, {{6, ValueBlockText(100, 5)}}, "100\n", "applied once"},
        {{"copy", "5", "6"}, "refuse:EF00@024A", 1, {{6, Show(Bytes(16, 0))}}, "", "not applied"},
    };
    for (const auto& c : cases) {
        PlaceCard(ValueSector());
        server_->ClearReceivedFrames();
        if (c.fault != nullptr) {
            Fault(c.fault);
        }
        std::vector<std::string> args = keys;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = Varnok(args);
        const std::string what = c.args[0] + " " + (c.fault ? c.fault : "") + "\n" + Describe(r);
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(MifareFrames(0x4A), 1u) << what;
        for (const auto& [block, text] : c.blocks) {
            EXPECT_EQ(Show(Block(block)), text) << block << " " << what;
        }
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_TRUE(Contains(r.err, c.err)) << what;
        server_->ClearFaults();
    }

    // Without key B nothing may increment block 5: nothing is sent, and it says which key.
    PlaceCard(ValueSector());
    server_->ClearReceivedFrames();
    Outcome r = Varnok({"mifare", "value", "inc", "5", "5"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "need key B, and no key B of the list opens sector 1")) << r.err;
    EXPECT_EQ(MifareFrames(0x4A), 0u);

    // An overflow and a block that is no value block are known before anything is sent.
    r = Varnok({"mifare", "value", "dec", "6", "1"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "block 6 is no value block")) << r.err;
    r = Varnok({"mifare", "--key-b", "B0B1B2B3B4B5", "value", "inc", "5", "2147483600"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "outside the 32-bit range; nothing was sent")) << r.err;
    EXPECT_EQ(MifareFrames(0x4A), 0u);

    // The JSON of an operation whose outcome was read back as not applied.
    Fault("refuse:EF00@024A");
    r = Varnok({"--json", "mifare", "value", "dec", "5", "1"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["outcome"], "not applied");
    EXPECT_EQ(j["block"], 5);
    EXPECT_EQ(j["read_back"],
              "64000000"
              "9BFFFFFF"
              "64000000"
              "05FA05FA");
}

TEST_F(ProgramTest, AValueOperationWhoseLineDiesIsNeitherRepeatedNorCalledDone) {
    // The module does the increment, and the terminal closes in place of the answer.
    PlaceCard(ValueSector());
    Fault("hangup@024A");
    const Outcome r = Varnok({"mifare", "--key-b", "B0B1B2B3B4B5", "value", "inc", "5", "5"});
    EXPECT_EQ(Show(Block(5)), ValueBlockText(105, 5)) << Describe(r);
    if (r.status == 0) {
        // A line that comes back (a new terminal) lets the read-back tell.
        EXPECT_TRUE(Contains(r.err, "applied once")) << Describe(r);
    } else {
        EXPECT_TRUE(Contains(r.err, "outcome unknown")) << Describe(r);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ProgramTest, WritesAreSentOnceWithTheKeyTheAccessBitsName) {
    // Block 5 under 100 (write by key B only) in a sector whose key B is secret (trailer 011).
    Bytes trailer = H("FF FF FF FF FF FF");
    const auto access = varnok::cli::EncodeAccess({0, 4, 0, 3});
    trailer.insert(trailer.end(), access.begin(), access.end());
    trailer.push_back(0x69);
    for (std::uint8_t b : H("B0 B1 B2 B3 B4 B5")) {
        trailer.push_back(b);
    }
    const std::string data = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";
    const std::vector<std::string> write = {"mifare", "--key-b", "B0B1B2B3B4B5",
                                            "write",  "5",       data};
    PlaceCard({{7, trailer}});
    Outcome r = Varnok(write);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "block 5 written with key B (--key-b)\n")) << r.err;
    EXPECT_FALSE(Contains(r.err, "B0 B1")) << "key bytes without --verbose: " << r.err;
    EXPECT_EQ(Show(Block(5)), data);

    // The answer lost after the card wrote it: read back, applied, sent once.
    PlaceCard({{7, trailer}});
    server_->ClearReceivedFrames();
    Fault("status:EF00@0248");
    r = Varnok(write);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "applied once")) << r.err;
    EXPECT_EQ(MifareFrames(0x48), 1u);
    EXPECT_EQ(Show(Block(5)), data);

    // The module refusing: not applied, sent once, never with the other key.
    PlaceCard({{7, trailer}});
    server_->ClearReceivedFrames();
    Fault("refuse:E303@0248");
    r = Varnok({"mifare", "--key", "FFFFFFFFFFFF", "--key-b", "B0B1B2B3B4B5", "write", "5", data});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "E3 03")) << r.err;
    EXPECT_TRUE(Contains(r.err, "not applied: block 5 holds what it held before")) << r.err;
    EXPECT_EQ(MifareFrames(0x48), 1u);
    EXPECT_EQ(Show(Block(5)), Show(Bytes(16, 0)));

    // The key's bytes with --verbose, and its place in a key list.
    Write("keys.dic", "A0A1A2A3A4A5\nB0B1B2B3B4B5\n");
    r = Varnok({"--verbose", "mifare", "--keys", File("keys.dic"), "write", "5", data});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(
        r.err, "block 5 written with key B (key 2 of " + File("keys.dic") + ") B0 B1 B2 B3 B4 B5"))
        << r.err;
}

TEST_F(ProgramTest, GarbledAnswersAreTriedAgainAndTheFirstRefusalIsReported) {
    PlaceCard({{4, Bytes(16, 0x44)}});
    // Each of activation, authentication and read once spoiled: the same data, exit 0.
    for (const char* fault : {"noise:3@3224", "bcc@0246", "status:EF00@0246", "cut:5@0247",
                              "silent@0247", "status:EF00@0247"}) {
        Fault(fault);
        const Outcome r = Varnok({"mifare", "read", "4"});
        EXPECT_EQ(r.status, 0) << fault << "\n" << Describe(r);
        EXPECT_EQ(r.out, "  4  " + Show(Bytes(16, 0x44)) + "\n") << fault;
        server_->ClearFaults();
    }
    // Spoiled every time: a bounded number of tries, then the failure.
    server_->ClearReceivedFrames();
    Fault("status:EF00@0247", true);
    Outcome r = Varnok({"mifare", "read", "4"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "reading block 4: status EF 00")) << r.err;
    EXPECT_EQ(MifareFrames(0x47), 4u);
    server_->ClearFaults();

    // Block 4 readable by key B alone, whose key nobody gave: the first read is spoiled, the
    // next one refused: the refusal is reported, not the spoiled answer nor the wrong keys.
    Bytes trailer = H("FF FF FF FF FF FF");
    const auto access = varnok::cli::EncodeAccess({3, 0, 0, 3});
    trailer.insert(trailer.end(), access.begin(), access.end());
    trailer.push_back(0x69);
    for (std::uint8_t b : H("B0 B1 B2 B3 B4 B5")) {
        trailer.push_back(b);
    }
    PlaceCard({{7, trailer}});
    Fault("status:EF00@0247");
    Write("keys.dic", "111111111111\nFFFFFFFFFFFF\n");
    r = Varnok({"mifare", "--keys", File("keys.dic"), "read", "4"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "reading block 4: E3 03")) << r.err;
}

// ---- Contactless --------------------------------------------------------------------------------

TEST_F(ProgramTest, WatchShowsArrivalsAndRemovalsUntilInterrupted) {
    server_->RemoveCard();
    Child watch({"watch", "--interval", "20"});
    std::this_thread::sleep_for(300ms);
    server_->PlaceCard(varnok::sim::TypeACard());
    EXPECT_TRUE(watch.WaitForOutput("arrived  ISO 14443-4 Type A  UID 3A 4B 5C 6D", 5s))
        << watch.out() << watch.err();
    server_->RemoveCard();
    EXPECT_TRUE(watch.WaitForOutput("removed  UID 3A 4B 5C 6D", 5s)) << watch.out();
    // Cards came: the signal is how a watch ends.
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait(5s), 0) << watch.err();
    EXPECT_EQ(watch.err(), "");
}

TEST_F(ProgramTest, SearchForeverEndsWithACardOrASignal) {
    server_->RemoveCard();
    {
        Child search({"search", "--forever"});
        server_->PlaceCardAfter(1500ms, varnok::sim::TypeBCard());
        EXPECT_EQ(search.Wait(10s), 0) << search.err();
        EXPECT_TRUE(Contains(search.out(), "ISO 14443-4 Type B  UID 5B 6C 7D 8E  ATQB 50 5B"))
            << search.out();
    }
}

// A wait that a signal ended before a card came is no success: `varnok search --forever &&
// next-step` must not go on. 128 + the signal, as a shell gives a command the signal ended; the
// open, stopped while it looked for the module, ends so too.
TEST_F(ProgramTest, AWaitStoppedBeforeACardCameEndsWithTheSignalsStatus) {
    server_->RemoveCard();
    const std::string port = server_->DevicePath() + " -> " + server_->TerminalPath();
    const struct {
        std::vector<std::string> args;
        std::uint8_t type, code;  // the command it waits in
        int signal;
        int status;
        std::string said;
    } cases[] = {
        {{"search", "--forever"},
         0x32,
         0x24,
         SIGINT,
         130,
         "varnok: search: stopped by SIGINT before a card came\n"},
        {{"search", "--forever"},
         0x32,
         0x24,
         SIGTERM,
         143,
         "varnok: search: stopped by SIGTERM before a card came\n"},
        {{"search", "--time", "60000"},
         0x32,
         0x24,
         SIGINT,
         130,
         "varnok: search: stopped by SIGINT before a card came\n"},
        {{"watch"},
         0x32,
         0x24,
         SIGTERM,
         143,
         "varnok: watch: stopped by SIGTERM before a card came\n"},
        {{"--timeout", "1000", "info"},
         0x31,
         0x11,
         SIGINT,
         130,
         "varnok: cannot use " + port + ": stopped by SIGINT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        server_->ClearReceivedFrames();
        if (c.type == 0x31) {
            // No answer at any rate: the open goes on looking for the module.
            server_->SetFault({varnok::sim::Fault::Kind::kNoAnswer, 0, 0xEF00, true});
        }
        Child run(c.args);
        ASSERT_TRUE(WaitForCommand(c.type, c.code, 20s));
        const auto signalled = std::chrono::steady_clock::now();
        run.Signal(c.signal);
        EXPECT_EQ(run.Wait(10s), c.status) << run.err();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
        EXPECT_EQ(run.err(), c.said);
        EXPECT_EQ(run.out(), "");
        server_->ClearFaults();
    }
}

// At a terminal, ^C ends the line the terminal echoed it on: the message, and then the shell's
// prompt, start on lines of their own. And the shell does not take the next step.
TEST_F(ProgramTest, CtrlCAtATerminalEndsItsLine) {
    server_->RemoveCard();
    const struct {
        const char* command;
        std::string shown;  // after ^C
    } cases[] = {
        {"search --forever", "varnok: search: stopped by SIGINT before a card came\r\n"},
        {"watch", "varnok: watch: stopped by SIGINT before a card came\r\n"},
        {"--quiet watch", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        server_->ClearReceivedFrames();
        OnTerminal shell({"/bin/bash", "-c",
                          std::string(VARNOK_PROGRAM) + " " + c.command +
                              " && echo next-step; echo \"status $?\""},
                         80);
        ASSERT_TRUE(WaitForCommand(0x32, 0x24, 20s));
        shell.Type("\x03");
        EXPECT_EQ(shell.Wait(10s), 0);
        EXPECT_EQ(shell.text(), "^C\r\n" + c.shown + "status 130\r\n");
    }
}

// ---- decode -------------------------------------------------------------------------------------

TEST_F(ProgramTest, DecodeReadsTheBenchLogAndItsOwnTrace) {
    Outcome r = Varnok({"decode", DATA_DIR "/bench_log.txt"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    for (const char* part :
         {"GetDvcInfo", "version \"VARNOK-SIM V1.0\"", "Active_ICCard: search time 0",
          "Mifare Classic 1K  UID A1 B2 C3 D4", "M1_AuthKey: key A, UID A1 B2 C3 D4",
          "M1_ReadBlock: block 4", "Send_APDU: slot 10 (sam1)", "SW 61 09: 9 bytes available",
          "no answer", "E3 01: Mifare authentication failed"}) {
        EXPECT_TRUE(Contains(r.out, part)) << part << "\n" << r.out;
    }
    // What `varnok --verbose` writes reads the same way.
    const Outcome traced = Varnok({"--verbose", "mifare", "read", "4"});
    ASSERT_EQ(traced.status, 0) << Describe(traced);
    r = Varnok({"--json", "decode", "-"}, traced.err);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "\"command\":\"M1_ReadBlock\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"time_ms\":")) << r.out;

    Write("bad.log", std::string(101, '=') + "\nnot a log line\n");
    r = Varnok({"decode", File("bad.log")});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "bad.log:2: ")) << r.err;
}

// A real trace: each command's TX line paired with its RX and its result, whatever it came to.
TEST_F(ProgramTest, DecodePairsEachFrameOfItsOwnTraceWithItsResult) {
    std::string trace;
    const auto traced = [&](const std::vector<std::string>& args, int status) {
        std::vector<std::string> all = {"--verbose"};
        all.insert(all.end(), args.begin(), args.end());
        const Outcome r = Varnok(all);
        EXPECT_EQ(r.status, status) << Describe(r);
        trace += r.err;
    };
    traced({"info"}, 0);
    server_->RemoveCard();
    traced({"search"}, 1);
    Fault("silent@3113");
    traced({"beep"}, 3);
    PlaceCard({});
    traced({"mifare", "read", "4"}, 0);
    Write("trace.txt", trace);

    const struct {
        const char* command;
        bool success;
        const char* reason;
    } expected[] = {
        {"GetDvcInfo", true, nullptr},
        {"Active_ICCard", false, "E2 01: no card in the field"},
        {"SET_Beep", false, "no answer before the deadline"},
        {"Active_ICCard", true, nullptr},
        {"M1_AuthKey", true, nullptr},
        {"M1_ReadBlock", true, nullptr},
    };
    Outcome r = Varnok({"--json", "decode", File("trace.txt")});
    ASSERT_EQ(r.status, 0) << Describe(r);
    std::vector<nlohmann::json> records;
    for (const std::string& line : Lines(r.out, "\n")) {
        records.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(records.size(), std::size(expected)) << r.out << "\ntrace:\n" << trace;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const nlohmann::json& j = records[i];
        SCOPED_TRACE(j.dump());
        EXPECT_EQ(j["caption"], expected[i].command);
        EXPECT_EQ(j["tx"]["command"], expected[i].command);
        EXPECT_EQ(j["success"], expected[i].success);
        if (expected[i].reason != nullptr) {
            EXPECT_EQ(j["reason"], expected[i].reason);
        } else {
            EXPECT_TRUE(j["reason"].is_null());
        }
        // Answered: its status pair and the time to it. Lost: nothing, and no time.
        if (expected[i].command == std::string("SET_Beep")) {
            EXPECT_EQ(j["rx"]["bytes"], "");
            EXPECT_TRUE(j["time_ms"].is_null());
        } else {
            EXPECT_EQ(j["rx"]["status"], expected[i].success ? "0000" : "E201");
            EXPECT_TRUE(j["time_ms"].is_number());
        }
    }
    r = Varnok({"decode", File("trace.txt")});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_FALSE(Contains(r.out, "(no result line)")) << r.out;
    EXPECT_TRUE(Contains(r.out,
                         "SET_Beep (failure: no answer before the deadline)\n"
                         "  TX 02 00 05 31 13 00 64 01 47 03\n"
                         "     SET_Beep: time 100, count 1\n"
                         "     LEN 5, BCC ok, ETX ok\n"
                         "  RX (no bytes)\n"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "M1_ReadBlock (success)\n  TX 02 00 03 02 47 04 41 03\n")) << r.out;
}

// --help fits the terminal it is shown on, and 80 columns when it is not shown on one, using
// the room there is.
TEST_F(ProgramTest, HelpIsWrappedToTheTerminalOrEightyColumns) {
    const auto widest = [](const std::vector<std::string>& lines) {
        std::size_t most = 0;
        for (const std::string& line : lines) {
            most = std::max(most, line.size());
        }
        return most;
    };
    const std::vector<std::vector<std::string>> commands = {
        {"--help"}, {"script", "--help"}, {"mifare", "dump", "--help"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        for (const unsigned short columns : {50, 72, 132}) {
            std::vector<std::string> args = {VARNOK_PROGRAM};
            args.insert(args.end(), command.begin(), command.end());
            OnTerminal help(args, columns);
            ASSERT_EQ(help.Wait(20s), 0) << help.text();
            const auto lines = Lines(help.text(), "\r\n");
            EXPECT_LE(widest(lines), columns) << help.text();
            EXPECT_GT(widest(lines), columns - 12u) << help.text();
            // A row of the exit status table (longer than 132 columns) goes on under its text.
            const auto row = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.starts_with("  130  ");
            });
            ASSERT_TRUE(row != lines.end() && row + 1 != lines.end()) << help.text();
            EXPECT_EQ((row + 1)->find_first_not_of(' '), 7u) << *(row + 1);
        }
        const Outcome piped = Varnok(command);
        ASSERT_EQ(piped.status, 0) << Describe(piped);
        const auto lines = Lines(piped.out, "\n");
        EXPECT_LE(widest(lines), 80u) << piped.out;
        EXPECT_GE(widest(lines), 70u) << piped.out;
    }
}

TEST_F(ProgramTest, HelpSaysWhatEachCommandDoes) {
    Outcome r = Varnok({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "Exit status:")) << r.out;
    for (const char* command : {"ports", "info", "script", "watch", "mifare", "decode"}) {
        EXPECT_TRUE(Contains(r.out, command)) << command;
    }
    r = Varnok({"mifare", "dump", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "mfd, bin, eml, json or mct")) << r.out;
}

}  // namespace
