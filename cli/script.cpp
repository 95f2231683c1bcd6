/*
 * Turns the text of an APDU script into a checked list of statements, with the parsers that this
 * needs for expected answers, slots and NAME=HEX variables. ParseScript goes line by line, joins
 * continued lines, carries the current slot from statement to statement, substitutes variables and
 * splits a command from its expected answer at the arrow. A bad line is noted and the parse goes
 * on, so one pass reports the problems together, and a single problem means no statements at all.
 * The patterns ParseExpectation builds are compared with real answers later, by Matches. Nothing
 * here talks to the module or keeps state between calls.
 */
#include "script.h"

#include <cctype>

#include "mifare_access.h"
#include "text_lines.h"
#include "varnok_reader.h"

namespace varnok::cli {

namespace {

// The most APDU bytes one module command carries.
constexpr std::size_t kMaxApdu = 264;

// The cast matters: std::isalpha is undefined for a negative char, and script text may hold bytes
// from 0x80 up.
bool IsNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
// Digits count here but not in IsNameStart, so A1 is a name and 1A is not.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Replaces every ${NAME}; nothing, with the reason, for an unknown or unclosed one.
std::optional<std::string> Substitute(std::string_view text, const ScriptOptions& options,
                                      std::string* error) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // The search runs over the source text and not over `out`, so a value just pasted in is
        // not itself searched for variables.
        const std::size_t start = text.find("${", i);
        if (start == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, start - i);
        const std::size_t end = text.find('}', start);
        if (end == std::string_view::npos) {
            *error = "'${' without its '}'";
            return std::nullopt;
        }
        // For ${AID} at offset 0 the '}' is at 5, so the name is the 5 - 0 - 2 = 3 characters from
        // offset 2.
        const std::string_view name = text.substr(start + 2, end - start - 2);
        const auto it = options.variables.find(name);
        if (it == options.variables.end()) {
            *error =
                "${" + std::string(name) + "} is not set (--set " + std::string(name) + "=HEX)";
            return std::nullopt;
        }
        // The blanks keep the value's digits from running into digits beside it: 0${X} with X=41
        // becomes "0 41 ", not "041".
        out += ' ' + it->second + ' ';
        i = end + 1;
    }
    return out;
}

// Why a class-FF command for the contactless card is refused: an UPDATE BINARY of a trailer
// with access bytes that would ruin its sector for good, or a value operation that would lay a
// value over a trailer. The reader's own reading of the command tells what it writes where.
std::vector<std::string> TrailerWriteRefusals(const Bytes& apdu) {
    // Commands that write no block, and writes to a block that is no trailer, pass without a
    // refusal.
    const std::optional<reader::BlockWrite> write = reader::BlockWriteOf(apdu);
    if (!write || write->address > 0xFF || !IsTrailer(write->address)) {
        return {};
    }
    const int sector = SectorOfBlock(write->address);
    // A value operation carries no block data. With data, bytes 6 to 8 of a trailer, right after
    // the six bytes of key A, are its access bytes; if RuinousAccess finds nothing wrong with them
    // the list is empty and the write is allowed.
    const std::vector<std::string> problems =
        write->data
            ? RuinousAccess(write->data->subspan<6, 3>(), sector)
            : std::vector<std::string>{"a value block there would overwrite its access bytes"};
    std::vector<std::string> refusals;
    for (const std::string& problem : problems) {
        refusals.push_back("refused to write the trailer of sector " + std::to_string(sector) +
                           ": " + problem + " (--force writes it anyway)");
    }
    return refusals;
}

}  // namespace

std::optional<Expectation> ParseExpectation(std::string_view text, std::string* error) {
    Expectation e;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        // Tested before the pairs, so a '*' may stand directly against a byte: "*9000" is a run of
        // bytes, then 90, then 00.
        if (c == '*') {
            e.items.push_back({PatternItem::Kind::kAnyBytes, 0});
            ++i;
            continue;
        }
        // Catches half a pair, as in "90 0", before text[i + 1] is read beyond the end.
        if (i + 1 >= text.size() || text[i + 1] == ' ' || text[i + 1] == '\t') {
            *error = "'" + std::string(1, c) +
                     "' in the expected answer: bytes are two hex digits"
                     " or ??";
            return std::nullopt;
        }
        const char d = text[i + 1];
        if (c == '?' && d == '?') {
            e.items.push_back({PatternItem::Kind::kAnyByte, 0});
        } else if (HexDigit(c) >= 0 && HexDigit(d) >= 0) {
            e.items.push_back({PatternItem::Kind::kByte,
                               static_cast<std::uint8_t>(HexDigit(c) * 16 + HexDigit(d))});
        } else {
            *error = "'" + std::string(text.substr(i, 2)) +
                     "' in the expected answer: bytes are two hex digits, ?? or *";
            return std::nullopt;
        }
        i += 2;
    }
    // Without this, an arrow with nothing after it would become a pattern that accepts just an
    // empty answer.
    if (e.items.empty()) {
        *error = "nothing after '=>': give the expected answer, e.g. => 90 00";
        return std::nullopt;
    }
    for (const PatternItem& item : e.items) {
        if (!e.text.empty()) {
            e.text += ' ';
        }
        e.text += item.kind == PatternItem::Kind::kAnyBytes  ? std::string("*")
                  : item.kind == PatternItem::Kind::kAnyByte ? std::string("??")
                                                             : HexByte(item.value);
    }
    return e;
}

bool Matches(const Expectation& expectation, std::span<const std::uint8_t> answer) {
    // Glob matching with backtracking to the last '*': linear in practice, never worse than
    // items x answer bytes.
    const auto& items = expectation.items;
    std::size_t p = 0, a = 0;
    // SIZE_MAX means that no '*' has been met, so a mismatch is final.
    std::size_t star = SIZE_MAX, star_a = 0;
    while (a < answer.size()) {
        if (p < items.size() && items[p].kind == PatternItem::Kind::kAnyBytes) {
            // The '*' first stands for no bytes at all; star_a is the answer position where what
            // follows it is being tried.
            star = p++;
            star_a = a;
        } else if (p < items.size() &&
                   (items[p].kind == PatternItem::Kind::kAnyByte || items[p].value == answer[a])) {
            ++p;
            ++a;
        } else if (star != SIZE_MAX) {
            // Lets the last '*' take one byte more and tries again behind it. "* 90 00" against 90
            // 90 00: the first 90 fits, the second is not 00, so the '*' takes one byte and 90 00
            // then fits at offset 1.
            p = star + 1;
            a = ++star_a;
        } else {
            return false;
        }
    }
    // The answer is used up. A '*' left over may stand for nothing, so "90 00 *" fits 90 00; any
    // other item left over means the answer was too short.
    while (p < items.size() && items[p].kind == PatternItem::Kind::kAnyBytes) {
        ++p;
    }
    return p == items.size();
}

std::optional<std::uint8_t> ParseSlot(std::string_view text) {
    for (const std::uint8_t slot : {kSam1, kSam2, kContactless}) {
        if (EqualsNoCase(text, varnok::SlotName(slot))) {
            return slot;
        }
    }
    if (EqualsNoCase(text, "cl")) {
        return kContactless;
    }
    // A bare "0x" keeps its prefix and then fails below, because 'x' is no hex digit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 2 || HexDigit(text[0]) < 0 ||
        (text.size() == 2 && HexDigit(text[1]) < 0)) {
        return std::nullopt;
    }
    // Numbers are hex with or without the prefix: "10" gives 1 * 16 + 0 = 16, which is slot 0x10.
    // A byte that names no known slot is accepted too.
    return static_cast<std::uint8_t>(text.size() == 1 ? HexDigit(text[0])
                                                      : HexDigit(text[0]) * 16 + HexDigit(text[1]));
}

std::string SlotName(std::uint8_t slot) {
    if (slot == kContactless) {
        return "cl";
    }
    // Qualified because the function of the same name in this namespace would otherwise call
    // itself. A null pointer is the core's answer for a slot it has no name for.
    const char* name = varnok::SlotName(slot);
    if (name == nullptr) {
        return "slot " + HexByte(slot);
    }
    std::string lower(name);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

std::optional<std::pair<std::string, std::string>> ParseVariable(std::string_view text,
                                                                 std::string* error) {
    const std::size_t equals = text.find('=');
    // Without a '=' this takes the whole text as the name; `good` is already false then, so the
    // substr below is not reached.
    const std::string_view name = text.substr(0, equals);
    bool good = equals != std::string_view::npos && !name.empty() && IsNameStart(name[0]);
    for (char c : name) {
        good = good && IsNameChar(c);
    }
    if (!good) {
        *error = "'" + std::string(text) + "': NAME=HEX expected (NAME letters, digits, _)";
        return std::nullopt;
    }
    const std::string_view value = text.substr(equals + 1);
    std::string why;
    // The value is checked here but kept as text, since Substitute pastes it into the line before
    // the hex is read.
    if (!ParseHex(value, &why)) {
        *error = "--set " + std::string(name) + ": " + why;
        return std::nullopt;
    }
    return std::make_pair(std::string(name), std::string(value));
}

std::optional<std::vector<Statement>> ParseScript(std::string_view content, std::string_view name,
                                                  const ScriptOptions& options,
                                                  std::vector<std::string>* errors) {
    std::vector<Statement> statements;
    // The caller's list may already hold entries, so success is judged by whether it grew.
    const std::size_t errors_before = errors->size();
    std::uint8_t slot = options.slot;
    std::string pending;  // a command continued with '\'
    int pending_line = 0;
    const std::vector<TextLine> lines = SplitLines(content);
    // Goes one turn past the last line, which gives a command still waiting for its continuation a
    // turn in which to be reported.
    for (std::size_t index = 0; index <= lines.size(); ++index) {
        const bool at_end = index == lines.size();
        std::string_view text;
        int number = at_end ? (lines.empty() ? 1 : lines.back().number) : lines[index].number;
        if (!at_end) {
            text = lines[index].text;
            // The comment goes first, then the blanks, so a backslash with a comment after it
            // still ends the line and continues the command.
            text = Trim(text.substr(0, text.find('#')));
        }
        if (at_end && pending.empty()) {
            break;
        }
        if (!at_end && text.ends_with('\\')) {
            text.remove_suffix(1);
            if (pending.empty()) {
                pending_line = number;
            }
            // The blank makes `pending` non-empty even when the line is a backslash alone; an
            // empty `pending` is what says that nothing is being continued.
            pending += ' ';
            pending += text;
            continue;
        }
        std::string statement_text;
        int line = number;
        if (!pending.empty()) {
            statement_text = pending + " " + std::string(text);
            line = pending_line;
            pending.clear();
            if (at_end) {
                errors->push_back(At(name, line, "the last command ends in '\\'"));
                break;
            }
        } else {
            statement_text = std::string(text);
        }
        const std::string_view whole = Trim(statement_text);
        if (whole.empty()) {
            continue;
        }
        const std::size_t first_blank = whole.find_first_of(" \t");
        const std::string_view word = whole.substr(0, first_blank);
        const std::string_view rest =
            first_blank == std::string_view::npos ? "" : Trim(whole.substr(first_blank));
        // Lines after this are not even checked. With anything behind it, "exit" falls through and
        // is read as a command.
        if (EqualsNoCase(word, "exit") && rest.empty()) {
            break;
        }
        if (EqualsNoCase(word, "reset") && rest.empty()) {
            statements.push_back({Statement::Kind::kReset, line, slot, {}, std::nullopt});
            continue;
        }
        if (EqualsNoCase(word, "slot")) {
            const auto chosen = ParseSlot(rest);
            if (!chosen) {
                errors->push_back(At(
                    name, line,
                    "'" + std::string(rest) + "' is not a slot (sam1, sam2, cl or a hex number)"));
                continue;
            }
            // Holds until the next slot line. After a bad slot line the old slot stays, which
            // affects just the checks of later lines, as the error already rules out a result.
            slot = *chosen;
            statements.push_back({Statement::Kind::kSlot, line, slot, {}, std::nullopt});
            continue;
        }
        std::string why;
        // Done before the arrow is looked for, so variables work in the expected answer as well as
        // in the command.
        const auto substituted = Substitute(whole, options, &why);
        if (!substituted) {
            errors->push_back(At(name, line, why));
            continue;
        }
        const std::size_t arrow = substituted->find("=>");
        const std::string_view command = std::string_view(*substituted).substr(0, arrow);
        Statement s{Statement::Kind::kApdu, line, slot, {}, std::nullopt};
        const auto apdu = ParseHex(command, &why);
        if (!apdu) {
            // Chooses the more helpful message: "rest" is reported as an unknown word, while "A4
            // 0G" starts with good hex and gets the reason from ParseHex.
            const bool looks_like_word = !word.empty() &&
                                         std::isalpha(static_cast<unsigned char>(word[0])) &&
                                         !ParseHex(word, nullptr);
            errors->push_back(At(name, line,
                                 looks_like_word ? "'" + std::string(word) +
                                                       "' is neither a command (reset, slot, "
                                                       "exit) nor hex"
                                                 : why));
            continue;
        }
        // Besides a line that starts with the arrow, this keeps a rule RunScript relies on: a
        // command has a first byte to look at.
        if (apdu->empty()) {
            errors->push_back(At(name, line, "an expected answer without a command"));
            continue;
        }
        if (apdu->size() > kMaxApdu) {
            errors->push_back(At(name, line,
                                 "a command of " + std::to_string(apdu->size()) +
                                     " bytes; the module carries at most 264"));
            continue;
        }
        s.apdu = *apdu;
        if (arrow != std::string::npos) {
            const auto expect =
                ParseExpectation(std::string_view(*substituted).substr(arrow + 2), &why);
            if (!expect) {
                errors->push_back(At(name, line, why));
                continue;
            }
            s.expect = *expect;
        }
        // The check depends on the slot in force at this line. A refused statement is still
        // appended below, but its error makes the whole result empty.
        if (slot == kContactless && !options.force) {
            for (const std::string& refusal : TrailerWriteRefusals(s.apdu)) {
                errors->push_back(At(name, line, refusal));
            }
        }
        statements.push_back(std::move(s));
    }
    if (errors->size() != errors_before) {
        return std::nullopt;
    }
    return statements;
}

}  // namespace varnok::cli
