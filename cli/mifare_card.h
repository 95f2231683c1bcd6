// A Mifare Classic card in the field, reached through the module: activation, authentication
// with a list of candidate keys, and block operations that authenticate the block's sector first.
//
// A real card halts after a failed authentication (or a refused read or write) and answers
// nothing until it is activated again; the emulator only drops the authentication. After every
// such failure the card is therefore activated again before the next try, which works on both.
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

struct KeyChoice {
    std::uint8_t type;  // kKeyA (0x60) or kKeyB (0x61)
    Key key;
    bool operator==(const KeyChoice&) const = default;
};
std::string KeyChoiceText(const KeyChoice& choice);  // "key A FF FF FF FF FF FF"

class MifareCard {
public:
    // `keys`: the candidates, tried in order.
    MifareCard(Module& module, std::vector<KeyChoice> keys);

    // Activates the card in the field (no search); fails with the module's result, or with
    // kModule and reader::status::kNotMifare when the card is no Mifare Classic card.
    Result Activate();
    const CardDescription& card() const { return card_; }
    // Blocks of the card: by SAK, or `forced` when given.
    int Blocks(int forced = 0) const;

    // Authenticates `block`'s sector with one key. A refusal (the module's status) re-activates
    // the card, so the next try starts on a card that answers. `refused` tells the two apart.
    Result Authenticate(const KeyChoice& key, int block);

    // Runs `operation` on `block` with its sector authenticated: first by the key that
    // authenticated it last, then by each candidate in turn, until the operation succeeds. A
    // refusal of the operation moves on to the next candidate too (the access bits may grant it
    // to the other key). The result is the operation's last, or the last authentication's when
    // no key authenticated; `used` tells which key worked.
    Result WithSector(int block, const std::function<Result()>& operation,
                      KeyChoice* used = nullptr);

    // Re-activates after a refusal; fails when the card went away or another took its place.
    Result Reactivate();

    // A block read and write that go once more after a garbled answer (noise, a cut-off or a
    // lost frame on the line): both may be repeated without changing the card.
    Answer<Block> ReadBlock(int block);
    Result WriteBlock(int block, std::span<const std::uint8_t, 16> data);

    const std::vector<KeyChoice>& keys() const { return keys_; }
    Module& module() { return *module_; }

private:
    Module* module_;
    std::vector<KeyChoice> keys_;
    CardDescription card_;
    std::array<std::uint8_t, 4> auth_uid_{};
    int authenticated_sector_ = -1;
    std::optional<KeyChoice> authenticated_key_;
};

}  // namespace varnok::cli

#endif
