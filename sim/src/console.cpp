/*
 * Turns one typed line into calls on the PtyServer and returns the text to print. Execute splits
 * the line into words, chooses a branch by the first one and checks the arguments before it calls
 * the server, so a malformed line leaves the settings as they were. Arguments that may hold
 * blanks, such as a card description or a version text, are cut from the raw line by Rest instead
 * of being put together from words. The parse functions explain a failure through one local error
 * string, which goes back to the user behind the error prefix.
 */
#include "console.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "text.h"

namespace varnok::sim {

// Kept in step with the branches of Execute by hand. Execute also takes "exit" for quit, and 1 or
// 2 for slots 10 and 11, which this text does not list.
const char kConsoleHelp[] =
    "Commands on standard input, one a line:\n"
    "  place CARD             put CARD in the field, replacing the card there\n"
    "  remove                 take the card out of the field (and cancel an arrival)\n"
    "  arrive MS CARD         CARD enters the field MS ms from now\n"
    "  sam 10|11 t0|t1|none   put a T=0 or T=1 SAM card in slot 10 or 11, or take it out\n"
    "  fault FAULT [always]   a fault on the next command (always: on every command)\n"
    "  fault clear            no more faults (random faults stay)\n"
    "  random SPEC [kinds K,...] [seed N] [late-min MS] [late-max MS] [noise-max N]\n"
    "         [status HHHH]   random faults from the next command on (SPEC below)\n"
    "  random off             no more random faults\n"
    "  random                 the random faults and the faults they have injected\n"
    "  hangup                 close the terminal now; a fresh one is linked at the same path\n"
    "  version TEXT           the version text GetDvcInfo answers (rest of the line)\n"
    "  processing MS [MS]     processing time of a command, and of Slot_PowerON (default 20)\n"
    "  pacing on|off          bytes take their wire time at the line rate, or go at once\n"
    "  read BLOCK             show a block of the Mifare card in the field\n"
    "  restart                power-cycle the module (start rate, field on, slots off)\n"
    "  status                 line rate, field, cards, random faults\n"
    "  help                   this text\n"
    "  quit                   stop, as SIGINT does\n"
    "CARD:  mifare1k [UID] | mifare2k [UID] | mifare4k [UID] | typea [UID] | typeb [PUPI],\n"
    "       optionally followed by type=HH and extra=HEX (UIDs in hex: typea 1A2B3C4D)\n"
    "FAULT: silent | late:MS | cut:K | noise:N | bcc | status:HHHH | refuse:HHHH (the status\n"
    "       in place of doing the command) | hangup, optionally\n"
    "       followed by @TTCC: only on commands of that type and code (status:EF00@024A: the\n"
    "       answer of the next Mifare value command, after the card did it)\n"
    "SPEC:  P (with probability P a command gets one fault, its kind drawn among all kinds or\n"
    "       those of kinds K,...) or KIND=P[,KIND=P...] (each kind drawn on its own with its\n"
    "       probability; kinds combine); KIND: silent late cut noise bcc status hangup.\n"
    "       Late answers are 1 to 1400 ms late, cut-off answers keep 1 to all but one byte,\n"
    "       noise is 1 to 8 bytes, the status EF00, unless set. The same seed and the same\n"
    "       commands give the same faults; without a seed one is taken from the clock.\n";

namespace {

// Adds the prefix and the line end, so the messages passed in carry neither.
std::string Error(const std::string& text) {
    return "error: " + text + "\n";
}

// What follows `word` (one of Words(line)) in `line`, without surrounding blanks.
std::string_view Rest(std::string_view line, std::string_view word) {
    // The offset is a pointer difference, so `word` must be a view into `line` itself, not a copy.
    // In "arrive 1500 mifare1k" the word 1500 starts at 7 and is 4 long, so the rest begins at 11,
    // and the loop below drops the blank.
    std::string_view rest =
        line.substr(static_cast<std::size_t>(word.data() - line.data()) + word.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
        rest.remove_prefix(1);
    }
    // Only line ends go here; blanks typed at the end stay, for example in a version text.
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) {
        rest.remove_suffix(1);
    }
    return rest;
}

const char* KindName(CardKind kind) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a card kind is added.
    switch (kind) {
        case CardKind::kTypeA:
            return "typea";
        case CardKind::kTypeB:
            return "typeb";
        case CardKind::kMifareClassic1K:
            return "mifare1k";
        case CardKind::kMifareClassic4K:
            return "mifare4k";
        case CardKind::kMifareClassic2K:
            return "mifare2k";
    }
    return "?";
}

std::string Describe(const ContactlessCard& card) {
    return std::string(KindName(card.kind)) + " UID " + Hex(card.uid);
}

// The random fault settings, and what they have injected since the start.
std::string RandomFaultStatus(const PtyServer& server) {
    // One snapshot serves the whole text, so the command count and the counts by kind belong to
    // the same moment.
    const ModuleState module = server.Module();
    std::string out = "random faults: " + RandomFaultsText(server.RandomFaultSettings()) +
                      "\ninjected: " + std::to_string(module.random_fault_commands) + " commands;";
    // Relies on the Fault::Kind values running from 0 without gaps, in the same order as the
    // random_faults counters.
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        out += std::string(k == 0 ? " " : ", ") +
               std::string(FaultKindName(static_cast<Fault::Kind>(k))) + " " +
               std::to_string(module.random_faults[k]);
    }
    return out + "\n";
}

// The words are the slot byte as written in hex: "10" means 0x10, not ten.
std::optional<std::uint8_t> SlotOf(std::string_view word) {
    if (word == "10" || word == "1") {
        return 0x10;
    }
    if (word == "11" || word == "2") {
        return 0x11;
    }
    return std::nullopt;
}

}  // namespace

// Every branch returns, so reaching the end means an unknown command. *quit is written only for
// quit and exit; the caller has to set it to false beforehand.
std::string Console::Execute(std::string_view line, bool* quit) {
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) {
        return "";
    }
    const std::string_view command = words[0];
    std::string error;

    if (command == "help") {
        return kConsoleHelp;
    }
    if (command == "quit" || command == "exit") {
        *quit = true;
        return "";
    }
    if (command == "place") {
        // The whole rest of the line is passed on, because a card may take several words: kind,
        // UID, type= and extra=.
        const auto card = ParseCard(Rest(line, command), &error);
        if (!card) {
            return Error(error);
        }
        // Parsing and acceptance are two checks: a card that parsed can still be refused here.
        if (!server_.PlaceCard(*card)) {
            return Error("the module refused that card");
        }
        return "placed " + Describe(*card) + "\n";
    }
    if (command == "remove") {
        const auto card = server_.RemoveCard();
        // An empty field is no error, since the command also serves to cancel an arrival.
        return card ? "removed " + Describe(*card) + "\n" : "the field was empty\n";
    }
    if (command == "arrive") {
        const auto ms = words.size() > 1 ? ParseNumber(words[1]) : std::nullopt;
        if (!ms) {
            return Error("arrive MS CARD, e.g. arrive 1500 mifare1k");
        }
        // The card starts after the time, so Rest is given words[1]; with `command` the number
        // would become part of the card text.
        const auto card = ParseCard(Rest(line, words[1]), &error);
        if (!card) {
            return Error(error);
        }
        if (!server_.PlaceCardAfter(std::chrono::milliseconds(*ms), *card)) {
            return Error("the module refused that card");
        }
        return Describe(*card) + " arrives in " + std::to_string(*ms) + " ms\n";
    }
    if (command == "sam") {
        const auto slot = words.size() == 3 ? SlotOf(words[1]) : std::nullopt;
        // `slot` is set only when there are three words, so testing it first keeps words[2] from
        // being read when it is not there.
        if (!slot || (words[2] != "t0" && words[2] != "t1" && words[2] != "none")) {
            return Error("sam 10|11 t0|t1|none");
        }
        // Left empty for "none", which takes the card out of the slot.
        std::optional<SamCard> card;
        if (words[2] != "none") {
            card = words[2] == "t0" ? SamT0() : SamT1();
        }
        server_.SetSam(*slot, card);
        return "slot " + std::string(words[1]) + ": " + std::string(words[2]) + "\n";
    }
    if (command == "fault") {
        // Has to come before ParseFault, which would otherwise be handed "clear" as a fault.
        if (words.size() == 2 && words[1] == "clear") {
            server_.ClearFaults();
            return "faults cleared\n";
        }
        std::string_view text = Rest(line, command);
        bool always = false;
        // More than two words are required, so a lone "fault always" goes to the parser as it is.
        // Since "always" is the last word, rfind hits that word and cuts it off: "silent always"
        // leaves "silent " with its blank.
        if (words.size() > 2 && words.back() == "always") {
            always = true;
            text = text.substr(0, text.rfind("always"));
        }
        auto fault = ParseFault(text, &error);
        if (!fault) {
            return Error(error);
        }
        // Set after parsing, because "always" was cut from the text the parser saw.
        fault->persistent = always;
        server_.SetFault(*fault);
        // Stays empty for a fault without a command, so nothing is appended. Command 0x024A gives
        // " 024A", and the answer ends in "for the next command 024A".
        char on[16] = "";
        if (fault->command) {
            std::snprintf(on, sizeof on, " %04X", static_cast<unsigned>(*fault->command));
        }
        return std::string("fault set ") + (always ? "on every command" : "for the next command") +
               on + "\n";
    }
    if (command == "random") {
        if (words.size() == 1) {
            return RandomFaultStatus(server_);
        }
        // With further words behind it, "off" is not taken here but goes to the parser as a spec.
        if (words[1] == "off" && words.size() == 2) {
            server_.SetRandomFaults(RandomFaults{});
            return "random faults off\n";
        }
        RandomFaultText text;
        text.spec = words[1];
        // Maps each option word to the text field it fills, so the options may come in any order.
        // The values stay text until ParseRandomFaults checks them together.
        const std::pair<const char*, std::string*> fields[] = {
            {"kinds", &text.kinds},         {"seed", &text.seed},
            {"late-min", &text.late_min},   {"late-max", &text.late_max},
            {"noise-max", &text.noise_max}, {"status", &text.status},
        };
        // Walks name and value pairs from the third word on. An unknown name is reported before a
        // missing value.
        for (std::size_t i = 2; i < words.size(); i += 2) {
            std::string* field = nullptr;
            for (const auto& [name, target] : fields) {
                if (words[i] == name) {
                    field = target;
                }
            }
            if (field == nullptr) {
                return Error("unexpected \"" + std::string(words[i]) +
                             "\" (random SPEC [kinds K,...] [seed N] [late-min MS] [late-max MS] "
                             "[noise-max N] [status HHHH])");
            }
            if (i + 1 >= words.size()) {
                return Error("\"" + std::string(words[i]) + "\" needs a value");
            }
            // A field is empty until its option was seen, so "random 0.1 seed 7 seed 8" stops at
            // the second seed.
            if (!field->empty()) {
                return Error("\"" + std::string(words[i]) + "\" is given twice");
            }
            *field = words[i + 1];
        }
        const auto faults = ParseRandomFaults(text, &error);
        if (!faults) {
            return Error(error);
        }
        server_.SetRandomFaults(*faults);
        // Built from the parsed settings rather than the typed words, so it shows how the spec was
        // understood.
        return "random faults " + RandomFaultsText(*faults) + "\n";
    }
    if (command == "hangup") {
        server_.HangUp();
        return "hanging up\n";
    }
    if (command == "version") {
        // Nothing after the word gives an empty version text, which is passed on like any other.
        const std::string text(Rest(line, command));
        if (!server_.SetVersionText(text)) {
            return Error("at most 255 bytes");
        }
        return "version text \"" + text + "\"\n";
    }
    if (command == "processing") {
        const auto ms = words.size() > 1 ? ParseNumber(words[1]) : std::nullopt;
        // Leaving out the second time sets 20 ms and does not keep the current one: "processing 5"
        // means 5 and 20. A malformed second time becomes an empty optional and is refused below.
        const auto power_on =
            words.size() > 2 ? ParseNumber(words[2]) : std::optional<std::uint32_t>(20);
        if (!ms || !power_on || words.size() > 3 || *ms > 60000 || *power_on > 60000) {
            return Error("processing MS [MS], each at most 60000");
        }
        server_.SetProcessingTime(std::chrono::milliseconds(*ms),
                                  std::chrono::milliseconds(*power_on));
        return "processing " + std::to_string(*ms) + " ms, Slot_PowerON " +
               std::to_string(*power_on) + " ms\n";
    }
    if (command == "pacing") {
        if (words.size() != 2 || (words[1] != "on" && words[1] != "off")) {
            return Error("pacing on|off");
        }
        server_.SetPacing(words[1] == "on");
        return "pacing " + std::string(words[1]) + "\n";
    }
    if (command == "read") {
        const auto block = words.size() == 2 ? ParseNumber(words[1]) : std::nullopt;
        if (!block) {
            return Error("read BLOCK");
        }
        const auto data = server_.ReadBlock(static_cast<int>(*block));
        if (!data) {
            return Error("no Mifare card in the field, or no such block");
        }
        return "block " + std::to_string(*block) + ": " + Hex(*data) + "\n";
    }
    if (command == "restart") {
        server_.Restart();
        // The rate is asked for after the restart, so the answer shows the one the module started
        // with.
        return "module restarted at " + std::to_string(server_.LineRate()) + " bit/s\n";
    }
    if (command == "status") {
        const ModuleState module = server_.Module();
        std::string out = "line " + std::to_string(module.line_rate) + " bit/s, field " +
                          (module.field_on ? "on" : "off") + ", terminal " +
                          server_.TerminalPath() + "\n";
        const auto card = server_.FieldCard();
        out += "field: " + (card ? Describe(*card) : std::string("empty")) + "\n";
        // The slot names are written out because printing the bytes as numbers would show 16 and
        // 17.
        for (std::uint8_t slot : {std::uint8_t{0x10}, std::uint8_t{0x11}}) {
            const SamState sam = server_.Sam(slot);
            out += "slot " + std::string(slot == 0x10 ? "10" : "11") + ": " +
                   (sam.present ? (sam.powered ? "card, powered" : "card, off") : "empty") + "\n";
        }
        return out + RandomFaultStatus(server_);
    }
    return Error("unknown command \"" + std::string(command) + "\" (help lists them)");
}

}  // namespace varnok::sim
