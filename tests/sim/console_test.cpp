// Cards and faults from text, and the console commands of varnok-sim.
#include <gtest/gtest.h>

#include "console.h"
#include "sim_test_util.h"

namespace {

using namespace simtest;
using varnok::sim::CardKind;
using varnok::sim::Console;
using varnok::sim::Fault;
using varnok::sim::PtyServer;

// A kind alone takes a default UID, settings may be split by blanks or colons, and hex digits may
// be lower case. The seven-byte UID also shows in the answer to the first request: the 4K card is
// expected to carry 00 42, where the 40 bit marks a double-size UID.
TEST(ParseCard, Accepted) {
    struct Case {
        const char* text;
        CardKind kind;
        std::uint8_t type_code;
        const char* uid;
        const char* extra;
    };
    const Case cases[] = {
        {"mifare1k", CardKind::kMifareClassic1K, 0x1A, "A1 B2 C3 D4", "00 04 08"},
        {"mifare4k 04112233445566", CardKind::kMifareClassic4K, 0x1A, "04 11 22 33 44 55 66",
         "00 42 18"},
        {"mifare2k", CardKind::kMifareClassic2K, 0x1A, "C1 D2 E3 F4", "00 04 19"},
        {"typea 1A2B3C4D", CardKind::kTypeA, 0x0A, "1A 2B 3C 4D", "00 04 20 05 78 80 70 02"},
        {"typea:1a2b3c4d:extra=0578", CardKind::kTypeA, 0x0A, "1A 2B 3C 4D", "05 78"},
        {"typeb", CardKind::kTypeB, 0x0B, "5B 6C 7D 8E", "50 5B 6C 7D 8E 56 41 52 4E 00 81 71"},
        {"typea type=42 extra=", CardKind::kTypeA, 0x42, "3A 4B 5C 6D", ""},
    };
    for (const Case& c : cases) {
        // The checks below print only bytes, so the trace is what names the row that failed.
        SCOPED_TRACE(c.text);
        std::string error;
        const auto card = varnok::sim::ParseCard(c.text, &error);
        // The result is an optional that the next lines dereference, so a refused text has to end
        // the test here, with the parser's reason.
        ASSERT_TRUE(card) << error;
        EXPECT_EQ(card->kind, c.kind);
        EXPECT_EQ(card->type_code, c.type_code);
        EXPECT_EQ(Show(card->uid), Show(H(c.uid)));
        EXPECT_EQ(Show(card->extra), Show(H(c.extra)));
    }
}

TEST(ParseCard, Refused) {
    // The rows break one rule after another: no text, an unknown kind, a two-byte UID, a four-byte
    // UID starting with 88 (the cascade tag of ISO 14443-3), an odd number of digits, text that is
    // not hex, an unknown setting.
    for (const char* text : {"", "mifare3k", "mifare1k 0102", "mifare1k 88112233", "typea 1A2",
                             "typea 1A2B type=0A0B", "typea extra=ZZ", "typea color=red"}) {
        std::string error;
        EXPECT_FALSE(varnok::sim::ParseCard(text, &error)) << text;
        // A refusal must also give a reason; an empty optional with an empty error string fails
        // the test.
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(ParseFault, AcceptedAndRefused) {
    struct Case {
        const char* text;
        Fault::Kind kind;
        std::uint32_t amount;
        std::uint16_t status;
    };
    // Fields a kind does not use keep their defaults: "late:250" gives amount 250 and leaves
    // status at EF00, while "status:6A82" sets the status and leaves amount at 0.
    const Case accepted[] = {
        {"silent", Fault::Kind::kNoAnswer, 0, 0xEF00},
        {"late:250", Fault::Kind::kLateAnswer, 250, 0xEF00},
        {"cut:3", Fault::Kind::kCutOff, 3, 0xEF00},
        {"noise 16", Fault::Kind::kNoise, 16, 0xEF00},
        {"bcc", Fault::Kind::kWrongBcc, 0, 0xEF00},
        {"status:6A82", Fault::Kind::kErrorStatus, 0, 0x6A82},
        {"hangup", Fault::Kind::kHangUp, 0, 0xEF00},
    };
    for (const Case& c : accepted) {
        const auto fault = varnok::sim::ParseFault(c.text);
        ASSERT_TRUE(fault) << c.text;
        EXPECT_EQ(fault->kind, c.kind) << c.text;
        EXPECT_EQ(fault->amount, c.amount) << c.text;
        EXPECT_EQ(fault->status, c.status) << c.text;
        // None of these texts asks for a lasting fault, so each stays one-shot.
        EXPECT_FALSE(fault->persistent);
    }
    // An amount is refused when it is absent, not a number, negative, too large, given twice, or
    // given to a kind that takes none. A status and a command after @ need exactly two bytes, so
    // 6A, 02 and 024A4A fail.
    for (const char* text : {"", "late", "late:x", "late:-1", "bcc:1", "status:6A", "noise:5000",
                             "lost", "cut:1:2", "bcc@02", "bcc@024A4A", "bcc@", "@024A"}) {
        EXPECT_FALSE(varnok::sim::ParseFault(text)) << text;
    }
    // A fault that waits for one command, and the text that gives it back.
    const auto waiting = varnok::sim::ParseFault("status:E303@024a");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->status, 0xE303);
    // The command is type byte and code byte in one number: 024A is type 02, code 4A, as in the
    // frame 02 00 09 02 4A. FaultText writes it in upper case even though it was typed as 024a.
    EXPECT_EQ(waiting->command, std::optional<std::uint16_t>(0x024A));
    EXPECT_EQ(varnok::sim::FaultText(*waiting), "status:E303@024A");
    // No command means that the fault does not wait for a particular one.
    EXPECT_EQ(varnok::sim::ParseFault("cut:3")->command, std::nullopt);
    // With undone false the command is still carried out and just its answer is replaced.
    EXPECT_FALSE(waiting->undone);
    // A refusal in place of doing the command.
    const auto refuse = varnok::sim::ParseFault("refuse:EF00@024A");
    ASSERT_TRUE(refuse);
    // "refuse" and "status" share one kind, so undone is the field that tells them apart, and
    // FaultText has to look at it to give the right word back.
    EXPECT_EQ(refuse->kind, Fault::Kind::kErrorStatus);
    EXPECT_TRUE(refuse->undone);
    EXPECT_EQ(varnok::sim::FaultText(*refuse), "refuse:EF00@024A");
}

// The console works on a server that need not be started.
class ConsoleCommands : public ::testing::Test {
protected:
    // Execute reports through its returned text and through quit_, which keeps its value from one
    // call to the next within a test.
    std::string Run(const std::string& line) { return console_.Execute(line, &quit_); }
    PtyServer server_;
    // Built from server_, so it must stay declared after it: members are constructed in order of
    // declaration and destroyed in reverse.
    Console console_{server_};
    bool quit_ = false;
};

TEST_F(ConsoleCommands, CardsInAndOut) {
    EXPECT_EQ(Run("place typea 1A2B3C4D"), "placed typea UID 1A 2B 3C 4D\n");
    EXPECT_EQ(server_.FieldCard()->kind, CardKind::kTypeA);
    EXPECT_EQ(Run("remove"), "removed typea UID 1A 2B 3C 4D\n");
    EXPECT_FALSE(server_.FieldCard());
    // Removing from an empty field is answered with plain text, not with "error: ".
    EXPECT_EQ(Run("remove"), "the field was empty\n");
    EXPECT_EQ(Run("arrive 1500 mifare4k"), "mifare4k UID B1 C2 D3 E4 arrives in 1500 ms\n");
    // The command returns at once, and the field stays empty until the 1500 ms have passed.
    EXPECT_FALSE(server_.FieldCard());
    // Slot numbers are read as hex: "10" is slot 0x10.
    EXPECT_EQ(Run("sam 10 none"), "slot 10: none\n");
    EXPECT_FALSE(server_.Sam(0x10).present);
    EXPECT_EQ(Run("sam 11 t0"), "slot 11: t0\n");
    EXPECT_TRUE(server_.Sam(0x11).present);
}

TEST_F(ConsoleCommands, ReadShowsAMifareBlock) {
    // No authentication is needed here. The fifth byte is the BCC, the XOR of the UID: A1 ^ B2 ^
    // C3 ^ D4 = 04.
    EXPECT_EQ(Run("read 0"), "block 0: A1 B2 C3 D4 04 08 04 00 62 63 64 65 66 67 68 69\n");
    // The console shows key A as stored; the module's own read command gives zeros in its place.
    EXPECT_EQ(Run("read 3"), "block 3: FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF\n");
    // A 1K card has blocks 0 to 63. Finding the prefix at position 0 means that the answer begins
    // with it.
    EXPECT_EQ(Run("read 64").rfind("error: ", 0), 0u);
}

TEST_F(ConsoleCommands, MalformedCommandsChangeNothing) {
    for (const char* line : {"place", "place mifare1k 0102", "arrive x mifare1k", "arrive 10",
                             "sam 12 t0", "sam 10 t2", "fault", "fault late", "fault nonsense",
                             "processing", "processing 5 x", "pacing maybe", "read", "bogus"}) {
        EXPECT_EQ(Run(line).rfind("error: ", 0), 0u) << line;
    }
    // The default card and SAM are still in place, so a bad line was not carried out in part.
    EXPECT_EQ(Show(server_.FieldCard()->uid), Show(H("A1 B2 C3 D4")));
    EXPECT_TRUE(server_.Sam(0x10).present);
    EXPECT_FALSE(quit_);
}

TEST_F(ConsoleCommands, RandomFaultsSetShownAndEnded) {
    const std::string no_counts =
        "injected: 0 commands; silent 0, late 0, cut 0, noise 0, bcc 0, status 0, hangup 0\n";
    // Without arguments the command shows settings and counts; when it sets something, the answer
    // has no counts.
    EXPECT_EQ(Run("random"), "random faults: off\n" + no_counts);
    EXPECT_EQ(Run("random 0.0025 kinds late,bcc seed 7 late-max 900"),
              "random faults 0.0025 kinds late,bcc seed 7 late-min 1 late-max 900 noise-max 8 "
              "status EF00\n");
    const varnok::sim::RandomFaults set = server_.RandomFaultSettings();
    // Exact comparison of doubles holds as long as the parser rounds 0.0025 the way the compiler
    // rounds the literal.
    EXPECT_EQ(set.one_fault, 0.0025);
    EXPECT_EQ(set.seed, 7u);
    EXPECT_EQ(set.late_max_ms, 900u);
    // The kinds are flags indexed by the numeric value of Fault::Kind.
    EXPECT_TRUE(set.one_fault_kinds[static_cast<std::size_t>(Fault::Kind::kLateAnswer)]);
    EXPECT_FALSE(set.one_fault_kinds[static_cast<std::size_t>(Fault::Kind::kCutOff)]);

    // What "random" and "status" show, given back to "random", sets the same faults.
    EXPECT_EQ(Run("random bcc=0.5,status=0.25 seed 1 status:6A82 noise-max 3 late-min 10"),
              "random faults bcc=0.5,status=0.25 seed 1 late-min 10 late-max 1400 noise-max 3 "
              "status 6A82\n");
    // The text holds late-max 1400, not the 900 set before: a new setting starts from the defaults
    // rather than from the last one.
    const std::string shown = Run("random");
    // 15 is the length of "random faults: ", so this keeps the settings up to the end of the first
    // line.
    const std::string settings = shown.substr(15, shown.find('\n') - 15);
    EXPECT_NE(Run("status").find("random faults: " + settings + "\n" + no_counts),
              std::string::npos);
    // Switched off first, so that what the next line shows can come from the given text alone.
    Run("random off");
    EXPECT_EQ(Run("random " + settings), "random faults " + settings + "\n");

    // Fixed faults and random faults end separately.
    EXPECT_EQ(Run("fault clear"), "faults cleared\n");
    EXPECT_TRUE(server_.RandomFaultSettings().Active());
    EXPECT_EQ(Run("random off"), "random faults off\n");
    EXPECT_FALSE(server_.RandomFaultSettings().Active());
    // Without a seed, one from the clock, shown so that the run can be repeated.
    EXPECT_NE(Run("random 0.5").find(" seed "), std::string::npos);
}

TEST_F(ConsoleCommands, MalformedRandomFaultsChangeNothing) {
    Run("random 0.5 seed 3");
    const std::string before = Run("random");
    // The limits also depend on each other: late-max 0 lies below the default late-min of 1, and
    // late-min 2000 above the default late-max of 1400.
    for (const char* line :
         {"random 2", "random late=x", "random wobble=0.1", "random late=0.1,late=0.2",
          "random 0.1 seed", "random 0.1 seed x", "random 0.1 seed 1 seed 2",
          "random 0.1 kinds wobble", "random late=0.1 kinds late", "random 0.1 bogus 3",
          "random 0.1 late-max 0", "random 0.1 late-min 2000", "random 0.1 noise-max 1001",
          "random 0.1 status EF", "random off now"}) {
        EXPECT_EQ(Run(line).rfind("error: ", 0), 0u) << line;
    }
    // The whole text is compared, so a changed seed, chance or limit from a half-applied line
    // would show.
    EXPECT_EQ(Run("random"), before);
}

TEST_F(ConsoleCommands, SettingsAndQuit) {
    // The version text is the rest of the line, with its blanks and colon kept.
    EXPECT_EQ(Run("version VARNOK V2.01: test"), "version text \"VARNOK V2.01: test\"\n");
    EXPECT_EQ(Run("fault late:50 always"), "fault set on every command\n");
    EXPECT_EQ(Run("fault status:EF00@024A"), "fault set for the next command 024A\n");
    EXPECT_EQ(Run("fault clear"), "faults cleared\n");
    // The first number is for ordinary commands, the second for Slot_PowerON.
    EXPECT_EQ(Run("processing 5 100"), "processing 5 ms, Slot_PowerON 100 ms\n");
    EXPECT_EQ(Run("pacing off"), "pacing off\n");
    EXPECT_EQ(Run("restart"), "module restarted at 57600 bit/s\n");
    EXPECT_NE(Run("status").find("line 57600 bit/s, field on"), std::string::npos);
    EXPECT_NE(Run("help").find("arrive MS CARD"), std::string::npos);
    // An empty line is no error and gives no output.
    EXPECT_EQ(Run(""), "");
    EXPECT_FALSE(quit_);
    Run("quit");
    EXPECT_TRUE(quit_);
}

}  // namespace
