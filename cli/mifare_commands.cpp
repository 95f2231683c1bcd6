// Mifare Classic: block read and write, value blocks, access conditions, dump and restore.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "card_image.h"
#include "card_image_file.h"
#include "command_table.h"
#include "commands.h"
#include "key_list.h"
#include "mifare_access.h"
#include "mifare_card.h"
#include "mifare_change.h"
#include "status_text.h"

namespace varnok::cli {

namespace {

constexpr Key kDefaultKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct CheckedKeys {
    std::vector<KeyChoice> choices;    // for block operations, in the order tried
    std::vector<std::string> origins;  // where each choice came from: "--key", "key 3 of k.dic"
    std::vector<Key> keys;             // every key given, each once (dumps try each as A and B)

    void Add(const KeyChoice& choice, const std::string& origin) {
        if (std::find(choices.begin(), choices.end(), choice) == choices.end()) {
            choices.push_back(choice);
            origins.push_back(origin);
        }
    }
};

std::optional<CheckedKeys> CheckKeys(Output& out, const MifareOptions& options) {
    CheckedKeys checked;
    auto add_key = [&](const Key& key) {
        if (std::find(checked.keys.begin(), checked.keys.end(), key) == checked.keys.end()) {
            checked.keys.push_back(key);
        }
    };
    std::string why;
    // --key and --key-b: false, with the reason shown, for a malformed key.
    auto add_option = [&](const std::optional<std::string>& text, const char* option,
                          std::uint8_t type) {
        if (!text) {
            return true;
        }
        const auto key = ParseKey(*text, &why);
        if (!key) {
            out.Error(std::string(option) + ": " + why);
            return false;
        }
        checked.Add({type, *key}, option);
        add_key(*key);
        return true;
    };
    if (!add_option(options.key, "--key", kKeyA) || !add_option(options.key_b, "--key-b", kKeyB)) {
        return std::nullopt;
    }
    if (options.keys_file) {
        const auto content = ReadInput(*options.keys_file, &why);
        if (!content) {
            out.Error(why);
            return std::nullopt;
        }
        const auto list = ParseKeyList(*content, *options.keys_file, &why);
        if (!list) {
            out.Error(why);
            return std::nullopt;
        }
        if (list->empty()) {
            out.Error(*options.keys_file + ": no keys in the list");
            return std::nullopt;
        }
        for (const Key& key : *list) {
            add_key(key);
        }
        for (std::uint8_t type : {kKeyA, kKeyB}) {
            for (std::size_t i = 0; i < list->size(); ++i) {
                checked.Add({type, (*list)[i]},
                            "key " + std::to_string(i + 1) + " of " + *options.keys_file);
            }
        }
    }
    if (checked.choices.empty()) {
        checked.Add({kKeyA, kDefaultKey}, "the default key");
        checked.keys.push_back(kDefaultKey);
    }
    return checked;
}

// "key B (--key-b)", with the key's bytes only when --verbose asks for them.
std::string KeyText(const CheckedKeys& keys, const KeyChoice& choice, bool verbose) {
    const auto it = std::find(keys.choices.begin(), keys.choices.end(), choice);
    const std::string origin =
        it == keys.choices.end()
            ? "a key of the dump"
            : keys.origins[static_cast<std::size_t>(it - keys.choices.begin())];
    return std::string(choice.type == kKeyB ? "key B" : "key A") + " (" + origin + ")" +
           (verbose ? " " + HexSpaced(choice.key) : "");
}

// Activates the card and checks that it is a Mifare Classic card of a known size.
int StartCard(MifareCard& card, Output& out, const MifareOptions& options, int* blocks) {
    const Result result = card.Activate();
    if (!result.ok()) {
        if (result.error == Error::kModule && result.status == reader::status::kNotMifare) {
            out.Error("the card in the field is no Mifare Classic card: " + card.card().Text());
            return kExitRefused;
        }
        return Fail(out, "activating the card", result);
    }
    *blocks = card.Blocks(options.size_blocks);
    if (*blocks == 0) {
        out.Error("the card's SAK " + HexByte(card.card().sak.value_or(0)) +
                  " does not tell its size; give --size mini|1k|2k|4k");
        return kExitUsage;
    }
    return kExitOk;
}

int CheckBlock(Output& out, int block, int blocks) {
    if (block >= blocks) {
        out.Error("block " + std::to_string(block) + " is beyond the card (" +
                  std::to_string(blocks) + " blocks)");
        return kExitUsage;
    }
    return kExitOk;
}

// The line is gone: nothing more can be asked of the card.
bool LineGone(const Result& result) {
    return result.error == Error::kHangUp || result.error == Error::kIo ||
           result.error == Error::kCancelled || result.error == Error::kNoTransport;
}

// A key for a change, or the exit status of why there is none (reported).
std::optional<KeyChoice> PickKey(Output& out, KeyFinder& finder, const std::vector<Need>& needs,
                                 const std::string& what, int* code, KeyPick* pick = nullptr) {
    KeyPick found = finder.For(needs);
    if (pick != nullptr) {
        *pick = found;
    }
    if (found.key) {
        return found.key;
    }
    if (found.refusal.empty()) {
        *code = Fail(out, what, found.failure);
    } else {
        out.Error(what + ": " + found.refusal +
                  (found.failure.ok() ? "" : " (" + ResultText(found.failure) + ")") +
                  "; nothing was sent");
        *code = found.failure.ok() || !LineGone(found.failure) ? kExitRefused : kExitLine;
    }
    return std::nullopt;
}

// Reports a change whose answer was no success (`result.sent` failed): what came of it, as read
// back. Returns the exit status: 0 only when the read-back shows it applied once.
int ReportChange(Output& out, const std::string& what, int block, const ChangeResult& result,
                 const std::function<std::string(const Block&)>& show) {
    if (!result.was_sent) {
        return Fail(out, what, result.sent);  // it never went out: nothing changed
    }
    const std::string name = "block " + std::to_string(block);
    out.Error(what + ": " + ResultText(result.sent));
    if (out.json() && result.outcome != Outcome::kApplied) {
        OrderedJson j;
        j["block"] = block;
        j["error"] = ResultText(result.sent);
        j["outcome"] = OutcomeName(result.outcome);
        if (result.seen) {
            j["read_back"] = HexRun(*result.seen);
        }
        out.Json(j);
    }
    switch (result.outcome) {
        case Outcome::kApplied:
            out.Note("the change was sent once and " + name +
                     " reads back as it leaves it: applied once (" + show(*result.seen) + ")");
            return kExitOk;
        case Outcome::kNotApplied:
            out.Error("not applied: " + name + " holds what it held before (" + show(*result.seen) +
                      ")");
            return kExitRefused;
        case Outcome::kUnknown:
            break;
    }
    if (result.seen) {
        out.Error("outcome unknown: " + name + " holds " + show(*result.seen) +
                  ", neither what it held before nor what the change leaves");
        return kExitRefused;
    }
    out.Error("outcome unknown: " + name +
              " could not be read back: " + ResultText(result.read_failure));
    return LineGone(result.read_failure) ? kExitLine : kExitRefused;
}

std::string ShowValue(const Block& block) {
    const auto value = ValueOfBlock(block);
    return value ? "value " + std::to_string(*value) : "no value block: " + HexSpaced(block);
}

}  // namespace

int CheckMifareKeys(Output& out, const MifareOptions& options) {
    return CheckKeys(out, options) ? kExitOk : kExitUsage;
}

// ---- read, write, value -------------------------------------------------------------------------

int RunMifareRead(Session& s, Output& out, const MifareOptions& options, int block, int count) {
    const auto keys = CheckKeys(out, options);
    if (!keys) {
        return kExitUsage;
    }
    MifareCard card(s.module(), keys->choices);
    int blocks = 0;
    if (const int code = StartCard(card, out, options, &blocks); code != kExitOk) {
        return code;
    }
    if (block + count > blocks) {
        out.Error("blocks " + std::to_string(block) + " to " + std::to_string(block + count - 1) +
                  " reach beyond the card (" + std::to_string(blocks) + " blocks)");
        return kExitUsage;
    }
    for (int b = block; b < block + count; ++b) {
        const Answer<Block> answer = card.ReadWithAnyKey(b);
        if (!answer.ok()) {
            return Fail(out, "reading block " + std::to_string(b), answer);
        }
        if (out.json()) {
            out.Json({{"block", b}, {"data", HexRun(answer.value)}});
        } else {
            char number[8];
            std::snprintf(number, sizeof number, "%3d", b);
            out.Data(std::string(number) + "  " + HexSpaced(answer.value));
        }
    }
    return kExitOk;
}

int CheckMifareWrite(Output& out, const MifareOptions& options, int block,
                     const std::vector<std::uint8_t>& data) {
    if (data.size() != 16) {
        out.Error("a block is 16 bytes, got " + std::to_string(data.size()));
        return kExitUsage;
    }
    if (!CheckKeys(out, options)) {
        return kExitUsage;
    }
    const bool trailer = IsTrailer(block);
    const std::span<const std::uint8_t, 3> access(data.data() + 6, 3);
    if (trailer) {
        for (const std::string& w : AccessWarnings(access, SectorOfBlock(block))) {
            out.Note("warning: the trailer of sector " + std::to_string(SectorOfBlock(block)) +
                     ": " + w);
        }
    }
    if (options.force) {
        return kExitOk;
    }
    if (block == 0) {
        out.Error(
            "refused to write block 0: it holds the UID and the maker's data; cards "
            "refuse it, and a card that takes a wrong one may not answer again (--force "
            "writes it anyway)");
        return kExitUsage;
    }
    if (trailer) {
        const auto problems = RuinousAccess(access, SectorOfBlock(block));
        for (const std::string& p : problems) {
            out.Error("refused to write the trailer of sector " +
                      std::to_string(SectorOfBlock(block)) + ": " + p);
        }
        if (!problems.empty()) {
            out.Error("--force writes it anyway");
            return kExitUsage;
        }
    }
    return kExitOk;
}

int RunMifareWrite(Session& s, Output& out, const MifareOptions& options, int block,
                   const std::vector<std::uint8_t>& data) {
    const auto keys = CheckKeys(out, options);
    if (!keys) {  // a key list that changed since the write was checked
        return kExitUsage;
    }
    MifareCard card(s.module(), keys->choices);
    int blocks = 0;
    if (const int code = StartCard(card, out, options, &blocks); code != kExitOk) {
        return code;
    }
    if (const int code = CheckBlock(out, block, blocks); code != kExitOk) {
        return code;
    }
    const std::string what = "writing block " + std::to_string(block);
    KeyFinder finder(card);
    KeyPick pick;
    int code = kExitOk;
    const auto key = PickKey(out, finder, {{block, Right::kWrite}}, what, &code, &pick);
    if (!key) {
        return code;
    }
    // What it held before: the read-back after a lost answer compares with it.
    Block before = pick.trailer;
    if (!IsTrailer(block)) {
        const Answer<Block> read = card.ReadBlock(block, *key);
        if (!read.ok()) {
            return Fail(out, "reading block " + std::to_string(block) + " before writing it", read);
        }
        before = read.value;
    }
    const std::span<const std::uint8_t, 16> bytes(data.data(), 16);
    const ChangeResult result = WriteOnce(card, *key, block, bytes, before);
    if (!result.sent.ok()) {
        if (const int failed =
                ReportChange(out, what, block, result, [](const Block& b) { return HexSpaced(b); });
            failed != kExitOk) {
            return failed;
        }
    }
    if (out.json()) {
        const auto it = std::find(keys->choices.begin(), keys->choices.end(), *key);
        out.Json({{"block", block},
                  {"written", HexRun(bytes)},
                  {"key", key->type == kKeyB ? "B" : "A"},
                  {"key_entry", it - keys->choices.begin() + 1}});
    } else {
        out.Note("block " + std::to_string(block) + " written with " +
                 KeyText(*keys, *key, options.verbose));
    }
    if (IsTrailer(block)) {
        out.Note("sector " + std::to_string(SectorOfBlock(block)) +
                 " now opens with the keys written" +
                 (options.verbose ? ": key A " + HexSpaced(bytes.subspan(0, 6)) + ", key B " +
                                        HexSpaced(bytes.subspan(10, 6))
                                  : std::string()));
    }
    return kExitOk;
}

int CheckMifareValue(Output& out, const MifareOptions& options, ValueRequest& request) {
    if (!CheckKeys(out, options)) {
        return kExitUsage;
    }
    const std::string& op = request.operation;
    if (op == "copy" && request.amount && !request.to) {
        // value copy SRC DST
        if (*request.amount < 0 || *request.amount > 255) {
            out.Error("value copy: " + std::to_string(*request.amount) + " is not a block");
            return kExitUsage;
        }
        request.to = static_cast<int>(*request.amount);
        request.amount.reset();
    }
    const bool moves = op == "inc" || op == "dec" || op == "copy";
    if ((op == "get" || op == "copy") && request.amount) {
        out.Error("value " + op + " takes no number" +
                  (op == "copy" ? " but the destination, once" : ""));
        return kExitUsage;
    }
    if ((op == "set" || op == "inc" || op == "dec") && !request.amount) {
        out.Error("value " + op + " needs a number");
        return kExitUsage;
    }
    if (op == "copy" && !request.to) {
        out.Error("value copy needs the destination: value copy SRC DST");
        return kExitUsage;
    }
    if (!moves && request.to) {
        out.Error("value " + op + " takes no --to");
        return kExitUsage;
    }
    if (request.amount && (*request.amount < INT32_MIN || *request.amount > INT32_MAX)) {
        out.Error("value: " + std::to_string(*request.amount) + " is outside the 32-bit range");
        return kExitUsage;
    }
    for (const int b : {request.block, request.to.value_or(request.block)}) {
        if (IsTrailer(b) || b == 0) {
            out.Error("block " + std::to_string(b) +
                      (b == 0 ? " is the maker's block" : " is a sector trailer") +
                      ", not a value block");
            return kExitUsage;
        }
    }
    if (request.to && SectorOfBlock(*request.to) != SectorOfBlock(request.block)) {
        out.Error("value " + op + ": blocks " + std::to_string(request.block) + " and " +
                  std::to_string(*request.to) +
                  " lie in different sectors; a value moves only within its sector");
        return kExitUsage;
    }
    return kExitOk;
}

int RunMifareValue(Session& s, Output& out, const MifareOptions& options,
                   const ValueRequest& request) {
    const auto keys = CheckKeys(out, options);
    if (!keys) {
        return kExitUsage;
    }
    MifareCard card(s.module(), keys->choices);
    int blocks = 0;
    if (const int code = StartCard(card, out, options, &blocks); code != kExitOk) {
        return code;
    }
    const std::string& op = request.operation;
    const int source = request.block;
    const int destination = request.to.value_or(source);
    for (const int b : {source, destination}) {
        if (const int code = CheckBlock(out, b, blocks); code != kExitOk) {
            return code;
        }
    }
    auto print = [&](std::int32_t value) {
        if (out.json()) {
            OrderedJson j;
            j["block"] = destination;
            if (destination != source) {
                j["source"] = source;
            }
            j["value"] = value;
            out.Json(j);
        } else {
            out.Data(std::to_string(value));
        }
        return kExitOk;
    };
    if (op == "get") {
        const Answer<std::int32_t> value = card.ReadValueWithAnyKey(source);
        if (!value.ok()) {
            return Fail(out, "reading the value of block " + std::to_string(source), value);
        }
        return print(value.value);
    }
    const std::string what =
        "value " + op + " block " + std::to_string(source) +
        (destination != source ? " to block " + std::to_string(destination) : std::string());
    const auto n = static_cast<std::int32_t>(request.amount.value_or(0));
    KeyFinder finder(card);
    int code = kExitOk;
    std::vector<Need> needs;
    if (op == "set") {
        needs = {{source, Right::kWrite}};
    } else {
        // The operation on the source, then the transfer to the destination.
        needs = {{source, op == "inc" ? Right::kIncrement : Right::kDecrement},
                 {destination, Right::kDecrement}};
    }
    const auto key = PickKey(out, finder, needs, what, &code);
    if (!key) {
        return code;
    }
    auto read = [&](int block, Block* into) {
        const Answer<Block> answer = card.ReadBlock(block, *key);
        if (!answer.ok()) {
            return Fail(out, "reading block " + std::to_string(block) + " before " + what, answer);
        }
        *into = answer.value;
        return kExitOk;
    };
    Block source_before{}, destination_before{};
    if (const int failed = read(source, &source_before); failed != kExitOk) {
        return failed;
    }
    destination_before = source_before;
    if (destination != source) {
        if (const int failed = read(destination, &destination_before); failed != kExitOk) {
            return failed;
        }
    }
    ChangeResult result;
    std::int32_t expected = n;
    if (op == "set") {
        result = SetValueOnce(card, *key, source, n, source_before);
    } else {
        const auto value = ValueOfBlock(source_before);
        if (!value) {
            out.Error(what + ": block " + std::to_string(source) + " is no value block (it holds " +
                      HexSpaced(source_before) + "); nothing was sent");
            return kExitRefused;
        }
        const std::int64_t after = op == "inc"   ? std::int64_t{*value} + n
                                   : op == "dec" ? std::int64_t{*value} - n
                                                 : std::int64_t{*value};
        if (after < INT32_MIN || after > INT32_MAX) {
            out.Error(what + ": block " + std::to_string(source) + " holds " +
                      std::to_string(*value) + ", and " + std::to_string(after) +
                      " is outside the 32-bit range; nothing was sent");
            return kExitRefused;
        }
        expected = static_cast<std::int32_t>(after);
        const std::uint8_t mode = op == "inc" ? kIncrement : op == "dec" ? kDecrement : kRestore;
        result = ValueOnce(card, *key, mode, source, op == "copy" ? 0 : n, destination, expected,
                           destination_before);
    }
    if (!result.sent.ok()) {
        if (const int failed = ReportChange(out, what, destination, result, ShowValue);
            failed != kExitOk) {
            return failed;
        }
        return print(expected);
    }
    if (result.outcome != Outcome::kApplied) {
        if (!result.seen) {
            out.Error(what + ": done, but block " + std::to_string(destination) +
                      " could not be read back: " + ResultText(result.read_failure));
            return LineGone(result.read_failure) ? kExitLine : kExitRefused;
        }
        out.Error(what + ": the module said done, but block " + std::to_string(destination) +
                  " holds " + ShowValue(*result.seen) + " where value " + std::to_string(expected) +
                  " was due");
        return kExitRefused;
    }
    return print(expected);
}

// ---- dump ---------------------------------------------------------------------------------------

namespace {

struct DumpTally {
    int blocks_read = 0;
    int total = 0;
};

// Reads one sector into `image` with the keys of the list, each tried as A and as B. Refusals
// only leave parts unknown; a failure that repeating did not mend ends the dump (returned).
Result DumpSector(MifareCard& card, const std::vector<Key>& keys, int sector, CardImage& image,
                  Output& out, DumpTally& tally, std::optional<Key>* last_a) {
    const int first = FirstBlockOfSector(sector);
    const int count = BlocksInSector(sector);
    const int trailer = first + count - 1;
    std::vector<Key> order;
    if (*last_a) {
        order.push_back(**last_a);
    }
    for (const Key& k : keys) {
        if (std::find(order.begin(), order.end(), k) == order.end()) {
            order.push_back(k);
        }
    }
    std::vector<bool> done(static_cast<std::size_t>(count), false);
    std::optional<AccessCodes> codes;
    std::optional<Key> key_a, key_b;
    bool b_readable = false;

    auto find_key = [&](std::uint8_t type, std::optional<Key>* found) -> Result {
        for (const Key& k : order) {
            const Result r = card.Authenticate({type, k}, trailer);
            if (r.ok()) {
                *found = k;
                return r;
            }
            if (!IsRefusal(r)) {
                return r;
            }
        }
        return Result{};
    };
    // Reads the blocks that `type` may read (all not yet read when the access bits are unknown),
    // the trailer first: its access bits tell which blocks the key may read.
    auto read_blocks = [&](std::uint8_t type, const Key& key) -> Result {
        for (int n = 0; n < count; ++n) {
            const int i = n == 0 ? count - 1 : n - 1;
            if (done[static_cast<std::size_t>(i)]) {
                continue;
            }
            const int b = first + i;
            if (codes) {
                const Keys right = b == trailer ? TrailerRightsOf((*codes)[3]).access_read
                                                : DataRightsOf((*codes)[AccessGroup(b)]).read;
                if (!KeysInclude(right, type == kKeyB)) {
                    continue;
                }
            }
            const Answer<Block> answer = card.ReadBlock(b, {type, key});
            if (answer.ok()) {
                image.SetBlock(b, answer.value);
                done[static_cast<std::size_t>(i)] = true;
                out.ProgressStep(++tally.blocks_read);
                if (b == trailer) {
                    codes =
                        DecodeAccess(std::span<const std::uint8_t, 3>(answer.value.data() + 6, 3));
                    b_readable = codes && KeyBReadable((*codes)[3]);
                }
                continue;
            }
            if (!IsRefusal(answer)) {
                return answer;
            }
            // Refused: the card woke and the sector opens again with the next read.
        }
        return Result{};
    };

    Result r = find_key(kKeyA, &key_a);
    if (!r.ok()) {
        return r;
    }
    if (key_a) {
        *last_a = key_a;
        r = read_blocks(kKeyA, *key_a);
        if (!r.ok()) {
            return r;
        }
    }
    const bool all_read = std::all_of(done.begin(), done.end(), [](bool d) { return d; });
    if (!b_readable && (!all_read || !key_b)) {
        r = find_key(kKeyB, &key_b);
        if (!r.ok()) {
            return r;
        }
        if (key_b) {
            r = read_blocks(kKeyB, *key_b);
            if (!r.ok()) {
                return r;
            }
        }
    }
    // Keys read back from a card as zeros (key A always, key B unless readable): the trailer
    // gets the keys that opened it, and what stays unknown is marked.
    if (done.back()) {
        if (key_a) {
            std::copy(key_a->begin(), key_a->end(), image.Block(trailer).begin());
        } else {
            image.SetKnown(trailer, 0, 6, false);
        }
        if (key_b && !b_readable) {
            std::copy(key_b->begin(), key_b->end(), image.Block(trailer).begin() + 10);
        } else if (!b_readable) {
            image.SetKnown(trailer, 10, 6, false);
        }
    }
    return Result{};
}

std::string NumberList(const std::vector<int>& numbers) {
    std::string text;
    for (int n : numbers) {
        text += (text.empty() ? "" : " ") + std::to_string(n);
    }
    return text;
}

}  // namespace

int CheckDumpTarget(Output& out, const std::string& file, const std::string& format) {
    if (file.empty()) {
        out.Error("dump: give the file with -o FILE");
        return kExitUsage;
    }
    if (file == "-" && format.empty()) {
        out.Error("dump -o -: give --format");
        return kExitUsage;
    }
    std::string why;
    if (!ChooseFormat(file, format, nullptr, &why)) {
        out.Error(why);
        return kExitUsage;
    }
    // Known before the card is read: the file can be written.
    if (!CheckOutputFile(file, &why)) {
        out.Error(why);
        return kExitUsage;
    }
    return kExitOk;
}

int RunMifareDump(Session& s, Output& out, const MifareOptions& options, const std::string& file,
                  const std::string& format) {
    const auto keys = CheckKeys(out, options);
    std::string why;
    const auto dump_format = ChooseFormat(file, format, nullptr, &why);
    if (!dump_format) {
        out.Error(why);
    }
    if (!keys || !dump_format) {
        return kExitUsage;
    }
    MifareCard card(s.module(), keys->choices);
    int blocks = 0;
    if (const int code = StartCard(card, out, options, &blocks); code != kExitOk) {
        return code;
    }
    CardImage image = CardImage::Empty(blocks);
    image.uid = card.card().uid;
    image.atqa = card.card().atqa;
    image.sak = card.card().sak;
    DumpTally tally;
    tally.total = blocks;
    out.ProgressStart("dump", blocks);
    std::optional<Key> last_a;
    for (int sector = 0; sector < SectorCount(blocks); ++sector) {
        const Result r = DumpSector(card, keys->keys, sector, image, out, tally, &last_a);
        if (!r.ok()) {
            out.ProgressEnd();
            return Fail(out, "dump, sector " + std::to_string(sector) + " (nothing was written)",
                        r);
        }
    }
    out.ProgressEnd();
    if (!WriteOutputFile(file, WriteDump(image, *dump_format), &why)) {
        out.Error(why);
        return kExitUsage;
    }
    std::vector<int> unread, no_key_a, no_key_b, dead;
    for (int b = 0; b < blocks; ++b) {
        if (!(IsTrailer(b) ? image.RangeKnown(b, 6, 4) : image.BlockKnown(b))) {
            unread.push_back(b);
        }
    }
    for (int sector = 0; sector < SectorCount(blocks); ++sector) {
        const int t = TrailerOfSector(sector);
        bool any = false;
        for (int b = FirstBlockOfSector(sector); b <= t; ++b) {
            any = any || image.AnyKnown(b);
        }
        if (!any) {
            dead.push_back(sector);
        }
        if (image.RangeKnown(t, 6, 4) && !image.RangeKnown(t, 0, 6)) {
            no_key_a.push_back(sector);
        }
        if (image.RangeKnown(t, 6, 4) && !image.RangeKnown(t, 10, 6)) {
            no_key_b.push_back(sector);
        }
    }
    if (out.json() && file != "-") {
        out.Json({{"file", file},
                  {"format", FormatName(*dump_format)},
                  {"card", card.card().Json()},
                  {"blocks", blocks},
                  {"unread_blocks", unread},
                  {"unknown_key_a", no_key_a},
                  {"unknown_key_b", no_key_b}});
    } else if (file != "-") {
        out.Note("dumped " + card.card().Text() + " to " + file + " (" + FormatName(*dump_format) +
                 ")");
    }
    // What the file does not hold, said for every format: a raw file cannot show it, and a tool
    // that writes it back would program what stands there.
    const bool marks = *dump_format == DumpFormat::kJson || *dump_format == DumpFormat::kMct;
    const std::string zeros = " (written as 00 00 00 00 00 00)";
    if (!no_key_a.empty()) {
        out.Error("key A not found in sectors " + NumberList(no_key_a) +
                  (marks ? " (marked in the file)" : zeros));
    }
    if (!no_key_b.empty()) {
        out.Error("key B not found in sectors " + NumberList(no_key_b) +
                  (marks ? " (marked in the file)" : zeros));
    }
    if (!unread.empty()) {
        out.Error(std::to_string(unread.size()) +
                  " blocks could not be read: " + NumberList(unread) +
                  (*dump_format == DumpFormat::kMct && !dead.empty()
                       ? " (marked in the file; sectors " + NumberList(dead) + " are left out)"
                   : marks ? " (marked in the file)"
                           : " (written as zeros)"));
    }
    return unread.empty() && no_key_a.empty() && no_key_b.empty() ? kExitOk : kExitRefused;
}

// ---- restore ------------------------------------------------------------------------------------

namespace {

struct RestorePlan {
    CardImage image;
    DumpFormat format = DumpFormat::kMfd;
    std::vector<int> writes;  // blocks, each sector's trailer after its data
    std::vector<Key> file_keys;
};

std::optional<RestorePlan> PlanRestore(Output& out, const MifareOptions& options,
                                       const std::string& file, const std::string& format,
                                       bool trailers) {
    std::string why;
    const auto content = ReadInput(file, &why);
    if (!content) {
        out.Error(why);
        return std::nullopt;
    }
    RestorePlan plan;
    const auto f = ChooseFormat(file, format, &*content, &why);
    if (!f) {
        out.Error(why);
        return std::nullopt;
    }
    plan.format = *f;
    auto image = ReadDump(*content, *f, file, &why);
    if (!image) {
        out.Error(why);
        return std::nullopt;
    }
    plan.image = std::move(*image);
    const bool can_mark = *f == DumpFormat::kJson || *f == DumpFormat::kMct;
    std::vector<std::string> forced;  // refusals that --force overrides
    std::vector<std::string> never;   // and those it does not
    for (int sector = 0; sector < SectorCount(plan.image.blocks); ++sector) {
        const int first = FirstBlockOfSector(sector);
        const int trailer = TrailerOfSector(sector);
        for (int b = first; b < trailer; ++b) {
            if (b != 0 && plan.image.BlockKnown(b)) {
                plan.writes.push_back(b);
            }
        }
        const auto t = plan.image.Block(trailer);
        for (int offset : {0, 10}) {
            if (plan.image.RangeKnown(trailer, offset, 6)) {
                Key k;
                std::copy_n(t.begin() + offset, 6, k.begin());
                if (std::find(plan.file_keys.begin(), plan.file_keys.end(), k) ==
                    plan.file_keys.end()) {
                    plan.file_keys.push_back(k);
                }
            }
        }
        if (!trailers || !plan.image.AnyKnown(trailer)) {
            continue;
        }
        const std::string where = file + ": sector " + std::to_string(sector) + " (block " +
                                  std::to_string(trailer) + "): ";
        if (!plan.image.BlockKnown(trailer)) {
            // Nothing may stand in for bytes the file lacks: --force does not write these.
            never.push_back(where + (plan.image.RangeKnown(trailer, 6, 4)
                                         ? "its keys are not in the file; the sector would "
                                           "lock with keys nobody recorded"
                                         : "its access bytes are not in the file"));
            continue;
        }
        for (const std::string& w : AccessWarnings(t.subspan<6, 3>(), sector)) {
            out.Note("warning: " + where + w);
        }
        if (!options.force) {
            for (const std::string& p : RuinousAccess(t.subspan<6, 3>(), sector)) {
                forced.push_back(where + p);
            }
            if (!can_mark &&
                std::all_of(t.begin(), t.begin() + 6, [](std::uint8_t v) { return v == 0; })) {
                forced.push_back(where +
                                 "key A is 00 00 00 00 00 00, as key A reads back from a card: "
                                 "the file may not hold the real key, and the sector would lock "
                                 "with a key nobody recorded");
            }
        }
        plan.writes.push_back(trailer);
    }
    if (!forced.empty() || !never.empty()) {
        for (const std::string& r : never) {
            out.Error("refused: " + r);
        }
        for (const std::string& r : forced) {
            out.Error("refused: " + r);
        }
        std::string hint = "nothing was written";
        if (!forced.empty()) {
            hint += "; --force writes the trailers refused for their access bytes or a zero key A";
        }
        if (!never.empty()) {
            hint += std::string(forced.empty() ? "; " : ", but ") +
                    "a trailer whose keys or access bytes the file lacks is never written "
                    "(without --trailers the data blocks are)";
        }
        out.Error(hint);
        return std::nullopt;
    }
    return plan;
}

}  // namespace

int CheckRestore(Output& out, const MifareOptions& options, const std::string& file,
                 const std::string& format, bool trailers) {
    if (!CheckKeys(out, options)) {
        return kExitUsage;
    }
    return PlanRestore(out, options, file, format, trailers) ? kExitOk : kExitUsage;
}

int RunMifareRestore(Session& s, Output& out, const MifareOptions& options, const std::string& file,
                     const std::string& format, bool trailers) {
    auto keys = CheckKeys(out, options);
    auto plan = PlanRestore(out, options, file, format, trailers);
    if (!keys || !plan) {
        return kExitUsage;
    }
    // The card's keys may be the ones given, or those of the dump (restoring a card onto itself).
    for (std::uint8_t type : {kKeyA, kKeyB}) {
        for (const Key& k : plan->file_keys) {
            keys->Add({type, k}, "a key of " + file);
        }
    }
    MifareCard card(s.module(), keys->choices);
    int blocks = 0;
    if (const int code = StartCard(card, out, options, &blocks); code != kExitOk) {
        return code;
    }
    const CardImage& image = plan->image;
    if (!image.partial && image.blocks != blocks) {
        out.Error(file + " holds " + std::to_string(image.blocks) + " blocks, the card (" +
                  card.card().Text() + ") has " + std::to_string(blocks) + "; nothing was written");
        return kExitUsage;
    }
    for (int b = blocks; b < image.blocks; ++b) {
        if (image.AnyKnown(b)) {
            out.Error(file + ": block " + std::to_string(b) + " is beyond the card (" +
                      std::to_string(blocks) + " blocks); nothing was written");
            return kExitUsage;
        }
    }
    out.ProgressStart("restore", static_cast<int>(plan->writes.size()));
    std::vector<int> written;
    KeyFinder finder(card);
    // On a failure: which blocks were written, and the one that failed (text and JSON).
    auto stop = [&](int block, int code, const std::optional<ChangeResult>& change) {
        out.ProgressEnd();
        out.Error("written before it: " +
                  (written.empty() ? std::string("no block") : "blocks " + NumberList(written)) +
                  " (" + std::to_string(written.size()) + " of " +
                  std::to_string(plan->writes.size()) + ")");
        if (out.json()) {
            OrderedJson j;
            j["file"] = file;
            j["written"] = written;
            j["failed"] = block;
            j["outcome"] =
                change && change->was_sent ? OutcomeName(change->outcome) : "not applied";
            out.Json(j);
        }
        return code;
    };
    for (int b : plan->writes) {
        const auto data = image.Block(b);
        const std::string what = "restore, block " + std::to_string(b);
        int code = kExitOk;
        KeyPick pick;
        const auto key = PickKey(out, finder, {{b, Right::kWrite}}, what, &code, &pick);
        if (!key) {
            return stop(b, code, std::nullopt);
        }
        Block before = pick.trailer;
        if (!IsTrailer(b)) {
            const Answer<Block> read = card.ReadBlock(b, *key);
            if (!read.ok()) {
                return stop(b, Fail(out, what + ": reading it before the write", read),
                            std::nullopt);
            }
            before = read.value;
        }
        const ChangeResult result = WriteOnce(card, *key, b, data, before);
        if (!result.sent.ok()) {
            code = ReportChange(out, what, b, result,
                                [](const Block& seen) { return HexSpaced(seen); });
            if (code != kExitOk) {
                return stop(b, code, result);
            }
        }
        if (IsTrailer(b)) {
            finder.Forget(SectorOfBlock(b));  // its keys and access bits are the file's now
        }
        written.push_back(b);
        out.ProgressStep(static_cast<int>(written.size()));
    }
    out.ProgressEnd();
    if (out.json()) {
        out.Json({{"file", file}, {"written", written}});
    } else {
        out.Note("restored " + std::to_string(written.size()) + " blocks from " + file + " to " +
                 card.card().Text() +
                 (trailers ? "" : " (data blocks; --trailers writes the trailers too)"));
    }
    return kExitOk;
}

// ---- the subcommands ----------------------------------------------------------------------------

void AddMifareCommand(CLI::App& app, CommandLine& line) {
    // The options of `mifare` itself, which every card command takes.
    struct KeyOptions {
        MifareOptions options;
        std::string key_a, key_b, keys_file, size_text;
    };
    auto keys = std::make_shared<KeyOptions>();
    auto* mifare = app.add_subcommand(
        "mifare",
        "Mifare Classic cards: blocks, values, access conditions, dumps and restores. "
        "Keys: --key (A, default FF FF FF FF FF FF), --key-b, --keys FILE (each key of "
        "the list tried as A and as B)");
    mifare->require_subcommand(1, 1);
    mifare->add_option("--key", keys->key_a, "key A, 12 hex digits");
    mifare->add_option("--key-b", keys->key_b, "key B, 12 hex digits");
    mifare->add_option("--keys", keys->keys_file, "a key list: one key a line, # comments");
    mifare->add_option("--size", keys->size_text, "the card's size when its SAK does not tell it")
        ->check(CLI::IsMember({"mini", "1k", "2k", "4k"}));
    // Takes the options above into `keys->options` and checks the keys.
    auto check_keys = [&line, keys](Output& out) {
        MifareOptions& o = keys->options;
        if (!keys->key_a.empty()) {
            o.key = keys->key_a;
        }
        if (!keys->key_b.empty()) {
            o.key_b = keys->key_b;
        }
        if (!keys->keys_file.empty()) {
            o.keys_file = keys->keys_file;
        }
        o.size_blocks = keys->size_text == "mini" ? 20
                        : keys->size_text == "1k" ? 64
                        : keys->size_text == "2k" ? 128
                        : keys->size_text == "4k" ? 256
                                                  : 0;
        o.verbose = line.global.verbose;
        return CheckMifareKeys(out, o);
    };

    struct Read {
        int block = 0, count = 1;
    };
    auto r = std::make_shared<Read>();
    auto* read = mifare->add_subcommand("read", "read blocks");
    read->add_option("BLOCK", r->block, "the first block")->required()->check(CLI::Range(0, 255));
    read->add_option("COUNT", r->count, "how many")
        ->capture_default_str()
        ->check(CLI::Range(1, 256));
    read->callback([&line, keys, check_keys, r] {
        line.action.check = check_keys;
        line.action.with_module = [keys, r](Session& s, Output& out) {
            return RunMifareRead(s, out, keys->options, r->block, r->count);
        };
    });

    struct Write {
        int block = 0;
        std::vector<std::string> words;
        Bytes data;
        bool force = false;
    };
    auto w = std::make_shared<Write>();
    auto* write = mifare->add_subcommand(
        "write",
        "write a block; a trailer whose access bytes would ruin the sector, and block 0, "
        "only with --force");
    write->add_option("BLOCK", w->block, "the block")->required()->check(CLI::Range(0, 255));
    write->add_option("HEX", w->words, "16 bytes, with or without blanks")->required();
    write->add_flag("--force", w->force, "write it even when it would ruin the sector");
    write->callback([&line, keys, check_keys, w] {
        line.action.check = [keys, check_keys, w](Output& out) {
            if (const int code = check_keys(out); code != kExitOk) {
                return code;
            }
            std::string why;
            const auto bytes = ParseHex(Joined(w->words), &why);
            if (!bytes) {
                out.Error("write: " + why);
                return kExitUsage;
            }
            w->data = *bytes;
            keys->options.force = w->force;
            return CheckMifareWrite(out, keys->options, w->block, w->data);
        };
        line.action.with_module = [keys, w](Session& s, Output& out) {
            return RunMifareWrite(s, out, keys->options, w->block, w->data);
        };
    });

    auto v = std::make_shared<ValueRequest>();
    auto* value = mifare->add_subcommand(
        "value",
        "value blocks: get, set N, inc N, dec N, copy SRC DST (prints the value afterwards). "
        "Each change is sent once; when its answer is lost, the block is read back and the "
        "outcome told: exit 0 only when it shows the change applied once");
    value->add_option("OP", v->operation, "get, set, inc, dec or copy")
        ->required()
        ->check(CLI::IsMember({"get", "set", "inc", "dec", "copy"}));
    value->add_option("BLOCK", v->block, "the block (the source of inc, dec, copy)")
        ->required()
        ->check(CLI::Range(0, 255));
    value->add_option("N", v->amount,
                      "the value (set), the amount (inc, dec), or the destination (copy)");
    value->add_option("--to", v->to, "inc, dec: the block of the same sector that takes the result")
        ->check(CLI::Range(0, 255));
    value->callback([&line, keys, check_keys, v] {
        line.action.check = [keys, check_keys, v](Output& out) {
            if (const int code = check_keys(out); code != kExitOk) {
                return code;
            }
            return CheckMifareValue(out, keys->options, *v);
        };
        line.action.with_module = [keys, v](Session& s, Output& out) {
            return RunMifareValue(s, out, keys->options, *v);
        };
    });

    AddMifareAccessCommand(*mifare, line);

    struct Dump {
        std::string file, format;
    };
    auto d = std::make_shared<Dump>();
    auto* dump = mifare->add_subcommand(
        "dump",
        "read the whole card to a file (mfd, bin, eml, json or mct: by the extension or "
        "--format), mode 0600. Each key is tried as A and B per sector; the keys used go into "
        "the trailers; what could not be read is named, and marked where the format can. Exit "
        "1 when blocks or keys stayed unknown");
    dump->add_option("-o,--output", d->file, "the file; - for standard output")->required();
    dump->add_option("--format", d->format, "mfd, bin, eml, json or mct");
    dump->callback([&line, keys, check_keys, d] {
        line.action.check = [check_keys, d](Output& out) {
            if (const int code = check_keys(out); code != kExitOk) {
                return code;
            }
            return CheckDumpTarget(out, d->file, d->format);
        };
        line.action.with_module = [keys, d](Session& s, Output& out) {
            return RunMifareDump(s, out, keys->options, d->file, d->format);
        };
    });

    struct Restore {
        std::string file, format;
        bool trailers = false, force = false;
    };
    auto rs = std::make_shared<Restore>();
    auto* restore = mifare->add_subcommand(
        "restore",
        "write a dump back to the card: data blocks only (never block 0); trailers "
        "with --trailers. The whole file is checked before anything is written");
    restore->add_option("FILE", rs->file, "the dump; - for standard input")->required();
    restore->add_option("--format", rs->format, "mfd, bin, eml, json or mct");
    restore->add_flag("--trailers", rs->trailers,
                      "write the sector trailers (keys, access bits) too");
    restore->add_flag("--force", rs->force,
                      "write trailers even when they would ruin a sector or carry keys the file "
                      "may not know");
    restore->callback([&line, keys, check_keys, rs] {
        line.action.check = [keys, check_keys, rs](Output& out) {
            if (const int code = check_keys(out); code != kExitOk) {
                return code;
            }
            keys->options.force = rs->force;
            return CheckRestore(out, keys->options, rs->file, rs->format, rs->trailers);
        };
        line.action.with_module = [keys, rs](Session& s, Output& out) {
            return RunMifareRestore(s, out, keys->options, rs->file, rs->format, rs->trailers);
        };
    });
}

}  // namespace varnok::cli
