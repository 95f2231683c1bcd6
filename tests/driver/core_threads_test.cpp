// Two modules, each with its own transport and frames, driven from two threads at once: every
// command frame reaches its own module and every answer its own caller. Each module answers a
// block read with bytes derived from its own id and the block number, so a frame that crossed
// over would show as wrong data or a wrong command.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core_fake.h"
#include "hex_text.h"
#include "varnok_core.h"

namespace varnok::test {
namespace {

using hextext::Show;

constexpr int kCommandsPerThread = 3000;

// Block `b` of module `id` holds id, b, id ^ b, ... : 16 bytes no other module or block has.
Bytes BlockOf(std::uint8_t id, std::uint8_t block) {
    Bytes out(16);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(i % 2 == 0 ? id + i : block ^ id ^ i);
    }
    out[0] = id;
    out[1] = block;
    return out;
}

// Plays module `id`: answers a block read (02 47 nn) with that block, anything else with E0 03.
Reply Answer(std::uint8_t id, const Bytes& command) {
    Reply reply;
    if (command.size() == 8 && command[3] == 0x02 && command[4] == 0x47) {
        reply.bytes = AnswerFrame(0, BlockOf(id, command[5]));
    } else {
        reply.bytes = AnswerFrame(0xE003);
    }
    return reply;
}

struct ThreadRun {
    std::uint8_t id;
    int wrong = 0;
    std::string first_wrong;
};

void Drive(Module& core, ThreadRun& run, std::atomic<int>& ready) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
        // Start together, so that the two threads overlap.
    }
    for (int i = 0; i < kCommandsPerThread; ++i) {
        const auto block = static_cast<std::uint8_t>(i);
        const auto answer = core.ReadBlock(block);
        const Bytes expected = BlockOf(run.id, block);
        const Bytes got(answer.value.begin(), answer.value.end());
        const std::uint8_t command_block =
            core.LastCommand().size() == 8 ? core.LastCommand()[5] : 0;
        if (!answer.ok() || got != expected || command_block != block) {
            if (run.wrong++ == 0) {
                run.first_wrong = "block " + std::to_string(block) + ": got " + Show(got) +
                                  " error " + std::string(ErrorText(answer.error));
            }
        }
    }
}

class TwoModules : public ::testing::TestWithParam<ScriptedModule::Kind> {};

TEST_P(TwoModules, OnTwoThreadsKeepTheirFramesApart) {
    ScriptedModule first(GetParam());
    ScriptedModule second(GetParam());
    first.Play([](const Bytes& command) { return Answer(0xA0, command); });
    second.Play([](const Bytes& command) { return Answer(0x50, command); });
    Module first_core(first);
    Module second_core(second);
    ThreadRun first_run{0xA0, 0, ""};
    ThreadRun second_run{0x50, 0, ""};

    std::atomic<int> ready{0};
    std::thread a([&] { Drive(first_core, first_run, ready); });
    std::thread b([&] { Drive(second_core, second_run, ready); });
    a.join();
    b.join();

    EXPECT_EQ(first_run.wrong, 0) << first_run.first_wrong;
    EXPECT_EQ(second_run.wrong, 0) << second_run.first_wrong;
    // Each transport saw only its own thread's commands.
    ASSERT_EQ(first.exchanges().size(), std::size_t{kCommandsPerThread});
    ASSERT_EQ(second.exchanges().size(), std::size_t{kCommandsPerThread});
    for (int i = 0; i < kCommandsPerThread; ++i) {
        ASSERT_EQ(first.exchanges()[i].command[5], static_cast<std::uint8_t>(i));
        ASSERT_EQ(second.exchanges()[i].command[5], static_cast<std::uint8_t>(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, TwoModules,
                         ::testing::Values(ScriptedModule::Kind::kFramed,
                                           ScriptedModule::Kind::kRaw),
                         [](const auto& p) {
                             return std::string(p.param == ScriptedModule::Kind::kFramed ? "framed"
                                                                                         : "raw");
                         });

}  // namespace
}  // namespace varnok::test
