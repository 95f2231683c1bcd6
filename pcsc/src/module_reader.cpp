#include "module_reader.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "log.h"

namespace varnok::pcsc {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kProbeInterval{220};
// The order of the probes: the field twice as often as each SAM.
constexpr int kProbeOrder[] = {0, 1, 0, 2};
constexpr milliseconds kReopenInterval{500};
constexpr int kFailuresBeforeAbsent = 3;

constexpr std::uint8_t kSlotByte[kSlotCount] = {kContactless, kSam1, kSam2};
const char* const kSlotName[kSlotCount] = {SlotName(kSlotByte[0]), SlotName(kSlotByte[1]),
                                           SlotName(kSlotByte[2])};

constexpr unsigned long kProtocolT0 = 1;
constexpr unsigned long kProtocolT1 = 2;

bool IsModuleStatus(const Result& r, std::uint16_t status) {
    return r.error == Error::kModule && r.status == status;
}

// A failure of the line rather than an answer of the module. A malformed answer came whole from
// the module: the line works, and the call fails as a refusal does.
bool IsLineError(Error e) {
    switch (ClassOf(e)) {
        case ErrorClass::kAnswerLost:
        case ErrorClass::kLineFailure:
        case ErrorClass::kCancelled:
            return true;
        case ErrorClass::kSuccess:
        case ErrorClass::kRefusal:
        case ErrorClass::kMalformed:
        case ErrorClass::kInput:
            break;
    }
    return false;
}

// What the module answered to a command it did not carry out: "status E0 05: bad parameter",
// "status EF 00", or the error of an answer that does not fit.
std::string RefusalText(const Result& r) {
    if (r.error != Error::kModule) {
        return std::string(ErrorText(r.error));
    }
    char pair[16];
    std::snprintf(pair, sizeof pair, "status %02X %02X", r.status >> 8, r.status & 0xFF);
    const std::string_view text = StatusText(r.status);
    return text.empty() ? std::string(pair) : pair + (": " + std::string(text));
}

Outcome CopyAnswer(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> answer,
                   std::size_t* length) {
    if (bytes.size() > answer.size()) {
        return Outcome::kTooLong;
    }
    std::ranges::copy(bytes, answer.begin());
    *length = bytes.size();
    return Outcome::kOk;
}

// Opens the line, finds the module there (at its rate, or the rate looked for) and switches the
// antenna on; null with the reason when no module answers. A short wait at each rate: a reader
// that finds no module is retried every kReopenInterval, and pcscd waits meanwhile.
std::unique_ptr<ModuleLink> OpenModule(const DeviceName& name, std::string* reason,
                                       std::uint32_t* rate) {
    OpenOptions how;
    how.rate = name.rate;
    how.patient = false;
    Deadlines deadlines;
    deadlines.card = name.card_timeout;
    LinkOptions options;
    options.sync_limit = std::max(name.card_timeout, deadlines.command);
    OpenReport report;
    std::unique_ptr<ModuleLink> link =
        ModuleLink::Open(name.path, how, &report, deadlines, options);
    if (!link) {
        *reason = report.reason;
        return nullptr;
    }
    const Result on = link->module().FieldOn();
    if (!on.ok()) {
        *reason = name.path + ": the module at " + std::to_string(report.rate) +
                  " bit/s does not switch its antenna on (" + std::string(ErrorText(on.error)) +
                  ")";
        return nullptr;
    }
    *rate = report.rate;
    return link;
}

// "at 57600 bit/s", "at 115200 bit/s (looked for)".
std::string RateText(const DeviceName& name, std::uint32_t rate) {
    return "at " + std::to_string(rate) + " bit/s" + (name.rate == 0 ? " (looked for)" : "");
}

}  // namespace

std::unique_ptr<Reader> Reader::Open(const DeviceName& name, int index) {
    std::string reason;
    std::uint32_t rate = 0;
    std::unique_ptr<ModuleLink> link = OpenModule(name, &reason, &rate);
    if (link) {
        const Answer<VersionInfo> version = link->module().GetVersion();
        Log(LogLevel::kInfo, "reader %d on %s %s: %.*s", index, name.path.c_str(),
            RateText(name, rate).c_str(),
            static_cast<int>(version.ok() ? version.value.Text().size() : 0),
            version.ok() ? version.value.Text().data() : "");
    } else {
        // The readers are there all the same, their slots empty; the module is looked for again
        // as after a hang-up.
        Log(LogLevel::kError, "reader %d: %s; trying again every %lld ms", index, reason.c_str(),
            static_cast<long long>(kReopenInterval.count()));
    }
    return std::unique_ptr<Reader>(new Reader(name, index, std::move(link), reason));
}

Reader::Reader(const DeviceName& name, int index, std::unique_ptr<ModuleLink> link,
               std::string last_failure)
    : device_(name), index_(index), link_(std::move(link)), last_failure_(std::move(last_failure)) {
    if (!link_) {
        next_reopen_ = Clock::now() + kReopenInterval;
    }
    monitor_ = std::thread([this] { Monitor(); });
}

Reader::~Reader() {
    {
        std::lock_guard lock(state_mutex_);
        stopping_ = true;
    }
    state_changed_.notify_all();
    monitor_.join();
}

// ---- Slots as pcscd sees them -------------------------------------------------------------------

void Reader::OpenSlot(int slot) {
    {
        std::lock_guard lock(state_mutex_);
        Slot& s = slots_[slot];
        s = Slot{};
        s.open = true;
    }
    std::lock_guard line(line_mutex_);
    Probe(slot);
}

bool Reader::CloseSlot(int slot) {
    std::lock_guard line(line_mutex_);
    if (link_ && slot != kFieldSlot && IsPowered(slot)) {
        link_->module().PowerOff(kSlotByte[slot]);
    }
    std::lock_guard lock(state_mutex_);
    slots_[slot] = Slot{};
    return std::ranges::none_of(slots_, [](const Slot& s) { return s.open; });
}

bool Reader::Present(int slot) {
    std::lock_guard lock(state_mutex_);
    Slot& s = slots_[slot];
    if (s.absent_once) {
        s.absent_once = false;
        if (s.present) {
            s.changed = true;  // pcscd asks again at once and sees the new card
            state_changed_.notify_all();
        }
        return false;
    }
    s.changed = false;  // pcscd sees the state as it is now
    return s.present;
}

void Reader::WaitForChange(int slot, milliseconds timeout) {
    std::unique_lock lock(state_mutex_);
    Slot& s = slots_[slot];
    state_changed_.wait_for(lock, timeout, [&] { return s.changed || s.wake || stopping_; });
    s.changed = false;
    s.wake = false;
}

void Reader::StopWaiting(int slot) {
    {
        std::lock_guard lock(state_mutex_);
        slots_[slot].wake = true;
    }
    state_changed_.notify_all();
}

void Reader::SetPresent(int slot, bool present) {
    std::lock_guard lock(state_mutex_);
    Slot& s = slots_[slot];
    if (s.present == present) {
        return;
    }
    Log(LogLevel::kDebug, "reader %d %s: card %s", index_, kSlotName[slot],
        present ? "present" : "absent");
    if (!present) {
        s.absent_once = true;
        s.powered = false;
        s.atr_length = 0;
    }
    s.present = present;
    s.changed = true;
    state_changed_.notify_all();
}

void Reader::ReportSwap(int slot) {
    std::lock_guard lock(state_mutex_);
    Slot& s = slots_[slot];
    Log(LogLevel::kDebug, "reader %d %s: another card", index_, kSlotName[slot]);
    s.absent_once = true;
    s.powered = false;
    s.atr_length = 0;
    s.changed = true;
    state_changed_.notify_all();
}

void Reader::SetPowered(int slot, bool powered, std::span<const std::uint8_t> atr,
                        std::uint8_t protocol) {
    std::lock_guard lock(state_mutex_);
    Slot& s = slots_[slot];
    s.powered = powered;
    s.protocol = protocol;
    s.atr_length = std::min(atr.size(), kMaxAtr);
    std::copy_n(atr.begin(), s.atr_length, s.atr.begin());
}

bool Reader::IsPowered(int slot) {
    std::lock_guard lock(state_mutex_);
    return slots_[slot].powered;
}

bool Reader::IsOpen(int slot) {
    std::lock_guard lock(state_mutex_);
    return slots_[slot].open;
}

std::size_t Reader::CachedAtr(int slot, std::span<std::uint8_t, kMaxAtr> atr) {
    std::lock_guard lock(state_mutex_);
    const Slot& s = slots_[slot];
    std::copy_n(s.atr.begin(), s.atr_length, atr.begin());
    return s.atr_length;
}

// ---- The monitor --------------------------------------------------------------------------------

void Reader::Monitor() {
    Clock::time_point next = Clock::now();
    for (std::size_t step = 0;; ++step) {
        next += kProbeInterval;
        {
            std::unique_lock lock(state_mutex_);
            if (state_changed_.wait_until(lock, next, [&] { return stopping_; })) {
                return;
            }
        }
        const Clock::time_point now = Clock::now();
        if (now > next + kProbeInterval) {
            next = now;  // a long command held the line: no burst of probes to catch up
        }
        std::unique_lock line(line_mutex_);
        if (!link_) {
            if (now >= next_reopen_) {
                line.unlock();
                TryReopen();
            }
            continue;
        }
        Probe(kProbeOrder[step % std::size(kProbeOrder)]);
    }
}

void Reader::Probe(int slot) {
    if (!link_ || !IsOpen(slot)) {
        return;
    }
    if (slot == kFieldSlot) {
        ProbeField();
    } else {
        ProbeSam(slot);
    }
}

void Reader::ProbeField() {
    Module& module = link_->module();
    if (!field_activated_) {
        const Answer<CardAnswer> card = module.Activate(0);
        if (card.ok()) {
            Succeeded();
            field_card_ = reader::DescribeCard(card.value);
            field_activated_ = true;
            SetPresent(kFieldSlot, true);
        } else if (card.error == Error::kModule) {
            Succeeded();
            if (card.status == status::kFieldOff) {
                module.FieldOn();  // only a module that restarted without it gets here
            }
            SetPresent(kFieldSlot, false);
        } else if (IsLineError(card.error)) {
            LineFailed(card.error);
        }
        return;
    }
    // The card stays activated: ask the module something it refuses without the card.
    const Result r = field_card_.TakesApdus() ? Result(module.ReadBlock(0))
                                              : Result(module.Transmit(kContactless, {}));
    if (IsLineError(r.error)) {
        LineFailed(r.error);
        return;
    }
    Succeeded();
    if (r.error == Error::kModule && status::FieldCardGone(r.status)) {
        field_activated_ = false;
        SetPresent(kFieldSlot, false);
    }
}

void Reader::ProbeSam(int slot) {
    if (IsPowered(slot)) {
        return;
    }
    const Result r = link_->module().Transmit(kSlotByte[slot], {});
    if (IsLineError(r.error)) {
        LineFailed(r.error);
        return;
    }
    Succeeded();
    SetPresent(slot, !IsModuleStatus(r, status::kNoSam));
}

void Reader::LineFailed(Error error) {
    if (ClassOf(error) == ErrorClass::kLineFailure) {
        // A line out of step waited as long as a stray answer may take; the module is looked
        // for again from scratch, with short waits, while pcscd goes on.
        Log(LogLevel::kError, "reader %d: line %s %s (%s); reopening", index_, device_.path.c_str(),
            error == Error::kOutOfStep ? "out of step" : "lost",
            std::string(ErrorText(error)).c_str());
        link_.reset();
        next_reopen_ = Clock::now() + kReopenInterval;
    } else if (++failures_ < kFailuresBeforeAbsent) {
        return;
    } else if (failures_ == kFailuresBeforeAbsent) {
        Log(LogLevel::kError, "reader %d: the module on %s does not answer (%s)", index_,
            device_.path.c_str(), std::string(ErrorText(error)).c_str());
    }
    field_activated_ = false;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        SetPresent(slot, false);
    }
}

void Reader::TryReopen() {
    // Without the line's lock: looking for the module takes up to a second or so, and pcscd's
    // calls meanwhile find the line down at once. Only this thread sets link_.
    std::string reason;
    std::uint32_t rate = 0;
    std::unique_ptr<ModuleLink> link = OpenModule(device_, &reason, &rate);
    std::lock_guard line(line_mutex_);
    next_reopen_ = Clock::now() + kReopenInterval;
    if (!link) {
        // Every failure says why; a new reason also where pcscd logs errors only.
        Log(reason != last_failure_ ? LogLevel::kError : LogLevel::kDebug,
            "reader %d: reopening failed: %s", index_, reason.c_str());
        last_failure_ = reason;
        return;
    }
    Log(LogLevel::kInfo, "reader %d: line %s open again %s", index_, device_.path.c_str(),
        RateText(device_, rate).c_str());
    last_failure_.clear();
    link_ = std::move(link);
    failures_ = 0;
    field_activated_ = false;
}

// ---- Cards --------------------------------------------------------------------------------------

Outcome Reader::PowerUp(int slot, std::span<std::uint8_t, kMaxAtr> atr, std::size_t* length) {
    *length = 0;
    std::lock_guard line(line_mutex_);
    if (!link_) {
        return Outcome::kLineDown;
    }
    Module& module = link_->module();
    if (slot == kFieldSlot) {
        // Every power-up is a new activation: a reset of the card, whatever it was doing.
        const Answer<CardAnswer> card = module.Activate(0);
        if (!card.ok()) {
            if (IsLineError(card.error)) {
                LineFailed(card.error);
                return Outcome::kLineDown;
            }
            Log(LogLevel::kInfo, "reader %d %s: no power-up: %s", index_, kSlotName[slot],
                RefusalText(card).c_str());
            field_activated_ = false;
            SetPresent(kFieldSlot, false);
            return Outcome::kPowerFailed;
        }
        Succeeded();
        const reader::ContactlessCard described = reader::DescribeCard(card.value);
        const bool swapped = field_activated_ && !reader::SameCard(described, field_card_);
        field_card_ = described;
        field_activated_ = true;
        if (swapped) {
            ReportSwap(kFieldSlot);
            return Outcome::kPowerFailed;
        }
        SetPresent(kFieldSlot, true);
        SetPowered(kFieldSlot, true, field_card_.Atr());
        std::ranges::copy(field_card_.Atr(), atr.begin());
        *length = field_card_.Atr().size();
        return Outcome::kOk;
    }
    const Answer<PowerOnAnswer> on = module.PowerOn(kSlotByte[slot]);
    if (!on.ok()) {
        if (IsLineError(on.error)) {
            LineFailed(on.error);
            return Outcome::kLineDown;
        }
        Succeeded();
        Log(LogLevel::kInfo, "reader %d %s: no power-up: %s", index_, kSlotName[slot],
            RefusalText(on).c_str());
        if (IsModuleStatus(on, status::kNoSam)) {
            SetPresent(slot, false);
        }
        return Outcome::kPowerFailed;
    }
    Succeeded();
    const std::span<const std::uint8_t> card_atr = on.value.Atr();
    if (card_atr.empty() || card_atr.size() > kMaxAtr) {
        Log(LogLevel::kError, "reader %d %s: an answer to reset of %zu bytes", index_,
            kSlotName[slot], card_atr.size());
        return Outcome::kPowerFailed;
    }
    SetPresent(slot, true);
    SetPowered(slot, true, card_atr, on.value.Protocol() == 0 ? 0 : 1);
    std::ranges::copy(card_atr, atr.begin());
    *length = card_atr.size();
    return Outcome::kOk;
}

Outcome Reader::PowerDown(int slot) {
    std::lock_guard line(line_mutex_);
    SetPowered(slot, false);
    // The field card keeps its activation, so that the probes stay quiet; the next power-up
    // activates it anew.
    if (slot == kFieldSlot || !link_) {
        return Outcome::kOk;
    }
    const Result r = link_->module().PowerOff(kSlotByte[slot]);
    if (IsLineError(r.error)) {
        LineFailed(r.error);
        return Outcome::kLineDown;
    }
    return Outcome::kOk;
}

Outcome Reader::SetProtocol(int slot, unsigned long mask) {
    std::lock_guard lock(state_mutex_);
    const Slot& s = slots_[slot];
    if (!s.present) {
        return Outcome::kNoCard;
    }
    if (slot == kFieldSlot) {
        return (mask & (kProtocolT0 | kProtocolT1)) != 0 ? Outcome::kOk : Outcome::kNotOffered;
    }
    return (mask & (s.protocol == 0 ? kProtocolT0 : kProtocolT1)) != 0 ? Outcome::kOk
                                                                       : Outcome::kNotOffered;
}

Outcome Reader::Transmit(int slot, std::span<const std::uint8_t> command,
                         std::span<std::uint8_t> answer, std::size_t* length) {
    *length = 0;
    std::lock_guard line(line_mutex_);
    if (!link_) {
        return Outcome::kLineDown;
    }
    if (slot == kFieldSlot) {
        return TransmitField(command, answer, length);
    }
    if (!IsPowered(slot)) {
        return Outcome::kNoCard;
    }
    Result refusal;
    if (const auto done = SendApdu(kSlotByte[slot], command, answer, length, &refusal)) {
        return *done;
    }
    if (IsModuleStatus(refusal, status::kNoSam)) {
        SetPresent(slot, false);
        return Outcome::kNoCard;
    }
    if (IsModuleStatus(refusal, status::kSamNotPowered)) {
        // The module lost the card's power (it restarted): the card is there, but reset. pcscd
        // is told of a removal and a new card, powers it up again and a new connect works.
        ReportSwap(slot);
        return Outcome::kCardReset;
    }
    Log(LogLevel::kInfo, "reader %d %s: APDU refused: %s", index_, kSlotName[slot],
        RefusalText(refusal).c_str());
    return Outcome::kRefused;
}

std::optional<Outcome> Reader::SendApdu(std::uint8_t module_slot,
                                        std::span<const std::uint8_t> command,
                                        std::span<std::uint8_t> answer, std::size_t* length,
                                        Result* refusal) {
    const Answer<ApduAnswer> r = link_->module().Transmit(module_slot, command);
    if (IsLineError(r.error)) {
        LineFailed(r.error);
        return Outcome::kLineDown;
    }
    Succeeded();
    if (r.ok()) {
        return CopyAnswer(r.value.Bytes(), answer, length);
    }
    if (r.error == Error::kArgument) {
        return Outcome::kBadArgument;
    }
    *refusal = r;
    return std::nullopt;
}

Outcome Reader::TransmitField(std::span<const std::uint8_t> command, std::span<std::uint8_t> answer,
                              std::size_t* length) {
    if (!field_activated_ || !IsPowered(kFieldSlot)) {
        return Outcome::kNoCard;
    }
    if (!command.empty() && command[0] == 0xFF) {
        reader::ModuleMifare mifare(link_->module());
        std::array<std::uint8_t, reader::kPseudoAnswerSize> reply{};
        const reader::PseudoApduResult r =
            reader::RunPseudoApdu(command, field_card_, keys_, mifare, reply);
        switch (r.kind) {
            case reader::PseudoApduResult::Kind::kAnswered:
                Succeeded();
                return CopyAnswer(std::span(reply).first(r.length), answer, length);
            case reader::PseudoApduResult::Kind::kCardGone:
                Succeeded();
                field_activated_ = false;
                SetPresent(kFieldSlot, false);
                return Outcome::kNoCard;
            case reader::PseudoApduResult::Kind::kLineFailure:
                LineFailed(r.module.error);
                return Outcome::kLineDown;
        }
    }
    if (!field_card_.TakesApdus()) {
        // A storage card has no APDUs of its own: only the reader's class FF.
        static constexpr std::uint8_t kClassNotSupported[] = {0x6E, 0x00};
        return CopyAnswer(kClassNotSupported, answer, length);
    }
    Result refusal;
    if (const auto done = SendApdu(kContactless, command, answer, length, &refusal)) {
        return *done;
    }
    if (refusal.error == Error::kModule && status::FieldCardGone(refusal.status)) {
        field_activated_ = false;
        SetPresent(kFieldSlot, false);
        return Outcome::kNoCard;
    }
    Log(LogLevel::kInfo, "reader %d %s: APDU refused: %s", index_, kSlotName[kFieldSlot],
        RefusalText(refusal).c_str());
    return Outcome::kRefused;
}

}  // namespace varnok::pcsc
