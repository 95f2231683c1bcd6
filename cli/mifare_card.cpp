#include "mifare_card.h"

#include <algorithm>

#include "mifare_access.h"

namespace varnok::cli {

namespace {

// The line garbled or lost the answer; the module may well have done the command.
bool Garbled(const Result& result) {
    switch (result.error) {
        case Error::kNoAnswer:
        case Error::kCutOff:
        case Error::kNoise:
        case Error::kBadFrame:
        case Error::kBadBcc:
        case Error::kMalformed:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string KeyChoiceText(const KeyChoice& choice) {
    return std::string(choice.type == kKeyB ? "key B " : "key A ") + HexSpaced(choice.key);
}

MifareCard::MifareCard(Module& module, std::vector<KeyChoice> keys)
    : module_(&module), keys_(std::move(keys)) {}

Result MifareCard::Activate() {
    authenticated_sector_ = -1;
    authenticated_key_.reset();
    const Answer<CardAnswer> answer = module_->Activate(0);
    if (!answer.ok()) {
        return answer;
    }
    card_ = DescribeCard(answer.value.type, answer.value.Uid(), answer.value.Extra());
    if (!card_.IsMifare() || card_.uid.size() < 4) {
        Result refused;
        refused.error = Error::kModule;
        refused.status = reader::status::kNotMifare;
        return refused;
    }
    std::copy_n(card_.uid.begin(), 4, auth_uid_.begin());
    return answer;
}

int MifareCard::Blocks(int forced) const {
    return forced != 0 ? forced : card_.mifare_blocks;
}

Result MifareCard::Reactivate() {
    const Bytes uid = card_.uid;
    const Result result = Activate();
    if (result.ok() && card_.uid != uid) {
        Result changed;
        changed.error = Error::kModule;
        changed.status = reader::status::kNoCard;  // the card that was there is gone
        return changed;
    }
    return result;
}

Answer<Block> MifareCard::ReadBlock(int block) {
    Answer<Block> answer = module_->ReadBlock(static_cast<std::uint8_t>(block));
    if (Garbled(answer)) {
        answer = module_->ReadBlock(static_cast<std::uint8_t>(block));
    }
    return answer;
}

Result MifareCard::WriteBlock(int block, std::span<const std::uint8_t, 16> data) {
    Result result = module_->WriteBlock(static_cast<std::uint8_t>(block), data);
    if (Garbled(result)) {
        result = module_->WriteBlock(static_cast<std::uint8_t>(block), data);
    }
    return result;
}

Result MifareCard::Authenticate(const KeyChoice& key, int block) {
    Result result =
        module_->Authenticate(key.type, auth_uid_, key.key, static_cast<std::uint8_t>(block));
    if (Garbled(result)) {
        // Authenticating again is harmless whether or not the first one went through.
        result =
            module_->Authenticate(key.type, auth_uid_, key.key, static_cast<std::uint8_t>(block));
    }
    if (result.ok()) {
        authenticated_sector_ = SectorOfBlock(block);
        authenticated_key_ = key;
        return result;
    }
    authenticated_sector_ = -1;
    authenticated_key_.reset();
    if (result.error == Error::kModule) {
        const Result again = Reactivate();
        if (!again.ok()) {
            return again;
        }
    }
    return result;
}

Result MifareCard::WithSector(int block, const std::function<Result()>& operation,
                              KeyChoice* used) {
    const int sector = SectorOfBlock(block);
    std::optional<KeyChoice> tried_first;
    if (authenticated_sector_ == sector && authenticated_key_) {
        tried_first = authenticated_key_;
        const Result result = operation();
        if (result.ok() || result.error != Error::kModule) {
            if (result.ok() && used != nullptr) {
                *used = *authenticated_key_;
            }
            return result;
        }
        authenticated_sector_ = -1;
        const Result again = Reactivate();
        if (!again.ok()) {
            return again;
        }
    }
    Result last;
    last.error = Error::kModule;
    last.status = reader::status::kAuthFailed;
    bool operation_refused = false;
    // The key that served the last sector first: cards tend to share keys.
    std::vector<KeyChoice> order;
    if (authenticated_key_) {
        order.push_back(*authenticated_key_);
    }
    for (const KeyChoice& k : keys_) {
        if (std::find(order.begin(), order.end(), k) == order.end()) {
            order.push_back(k);
        }
    }
    for (const KeyChoice& key : order) {
        if (tried_first && key == *tried_first) {
            continue;
        }
        const Result auth = Authenticate(key, block);
        if (!auth.ok()) {
            if (auth.error != Error::kModule) {
                return auth;
            }
            if (!operation_refused) {
                last = auth;
            }
            continue;
        }
        const Result result = operation();
        if (result.ok()) {
            if (used != nullptr) {
                *used = key;
            }
            return result;
        }
        if (result.error != Error::kModule) {
            return result;
        }
        last = result;
        operation_refused = true;
        authenticated_sector_ = -1;
        const Result again = Reactivate();
        if (!again.ok()) {
            return again;
        }
    }
    return last;
}

}  // namespace varnok::cli
