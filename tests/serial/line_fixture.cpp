/*
 * Backs the serial-line tests: the hook appends events to a log, the fixture makes the
 * pseudo-terminal before a line opens on it, and a script thread plays the module's writes. The
 * thread holds a reference to the module end, which must therefore outlive it.
 */
#include "line_fixture.h"

void LineLog::Record(void* context, LineEvent event, std::span<const uint8_t> bytes,
                     double seconds) {
    auto* log = static_cast<LineLog*>(context);
    log->entries.push_back({event, Bytes(bytes.begin(), bytes.end()), seconds});
}

Bytes LineLog::BytesOf(LineEvent event) const {
    Bytes all;
    for (const Entry& entry : entries) {
        if (entry.event == event) {
            all.insert(all.end(), entry.bytes.begin(), entry.bytes.end());
        }
    }
    return all;
}

int LineLog::CountOf(LineEvent event) const {
    int count = 0;
    for (const Entry& entry : entries) {
        count += entry.event == event ? 1 : 0;
    }
    return count;
}

void LineTest::SetUp() {
    m_module = std::make_unique<ModuleEnd>();
    ASSERT_TRUE(m_module->ok()) << "no pseudo-terminal";
}

void LineTest::Open(uint32_t rate) {
    // Preset to a failure, so the kNone check below proves that Open wrote it.
    LineError error = LineError::kIo;
    std::string reason;
    m_line = SerialLine::Open(m_module->device().c_str(), rate, &error, &reason, &LineLog::Record,
                              &m_log);
    ASSERT_NE(m_line, nullptr) << reason;
    EXPECT_EQ(error, LineError::kNone);
}

ModuleScript::ModuleScript(ModuleEnd& module, std::vector<Step> steps) {
    // Taken before the thread exists, so a slow thread start does not shift the schedule.
    const auto start = LineClock::now();
    m_thread = std::thread([&module, start, steps = std::move(steps)] {
        for (const Step& step : steps) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(step.at_ms));
            module.Write(step.bytes);
        }
    });
}

ModuleScript::~ModuleScript() {
    Join();
}

void ModuleScript::Join() {
    // Lets the destructor follow an explicit Join, as joining a thread twice throws.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

double MsSince(LineClock::time_point start) {
    return std::chrono::duration<double, std::milli>(LineClock::now() - start).count();
}
