// Mifare Classic: block read and write, value blocks, access conditions, dump and restore.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

#include "card_image.h"
#include "commands.h"
#include "key_list.h"
#include "mifare_access.h"
#include "mifare_card.h"
#include "status_text.h"

namespace varnok::cli {

namespace {

constexpr Key kDefaultKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct CheckedKeys {
    std::vector<KeyChoice> choices;  // for block operations, in the order tried
    std::vector<Key> keys;           // every key given, each once (dumps try each as A and B)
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
        checked.choices.push_back({type, *key});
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
            for (const Key& key : *list) {
                const KeyChoice choice{type, key};
                if (std::find(checked.choices.begin(), checked.choices.end(), choice) ==
                    checked.choices.end()) {
                    checked.choices.push_back(choice);
                }
            }
        }
    }
    if (checked.choices.empty()) {
        checked.choices.push_back({kKeyA, kDefaultKey});
        checked.keys.push_back(kDefaultKey);
    }
    return checked;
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
                  " does not tell its size; give --size mini|1k|4k");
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

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
    if (path == "-") {
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
                        std::fflush(stdout) == 0;
        if (!ok) {
            *error = "standard output: " + std::string(std::strerror(errno));
        }
        return ok;
    }
    // A failed dump must not leave half a file where the old one was.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *error = path + ": " + std::strerror(errno);
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    fchmod(fd, 0644);
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        *error = path + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<DumpFormat> ChooseFormat(Output& out, const std::string& file,
                                       const std::string& format, const std::string* content) {
    if (!format.empty()) {
        const auto f = FormatFromName(format);
        if (!f) {
            out.Error("--format " + format + ": one of mfd, bin, eml, json, mct");
        }
        return f;
    }
    if (const auto f = FormatFromExtension(file)) {
        return f;
    }
    if (content != nullptr) {
        return SniffFormat(*content);
    }
    out.Error(file +
              ": the extension does not tell the format; give --format mfd|bin|eml|json|mct");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadInput(const std::string& file, std::string* error) {
    std::string content;
    if (file == "-") {
        // Read once: a command checks its input before it runs it.
        static std::optional<std::string> standard_input;
        if (!standard_input) {
            std::ostringstream buffer;
            buffer << std::cin.rdbuf();
            standard_input = buffer.str();
        }
        return standard_input;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = file + ": " + std::strerror(errno);
        return std::nullopt;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = file + ": cannot be read";
        return std::nullopt;
    }
    return content;
}

int CheckMifareKeys(Output& out, const MifareOptions& options) {
    return CheckKeys(out, options) ? kExitOk : kExitUsage;
}

// ---- read, write, value
// ----------------------------------------------------------------------------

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
        Block data{};
        const Result result = card.WithSector(b, [&] {
            const Answer<Block> answer = card.ReadBlock(b);
            if (answer.ok()) {
                data = answer.value;
            }
            return static_cast<Result>(answer);
        });
        if (!result.ok()) {
            return Fail(out, "reading block " + std::to_string(b), result);
        }
        if (out.json()) {
            out.Json({{"block", b}, {"data", HexRun(data)}});
        } else {
            char number[8];
            std::snprintf(number, sizeof number, "%3d", b);
            out.Data(std::string(number) + "  " + HexSpaced(data));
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
    if (IsTrailer(block)) {
        const auto problems = RuinousAccess(std::span<const std::uint8_t, 3>(data.data() + 6, 3),
                                            SectorOfBlock(block));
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
    const std::span<const std::uint8_t, 16> bytes(data.data(), 16);
    KeyChoice used{};
    const Result result = card.WithSector(
        block, [&] { return card.WriteBlock(block, bytes); }, &used);
    if (!result.ok()) {
        return Fail(out, "writing block " + std::to_string(block), result);
    }
    if (out.json()) {
        out.Json({{"block", block}, {"written", HexRun(bytes)}});
    } else {
        out.Note("block " + std::to_string(block) + " written with " + KeyChoiceText(used));
    }
    if (IsTrailer(block)) {
        out.Note("sector " + std::to_string(SectorOfBlock(block)) + " now opens with key A " +
                 HexSpaced(bytes.subspan(0, 6)) + " and key B " + HexSpaced(bytes.subspan(10, 6)));
    }
    return kExitOk;
}

int RunMifareValue(Session& s, Output& out, const MifareOptions& options,
                   const std::string& operation, int block, std::optional<std::int64_t> amount) {
    const auto keys = CheckKeys(out, options);
    if (!keys) {
        return kExitUsage;
    }
    if (operation != "get" && !amount) {
        out.Error("value " + operation + " needs a number");
        return kExitUsage;
    }
    if (amount && (*amount < INT32_MIN || *amount > INT32_MAX)) {
        out.Error("value: " + std::to_string(*amount) + " is outside the 32-bit range");
        return kExitUsage;
    }
    if (IsTrailer(block) || block == 0) {
        out.Error("block " + std::to_string(block) +
                  (block == 0 ? " is the maker's block" : " is a sector trailer") +
                  ", not a value block");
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
    const auto b = static_cast<std::uint8_t>(block);
    const auto n = static_cast<std::int32_t>(amount.value_or(0));
    Result result;
    if (operation == "set") {
        result = card.WithSector(block, [&] { return s.module().SetValue(b, n); });
    } else if (operation == "inc" || operation == "dec") {
        const std::uint8_t mode = operation == "inc" ? kIncrement : kDecrement;
        result = card.WithSector(block, [&] { return s.module().OperateValue(mode, b, n, b); });
    }
    if (!result.ok()) {
        return Fail(out, "value " + operation + " block " + std::to_string(block), result);
    }
    std::int32_t value = 0;
    result = card.WithSector(block, [&] {
        const Answer<std::int32_t> answer = s.module().ReadValue(b);
        value = answer.value;
        return static_cast<Result>(answer);
    });
    if (!result.ok()) {
        return Fail(out, "reading the value of block " + std::to_string(block), result);
    }
    if (out.json()) {
        out.Json({{"block", block}, {"value", value}});
    } else {
        out.Data(std::to_string(value));
    }
    return kExitOk;
}

int RunAccess(Output& out, const std::string& hex, int sector) {
    std::string why;
    const auto bytes = ParseHex(hex, &why);
    if (!bytes || (bytes->size() != 3 && bytes->size() != 4 && bytes->size() != 16)) {
        out.Error("access: " + (bytes ? std::to_string(bytes->size()) +
                                            " bytes; give trailer bytes 6-8 (3), 6-9 (4) or a "
                                            "whole trailer (16)"
                                      : why));
        return kExitUsage;
    }
    const std::size_t at = bytes->size() == 16 ? 6 : 0;
    const std::span<const std::uint8_t, 3> access(bytes->data() + at, 3);
    const std::uint8_t user = bytes->size() > 3 ? (*bytes)[at + 3] : 0x69;
    if (out.json()) {
        OrderedJson j;
        j["access"] = HexRun(access);
        const auto codes = DecodeAccess(access);
        j["consistent"] = codes.has_value();
        if (codes) {
            OrderedJson groups = OrderedJson::array();
            for (int g = 0; g < 3; ++g) {
                groups.push_back(
                    {{"code", CodeText((*codes)[g])}, {"rights", DataRightsText((*codes)[g])}});
            }
            j["data"] = groups;
            j["trailer"] = {{"code", CodeText((*codes)[3])},
                            {"rights", TrailerRightsText((*codes)[3])}};
            j["key_b_readable"] = KeyBReadable((*codes)[3]);
        }
        j["ruinous"] = RuinousAccess(access, sector);
        out.Json(j);
    } else {
        std::string table = AccessTable(access, user, sector);
        std::size_t start = 0;
        while (start < table.size()) {
            const std::size_t end = table.find('\n', start);
            out.Data(table.substr(start, end - start));
            start = end + 1;
        }
    }
    return kExitOk;
}

// ---- dump
// ----------------------------------------------------------------------------------------

namespace {

struct DumpTally {
    int blocks_read = 0;
    int total = 0;
};

// Reads one sector into `image` with the keys of the list, each tried as A and as B. Module
// refusals only leave parts unknown; a failure of the line ends the dump (returned).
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
            if (r.error != Error::kModule) {
                return r;
            }
        }
        return Result{};
    };
    // Reads the blocks that `type` may read (all not yet read when the access bits are unknown).
    auto read_blocks = [&](bool with_b, const Key& key) -> Result {
        for (int i = 0; i < count; ++i) {
            if (done[static_cast<std::size_t>(i)]) {
                continue;
            }
            const int b = first + i;
            if (codes) {
                const int group = AccessGroup(b);
                const Keys right = b == trailer ? TrailerRightsOf((*codes)[3]).access_read
                                                : DataRightsOf((*codes)[group]).read;
                if (!KeysInclude(right, with_b)) {
                    continue;
                }
            }
            const Answer<Block> answer = card.ReadBlock(b);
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
            if (answer.error != Error::kModule) {
                return answer;
            }
            // The card halts on a refused read: wake it and authenticate again.
            const Result again = card.Reactivate();
            if (!again.ok()) {
                return again;
            }
            const Result auth = card.Authenticate({with_b ? kKeyB : kKeyA, key}, trailer);
            if (!auth.ok()) {
                return auth.error == Error::kModule ? Result{} : auth;
            }
        }
        return Result{};
    };

    Result r = find_key(kKeyA, &key_a);
    if (!r.ok()) {
        return r;
    }
    if (key_a) {
        *last_a = key_a;
        // The trailer first: its access bits tell which blocks key A may read.
        const Answer<Block> t = card.ReadBlock(trailer);
        if (t.ok()) {
            image.SetBlock(trailer, t.value);
            done.back() = true;
            out.ProgressStep(++tally.blocks_read);
            codes = DecodeAccess(std::span<const std::uint8_t, 3>(t.value.data() + 6, 3));
            b_readable = codes && KeyBReadable((*codes)[3]);
        } else if (t.error != Error::kModule) {
            return t;
        } else {
            r = card.Reactivate();
            if (r.ok()) {
                r = card.Authenticate({kKeyA, *key_a}, trailer);
            }
            if (!r.ok() && r.error != Error::kModule) {
                return r;
            }
        }
        r = read_blocks(false, *key_a);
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
            r = read_blocks(true, *key_b);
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
    if (!ChooseFormat(out, file, format, nullptr)) {
        return kExitUsage;
    }
    if (file != "-") {
        // Known before the card is read: the folder takes the file.
        const std::size_t slash = file.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
        if (access(folder.c_str(), W_OK) != 0) {
            out.Error(file + ": " + std::strerror(errno));
            return kExitUsage;
        }
    }
    return kExitOk;
}

int RunMifareDump(Session& s, Output& out, const MifareOptions& options, const std::string& file,
                  const std::string& format) {
    const auto keys = CheckKeys(out, options);
    const auto dump_format = ChooseFormat(out, file, format, nullptr);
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
            return Fail(out, "dump, sector " + std::to_string(sector), r);
        }
    }
    out.ProgressEnd();
    std::string why;
    if (!WriteFileAtomically(file, WriteDump(image, *dump_format), &why)) {
        out.Error(why);
        return kExitUsage;
    }
    std::vector<int> unread, no_key_a, no_key_b;
    for (int b = 0; b < blocks; ++b) {
        if (!(IsTrailer(b) ? image.RangeKnown(b, 6, 4) : image.BlockKnown(b))) {
            unread.push_back(b);
        }
    }
    for (int sector = 0; sector < SectorCount(blocks); ++sector) {
        const int t = TrailerOfSector(sector);
        if (image.RangeKnown(t, 6, 4) && !image.RangeKnown(t, 0, 6)) {
            no_key_a.push_back(sector);
        }
        if (image.RangeKnown(t, 6, 4) && !image.RangeKnown(t, 10, 6)) {
            no_key_b.push_back(sector);
        }
    }
    auto list = [](const std::vector<int>& v) {
        std::string text;
        for (int n : v) {
            text += (text.empty() ? "" : " ") + std::to_string(n);
        }
        return text;
    };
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
    if (!no_key_b.empty()) {
        out.Note("key B not found in sectors " + list(no_key_b) +
                 (*dump_format == DumpFormat::kJson || *dump_format == DumpFormat::kMct
                      ? " (marked in the file)"
                      : " (written as 00 00 00 00 00 00)"));
    }
    if (!unread.empty()) {
        out.Error(std::to_string(unread.size()) + " blocks could not be read: " + list(unread) +
                  (*dump_format == DumpFormat::kJson || *dump_format == DumpFormat::kMct
                       ? " (marked in the file)"
                       : " (written as zeros)"));
        return kExitRefused;
    }
    return kExitOk;
}

// ---- restore
// -------------------------------------------------------------------------------------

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
    const auto f = ChooseFormat(out, file, format, &*content);
    if (!f) {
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
    std::vector<std::string> refusals;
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
            refusals.push_back(where + (plan.image.RangeKnown(trailer, 6, 4)
                                            ? "its keys are not in the file; the sector would "
                                              "lock with keys nobody recorded"
                                            : "its access bytes are not in the file"));
            continue;
        }
        if (!options.force) {
            for (const std::string& p : RuinousAccess(t.subspan<6, 3>(), sector)) {
                refusals.push_back(where + p);
            }
            if (!can_mark &&
                std::all_of(t.begin(), t.begin() + 6, [](std::uint8_t v) { return v == 0; })) {
                refusals.push_back(where +
                                   "key A is 00 00 00 00 00 00, as key A reads back from a card: "
                                   "the file may not hold the real key, and the sector would lock "
                                   "with a key nobody recorded");
            }
        }
        plan.writes.push_back(trailer);
    }
    if (!refusals.empty()) {
        for (const std::string& r : refusals) {
            out.Error("refused: " + r);
        }
        out.Error("nothing was written" +
                  std::string(options.force ? "" : "; --force writes such trailers anyway"));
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
    const auto keys = CheckKeys(out, options);
    auto plan = PlanRestore(out, options, file, format, trailers);
    if (!keys || !plan) {
        return kExitUsage;
    }
    // The card's keys may be the ones given, or those of the dump (restoring a card onto itself).
    std::vector<KeyChoice> choices = keys->choices;
    for (std::uint8_t type : {kKeyA, kKeyB}) {
        for (const Key& k : plan->file_keys) {
            const KeyChoice c{type, k};
            if (std::find(choices.begin(), choices.end(), c) == choices.end()) {
                choices.push_back(c);
            }
        }
    }
    MifareCard card(s.module(), choices);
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
    int written = 0;
    for (int b : plan->writes) {
        const auto data = image.Block(b);
        const Result r = card.WithSector(b, [&] { return card.WriteBlock(b, data); });
        if (!r.ok()) {
            out.ProgressEnd();
            out.Error(std::to_string(written) + " of " + std::to_string(plan->writes.size()) +
                      " blocks were written before this");
            return Fail(out, "restore, block " + std::to_string(b), r);
        }
        out.ProgressStep(++written);
    }
    out.ProgressEnd();
    if (out.json()) {
        out.Json({{"file", file}, {"written", plan->writes}});
    } else {
        out.Note("restored " + std::to_string(written) + " blocks from " + file + " to " +
                 card.card().Text() +
                 (trailers ? ""
                           : " (data blocks; --trailers writes the "
                             "trailers too)"));
    }
    return kExitOk;
}

}  // namespace varnok::cli
