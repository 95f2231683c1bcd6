/*
 * Answers card commands from a fixed table of files. Process checks the header and length of a
 * command, works out its data and Le, then answers by instruction, leaving SELECT to Select. A
 * successful SELECT sets selected_, which decides whether a later READ BINARY is served. With t0_
 * set, Select parks the FCI in pending_ and returns just its length, so the reader must send GET
 * RESPONSE as the very next command.
 */
#include "apdu_responder.h"

#include <algorithm>
#include <utility>

namespace varnok::sim {

namespace {

// The length of name decides how a file is found: two bytes make it a file id, other lengths an
// application name. The ef flag opens a file to READ BINARY.
struct File {
    std::vector<std::uint8_t> name;
    bool ef;
    std::vector<std::uint8_t> fci;
};

// The second byte of an FCI counts the bytes after it, so it must follow edits: 6F 07 has 7 more,
// 9 in total. The size 00 08 in the EF's entry is fixed text, while READ BINARY goes by the length
// of ef_content_.
const File kFiles[] = {
    {{0x3F, 0x00}, false, {0x6F, 0x07, 0x83, 0x02, 0x3F, 0x00, 0x82, 0x01, 0x38}},
    {{0x2F, 0x02},
     true,
     {0x6F, 0x0B, 0x83, 0x02, 0x2F, 0x02, 0x82, 0x01, 0x01, 0x80, 0x02, 0x00, 0x08}},
    {{0xF0, 0x56, 0x41, 0x52, 0x4E, 0x4F, 0x4B, 0x01},
     false,
     {0x6F, 0x0D, 0x84, 0x08, 0xF0, 0x56, 0x41, 0x52, 0x4E, 0x4F, 0x4B, 0x01, 0x82, 0x01, 0x38}},
};

constexpr std::uint8_t kInsSelect = 0xA4;
constexpr std::uint8_t kInsGetResponse = 0xC0;
constexpr std::uint8_t kInsReadBinary = 0xB0;
constexpr std::uint8_t kInsGetChallenge = 0x84;

bool IsEf(const std::vector<std::uint8_t>& name) {
    return std::ranges::any_of(kFiles, [&](const File& f) { return f.ef && f.name == name; });
}

std::vector<std::uint8_t> Sw(std::uint8_t sw1, std::uint8_t sw2) {
    return {sw1, sw2};
}

// SW2 of 61 xx / 6C xx: a count, 00 standing for 256.
std::uint8_t CountByte(std::size_t n) {
    return static_cast<std::uint8_t>(n & 0xFF);
}

std::vector<std::uint8_t> WithOk(std::vector<std::uint8_t> data) {
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

}  // namespace

ApduResponder::ApduResponder(bool t0, std::vector<std::uint8_t> ef_content)
    : t0_(t0), ef_content_(std::move(ef_content)) {}

std::vector<std::uint8_t> ApduResponder::Process(std::span<const std::uint8_t> apdu) {
    ++count_;
    std::vector<std::uint8_t> pending;
    // Runs ahead of the checks below, so a malformed command drops the pending data too.
    pending.swap(pending_);  // only a GET RESPONSE right after may fetch it
    if (apdu.size() < 4) {
        return Sw(0x67, 0x00);
    }
    if (apdu[0] != 0x00) {
        return Sw(0x6E, 0x00);
    }
    const std::uint8_t ins = apdu[1];
    const std::uint8_t p1 = apdu[2];
    const std::uint8_t p2 = apdu[3];

    // Short APDU cases: 1 (header only), 2 (Le), 3 (Lc data), 4 (Lc data Le).
    std::span<const std::uint8_t> data;
    bool has_le = false;
    std::size_t le = 0;
    if (apdu.size() == 5) {
        has_le = true;
        le = apdu[4] == 0 ? 256 : apdu[4];
    } else if (apdu.size() > 5) {
        const std::size_t lc = apdu[4];
        // The total length tells whether Le follows the data: with Lc 02, 7 bytes end at the data
        // and 8 bytes carry an Le.
        if (lc == 0 || (apdu.size() != 5 + lc && apdu.size() != 6 + lc)) {
            return Sw(0x67, 0x00);
        }
        data = apdu.subspan(5, lc);
        if (apdu.size() == 6 + lc) {
            has_le = true;
            le = apdu.back() == 0 ? 256 : apdu.back();
        }
    }
    const bool le_any = has_le && le == 256;  // Le 00: as much as there is, up to 256

    switch (ins) {
        case kInsSelect:
            if (data.empty()) {
                return Sw(0x67, 0x00);
            }
            return Select(p1, p2, data, has_le, le);

        case kInsGetResponse:
            if (p1 != 0 || p2 != 0) {
                return Sw(0x6A, 0x86);
            }
            if (!data.empty() || !has_le) {
                return Sw(0x67, 0x00);
            }
            if (pending.empty()) {
                return Sw(0x69, 0x85);
            }
            if (le_any && pending.size() <= 256) {
                return WithOk(std::move(pending));
            }
            // The data goes back into pending_ so that the reader can repeat with the right
            // length: Le 20 (hex) against the 15-byte application FCI gives 6C 0F.
            if (le > pending.size()) {
                const std::uint8_t available = CountByte(pending.size());
                pending_ = std::move(pending);
                return Sw(0x6C, available);
            } else {
                // Hands out the first le bytes and keeps the rest: Le 05 on 15 bytes returns 5 and
                // 61 0A, and the next GET RESPONSE goes on from there.
                std::vector<std::uint8_t> out(pending.begin(), pending.begin() + le);
                pending_.assign(pending.begin() + le, pending.end());
                if (pending_.empty()) {
                    return WithOk(std::move(out));
                }
                out.push_back(0x61);
                out.push_back(CountByte(pending_.size()));
                return out;
            }

        case kInsReadBinary: {
            if ((p1 & 0x80) != 0) {
                return Sw(0x6A, 0x86);  // short EF identifiers are not supported
            }
            if (!data.empty() || !has_le) {
                return Sw(0x67, 0x00);
            }
            // selected_ is empty until the first successful SELECT, matches no table entry then,
            // and so ends here as well.
            if (!IsEf(selected_)) {
                return Sw(0x69, 0x86);
            }
            const std::size_t offset = (std::size_t{p1} << 8) | p2;
            // An offset equal to the size is refused too, which leaves at least one byte available
            // below.
            if (offset >= ef_content_.size()) {
                return Sw(0x6B, 0x00);
            }
            const std::size_t available = ef_content_.size() - offset;
            // Le 00 shrinks to what is left, but an exact Le must fit: at offset 6 of 8 bytes, Le
            // 00 returns 2 bytes and Le 04 gives 6C 02.
            if (le_any) {
                le = std::min<std::size_t>(available, 256);
            } else if (le > available) {
                return Sw(0x6C, CountByte(available));
            }
            return WithOk(std::vector<std::uint8_t>(ef_content_.begin() + offset,
                                                    ef_content_.begin() + offset + le));
        }

        case kInsGetChallenge: {
            if (p1 != 0 || p2 != 0) {
                return Sw(0x6A, 0x86);
            }
            if (!data.empty() || !has_le) {
                return Sw(0x67, 0x00);
            }
            std::vector<std::uint8_t> out(le);
            for (std::uint8_t& byte : out) {
                // Wraps modulo 256 and carries on across commands: from 5A the first bytes are FD
                // and 2C, so a fresh responder repeats the same sequence.
                challenge_ = static_cast<std::uint8_t>(challenge_ * 5 + 0x3B);
                byte = challenge_;
            }
            return WithOk(std::move(out));
        }

        default:
            return Sw(0x6D, 0x00);
    }
}

std::vector<std::uint8_t> ApduResponder::Select(std::uint8_t p1, std::uint8_t p2,
                                                std::span<const std::uint8_t> name, bool has_le,
                                                std::size_t le) {
    if ((p1 != 0x00 && p1 != 0x04) || (p2 != 0x00 && p2 != 0x0C)) {
        return Sw(0x6A, 0x86);
    }
    if (p1 == 0x00 && name.size() != 2) {
        return Sw(0x67, 0x00);
    }
    const File* found = nullptr;
    for (const File& file : kFiles) {
        const bool by_id = file.name.size() == 2;
        // The whole name must match, and P1 must fit its kind: 3F 00 sent with P1 04 is not found.
        if (by_id == (p1 == 0x00) && std::ranges::equal(file.name, name)) {
            found = &file;
        }
    }
    if (found == nullptr) {
        return Sw(0x6A, 0x82);
    }
    // A failed SELECT returns before this and keeps the earlier selection, whereas a 6C answer
    // below comes after it and leaves the new file selected.
    selected_ = found->name;
    if (p2 == 0x0C) {
        return Sw(0x90, 0x00);
    }
    if (t0_) {
        pending_ = found->fci;
        return Sw(0x61, CountByte(found->fci.size()));
    }
    if (!has_le) {
        return Sw(0x90, 0x00);
    }
    // A larger Le is accepted here, unlike in READ BINARY. After 6C nothing is pending, so the
    // reader has to repeat the SELECT itself.
    if (le < found->fci.size()) {
        return Sw(0x6C, CountByte(found->fci.size()));
    }
    return WithOk(found->fci);
}

}  // namespace varnok::sim
