// Running a checked script against the module: the transcript, expected answers, and the
// reader's own commands of class FF (varnok_reader.h) that reader-independent scripts send to the
// contactless card: they answer as the PC/SC driver's contactless reader does.
#include <CLI/CLI.hpp>
#include <memory>
#include <set>

#include "card_text.h"
#include "command_table.h"
#include "commands.h"
#include "script.h"
#include "status_text.h"
#include "text_lines.h"
#include "varnok_reader.h"

namespace varnok::cli {

// Runs before there is a session and hands back the text it read, because standard input cannot be
// read a second time. RunScript parses that same text again with the same options.
int CheckScript(Output& out, const ScriptRun& run, std::string* content) {
    std::string why;
    const auto text = ReadInput(run.file, &why);
    if (!text) {
        out.Error(why);
        return kExitUsage;
    }
    *content = *text;
    ScriptOptions options;
    options.variables = run.variables;
    options.slot = run.slot;
    options.force = run.force;
    std::vector<std::string> errors;
    if (!ParseScript(*content, run.file == "-" ? "<stdin>" : run.file, options, &errors)) {
        for (const std::string& e : errors) {
            out.Error(e);
        }
        out.Error("nothing was sent");
        return kExitUsage;
    }
    return kExitOk;
}

// Sends the statements in order and stops at the first command that fails or answer that does not
// match. With --keep-going, mismatches and refusals by the module are counted instead, and the
// exit code tells of them at the end; a failure of another kind still ends the run.
int RunScript(Session& s, Output& out, const ScriptRun& run, const std::string& content) {
    const std::string name = run.file == "-" ? "<stdin>" : run.file;
    ScriptOptions options;
    options.variables = run.variables;
    options.slot = run.slot;
    options.force = run.force;
    std::vector<std::string> errors;
    const auto statements = ParseScript(content, name, options, &errors);
    // The messages are not printed here, since CheckScript reports them for the same text and
    // options.
    if (!statements) {
        return kExitUsage;
    }
    Module& module = s.module();
    // The slots started in this run, by a reset or before their first command.
    std::set<std::uint8_t> ready;
    // What the class-FF commands need to know about the card; empty means that the card must be
    // activated before the next of them.
    std::optional<CardDescription> card;
    reader::ModuleMifare mifare(module);
    reader::KeyStore keys;  // as in a reader: loaded keys outlive the card's activations
    // `failed` counts refused commands as well as mismatches; `met` counts just the answers that
    // fitted an expectation.
    int commands = 0, met = 0, failed = 0;
    int step = 0;
    out.ProgressStart("script", static_cast<int>(statements->size()));

    // Activates the contactless card for the class-FF commands.
    auto activate = [&](const Statement& st) -> int {
        const Answer<CardAnswer> a = module.Activate(0);
        if (!a.ok()) {
            out.ProgressEnd();
            return Fail(out, At(name, st.line, "activating the contactless card"), a);
        }
        card = DescribeCard(a.value.type, a.value.Uid(), a.value.Extra());
        return kExitOk;
    };

    // Powers a contact slot or activates the contactless card; shows it in the transcript.
    auto start_slot = [&](const Statement& st, bool by_reset) -> int {
        OrderedJson j;
        j["line"] = st.line;
        j["slot"] = HexByte(st.slot);
        j[by_reset ? "reset" : "power_on"] = true;
        std::string shown;
        if (st.slot == kContactless) {
            // This also fills `card`, so a class-FF command that follows does not activate the
            // card a second time.
            if (const int code = activate(st); code != kExitOk) {
                return code;
            }
            j["card"] = card->Json();
            shown = card->Text();
        } else {
            const Answer<PowerOnAnswer> a = module.PowerOn(st.slot);
            if (!a.ok()) {
                out.ProgressEnd();
                return Fail(out, At(name, st.line, "powering " + SlotName(st.slot) + " on"), a);
            }
            j["protocol"] = a.value.Protocol() == 0 ? "T=0" : "T=1";
            j["atr"] = HexRun(a.value.Atr());
            shown = std::string(a.value.Protocol() == 0 ? "T=0" : "T=1") + ", ATR " +
                    HexSpaced(a.value.Atr());
        }
        ready.insert(st.slot);
        if (out.json()) {
            out.Json(j);
        } else if (by_reset) {
            out.Data("> reset");
            out.Data("< " + shown);
        } else {
            out.Data("# " + SlotName(st.slot) + " powered on: " + shown);
        }
        return kExitOk;
    };

    for (const Statement& st : *statements) {
        out.ProgressStep(step++);
        // The parser has already written the slot into each later statement, so nothing is left to
        // do but count the step.
        if (st.kind == Statement::Kind::kSlot) {
            continue;
        }
        if (st.kind == Statement::Kind::kReset) {
            if (const int code = start_slot(st, true); code != kExitOk) {
                return code;
            }
            continue;
        }
        // A script that begins with "reset" is not powered twice, because start_slot has entered
        // the slot in `ready` by then.
        if (!ready.contains(st.slot) && !run.no_power_on) {
            if (const int code = start_slot(st, false); code != kExitOk) {
                return code;
            }
        }
        ++commands;
        Bytes answer;
        // An answered class-FF command leaves this as constructed, which the test below takes for
        // success.
        Result result;
        // Commands of this class are carried out by RunPseudoApdu, not transmitted to the card as
        // they stand. Reading the first byte is sound because ParseScript rejects empty commands.
        if (st.slot == kContactless && st.apdu[0] == 0xFF) {
            // Also reached with --no-power-on, since the class-FF commands cannot be run without a
            // description of the card, and after a failure that dropped it.
            if (!card) {
                if (const int code = activate(st); code != kExitOk) {
                    return code;
                }
            }
            // RunPseudoApdu fills a buffer of fixed size; just the first r.length bytes are the
            // answer.
            std::array<std::uint8_t, reader::kPseudoAnswerSize> reply{};
            const reader::PseudoApduResult r =
                reader::RunPseudoApdu(st.apdu, card->card, keys, mifare, reply);
            if (r.kind == reader::PseudoApduResult::Kind::kAnswered) {
                answer.assign(reply.begin(), reply.begin() + static_cast<long>(r.length));
            } else {
                card.reset();  // gone, or unknown after a failed line: the next one is activated
                result = r.module;
            }
        } else {
            const Answer<ApduAnswer> a = module.Transmit(st.slot, st.apdu);
            if (a.ok()) {
                const auto bytes = a.value.Bytes();
                answer.assign(bytes.begin(), bytes.end());
            }
            // Keeps the outcome alone; the bytes were copied above because `a` ends with this
            // block.
            result = a;
        }
        if (!result.ok()) {
            out.ProgressEnd();
            const int code = Fail(out, At(name, st.line, HexSpaced(st.apdu)), result);
            // A refusal by the module may be skipped with --keep-going. Other failures end the run
            // even then.
            if (code != kExitRefused || !run.keep_going) {
                return code;
            }
            ++failed;
            continue;
        }
        // The status word is the last two bytes, so 3F 00 90 00 gives 90 and 00. A shorter answer
        // has none, and the zeros are not shown as one.
        const bool has_sw = answer.size() >= 2;
        const std::uint8_t sw1 = has_sw ? answer[answer.size() - 2] : 0;
        const std::uint8_t sw2 = has_sw ? answer[answer.size() - 1] : 0;
        const bool match = !st.expect || Matches(*st.expect, answer);
        if (out.json()) {
            OrderedJson j;
            j["line"] = st.line;
            j["slot"] = HexByte(st.slot);
            j["command"] = HexRun(st.apdu);
            j["answer"] = HexRun(answer);
            j["sw"] = has_sw ? HexByte(sw1) + HexByte(sw2) : "";
            j["sw_text"] = has_sw ? StatusWordMeaning(sw1, sw2) : "no status word";
            j["expected"] = st.expect ? OrderedJson(st.expect->text) : OrderedJson(nullptr);
            j["ok"] = match;
            out.Json(j);
        } else {
            out.Data("> " + HexSpaced(st.apdu));
            out.Data("< " + HexSpaced(answer) + " : " +
                     (has_sw ? StatusWordMeaning(sw1, sw2) : std::string("no status word")));
        }
        // Without an expectation any answer will do: a 6A 82 is shown in the transcript but fails
        // nothing.
        if (!st.expect) {
            continue;
        }
        if (match) {
            ++met;
            continue;
        }
        ++failed;
        out.Error(At(name, st.line,
                     "expected " + st.expect->text + ", got " + HexSpaced(answer) +
                         (has_sw ? " (" + StatusWordMeaning(sw1, sw2) + ")" : "")));
        if (!run.keep_going) {
            out.ProgressEnd();
            return kExitRefused;
        }
    }
    out.ProgressEnd();
    out.Note(name + ": " + std::to_string(commands) + " commands, " + std::to_string(met) +
             " expectations met, " + std::to_string(failed) + " failed");
    return failed > 0 ? kExitRefused : kExitOk;
}

void AddScriptCommand(CLI::App& app, CommandLine& line) {
    struct Script {
        ScriptRun run;
        std::vector<std::string> variables;
        std::string slot = "sam1";
        std::string content;
    };
    // Shared because the callbacks stored in `line` run after this function has returned; the
    // option parser writes straight into these fields.
    auto o = std::make_shared<Script>();
    auto* script = app.add_subcommand(
        "script",
        "run an APDU script (scriptor's format: # comments, reset, hex APDUs, \\ to continue a "
        "line) with expected answers (APDU => 90 00, ?? any byte, * any data), `slot SLOT` "
        "lines and ${NAME} variables. Prints a transcript (> command, < answer); the first "
        "answer that does not match stops the run with file:line and exit 1");
    script->add_option("FILE", o->run.file, "the script; - for standard input")->required();
    script->add_option("--set", o->variables, "NAME=HEX: a value for ${NAME}")->take_all();
    script->add_option("--slot", o->slot, "the slot before the first `slot` line")
        ->capture_default_str();
    script->add_flag("--keep-going", o->run.keep_going,
                     "report every mismatch and go on; exit 1 at the end if any");
    script->add_flag("--force", o->run.force,
                     "send trailer writes (FF D6 to a trailer) whose access bytes would ruin the "
                     "sector");
    script->add_flag("--no-power-on", o->run.no_power_on,
                     "do not power a slot up (or activate the contactless card) before its first "
                     "command");
    script->callback([&line, o] {
        line.action.check = [o](Output& out) {
            const auto parsed = ParseSlot(o->slot);
            if (!parsed) {
                out.Error("--slot: '" + o->slot + "' is not a slot");
                return kExitUsage;
            }
            // The slot arrives as text and is turned into a number here, before CheckScript needs
            // it.
            o->run.slot = *parsed;
            for (const std::string& v : o->variables) {
                std::string why;
                const auto pair = ParseVariable(v, &why);
                if (!pair) {
                    out.Error("--set " + why);
                    return kExitUsage;
                }
                // When a NAME is given twice, the later value wins.
                o->run.variables[pair->first] = pair->second;
            }
            return CheckScript(out, o->run, &o->content);
        };
        line.action.with_module = [o](Session& s, Output& out) {
            return RunScript(s, out, o->run, o->content);
        };
    });
}

}  // namespace varnok::cli
