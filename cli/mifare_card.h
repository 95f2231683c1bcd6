// A Mifare Classic card in the field, reached through the module: activation, authentication
// with a list of candidate keys, and block reads that authenticate the block's sector first.
//
// A real card halts after a failed authentication (or a refused read or write) and answers
// nothing until it is activated again; the emulator only drops the authentication. After every
// such failure the card is therefore activated again before the next command, which works on
// both.
//
// What may be repeated is repeated, a bounded number of times: activation, authentication and
// reads change nothing on the card, so a garbled answer (noise, a wrong BCC, a cut-off or lost
// frame) or a status pair that the line may have made (one the module does not give for a card's
// decision) is followed by the same command again, after waking the card and authenticating its
// sector again where the failure may have halted it. A refusal (wrong key, access denied, no
// card ...) is the card's answer and is never tried again; when several tries fail, the first
// refusal is the one reported, else the first failure. Writes and value operations are sent
// once only (SendOnce): what happened to them after a failure is read back (mifare_change.h).
#ifndef VARNOK_CLI_MIFARE_CARD_H
#define VARNOK_CLI_MIFARE_CARD_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "card_text.h"
#include "key_list.h"
#include "varnok_core.h"
#include "varnok_reader.h"

namespace varnok::cli {

// The Mifare restore command code: the value block is loaded from the source block and,
// through the module's value command, transferred to the destination block unchanged.
inline constexpr std::uint8_t kRestore = 0xC2;

struct KeyChoice {
    std::uint8_t type;  // kKeyA (0x60) or kKeyB (0x61)
    Key key;
    bool operator==(const KeyChoice&) const = default;
};
// "key A FF FF FF FF FF FF".
std::string KeyChoiceText(const KeyChoice& choice);

// How often a command that may be repeated is sent at most before its failure is reported.
inline constexpr int kTries = 4;

// A failure that sending the same command again may mend: the line garbled or lost the answer,
// the module got a garbled command, or the card lost its activation or authentication on the
// way. False for a success and for the card's or module's own decisions.
bool MayRetry(const Result& result);
// A status pair that the card or module decided (a wrong key, access denied, no card ...).
bool IsRefusal(const Result& result);

class MifareCard {
public:
    // `keys`: the candidates, tried in order.
    MifareCard(Module& module, std::vector<KeyChoice> keys);

    // Activates the card in the field (no search); fails with the module's result, or with
    // kModule and status::kNotMifare when the card is no Mifare Classic card.
    Result Activate();
    const CardDescription& card() const { return card_; }
    // Blocks of the card: by SAK, or `forced` when given.
    int Blocks(int forced = 0) const;

    // Wakes the card again; fails when the card went away or another took its place.
    Result Reactivate();

    // Authenticates `block`'s sector with one key (waking the card first when an earlier
    // failure may have halted it). Not authenticated after a failure; `IsRefusal` tells a
    // wrong key from a line that gave up.
    Result Authenticate(const KeyChoice& key, int block);
    // The sector authenticated now and the key that did it, if any.
    std::optional<int> AuthenticatedSector() const { return sector_; }
    const std::optional<KeyChoice>& AuthenticatedKey() const { return key_; }

    // A block or value read in the sector that `key` authenticates (the sector authenticated
    // with it first when it is not authenticated now, e.g. after a garbled answer).
    Answer<Block> ReadBlock(int block, const KeyChoice& key);
    Answer<std::int32_t> ReadValue(int block, const KeyChoice& key);

    // A read of `block` with whichever candidate may read it: the key that authenticated it
    // last, then each candidate in turn; a refused read moves on to the next key too (the
    // access bits may grant it to the other key). The first refusal is the result when no key
    // reads it; `used` tells which key did.
    Answer<Block> ReadWithAnyKey(int block, KeyChoice* used = nullptr);
    Answer<std::int32_t> ReadValueWithAnyKey(int block, KeyChoice* used = nullptr);

    // Sends `command`, which changes `block`, exactly once, with `block`'s sector authenticated
    // by `key`: authenticated first when it is not (that may be tried again; a failure there
    // is the result, with `sent` false). The command's result as it came; after a failure the
    // card counts as halted.
    Result SendOnce(int block, const KeyChoice& key, const std::function<Result()>& command,
                    bool* sent);

    const std::vector<KeyChoice>& keys() const { return keys_; }
    Module& module() { return *module_; }

private:
    // Runs `command` (which needs `block`'s sector authenticated by `key`) up to kTries times.
    template <typename T>
    Answer<T> Repeatable(int block, const KeyChoice& key,
                         const std::function<Answer<T>()>& command);
    template <typename T>
    Answer<T> WithAnyKey(int block, const std::function<Answer<T>(const KeyChoice&)>& read,
                         KeyChoice* used);
    // The failure of a command: the card may have halted, the sector is no longer open.
    void Lost();
    // Wakes the card when a failure may have halted it.
    Result Awake();

    Module* module_;
    std::vector<KeyChoice> keys_;
    CardDescription card_;
    std::array<std::uint8_t, 4> auth_uid_{};
    std::optional<int> sector_;
    std::optional<KeyChoice> key_;        // the key of `sector_`
    std::optional<KeyChoice> last_good_;  // the key that opened a sector last (cards share keys)
    bool halted_ = false;
};

}  // namespace varnok::cli

#endif
