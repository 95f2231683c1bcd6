// Module control, contact slots and the contactless card search.
#include <CLI/CLI.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "card_text.h"
#include "command_table.h"
#include "commands.h"
#include "hex.h"
#include "script.h"
#include "status_text.h"

namespace varnok::cli {

namespace {

// Starts the JSON reply of a command that succeeded. The caller adds its own fields after these
// two, so command and ok are set first; failures go through Fail instead.
OrderedJson Ok(const char* command) {
    OrderedJson j;
    j["command"] = command;
    j["ok"] = true;
    return j;
}

// Turns the Result of a module call with no answer data into output and an exit code. In JSON mode
// the reply is just command and ok, and done is used only in text mode, so a detail such as the
// slot or LED state put into done never reaches a JSON reader.
int Simple(Output& out, const char* command, const Result& result, const std::string& done) {
    if (!result.ok()) {
        return Fail(out, command, result);
    }
    if (out.json()) {
        out.Json(Ok(command));
    } else {
        out.Note(done);
    }
    return kExitOk;
}

std::string PrintableText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        // Keeps printable ASCII, 0x20 to 0x7E, and turns other bytes into dots, so control
        // characters can't disturb the terminal. The bytes 41 00 42 come out as "A.B", one
        // character per byte.
        text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    }
    return text;
}

}  // namespace

int RunInfo(Session& s, Output& out) {
    const Answer<VersionInfo> answer = s.module().GetVersion();
    if (!answer.ok()) {
        return Fail(out, "info", answer);
    }
    const std::string_view text = answer.value.Text();
    if (out.json()) {
        OrderedJson j = Ok("info");
        j["version"] = std::string(text);
        j["module_data"] = HexRun(answer.value.module_data);
        out.Json(j);
    } else {
        out.Data("version: " + std::string(text));
        out.Data("module data: " + HexSpaced(answer.value.module_data) + " (" +
                 PrintableText(answer.value.module_data) + ")");
    }
    return kExitOk;
}

int RunBeep(Session& s, Output& out, std::uint16_t time, std::uint8_t count) {
    return Simple(out, "beep", s.module().Beep(time, count), "beeped");
}

int RunLed(Session& s, Output& out, bool red, bool green) {
    // Both bits are sent each time, so an LED that isn't named is switched off rather than left as
    // it was. Red alone gives 0x40, green alone 0x80, both 0xC0, neither 0.
    const std::uint8_t bits = static_cast<std::uint8_t>((red ? 0x40 : 0) | (green ? 0x80 : 0));
    return Simple(
        out, "led", s.module().SetLeds(bits),
        std::string("LEDs: red ") + (red ? "on" : "off") + ", green " + (green ? "on" : "off"));
}

int RunRf(Session& s, Output& out, bool on) {
    return Simple(out, "rf", on ? s.module().FieldOn() : s.module().FieldOff(),
                  on ? "antenna field on" : "antenna field off");
}

int RunSetRate(Session& s, Output& out, std::uint32_t rate) {
    // The option admits only the module's rates; any other would go out as the first index past
    // them, which the module refuses.
    const int index = BaudIndexOf(rate);
    const Result result = s.module().SetLineRate(
        static_cast<std::uint8_t>(index >= 0 ? index : static_cast<int>(kLineRates.size())));
    // The rate is announced below only once the module has accepted it; on a refusal nothing is
    // said about a new rate.
    if (!result.ok()) {
        return Fail(out, "set-rate", result);
    }
    if (out.json()) {
        OrderedJson j = Ok("set-rate");
        j["rate"] = rate;
        out.Json(j);
    }
    // Worth saying even with --quiet: the next command at the old rate finds no module.
    out.Error("the module now runs at " + std::to_string(rate) +
              " bit/s (found there without --rate; --rate " + std::to_string(rate) +
              " skips the search); it forgets this at power-off and starts at its own rate "
              "again");
    return kExitOk;
}

void AddModuleCommands(CLI::App& app, CommandLine& line) {
    // The callback only records what to do in line.action; the module is not touched while the
    // command line is parsed. line is held by reference here and in the callbacks below, so it
    // must outlive the parse.
    app.add_subcommand("info", "the module's version text and data")->callback([&line] {
        line.action.with_module = [](Session& s, Output& out) { return RunInfo(s, out); };
    });

    struct Beep {
        std::uint16_t time = 100;
        std::uint8_t count = 1;
    };
    // Shared ownership is needed because the option writes into this object during the parse and
    // the action reads it later, both after this function has returned. The lambdas hold copies of
    // the pointer and so keep it alive; a local struct would leave them with dangling references.
    // The other commands do the same.
    auto beep_options = std::make_shared<Beep>();
    auto* beep = app.add_subcommand("beep", "sound the buzzer");
    beep->add_option("--time", beep_options->time, "how long each beep sounds (ms)")
        ->capture_default_str();
    // A byte would show as a character: the default is given as text.
    beep->add_option("--count", beep_options->count, "how many beeps")->default_str("1");
    beep->callback([&line, beep_options] {
        line.action.with_module = [beep_options](Session& s, Output& out) {
            return RunBeep(s, out, beep_options->time, beep_options->count);
        };
    });

    struct Leds {
        bool red = false, green = false;
    };
    auto leds = std::make_shared<Leds>();
    auto* led = app.add_subcommand("led", "set the LEDs: those named go on, the others off");
    led->add_flag("--red", leds->red, "red on");
    led->add_flag("--green", leds->green, "green on");
    led->callback([&line, leds] {
        line.action.with_module = [leds](Session& s, Output& out) {
            return RunLed(s, out, leds->red, leds->green);
        };
    });

    auto rf_state = std::make_shared<std::string>();
    auto* rf = app.add_subcommand("rf", "switch the antenna field on or off");
    rf->add_option("STATE", *rf_state, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    rf->callback([&line, rf_state] {
        line.action.with_module = [rf_state](Session& s, Output& out) {
            // The check on STATE admits just "on" and "off", so whatever isn't "on" here means
            // off.
            return RunRf(s, out, *rf_state == "on");
        };
    });

    auto new_rate = std::make_shared<std::uint32_t>(0);
    auto* set_rate = app.add_subcommand(
        "set-rate",
        "switch the module's line rate (it forgets it at power-off); varnok finds it there "
        "without --rate, and --rate RATE skips the search");
    set_rate->add_option("RATE", *new_rate, "9600, 19200, 38400, 57600 or 115200")
        ->required()
        ->check(CLI::IsMember(kLineRates));
    set_rate->callback([&line, new_rate] {
        line.action.with_module = [new_rate](Session& s, Output& out) {
            return RunSetRate(s, out, *new_rate);
        };
    });
}

int RunPowerOn(Session& s, Output& out, std::uint8_t slot) {
    const Answer<PowerOnAnswer> answer = s.module().PowerOn(slot);
    if (!answer.ok()) {
        return Fail(out, "power-on " + SlotName(slot), answer);
    }
    // Protocol 0 is shown as T=0 and any other number as T=1.
    const char* protocol = answer.value.Protocol() == 0 ? "T=0" : "T=1";
    if (out.json()) {
        OrderedJson j = Ok("power-on");
        j["slot"] = HexByte(slot);
        j["protocol"] = protocol;
        j["atr"] = HexRun(answer.value.Atr());
        out.Json(j);
    } else {
        out.Data(std::string("protocol: ") + protocol);
        out.Data("ATR: " + HexSpaced(answer.value.Atr()));
    }
    return kExitOk;
}

int RunPowerOff(Session& s, Output& out, std::uint8_t slot) {
    return Simple(out, "power-off", s.module().PowerOff(slot), SlotName(slot) + " powered off");
}

int RunApdu(Session& s, Output& out, std::uint8_t slot, const std::vector<std::uint8_t>& apdu,
            const std::string& expect) {
    // The pattern is parsed before anything is sent, so a malformed one ends the command with a
    // usage error and the card never sees the APDU. An empty string means that no expectation was
    // given.
    std::optional<Expectation> expectation;
    if (!expect.empty()) {
        std::string why;
        expectation = ParseExpectation(expect, &why);
        if (!expectation) {
            out.Error("--expect: " + why);
            return kExitUsage;
        }
    }
    const Answer<ApduAnswer> answer = s.module().Transmit(slot, apdu);
    if (!answer.ok()) {
        return Fail(out, "apdu", answer);
    }
    const auto bytes = answer.value.Bytes();
    // The status word is the last two bytes of the answer, so the subtractions below need at least
    // two; with fewer, size() - 2 would wrap around to a huge number.
    if (bytes.size() < 2) {
        out.Error("apdu: the answer has " + std::to_string(bytes.size()) +
                  " bytes, no status word");
        return kExitRefused;
    }
    const std::uint8_t sw1 = bytes[bytes.size() - 2], sw2 = bytes[bytes.size() - 1];
    // Everything before the status word, possibly nothing: for 6F 02 90 00 data is 6F 02 and the
    // status word 90 00, while for a bare 90 00 data is empty.
    const auto data = bytes.first(bytes.size() - 2);
    // An expectation replaces the usual judgement of the status word and is matched against the
    // whole answer, data included. With "6A 82" expected, an answer of 6A 82 counts as success,
    // and a plain 90 00 then counts as a failure.
    const bool accepted = expectation ? Matches(*expectation, bytes) : StatusWordAccepted(sw1, sw2);
    if (out.json()) {
        // Built by hand rather than with Ok, because ok can be false here: a refused APDU still
        // gets its full reply, and the exit code below tells the same verdict.
        OrderedJson j;
        j["command"] = "apdu";
        j["ok"] = accepted;
        j["slot"] = HexByte(slot);
        j["data"] = HexRun(data);
        j["sw"] = HexByte(sw1) + HexByte(sw2);
        j["sw_text"] = StatusWordMeaning(sw1, sw2);
        if (expectation) {
            j["expected"] = expectation->text;
        }
        out.Json(j);
    } else {
        if (!data.empty()) {
            out.Data(HexSpaced(data));
        }
        out.Data(StatusWordText(sw1, sw2));
    }
    if (!accepted) {
        out.Error(expectation ? "expected " + expectation->text + ", got " + HexSpaced(bytes)
                              : "the card refused: " + StatusWordText(sw1, sw2));
        return kExitRefused;
    }
    return kExitOk;
}

namespace {

// A slot argument and the slot it names, once checked.
struct SlotArgument {
    std::string text;
    std::uint8_t slot = 0;

    // Returns an exit code, so that it can serve directly as the check action; on kExitUsage the
    // message has been written already and slot is unchanged.
    int Check(Output& out) {
        const auto parsed = ParseSlot(text);
        if (!parsed) {
            out.Error("'" + text + "' is not a slot (sam1, sam2, cl, or a hex number)");
            return kExitUsage;
        }
        slot = *parsed;
        return kExitOk;
    }
};

}  // namespace

void AddSlotCommands(CLI::App& app, CommandLine& line) {
    auto on = std::make_shared<SlotArgument>();
    auto* power_on = app.add_subcommand("power-on", "power a contact slot up: protocol and ATR");
    power_on->add_option("SLOT", on->text, "sam1 (10), sam2 (11) or a hex slot number")->required();
    power_on->callback([&line, on] {
        // check takes no Session, so a bad slot can be reported without the module. Both lambdas
        // share one SlotArgument, which is how the parsed number gets from the check to the
        // action.
        line.action.check = [on](Output& out) { return on->Check(out); };
        line.action.with_module = [on](Session& s, Output& out) {
            return RunPowerOn(s, out, on->slot);
        };
    });

    auto off = std::make_shared<SlotArgument>();
    auto* power_off = app.add_subcommand("power-off", "power a contact slot down");
    power_off->add_option("SLOT", off->text, "sam1 (10), sam2 (11) or a hex slot number")
        ->required();
    power_off->callback([&line, off] {
        line.action.check = [off](Output& out) { return off->Check(out); };
        line.action.with_module = [off](Session& s, Output& out) {
            return RunPowerOff(s, out, off->slot);
        };
    });

    // What the parser stores (slot.text, words, expect) and what the check derives from it
    // (slot.slot, bytes). The action uses the derived fields, so it relies on the check having
    // passed.
    struct Apdu {
        SlotArgument slot;
        std::vector<std::string> words;
        std::string expect;
        Bytes bytes;
    };
    auto a = std::make_shared<Apdu>();
    auto* apdu = app.add_subcommand(
        "apdu",
        "send one APDU: the answer's data, and its status word with its meaning. Exit 1 "
        "when the status word is an error (or does not match --expect)");
    apdu->add_option("SLOT", a->slot.text,
                     "sam1, sam2, cl (the activated contactless card) or a "
                     "hex slot number")
        ->required();
    // A list of words, so that an APDU typed with blanks and no quotes is accepted: 00 A4 04 00
    // arrives as four words, which the check joins before parsing the hex.
    apdu->add_option("HEX", a->words, "the APDU, with or without blanks")->required();
    apdu->add_option("--expect", a->expect,
                     "the answer expected, as in scripts: \"90 00\", \"61 ??\", \"* 90 00\"");
    apdu->callback([&line, a] {
        line.action.check = [a](Output& out) {
            // The slot comes first, then the hex, then the expectation; the first one that fails
            // gives the message, and the later ones aren't looked at.
            if (const int code = a->slot.Check(out); code != kExitOk) {
                return code;
            }
            std::string why;
            const auto bytes = ParseHex(Joined(a->words), &why);
            // bytes is tested before it is dereferenced, and the message makes the same
            // distinction: text that isn't hex reports the parser's reason in why, while hex of
            // the wrong length reports its size, for instance "265 bytes; an APDU has 1 to 264".
            if (!bytes || bytes->empty() || bytes->size() > 264) {
                out.Error(
                    "apdu: " +
                    (bytes ? std::to_string(bytes->size()) + " bytes; an APDU has 1 to 264" : why));
                return kExitUsage;
            }
            a->bytes = *bytes;
            // Parsed here only to report a bad pattern early. The result is dropped and the text
            // is kept, so RunApdu parses it again.
            if (!a->expect.empty() && !ParseExpectation(a->expect, &why)) {
                out.Error("--expect: " + why);
                return kExitUsage;
            }
            return kExitOk;
        };
        line.action.with_module = [a](Session& s, Output& out) {
            return RunApdu(s, out, a->slot.slot, a->bytes, a->expect);
        };
    });
}

namespace {

void ShowCard(Output& out, const char* event, const CardDescription& card) {
    if (out.json()) {
        OrderedJson j;
        j["event"] = event;
        j["card"] = card.Json();
        out.Json(j);
    } else {
        out.Data(card.Text());
    }
}

// Local wall-clock time with milliseconds, for the watch lines. Seconds and milliseconds come from
// the same reading of the clock, so they belong together.
std::string ClockText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    char full[40];
    // The milliseconds are padded to three digits: 7 ms after 14:03:09 gives 14:03:09.007, where
    // an unpadded 7 would read as 700 ms.
    std::snprintf(full, sizeof full, "%s.%03d", text, static_cast<int>(ms));
    return full;
}

using status::kNoCard;
// One bounded search at a time, so that a signal or a closed line ends the wait soon.
constexpr std::uint16_t kSearchSliceMs = 1000;

}  // namespace

int RunSearch(Session& s, Output& out, std::optional<std::uint16_t> time_ms, bool forever) {
    // The session stops on SIGINT and SIGTERM: a search without end ends so.
    while (true) {
        // With forever set, time_ms is ignored and the loop asks for one slice after another.
        // Otherwise there is a single search of the given time, or of 0 when none is given, and
        // each path below then returns.
        const std::uint16_t slice = forever ? kSearchSliceMs : time_ms.value_or(0);
        const Answer<CardAnswer> answer = s.module().Activate(slice);
        // A card that came as the signal did is still shown: the search found it.
        if (answer.ok()) {
            ShowCard(out, "found",
                     DescribeCard(answer.value.type, answer.value.Uid(), answer.value.Extra()));
            return kExitOk;
        }
        // Tested before the errors are sorted out, so that a search that ended without a card
        // while a signal was pending is reported as stopped and not as a failure or an empty
        // field.
        if (StopOnSignal::Stopping()) {
            // Not 0: `varnok search --forever && next-step` must not go on without a card.
            out.Note(std::string("search: stopped by ") + StopOnSignal::SignalName() +
                     " before a card came");
            return StopOnSignal::ExitStatus();
        }
        // Only the module's own "no card" answer starts another slice. Any other error ends even
        // an endless search through Fail, so a broken connection doesn't loop for ever.
        if (forever && answer.error == Error::kModule && answer.status == kNoCard) {
            continue;
        }
        // An empty field is an ordinary outcome with its own JSON event, but the exit code is
        // still nonzero, so a script can tell it from a found card.
        if (answer.error == Error::kModule && answer.status == kNoCard) {
            if (out.json()) {
                OrderedJson j;
                j["event"] = "none";
                out.Json(j);
            }
            out.Error("no card in the field");
            return kExitRefused;
        }
        return Fail(out, "search", answer);
    }
}

int RunWatch(Session& s, Output& out, std::uint32_t poll_ms) {
    // Until the session stops on SIGINT or SIGTERM.
    std::optional<Bytes> present;
    bool any = false;  // a card was shown
    // Reports the card in present as gone and then forgets it. It dereferences present, so it may
    // be called only while a card is recorded; both callers test that first.
    auto removed = [&] {
        if (out.json()) {
            out.Json({{"event", "removed"}, {"time", ClockText()}, {"uid", HexRun(*present)}});
        } else {
            out.Data(ClockText() + "  removed  UID " + HexSpaced(*present));
        }
        present.reset();
    };
    while (!StopOnSignal::Stopping()) {
        // With no card: wait in the module until one comes. With one: look again after a pause;
        // a search of 0 answers at once.
        const Answer<CardAnswer> answer = s.module().Activate(present ? 0 : kSearchSliceMs);
        // Looked at again after the search, since a signal may have come during it. Whatever the
        // search returned is then dropped, so an error at that moment isn't reported as a failure
        // of the watch.
        if (StopOnSignal::Stopping()) {
            break;
        }
        if (answer.ok()) {
            const CardDescription card =
                DescribeCard(answer.value.type, answer.value.Uid(), answer.value.Extra());
            // A different UID means that the cards were swapped between two looks. The old one is
            // reported as removed first, which empties present, and the block below then reports
            // the new one as arrived in the same pass.
            if (present && *present != card.uid) {
                removed();
            }
            // A card that is still there has the recorded UID and prints nothing, so each stay
            // gives one arrival line however often it is polled.
            if (!present) {
                if (out.json()) {
                    out.Json({{"event", "arrived"}, {"time", ClockText()}, {"card", card.Json()}});
                } else {
                    out.Data(ClockText() + "  arrived  " + card.Text());
                }
                present = card.uid;
                any = true;
            }
        } else if (answer.error == Error::kModule && answer.status == kNoCard) {
            if (present) {
                removed();
            }
            // Skips the pause below. With present now empty, the next search waits in the module
            // itself, and sleeping as well would only delay noticing the next card.
            continue;
        } else {
            return Fail(out, "watch", answer);
        }
        // Sleep in small steps so that a signal ends the wait at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(poll_ms);
        while (!StopOnSignal::Stopping() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // A signal is how a watch ends; one that saw no card says so, as a search would.
    if (!any) {
        out.Note(std::string("watch: stopped by ") + StopOnSignal::SignalName() +
                 " before a card came");
        return StopOnSignal::ExitStatus();
    }
    return kExitOk;
}

void AddContactlessCommands(CLI::App& app, CommandLine& line) {
    struct Search {
        std::uint16_t time = 0;
        bool forever = false;
    };
    auto search_options = std::make_shared<Search>();
    auto* search = app.add_subcommand(
        "search",
        "activate a contactless card: kind, UID, ATQA and SAK or ATQB, ATS. Exit 1 when "
        "none comes");
    auto* time_option = search
                            ->add_option("--time", search_options->time,
                                         "search up to MS ms (0: only a card there now)")
                            ->capture_default_str()
                            ->check(CLI::Range(0, 65534));
    search
        ->add_flag("--forever", search_options->forever,
                   "search until a card comes (or SIGINT/SIGTERM)")
        ->excludes(time_option);
    search->callback([&line, search_options] {
        line.action.with_module = [search_options](Session& s, Output& out) {
            return RunSearch(s, out, search_options->time, search_options->forever);
        };
    });

    auto poll_ms = std::make_shared<std::uint32_t>(200);
    auto* watch = app.add_subcommand(
        "watch", "show cards arriving and leaving, one line each, until SIGINT or SIGTERM");
    watch->add_option("--interval", *poll_ms, "how often a card in the field is looked at (ms)")
        ->capture_default_str()
        ->check(CLI::Range(10, 60000));
    watch->callback([&line, poll_ms] {
        line.action.with_module = [poll_ms](Session& s, Output& out) {
            return RunWatch(s, out, *poll_ms);
        };
    });
}

}  // namespace varnok::cli
