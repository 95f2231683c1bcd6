// The emulator keeps its own tables of the protocol, apart from the driver's on purpose; these
// tests hold the two against each other, and the emulator's engine against its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "commands.h"
#include "sim_test_util.h"
#include "varnok_protocol.h"

namespace {

using namespace simtest;

std::uint16_t Code(const varnok::CommandTraits& c) {
    return static_cast<std::uint16_t>(c.type << 8 | c.code);
}

TEST(ProtocolTables, TheEmulatorKnowsExactlyTheCommandsOfTheCore) {
    std::set<std::uint16_t> core;
    for (const varnok::CommandTraits* c : varnok::kCommands) {
        EXPECT_TRUE(core.insert(Code(*c)).second) << c->name << " twice in the core's table";
    }
    std::set<std::uint16_t> emulator;
    for (const varnok::sim::Command c : varnok::sim::kCommandTable) {
        EXPECT_TRUE(emulator.insert(c).second) << std::hex << c << " twice in the emulator's";
    }
    EXPECT_EQ(emulator, core);
}

TEST(ProtocolTables, TheEmulatorSendsExactlyTheStatusPairsOfTheCore) {
    std::set<std::uint16_t> core;
    for (const varnok::StatusTraits& s : varnok::kStatusPairs) {
        EXPECT_TRUE(core.insert(s.status).second) << std::hex << s.status << " twice";
        EXPECT_FALSE(s.text.empty()) << std::hex << s.status;
    }
    std::set<std::uint16_t> emulator;
    for (const varnok::sim::Status s : varnok::sim::kModuleStatuses) {
        emulator.insert(static_cast<std::uint16_t>(s));
    }
    EXPECT_EQ(emulator, core);
    // The fault's pair is none of the module's: a host shows it as a pair it does not know.
    EXPECT_TRUE(
        varnok::StatusText(static_cast<std::uint16_t>(varnok::sim::Status::kInjected)).empty());
}

TEST(ProtocolTables, TheEmulatorHasTheLineRatesOfTheCore) {
    EXPECT_TRUE(std::ranges::equal(varnok::sim::kLineRates, varnok::kLineRates));
}

// The engine answers every command of the core's table as a command of its own (a wrong length
// at worst, never "unknown command"), and anything else as unknown.
TEST(ProtocolTables, TheEngineTakesEveryCommandOfTheCoreAndNoOther) {
    Engine engine(Unpaced());
    Time now{};
    for (const varnok::CommandTraits* c : varnok::kCommands) {
        const Answer a = Parse(Exchange(engine, now, Command(c->type, c->code)));
        ASSERT_TRUE(a.well_formed) << c->name;
        EXPECT_NE(a.status, 0xE003) << c->name;
    }
    for (const std::uint16_t code : {0x3000, 0x3112, 0x3225, 0x0249, 0x0000, 0xFFFF}) {
        ASSERT_EQ(varnok::FindCommand(code >> 8, code & 0xFF), nullptr);
        const Answer a = Parse(Exchange(engine, now, Command(code >> 8, code & 0xFF)));
        ASSERT_TRUE(a.well_formed) << std::hex << code;
        EXPECT_EQ(a.status, 0xE003) << std::hex << code;
    }
}

}  // namespace
