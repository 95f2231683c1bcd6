// The engine on a pseudo-terminal.
//
// One thread waits (epoll) on the terminal's master side, a wake-up eventfd for control calls and
// a timerfd set to the engine's next due time. The master is watched edge-triggered: while no
// host has the terminal open, reading it fails with EIO and a level-triggered poll would report
// the hang-up over and over; edge-triggered, the next event is the host's first byte.
//
// The host's terminal settings are read from the master (on Linux the termios calls on a master
// act on its terminal), so the engine sees the rate that the host set.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "text.h"
#include "varnok_sim.h"

namespace varnok::sim {

namespace {

struct RateCode {
    speed_t code;
    std::uint32_t rate;
};
constexpr RateCode kRateCodes[] = {
    {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
    {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

// A rate the engine never uses, for terminal rates outside the table (B0 included).
constexpr std::uint32_t kOddRate = 1;

speed_t CodeOf(std::uint32_t rate) {
    for (const RateCode& r : kRateCodes) {
        if (r.rate == rate) {
            return r.code;
        }
    }
    return B57600;
}

std::uint32_t RateOf(speed_t code) {
    for (const RateCode& r : kRateCodes) {
        if (r.code == code) {
            return r.rate;
        }
    }
    return kOddRate;
}

Time Now() {
    return std::chrono::steady_clock::now().time_since_epoch();
}

// Closing the master throws away what the host has not read yet; bytes that go out just before a
// hang-up get this long to be read first.
constexpr Duration kHangUpGrace = std::chrono::milliseconds(50);

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

struct PtyServer::Impl {
    explicit Impl(ServerOptions o) : options(std::move(o)), engine(options.engine) {}

    ServerOptions options;
    mutable std::mutex mutex;
    Engine engine;              // under `mutex`
    std::string terminal_path;  // under `mutex`
    std::string link_path;      // set by Start
    std::string temp_dir;       // the folder Start made for the link, if any
    int master = -1;            // the server thread's, once started
    int epoll = -1;
    std::atomic<int> wake{-1};
    int timer = -1;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> hang_up_requested{false};
    std::atomic<int> hang_ups{0};
    bool started = false;

    // Server thread only.
    bool host_listening = false;  // a host has written since the terminal last reported EIO
    Time last_write = Time::min();
    std::uint64_t logged_commands = 0;
    std::uint64_t logged_random = 0;
    std::uint64_t logged_lost = 0;
    std::vector<std::uint8_t> tx_log;

    bool OpenTerminal(std::string* error);
    bool Link(const std::string& target, std::string* error);
    void Run();
    void ReadHost();
    void WriteHost(const std::vector<std::uint8_t>& bytes);
    void DoHangUp();
    void ArmTimer(std::optional<Time> at);
    void Wake();
    std::uint32_t HostRate() const;
    void Log(const std::string& line) const;
    void LogEngine(Time now);  // under `mutex`

    template <class F>
    auto Control(F f) {
        std::lock_guard lock(mutex);
        if constexpr (std::is_void_v<decltype(f(engine, Now()))>) {
            f(engine, Now());
            Wake();
        } else {
            auto result = f(engine, Now());
            Wake();
            return result;
        }
    }
};

bool PtyServer::Impl::OpenTerminal(std::string* error) {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = ErrnoText("posix_openpt");
        return false;
    }
    char name[128];
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
        *error = ErrnoText("pseudo-terminal setup");
        close(fd);
        return false;
    }
    // Raw 8N1 at the module's rate, so that a host that sets nothing still gets a clean line.
    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        std::uint32_t rate;
        {
            std::lock_guard lock(mutex);
            rate = engine.LineRate();
        }
        cfsetispeed(&settings, CodeOf(rate));
        cfsetospeed(&settings, CodeOf(rate));
        tcsetattr(fd, TCSANOW, &settings);
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.fd = fd;
    if (epoll != -1 && epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        *error = ErrnoText("epoll_ctl");
        close(fd);
        return false;
    }
    if (!Link(name, error)) {
        close(fd);
        return false;
    }
    master = fd;
    std::lock_guard lock(mutex);
    terminal_path = name;
    return true;
}

// Points the link at `target` in one step (a new link renamed over the old one), so a host never
// finds the path missing.
bool PtyServer::Impl::Link(const std::string& target, std::string* error) {
    const std::string temporary = link_path + ".new." + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
        *error = ErrnoText(("symlink " + temporary).c_str());
        return false;
    }
    if (rename(temporary.c_str(), link_path.c_str()) != 0) {
        *error = ErrnoText(("rename to " + link_path).c_str());
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void PtyServer::Impl::Wake() {
    const std::uint64_t one = 1;
    if (const int fd = wake; fd != -1) {
        [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    }
}

std::uint32_t PtyServer::Impl::HostRate() const {
    termios settings{};
    if (master == -1 || tcgetattr(master, &settings) != 0) {
        return kOddRate;
    }
    return RateOf(cfgetospeed(&settings));
}

void PtyServer::Impl::Log(const std::string& line) const {
    if (options.log) {
        options.log(line);
    }
}

void PtyServer::Impl::LogEngine(Time now) {
    if (!options.log) {
        return;
    }
    const ModuleState module = engine.Module();
    const std::vector<ReceivedFrame>& frames = engine.ReceivedFrames();
    const std::uint64_t fresh = module.commands - logged_commands;
    logged_commands = module.commands;
    const std::size_t first = frames.size() - std::min<std::size_t>(frames.size(), fresh);
    for (std::size_t i = first; i < frames.size(); ++i) {
        Log("command  " + Hex(frames[i].bytes));
    }
    // Random faults, each with the command it hit; a card search's come when it answers.
    const std::vector<RandomFaultRecord>& records = engine.RandomFaultLog();
    const std::uint64_t faulted = module.random_fault_commands - logged_random;
    logged_random = module.random_fault_commands;
    for (std::size_t i = records.size() - std::min<std::size_t>(records.size(), faulted);
         i < records.size(); ++i) {
        std::string faults;
        for (const Fault& fault : records[i].faults) {
            faults += " " + FaultText(fault);
        }
        Log("random  " + faults + " on command " + std::to_string(records[i].command) + ": " +
            Hex(records[i].frame));
    }
    if (module.lost_bytes > logged_lost) {
        Log("rate mismatch: host " + std::to_string(HostRate()) + " bit/s, module " +
            std::to_string(module.line_rate) + " bit/s; " +
            std::to_string(module.lost_bytes - logged_lost) + " byte(s) lost");
    }
    logged_lost = module.lost_bytes;
    // An answer is logged once no further byte of it is due right away.
    const std::optional<Time> next = engine.NextDue();
    if (!tx_log.empty() && (!next || *next > now + std::chrono::milliseconds(5))) {
        Log("answer   " + Hex(tx_log));
        tx_log.clear();
    }
}

void PtyServer::Impl::ReadHost() {
    for (;;) {
        std::uint8_t buffer[512];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            host_listening = true;
            const Time now = Now();
            const std::uint32_t rate = HostRate();
            std::lock_guard lock(mutex);
            engine.Receive(std::span(buffer, static_cast<std::size_t>(n)), now, rate);
            LogEngine(now);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        // EIO: no host has the terminal open. Answers due now would reach nobody.
        host_listening = false;
        return;
    }
}

void PtyServer::Impl::WriteHost(const std::vector<std::uint8_t>& bytes) {
    if (options.log) {
        tx_log.insert(tx_log.end(), bytes.begin(), bytes.end());
    }
    if (!host_listening) {
        return;  // nobody on the line: the bytes are lost, as on a real line
    }
    last_write = Now();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN: the host has not read for a long time and its buffer is full; EIO: it
            // closed the terminal. Either way the rest is lost.
            if (n < 0 && errno == EIO) {
                host_listening = false;
            }
            return;
        }
    }
}

void PtyServer::Impl::DoHangUp() {
    // The new terminal is linked before the old one closes, so that a host that reopens as soon
    // as it sees the hang-up finds the new one.
    const int old = master;
    std::string error;
    if (!OpenTerminal(&error)) {
        Log("hang-up: no new terminal (" + error + "); stopping");
        stop = true;
        return;
    }
    {
        std::lock_guard lock(mutex);
        engine.LineDropped(Now());
        Log("hang-up; now serving " + terminal_path);
    }
    host_listening = false;
    ++hang_ups;  // counted before the host can see it
    epoll_ctl(epoll, EPOLL_CTL_DEL, old, nullptr);
    close(old);
}

void PtyServer::Impl::ArmTimer(std::optional<Time> at) {
    itimerspec expiry{};
    if (at) {
        const auto ns = std::max<std::int64_t>(at->count(), 1);
        expiry.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        expiry.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &expiry, nullptr);
}

void PtyServer::Impl::Run() {
    while (!stop) {
        if (hang_up_requested.exchange(false)) {
            DoHangUp();
            continue;
        }
        const Time now = Now();
        const std::uint32_t rate = HostRate();
        LineOutput out;
        std::optional<Time> next;
        {
            std::lock_guard lock(mutex);
            out = engine.Transmit(now, rate);
            next = engine.NextDue();
        }
        if (!out.bytes.empty()) {
            WriteHost(out.bytes);
        }
        {
            std::lock_guard lock(mutex);
            LogEngine(now);
        }
        if (out.hang_up) {
            // Nothing written yet on any terminal: nothing to give time to (and Now() - min()
            // would overflow).
            if (last_write != Time::min()) {
                const Duration since = Now() - last_write;
                if (since < kHangUpGrace) {
                    std::this_thread::sleep_for(kHangUpGrace - since);
                }
            }
            DoHangUp();
            continue;
        }
        ArmTimer(next);

        epoll_event events[4];
        const int count = epoll_wait(epoll, events, 4, -1);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log(ErrnoText("epoll_wait") + "; stopping");
            return;
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake || fd == timer) {
                std::uint64_t value;
                [[maybe_unused]] ssize_t n = read(fd, &value, sizeof value);
            } else if (fd == master) {
                ReadHost();
            }
        }
    }
}

// ---- PtyServer ----------------------------------------------------------------------------------

PtyServer::PtyServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

PtyServer::~PtyServer() {
    Stop();
}

bool PtyServer::Start(std::string* error) {
    std::string local_error;
    std::string& err = error != nullptr ? *error : local_error;
    Impl& s = *impl_;
    if (s.started) {
        err = "already started";
        return false;
    }
    s.link_path = s.options.link_path;
    if (s.link_path.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnok-sim-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            err = ErrnoText("mkdtemp");
            return false;
        }
        s.temp_dir = pattern;
        s.link_path = pattern + "/com";
    } else {
        struct stat info {};
        if (lstat(s.link_path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
            err = s.link_path + " exists and is not a symbolic link; not replacing it";
            return false;
        }
    }
    s.epoll = epoll_create1(EPOLL_CLOEXEC);
    s.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s.timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (s.epoll < 0 || s.wake < 0 || s.timer < 0) {
        err = ErrnoText("epoll/eventfd/timerfd");
        Stop();
        return false;
    }
    for (int fd : {s.wake.load(), s.timer}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        epoll_ctl(s.epoll, EPOLL_CTL_ADD, fd, &event);
    }
    if (!s.OpenTerminal(&err)) {
        Stop();
        return false;
    }
    s.stop = false;
    s.started = true;
    s.thread = std::thread([&s] { s.Run(); });
    // The module is hardware beside the host: its answers must keep their timing however busy the
    // host's processors are, or a host that waits its fixed 10 ms finds nothing. Where the system
    // allows it (root, CAP_SYS_NICE) the server thread runs at the lowest real-time priority;
    // elsewhere it stays an ordinary thread. It sleeps in epoll_wait between events, so it never
    // holds a processor for long.
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(s.thread.native_handle(), SCHED_FIFO, &priority);
    return true;
}

void PtyServer::Stop() {
    Impl& s = *impl_;
    s.stop = true;
    s.Wake();
    if (s.thread.joinable()) {
        s.thread.join();
    }
    s.started = false;
    if (s.master != -1) {
        // Remove the link only while it is still ours.
        char target[PATH_MAX];
        const ssize_t n = readlink(s.link_path.c_str(), target, sizeof target - 1);
        std::string current;
        {
            std::lock_guard lock(s.mutex);
            current = s.terminal_path;
        }
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == current) {
            unlink(s.link_path.c_str());
        }
        close(s.master);
        s.master = -1;
    }
    if (!s.temp_dir.empty()) {
        rmdir(s.temp_dir.c_str());
        s.temp_dir.clear();
    }
    for (int* fd : {&s.epoll, &s.timer}) {
        if (*fd != -1) {
            close(*fd);
            *fd = -1;
        }
    }
    if (const int fd = s.wake.exchange(-1); fd != -1) {
        close(fd);
    }
}

std::string PtyServer::DevicePath() const {
    return impl_->link_path;
}

std::string PtyServer::TerminalPath() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->terminal_path;
}

int PtyServer::HangUps() const {
    return impl_->hang_ups;
}

bool PtyServer::PlaceCard(const ContactlessCard& card) {
    return impl_->Control([&](Engine& e, Time now) { return e.PlaceCard(card, now); });
}

std::optional<ContactlessCard> PtyServer::RemoveCard() {
    return impl_->Control([](Engine& e, Time now) { return e.RemoveCard(now); });
}

bool PtyServer::PlaceCardAfter(std::chrono::milliseconds delay, const ContactlessCard& card) {
    return impl_->Control([&](Engine& e, Time now) { return e.PlaceCardAfter(delay, card, now); });
}

std::optional<ContactlessCard> PtyServer::FieldCard() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.FieldCard();
}

std::optional<std::array<std::uint8_t, 16>> PtyServer::ReadBlock(int block) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.ReadBlock(block);
}

bool PtyServer::SetSam(std::uint8_t slot, std::optional<SamCard> card) {
    return impl_->Control([&](Engine& e, Time) { return e.SetSam(slot, std::move(card)); });
}

SamState PtyServer::Sam(std::uint8_t slot) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.Sam(slot);
}

void PtyServer::SetFault(const Fault& fault) {
    impl_->Control([&](Engine& e, Time) { e.SetFault(fault); });
}

void PtyServer::ClearFaults() {
    impl_->Control([](Engine& e, Time) { e.ClearFaults(); });
}

bool PtyServer::SetRandomFaults(const RandomFaults& faults) {
    return impl_->Control([&](Engine& e, Time) { return e.SetRandomFaults(faults); });
}

RandomFaults PtyServer::RandomFaultSettings() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.RandomFaultSettings();
}

std::vector<RandomFaultRecord> PtyServer::RandomFaultLog() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.RandomFaultLog();
}

bool PtyServer::SetVersionText(const std::string& text) {
    return impl_->Control([&](Engine& e, Time) { return e.SetVersionText(text); });
}

void PtyServer::SetProcessingTime(Duration processing, Duration power_on) {
    impl_->Control([&](Engine& e, Time) { e.SetProcessingTime(processing, power_on); });
}

void PtyServer::SetPacing(bool on) {
    impl_->Control([&](Engine& e, Time) { e.SetPacing(on); });
}

std::uint32_t PtyServer::LineRate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.LineRate();
}

ModuleState PtyServer::Module() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.Module();
}

std::vector<ReceivedFrame> PtyServer::ReceivedFrames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.ReceivedFrames();
}

void PtyServer::ClearReceivedFrames() {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.ClearReceivedFrames();
}

void PtyServer::Restart() {
    impl_->Control([](Engine& e, Time now) { e.Restart(now); });
}

void PtyServer::HangUp() {
    impl_->hang_up_requested = true;
    impl_->Wake();
}

}  // namespace varnok::sim
