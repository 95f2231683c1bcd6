// Running a checked script against the module: the transcript, expected answers, and the PC/SC
// pseudo-APDUs (class FF) that reader-independent scripts send to a Mifare Classic card.
#include <set>

#include "card_text.h"
#include "commands.h"
#include "key_list.h"
#include "mifare_access.h"
#include "script.h"
#include "status_text.h"
#include "text_lines.h"

namespace varnok::cli {

namespace {

// The card's answer to a pseudo-APDU: data and status word.
Bytes Sw(std::uint16_t sw, Bytes data = {}) {
    data.push_back(static_cast<std::uint8_t>(sw >> 8));
    data.push_back(static_cast<std::uint8_t>(sw));
    return data;
}

// The status word a reader gives for the module's Mifare statuses; nothing for a status that is
// no answer of the card (no card, field off ...), which ends the script.
std::optional<std::uint16_t> SwOfModuleStatus(std::uint16_t status) {
    switch (status) {
        case 0xE301:
        case 0xE307:
            return 0x6300;
        case 0xE302:
        case 0xE303:
            return 0x6982;
        case 0xE304:
            return 0x6A82;
        case 0xE305:
            return 0x6981;
        case 0xE306:
            return 0x6581;
        case 0xE308:
            return 0x6A81;
        case 0xE309:
            return 0x6581;
        default:
            return std::nullopt;
    }
}

// PC/SC part 3 storage-card commands, played with the module's Mifare commands:
//   FF CA 00|01 00 Le          GET DATA: UID | ATS historical bytes
//   FF 82 P1 P2 06 key         LOAD KEYS into key number P2 (00-1F, or 60/61 by key type)
//   FF 86 00 00 05 01 00 BB KT KN, FF 88 00 BB KT KN    authenticate block BB, key type KT
//   FF B0 00 BB Le             READ BINARY (Le 00 or 10)
//   FF D6 00 BB 10 data        UPDATE BINARY
//   FF D7 00 BB 05 OP value    value block: OP 00 store, 01 increment, 02 decrement (big-endian)
//   FF D7 00 SRC 02 03 DST     copy a value block
//   FF B1 00 BB 04             read a value (big-endian)
class PseudoApdu {
public:
    explicit PseudoApdu(Module& module) : module_(&module) {}
    // The card of the last activation; loaded keys stay.
    void SetCard(const CardDescription& card) { card_ = card; }

    Result Handle(const Bytes& a, Bytes* answer) {
        const std::size_t n = a.size();
        if (n < 4) {
            *answer = Sw(0x6700);
            return {};
        }
        const std::uint8_t ins = a[1], p1 = a[2], p2 = a[3];
        switch (ins) {
            case 0xCA: {
                if (n != 5 || p2 != 0 || p1 > 1) {
                    *answer = Sw(n != 5 ? 0x6700 : 0x6B00);
                    return {};
                }
                Bytes data = card_.uid;
                if (p1 == 1) {
                    if (card_.ats.empty()) {
                        *answer = Sw(0x6A81);
                        return {};
                    }
                    data = Historical(card_.ats);
                }
                const std::size_t le = a[4];
                if (le == 0 || le == data.size()) {
                    *answer = Sw(0x9000, data);
                } else if (le < data.size()) {
                    *answer = Sw(static_cast<std::uint16_t>(0x6C00 | data.size()));
                } else {
                    *answer = Sw(0x6282, data);
                }
                return {};
            }
            case 0x82: {
                if (n != 11 || a[4] != 6) {
                    *answer = Sw(0x6989);
                    return {};
                }
                if (p2 > 0x1F && p2 != 0x60 && p2 != 0x61) {
                    *answer = Sw(0x6988);
                    return {};
                }
                Key key;
                std::copy(a.begin() + 5, a.end(), key.begin());
                keys_[p2] = key;
                *answer = Sw(0x9000);
                return {};
            }
            case 0x86:
            case 0x88: {
                std::uint8_t block, type, number;
                if (ins == 0x86) {
                    if (n != 10 || a[4] != 5 || a[5] != 1) {
                        *answer = Sw(0x6700);
                        return {};
                    }
                    block = a[7];
                    type = a[8];
                    number = a[9];
                } else {
                    if (n != 6) {
                        *answer = Sw(0x6700);
                        return {};
                    }
                    block = p2;
                    type = a[4];
                    number = a[5];
                }
                if (type != 0x60 && type != 0x61) {
                    *answer = Sw(0x6986);
                    return {};
                }
                auto key = keys_.find(number);
                if (key == keys_.end()) {
                    key = keys_.find(type);  // loaded by key type
                }
                if (key == keys_.end()) {
                    *answer = Sw(0x6988);
                    return {};
                }
                std::array<std::uint8_t, 4> uid{};
                std::copy_n(card_.uid.begin(), std::min<std::size_t>(4, card_.uid.size()),
                            uid.begin());
                const Result r = module_->Authenticate(type, uid, key->second, block);
                if (!r.ok() && r.error == Error::kModule) {
                    // A real card halts after a failed authentication: wake it for what follows.
                    const Answer<CardAnswer> again = module_->Activate(0);
                    if (!again.ok()) {
                        return again;
                    }
                }
                return Map(r, {}, answer);
            }
            case 0xB0: {
                if (n != 5) {
                    *answer = Sw(0x6700);
                    return {};
                }
                if (a[4] != 0x10 && a[4] != 0x00) {
                    *answer = Sw(0x6C10);
                    return {};
                }
                const Answer<Block> r = module_->ReadBlock(p2);
                return Map(r, r.ok() ? Bytes(r.value.begin(), r.value.end()) : Bytes{}, answer);
            }
            case 0xD6: {
                if (n != 21 || a[4] != 0x10) {
                    *answer = Sw(0x6700);
                    return {};
                }
                const Result r =
                    module_->WriteBlock(p2, std::span<const std::uint8_t, 16>(a.data() + 5, 16));
                return Map(r, {}, answer);
            }
            case 0xD7: {
                if (n == 10 && a[4] == 5 && a[5] <= 2) {
                    const auto value = static_cast<std::int32_t>(std::uint32_t{a[6]} << 24 |
                                                                 std::uint32_t{a[7]} << 16 |
                                                                 std::uint32_t{a[8]} << 8 | a[9]);
                    const Result r = a[5] == 0
                                         ? module_->SetValue(p2, value)
                                         : module_->OperateValue(
                                               a[5] == 1 ? kIncrement : kDecrement, p2, value, p2);
                    return Map(r, {}, answer);
                }
                if (n == 7 && a[4] == 2 && a[5] == 3) {
                    // Restore and transfer: a decrement by nothing into the destination.
                    return Map(module_->OperateValue(kDecrement, p2, 0, a[6]), {}, answer);
                }
                *answer = Sw(0x6700);
                return {};
            }
            case 0xB1: {
                if (n != 5 || a[4] != 4) {
                    *answer = Sw(0x6700);
                    return {};
                }
                const Answer<std::int32_t> r = module_->ReadValue(p2);
                const auto v = static_cast<std::uint32_t>(r.value);
                return Map(
                    r,
                    Bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)},
                    answer);
            }
            default:
                *answer = Sw(0x6D00);
                return {};
        }
    }

private:
    static Bytes Historical(const Bytes& ats) {
        // TL T0 [TA1] [TB1] [TC1] historical bytes.
        if (ats.size() < 2) {
            return {};
        }
        std::size_t at = 2;
        for (std::uint8_t bit : {0x10, 0x20, 0x40}) {
            at += (ats[1] & bit) ? 1 : 0;
        }
        return at < ats.size() ? Bytes(ats.begin() + static_cast<long>(at), ats.end()) : Bytes{};
    }

    static Result Map(const Result& r, Bytes data, Bytes* answer) {
        if (r.ok()) {
            *answer = Sw(0x9000, std::move(data));
            return {};
        }
        if (r.error == Error::kModule) {
            if (const auto sw = SwOfModuleStatus(r.status)) {
                *answer = Sw(*sw);
                return {};
            }
        }
        return r;
    }

    Module* module_;
    CardDescription card_;
    std::map<std::uint8_t, Key> keys_;
};

}  // namespace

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

int RunScript(Session& s, Output& out, const ScriptRun& run, const std::string& content) {
    const std::string name = run.file == "-" ? "<stdin>" : run.file;
    ScriptOptions options;
    options.variables = run.variables;
    options.slot = run.slot;
    options.force = run.force;
    std::vector<std::string> errors;
    const auto statements = ParseScript(content, name, options, &errors);
    if (!statements) {
        return kExitUsage;
    }
    Module& module = s.module();
    std::set<std::uint8_t> ready;
    std::optional<CardDescription> card;
    PseudoApdu pseudo(module);
    int commands = 0, met = 0, failed = 0;
    int step = 0;
    out.ProgressStart("script", static_cast<int>(statements->size()));

    // Powers a contact slot or activates the contactless card; shows it in the transcript.
    auto start_slot = [&](const Statement& st, bool by_reset) -> int {
        OrderedJson j;
        j["line"] = st.line;
        j["slot"] = HexByte(st.slot);
        j[by_reset ? "reset" : "power_on"] = true;
        std::string shown;
        if (st.slot == kSlotContactless) {
            const Answer<CardAnswer> a = module.Activate(0);
            if (!a.ok()) {
                out.ProgressEnd();
                return Fail(out, At(name, st.line, "activating the contactless card"), a);
            }
            card = DescribeCard(a.value.type, a.value.Uid(), a.value.Extra());
            pseudo.SetCard(*card);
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
        if (st.kind == Statement::Kind::kSlot) {
            continue;
        }
        if (st.kind == Statement::Kind::kReset) {
            if (const int code = start_slot(st, true); code != kExitOk) {
                return code;
            }
            continue;
        }
        if (!ready.contains(st.slot) && !run.no_power_on) {
            if (const int code = start_slot(st, false); code != kExitOk) {
                return code;
            }
        }
        ++commands;
        Bytes answer;
        if (st.slot == kSlotContactless && st.apdu[0] == 0xFF) {
            if (!card) {
                const Answer<CardAnswer> a = module.Activate(0);
                if (!a.ok()) {
                    out.ProgressEnd();
                    return Fail(out, At(name, st.line, "activating the contactless card"), a);
                }
                card = DescribeCard(a.value.type, a.value.Uid(), a.value.Extra());
                pseudo.SetCard(*card);
            }
            const Result r = pseudo.Handle(st.apdu, &answer);
            if (!r.ok()) {
                out.ProgressEnd();
                const int code = Fail(out, At(name, st.line, HexSpaced(st.apdu)), r);
                if (code != kExitRefused || !run.keep_going) {
                    return code;
                }
                ++failed;
                continue;
            }
        } else {
            const Answer<ApduAnswer> a = module.Transmit(st.slot, st.apdu);
            if (!a.ok()) {
                out.ProgressEnd();
                const int code = Fail(out, At(name, st.line, HexSpaced(st.apdu)), a);
                if (code != kExitRefused || !run.keep_going) {
                    return code;
                }
                ++failed;
                continue;
            }
            const auto bytes = a.value.Bytes();
            answer.assign(bytes.begin(), bytes.end());
        }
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

}  // namespace varnok::cli
