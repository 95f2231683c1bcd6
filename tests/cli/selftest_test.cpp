// varnok selftest end to end: the real program, one process a run, against the emulator on a
// pseudo-terminal (in-process, its own thread), changed through its console; what the card and
// the module hold afterwards is read from the emulator itself, never through varnok.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "console.h"
#include "hex_text.h"
#include "junit_reader.h"
#include "varnok_sim.h"

// Each test starts an emulated module on a pseudo-terminal, runs the varnok program against it as
// a separate process, and then checks three things against each other: the program's output and
// exit status, the JUnit file it wrote, and the emulator's own state. SelftestTest owns the
// emulator and puts its device path in VARNOK_PORT, which the child inherits through the environ
// declared here. Child spawns the program and collects its output, and Verdicts turns a text
// report into step names and results. Faults, removed cards and removed SAMs are set up through
// the emulator's console before a run, and the emulator's log of received frames shows what was
// really sent.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using varnok::hextext::H;
using varnok::hextext::Show;
using Bytes = std::vector<std::uint8_t>;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The steps of a full round, in order, as the default options run them.
const std::vector<std::string> kSteps = {"version",
                                         "buzzer",
                                         "led red",
                                         "led green",
                                         "leds off",
                                         "antenna off",
                                         "antenna on",
                                         "line 9600",
                                         "line 19200",
                                         "line 38400",
                                         "line 57600",
                                         "line 115200",
                                         "line back to 57600",
                                         "sam1 power-on",
                                         "sam1 apdu",
                                         "sam1 power-off",
                                         "sam2 power-on",
                                         "sam2 apdu",
                                         "sam2 power-off",
                                         "contactless activation",
                                         "mifare authentication",
                                         "mifare read",
                                         "mifare write",
                                         "mifare value set",
                                         "mifare value increment",
                                         "mifare value decrement",
                                         "mifare restore"};

// How a varnok run ended.
struct Ending {
    int status = -1;  // the exit status; -1 when a signal ended it
    int signal = 0;   // the signal that ended it
    std::string out, err;
};

// Put into assertion messages, so that a failed run shows its whole output next to its status.
std::string Describe(const Ending& e) {
    return "exit " + std::to_string(e.status) + " signal " + std::to_string(e.signal) +
           "\nstdout:\n" + e.out + "stderr:\n" + e.err;
}

// A running varnok, its standard output and error read as they come.
class Child {
public:
    // `output_closed`: its standard output is a pipe whose reader is gone at once.
    explicit Child(const std::vector<std::string>& args, bool output_closed = false) {
        int out[2], err[2];
        // Close-on-exec matters here: the child should hold just the copies that dup2 makes as
        // descriptors 1 and 2. If it also inherited the read end of its own output pipe, closing
        // the reader in the parent would not make its writes fail.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is empty, so the program can't sit waiting for someone to type.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // argv[0] is the program's own path; the caller's arguments follow.
        std::vector<std::string> all = {VARNOK_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The argv pointers lead into the strings of `all`, which therefore must not change or go
        // away before posix_spawn returns.
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, VARNOK_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "spawn";
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its write ends. While it held them, the pipes would never
        // report their end, even after the child was gone.
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
        // With no reader left, whatever the child writes to standard output fails with a broken
        // pipe. Standard error stays connected, so the test can read what the program says about
        // it.
        if (output_closed) {
            close(out_fd_);
            out_fd_ = -1;  // poll passes it over
        }
    }
    // Covers a test that returns early on a failed ASSERT: the program is killed and reaped rather
    // than left running on the emulator's line. After Wait, pid_ is -1 and nothing is signalled.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_fd_);
        close(err_fd_);
    }
    // Call it only between a successful start and Wait. Afterwards pid_ is -1, and kill with -1
    // addresses every process the caller may signal.
    void Signal(int signal) { kill(pid_, signal); }
    // Waits for the end (up to `wait`, then kills it).
    Ending Wait(std::chrono::milliseconds wait = 90s) {
        // The steady clock keeps the limit right even if the system time is changed during a run.
        const auto until = std::chrono::steady_clock::now() + wait;
        int status = 0;
        while (true) {
            // Output is read while waiting, not after. A pipe holds a limited amount, and a child
            // blocked on a full one would never exit.
            Pump(20);
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                // The killed child then shows up as signal 9 with status -1, so a hang fails the
                // caller's check of the status.
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
        }
        // The process has been reaped and its number may be used again, so the destructor must not
        // signal it.
        pid_ = -1;
        // Output written just before the exit may still be in the pipes. This reads on without
        // waiting until a pass brings no more bytes.
        while (Pump(0)) {
        }
        Ending e;
        // Exactly one of the two applies: a normal exit gives a status and signal 0, a death by
        // signal gives -1 and the signal's number.
        e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        e.out = out_;
        e.err = err_;
        return e;
    }

private:
    // Reads what is there on both pipes, at most 4096 bytes from each, and tells whether any bytes
    // came. A timeout, an error and the end of both pipes all return false.
    bool Pump(int timeout_ms) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (poll(fds, 2, timeout_ms) <= 0) {
            return false;
        }
        bool any = false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as readable too, because a pipe whose writer has gone can still
            // hold data; once it is empty, read returns 0 and nothing is added.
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

Ending Varnok(const std::vector<std::string>& args) {
    return Child(args).Wait();
}

// The step lines of a text report: name -> the word before it (pass, FAIL, skip).
std::map<std::string, std::string> Verdicts(const std::string& out) {
    // Keyed by the step's name alone, so in a report of several rounds a later round's line
    // replaces the earlier one.
    std::map<std::string, std::string> verdicts;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        for (const char* word : {"pass  ", "FAIL  ", "skip  "}) {
            if (line.starts_with(word)) {
                std::string name = line.substr(6, 24);
                // Drops the padding. For a column of nothing but spaces, npos + 1 wraps to 0 and
                // the name becomes empty.
                name.erase(name.find_last_not_of(' ') + 1);
                // Keeps the four letters without the two spaces, so tests compare with "pass",
                // "FAIL" or "skip".
                verdicts[name] = std::string(word, 4);
            }
        }
    }
    return verdicts;
}

class SelftestTest : public testing::Test {
protected:
    void SetUp() override {
        // The process number and the test's name keep tests that run in parallel out of each
        // other's folder.
        folder_ = std::filesystem::temp_directory_path() /
                  ("varnok-selftest-" + std::to_string(getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        varnok::sim::ServerOptions options;
        options.engine.pacing = false;
        options.link_path = (folder_ / "module").string();
        server_ = std::make_unique<varnok::sim::PtyServer>(options);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        console_ = std::make_unique<varnok::sim::Console>(*server_);
        // The tests pass no port on the command line; the program finds the emulator through this
        // variable, which has to be set before a Child is spawned.
        setenv("VARNOK_PORT", server_->DevicePath().c_str(), 1);
        // Sixteen different bytes, so that a partly restored or shifted block can't pass for the
        // original.
        original_ = H("60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F");
        SetBlock(60, original_);
    }
    void TearDown() override {
        // The console was built on the server, so it goes first.
        console_.reset();
        server_.reset();
        unsetenv("VARNOK_PORT");
        std::filesystem::remove_all(folder_);
    }

    // A line typed on the emulator's console; it has taken it when this returns.
    void Console(const std::string& line) {
        bool quit = false;
        const std::string reply = console_->Execute(line, &quit);
        // An ASSERT in a helper leaves just the helper: the test is marked as failed but goes on
        // with its next line.
        ASSERT_FALSE(reply.starts_with("error")) << line << ": " << reply;
    }
    std::string File(const std::string& name) const { return (folder_ / name).string(); }
    // A file that does not exist reads as an empty string, which Junit then reports as a parse
    // failure.
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The block as the emulator's card holds it.
    Bytes Block(int block) const {
        const auto b = server_->ReadBlock(block);
        // No block gives an empty vector, which differs from any 16 bytes expected and so fails
        // the comparison.
        return b ? Bytes(b->begin(), b->end()) : Bytes{};
    }
    void SetBlock(int block, const Bytes& data) {
        // Changes a copy of the card in the field and places it back, without sending a frame. A
        // card must be in the field, as the result is dereferenced. Blocks are 16 bytes, so block
        // 60 starts at offset 960.
        varnok::sim::ContactlessCard card = *server_->FieldCard();
        std::copy(data.begin(), data.end(), card.memory.begin() + block * 16);
        ASSERT_TRUE(server_->PlaceCard(card));
    }
    // Command frames of type and code `command` (0x3001 SetLineRate, 0x0248 write ...).
    std::vector<Bytes> Frames(std::uint16_t command) const {
        std::vector<Bytes> frames;
        // Goes through everything the emulator has received since it started or since
        // ClearReceivedFrames, so tests that run the program several times clear the log before
        // they count.
        for (const auto& f : server_->ReceivedFrames()) {
            // Bytes 3 and 4 are the type and the code, high byte first: a frame starting 02 00 05
            // 32 22 matches 0x3222. The size check keeps shorter input from being indexed past its
            // end.
            if (f.bytes.size() > 4 && (f.bytes[3] << 8 | f.bytes[4]) == command) {
                frames.push_back(f.bytes);
            }
        }
        return frames;
    }
    // The module as the run should leave it.
    void ExpectPutBack() {
        // Compared as hex text, so that a mismatch prints readable bytes.
        EXPECT_EQ(Show(Block(60)), Show(original_)) << "the test block";
        EXPECT_EQ(server_->LineRate(), 57600u);
        EXPECT_TRUE(server_->Module().field_on);
        // Slots 0x10 and 0x11 are sam1 and sam2. A run has to leave both without power, whichever
        // step failed or was skipped.
        EXPECT_FALSE(server_->Sam(0x10).powered);
        EXPECT_FALSE(server_->Sam(0x11).powered);
    }
    std::optional<junit::Report> Junit(const std::string& name) {
        std::string error;
        auto report = junit::Parse(Read(name), &error);
        // An EXPECT, since a function that returns a value can't use ASSERT. Callers check the
        // optional themselves before they look into it.
        EXPECT_TRUE(report) << error << "\n" << Read(name);
        return report;
    }

    std::filesystem::path folder_;
    std::unique_ptr<varnok::sim::PtyServer> server_;
    std::unique_ptr<varnok::sim::Console> console_;
    Bytes original_;
};

TEST_F(SelftestTest, DefaultCardsPassEveryStepAndTheJunitReportHoldsThem) {
    const Ending r = Varnok({"selftest", "--module-id", "--junit", File("report.xml")});
    ASSERT_EQ(r.status, 0) << Describe(r);
    const auto verdicts = Verdicts(r.out);
    // Step names are unique within a round, so 27 entries in the map also mean 27 step lines.
    ASSERT_EQ(verdicts.size(), kSteps.size()) << r.out;
    for (const std::string& step : kSteps) {
        // A step that is not in the report compares as "missing" and fails by name, where at()
        // alone would throw and end the test.
        EXPECT_EQ(verdicts.count(step) ? verdicts.at(step) : "missing", "pass") << step;
    }
    EXPECT_TRUE(Contains(r.out, "passed: 1 round, 27 steps passed, 0 failed, 0 skipped")) << r.out;
    EXPECT_TRUE(Contains(r.out, "block 60: as it was (" + Show(original_) + ")")) << r.out;
    EXPECT_TRUE(Contains(r.out,
                         "module data: 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 "
                         "(VNK-SIM-00000001)"))
        << r.out;
    ExpectPutBack();
    // Every function reached the module: the rates, a beep, each LED, the pattern written once
    // and the block written back once.
    EXPECT_EQ(server_->Module().beeps, 1u);
    std::vector<std::string> rates;
    // Byte 5, the first after the command, is the rate's code. The five rates go out as 00 to 04
    // in rising order, and the closing 03 is the return to 57600.
    for (const Bytes& f : Frames(0x3001)) {
        rates.push_back(Show(Bytes{f[5]}));
    }
    EXPECT_EQ(rates, (std::vector<std::string>{"00", "01", "02", "03", "04", "03"}));
    const auto writes = Frames(0x0248);
    ASSERT_EQ(writes.size(), 2u);
    // The 16 data bytes of a write are bytes 6 to 21 of the frame. The first write must carry
    // something other than the original, or the write step would prove nothing; the second must
    // carry the original.
    EXPECT_NE(Show(Bytes(writes[0].begin() + 6, writes[0].begin() + 22)), Show(original_));
    EXPECT_EQ(Show(Bytes(writes[1].begin() + 6, writes[1].begin() + 22)), Show(original_));
    EXPECT_EQ(Frames(0x0250).size(), 1u);  // set
    // Both directions share one command, so their frames are counted together.
    EXPECT_EQ(Frames(0x024A).size(), 2u);  // increment, decrement

    const auto report = Junit("report.xml");
    ASSERT_TRUE(report);
    ASSERT_EQ(report->suites.size(), 1u);
    const junit::TestSuite& suite = report->suites[0];
    EXPECT_EQ(suite.attributes.at("tests"), "27");
    EXPECT_EQ(suite.attributes.at("failures"), "0");
    EXPECT_EQ(suite.attributes.at("skipped"), "0");
    EXPECT_EQ(suite.properties.at("module_data"), "564E4B2D53494D2D3030303030303031");
    EXPECT_EQ(suite.properties.at("version"), "VARNOK-SIM V1.0");
    EXPECT_EQ(suite.properties.at("device"), server_->DevicePath());
    ASSERT_EQ(suite.cases.size(), kSteps.size());
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
        EXPECT_EQ(suite.cases[i].attributes.at("name"), kSteps[i]);
        // The times are written with three decimals, so this also says that no step that ran was
        // rounded down to 0.000.
        EXPECT_GT(std::stod(suite.cases[i].attributes.at("time")), 0.0) << kSteps[i];
        EXPECT_FALSE(suite.cases[i].failure_message) << kSteps[i];
    }
}

TEST_F(SelftestTest, JsonLinesOneAStepThenTheSummary) {
    const Ending r = Varnok({"--json", "selftest", "--rates", "115200", "--card", "mifare1k"});
    ASSERT_EQ(r.status, 0) << Describe(r);
    std::vector<nlohmann::json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    // A start line, the steps and a summary. One rate in place of the default five leaves 27 - 4 =
    // 23 steps; the return to 57600 is still one of them.
    ASSERT_EQ(lines.size(), 1u + 23u + 1u) << r.out;
    EXPECT_EQ(lines.front()["selftest"], "start");
    EXPECT_EQ(lines.front()["rate"], 57600);
    EXPECT_EQ(lines[8]["step"], "line 115200");
    EXPECT_EQ(lines[8]["result"], "pass");
    EXPECT_GT(lines[8]["ms"].get<double>(), 0.0);
    const nlohmann::json& summary = lines.back()["summary"];
    EXPECT_EQ(summary["result"], "passed");
    EXPECT_EQ(summary["passed"], 23);
    EXPECT_EQ(summary["block"]["number"], 60);
    EXPECT_EQ(summary["block"]["restored"], true);
    EXPECT_EQ(summary["block"]["original"], "606162636465666768696A6B6C6D6E6F");
    EXPECT_EQ(summary["rate"]["now"], 57600);
    EXPECT_EQ(summary["left"], nlohmann::json::array());
    EXPECT_EQ(summary["steps"].size(), 23u);
    ExpectPutBack();
}

TEST_F(SelftestTest, ASamTakenOutFailsItsStepAndNoOther) {
    // The console takes the slot in hex: 11 is sam2.
    Console("sam 11 none");
    Ending r = Varnok({"selftest", "--rates", "none", "--junit", File("report.xml")});
    EXPECT_EQ(r.status, 1) << Describe(r);
    auto verdicts = Verdicts(r.out);
    // For a name that is absent the [] operator gives an empty string, so a missing step fails the
    // comparison too.
    EXPECT_EQ(verdicts["sam2 power-on"], "FAIL") << r.out;
    EXPECT_EQ(verdicts["sam2 apdu"], "skip") << r.out;
    // The power-off of sam2 is among the steps that must pass, although the slot never came up.
    for (const auto& [step, verdict] : verdicts) {
        if (step != "sam2 power-on" && step != "sam2 apdu") {
            EXPECT_EQ(verdict, "pass") << step << "\n" << r.out;
        }
    }
    EXPECT_TRUE(Contains(r.out, "E1 01")) << r.out;
    EXPECT_TRUE(Contains(r.err, "selftest failed: sam2 power-on")) << r.err;
    ExpectPutBack();
    const auto report = Junit("report.xml");
    ASSERT_TRUE(report);
    int failures = 0;
    for (const junit::TestCase& c : report->suites.at(0).cases) {
        if (c.failure_message) {
            ++failures;
            EXPECT_EQ(c.attributes.at("name"), "sam2 power-on");
            EXPECT_TRUE(Contains(*c.failure_message, "E1 01")) << *c.failure_message;
            // The frames of the failing command, as `varnok decode` reads them.
            EXPECT_TRUE(Contains(c.failure_text, " TX:02 00 05 32 22 00 00 11 01 03 \n"))
                << c.failure_text;
            EXPECT_TRUE(Contains(c.failure_text, " RX:02 00 02 E1 01 E0 03 \n")) << c.failure_text;
            // The stream is a temporary and closes at the end of this statement, so the text is on
            // disk before decode opens it.
            std::ofstream(File("failure.txt")) << c.failure_text;
            const Ending decoded = Varnok({"decode", File("failure.txt")});
            EXPECT_EQ(decoded.status, 0) << Describe(decoded);
            EXPECT_TRUE(Contains(decoded.out, "Slot_PowerON: slot 11 (sam2)")) << decoded.out;
            EXPECT_TRUE(Contains(decoded.out, "status E1 01: no card in the contact slot"))
                << decoded.out;
            // Each frame is paired with its result line: none is left without one.
            EXPECT_FALSE(Contains(decoded.out, "(no result line)")) << decoded.out;
        }
    }
    // Guards the loop above, whose checks would all be passed over if the report held no failure.
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(report->suites[0].attributes.at("skipped"), "1");

    // Said to be empty: its steps are skipped, and say why.
    r = Varnok({"selftest", "--rates", "none", "--sam2", "none"});
    // A slot declared empty is skipped, and skipped steps do not make the run fail. The same empty
    // slot without the option gave status 1 above.
    EXPECT_EQ(r.status, 0) << Describe(r);
    verdicts = Verdicts(r.out);
    for (const char* step : {"sam2 power-on", "sam2 apdu", "sam2 power-off"}) {
        EXPECT_EQ(verdicts[step], "skip") << step;
    }
    EXPECT_TRUE(Contains(r.out, "no SAM in sam2 (--sam2 none)")) << r.out;
}

TEST_F(SelftestTest, WhatTheFieldAndTheSlotsShouldHold) {
    const struct {
        const char* place;  // console line, or nullptr
        // Options come in pairs of name and value, which the label built in the loop relies on
        // when it reads options[1].
        std::vector<std::string> options;
        int status;
        // Just the steps that matter to the row; the others are not checked.
        std::map<std::string, std::string> verdicts;
        const char* shown;
    } cases[] = {
        {nullptr,
         {"--card", "mifare4k"},
         1,
         {{"contactless activation", "FAIL"}, {"mifare read", "skip"}},
         "expected a Mifare Classic 4K card, found Mifare Classic 1K"},
        {"place typea",
         {"--card", "typea"},
         0,
         {{"contactless activation", "pass"}, {"mifare authentication", "skip"}},
         "the card is no Mifare Classic card"},
        {"remove",
         {"--card", "none"},
         0,
         {{"contactless activation", "pass"}, {"mifare write", "skip"}},
         "no card answers, as --card none says"},
        {"remove", {}, 1, {{"contactless activation", "FAIL"}}, "no card in the field"},
        {nullptr,
         {"--card", "none"},
         1,
         {{"contactless activation", "FAIL"}},
         "--card none says it is empty"},
        {nullptr,
         {"--sam1", "t1", "--sam2", "t1"},
         1,
         {{"sam1 power-on", "FAIL"}, {"sam1 apdu", "skip"}, {"sam2 power-on", "pass"}},
         "--sam1 t1 expects T=1"},
        {nullptr,
         {"--sam1-apdu", "00 A4 00 00 02 2F 02 => 90 00", "--sam2-apdu", "00 A4 00 00 02 12 34"},
         1,
         {{"sam1 apdu", "FAIL"}, {"sam2 apdu", "FAIL"}},
         "expected 90 00 or 61 ??, got 6A 82 (file not found)"},
    };
    for (const auto& c : cases) {
        if (c.place != nullptr) {
            Console(c.place);
        }
        // The rate steps have no bearing on cards and slots, so they are left out of each run.
        std::vector<std::string> args = {"selftest", "--rates", "none"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Ending r = Varnok(args);
        const std::string what = (c.place ? std::string(c.place) + ", " : "") +
                                 (c.options.empty() ? "" : c.options[0] + " " + c.options[1]);
        EXPECT_EQ(r.status, c.status) << what << "\n" << Describe(r);
        const auto verdicts = Verdicts(r.out);
        for (const auto& [step, verdict] : c.verdicts) {
            EXPECT_EQ(verdicts.count(step) ? verdicts.at(step) : "missing", verdict)
                << what << ": " << step << "\n"
                << r.out;
        }
        EXPECT_TRUE(Contains(r.out, c.shown)) << what << "\n" << r.out;
        // All rows share one emulator, so the usual card goes back after each. It has to be placed
        // before SetBlock, which needs a card in the field, and after "remove" there is none.
        Console("place mifare1k");
        SetBlock(60, original_);
    }
}

// A fault on the write (or a value command) of the test pattern: the step fails, and the block
// holds its original content afterwards, as the emulator's card shows it.
TEST_F(SelftestTest, AFaultMidWriteStillLeavesTheBlockRestored) {
    const struct {
        // A kind of fault, sometimes with an argument, then @ and the command it applies to,
        // written in hex as Frames takes it: 0248 is the write, 0250 the value set, 024A the
        // increment and decrement.
        const char* fault;
        const char* failed;
        // What the program found when it read the block after the failure. Only the refused write
        // left the card unchanged; in the other rows the change was made and just its answer was
        // lost or spoiled.
        const char* said;
    } cases[] = {
        {"status:EF00@0248", "mifare write", "read back: applied"},  // written, answer spoiled
        {"silent@0248", "mifare write", "read back: applied"},       // written, no answer
        {"cut:5@0248", "mifare write", "read back: applied"},        // written, answer cut off
        {"refuse:E303@0248", "mifare write", "read back: not applied"},
        {"status:EF00@024A", "mifare value increment", "read back: applied"},
        {"bcc@0250", "mifare value set", "read back: applied"},
    };
    for (const auto& c : cases) {
        // Forgets the earlier rows' frames, so that the count of pattern writes below belongs to
        // this run.
        server_->ClearReceivedFrames();
        Console(std::string("fault ") + c.fault);
        const Ending r =
            Varnok({"selftest", "--rates", "none", "--sam1", "none", "--sam2", "none"});
        EXPECT_EQ(r.status, 1) << c.fault << "\n" << Describe(r);
        const auto verdicts = Verdicts(r.out);
        EXPECT_EQ(verdicts.count(c.failed) ? verdicts.at(c.failed) : "missing", "FAIL")
            << c.fault << "\n"
            << r.out;
        // The restore uses the same write command as the faulted step, so a pass here also shows
        // that the fault did not hit the second write.
        EXPECT_EQ(verdicts.count("mifare restore") ? verdicts.at("mifare restore") : "missing",
                  "pass")
            << c.fault << "\n"
            << r.out;
        EXPECT_TRUE(Contains(r.out, c.said)) << c.fault << "\n" << r.out;
        EXPECT_TRUE(Contains(r.out, "block 60: as it was")) << c.fault << "\n" << r.out;
        EXPECT_EQ(Show(Block(60)), Show(original_)) << c.fault;
        // The pattern went to the card once, whatever its answer.
        std::size_t pattern_writes = 0;
        for (const Bytes& f : Frames(0x0248)) {
            // Adds 1 for each write whose data is not the original. The restore carries the
            // original and is not counted, so a result of 2 would mean that the pattern was sent
            // again after an unclear answer.
            pattern_writes += Show(Bytes(f.begin() + 6, f.begin() + 22)) != Show(original_);
        }
        EXPECT_EQ(pattern_writes, 1u) << c.fault;
        // Keeps a fault that was not used up from reaching the next row.
        Console("fault clear");
    }
}

// The line dies between the pattern's write and the restore: nothing more can be sent, and the
// report says which block holds what, and what to write back.
TEST_F(SelftestTest, ALineThatDiesSaysWhatCouldNotBeRestored) {
    Console("fault hangup@0248");
    const Ending r = Varnok({"selftest", "--rates", "none", "--junit", File("report.xml")});
    // A lost line has a status of its own, 3, apart from the 1 of a failed step.
    EXPECT_EQ(r.status, 3) << Describe(r);
    // Makes sure there is something to restore; otherwise the messages checked below would be
    // about a block that never changed.
    EXPECT_NE(Show(Block(60)), Show(original_)) << "the card took the write before the hang-up";
    const std::string fix = "varnok mifare write 60 606162636465666768696A6B6C6D6E6F";
    EXPECT_TRUE(Contains(r.err, "block 60 NOT restored")) << r.err;
    EXPECT_TRUE(Contains(r.err, "its original content: " + Show(original_))) << r.err;
    EXPECT_TRUE(Contains(r.err, "put it back with: " + fix)) << r.err;
    // The warning has to be in both streams, so it is still seen when the report on standard
    // output goes to a file.
    EXPECT_TRUE(Contains(r.out, "block 60: NOT restored")) << r.out;
    const auto verdicts = Verdicts(r.out);
    EXPECT_EQ(verdicts.at("mifare restore"), "skip") << r.out;
    EXPECT_TRUE(Contains(r.out, "the line died")) << r.out;
    // The report is still written, and the words it gives do put the block back.
    ASSERT_TRUE(Junit("report.xml"));
    // Runs the command from the message in a new process, which opens the emulator's device
    // afresh.
    const Ending fixed = Varnok({"mifare", "write", "60", "606162636465666768696A6B6C6D6E6F"});
    EXPECT_EQ(fixed.status, 0) << Describe(fixed);
    EXPECT_EQ(Show(Block(60)), Show(original_));
}

// A signal while a change is on the card, or while the module is at another rate: the command
// ends, what was changed is put back, the report is written, and the process ends by the signal.
TEST_F(SelftestTest, AnInterruptedRunPutsTheCardAndTheRateBack) {
    const struct {
        int signal;
        const char* fault;        // makes the command's answer late: the signal comes meanwhile
        std::uint16_t command;    // the signal once the emulator has this command
        const char* interrupted;  // the step that was running
        const char* put_back;     // a step that then puts something back
    } cases[] = {
        {SIGINT, "late:700@0248", 0x0248, "mifare write", "mifare restore"},
        {SIGINT, "late:700@3001", 0x3001, "line 9600", "line back to 57600"},
        {SIGHUP, "late:700@024A", 0x024A, "mifare value increment", "mifare restore"},
    };
    for (const auto& c : cases) {
        const std::string name = strsignal(c.signal) + std::string(", ") + c.fault;
        // The loop below waits for the first frame of a command, so frames left by an earlier row
        // would make the signal come too soon.
        server_->ClearReceivedFrames();
        Console(std::string("fault ") + c.fault);
        // All rates are run here, because the second row needs the module to be away from 57600
        // when the signal arrives.
        Child run({"selftest", "--junit", File("report.xml")});
        const auto until = std::chrono::steady_clock::now() + 60s;
        // Watches the emulator rather than the program's output: once the frame is in its log the
        // command is under way, and the late answer leaves time for the signal to land before the
        // step ends.
        while (Frames(c.command).empty() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        // If the command never came the test returns here, and the destructor of `run` kills the
        // program.
        ASSERT_FALSE(Frames(c.command).empty()) << name;
        run.Signal(c.signal);
        const Ending r = run.Wait();
        // The process must die by the signal itself, not exit with a number, so that a calling
        // shell can tell it was interrupted.
        EXPECT_EQ(r.signal, c.signal) << name << "\n" << Describe(r);
        EXPECT_TRUE(Contains(r.err, "stopping after this command")) << r.err;
        const auto verdicts = Verdicts(r.out);
        // The command in progress is completed and judged as usual; the signal takes effect after
        // it.
        EXPECT_EQ(verdicts.count(c.interrupted) ? verdicts.at(c.interrupted) : "missing", "pass")
            << name << "\n"
            << r.out;
        EXPECT_EQ(verdicts.count(c.put_back) ? verdicts.at(c.put_back) : "missing", "pass")
            << name << "\n"
            << r.out;
        // The decrement comes after the interrupted step in each row, so it is never reached, even
        // though later steps that put things back do run.
        EXPECT_EQ(verdicts.at("mifare value decrement"), "skip") << r.out;
        EXPECT_TRUE(Contains(
            r.out, std::string("interrupted (") + (c.signal == SIGINT ? "SIGINT" : "SIGHUP") + ")"))
            << r.out;
        EXPECT_TRUE(Contains(r.out, "interrupted: 1 round")) << r.out;
        ExpectPutBack();
        const auto report = Junit("report.xml");
        ASSERT_TRUE(report);
        // An interrupted report still lists the full round, with the steps that were not run
        // marked as skipped.
        EXPECT_EQ(report->suites.at(0).cases.size(), kSteps.size());
        EXPECT_NE(report->suites.at(0).attributes.at("skipped"), "0");
        Console("fault clear");
    }
}

// A reader of the report that goes away (`varnok selftest | head -3`) stops nothing: the card is
// put back, and the lost report is said on standard error.
TEST_F(SelftestTest, AReportNobodyReadsStillPutsTheCardBack) {
    Child run({"selftest", "--rates", "none"}, true);
    const Ending r = run.Wait();
    // A status of 1 shows that the program outlived the broken pipe: a death by SIGPIPE would give
    // -1 here.
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "standard output: the report could not be written")) << r.err;
    // Nothing can be read from standard output in this test, so the emulator's log is the proof
    // that the run went through to the restore.
    EXPECT_EQ(Frames(0x0248).size(), 2u) << "the pattern and the block written back";
    ExpectPutBack();
}

TEST_F(SelftestTest, RepeatSumsUpEachStep) {
    const Ending r =
        Varnok({"selftest", "--repeat", "3", "--rates", "38400", "--junit", File("report.xml")});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "round 3 of 3")) << r.out;
    // One rate makes 23 steps a round, and 3 times 23 is 69.
    EXPECT_TRUE(Contains(r.out, "passed: 3 rounds, 69 steps passed, 0 failed, 0 skipped")) << r.out;
    // One line a step: 3 passes, and min <= median <= max.
    const std::size_t table = r.out.find("\nstep ");
    ASSERT_NE(table, std::string::npos) << r.out;
    std::istringstream lines(r.out.substr(table + 1));
    std::string line;
    std::getline(lines, line);
    EXPECT_TRUE(Contains(line, "pass  fail  skip    min ms  median ms    max ms")) << line;
    int steps = 0;
    // The summary line ends the table.
    while (std::getline(lines, line) && !line.starts_with("passed:")) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        // A step's name has one or more words and six columns follow, so a line has at least seven
        // words. The columns are counted from the end: in "sam1 power-on 3 0 0" and its three
        // times, n is 8 and w[2] is the passes.
        ASSERT_GE(w.size(), 7u) << line;
        const std::size_t n = w.size();
        // The three counts joined as text: 3 passes, 0 failures, 0 skipped.
        EXPECT_EQ(w[n - 6] + w[n - 5] + w[n - 4], "300") << line;
        const double min = std::stod(w[n - 3]), median = std::stod(w[n - 2]),
                     max = std::stod(w[n - 1]);
        EXPECT_LE(min, median) << line;
        EXPECT_LE(median, max) << line;
        EXPECT_GT(min, 0.0) << line;
        ++steps;
    }
    EXPECT_EQ(steps, 23);
    // One beep for each round.
    EXPECT_EQ(server_->Module().beeps, 3u);
    ExpectPutBack();
    const auto report = Junit("report.xml");
    ASSERT_TRUE(report);
    ASSERT_EQ(report->suites.size(), 3u);
    for (const junit::TestSuite& suite : report->suites) {
        EXPECT_EQ(suite.cases.size(), 23u);
        EXPECT_EQ(suite.attributes.at("failures"), "0");
    }
    EXPECT_EQ(report->attributes.at("tests"), "69");

    // Stopping at the first failure: no second round; the steps after it are skipped but the
    // slot that was powered is powered off.
    Console("sam 11 none");
    const Ending stopped =
        Varnok({"selftest", "--repeat", "3", "--rates", "none", "--stop-on-failure"});
    EXPECT_EQ(stopped.status, 1) << Describe(stopped);
    // Three rounds were asked for, so a second heading would mean that the failure did not stop
    // the run.
    EXPECT_FALSE(Contains(stopped.out, "round 2 of 3")) << stopped.out;
    const auto verdicts = Verdicts(stopped.out);
    EXPECT_EQ(verdicts.at("sam2 power-on"), "FAIL");
    EXPECT_EQ(verdicts.at("sam2 power-off"), "pass") << stopped.out;
    EXPECT_EQ(verdicts.at("contactless activation"), "skip") << stopped.out;
    EXPECT_TRUE(Contains(stopped.out, "stopped after a failure (--stop-on-failure)"))
        << stopped.out;
    EXPECT_TRUE(Contains(stopped.out, "failed: 1 round")) << stopped.out;
}

TEST_F(SelftestTest, BadOptionsSendNothing) {
    // On a Mifare Classic 1K, blocks run from 0 to 63 in sectors of four and the last of each is
    // the trailer, so 63 is refused and 100 does not exist. "57600," is refused because the comma
    // leaves an empty item after it.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--rates", "57600,12345"}, "--rates: '12345' is not a rate"},
        {{"--rates", "57600,"}, "--rates: '' is not a rate"},
        {{"--block", "63"}, "--block 63: a sector trailer"},
        {{"--block", "0"}, "--block"},
        {{"--card", "mifare1k", "--block", "100"}, "--block 100: beyond a 1K card"},
        {{"--card", "mifare2k"}, "--card"},
        {{"--sam1", "t2"}, "--sam1"},
        {{"--sam1-apdu", "00 A4 0"}, "--sam1-apdu: '0' has an odd number of hex digits"},
        {{"--sam2-apdu", "00A40000 => 9G 00"}, "--sam2-apdu: "},
        {{"--key", "FFFF"}, "--key: 'FFFF' is not a key"},
        {{"--repeat", "0"}, "--repeat"},
        {{"--junit", "-"}, "--junit: give a file"},
        {{"--junit", "/no/such/folder/report.xml"}, "No such file or directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"selftest"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Ending r = Varnok(args);
        // Status 2 marks a mistake in the options, apart from the 1 of a failed step and the 3 of
        // a lost line.
        EXPECT_EQ(r.status, 2) << c.message << "\n" << Describe(r);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    }
    // One check for all rows, as the log is not cleared in between. The fixture's own SetBlock
    // sends no frames, so a single entry would mean that some row reached the module before its
    // options were refused, the unwritable report path included.
    EXPECT_TRUE(server_->ReceivedFrames().empty());
}

}  // namespace
