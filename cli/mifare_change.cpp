#include "mifare_change.h"

#include <algorithm>

#include "hex.h"

namespace varnok::cli {

namespace {

Keys WithoutB(Keys keys) {
    switch (keys) {
        case Keys::kAB:
        case Keys::kA:
            return Keys::kA;
        default:
            return Keys::kNever;
    }
}

std::string TypeName(std::uint8_t type) {
    return type == kKeyB ? "B" : "A";
}

std::string Blocks(const std::vector<Need>& needs) {
    std::string text;
    for (const Need& n : needs) {
        text += (text.empty() ? "" : " and ") + std::string(RightText(n.right)) + " block " +
                std::to_string(n.block);
    }
    return text;
}

bool SameRange(std::span<const std::uint8_t, 16> a, std::span<const std::uint8_t, 16> b, int from,
               int count) {
    return std::equal(a.begin() + from, a.begin() + from + count, b.begin() + from);
}

// Reads `block` back after a change whose answer failed, with the first of `keys` that opens
// its sector, and judges what it holds. `judge` gets the block and the key that read it.
ChangeResult ReadBack(MifareCard& card, int block, const std::vector<KeyChoice>& keys,
                      ChangeResult result,
                      const std::function<Outcome(const Block&, const KeyChoice&)>& judge) {
    result.outcome = Outcome::kUnknown;
    for (const KeyChoice& key : keys) {
        const Answer<Block> seen = card.ReadBlock(block, key);
        if (seen.ok()) {
            result.seen = seen.value;
            result.outcome = judge(seen.value, key);
            return result;
        }
        result.read_failure = seen;
        if (!IsRefusal(seen)) {
            break;  // the line: no other key would read it now
        }
    }
    return result;
}

}  // namespace

const char* RightText(Right right) {
    switch (right) {
        case Right::kWrite:
            return "write";
        case Right::kIncrement:
            return "increment";
        case Right::kDecrement:
            return "decrement/transfer/restore";
    }
    return "?";
}

Keys BothKeys(Keys a, Keys b) {
    const bool has_a = KeysInclude(a, false) && KeysInclude(b, false);
    const bool has_b = KeysInclude(a, true) && KeysInclude(b, true);
    return has_a && has_b ? Keys::kAB : has_a ? Keys::kA : has_b ? Keys::kB : Keys::kNever;
}

Keys KeysFor(const AccessCodes& codes, const Need& need) {
    Keys keys = Keys::kNever;
    if (IsTrailer(need.block)) {
        // The access bits where some key may write them, else the keys alone.
        const TrailerRights t = TrailerRightsOf(codes[3]);
        keys = t.access_write != Keys::kNever ? t.access_write
                                              : BothKeys(t.key_a_write, t.key_b_write);
        if (need.right != Right::kWrite) {
            keys = Keys::kNever;  // no value on a trailer
        }
    } else {
        const DataRights d = DataRightsOf(codes[AccessGroup(need.block)]);
        switch (need.right) {
            case Right::kWrite:
                keys = d.write;
                break;
            case Right::kIncrement:
                keys = d.increment;
                break;
            case Right::kDecrement:
                keys = d.decrement;
                break;
        }
    }
    return KeyBReadable(codes[3]) ? WithoutB(keys) : keys;
}

Result KeyFinder::Search(int sector, std::uint8_t type, Sector& known) {
    bool& searched = type == kKeyA ? known.a_searched : known.b_searched;
    std::optional<KeyChoice>& found = type == kKeyA ? known.a : known.b;
    if (searched) {
        return Result{};
    }
    searched = true;
    for (const KeyChoice& candidate : card_->keys()) {
        if (candidate.type != type) {
            continue;
        }
        const Result auth = card_->Authenticate(candidate, TrailerOfSector(sector));
        if (auth.ok()) {
            found = candidate;
            return auth;
        }
        if (!IsRefusal(auth)) {
            return auth;
        }
        if (!known.first_refusal) {
            known.first_refusal = auth;
        }
    }
    return Result{};
}

KeyPick KeyFinder::For(const std::vector<Need>& needs) {
    KeyPick pick;
    const int sector = SectorOfBlock(needs.front().block);
    const int trailer = TrailerOfSector(sector);
    Sector& known = sectors_[sector];
    if (!known.trailer) {
        // The access bits first, through whichever key opens the sector.
        std::optional<Result> read_refusal;
        for (std::uint8_t type : {kKeyA, kKeyB}) {
            if (const Result r = Search(sector, type, known); !r.ok()) {
                pick.failure = r;
                return pick;
            }
            const std::optional<KeyChoice>& opened = type == kKeyA ? known.a : known.b;
            if (!opened) {
                continue;
            }
            const Answer<Block> t = card_->ReadBlock(trailer, *opened);
            if (t.ok()) {
                known.trailer = t.value;
                break;
            }
            if (!IsRefusal(t)) {
                pick.failure = t;
                return pick;
            }
            read_refusal = t;
        }
        if (!known.trailer) {
            if (read_refusal) {
                pick.failure = *read_refusal;
                pick.refusal =
                    "the access bits of sector " + std::to_string(sector) + " could not be read";
            } else {
                if (known.first_refusal) {
                    pick.failure = *known.first_refusal;
                } else {
                    pick.failure.error = Error::kModule;
                    pick.failure.status = status::kAuthFailed;
                }
                pick.refusal = "no key of the list opens sector " + std::to_string(sector);
            }
            return pick;
        }
    }
    pick.trailer = *known.trailer;
    const auto access = std::span<const std::uint8_t, 16>(pick.trailer).subspan<6, 3>();
    pick.codes = DecodeAccess(access);
    if (!pick.codes) {
        pick.refusal = "the access bytes " + HexSpaced(access) + " of sector " +
                       std::to_string(sector) + " are inconsistent";
        return pick;
    }
    Keys allowed = Keys::kAB;
    for (const Need& need : needs) {
        allowed = BothKeys(allowed, KeysFor(*pick.codes, need));
    }
    const std::string bits = "access bytes " + HexSpaced(access);
    if (allowed == Keys::kNever) {
        pick.refusal = "the " + bits + " of sector " + std::to_string(sector) +
                       " let no usable key " + Blocks(needs);
        return pick;
    }
    // The key that opens the sector now first: no authentication more than needed.
    std::vector<std::uint8_t> order;
    if (const auto& now = card_->AuthenticatedKey();
        now && card_->AuthenticatedSector() == sector) {
        order.push_back(now->type);
    }
    for (std::uint8_t type : {kKeyA, kKeyB}) {
        if (std::find(order.begin(), order.end(), type) == order.end()) {
            order.push_back(type);
        }
    }
    std::string wanted;
    for (std::uint8_t type : order) {
        if (!KeysInclude(allowed, type == kKeyB)) {
            continue;
        }
        wanted += (wanted.empty() ? "key " : " or key ") + TypeName(type);
        if (const Result r = Search(sector, type, known); !r.ok()) {
            pick.failure = r;
            return pick;
        }
        const std::optional<KeyChoice>& found = type == kKeyA ? known.a : known.b;
        if (found) {
            pick.key = found;
            return pick;
        }
    }
    pick.refusal = "to " + Blocks(needs) + " the " + bits + " need " + wanted + ", and no " +
                   wanted + " of the list opens sector " + std::to_string(sector);
    return pick;
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kApplied:
            return "applied";
        case Outcome::kNotApplied:
            return "not applied";
        case Outcome::kUnknown:
            return "unknown";
    }
    return "?";
}

std::optional<std::int32_t> ValueOfBlock(std::span<const std::uint8_t, 16> b) {
    for (int i = 0; i < 4; ++i) {
        if (b[4 + i] != static_cast<std::uint8_t>(~b[i]) || b[8 + i] != b[i]) {
            return std::nullopt;
        }
    }
    if (b[14] != b[12] || b[13] != static_cast<std::uint8_t>(~b[12]) || b[15] != b[13]) {
        return std::nullopt;
    }
    const std::uint32_t raw = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                              std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    return static_cast<std::int32_t>(raw);
}

ChangeResult WriteOnce(MifareCard& card, const KeyChoice& key, int block,
                       std::span<const std::uint8_t, 16> data, const Block& before) {
    ChangeResult result;
    result.sent = card.SendOnce(
        block, key,
        [&] { return card.module().WriteBlock(static_cast<std::uint8_t>(block), data); },
        &result.was_sent);
    if (result.sent.ok() || !result.was_sent) {
        result.outcome = result.sent.ok() ? Outcome::kApplied : Outcome::kNotApplied;
        return result;
    }
    Block intended;
    std::copy(data.begin(), data.end(), intended.begin());
    if (!IsTrailer(block)) {
        return ReadBack(card, block, {key}, result, [&](const Block& seen, const KeyChoice&) {
            return seen == intended ? Outcome::kApplied
                   : seen == before ? Outcome::kNotApplied
                                    : Outcome::kUnknown;
        });
    }
    // A trailer: its key of this type may have changed, and it never reads back; which key
    // opens the sector now tells. The access bytes and the user byte read back.
    KeyChoice written = key;
    std::copy_n(data.begin() + (key.type == kKeyB ? 10 : 0), 6, written.key.begin());
    std::vector<KeyChoice> keys{key};
    if (written != key) {
        keys.insert(keys.begin(), written);
    }
    return ReadBack(card, block, keys, result, [&](const Block& seen, const KeyChoice& opened) {
        const bool as_intended = SameRange(seen, intended, 6, 4);
        const bool as_before = SameRange(seen, before, 6, 4);
        if (written == key) {
            return as_intended ? Outcome::kApplied
                   : as_before ? Outcome::kNotApplied
                               : Outcome::kUnknown;
        }
        if (opened == written) {
            return as_intended ? Outcome::kApplied : Outcome::kUnknown;
        }
        return as_before ? Outcome::kNotApplied : Outcome::kUnknown;
    });
}

ChangeResult ValueOnce(MifareCard& card, const KeyChoice& key, std::uint8_t mode, int source,
                       std::int32_t operand, int destination, std::int32_t expected,
                       const Block& destination_before) {
    ChangeResult result;
    result.sent = card.SendOnce(
        source, key,
        [&] {
            return card.module().OperateValue(mode, static_cast<std::uint8_t>(source), operand,
                                              static_cast<std::uint8_t>(destination));
        },
        &result.was_sent);
    if (!result.was_sent) {
        result.outcome = Outcome::kNotApplied;
        return result;
    }
    // Read back after a success too: it shows the value, and that it is the one expected.
    return ReadBack(card, destination, {key}, result, [&](const Block& seen, const KeyChoice&) {
        if (ValueOfBlock(seen) == expected) {
            return Outcome::kApplied;
        }
        return seen == destination_before && !result.sent.ok() ? Outcome::kNotApplied
                                                               : Outcome::kUnknown;
    });
}

ChangeResult SetValueOnce(MifareCard& card, const KeyChoice& key, int block, std::int32_t value,
                          const Block& before) {
    ChangeResult result;
    result.sent = card.SendOnce(
        block, key, [&] { return card.module().SetValue(static_cast<std::uint8_t>(block), value); },
        &result.was_sent);
    if (!result.was_sent) {
        result.outcome = Outcome::kNotApplied;
        return result;
    }
    return ReadBack(card, block, {key}, result, [&](const Block& seen, const KeyChoice&) {
        if (ValueOfBlock(seen) == value) {
            return Outcome::kApplied;
        }
        return seen == before && !result.sent.ok() ? Outcome::kNotApplied : Outcome::kUnknown;
    });
}

}  // namespace varnok::cli
