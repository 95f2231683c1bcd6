// The tool's parsers and formats on their own: access conditions and the trailer guard, dump
// files, key lists, scripts and expected answers, card descriptions, the bench program's log.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "bench_log.h"
#include "card_image.h"
#include "card_image_file.h"
#include "card_text.h"
#include "hex_text.h"
#include "key_list.h"
#include "mifare_access.h"
#include "script.h"

namespace {

using namespace varnok::cli;
using varnok::hextext::H;

// Tests the command line tool's parsers and writers on text held in memory, on fixture files under
// DATA_DIR and, for output files, on a real temporary folder. Most tests walk a table of rows,
// each with an input and the expected result or a part of the expected message, and print the row
// when a check fails. Bytes are written as hex text and converted by H, and results are compared
// as hex text again. SampleImage supplies the card that the dump tests write and read back. The
// DumpFile fixture changes the umask of the whole process and restores it after each test.
std::span<const std::uint8_t, 3> Three(const Bytes& b) {
    return std::span<const std::uint8_t, 3>(b.data(), 3);
}

// Lets a table row name the four codes instead of the three bytes. It relies on EncodeAccess,
// which the round trip in ReadsTheDocumentedBytes covers.
std::string Encoded(AccessCodes codes) {
    return HexSpaced(EncodeAccess(codes));
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- Access conditions -------------------------------------------------------------------------

TEST(Access, ReadsTheDocumentedBytes) {
    // Transport configuration: data 000, trailer 001.
    const auto transport = DecodeAccess(Three(H("FF 07 80")));
    // ASSERT leaves the test here if decoding failed, since the next line dereferences the
    // optional.
    ASSERT_TRUE(transport);
    EXPECT_EQ(*transport, (AccessCodes{0, 0, 0, 1}));
    // 7F 07 88: data 000, trailer 011 (B manages keys and access bits).
    const auto by_b = DecodeAccess(Three(H("7F 07 88")));
    ASSERT_TRUE(by_b);
    // A code is the three access bits read as a number, so trailer 011 is 3; it stands last, after
    // the codes of the three data groups.
    EXPECT_EQ(*by_b, (AccessCodes{0, 0, 0, 3}));
    // Every combination goes back to the same codes.
    for (int code = 0; code < 8 * 8 * 8 * 8; ++code) {
        // The counter's 12 bits are four codes of 3 bits, 4096 combinations in all: 1234 = 2 + 2*8
        // + 3*64 + 2*512 gives the codes 2, 2, 3, 2.
        const AccessCodes codes{
            static_cast<std::uint8_t>(code & 7), static_cast<std::uint8_t>(code >> 3 & 7),
            static_cast<std::uint8_t>(code >> 6 & 7), static_cast<std::uint8_t>(code >> 9 & 7)};
        EXPECT_EQ(DecodeAccess(EncodeAccess(codes)), codes);
    }
    // Each access bit is stored plain and inverted. 81 differs from the sound 80 in one bit, so
    // one pair disagrees; in 00 00 00 every pair does.
    EXPECT_FALSE(DecodeAccess(Three(H("FF 07 81"))));
    EXPECT_FALSE(DecodeAccess(Three(H("00 00 00"))));
}

TEST(Access, GuardRefusesEachRuinousKindAndAllowsSoundOnes) {
    // A row gives the bytes, how many reasons refuse them, a part of the first reason and how many
    // warnings they raise. {4, 5, 6, 1} has three data groups that need key B, hence three
    // warnings. {3, 0, 0, 2} has two reasons: access bits that can't change and a data group that
    // needs key B.
    const struct {
        std::string bytes;
        std::size_t reasons;
        const char* reason_part;
        std::size_t warnings;
    } cases[] = {
        {"FF 07 80", 0, nullptr, 0},             // transport configuration
        {"7F 07 88", 0, nullptr, 0},             // trailer 011
        {Encoded({0, 0, 0, 5}), 0, nullptr, 0},  // trailer 101
        {Encoded({4, 3, 6, 3}), 0, nullptr, 0},  // B-only data; key B is secret under 011
        {"FF 07 81", 1, "inconsistent", 0},      // an inverted copy disagrees
        {"FF FF FF", 1, "inconsistent", 0},
        {Encoded({0, 0, 0, 0}), 1, "never change", 0},  // access bits writable by nobody
        {Encoded({0, 0, 0, 2}), 1, "never change", 0},
        {Encoded({0, 0, 0, 4}), 1, "never change", 0},
        {Encoded({0, 0, 0, 6}), 1, "never change", 0},
        {Encoded({0, 0, 0, 7}), 1, "never change", 0},
        // Key B readable, yet needed: under trailer 001 key A may still write other access
        // bits, so that only warns; under 000 and 010 nothing could mend it.
        {Encoded({3, 0, 0, 1}), 0, nullptr, 1},
        {Encoded({4, 5, 6, 1}), 0, nullptr, 3},
        {Encoded({3, 0, 0, 2}), 2, "never change", 0},
        {Encoded({5, 0, 0, 0}), 2, "never change", 0},  // both kinds at once
    };
    for (const auto& c : cases) {
        const auto reasons = RuinousAccess(Three(H(c.bytes)), 1);
        EXPECT_EQ(reasons.size(), c.reasons) << c.bytes;
        // EXPECT_EQ does not stop the test, so an empty list must be kept from being indexed here.
        if (c.reason_part != nullptr && !reasons.empty()) {
            EXPECT_TRUE(Contains(reasons[0], c.reason_part)) << reasons[0];
        }
        if (c.reasons > 1) {
            EXPECT_TRUE(Contains(reasons[1], "needs key B")) << reasons[1];
        }
        // Asked for the refused rows as well: they expect 0, so a condition that is already a
        // reason must not come back as a warning.
        const auto warnings = AccessWarnings(Three(H(c.bytes)), 1);
        EXPECT_EQ(warnings.size(), c.warnings) << c.bytes;
        for (const std::string& w : warnings) {
            EXPECT_TRUE(Contains(w, "until key A writes other access bits")) << w;
        }
    }
}

// A 4K card has 32 sectors of 4 blocks, then 8 of 16, so 256 blocks make 32 + 128 / 16 = 40
// sectors. Block 131 would be a trailer if the small sectors went on; sector 32 really runs from
// 128 to 143. In a large sector a data group spans 5 blocks: 128 to 132, 133 to 137 and 138 to
// 142.
TEST(Access, GeometryOfTheFourKCard) {
    EXPECT_EQ(SectorCount(20), 5);
    EXPECT_EQ(SectorCount(64), 16);
    EXPECT_EQ(SectorCount(256), 40);
    EXPECT_TRUE(IsTrailer(3));
    EXPECT_TRUE(IsTrailer(127));
    EXPECT_FALSE(IsTrailer(131));
    EXPECT_TRUE(IsTrailer(143));
    EXPECT_TRUE(IsTrailer(255));
    EXPECT_EQ(SectorOfBlock(143), 32);
    EXPECT_EQ(AccessGroup(132), 0);
    EXPECT_EQ(AccessGroup(133), 1);
    EXPECT_EQ(AccessGroup(142), 2);
    EXPECT_EQ(AccessGroup(143), 3);
}

// ---- Dump files ---------------------------------------------------------------------------------

CardImage SampleImage(int blocks) {
    // Builds a fully filled card whose contents tell blocks apart, so that a block put in the
    // wrong place shows up in a comparison.
    CardImage image = CardImage::Empty(blocks);
    for (int b = 0; b < blocks; ++b) {
        std::array<std::uint8_t, 16> data{};
        for (int i = 0; i < 16; ++i) {
            // The cast keeps the low 8 bits, so the pattern repeats every 16 blocks: block 17
            // starts with 272 - 256 = 16, like block 1.
            data[i] = static_cast<std::uint8_t>(b * 16 + i);
        }
        // Trailers get sound access bytes and recognisable keys instead of the pattern, which
        // would not decode as access conditions in general.
        if (IsTrailer(b)) {
            const Bytes t = H("A0 A1 A2 A3 A4 A5 FF 07 80 69 B0 B1 B2 B3 B4 B5");
            std::copy(t.begin(), t.end(), data.begin());
        }
        image.SetBlock(b, data);
    }
    // These differ from the start of block 0, which is 00 01 02 03 here, so a reader that took the
    // UID from the block would be noticed.
    image.uid = H("A1 B2 C3 D4");
    image.atqa = 0x0004;
    image.sak = 0x08;
    return image;
}

TEST(Dump, EveryFormatReadsBackWhatItWrote) {
    // The sizes are a Mini, a 1K and a 4K card; the last one brings in the 16-block sectors.
    for (int blocks : {20, 64, 256}) {
        CardImage image = SampleImage(blocks);
        // Sector 2 unread, key B of sector 1 not found.
        for (int b = 8; b < 12; ++b) {
            image.SetKnown(b, 0, 16, false);
        }
        // Bytes 10 to 15 of a trailer are key B, and block 7 is the trailer of sector 1.
        image.SetKnown(7, 10, 6, false);
        for (DumpFormat f : {DumpFormat::kMfd, DumpFormat::kBin, DumpFormat::kEml,
                             DumpFormat::kJson, DumpFormat::kMct}) {
            const std::string text = WriteDump(image, f);
            std::string error;
            const auto back = ReadDump(text, f, "card", &error);
            ASSERT_TRUE(back) << FormatName(f) << ": " << error;
            // An mct file holds sectors, not a card size: a Mini card reads back as the first
            // sectors of a larger image.
            ASSERT_GE(back->bytes.size(), image.bytes.size());
            // Compares over the length of the written image, as the image read back may be longer.
            // Bytes marked as not known have to agree too.
            EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), back->bytes.begin()))
                << FormatName(f) << " " << blocks;
            // The raw and .eml forms hold bytes only, so what was unknown reads back as known
            // there; JSON and mct carry the marks.
            const bool marks = f == DumpFormat::kJson || f == DumpFormat::kMct;
            EXPECT_EQ(back->BlockKnown(9), !marks) << FormatName(f);
            EXPECT_EQ(back->RangeKnown(7, 10, 6), !marks) << FormatName(f);
            // Key A and the access bytes of the same trailer were known and must stay so in every
            // format, whatever happened to key B.
            EXPECT_TRUE(back->RangeKnown(7, 0, 10)) << FormatName(f);
            if (f == DumpFormat::kJson) {
                EXPECT_EQ(back->uid, image.uid);
                EXPECT_EQ(back->atqa, image.atqa);
                EXPECT_EQ(back->sak, image.sak);
            }
            if (f != DumpFormat::kMct) {
                EXPECT_EQ(back->blocks, blocks);
            }
            // An .mfd and a .bin have the same raw content, so only the name could tell them
            // apart; sniffing answers kBin for both.
            EXPECT_EQ(SniffFormat(text), f == DumpFormat::kMfd ? DumpFormat::kBin : f)
                << FormatName(f);
        }
    }
}

TEST(Dump, TheFormatsOthersWrite) {
    // The JSON of other tools: ATQA in the card's byte order, FileType "mfcard", no Unread.
    std::string json = R"({"Created": "proxmark3", "FileType": "mfcard",
        "Card": {"UID": "A1B2C3D4", "ATQA": "0400", "SAK": "08"}, "blocks": {)";
    for (int b = 0; b < 64; ++b) {
        // The separator goes before each entry but the first, because JSON allows no comma after
        // the last one.
        json += (b ? ",\n" : "") + std::string("\"") + std::to_string(b) +
                "\": \"000102030405060708090A0B0C0D0E0F\"";
    }
    json += "}}";
    std::string error;
    const auto image = ReadDump(json, DumpFormat::kJson, "pm3.json", &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->atqa, 0x0004);
    // Nothing in this file marks a block as unread, so even the last one counts as known.
    EXPECT_TRUE(image->BlockKnown(63));

    // Dashes inside a JSON block: unknown as the format's "Unread" can tell it again, a data
    // block whole, a trailer's key whole, so that writing it back says the same.
    const auto dashes = ReadDump(
        R"({"blocks": {"5": "0011------------------------EEFF",
                       "7": "--A1A2A3A4A5FF078069B0B1B2B3B4B5",
                       "11": "A0A1A2A3A4A5FF07--69B0B1B2B3B4B5"}})",
        DumpFormat::kJson, "d.json", &error);
    ASSERT_TRUE(dashes) << error;
    EXPECT_FALSE(dashes->AnyKnown(5));
    // Only the first byte of key A is dashes. Bytes 1 to 5 are asked about on their own, because a
    // question about all six would be answered "not known" even if just the first were dropped.
    EXPECT_FALSE(dashes->RangeKnown(7, 0, 1) || dashes->RangeKnown(7, 1, 5));
    EXPECT_TRUE(dashes->RangeKnown(7, 6, 10));
    // Here the dashes fall on byte 8, among the access bytes, and the whole trailer becomes
    // unknown although both keys are written out.
    EXPECT_FALSE(dashes->AnyKnown(11));
    const auto again =
        ReadDump(WriteDump(*dashes, DumpFormat::kJson), DumpFormat::kJson, "d", &error);
    ASSERT_TRUE(again) << error;
    // Comparing the marks as well as the bytes shows that reading had already rounded the unknown
    // parts to what the format can express; a finer mark would be lost in this trip.
    EXPECT_EQ(again->known, dashes->known);
    EXPECT_EQ(again->bytes, dashes->bytes);

    // MCT with a dead sector and dashes for an unknown key, sectors out of order.
    const std::string mct =
        "+Sector: 1\n"
        "000102030405060708090A0B0C0D0E0F\n"
        "000102030405060708090A0B0C0D0E0F\n"
        "000102030405060708090A0B0C0D0E0F\n"
        "------------FF078069FFFFFFFFFFFF\n"
        "+Sector: 0\n"
        "*No keys found or dead sector\n";
    const auto m = ReadDump(mct, DumpFormat::kMct, "x.mct", &error);
    ASSERT_TRUE(m) << error;
    // Sector 0 was announced but has no data, so the image is incomplete and says so.
    EXPECT_TRUE(m->partial);
    EXPECT_FALSE(m->AnyKnown(0));
    EXPECT_TRUE(m->BlockKnown(4));
    EXPECT_FALSE(m->RangeKnown(7, 0, 6));
    // Twelve dashes stand for the six bytes of key A; the other ten bytes stay known and, as the
    // next check shows, at their own offsets.
    EXPECT_TRUE(m->RangeKnown(7, 6, 10));
    EXPECT_EQ(HexSpaced(m->Block(7).subspan(6, 4)), "FF 07 80 69");
}

TEST(Dump, BadFilesNameThePlace) {
    // One well-formed block line: 32 digits for 16 bytes. The bad rows are made by cutting or
    // changing it, so each has a single thing wrong.
    const std::string eml_line(32, '0');
    std::string short_eml;
    // 63 good lines, one short of a 1K card, so the count can be judged only at the end and the
    // error names the last line.
    for (int i = 0; i < 63; ++i) {
        short_eml += eml_line + "\n";
    }
    // The messages begin with the name given to ReadDump, "f", followed by the line and column
    // where there is one. The second .eml row loses one digit of its second line, hence "f:2: 31
    // characters".
    const struct {
        DumpFormat format;
        std::string content;
        const char* message;
    } cases[] = {
        {DumpFormat::kMfd, std::string(1000, '\0'), "f: 1000 bytes is not a dump of a known size"},
        {DumpFormat::kBin, "", "f: 0 bytes"},
        {DumpFormat::kEml, eml_line + "\n" + eml_line.substr(1) + "\n", "f:2: 31 characters"},
        {DumpFormat::kEml, eml_line + "\nG" + eml_line.substr(1) + "\n", "f:2: 'G0' at column 1"},
        {DumpFormat::kEml, short_eml, "f:63: 63 blocks is not a known size"},
        {DumpFormat::kJson, "{\"blocks\": {\n\"0\": 12,\n", "f:3:1: malformed JSON"},
        {DumpFormat::kJson, "[1, 2]", "f: a JSON object expected"},
        {DumpFormat::kJson, "{\"blocks\": -4e52221}", "f: malformed JSON"},
        {DumpFormat::kJson, "{\"FileType\": \"mfu\", \"blocks\": {}}", "not a Mifare Classic"},
        {DumpFormat::kJson, "{\"Card\": {}}", "f: no \"blocks\" object"},
        {DumpFormat::kMct, "000102030405060708090A0B0C0D0E0F\n", "f:1: a block line before"},
        {DumpFormat::kMct, "+Sector: 0\n00\n", "f:2: 2 characters"},
        {DumpFormat::kMct, "+Sector: 0\n" + eml_line + "\n+Sector: 1\n", "f:3: sector 0"},
        {DumpFormat::kMct, "+Sector: 40\n", "f:1: '+Sector: 40'"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ReadDump(c.content, c.format, "f", &error)) << c.message;
        // Looks for a part of the message, so the wording after it may change without breaking the
        // row.
        EXPECT_TRUE(Contains(error, c.message)) << error;
    }
    // A block beyond every card; a block that is no block line; no blocks at all.
    const struct {
        // `blocks` is the inside of the "blocks" object. 30 digits and one dash are 31 characters,
        // a wrong length. 30 digits and "0-" have the right length, so the check gets as far as
        // the pair at column 31, which mixes a digit and a dash.
        std::string blocks;
        const char* message;
    } json_cases[] = {
        {"\"256\": \"" + eml_line + "\"", "f: blocks.\"256\": a block number 0 to 255"},
        {"\"4\": \"" + eml_line.substr(2) + "-\"", "f: blocks.\"4\": 31 characters"},
        {"\"4\": \"" + eml_line.substr(2) + "0-\"", "f: blocks.\"4\": '0-' at column 31"},
        {"", "f: \"blocks\" is empty"},
    };
    for (const auto& c : json_cases) {
        std::string error;
        EXPECT_FALSE(ReadDump("{\"blocks\": {" + c.blocks + "}}", DumpFormat::kJson, "f", &error))
            << c.message;
        EXPECT_TRUE(Contains(error, c.message)) << error;
    }
}

// Opened as binary so that line ends and raw bytes arrive unchanged. A file that can't be opened
// comes back as empty text; no failure is raised here.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Dump, FilesOtherToolsWrite) {
    // Fixtures of a card whose block b holds the bytes b * 16 + i, its trailers keys A0.. and
    // B0.., access bytes FF 07 80, user byte 69; block 0 holds UID 11 22 33 44.
    const std::vector<int> none;
    // The rest of a 20-block card after blocks 0 to 7, the trailers 11 and 19 included.
    const std::vector<int> after_seven = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    const struct {
        const char* file;
        DumpFormat format;
        int blocks;
        bool partial;
        std::vector<int> unread;  // blocks the file does not hold
        int keyless_trailer;      // a trailer whose keys are dashes, or -1
    } cases[] = {
        {"comments.eml", DumpFormat::kEml, 64, false, none, -1},  // '#' lines skipped
        {"card-2k.eml", DumpFormat::kEml, 128, false, none, -1},
        {"pm3-mfc-v3.json", DumpFormat::kJson, 64, false, none, -1},  // Card.ATS, SIGNATURE
        // Blocks 0-7 only: a part of the smallest card that has them.
        {"pm3-eight-blocks.json", DumpFormat::kJson, 20, true, after_seven, -1},
        // MIFARE Classic Tool: sector 2 left out, block 13 and the keys of sector 3 dashes.
        {"mct-export.json", DumpFormat::kJson, 20, true, {8, 9, 10, 11, 13, 16, 17, 18, 19}, 15},
        {"mct-dead-sector.mct", DumpFormat::kMct, 64, true, {8, 9, 10, 11}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string content = Fixture(c.file);
        // The format must be recognised from the content alone, before the same format is used for
        // reading.
        EXPECT_EQ(SniffFormat(content), c.format);
        std::string error;
        const auto image = ReadDump(content, c.format, c.file, &error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->blocks, c.blocks);
        EXPECT_EQ(image->partial, c.partial);
        // Block 0 does not follow the pattern, so it is compared whole and the loop starts at 1.
        // Its fifth byte is the XOR of the UID: 11 ^ 22 ^ 33 ^ 44 = 44.
        EXPECT_EQ(HexSpaced(image->Block(0)), "11 22 33 44 44 08 04 00 62 63 64 65 66 67 68 69");
        for (int b = 1; b < image->blocks; ++b) {
            // Must come before the trailer branches: the unread lists contain trailers such as
            // block 11, which would otherwise be expected to hold keys.
            if (std::find(c.unread.begin(), c.unread.end(), b) != c.unread.end()) {
                EXPECT_FALSE(image->AnyKnown(b)) << b;
            } else if (b == c.keyless_trailer) {
                // The two keys are asked about apart, since the access bytes between them are
                // known and are checked next.
                EXPECT_FALSE(image->RangeKnown(b, 0, 6)) << b;
                EXPECT_FALSE(image->RangeKnown(b, 10, 6)) << b;
                EXPECT_EQ(HexSpaced(image->Block(b).subspan(6, 4)), "FF 07 80 69") << b;
            } else if (IsTrailer(b)) {
                EXPECT_TRUE(image->BlockKnown(b)) << b;
                EXPECT_EQ(HexSpaced(image->Block(b)),
                          "A0 A1 A2 A3 A4 A5 FF 07 80 69 B0 B1 B2 B3 B4 B5")
                    << b;
            } else {
                EXPECT_TRUE(image->BlockKnown(b)) << b;
                // One byte identifies the block within the repeating pattern: for block 17 it is
                // 287 - 256 = 31.
                EXPECT_EQ(image->Block(b)[15], static_cast<std::uint8_t>(b * 16 + 15)) << b;
            }
        }
    }
    // The proxmark3 client's Card fields, ATQA in the card's byte order.
    std::string error;
    const auto v3 = ReadDump(Fixture("pm3-mfc-v3.json"), DumpFormat::kJson, "v3", &error);
    ASSERT_TRUE(v3) << error;
    EXPECT_EQ(HexSpaced(v3->uid), "11 22 33 44");
    EXPECT_EQ(v3->atqa, 0x0004);
    EXPECT_EQ(v3->sak, 0x08);
    // A 2K card as 2048 raw bytes: the same memory as its .eml.
    const auto eml = ReadDump(Fixture("card-2k.eml"), DumpFormat::kEml, "2k", &error);
    ASSERT_TRUE(eml) << error;
    // A raw dump is the card's bytes in block order with nothing around them, so the .eml's memory
    // can serve as the file: 128 blocks of 16 bytes are 2048.
    const std::string raw(eml->bytes.begin(), eml->bytes.end());
    ASSERT_EQ(raw.size(), 2048u);
    const auto mfd = ReadDump(raw, DumpFormat::kMfd, "2k.mfd", &error);
    ASSERT_TRUE(mfd) << error;
    // A raw file has no header, so its length alone has to tell the card's size.
    EXPECT_EQ(mfd->blocks, 128);
    EXPECT_EQ(mfd->bytes, eml->bytes);
}

TEST(Dump, WrittenAsOtherToolsWriteThem) {
    // AccessConditionsText by absolute block numbers, as the proxmark3 client names them: the
    // trailer and the three blocks before it, in a 16-block sector too.
    for (int blocks : {64, 256}) {
        const auto json = nlohmann::json::parse(WriteDump(SampleImage(blocks), DumpFormat::kJson));
        const auto& sector1 = json["SectorKeys"]["1"]["AccessConditionsText"];
        for (const char* name : {"block4", "block5", "block6", "block7", "UserData"}) {
            EXPECT_TRUE(sector1.contains(name)) << name << " " << sector1.dump();
        }
        // A name counted from the start of the sector would give "block0" here; sector 1 starts at
        // block 4.
        EXPECT_FALSE(sector1.contains("block0")) << sector1.dump();
        EXPECT_TRUE(Contains(sector1["block7"].get<std::string>(), "key A read never"));
        if (blocks == 256) {
            const auto& sector32 = json["SectorKeys"]["32"]["AccessConditionsText"];
            // Sector 32 covers blocks 128 to 143, and the names are those of its last four.
            for (const char* name : {"block140", "block141", "block142", "block143"}) {
                EXPECT_TRUE(sector32.contains(name)) << name << " " << sector32.dump();
            }
        }
    }
    // A sector that could not be read is left out of an .mct file, as MIFARE Classic Tool
    // saves it; a sector read in part keeps its header and dashes.
    CardImage image = SampleImage(64);
    for (int b = 8; b < 12; ++b) {
        image.SetKnown(b, 0, 16, false);
    }
    // Block 13 alone is unknown in sector 3, which makes that sector read in part, unlike sector 2
    // above.
    image.SetKnown(13, 0, 16, false);
    const std::string mct = WriteDump(image, DumpFormat::kMct);
    // The line end belongs to the text searched for; without it "+Sector: 1" below would also be
    // found in "+Sector: 10".
    EXPECT_FALSE(Contains(mct, "+Sector: 2\n")) << mct;
    // An asterisk starts the line that marks a dead sector, so none may appear when such a sector
    // is left out.
    EXPECT_FALSE(Contains(mct, "*")) << mct;
    EXPECT_TRUE(Contains(mct, "+Sector: 1\n") && Contains(mct, "+Sector: 3\n")) << mct;
    // 32 dashes on a line of their own are the whole of block 13, two for each byte.
    EXPECT_TRUE(Contains(mct, "\n" + std::string(32, '-') + "\n")) << mct;
}

// ---- Where dumps are written --------------------------------------------------------------------

class DumpFile : public testing::Test {
protected:
    // The folder's name holds the process id and the test's name, so tests running at the same
    // time do not meet. Removing it first clears what an earlier run with the same id may have
    // left.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("varnok-dumpfile-" + std::to_string(getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        // Under 022 an ordinary new file would get mode 0644, so a 0600 found by the tests was
        // asked for by the writer and does not come from the environment.
        old_umask_ = umask(022);
    }
    void TearDown() override {
        // The umask belongs to the process, so it has to be put back for the tests that run after
        // this one.
        umask(old_umask_);
        std::filesystem::remove_all(folder_);
    }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }
    // Opens through symbolic links, unlike Lstat below, which describes the link itself; the link
    // tests use both.
    std::string Content(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // If lstat fails, the check records it and the zeroed struct is returned, so the caller's own
    // comparisons still run.
    struct stat Lstat(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(lstat(Path(name).c_str(), &st), 0) << name;
        return st;
    }
    // A character device node in the folder (1,3 is the null device, 1,7 the full one); false
    // where this process may not make one.
    bool Device(const std::string& name, unsigned minor) const {
        return mknod(Path(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives no fixed order; sorting lets the result be compared with a
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path folder_;
    mode_t old_umask_ = 0;
};

TEST_F(DumpFile, ANewFileIsPrivateAndReplacesTheOldOneWhole) {
    std::string error;
    ASSERT_TRUE(WriteOutputFile(Path("new.mfd"), "new", &error)) << error;
    EXPECT_EQ(Content("new.mfd"), "new");
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    EXPECT_EQ(Lstat("new.mfd").st_mode & 07777, 0600u);

    // The unnamed stream is destroyed at the end of the statement, so the content is written and
    // the file closed before its mode is changed.
    std::ofstream(Path("old.mfd")) << "old content";
    ASSERT_EQ(chmod(Path("old.mfd").c_str(), 0644), 0);
    // Taken before the write: writing into the file would keep this inode number, while renaming a
    // new file over it brings another one.
    const ino_t old_inode = Lstat("old.mfd").st_ino;
    ASSERT_TRUE(WriteOutputFile(Path("old.mfd"), "new", &error)) << error;
    EXPECT_EQ(Content("old.mfd"), "new");
    EXPECT_EQ(Lstat("old.mfd").st_mode & 07777, 0600u) << "it holds keys";
    EXPECT_NE(Lstat("old.mfd").st_ino, old_inode) << "renamed over, not written into";
    // The whole folder is listed, so a temporary file forgotten under whatever name would show.
    EXPECT_EQ(Names(), (std::vector<std::string>{"new.mfd", "old.mfd"})) << "no file left over";

    // The target is an existing folder, which cannot be replaced by a file; the system's own error
    // text has to reach the user.
    EXPECT_FALSE(WriteOutputFile(folder_.string(), "x", &error));
    EXPECT_TRUE(Contains(error, "Is a directory")) << error;
    // CheckOutputFile reports a missing parent folder without any content having been offered for
    // writing.
    EXPECT_FALSE(CheckOutputFile(Path("no-such-folder/card.mfd"), &error));
    EXPECT_TRUE(Contains(error, "No such file or directory")) << error;
}

TEST_F(DumpFile, LinksStayLinksAndTheFileTheyLeadToIsReplaced) {
    std::ofstream(Path("target.mfd")) << "old";
    ASSERT_EQ(symlink("target.mfd", Path("link.mfd").c_str()), 0);
    // Makes a chain of two: link2.mfd leads to link.mfd, which leads to target.mfd. The targets
    // are relative and count from the folder the link is in, not from the working directory.
    ASSERT_EQ(symlink("link.mfd", Path("link2.mfd").c_str()), 0);
    std::string error;
    ASSERT_TRUE(WriteOutputFile(Path("link2.mfd"), "new", &error)) << error;
    EXPECT_TRUE(S_ISLNK(Lstat("link.mfd").st_mode));
    EXPECT_TRUE(S_ISLNK(Lstat("link2.mfd").st_mode));
    // The link's own text must be unchanged as well, not just the fact that it is a link.
    EXPECT_EQ(std::filesystem::read_symlink(Path("link.mfd")), "target.mfd");
    EXPECT_EQ(Content("target.mfd"), "new");
    EXPECT_EQ(Lstat("target.mfd").st_mode & 07777, 0600u);

    // A link to nothing yet: the file is made where it leads.
    ASSERT_EQ(symlink(Path("made.mfd").c_str(), Path("dangling.mfd").c_str()), 0);
    ASSERT_TRUE(WriteOutputFile(Path("dangling.mfd"), "made", &error)) << error;
    EXPECT_TRUE(S_ISLNK(Lstat("dangling.mfd").st_mode));
    // Read under the name the link pointed to, which did not exist before the write.
    EXPECT_EQ(Content("made.mfd"), "made");

    ASSERT_EQ(symlink("loop-b", Path("loop-a").c_str()), 0);
    // The two links lead to each other, so following them has no end; the writer has to give up
    // with the system's error for that, and the check beforehand has to refuse too.
    ASSERT_EQ(symlink("loop-a", Path("loop-b").c_str()), 0);
    EXPECT_FALSE(WriteOutputFile(Path("loop-a"), "x", &error));
    EXPECT_TRUE(Contains(error, "Too many levels of symbolic links")) << error;
    EXPECT_FALSE(CheckOutputFile(Path("loop-a"), &error));
}

TEST_F(DumpFile, DevicesAndFifosAreWrittenInPlace) {
    std::string error;
    // A device node of our own where this process may make one; else the system's null device
    // (which a process that may not make nodes cannot replace either).
    const bool own = Device("null", 3);
    const std::string null = own ? Path("null") : "/dev/null";
    struct stat before {};
    ASSERT_EQ(stat(null.c_str(), &before), 0);
    ASSERT_TRUE(CheckOutputFile(null, &error)) << error;
    ASSERT_TRUE(WriteOutputFile(null, "dump", &error)) << error;
    struct stat after {};
    // lstat looks at the name itself: had the node been replaced by a plain file or a link, its
    // type, device number or inode would differ from those taken before.
    ASSERT_EQ(lstat(null.c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The cases below make names beside the node and need a second device, so they run only where
    // this process could create the first.
    if (own) {
        // A link to a device: both stay.
        ASSERT_EQ(symlink("null", Path("to-null").c_str()), 0);
        ASSERT_TRUE(WriteOutputFile(Path("to-null"), "dump", &error)) << error;
        EXPECT_TRUE(S_ISLNK(Lstat("to-null").st_mode));
        EXPECT_TRUE(S_ISCHR(Lstat("null").st_mode));
        // A device that takes nothing: the failure is told, the node stays.
        ASSERT_TRUE(Device("full", 7));
        EXPECT_FALSE(WriteOutputFile(Path("full"), "dump", &error));
        EXPECT_TRUE(Contains(error, "No space left on device")) << error;
        EXPECT_TRUE(S_ISCHR(Lstat("full").st_mode));
    }

    // A FIFO: what a reader at its other end gets is the dump.
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing waits until someone opens it for reading, so the reader needs its
    // own thread. It gets the end of the file once the writer closes its end.
    std::thread reader([&] {
        std::ifstream in(Path("pipe"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        received = s.str();
    });
    // The result is kept and judged after the join: `received` is written by the other thread and
    // may be read only when that has ended.
    const bool written = WriteOutputFile(Path("pipe"), "through the pipe", &error);
    reader.join();
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(S_ISFIFO(Lstat("pipe").st_mode));
}

TEST(Dump, FormatFromTheName) {
    // The extension is matched without regard to case.
    EXPECT_EQ(FormatFromExtension("a/card.MFD"), DumpFormat::kMfd);
    EXPECT_EQ(FormatFromExtension("card.dump"), DumpFormat::kMfd);
    EXPECT_EQ(FormatFromExtension("card.eml"), DumpFormat::kEml);
    // The dot belongs to the folder's name; the file itself has no extension.
    EXPECT_EQ(FormatFromExtension("x.d/card"), std::nullopt);
    EXPECT_EQ(FormatFromExtension("card.txt"), std::nullopt);
}

// ---- Key lists ----------------------------------------------------------------------------------

TEST(Keys, ListWithCommentsAndTheBadLine) {
    std::string error;
    const auto keys =
        ParseKeyList("# default keys\r\nFFFFFFFFFFFF\n\n  a0a1a2a3a4a5  # MAD\nFF FF FF FF FF FF\n",
                     "k", &error);
    ASSERT_TRUE(keys) << error;
    // Three lines hold keys but the last repeats the first with blanks between its bytes, so it is
    // compared by value and counted once.
    ASSERT_EQ(keys->size(), 2u);
    // The keys keep the order in which they first appear, and lower case digits are read like
    // upper case ones.
    EXPECT_EQ(HexRun((*keys)[1]), "A0A1A2A3A4A5");

    for (const char* bad : {"FFFFFFFFFFFF\nFFFFFFFFFF\n", "FFFFFFFFFFFF\nFFFFFFFFFFFFF0\n",
                            "FFFFFFFFFFFF\nFFFFFFFFFFFG\n", "FFFFFFFFFFFF\nFFFFFFFFFFF\n"}) {
        EXPECT_FALSE(ParseKeyList(bad, "k", &error)) << bad;
        EXPECT_TRUE(error.starts_with("k:2: ")) << error;
    }
}

// ---- Scripts ------------------------------------------------------------------------------------

TEST(Script, ExpectedAnswersMatchAsWritten) {
    const struct {
        const char* pattern;
        const char* answer;
        bool match;
    } cases[] = {
        {"90 00", "90 00", true},
        {"9000", "90 00", true},
        {"90 00", "01 90 00", false},
        {"?? ?? 90 00", "01 02 90 00", true},
        {"?? ?? 90 00", "01 90 00", false},
        {"61 ??", "61 1C", true},
        {"61??", "61 1C", true},
        {"61 ??", "90 00", false},
        {"* 90 00", "90 00", true},
        {"* 90 00", "6F 10 84 90 00", true},
        {"* 90 00", "6F 10 84 6A 82", false},
        {"6F * 90 00", "6F 10 90 00 90 00", true},
        {"*", "", true},
        {"* 90 * 00", "90 00", true},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto e = ParseExpectation(c.pattern, &error);
        ASSERT_TRUE(e) << c.pattern << ": " << error;
        EXPECT_EQ(Matches(*e, H(c.answer)), c.match) << c.pattern << " vs " << c.answer;
    }
    std::string error;
    // An empty expectation, half bytes and a lone question mark are refused when parsed, not left
    // to match nothing later.
    for (const char* bad : {"", "9", "90 0", "9G", "? 90", "90 00 ?"}) {
        EXPECT_FALSE(ParseExpectation(bad, &error)) << bad;
    }
}

TEST(Script, ScriptorFilesReadUnchanged) {
    // A script as scriptor users write it: comments, reset, blanks or none, continued lines,
    // and text containing "exit" that must not end it.
    const std::string text =
        "#!/usr/bin/env scriptor\n"
        "# select the master file; exit codes below\n"
        "reset\n"
        "00 A4 00 00 02 3F 00\n"
        "00A4000002\\\n"
        "  2F02\n"
        "00 C0 00 00 \\\n"
        "   0D   # get the response\n"
        "exit\n"
        "00 B0 00 00 00\n";
    // The default options are used, so the slot checked at the end is the one a script starts in
    // when it names none.
    ScriptOptions options;
    std::vector<std::string> errors;
    const auto s = ParseScript(text, "s.txt", options, &errors);
    ASSERT_TRUE(s) << (errors.empty() ? "" : errors[0]);
    // The reset and three commands. The line after "exit" is not read, while the word "exit"
    // inside the comment has no effect.
    ASSERT_EQ(s->size(), 4u);
    EXPECT_EQ((*s)[0].kind, Statement::Kind::kReset);
    EXPECT_EQ(HexSpaced((*s)[1].apdu), "00 A4 00 00 02 3F 00");
    // A continued command carries the number of its first line: 5, not the 6 where it ends.
    EXPECT_EQ((*s)[2].line, 5);
    EXPECT_EQ(HexSpaced((*s)[2].apdu), "00 A4 00 00 02 2F 02");
    // The comment after the continued part is dropped, and the blanks around the join do not
    // matter.
    EXPECT_EQ(HexSpaced((*s)[3].apdu), "00 C0 00 00 0D");
    EXPECT_EQ((*s)[3].slot, varnok::kSam1);
}

TEST(Script, SlotsVariablesAndExpectations) {
    ScriptOptions options;
    // The values are put into the line as text before the hex is read; LEN is 08 because AID has
    // eight bytes.
    options.variables["AID"] = "F0 56 41 52 4E 4F 4B 01";
    options.variables["LEN"] = "08";
    const std::string text =
        "slot sam2\n"
        "00 A4 04 00 ${LEN} ${AID} => 61 ??\n"
        "slot cl\n"
        "FF CA 00 00 00 => * 90 00\n";
    std::vector<std::string> errors;
    const auto s = ParseScript(text, "s", options, &errors);
    ASSERT_TRUE(s) << (errors.empty() ? "" : errors[0]);
    // Each slot line is a statement too, so two of them and two commands make four.
    ASSERT_EQ(s->size(), 4u);
    EXPECT_EQ((*s)[1].slot, varnok::kSam2);
    EXPECT_EQ(HexSpaced((*s)[1].apdu), "00 A4 04 00 08 F0 56 41 52 4E 4F 4B 01");
    ASSERT_TRUE((*s)[1].expect);
    // The expectation keeps its text as written after "=>", without the blank that follows the
    // arrow.
    EXPECT_EQ((*s)[1].expect->text, "61 ??");
    // The second slot line replaces the first for what comes after it.
    EXPECT_EQ((*s)[3].slot, varnok::kContactless);
}

TEST(Script, EveryBadLineIsReportedWithItsPlace) {
    // Writes 16 bytes (10 hex) to block 7, the trailer of sector 1. The access bytes FF 07 81 are
    // the inconsistent ones from the access tests.
    const std::string trailer_update =
        "FF D6 00 07 10 FF FF FF FF FF FF FF 07 81 69 FF FF FF FF FF FF";
    const std::string text =
        "00 A4 00\n"               // 1 fine
        "00 A4 0\n"                // 2 odd
        "select 3F00\n"            // 3 unknown word
        "00 B0 00 00 ${NOPE}\n"    // 4 unknown variable
        "00 B0 00 00 => 90 0\n"    // 5 bad expectation
        "slot sam9\n"              // 6 unknown slot
        "slot cl\n"                // 7
        + trailer_update + "\n" +  // 8 ruinous trailer write
        "00 \\\n";                 // 9 continues into nothing
    ScriptOptions options;
    std::vector<std::string> errors;
    // Parsing must go on after a bad line, so that one run reports them all.
    EXPECT_FALSE(ParseScript(text, "t.scr", options, &errors));
    const char* expected[] = {"t.scr:2: ", "t.scr:3: 'select'", "t.scr:4: ${NOPE}",
                              "t.scr:5: ", "t.scr:6: 'sam9'",   "t.scr:8: refused",
                              "t.scr:9: "};
    // ASSERT, because the loop below takes its bound from `errors` and indexes `expected` with it.
    ASSERT_EQ(errors.size(), std::size(expected)) << testing::PrintToString(errors);
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_TRUE(errors[i].starts_with(expected[i])) << errors[i];
    }
    // --force lets the trailer write through; the APDU limit holds.
    options.force = true;
    errors.clear();
    EXPECT_TRUE(ParseScript("slot cl\n" + trailer_update + "\n", "t", options, &errors));
    // 530 digits are 265 bytes, too long for a command; `force` is still set and must not lift
    // that limit.
    EXPECT_FALSE(ParseScript(std::string(265 * 2, 'A'), "t", options, &errors));
}

// Every class-FF write that would lay bytes over a trailer is judged, however the script
// spells it; nothing else is.
TEST(Script, TrailerGuardJudgesEveryWriteOfATrailer) {
    // A row is one script line for the contactless slot and whether the guard must refuse it.
    // Block 8F is 143, the trailer of the first 16-block sector. In the value copy the block
    // written is the last byte, 07, while 05 is only read.
    struct Case {
        const char* name;
        const char* line;
        bool refused;
    };
    const Case cases[] = {
        {"ruinous_update", "FF D6 00 07 10 FF FF FF FF FF FF FF 07 81 69 FF FF FF FF FF FF", true},
        {"sound_update", "FF D6 00 07 10 FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF", false},
        {"ruinous_update_of_a_4k_trailer",
         "FF D6 00 8F 10 FF FF FF FF FF FF 00 00 00 69 FF FF FF FF FF FF", true},
        {"update_of_a_data_block", "FF D6 00 04 10 FF FF FF FF FF FF 00 00 00 69 FF FF FF FF FF FF",
         false},
        // P1 01: no block of any card, which the reader refuses without writing.
        {"update_beyond_every_card",
         "FF D6 01 07 10 FF FF FF FF FF FF 00 00 00 69 FF FF FF FF FF FF", false},
        {"value_store_on_a_trailer", "FF D7 00 07 05 00 00 00 00 64", true},
        {"value_copy_into_a_trailer", "FF D7 00 05 02 03 07", true},
        {"value_store_on_a_data_block", "FF D7 00 05 05 00 00 00 00 64", false},
        {"read_of_a_trailer", "FF B0 00 07 10", false},
    };
    for (const Case& c : cases) {
        ScriptOptions options;
        std::vector<std::string> errors;
        // The command is the second line of the script, which is where the "t:2:" below comes
        // from.
        const bool parsed =
            ParseScript(std::string("slot cl\n") + c.line + "\n", "t", options, &errors)
                .has_value();
        EXPECT_EQ(!parsed, c.refused) << c.name << ": " << testing::PrintToString(errors);
        if (c.refused && !errors.empty()) {
            EXPECT_TRUE(errors[0].starts_with("t:2: refused to write the trailer of sector "))
                << errors[0];
        }
        // The same bytes to a SAM are its own business, and --force lets them through.
        options.slot = 0x10;
        // Without a slot line the script starts in options.slot. `errors` still holds the messages
        // from above, so only the result is looked at from here on.
        EXPECT_TRUE(ParseScript(std::string(c.line) + "\n", "t", options, &errors)) << c.name;
        options.force = true;
        // The slot line takes the command back to the contactless slot, so here `force` alone lets
        // it through.
        EXPECT_TRUE(ParseScript(std::string("slot cl\n") + c.line + "\n", "t", options, &errors))
            << c.name;
    }
}

// ---- Card descriptions -------------------------------------------------------------------------

TEST(Card, KindFromTheActivationAnswer) {
    // `extra` is what the card answered besides its UID. For type A cards it is read as two bytes
    // of ATQA, one of SAK and then the ATS; with just two bytes it can't be split and is shown as
    // "extra". For type 0B the whole of it is the ATQB.
    struct Case {
        std::uint8_t type;
        const char* uid;
        const char* extra;
        const char* text;
        int blocks;
    };
    const Case cases[] = {
        {0x1A, "A1 B2 C3 D4", "00 04 08", "Mifare Classic 1K  UID A1 B2 C3 D4  ATQA 00 04  SAK 08",
         64},
        {0x1A, "B1 C2 D3 E4", "00 02 18", "Mifare Classic 4K  UID B1 C2 D3 E4  ATQA 00 02  SAK 18",
         256},
        {0x1A, "01 02 03 04", "00 04 09",
         "Mifare Classic Mini  UID 01 02 03 04  ATQA 00 04  SAK 09", 20},
        // A SAK without the size: the tool does not guess it.
        {0x1A, "01 02 03 04", "00 04 20", "Mifare Classic  UID 01 02 03 04  ATQA 00 04  SAK 20", 0},
        {0x1A, "01 02 03 04", "00 04", "Mifare Classic  UID 01 02 03 04  extra 00 04", 0},
        {0x0A, "04 01 02 03 04 05 06", "00 44 00",
         "Mifare Ultralight  UID 04 01 02 03 04 05 06  ATQA 00 44  SAK 00", 0},
        {0x0A, "3A 4B 5C 6D", "00 04 20 05 78 80 70 02",
         "ISO 14443-4 Type A  UID 3A 4B 5C 6D  ATQA 00 04  SAK 20  ATS 05 78 80 70 02", 0},
        {0x0B, "5B 6C 7D 8E", "50 5B 6C 7D 8E 56 41 52 4E 00 81 71",
         "ISO 14443-4 Type B  UID 5B 6C 7D 8E  ATQB 50 5B 6C 7D 8E 56 41 52 4E 00 81 71", 0},
        {0x3C, "01 02 03 04", "", "card type 3C  UID 01 02 03 04", 0},
        // From a log: a UID longer than any card's is shown as it came.
        {0x1A, "01 02 03 04 05 06 07 08 09 0A 0B", "00 04 08",
         "Mifare Classic 1K  UID 01 02 03 04 05 06 07 08 09 0A 0B  ATQA 00 04  SAK 08", 64},
    };
    for (const Case& c : cases) {
        const CardDescription card = DescribeCard(c.type, H(c.uid), H(c.extra));
        EXPECT_EQ(card.Text(), c.text);
        // The size follows from the SAK: 09 gives 20 blocks, 08 gives 64 and 18 gives 256. 0
        // stands for a size that is not known or a card that is no Mifare Classic.
        EXPECT_EQ(card.mifare_blocks, c.blocks) << c.text;
        // Type 1A is a Mifare card even when its size is unknown; an Ultralight, type 0A, is not
        // counted as one.
        EXPECT_EQ(card.IsMifare(), c.blocks != 0 || c.type == 0x1A) << c.text;
    }
}

// ---- The bench program's log --------------------------------------------------------------------

const std::string kSeparator(101, '=');

TEST(BenchLog, RecordsDecodeWithTheirChecks) {
    // Four records in different shapes: one with plain line ends, one with CR LF, one with
    // milliseconds and no caption, and a last TX line without stamp or answer.
    const std::string log =
        kSeparator + "\n" +
        "26-12-16  03:04:05 TX:02 00 02 31 11 20 03 \n"
        "26-12-16  03:04:05 RX:02 00 22 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 0F "
        "56 41 52 4E 4F 4B 2D 53 49 4D 20 56 31 2E 30 26 03 \n"
        "26-12-16  03:04:05    \xE8\x8E\xB7\xE5\x8F\x96\xE6\xA8\xA1\xE5\x9D\x97\xE4\xBF\xA1\xE6"
        "\x81\xAF \xE6\x88\x90\xE5\x8A\x9F\n" +
        kSeparator + "\n" + kSeparator + "\r\n" +
        "26-12-16  03:04:06 TX:02 00 04 32 24 00 00 16 03 \r\n"
        "26-12-16  03:04:06 RX:01 01 01 01 01 01 \r\n"
        "26-12-16  03:04:06    \xE9\x9D\x9E\xE6\x8E\xA5\xE8\xA7\xA6\xE5\x8D\xA1\xE6\xBF\x80\xE6"
        "\xB4\xBB \xE5\xA4\xB1\xE8\xB4\xA5\r\n" +
        kSeparator + "\r\n" +
        "26-12-16  03:04:07.100 TX:02 00 03 02 47 04 41 03 \n"
        "26-12-16  03:04:07.112 RX:02 00 02 E3 02 E1 03 \n"
        "TX:02 00 03 02 47 04 40 03\n";
    std::string error;
    const auto records = ParseBenchLog(log, "log.txt", &error);
    ASSERT_TRUE(records) << error;
    ASSERT_EQ(records->size(), 4u);
    // The outcome comes from the caption line under the frames; the first two records have one
    // each.
    EXPECT_EQ((*records)[0].success, true);
    EXPECT_EQ((*records)[1].success, false);
    EXPECT_EQ((*records)[0].line, 2);

    const std::string version = DescribeRecord((*records)[0]);
    EXPECT_TRUE(Contains(version, "GetDvcInfo")) << version;
    EXPECT_TRUE(Contains(version, "version \"VARNOK-SIM V1.0\"")) << version;
    // The BCC is the XOR of the body alone, without the length: 31 ^ 11 = 20, as the frame says.
    EXPECT_TRUE(Contains(version, "LEN 2, BCC ok, ETX ok")) << version;
    // These stamps have whole seconds only, so no time in milliseconds can be given.
    EXPECT_TRUE(Contains(version, "same second")) << version;

    const std::string search = DescribeRecord((*records)[1]);
    EXPECT_TRUE(Contains(search, "Active_ICCard: search time 0")) << search;
    // The received bytes do not start with 02 as a frame does, so they count as no answer.
    EXPECT_TRUE(Contains(search, "no answer")) << search;

    const std::string read = DescribeRecord((*records)[2]);
    EXPECT_TRUE(Contains(read, "M1_ReadBlock: block 4")) << read;
    EXPECT_TRUE(Contains(read, "E3 02")) << read;
    // From the stamps 07.100 and 07.112; the JSON gives the same difference as a number.
    EXPECT_TRUE(Contains(read, "answered 12 ms after")) << read;
    const auto json = RecordJson((*records)[2]);
    EXPECT_EQ(json["time_ms"], 12);
    // In JSON the two status bytes are joined, while the text form above writes them with a blank.
    EXPECT_EQ(json["rx"]["status"], "E302");

    // A command frame with a wrong BCC.
    const std::string bad_bcc = DescribeRecord((*records)[3]);
    // The body 02 47 04 gives 02 ^ 47 ^ 04 = 41, while the frame carries 40. The record is kept
    // and described, not refused.
    EXPECT_TRUE(Contains(bad_bcc, "BCC 40, the body's is 41")) << bad_bcc;
}

TEST(BenchLog, LongFramesTheLogCutsAndLinesThatAreNoLog) {
    // An APDU answer of LEN 0x0104: the log shows LEN low byte + 5 = 9 bytes.
    const std::string log =
        "26-12-16  03:04:05 TX:02 00 08 32 26 11 00 B0 00 00 00 BB 03 \n"
        "26-12-16  03:04:05 RX:02 01 04 00 00 01 02 03 04 \n";
    std::string error;
    const auto records = ParseBenchLog(log, "l", &error);
    ASSERT_TRUE(records) << error;
    const std::string text = DescribeRecord((*records)[0]);
    // A frame shorter than its length field says is accepted here and explained, because the log
    // itself cuts it.
    EXPECT_TRUE(Contains(text, "the log shows only the first 9 bytes")) << text;

    for (const char* bad : {"26-12-16  03:04:05 TX:02 0\n", "hello\n", "26-12-16 03:04:05 TX:02\n",
                            "26-12-16  03:04:05    caption without a result\n"}) {
        EXPECT_FALSE(ParseBenchLog(std::string("\n") + bad, "l", &error)) << bad;
        EXPECT_TRUE(error.starts_with("l:2: ")) << error;
    }
}

// varnok --verbose: TX, RX and its own result line make one record; an empty RX is no answer.
TEST(BenchLog, VarnokTraceRecordsPairFramesWithTheirResult) {
    // The lines starting with "varnok:" are messages between the records: they belong to none, yet
    // they count in the line numbers. The second command's frames show a failure that came with an
    // answer, the first and the last a failure without one.
    const std::string log =
        "varnok: /dev/ttyUSB0: the module answers at 57600 bit/s; in step after 66.0 ms\n"
        "26-12-16  03:04:05.100 TX:02 00 05 31 13 00 64 01 47 03 \n"
        "26-12-16  03:04:06.103 RX: \n"
        "26-12-16  03:04:06.103    SET_Beep: failure: no answer before the deadline\n"
        "varnok: beep: no answer before the deadline\n"
        "26-12-16  03:04:07.000 TX:02 00 04 32 24 00 00 16 03 \n"
        "26-12-16  03:04:07.004 RX:02 00 02 E2 01 E3 03 \n"
        "26-12-16  03:04:07.004    Active_ICCard: failure: E2 01: no card in the field\n"
        "26-12-16  03:04:08.000 TX:02 00 02 31 11 20 03 \n"
        "26-12-16  03:04:08.009 RX:02 00 22 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 "
        "0F 56 41 52 4E 4F 4B 2D 53 49 4D 20 56 31 2E 30 26 03 \n"
        "26-12-16  03:04:08.009    GetDvcInfo: success\n"
        "26-12-16  03:04:09.000 TX:02 00 04 32 24 00 00 16 03 \n"
        "26-12-16  03:04:09.000 RX: \n"
        "26-12-16  03:04:09.000    Active_ICCard: failure\n";
    std::string error;
    const auto records = ParseBenchLog(log, "trace.txt", &error);
    ASSERT_TRUE(records) << error;
    // `line` is the record's TX line. `reason` is what follows "failure:" on the result line and
    // is empty where nothing follows; then a missing answer is summed up as plain "no answer", as
    // in the last row.
    const struct {
        int line;
        const char* caption;
        bool success;
        const char* reason;
        const char* rx_summary;
    } expected[] = {
        {2, "SET_Beep", false, "no answer before the deadline", "no answer before the deadline"},
        {6, "Active_ICCard", false, "E2 01: no card in the field",
         "status E2 01: no card in the field"},
        {9, "GetDvcInfo", true, "", "status 00 00: success; version \"VARNOK-SIM V1.0\""},
        {12, "Active_ICCard", false, "", "no answer"},
    };
    ASSERT_EQ(records->size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const LogRecord& r = (*records)[i];
        SCOPED_TRACE(expected[i].line);
        EXPECT_EQ(r.line, expected[i].line);
        EXPECT_EQ(r.caption, expected[i].caption);
        EXPECT_EQ(r.success, expected[i].success);
        EXPECT_EQ(r.reason, expected[i].reason);
        // An RX line without bytes still counts as present, so both sides must be there even for
        // commands that got no answer.
        ASSERT_TRUE(r.tx && r.rx);
        const auto json = RecordJson(r);
        EXPECT_EQ(json["tx"]["command"], expected[i].caption);
        // Only the start is compared, so the summary may go on with more of what the answer holds.
        EXPECT_TRUE(json["rx"]["summary"].get<std::string>().starts_with(expected[i].rx_summary))
            << json.dump();
        EXPECT_FALSE(Contains(DescribeRecord(r), "(no result line)"));
    }
    const std::string beep = DescribeRecord((*records)[0]);
    EXPECT_TRUE(Contains(beep, "SET_Beep (failure: no answer before the deadline)")) << beep;
    EXPECT_TRUE(Contains(beep, "RX (no bytes)")) << beep;
    // The RX line has a stamp, but with no bytes received its time must not be shown as the time
    // of an answer.
    EXPECT_FALSE(Contains(beep, "answered")) << beep;
    // From the stamps 08.000 and 08.009.
    EXPECT_EQ(RecordJson((*records)[2])["time_ms"], 9);

    // A stamped line that is neither form is refused with its place.
    for (const char* bad :
         {"26-12-16  03:04:05.100    GetDvcInfo: done\n", "26-12-16  03:04:05.100    : success\n",
          "26-12-16  03:04:05.100    GetDvcInfo success\n"}) {
        EXPECT_FALSE(ParseBenchLog(std::string("\n") + bad, "l", &error)) << bad;
        EXPECT_TRUE(error.starts_with("l:2: ")) << error;
    }
}

}  // namespace
