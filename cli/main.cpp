// varnok: the VARNOK card-reader module from the shell.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>

#include "commands.h"
#include "help_format.h"
#include "hex.h"
#include "script.h"
#include "selftest.h"

namespace {

using namespace varnok::cli;

// One line a row or paragraph: the help wraps them to the terminal.
constexpr const char* kExitStatuses =
    "\nExit status:\n"
    "  0    done\n"
    "  1    the module or the card refused, or an expected answer did not come\n"
    "  2    bad usage or bad input (nothing was sent)\n"
    "  3    the port cannot be opened, or the line died (no answer, broken frames)\n"
    "  130  stopped by SIGINT (143: by SIGTERM) while it waited: search or watch before a card "
    "came, or the open while it looked for the module\n"
    "\nThe port: --port, else $VARNOK_PORT, else COM1. COM<n> maps as the bench program maps it "
    "($VARNOK_COM<n>, then [ports] COM<n> of its settings file, then /dev/ttyS<n-1>); `varnok "
    "ports` lists the serial devices, where COM1-COM9 lead, and where the port leads.";

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) {
        text += (text.empty() ? "" : " ") + w;
    }
    return text;
}

// What the command line asked for: a check that needs no module (run first, so that bad input
// sends nothing), and the work, with a module or without.
struct Action {
    std::function<int(Output&)> check;
    std::function<int(Session&, Output&)> with_module;
    std::function<int(Output&)> without_module;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "varnok: drive a VARNOK card-reader module from the shell: module functions, APDUs "
        "and scripts with expected answers, Mifare Classic dumps and restores, and the "
        "bench program's log decoded."};
    app.name("varnok");
    // Before the subcommands, which take their parent's formatter.
    app.formatter(WrappingFormatter(HelpWidth()));
    app.set_version_flag("--version", "varnok 1.0");
    app.footer(kExitStatuses);
    app.require_subcommand(1, 1);
    app.fallthrough();

    GlobalOptions global;
    global.port = DefaultPort();
    bool json = false, quiet = false;
    // Its default is not shown beside it: a long $VARNOK_PORT would not fit the help's width.
    auto* port_option = app.add_option("-p,--port", global.port,
                                       "COM<n>, a device path, or a /dev/serial/by-id name; "
                                       "without it $VARNOK_PORT, else COM1 (varnok ports "
                                       "shows where each leads)");
    app.add_option("-r,--rate", global.rate,
                   "line rate in bit/s; without it the module is looked for at 57600 (its "
                   "power-on rate), then 115200, 38400, 19200, 9600")
        ->check(CLI::IsMember({9600u, 19200u, 38400u, 57600u, 115200u}));
    app.add_option("-t,--timeout", global.timeout_ms,
                   "how long a card command (power-on, APDU) may take before it fails, in ms; "
                   "also how long opening the line waits for an earlier command's late answer")
        ->check(CLI::Range(100u, 600000u))
        ->capture_default_str();
    app.add_flag("--json", json, "one JSON object a line on standard output");
    app.add_flag("-q,--quiet", quiet, "no messages but errors; no progress bar");
    app.add_flag("-v,--verbose", global.verbose,
                 "every frame on standard error, as the bench program logs it (varnok decode "
                 "reads it)");

    Action action;

    // ---- without a module ----
    auto* ports = app.add_subcommand("ports",
                                     "list the serial devices (USB vendor, product and "
                                     "serial; /dev/serial/by-id names; busy or free), "
                                     "where COM1-COM9 lead, and where --port and $VARNOK_PORT "
                                     "lead");
    ports->callback([&] {
        action.without_module = [&](Output& out) {
            return RunPorts(out,
                            port_option->count() > 0 ? std::optional(global.port) : std::nullopt);
        };
    });

    std::string decode_file = "-";
    auto* decode = app.add_subcommand(
        "decode",
        "decode the bench program's log (its TX/RX lines, copied or saved): each frame's "
        "command and fields, LEN, BCC and ETX checked, the status pair, the time to the "
        "answer where the stamps tell it");
    decode->add_option("FILE", decode_file, "the log; - for standard input")->capture_default_str();
    decode->callback(
        [&] { action.without_module = [&](Output& out) { return RunDecode(out, decode_file); }; });

    // ---- module ----
    app.add_subcommand("info", "the module's version text and data")->callback([&] {
        action.with_module = [](Session& s, Output& out) { return RunInfo(s, out); };
    });
    std::uint16_t beep_time = 100;
    std::uint8_t beep_count = 1;
    auto* beep = app.add_subcommand("beep", "sound the buzzer");
    beep->add_option("--time", beep_time, "how long each beep sounds (ms)")->capture_default_str();
    // A byte would show as a character: the default is given as text.
    beep->add_option("--count", beep_count, "how many beeps")->default_str("1");
    beep->callback([&] {
        action.with_module = [&](Session& s, Output& out) {
            return RunBeep(s, out, beep_time, beep_count);
        };
    });
    bool red = false, green = false;
    auto* led = app.add_subcommand("led", "set the LEDs: those named go on, the others off");
    led->add_flag("--red", red, "red on");
    led->add_flag("--green", green, "green on");
    led->callback([&] {
        action.with_module = [&](Session& s, Output& out) { return RunLed(s, out, red, green); };
    });
    std::string rf_state;
    auto* rf = app.add_subcommand("rf", "switch the antenna field on or off");
    rf->add_option("STATE", rf_state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    rf->callback([&] {
        action.with_module = [&](Session& s, Output& out) {
            return RunRf(s, out, rf_state == "on");
        };
    });
    std::uint32_t new_rate = 0;
    auto* set_rate = app.add_subcommand(
        "set-rate",
        "switch the module's line rate (it forgets it at power-off); varnok finds it there "
        "without --rate, and --rate RATE skips the search");
    set_rate->add_option("RATE", new_rate, "9600, 19200, 38400, 57600 or 115200")
        ->required()
        ->check(CLI::IsMember({9600u, 19200u, 38400u, 57600u, 115200u}));
    set_rate->callback([&] {
        action.with_module = [&](Session& s, Output& out) { return RunSetRate(s, out, new_rate); };
    });

    // ---- contact slots ----
    std::string slot_text;
    std::uint8_t slot = 0;
    auto check_slot = [&](Output& out) {
        const auto parsed = ParseSlot(slot_text);
        if (!parsed) {
            out.Error("'" + slot_text + "' is not a slot (sam1, sam2, cl, or a hex number)");
            return kExitUsage;
        }
        slot = *parsed;
        return kExitOk;
    };
    auto* power_on = app.add_subcommand("power-on", "power a contact slot up: protocol and ATR");
    power_on->add_option("SLOT", slot_text, "sam1 (10), sam2 (11) or a hex slot number")
        ->required();
    power_on->callback([&] {
        action.check = check_slot;
        action.with_module = [&](Session& s, Output& out) { return RunPowerOn(s, out, slot); };
    });
    auto* power_off = app.add_subcommand("power-off", "power a contact slot down");
    power_off->add_option("SLOT", slot_text, "sam1 (10), sam2 (11) or a hex slot number")
        ->required();
    power_off->callback([&] {
        action.check = check_slot;
        action.with_module = [&](Session& s, Output& out) { return RunPowerOff(s, out, slot); };
    });
    std::vector<std::string> apdu_words;
    std::string expect;
    varnok::cli::Bytes apdu_bytes;
    auto* apdu = app.add_subcommand(
        "apdu",
        "send one APDU: the answer's data, and its status word with its meaning. Exit 1 "
        "when the status word is an error (or does not match --expect)");
    apdu->add_option("SLOT", slot_text,
                     "sam1, sam2, cl (the activated contactless card) or a "
                     "hex slot number")
        ->required();
    apdu->add_option("HEX", apdu_words, "the APDU, with or without blanks")->required();
    apdu->add_option("--expect", expect,
                     "the answer expected, as in scripts: \"90 00\", \"61 ??\", \"* 90 00\"");
    apdu->callback([&] {
        action.check = [&](Output& out) {
            if (const int code = check_slot(out); code != kExitOk) {
                return code;
            }
            std::string why;
            const auto bytes = ParseHex(Joined(apdu_words), &why);
            if (!bytes || bytes->empty() || bytes->size() > 264) {
                out.Error(
                    "apdu: " +
                    (bytes ? std::to_string(bytes->size()) + " bytes; an APDU has 1 to 264" : why));
                return kExitUsage;
            }
            apdu_bytes = *bytes;
            if (!expect.empty() && !ParseExpectation(expect, &why)) {
                out.Error("--expect: " + why);
                return kExitUsage;
            }
            return kExitOk;
        };
        action.with_module = [&](Session& s, Output& out) {
            return RunApdu(s, out, slot, apdu_bytes, expect);
        };
    });

    ScriptRun script_run;
    std::vector<std::string> variables;
    std::string script_slot = "sam1";
    std::string script_content;
    auto* script = app.add_subcommand(
        "script",
        "run an APDU script (scriptor's format: # comments, reset, hex APDUs, \\ to continue a "
        "line) with expected answers (APDU => 90 00, ?? any byte, * any data), `slot SLOT` "
        "lines and ${NAME} variables. Prints a transcript (> command, < answer); the first "
        "answer that does not match stops the run with file:line and exit 1");
    script->add_option("FILE", script_run.file, "the script; - for standard input")->required();
    script->add_option("--set", variables, "NAME=HEX: a value for ${NAME}")->take_all();
    script->add_option("--slot", script_slot, "the slot before the first `slot` line")
        ->capture_default_str();
    script->add_flag("--keep-going", script_run.keep_going,
                     "report every mismatch and go on; exit 1 at the end if any");
    script->add_flag("--force", script_run.force,
                     "send trailer writes (FF D6 to a trailer) whose access bytes would ruin the "
                     "sector");
    script->add_flag("--no-power-on", script_run.no_power_on,
                     "do not power a slot up (or activate the contactless card) before its first "
                     "command");
    script->callback([&] {
        action.check = [&](Output& out) {
            const auto parsed = ParseSlot(script_slot);
            if (!parsed) {
                out.Error("--slot: '" + script_slot + "' is not a slot");
                return kExitUsage;
            }
            script_run.slot = *parsed;
            for (const std::string& v : variables) {
                std::string why;
                const auto pair = ParseVariable(v, &why);
                if (!pair) {
                    out.Error("--set " + why);
                    return kExitUsage;
                }
                script_run.variables[pair->first] = pair->second;
            }
            return CheckScript(out, script_run, &script_content);
        };
        action.with_module = [&](Session& s, Output& out) {
            return RunScript(s, out, script_run, script_content);
        };
    });

    // ---- contactless ----
    std::uint16_t search_time = 0;
    bool forever = false;
    auto* search = app.add_subcommand(
        "search",
        "activate a contactless card: kind, UID, ATQA and SAK or ATQB, ATS. Exit 1 when "
        "none comes");
    auto* time_option =
        search->add_option("--time", search_time, "search up to MS ms (0: only a card there now)")
            ->capture_default_str()
            ->check(CLI::Range(0, 65534));
    search->add_flag("--forever", forever, "search until a card comes (or SIGINT/SIGTERM)")
        ->excludes(time_option);
    search->callback([&] {
        action.with_module = [&](Session& s, Output& out) {
            return RunSearch(s, out, search_time, forever);
        };
    });
    std::uint32_t poll_ms = 200;
    auto* watch = app.add_subcommand(
        "watch", "show cards arriving and leaving, one line each, until SIGINT or SIGTERM");
    watch->add_option("--interval", poll_ms, "how often a card in the field is looked at (ms)")
        ->capture_default_str()
        ->check(CLI::Range(10, 60000));
    watch->callback([&] {
        action.with_module = [&](Session& s, Output& out) { return RunWatch(s, out, poll_ms); };
    });

    // ---- Mifare Classic ----
    MifareOptions mifare_options;
    std::string key_a, key_b, keys_file, size_text;
    auto* mifare = app.add_subcommand(
        "mifare",
        "Mifare Classic cards: blocks, values, access conditions, dumps and restores. "
        "Keys: --key (A, default FF FF FF FF FF FF), --key-b, --keys FILE (each key of "
        "the list tried as A and as B)");
    mifare->require_subcommand(1, 1);
    mifare->add_option("--key", key_a, "key A, 12 hex digits");
    mifare->add_option("--key-b", key_b, "key B, 12 hex digits");
    mifare->add_option("--keys", keys_file, "a key list: one key a line, # comments");
    mifare->add_option("--size", size_text, "the card's size when its SAK does not tell it")
        ->check(CLI::IsMember({"mini", "1k", "2k", "4k"}));
    auto mifare_check = [&](Output& out) {
        if (!key_a.empty()) {
            mifare_options.key = key_a;
        }
        if (!key_b.empty()) {
            mifare_options.key_b = key_b;
        }
        if (!keys_file.empty()) {
            mifare_options.keys_file = keys_file;
        }
        mifare_options.size_blocks = size_text == "mini" ? 20
                                     : size_text == "1k" ? 64
                                     : size_text == "2k" ? 128
                                     : size_text == "4k" ? 256
                                                         : 0;
        mifare_options.verbose = global.verbose;
        return CheckMifareKeys(out, mifare_options);
    };

    int block = 0, count = 1;
    auto* mread = mifare->add_subcommand("read", "read blocks");
    mread->add_option("BLOCK", block, "the first block")->required()->check(CLI::Range(0, 255));
    mread->add_option("COUNT", count, "how many")->capture_default_str()->check(CLI::Range(1, 256));
    mread->callback([&] {
        action.check = mifare_check;
        action.with_module = [&](Session& s, Output& out) {
            return RunMifareRead(s, out, mifare_options, block, count);
        };
    });
    std::vector<std::string> data_words;
    varnok::cli::Bytes block_data;
    bool force = false;
    auto* mwrite = mifare->add_subcommand(
        "write",
        "write a block; a trailer whose access bytes would ruin the sector, and block 0, "
        "only with --force");
    mwrite->add_option("BLOCK", block, "the block")->required()->check(CLI::Range(0, 255));
    mwrite->add_option("HEX", data_words, "16 bytes, with or without blanks")->required();
    mwrite->add_flag("--force", force, "write it even when it would ruin the sector");
    mwrite->callback([&] {
        action.check = [&](Output& out) {
            if (const int code = mifare_check(out); code != kExitOk) {
                return code;
            }
            std::string why;
            const auto bytes = ParseHex(Joined(data_words), &why);
            if (!bytes) {
                out.Error("write: " + why);
                return kExitUsage;
            }
            block_data = *bytes;
            mifare_options.force = force;
            return CheckMifareWrite(out, mifare_options, block, block_data);
        };
        action.with_module = [&](Session& s, Output& out) {
            return RunMifareWrite(s, out, mifare_options, block, block_data);
        };
    });
    ValueRequest value_request;
    auto* mvalue = mifare->add_subcommand(
        "value",
        "value blocks: get, set N, inc N, dec N, copy SRC DST (prints the value afterwards). "
        "Each change is sent once; when its answer is lost, the block is read back and the "
        "outcome told: exit 0 only when it shows the change applied once");
    mvalue->add_option("OP", value_request.operation, "get, set, inc, dec or copy")
        ->required()
        ->check(CLI::IsMember({"get", "set", "inc", "dec", "copy"}));
    mvalue->add_option("BLOCK", value_request.block, "the block (the source of inc, dec, copy)")
        ->required()
        ->check(CLI::Range(0, 255));
    mvalue->add_option("N", value_request.amount,
                       "the value (set), the amount (inc, dec), or the destination (copy)");
    mvalue
        ->add_option("--to", value_request.to,
                     "inc, dec: the block of the same sector that takes the result")
        ->check(CLI::Range(0, 255));
    mvalue->callback([&] {
        action.check = [&](Output& out) {
            if (const int code = mifare_check(out); code != kExitOk) {
                return code;
            }
            return CheckMifareValue(out, mifare_options, value_request);
        };
        action.with_module = [&](Session& s, Output& out) {
            return RunMifareValue(s, out, mifare_options, value_request);
        };
    });
    std::vector<std::string> access_words;
    int access_sector = 0;
    auto* maccess = mifare->add_subcommand(
        "access",
        "the access conditions of trailer bytes 6-8 (6-9, or a whole trailer) as a "
        "table, and whether writing them would ruin the sector");
    maccess->add_option("HEX", access_words, "e.g. FF 07 80 69")->required();
    maccess->add_option("--sector", access_sector, "name the blocks of this sector")
        ->capture_default_str()
        ->check(CLI::Range(0, 39));
    maccess->callback([&] {
        action.without_module = [&](Output& out) {
            return RunAccess(out, Joined(access_words), access_sector);
        };
    });
    std::string dump_file, dump_format;
    auto* mdump = mifare->add_subcommand(
        "dump",
        "read the whole card to a file (mfd, bin, eml, json or mct: by the extension or "
        "--format), mode 0600. Each key is tried as A and B per sector; the keys used go into "
        "the trailers; what could not be read is named, and marked where the format can. Exit "
        "1 when blocks or keys stayed unknown");
    mdump->add_option("-o,--output", dump_file, "the file; - for standard output")->required();
    mdump->add_option("--format", dump_format, "mfd, bin, eml, json or mct");
    mdump->callback([&] {
        action.check = [&](Output& out) {
            if (const int code = mifare_check(out); code != kExitOk) {
                return code;
            }
            return CheckDumpTarget(out, dump_file, dump_format);
        };
        action.with_module = [&](Session& s, Output& out) {
            return RunMifareDump(s, out, mifare_options, dump_file, dump_format);
        };
    });
    std::string restore_file, restore_format;
    bool trailers = false;
    auto* mrestore = mifare->add_subcommand(
        "restore",
        "write a dump back to the card: data blocks only (never block 0); trailers "
        "with --trailers. The whole file is checked before anything is written");
    mrestore->add_option("FILE", restore_file, "the dump; - for standard input")->required();
    mrestore->add_option("--format", restore_format, "mfd, bin, eml, json or mct");
    mrestore->add_flag("--trailers", trailers, "write the sector trailers (keys, access bits) too");
    mrestore->add_flag("--force", force,
                       "write trailers even when they would ruin a sector or carry keys the file "
                       "may not know");
    mrestore->callback([&] {
        action.check = [&](Output& out) {
            if (const int code = mifare_check(out); code != kExitOk) {
                return code;
            }
            mifare_options.force = force;
            return CheckRestore(out, mifare_options, restore_file, restore_format, trailers);
        };
        action.with_module = [&](Session& s, Output& out) {
            return RunMifareRestore(s, out, mifare_options, restore_file, restore_format, trailers);
        };
    });

    // ---- self-test ----
    SelftestOptions selftest_options;
    AddSelftestCommand(app, selftest_options)->callback([&] {
        action.check = [&](Output& out) {
            selftest_options.port = global.port;
            return CheckSelftest(out, selftest_options);
        };
        action.with_module = [&](Session& s, Output& out) {
            return RunSelftest(s, out, selftest_options);
        };
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The first word that is no option nor an option's value names the command.
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            if (word == "-p" || word == "--port" || word == "-r" || word == "--rate" ||
                word == "-t" || word == "--timeout") {
                ++i;
                continue;
            }
            if (!word.starts_with("-")) {
                const auto named = app.get_subcommands(
                    [&](const CLI::App* command) { return command->check_name(word); });
                if (named.empty()) {
                    std::fprintf(stderr,
                                 "varnok: '%s' is not a command (varnok --help lists them)\n",
                                 word.c_str());
                    return kExitUsage;
                }
                break;
            }
        }
        std::fprintf(stderr, "varnok: %s\n", e.what());
        std::fprintf(stderr, "Run with --help for more information.\n");
        return kExitUsage;
    }

    Output out(json, quiet);
    if (action.check) {
        if (const int code = action.check(out); code != kExitOk) {
            return code;
        }
    }
    if (action.without_module) {
        return action.without_module(out);
    }
    int code = kExitOk;
    auto session = Session::Open(global, out, &code);
    if (!session) {
        return code;
    }
    code = action.with_module(*session, out);
    const int closed = session->Close(out);
    return code != kExitOk ? code : closed;
}
