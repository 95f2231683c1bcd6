/*
 * Gives each test its own environment and takes it away again. SetUp clears the port variables,
 * makes a temporary settings folder and points COM1 at a new pseudo-terminal; TearDown undoes this
 * in reverse, closing the port while its pseudo-terminal still exists. The environment belongs to
 * the whole process, so tests sharing a process must not run in parallel threads.
 */
#include "uart_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <unistd.h>

extern char** environ;

void UnsetPortVariables() {
    // Names are collected first because unsetenv changes the array that environ points to, and
    // removing during the walk could skip entries.
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "VARNOK_COM", 10) == 0) {
            const char* equals = std::strchr(*entry, '=');
            names.emplace_back(*entry, equals != nullptr ? equals - *entry : std::strlen(*entry));
        }
    }
    for (const std::string& name : names) {
        unsetenv(name.c_str());
    }
}

void ExpectOpenFails(uint16_t port, const char* settings, int32_t code) {
    const int32_t handle = UartOpen(port, settings);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(UartLastError(), code) << UartLastErrorText();
    if (handle >= 0) {
        UartClose(handle);
    }
}

void UartTest::SetUp() {
    UnsetPortVariables();
    // mkdtemp replaces the six X in place, so this must be a writable array.
    char folder[] = "/tmp/varnok-uart-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_config = folder;
    setenv("XDG_CONFIG_HOME", folder, 1);
    m_module = std::make_unique<ModuleEnd>();
    ASSERT_TRUE(m_module->ok()) << "no pseudo-terminal";
    setenv("VARNOK_COM1", m_module->device().c_str(), 1);
}

void UartTest::TearDown() {
    // The hook goes first, so that the close below cannot call into a recorder the test has
    // already destroyed.
    UartSetDebugHook(nullptr, nullptr);
    if (m_handle >= 0) {
        UartClose(m_handle);
    }
    m_module.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_config, ignored);
}

void UartTest::Open(const char* settings, uint16_t port) {
    m_handle = UartOpen(port, settings);
    // A failed ASSERT leaves this function alone; the calling test runs on.
    ASSERT_GE(m_handle, 0) << UartLastErrorText();
}

void UartTest::WriteSettingsFile(const std::string& content) {
    std::filesystem::create_directories(m_config / "VARNOK");
    std::ofstream file(m_config / "VARNOK" / "VARNOK Test.ini", std::ios::binary);
    file << content;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void HookLog::Record(void* context, int event, const uint8_t* bytes, uint32_t count,
                     double seconds) {
    auto* log = static_cast<HookLog*>(context);
    log->entries.push_back({event, Bytes(bytes, bytes + count), seconds});
}

Bytes HookLog::BytesOf(int event) const {
    Bytes all;
    for (const Entry& entry : entries) {
        if (entry.event == event) {
            all.insert(all.end(), entry.bytes.begin(), entry.bytes.end());
        }
    }
    return all;
}

int HookLog::CountOf(int event) const {
    int count = 0;
    for (const Entry& entry : entries) {
        count += entry.event == event ? 1 : 0;
    }
    return count;
}
