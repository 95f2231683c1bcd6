// `varnok mifare access`: the access conditions of trailer bytes as a table (or JSON), and
// whether writing them would ruin the sector. It needs no module: the rules are mifare_access.h's.
#include <CLI/CLI.hpp>
#include <memory>

#include "command_table.h"
#include "commands.h"
#include "hex.h"
#include "mifare_access.h"

namespace varnok::cli {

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
        j["warnings"] = AccessWarnings(access, sector);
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

void AddMifareAccessCommand(CLI::App& mifare, CommandLine& line) {
    struct Access {
        std::vector<std::string> words;
        int sector = 0;
    };
    auto o = std::make_shared<Access>();
    auto* access = mifare.add_subcommand(
        "access",
        "the access conditions of trailer bytes 6-8 (6-9, or a whole trailer) as a "
        "table, and whether writing them would ruin the sector");
    access->add_option("HEX", o->words, "e.g. FF 07 80 69")->required();
    access->add_option("--sector", o->sector, "name the blocks of this sector")
        ->capture_default_str()
        ->check(CLI::Range(0, 39));
    access->callback([&line, o] {
        line.action.without_module = [o](Output& out) {
            return RunAccess(out, Joined(o->words), o->sector);
        };
    });
}

}  // namespace varnok::cli
