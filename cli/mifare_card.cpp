#include "mifare_card.h"

#include <algorithm>

#include "mifare_access.h"

namespace varnok::cli {

namespace {

// The line garbled or lost the answer, or the module's own answer does not fit (it said 00 00):
// the module may well have done the command.
bool Garbled(const Result& result) {
    const ErrorClass kind = ClassOf(result.error);
    return kind == ErrorClass::kAnswerLost || kind == ErrorClass::kMalformed;
}

}  // namespace

bool IsRefusal(const Result& result) {
    if (result.error != Error::kModule) {
        return false;
    }
    switch (result.status) {
        case status::kUnknownCommand:
        case status::kWrongLength:
        case status::kBadParameter:
        case status::kNoSam:
        case status::kSamNotPowered:
        case status::kNoCard:
        case status::kFieldOff:
        case status::kNotIsoDep:
        case status::kAuthFailed:
        case status::kAccessDenied:
        case status::kNoSuchBlock:
        case status::kNotValueBlock:
        case status::kValueOverflow:
        case status::kUidMismatch:
        case status::kNotMifare:
        case status::kTrailerRefused:
            return true;
        default:
            // E0 01 / E0 02 (the command reached the module garbled), E2 03 / E3 02 (the card
            // lost its activation or authentication on the way), and pairs the module does not
            // give for a decision of its own.
            return false;
    }
}

bool MayRetry(const Result& result) {
    return Garbled(result) || (result.error == Error::kModule && !IsRefusal(result));
}

std::string KeyChoiceText(const KeyChoice& choice) {
    return std::string(choice.type == kKeyB ? "key B " : "key A ") + HexSpaced(choice.key);
}

MifareCard::MifareCard(Module& module, std::vector<KeyChoice> keys)
    : module_(&module), keys_(std::move(keys)) {}

Result MifareCard::Activate() {
    sector_.reset();
    key_.reset();
    Answer<CardAnswer> answer;
    Result first;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        answer = module_->Activate(0);
        if (answer.ok() || !MayRetry(answer)) {
            break;
        }
        if (attempt == 0) {
            first = answer;
        }
    }
    if (!answer.ok()) {
        return MayRetry(answer) ? first : static_cast<Result>(answer);
    }
    halted_ = false;
    card_ = DescribeCard(answer.value.type, answer.value.Uid(), answer.value.Extra());
    if (!card_.IsMifare() || card_.uid.size() < 4) {
        Result refused;
        refused.error = Error::kModule;
        refused.status = status::kNotMifare;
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
        halted_ = true;
        Result changed;
        changed.error = Error::kModule;
        changed.status = status::kNoCard;  // the card that was there is gone
        return changed;
    }
    return result;
}

void MifareCard::Lost() {
    sector_.reset();
    key_.reset();
    halted_ = true;
}

Result MifareCard::Awake() {
    return halted_ ? Reactivate() : Result{};
}

Result MifareCard::Authenticate(const KeyChoice& key, int block) {
    Result first;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        Result result = Awake();
        if (result.ok()) {
            result = module_->Authenticate(key.type, auth_uid_, key.key,
                                           static_cast<std::uint8_t>(block));
        }
        if (result.ok()) {
            sector_ = SectorOfBlock(block);
            key_ = key;
            last_good_ = key;
            return result;
        }
        // A card that refused (or whose answer was lost) may have halted.
        Lost();
        if (!MayRetry(result)) {
            return result;
        }
        if (attempt == 0) {
            first = result;
        }
    }
    return first;
}

template <typename T>
Answer<T> MifareCard::Repeatable(int block, const KeyChoice& key,
                                 const std::function<Answer<T>()>& command) {
    Answer<T> first;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (sector_ != SectorOfBlock(block) || key_ != key) {
            const Result auth = Authenticate(key, block);
            if (!auth.ok()) {
                Answer<T> failed;
                static_cast<Result&>(failed) = auth;
                return failed;
            }
        }
        Answer<T> answer = command();
        if (answer.ok()) {
            return answer;
        }
        // A status pair may come from a card that halted; a garbled answer leaves it as it was.
        if (answer.error == Error::kModule) {
            Lost();
        }
        if (!MayRetry(answer)) {
            return answer;
        }
        if (attempt == 0) {
            first = answer;
        }
    }
    return first;
}

Answer<Block> MifareCard::ReadBlock(int block, const KeyChoice& key) {
    return Repeatable<Block>(block, key,
                             [&] { return module_->ReadBlock(static_cast<std::uint8_t>(block)); });
}

Answer<std::int32_t> MifareCard::ReadValue(int block, const KeyChoice& key) {
    return Repeatable<std::int32_t>(
        block, key, [&] { return module_->ReadValue(static_cast<std::uint8_t>(block)); });
}

template <typename T>
Answer<T> MifareCard::WithAnyKey(int block, const std::function<Answer<T>(const KeyChoice&)>& read,
                                 KeyChoice* used) {
    std::vector<KeyChoice> order;
    if (key_ && sector_ == SectorOfBlock(block)) {
        order.push_back(*key_);
    }
    if (last_good_) {
        order.push_back(*last_good_);
    }
    for (const KeyChoice& k : keys_) {
        order.push_back(k);
    }
    std::vector<KeyChoice> tried;
    std::optional<Result> auth_refusal;
    std::optional<Answer<T>> read_refusal;
    for (const KeyChoice& key : order) {
        if (std::find(tried.begin(), tried.end(), key) != tried.end()) {
            continue;
        }
        tried.push_back(key);
        if (sector_ != SectorOfBlock(block) || key_ != key) {
            const Result auth = Authenticate(key, block);
            if (!auth.ok()) {
                if (!IsRefusal(auth)) {
                    Answer<T> failed;
                    static_cast<Result&>(failed) = auth;
                    return failed;
                }
                if (!auth_refusal) {
                    auth_refusal = auth;
                }
                continue;
            }
        }
        Answer<T> answer = read(key);
        if (answer.ok()) {
            if (used != nullptr) {
                *used = key;
            }
            return answer;
        }
        if (!IsRefusal(answer)) {
            return answer;
        }
        if (!read_refusal) {
            read_refusal = answer;
        }
    }
    // The read's own refusal says more than the keys that did not open the sector.
    if (read_refusal) {
        return *read_refusal;
    }
    Answer<T> failed;
    if (auth_refusal) {
        static_cast<Result&>(failed) = *auth_refusal;
    } else {
        failed.error = Error::kModule;
        failed.status = status::kAuthFailed;
    }
    return failed;
}

Answer<Block> MifareCard::ReadWithAnyKey(int block, KeyChoice* used) {
    return WithAnyKey<Block>(
        block, [&](const KeyChoice& key) { return ReadBlock(block, key); }, used);
}

Answer<std::int32_t> MifareCard::ReadValueWithAnyKey(int block, KeyChoice* used) {
    return WithAnyKey<std::int32_t>(
        block, [&](const KeyChoice& key) { return ReadValue(block, key); }, used);
}

Result MifareCard::SendOnce(int block, const KeyChoice& key, const std::function<Result()>& command,
                            bool* sent) {
    *sent = false;
    if (sector_ != SectorOfBlock(block) || key_ != key) {
        const Result auth = Authenticate(key, block);
        if (!auth.ok()) {
            return auth;
        }
    }
    *sent = true;
    const Result result = command();
    if (!result.ok()) {
        Lost();
    }
    return result;
}

}  // namespace varnok::cli
