// Changes to a Mifare Classic card, each sent once: block writes, value sets and the value
// operations (increment, decrement, restore, each with its transfer).
//
// None of them may go twice: a value operation twice moves money twice, and a write that went
// through may have changed the keys the next try would need. So the key is found before the
// change, by authentication alone: the sector's access bits (read from its trailer) say which
// key type holds the right, and the first candidate of that type that authenticates is the key.
// The change is then sent once. When its answer is a failure, nobody knows whether the card did
// it: the block is read back and compared with what it held before and what the change would
// leave, and the outcome is told as it is: applied, not applied, or unknown.
#ifndef VARNOK_CLI_MIFARE_CHANGE_H
#define VARNOK_CLI_MIFARE_CHANGE_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mifare_access.h"
#include "mifare_card.h"

namespace varnok::cli {

// A right that a change needs on a block.
enum class Right : std::uint8_t {
    kWrite,      // a data block's write, or a trailer's access bits (keys when they stay)
    kIncrement,  // increment
    kDecrement,  // decrement, restore, and transfer to a destination block
};
const char* RightText(Right right);  // "write", "increment", "decrement/transfer/restore"

struct Need {
    int block;
    Right right;
};

// Which keys the access codes of a sector grant for `need`, with key B taken away where the
// trailer leaves it readable (the card then refuses it for anything). For a trailer, kWrite is
// the right to write the access bits.
Keys KeysFor(const AccessCodes& codes, const Need& need);
// Keys that satisfy both.
Keys BothKeys(Keys a, Keys b);

// The key chosen for a change.
struct KeyPick {
    std::optional<KeyChoice> key;  // nothing: no key may do it (see `failure` and `refusal`)
    Result failure;       // the card's or the line's failure when the access bits could not be read
    std::string refusal;  // why no key of the list may do it, for people
    Block trailer{};      // the sector's trailer as the chosen key reads it
    std::optional<AccessCodes> codes;
};

// Finds keys by authentication alone and remembers, sector by sector, the access bits and the
// keys that opened it.
class KeyFinder {
public:
    explicit KeyFinder(MifareCard& card) : card_(&card) {}

    // A key that may do every one of `needs` (blocks of one sector).
    KeyPick For(const std::vector<Need>& needs);
    // Forgets what is known of `sector` (after its trailer was written).
    void Forget(int sector) { sectors_.erase(sector); }

private:
    struct Sector {
        std::optional<KeyChoice> a, b;
        bool a_searched = false, b_searched = false;
        std::optional<Result> first_refusal;
        std::optional<Block> trailer;
    };
    // The first candidate of `type` that opens `sector`; a failure of the line ends the search.
    Result Search(int sector, std::uint8_t type, Sector& known);

    MifareCard* card_;
    std::map<int, Sector> sectors_;
};

enum class Outcome : std::uint8_t { kApplied, kNotApplied, kUnknown };
const char* OutcomeName(Outcome outcome);  // "applied", "not applied", "unknown"

// What a change came to.
struct ChangeResult {
    Result sent;            // the change's own answer (ok: the module said done)
    bool was_sent = false;  // false: it failed before (the authentication), nothing changed
    Outcome outcome = Outcome::kUnknown;
    std::optional<Block> seen;  // the block as read back (after a failure, or to show it)
    Result read_failure;        // why it could not be read back, when it could not
};

// Sends the write of `data` to `block` once with `key`; `before` is the block as it read before
// (for a trailer, as `key` reads it). After a failed answer the block is read back and judged.
ChangeResult WriteOnce(MifareCard& card, const KeyChoice& key, int block,
                       std::span<const std::uint8_t, 16> data, const Block& before);

// A value operation sent once: `mode` kIncrement, kDecrement or kRestore on `source` with
// `operand`, transferred to `destination`; `value_before` the source's value, `destination_before`
// the destination block as it read before. `expected` is the value the destination should hold.
ChangeResult ValueOnce(MifareCard& card, const KeyChoice& key, std::uint8_t mode, int source,
                       std::int32_t operand, int destination, std::int32_t expected,
                       const Block& destination_before);

// SetValue sent once: `block` should then hold the value block of `value`.
ChangeResult SetValueOnce(MifareCard& card, const KeyChoice& key, int block, std::int32_t value,
                          const Block& before);

// A value block's value: value, its inverse, the value again; the address, its inverse, the
// address, its inverse. Nothing when the block is no value block.
std::optional<std::int32_t> ValueOfBlock(std::span<const std::uint8_t, 16> block);

}  // namespace varnok::cli

#endif
