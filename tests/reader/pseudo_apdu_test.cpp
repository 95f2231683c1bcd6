// The contactless slot's class-FF commands against a scripted stand-in for the module's Mifare
// commands: the status word of every form, what reaches the module, and that a malformed
// command reaches nothing and an unanswered one writes nothing; the writes the hosts' policies
// see.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "activation.h"
#include "hex_text.h"
#include "varnok_reader.h"

namespace varnok::reader {
namespace {

using hextext::Bytes;
using hextext::H;
using hextext::Show;

// Objects at namespace scope in one file are built from top to bottom, so this answer has to stand
// above the card described from it. It is also what the scripted Activate returns by default, so a
// renewed activation finds the same UID.
const CardAnswer kClassic1KAnswer = Activation(0x1A, H("A1 B2 C3 D4"), H("00 04 08"));
const ContactlessCard kClassic1K = DescribeCard(kClassic1KAnswer);
const ContactlessCard kClassic4K = DescribeCard(Activation(0x1A, H("B1 C2 D3 E4"), H("00 02 18")));
// The last four bytes, 80 31 80 66, are what FF CA 01 must return, without the bytes before them.
const ContactlessCard kIsoDepA =
    DescribeCard(Activation(0x0A, H("3A 4B 5C 6D"), H("00 04 20 07 20 81 80 31 80 66")));
// The UID repeats the four bytes after the leading 50 of the answer, the identifier FF CA 00 has
// to give for this card.
const ContactlessCard kTypeB =
    DescribeCard(Activation(0x0B, H("5B 6C 7D 8E"), H("50 5B 6C 7D 8E 56 41 52 4E 00 81 71")));

// Records the calls the interpreter made and answers them as scripted.
class ScriptedMifare final : public MifareCommands {
public:
    std::string call;  // e.g. "auth 60 A1B2C3D4 FFFFFFFFFFFF 4"; several: "; " between; empty: none
    int calls = 0;
    Result result;  // what every command but Activate answers
    Block block{};  // ReadBlock's data
    std::int32_t value = 0;
    Answer<CardAnswer> activation = Activated(kClassic1KAnswer);  // Activate's answer

    static Answer<CardAnswer> Activated(const CardAnswer& card) {
        Answer<CardAnswer> a;
        a.value = card;
        return a;
    }

    // A refused authentication and the activation after it need different results in one run, so
    // this command answers from `activation` and ignores `result`. The search time goes into the
    // log, where WakeTest expects 0.
    Answer<CardAnswer> Activate(std::uint16_t search_ms) override {
        Record("activate " + std::to_string(search_ms));
        return activation;
    }

    Result Authenticate(std::uint8_t mode, std::span<const std::uint8_t, 4> uid,
                        std::span<const std::uint8_t, 6> key, std::uint8_t b) override {
        Record("auth " + Hex(mode) + " " + Hex(uid) + " " + Hex(key) + " " + std::to_string(b));
        return result;
    }
    Answer<Block> ReadBlock(std::uint8_t b) override {
        Record("read " + std::to_string(b));
        Answer<Block> a;
        // Assigning through the base sets only the error and status; the block is filled in on
        // failure too. An interpreter that copied it without looking at the error would give 16
        // bytes where the refusal cases expect a bare status word.
        static_cast<Result&>(a) = result;
        a.value = block;
        return a;
    }
    Result WriteBlock(std::uint8_t b, std::span<const std::uint8_t, 16> data) override {
        Record("write " + std::to_string(b) + " " + Hex(data));
        return result;
    }
    Result SetValue(std::uint8_t b, std::int32_t v) override {
        Record("set " + std::to_string(b) + " " + std::to_string(v));
        return result;
    }
    Answer<std::int32_t> ReadValue(std::uint8_t b) override {
        Record("value " + std::to_string(b));
        Answer<std::int32_t> a;
        static_cast<Result&>(a) = result;
        a.value = value;
        return a;
    }
    Result OperateValue(std::uint8_t mode, std::uint8_t source, std::int32_t operand,
                        std::uint8_t destination) override {
        Record("operate " + Hex(mode) + " " + std::to_string(source) + " " +
               std::to_string(operand) + " " + std::to_string(destination));
        return result;
    }

private:
    // The separator goes before each entry but the first, so a single call equals its bare text
    // and the order of two can be checked in one string.
    void Record(const std::string& text) {
        call += (call.empty() ? "" : "; ") + text;
        ++calls;
    }
    // The braces make a vector of the one byte b; parentheses would make b zero bytes instead.
    static std::string Hex(std::uint8_t b) { return Show(Bytes{b}); }
    // Dropping the spaces between bytes keeps each argument one word of the log: A1 B2 C3 D4
    // becomes A1B2C3D4.
    static std::string Hex(std::span<const std::uint8_t> s) {
        std::string out = Show(Bytes(s.begin(), s.end()));
        std::erase(out, ' ');
        return out;
    }
};

Result ModuleStatus(std::uint16_t s) {
    return {Error::kModule, s};
}

struct Outcome {
    PseudoApduResult result;
    std::string answer;  // "" unless answered
};

// Runs one command into a buffer prefilled with 0xA5, then checks that the interpreter left the
// rest alone: the bytes after result.length when it answered, the whole buffer when it did not.
// The checks are EXPECT because the fatal ASSERT forms need a function returning void.
Outcome Interpret(const Bytes& command, const ContactlessCard& card, KeyStore& keys,
                  ScriptedMifare& mifare) {
    std::array<std::uint8_t, kPseudoAnswerSize> answer;
    answer.fill(0xA5);
    Outcome o{RunPseudoApdu(command, card, keys, mifare, answer), ""};
    if (o.result.kind == PseudoApduResult::Kind::kAnswered) {
        // The length counts the status word: a four-byte UID with 90 00 gives 6.
        o.answer = Show(Bytes(answer.begin(), answer.begin() + o.result.length));
        EXPECT_TRUE(std::all_of(answer.begin() + o.result.length, answer.end(), [](std::uint8_t b) {
            return b == 0xA5;
        })) << "wrote past its answer";
    } else {
        EXPECT_TRUE(std::ranges::all_of(answer, [](std::uint8_t b) { return b == 0xA5; }))
            << "wrote an answer it does not give";
    }
    return o;
}

// Commands that answer without the module, whatever it would say.
struct LocalCase {
    const char* name;
    // Points at a card built before the tests run; it must not be null, as the test dereferences
    // it unchecked.
    const ContactlessCard* card;
    const char* command;
    const char* answer;
};

// With four UID bytes, Le 00 and 04 give them all, 02 gives 6C 04 naming the right length, and 0A
// gives all four with 62 82. Ranges are probed one block outside: 0x40 is 64, past the 1K card's
// 63, and P1 P2 01 00 is 256, past the 4K card's 255. Such a block is 69 83 to an authentication
// but 6A 82 to a read, update or value command. A key of five bytes is 69 89 when Lc says 05, but
// 67 00 when Lc says 06.
const LocalCase kLocal[] = {
    {"uid_all", &kClassic1K, "FF CA 00 00 00", "A1 B2 C3 D4 90 00"},
    {"uid_exact", &kClassic1K, "FF CA 00 00 04", "A1 B2 C3 D4 90 00"},
    {"uid_le_short", &kClassic1K, "FF CA 00 00 02", "6C 04"},
    {"uid_le_long", &kClassic1K, "FF CA 00 00 0A", "A1 B2 C3 D4 62 82"},
    {"uid_type_b_pupi", &kTypeB, "FF CA 00 00 00", "5B 6C 7D 8E 90 00"},
    {"ats_historical", &kIsoDepA, "FF CA 01 00 00", "80 31 80 66 90 00"},
    {"ats_historical_le_short", &kIsoDepA, "FF CA 01 00 03", "6C 04"},
    {"ats_of_mifare", &kClassic1K, "FF CA 01 00 00", "6A 81"},
    {"ats_of_type_b", &kTypeB, "FF CA 01 00 00", "6A 81"},
    {"get_data_p1", &kClassic1K, "FF CA 02 00 00", "6B 00"},
    {"get_data_p2", &kClassic1K, "FF CA 00 01 00", "6B 00"},
    {"get_data_no_le", &kClassic1K, "FF CA 00 00", "67 00"},
    {"get_data_extra_byte", &kClassic1K, "FF CA 00 00 00 00", "67 00"},
    {"load_key_slot", &kClassic1K, "FF 82 00 00 06 FF FF FF FF FF FF", "90 00"},
    {"load_key_slot_1f", &kClassic1K, "FF 82 00 1F 06 FF FF FF FF FF FF", "90 00"},
    {"load_key_type", &kClassic1K, "FF 82 00 60 06 FF FF FF FF FF FF", "90 00"},
    {"load_key_non_volatile", &kClassic1K, "FF 82 20 01 06 FF FF FF FF FF FF", "90 00"},
    {"load_key_bad_number", &kClassic1K, "FF 82 00 20 06 FF FF FF FF FF FF", "69 88"},
    {"load_key_bad_structure", &kClassic1K, "FF 82 80 00 06 FF FF FF FF FF FF", "6B 00"},
    {"load_key_bad_key_length", &kClassic1K, "FF 82 00 00 05 FF FF FF FF FF", "69 89"},
    {"load_key_lc_not_length", &kClassic1K, "FF 82 00 00 06 FF FF FF FF FF", "67 00"},
    {"load_key_no_lc", &kClassic1K, "FF 82 00 00", "67 00"},
    {"auth_key_type", &kClassic1K, "FF 86 00 00 05 01 00 04 62 00", "69 86"},
    {"auth_key_number", &kClassic1K, "FF 86 00 00 05 01 00 04 60 20", "69 88"},
    {"auth_no_key_loaded", &kClassic1K, "FF 86 00 00 05 01 00 04 60 00", "69 83"},
    {"auth_block_beyond_1k", &kClassic1K, "FF 86 00 00 05 01 00 40 60 00", "69 83"},
    {"auth_block_high_byte", &kClassic1K, "FF 86 00 00 05 01 01 04 60 00", "69 83"},
    {"auth_version", &kClassic1K, "FF 86 00 00 05 02 00 04 60 00", "6A 81"},
    {"auth_p1p2", &kClassic1K, "FF 86 01 00 05 01 00 04 60 00", "6B 00"},
    {"auth_lc", &kClassic1K, "FF 86 00 00 04 01 00 04 60", "67 00"},
    {"auth_short", &kClassic1K, "FF 86 00 00 05 01 00 04 60", "67 00"},
    {"auth_old_short", &kClassic1K, "FF 88 00 04 60", "67 00"},
    {"auth_iso_dep", &kIsoDepA, "FF 86 00 00 05 01 00 04 60 00", "6A 81"},
    {"read_block_beyond_1k", &kClassic1K, "FF B0 00 40 10", "6A 82"},
    {"read_block_high_byte", &kClassic1K, "FF B0 01 00 10", "6A 82"},
    {"read_le", &kClassic1K, "FF B0 00 04 0F", "6C 10"},
    {"read_no_le", &kClassic1K, "FF B0 00 04", "67 00"},
    {"read_iso_dep", &kIsoDepA, "FF B0 00 04 10", "6A 81"},
    {"read_type_b", &kTypeB, "FF B0 00 04 10", "6A 81"},
    {"update_lc", &kClassic1K, "FF D6 00 04 0F 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E",
     "67 00"},
    {"update_short", &kClassic1K, "FF D6 00 04 10 00 01 02 03", "67 00"},
    {"update_block_beyond", &kClassic1K,
     "FF D6 00 40 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", "6A 82"},
    {"value_operation", &kClassic1K, "FF D7 00 05 05 04 00 00 00 01", "6A 81"},
    {"value_lc", &kClassic1K, "FF D7 00 05 04 00 00 00 01", "67 00"},
    {"value_length", &kClassic1K, "FF D7 00 05 05 00 00 00 00", "67 00"},
    {"value_copy_operation", &kClassic1K, "FF D7 00 05 02 04 06", "6A 81"},
    {"value_copy_beyond", &kClassic1K, "FF D7 00 05 02 03 40", "6A 82"},
    {"value_block_beyond", &kClassic1K, "FF D7 00 40 05 00 00 00 00 01", "6A 82"},
    {"read_value_le", &kClassic1K, "FF B1 00 05 02", "6C 04"},
    {"unknown_instruction", &kClassic1K, "FF 00 00 00 00", "6A 81"},
    {"too_short", &kClassic1K, "FF CA 00", "67 00"},
    {"four_k_block_256", &kClassic4K, "FF B0 01 00 10", "6A 82"},
};

class LocalAnswerTest : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalAnswerTest, AnswersWithoutTheModule) {
    const LocalCase& c = GetParam();
    KeyStore keys;
    ScriptedMifare mifare;
    mifare.result = ModuleStatus(0xEF00);  // would show if the module were asked
    const Outcome o = Interpret(H(c.command), *c.card, keys, mifare);
    ASSERT_EQ(o.result.kind, PseudoApduResult::Kind::kAnswered);
    EXPECT_EQ(o.answer, Show(H(c.answer)));
    EXPECT_EQ(mifare.calls, 0) << mifare.call;
}

// googletest takes only letters, digits and underscores in a test name, and no name twice in a
// suite. The row's name becomes part of the test's name, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(PseudoApdu, LocalAnswerTest, ::testing::ValuesIn(kLocal),
                         [](const auto& test) { return std::string(test.param.name); });

// Commands that reach the module once: what they send, and the answer to success.
struct ModuleCase {
    const char* name;
    const char* command;
    const char* call;
    const char* answer;
};

// Operands are big-endian: 00 00 01 00 is 256 and FF FF FF FE is -2. Increment and decrement name
// block 5 as source and destination, while a copy is a C0 operation with operand 0 from 5 to 6, so
// the value arrives unchanged. With key number 03 the slot's key wins over the one loaded under
// 61; number 01 has nothing loaded, so the 61 key serves. The value -500 reads as FF FF FE 0C.
const ModuleCase kModule[] = {
    {"general_authenticate_key_a", "FF 86 00 00 05 01 00 04 60 00",
     "auth 60 A1B2C3D4 FFFFFFFFFFFF 4", "90 00"},
    {"general_authenticate_key_b", "FF 86 00 00 05 01 00 07 61 03",
     "auth 61 A1B2C3D4 A0A1A2A3A4A5 7", "90 00"},
    {"authenticate_old_form", "FF 88 00 08 60 00", "auth 60 A1B2C3D4 FFFFFFFFFFFF 8", "90 00"},
    // Loaded by key type, then named by any free key number.
    {"authenticate_by_type_key", "FF 86 00 00 05 01 00 04 61 01", "auth 61 A1B2C3D4 B0B1B2B3B4B5 4",
     "90 00"},
    {"authenticate_by_type_number", "FF 88 00 04 61 61", "auth 61 A1B2C3D4 B0B1B2B3B4B5 4",
     "90 00"},
    {"read_binary", "FF B0 00 04 10", "read 4",
     "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 90 00"},
    {"read_binary_le_00", "FF B0 00 3F 00", "read 63",
     "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 90 00"},
    {"update_binary", "FF D6 00 04 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
     "write 4 000102030405060708090A0B0C0D0E0F", "90 00"},
    {"value_store", "FF D7 00 05 05 00 00 00 00 64", "set 5 100", "90 00"},
    {"value_store_negative", "FF D7 00 05 05 00 FF FF FF FE", "set 5 -2", "90 00"},
    {"value_increment", "FF D7 00 05 05 01 00 00 01 00", "operate C1 5 256 5", "90 00"},
    {"value_decrement", "FF D7 00 05 05 02 00 00 00 01", "operate C0 5 1 5", "90 00"},
    {"value_copy", "FF D7 00 05 02 03 06", "operate C0 5 0 6", "90 00"},
    {"read_value", "FF B1 00 05 04", "value 5", "FF FF FE 0C 90 00"},
    {"read_value_le_00", "FF B1 00 05 00", "value 5", "FF FF FE 0C 90 00"},
};

class ModuleCommandTest : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleCommandTest, SendsOneCommand) {
    const ModuleCase& c = GetParam();
    KeyStore keys;
    // The three keys cover both ways to find one: slots 0 and 3 by number, and 0x61 for a key B
    // authentication whose slot is empty. Their distinct bytes show in the log which was taken.
    keys.Load(0x00, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    keys.Load(0x03, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
    keys.Load(0x61, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5});
    ScriptedMifare mifare;
    const Bytes data = H("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    std::ranges::copy(data, mifare.block.begin());
    // A value of 0 reads the same in any byte order; -500 does not.
    mifare.value = -500;
    const Outcome o = Interpret(H(c.command), kClassic1K, keys, mifare);
    ASSERT_EQ(o.result.kind, PseudoApduResult::Kind::kAnswered);
    EXPECT_EQ(o.answer, Show(H(c.answer)));
    EXPECT_EQ(mifare.calls, 1);
    EXPECT_EQ(mifare.call, c.call);
}

INSTANTIATE_TEST_SUITE_P(PseudoApdu, ModuleCommandTest, ::testing::ValuesIn(kModule),
                         [](const auto& test) { return std::string(test.param.name); });

// The module's refusals as status words; the card gone and a silent module as no answer.
struct RefusalCase {
    const char* name;
    const char* command;
    Result module;
    PseudoApduResult::Kind kind;
    const char* answer;
};

// The answer depends on the command as well as the status: 0xE304 is 69 83 after an authentication
// but 6A 82 after a read. 0xE302 and 0xE303 share 69 82, 0xE306 and 0xE309 share 65 81. 0xE201,
// 0xE202 and 0xE203 give kCardGone; kNoAnswer, kHangUp and kBadBcc give kLineFailure. The block
// numbers lie within the card, so each refusal comes from the module and not from the range check.
const RefusalCase kRefusals[] = {
    {"auth_block_beyond",
     "FF 86 00 00 05 01 00 04 60 00",
     {Error::kModule, 0xE304},
     PseudoApduResult::Kind::kAnswered,
     "69 83"},
    {"read_not_authenticated",
     "FF B0 00 04 10",
     {Error::kModule, 0xE302},
     PseudoApduResult::Kind::kAnswered,
     "69 82"},
    {"read_access_denied",
     "FF B0 00 07 10",
     {Error::kModule, 0xE303},
     PseudoApduResult::Kind::kAnswered,
     "69 82"},
    {"read_block_beyond",
     "FF B0 00 04 10",
     {Error::kModule, 0xE304},
     PseudoApduResult::Kind::kAnswered,
     "6A 82"},
    {"read_other_status",
     "FF B0 00 04 10",
     {Error::kModule, 0xE005},
     PseudoApduResult::Kind::kAnswered,
     "6F 00"},
    {"write_trailer_refused",
     "FF D6 00 07 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
     {Error::kModule, 0xE309},
     PseudoApduResult::Kind::kAnswered,
     "65 81"},
    {"value_not_value_block",
     "FF B1 00 04 04",
     {Error::kModule, 0xE305},
     PseudoApduResult::Kind::kAnswered,
     "69 81"},
    {"value_overflow",
     "FF D7 00 05 05 01 7F FF FF FF",
     {Error::kModule, 0xE306},
     PseudoApduResult::Kind::kAnswered,
     "65 81"},
    {"card_removed",
     "FF B0 00 04 10",
     {Error::kModule, 0xE201},
     PseudoApduResult::Kind::kCardGone,
     ""},
    {"card_swapped",
     "FF B0 00 04 10",
     {Error::kModule, 0xE203},
     PseudoApduResult::Kind::kCardGone,
     ""},
    {"field_off",
     "FF D7 00 05 05 00 00 00 00 01",
     {Error::kModule, 0xE202},
     PseudoApduResult::Kind::kCardGone,
     ""},
    {"no_answer",
     "FF B0 00 04 10",
     {Error::kNoAnswer, 0},
     PseudoApduResult::Kind::kLineFailure,
     ""},
    {"hang_up",
     "FF 86 00 00 05 01 00 04 60 00",
     {Error::kHangUp, 0},
     PseudoApduResult::Kind::kLineFailure,
     ""},
    {"bad_bcc", "FF B1 00 04 04", {Error::kBadBcc, 0}, PseudoApduResult::Kind::kLineFailure, ""},
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, MapsTheModuleStatus) {
    const RefusalCase& c = GetParam();
    KeyStore keys;
    keys.Load(0x00, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ScriptedMifare mifare;
    mifare.result = c.module;
    const Outcome o = Interpret(H(c.command), kClassic1K, keys, mifare);
    EXPECT_EQ(o.result.kind, c.kind);
    EXPECT_EQ(o.answer, c.answer[0] ? Show(H(c.answer)) : "");
    // None of these statuses may lead to an activation; 0xE301 and 0xE307, which do, are tested in
    // WakeTest with two calls.
    EXPECT_EQ(mifare.calls, 1);
    // Without an answer the result still has to say what went wrong, so the module's error and
    // status must come through unchanged.
    if (c.kind != PseudoApduResult::Kind::kAnswered) {
        EXPECT_EQ(o.result.module.error, c.module.error);
        EXPECT_EQ(o.result.module.status, c.module.status);
    }
}

INSTANTIATE_TEST_SUITE_P(PseudoApdu, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& test) { return std::string(test.param.name); });

// A refused authentication leaves a card that answers nothing until it is activated again: the
// interpreter activates it, and that activation tells whether it is still the same card.
struct WakeCase {
    const char* name;
    std::uint16_t refusal;   // the module's status to the authentication
    Result activation;       // the activation's result ...
    const CardAnswer* card;  // ... and, when it succeeds, its card
    PseudoApduResult::Kind kind;
    const char* answer;
    Result module;  // not answered: what the result carries
};

// Differs from the first card in the last UID byte alone, D5 for D4, so a comparison that stopped
// short of it would take the two for one card.
const CardAnswer kOtherClassicAnswer = Activation(0x1A, H("A1 B2 C3 D5"), H("00 04 08"));

// The authentication is refused in each row and the activation decides the outcome. The same UID
// gives 63 00, and so does an activation refused with 0xE005. A different UID gives kCardGone with
// 0xE203, a status the scripted module did not send: the interpreter supplies it. 0xE201 and
// kNoAnswer are carried as the activation gave them, not replaced by the 0xE301 of the
// authentication.
const WakeCase kWakes[] = {
    {"wrong_key_same_card",
     0xE301,
     {},
     &kClassic1KAnswer,
     PseudoApduResult::Kind::kAnswered,
     "63 00",
     {}},
    {"uid_not_the_cards_same_card",
     0xE307,
     {},
     &kClassic1KAnswer,
     PseudoApduResult::Kind::kAnswered,
     "63 00",
     {}},
    // The module refused the activation for a reason of its own: the card is still there.
    {"activation_refused_otherwise",
     0xE301,
     {Error::kModule, 0xE005},
     nullptr,
     PseudoApduResult::Kind::kAnswered,
     "63 00",
     {}},
    {"card_removed",
     0xE301,
     {Error::kModule, 0xE201},
     nullptr,
     PseudoApduResult::Kind::kCardGone,
     "",
     {Error::kModule, 0xE201}},
    {"another_card",
     0xE301,
     {},
     &kOtherClassicAnswer,
     PseudoApduResult::Kind::kCardGone,
     "",
     {Error::kModule, 0xE203}},
    {"line_died",
     0xE301,
     {Error::kNoAnswer, 0},
     nullptr,
     PseudoApduResult::Kind::kLineFailure,
     "",
     {Error::kNoAnswer, 0}},
};

class WakeTest : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WakeTest, ActivatesAfterARefusedAuthentication) {
    const WakeCase& c = GetParam();
    KeyStore keys;
    keys.Load(0x00, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ScriptedMifare mifare;
    mifare.result = ModuleStatus(c.refusal);
    // Through the base only the result changes; the card stays the default one. In a row without a
    // card, the failed activation thus still holds the matching UID, and the interpreter must go
    // by the error, not by the comparison.
    static_cast<Result&>(mifare.activation) = c.activation;
    if (c.card != nullptr) {
        mifare.activation.value = *c.card;
    }
    const Outcome o = Interpret(H("FF 86 00 00 05 01 00 04 60 00"), kClassic1K, keys, mifare);
    EXPECT_EQ(mifare.call, "auth 60 A1B2C3D4 FFFFFFFFFFFF 4; activate 0");
    ASSERT_EQ(o.result.kind, c.kind);
    EXPECT_EQ(o.answer, c.answer[0] ? Show(H(c.answer)) : "");
    // Checked for answered rows too: once 63 00 is given, the result must hold a default Result,
    // although the module did refuse.
    EXPECT_EQ(o.result.module.error, c.module.error);
    EXPECT_EQ(o.result.module.status, c.module.status);
}

INSTANTIATE_TEST_SUITE_P(PseudoApdu, WakeTest, ::testing::ValuesIn(kWakes),
                         [](const auto& test) { return std::string(test.param.name); });

// What a host's write policy sees: the block each command writes, and the bytes when the
// command carries them.
struct WriteCase {
    const char* name;
    const char* command;
    int address;       // -1: writes nothing
    const char* data;  // null: a value operation (the module lays the value out)
};

// The address is P1 times 256 plus P2, so 01 07 is 0x107; no card is passed in, so it is reported
// even though the 1K card has no such block. A copy is named by its destination, 07, not by the 05
// in P2. Malformed updates name no write: Lc 0F with 15 bytes is consistent but not a whole block,
// and Lc 10 with 15 bytes contradicts itself.
const WriteCase kWrites[] = {
    {"update_binary", "FF D6 00 07 10 FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF", 7,
     "FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF"},
    {"update_binary_high_address", "FF D6 01 07 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
     0x107, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
    {"update_binary_short", "FF D6 00 07 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E", -1,
     nullptr},
    {"update_binary_lc", "FF D6 00 07 0F 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E", -1,
     nullptr},
    {"value_store", "FF D7 00 05 05 00 00 00 00 64", 5, nullptr},
    {"value_decrement", "FF D7 00 06 05 02 00 00 00 01", 6, nullptr},
    {"value_copy_to_destination", "FF D7 00 05 02 03 07", 7, nullptr},
    {"value_unknown_operation", "FF D7 00 07 05 04 00 00 00 01", -1, nullptr},
    {"value_copy_unknown_operation", "FF D7 00 05 02 04 07", -1, nullptr},
    {"value_lc_not_length", "FF D7 00 07 05 00 00 00 00", -1, nullptr},
    {"read_binary", "FF B0 00 07 10", -1, nullptr},
    {"not_class_ff", "00 D6 00 07 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", -1, nullptr},
    {"too_short", "FF D6", -1, nullptr},
};

class BlockWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(BlockWriteTest, NamesWhatTheCommandWrites) {
    const WriteCase& c = GetParam();
    const Bytes command = H(c.command);
    const std::optional<BlockWrite> write = BlockWriteOf(command);
    ASSERT_EQ(write.has_value(), c.address >= 0);
    if (!write) {
        return;
    }
    EXPECT_EQ(write->address, c.address);
    // Fatal, because the bytes are dereferenced next; a value operation names its block but has no
    // data to compare.
    ASSERT_EQ(write->data.has_value(), c.data != nullptr);
    if (c.data != nullptr) {
        EXPECT_EQ(Show(Bytes(write->data->begin(), write->data->end())), Show(H(c.data)));
    }
}

INSTANTIATE_TEST_SUITE_P(PseudoApdu, BlockWriteTest, ::testing::ValuesIn(kWrites),
                         [](const auto& test) { return std::string(test.param.name); });

// Block 0xFF is 255, the 4K card's last, and has to reach the module although a 1K card is refused
// from 64 on. The scripted block is left at zeros, so only the kind of the answer is checked.
TEST(PseudoApdu, BlockRangeFollowsTheCardSize) {
    KeyStore keys;
    ScriptedMifare mifare;
    const Outcome o = Interpret(H("FF B0 00 FF 10"), kClassic4K, keys, mifare);
    EXPECT_EQ(mifare.call, "read 255");
    EXPECT_EQ(o.result.kind, PseudoApduResult::Kind::kAnswered);
}

// Find takes the key type and the key number: the number's slot comes first, then the key loaded
// under the type. The steps build on one store, so their order matters.
TEST(KeyStore, SlotKeyComesBeforeTheTypeKey) {
    KeyStore keys;
    EXPECT_EQ(keys.Find(0x60, 0x01), nullptr);
    ASSERT_TRUE(keys.Load(0x60, {1, 1, 1, 1, 1, 1}));
    ASSERT_NE(keys.Find(0x60, 0x01), nullptr);
    EXPECT_EQ((*keys.Find(0x60, 0x01))[0], 1);
    EXPECT_EQ(keys.Find(0x61, 0x01), nullptr) << "a key A is no key B";
    ASSERT_TRUE(keys.Load(0x01, {2, 2, 2, 2, 2, 2}));
    // Slot 01 now hides the key of ones loaded under 0x60.
    EXPECT_EQ((*keys.Find(0x60, 0x01))[0], 2);
    // Loading again replaces.
    ASSERT_TRUE(keys.Load(0x01, {3, 3, 3, 3, 3, 3}));
    // Asked for as key B this time: a slot key has no type, so the same slot serves 0x60 and 0x61.
    EXPECT_EQ((*keys.Find(0x61, 0x01))[0], 3);
}

}  // namespace
}  // namespace varnok::reader
