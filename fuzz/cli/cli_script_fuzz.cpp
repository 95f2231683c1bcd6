// libFuzzer target: arbitrary scripts (with two variables set), and arbitrary expected answers
// matched against arbitrary answers. A script that reads must hold only commands the module can
// carry and, without --force, no write of a trailer on the contactless slot but with access
// bytes whose inverted copies agree; an expectation must read back the same from its own text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mifare_access.h"
#include "script.h"
#include "varnok_reader.h"

using namespace varnok::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ScriptOptions options;
    options.variables["AID"] = "F0 56 41 52";
    options.variables["E"] = "";
    options.force = size > 0 && (data[0] & 1) != 0;
    std::vector<std::string> errors;
    const auto script = ParseScript(text, "s", options, &errors);
    FUZZ_CHECK(script.has_value() == errors.empty());
    if (script) {
        int line = 0;
        for (const Statement& s : *script) {
            FUZZ_CHECK(s.line >= line);
            line = s.line;
            if (s.kind == Statement::Kind::kApdu) {
                FUZZ_CHECK(!s.apdu.empty() && s.apdu.size() <= 264);
            }
            const auto write = varnok::reader::BlockWriteOf(s.apdu);
            if (!options.force && s.slot == varnok::kContactless && write &&
                write->address <= 0xFF && IsTrailer(write->address)) {
                FUZZ_CHECK(write->data && DecodeAccess(write->data->subspan<6, 3>()));
            }
        }
    }
    // The text split in two: an expectation and an answer.
    const std::size_t half = size / 2;
    std::string error;
    const auto expectation = ParseExpectation(text.substr(0, half), &error);
    if (expectation) {
        const Bytes answer(data + half, data + size);
        const bool match = Matches(*expectation, answer);
        const auto again = ParseExpectation(expectation->text, &error);
        FUZZ_CHECK(again && again->text == expectation->text);
        FUZZ_CHECK(Matches(*again, answer) == match);
    }
    return 0;
}
