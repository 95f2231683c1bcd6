// The module: command frames in, answer frames out, on a clock that the caller supplies.
//
// Everything that happens is an event at a time: a byte fully received, a card entering the
// field, a search running out, the line rate switching after a VARNOK_SETBDR answer. Advance(now)
// runs the events due up to `now` in time order; answers go into a queue of bytes, each with the
// time it is due on the line, which Transmit hands out.
//
// Faults are worked out when a command is handled (random ones drawn first, fixed ones on top)
// and applied when its answer is built, which for a card search may be much later.
#include <algorithm>
#include <deque>
#include <random>
#include <utility>

#include "apdu_responder.h"
#include "commands.h"
#include "frame.h"
#include "mifare_classic.h"
#include "random_faults.h"
#include "varnok_sim.h"

namespace varnok::sim {

namespace {

// Past this many records the oldest one is dropped, so a long run does not grow without end.
constexpr std::size_t kFrameRecordLimit = 1000;
constexpr std::size_t kRandomFaultRecordLimit = 1000;
// A search time of FF FF sets no deadline, so the longest timed search is 65534 ms.
constexpr std::uint16_t kSearchForever = 0xFFFF;

// The 16 bytes ahead of the version text in the GetDvcInfo answer: the device id.
constexpr std::uint8_t kDeviceId[16] = {'V', 'N', 'K', '-', 'S', 'I', 'M', '-',
                                        '0', '0', '0', '0', '0', '0', '0', '1'};

// The first data byte of kAuthKey; any other value is answered with kBadParameter.
constexpr std::uint8_t kAuthKeyA = 0x60;
constexpr std::uint8_t kAuthKeyB = 0x61;
// The first data byte of kOperValue, checked in MifareCommand before the card is looked at.
constexpr std::uint8_t kIncrement = 0xC1;
constexpr std::uint8_t kDecrement = 0xC0;
constexpr std::uint8_t kRestore = 0xC2;  // the value as it is, for the transfer
constexpr std::uint8_t kSlotSam1 = 0x10;
constexpr std::uint8_t kSlotSam2 = 0x11;
// Means the card in the field and is understood by SendApdu alone. Slot() does not know it, so the
// power commands answer it with kBadParameter.
constexpr std::uint8_t kSlotField = 0xFF;

// The time from the start of a byte's first bit to the end of its stop bit: 10 bits.
Duration ByteTimes(std::int64_t count, std::uint32_t rate) {
    // Ten bits per byte at `rate` bits a second, in nanoseconds: one byte at 115200 takes 86805.
    // The division comes last, so several bytes lose less to rounding: three give 260416, not 3 *
    // 86805 = 260415. `rate` must not be zero.
    return Duration(count * 10'000'000'000LL / rate);
}

bool IsMifare(CardKind kind) {
    return kind == CardKind::kMifareClassic1K || kind == CardKind::kMifareClassic2K ||
           kind == CardKind::kMifareClassic4K;
}

std::int32_t LittleEndian32(std::span<const std::uint8_t> b) {
    // Each byte is widened to unsigned before its shift, so a high top byte does not run into the
    // sign bit of an int. FE FF FF FF gives -2.
    return static_cast<std::int32_t>(std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) |
                                     (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24));
}

// What the faults do to one answer.
struct Effects {
    bool silent = false;
    Duration late{};
    // Bytes of the answer to keep. A number at or above the answer's length cuts nothing, but
    // still counts as a cut where Schedule decides whether a hang-up swallows the answer.
    std::optional<std::size_t> cut;
    // Number of bytes put ahead of the answer.
    std::size_t noise = 0;
    bool bad_bcc = false;
    std::optional<std::uint16_t> status;
    bool undone = false;  // the status comes in place of the command's work
    bool hang_up = false;

    // Drawn at random: the kinds (a bit per Fault::Kind), the draw that places a random cut
    // once the answer's length is known, the state the random noise bytes start from, and the
    // command they hit (for the record).
    std::uint8_t random = 0;
    std::optional<std::uint64_t> random_cut;
    std::optional<std::uint8_t> noise_start;
    std::uint64_t command = 0;
    std::vector<std::uint8_t> frame;
};

// One bit per kind in a byte, which has room for the values 0 to 7.
constexpr std::uint8_t Bit(Fault::Kind kind) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
}

// Overwrites what an earlier fault of the same kind set and leaves the other kinds alone, so the
// last call wins. TakeEffects relies on this for its order.
void Apply(Effects& e, const Fault& f) {
    switch (f.kind) {
        case Fault::Kind::kNoAnswer:
            e.silent = true;
            break;
        case Fault::Kind::kLateAnswer:
            e.late = std::chrono::milliseconds(f.amount);
            break;
        case Fault::Kind::kCutOff:
            e.cut = f.amount;
            // A fixed cut drops the random one, which Schedule would otherwise prefer.
            e.random_cut.reset();
            break;
        case Fault::Kind::kNoise:
            e.noise = f.amount;
            // Without a start of its own the noise goes on from noise_seed, as fixed noise should.
            e.noise_start.reset();
            break;
        case Fault::Kind::kWrongBcc:
            e.bad_bcc = true;
            break;
        case Fault::Kind::kErrorStatus:
            e.status = f.status;
            // Only a fixed fault can carry this flag; a status drawn at random leaves the
            // command's work done.
            e.undone = f.undone;
            break;
        case Fault::Kind::kHangUp:
            e.hang_up = true;
            break;
    }
}

// Noise bytes: a full-period generator over a byte that skips STX, so that noise never looks
// like the start of a frame.
void FillNoise(std::span<std::uint8_t> out, std::uint8_t& state) {
    for (std::uint8_t& byte : out) {
        do {
            // From 0x00 the bytes run 0x29, 0xDA and so on. No value follows itself in a full
            // period, so the loop runs at most twice per byte. The state is left at the last byte,
            // and the next call carries on from there.
            state = static_cast<std::uint8_t>(state * 73 + 41);
        } while (state == kStx);
        byte = state;
    }
}

// An answer ready to be queued.
struct Reply {
    std::vector<std::uint8_t> frame;
    // Time from the command, or from the card's arrival for a search, until the answer is ready to
    // start.
    Duration delay{};
    // Set when the line rate has to change once this answer is out.
    std::optional<std::uint32_t> new_rate;
};

struct CardInField {
    // `card` is declared before `mifare` and so is built first, and the address of its memory is
    // valid here. Keep that order.
    explicit CardInField(ContactlessCard c) : card(std::move(c)), mifare(&card.memory) {}
    ContactlessCard card;
    bool activated = false;
    MifareClassic mifare;  // points into card.memory: CardInField is never moved
    // Filled on activation for cards that are not Mifare; without it SendApdu answers kNotIsoDep.
    std::optional<ApduResponder> responder;
};

// A powered slot has both a card and a responder. Power-on sets the flag and the responder
// together, and power-off, a card change and a restart clear both; SendApdu uses the responder
// after testing `powered` alone.
struct SamSlot {
    std::optional<SamCard> card;
    bool powered = false;
    std::optional<ApduResponder> responder;
};

std::vector<std::uint8_t> SamFileContent(std::uint8_t slot) {
    return {0x56, 0x4B, 0x53, 0x41, 0x4D, 0x00, 0x00, slot};  // "VKSAM" 00 00 slot
}

std::vector<std::uint8_t> CardFileContent(const std::vector<std::uint8_t>& uid) {
    // Comes to 8 bytes for any UID: 1A2B3C4D is filled up to 1A 2B 3C 4D 00 00 00 00, and a longer
    // UID is cut.
    std::vector<std::uint8_t> content(8, 0);
    std::copy_n(uid.begin(), std::min<std::size_t>(uid.size(), 8), content.begin());
    return content;
}

}  // namespace

// Everything the module remembers. Received bytes wait in `rx`, the assembler joins them into
// frames, HandleFrame turns a frame into a Reply, and Schedule puts its bytes into `tx`. Engine
// methods that are given a time call Advance before they change anything, so events due earlier
// still see the old state.
struct Engine::State {
    explicit State(EngineOptions o) : options(std::move(o)) {}

    EngineOptions options;
    // The module's current rate. module.line_rate repeats it for callers, so both have to be
    // written together.
    std::uint32_t line_rate = 0;
    bool pacing = true;
    Duration processing{};
    Duration power_on{};
    std::string version_text;

    // Line, inbound: bytes with the time each is fully received.
    struct RxByte {
        Time at;
        std::uint8_t byte;
    };
    std::deque<RxByte> rx;
    // End of the last byte queued inbound; the next byte cannot start before it. Time::min()
    // stands for an idle line.
    Time rx_free = Time::min();
    FrameAssembler assembler;

    // Line, outbound.
    struct TxItem {
        Time at;
        std::uint8_t byte;
        // Kept per byte because Transmit advances the clock first: a rate switch may already have
        // run when the bytes sent ahead of it are handed out.
        std::uint32_t rate;
        // Marks the point in the queue where the line closes; such an item carries no byte.
        bool hang_up;
    };
    std::deque<TxItem> tx;
    Time tx_free = Time::min();
    std::optional<std::pair<Time, std::uint32_t>> rate_switch;

    ModuleState module;
    std::unique_ptr<CardInField> field;
    // At most one card is on its way; a later PlaceCardAfter replaces it.
    std::optional<std::pair<Time, ContactlessCard>> arrival;
    SamSlot sams[2];

    struct Search {
        // Empty for a search that waits until a card comes or another command ends it.
        std::optional<Time> deadline;
        // Kept from the time of the command, because its one-shot faults were used up then.
        Effects effects;
    };
    std::optional<Search> search;

    std::vector<Fault> once;
    std::vector<Fault> persistent;
    std::vector<ReceivedFrame> received;
    // Running state of the fixed noise. A restart does not reset it, so later noise continues the
    // sequence.
    std::uint8_t noise_seed = 0x11;

    RandomFaults random;
    std::mt19937_64 random_source;  // drawn by DrawFaults
    std::vector<RandomFaultRecord> random_log;

    void PowerUp();
    void Advance(Time now);
    void HandleFrame(std::vector<std::uint8_t> frame, Time at);
    std::optional<Reply> Dispatch(const std::vector<std::uint8_t>& frame, Time at,
                                  const Effects& effects);
    // An answer with `status` and `data`, ready after the processing time.
    Reply Answer(Status status, std::span<const std::uint8_t> data = {}) const;
    // Why a command for an activated card in the field cannot run now, or kOk.
    Status ActivatedCardStatus() const;
    Reply MifareCommand(std::uint16_t command, std::span<const std::uint8_t> data);
    Reply SendApdu(std::span<const std::uint8_t> data);
    Reply Activate();
    void Schedule(std::vector<std::uint8_t> frame, Time ready, const Effects& effects,
                  std::optional<std::uint32_t> new_rate = std::nullopt);
    void CardEntered(Time at);
    bool Place(ContactlessCard card);
    Effects TakeEffects(const std::vector<std::uint8_t>& frame);
    void DrawRandomFaults(Effects& e, const std::vector<std::uint8_t>& frame);
    void RecordRandomFaults(const Effects& e, std::optional<std::size_t> cut);
    SamSlot* Slot(std::uint8_t slot);
    void DropLine();
};

// Puts the module in its start state. Cards stay in the field and the slots, and a coming arrival,
// the faults and the random settings stay too.
void Engine::State::PowerUp() {
    line_rate = options.line_rate;
    ModuleState fresh;
    fresh.line_rate = line_rate;
    // These counters run on across a restart; the other fields go back to their defaults.
    fresh.commands = module.commands;
    fresh.random_faults = module.random_faults;
    fresh.random_fault_commands = module.random_fault_commands;
    module = fresh;
    for (SamSlot& slot : sams) {
        slot.powered = false;
        slot.responder.reset();
    }
    if (field) {
        // The card had its power interrupted, so it needs a new kActivate and, if Mifare, a new
        // authentication.
        field->activated = false;
        field->mifare.Deauthenticate();
        field->responder.reset();
    }
    // A switch left pending would later replace the start rate.
    rate_switch.reset();
    DropLine();
}

// Forgets what is on the line in both directions, with any half-received frame. The search goes
// too, or its answer would turn up on the next connection. Cards, slots and the rate are left
// alone.
void Engine::State::DropLine() {
    rx.clear();
    tx.clear();
    rx_free = Time::min();
    // Otherwise the next answer would wait for the end of bytes that are no longer queued.
    tx_free = Time::min();
    assembler.Reset();
    search.reset();
}

// Collects the faults for one command: random ones, then persistent ones, then one-shot ones. For
// the same kind the later group wins, while different kinds add up.
Effects Engine::State::TakeEffects(const std::vector<std::uint8_t>& frame) {
    Effects e;
    DrawRandomFaults(e, frame);
    // Type and code come after the start byte and the two length bytes; 02 4A there makes 0x024A.
    const auto command = static_cast<std::uint16_t>(frame[3] << 8 | frame[4]);
    // A fault without a command hits whichever command comes next.
    auto hits = [&](const Fault& f) { return !f.command || *f.command == command; };
    for (const Fault& f : persistent) {
        if (hits(f)) {
            Apply(e, f);
        }
    }
    for (const Fault& f : once) {
        if (hits(f)) {
            Apply(e, f);
        }
    }
    // A one-shot fault for another command waits for it.
    std::erase_if(once, hits);
    return e;
}

void Engine::State::DrawRandomFaults(Effects& e, const std::vector<std::uint8_t>& frame) {
    if (!random.Active()) {
        return;
    }
    // Runs once for each command handled while random faults are active, including those that get
    // no fault. The same seed and the same commands therefore give the same faults.
    const RandomDraw draw = DrawFaults(random, random_source);
    if (draw.kinds == 0) {
        return;
    }
    e.random = draw.kinds;
    // HandleFrame has already counted this command, so the number includes it.
    e.command = module.commands;
    e.frame = frame;
    e.silent = draw.Has(Fault::Kind::kNoAnswer);
    if (draw.Has(Fault::Kind::kLateAnswer)) {
        e.late = draw.late;
    }
    if (draw.Has(Fault::Kind::kCutOff)) {
        // Just the raw draw; Schedule makes a length of it when the answer's size is known.
        e.random_cut = draw.cut;
    }
    if (draw.Has(Fault::Kind::kNoise)) {
        e.noise = draw.noise;
        e.noise_start = draw.noise_start;
    }
    e.bad_bcc = draw.Has(Fault::Kind::kWrongBcc);
    if (draw.Has(Fault::Kind::kErrorStatus)) {
        // `undone` stays false, so the command does its work and only its answer is replaced.
        e.status = random.status;
    }
    e.hang_up = draw.Has(Fault::Kind::kHangUp);
}

// Called by Schedule, so a search ended by a newer command is neither logged nor counted. The
// amounts are those in effect, after fixed faults of the same kind have overwritten the drawn
// ones.
void Engine::State::RecordRandomFaults(const Effects& e, std::optional<std::size_t> cut) {
    RandomFaultRecord record;
    record.command = e.command;
    record.frame = e.frame;
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        const auto kind = static_cast<Fault::Kind>(k);
        // Skips kinds that came from fixed faults alone.
        if ((e.random & Bit(kind)) == 0) {
            continue;
        }
        ++module.random_faults[k];
        Fault fault;
        fault.kind = kind;
        switch (kind) {
            case Fault::Kind::kLateAnswer:
                fault.amount = static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(e.late).count());
                break;
            case Fault::Kind::kCutOff:
                fault.amount = static_cast<std::uint32_t>(cut.value_or(0));
                break;
            case Fault::Kind::kNoise:
                fault.amount = static_cast<std::uint32_t>(e.noise);
                break;
            case Fault::Kind::kErrorStatus:
                fault.status = e.status.value_or(fault.status);
                break;
            default:
                break;
        }
        record.faults.push_back(fault);
    }
    ++module.random_fault_commands;
    random_log.push_back(std::move(record));
    // Only the log is cut back; the counters in `module` keep the full totals.
    if (random_log.size() > kRandomFaultRecordLimit) {
        random_log.erase(random_log.begin());
    }
}

// Gives null for any byte that is not a SAM slot, so callers must test the result before using it.
SamSlot* Engine::State::Slot(std::uint8_t slot) {
    if (slot == kSlotSam1) {
        return &sams[0];
    }
    if (slot == kSlotSam2) {
        return &sams[1];
    }
    return nullptr;
}

// Runs one event per round, the earliest one due, and then looks again, since handling it may have
// created another that is due as well. Bytes to send are not events here; Transmit takes them.
void Engine::State::Advance(Time now) {
    for (;;) {
        enum class Event { kNone, kRateSwitch, kArrival, kByte, kDeadline } event = Event::kNone;
        Time at = Time::max();
        auto consider = [&](Time t, Event e) {
            // With equal times the event considered first wins: rate switch, arrival, byte,
            // deadline. A card arriving at 1500 ms is therefore found by a search that ends at
            // 1500 ms.
            if (t <= now && t < at) {
                at = t;
                event = e;
            }
        };
        if (rate_switch) {
            consider(rate_switch->first, Event::kRateSwitch);
        }
        if (arrival) {
            consider(arrival->first, Event::kArrival);
        }
        if (!rx.empty()) {
            consider(rx.front().at, Event::kByte);
        }
        if (search && search->deadline) {
            consider(*search->deadline, Event::kDeadline);
        }
        switch (event) {
            case Event::kNone:
                return;
            case Event::kRateSwitch:
                line_rate = rate_switch->second;
                module.line_rate = line_rate;
                rate_switch.reset();
                break;
            case Event::kArrival: {
                ContactlessCard card = std::move(arrival->second);
                arrival.reset();
                // The result is not needed, as PlaceCardAfter has already checked the card. Its
                // memory is filled by then and is kept.
                Place(std::move(card));
                // Uses the time of the event, not `now`, so the answer's timing does not depend on
                // how often the caller advances the clock.
                CardEntered(at);
                break;
            }
            case Event::kByte: {
                // Copied because pop_front ends the life of the element.
                const RxByte b = rx.front();
                rx.pop_front();
                if (auto frame = assembler.Push(b.byte, b.at)) {
                    HandleFrame(std::move(*frame), b.at);
                }
                break;
            }
            case Event::kDeadline: {
                const Effects effects = search->effects;
                search.reset();
                // Ready at the deadline itself, with no processing time added.
                Schedule(AnswerFrame(Status::kNoCard), at, effects);
                break;
            }
        }
    }
}

// Takes a complete frame whose checksum has not been tested yet, so damaged frames are counted,
// recorded and use up faults too.
void Engine::State::HandleFrame(std::vector<std::uint8_t> frame, Time at) {
    // Must come before TakeEffects, which stores this count as the command's number.
    ++module.commands;
    received.push_back({at, frame});
    if (received.size() > kFrameRecordLimit) {
        received.erase(received.begin());
    }
    search.reset();  // a new command ends a running search, which then never answers
    const Effects effects = TakeEffects(frame);
    // A module that refuses on its own does nothing; its status replaces the answer (Schedule).
    std::optional<Reply> reply =
        effects.undone ? std::optional<Reply>(Answer(Status::kOk)) : Dispatch(frame, at, effects);
    // No reply means that a search has started; it holds its own copy of the effects and is
    // answered from Advance.
    if (reply) {
        Schedule(std::move(reply->frame), at + reply->delay, effects, reply->new_rate);
    }
}

Reply Engine::State::Answer(Status status, std::span<const std::uint8_t> data) const {
    return Reply{AnswerFrame(status, data), processing, std::nullopt};
}

// The order decides the answer: a card lying in a switched-off field gives kFieldOff. After kOk
// the caller may use `field` without testing it.
Status Engine::State::ActivatedCardStatus() const {
    if (!module.field_on) {
        return Status::kFieldOff;
    }
    if (!field) {
        return Status::kNoCard;
    }
    if (!field->activated) {
        return Status::kNotActivated;
    }
    return Status::kOk;
}

std::optional<Reply> Engine::State::Dispatch(const std::vector<std::uint8_t>& frame, Time at,
                                             const Effects& effects) {
    // The length covers type, code and data. With length 3 the body is frame[3] to frame[5], the
    // BCC is frame[6] and ETX is frame[7].
    const std::size_t length = (std::size_t{frame[1]} << 8) | frame[2];
    const std::span<const std::uint8_t> body(frame.data() + 3, length);
    // Checked before ETX, so a frame wrong in both gets kFrameBcc.
    if (Bcc(body) != frame[3 + length]) {
        return Answer(Status::kFrameBcc);
    }
    if (frame[4 + length] != kEtx) {
        return Answer(Status::kFrameEtx);
    }
    const auto command = static_cast<std::uint16_t>((body[0] << 8) | body[1]);
    const std::span<const std::uint8_t> data = body.subspan(2);
    auto wants = [&](std::size_t n) { return data.size() == n; };

    switch (command) {
        case kSetBaud: {
            if (!wants(1)) {
                return Answer(Status::kWrongLength);
            }
            // The parameter is an index into the rate table, not a rate.
            if (data[0] >= kLineRates.size()) {
                return Answer(Status::kBadParameter);
            }
            Reply reply = Answer(Status::kOk);
            reply.new_rate = kLineRates[data[0]];  // after this answer, at the old rate
            return reply;
        }
        case kGetDeviceInfo: {
            if (!wants(0)) {
                return Answer(Status::kWrongLength);
            }
            std::vector<std::uint8_t> info(std::begin(kDeviceId), std::end(kDeviceId));
            // One length byte is enough because the constructor cuts the version text to 255 bytes
            // and SetVersionText refuses more.
            info.push_back(static_cast<std::uint8_t>(version_text.size()));
            info.insert(info.end(), version_text.begin(), version_text.end());
            return Answer(Status::kOk, info);
        }
        case kSetBeep:
            if (!wants(3)) {
                return Answer(Status::kWrongLength);
            }
            // High byte first: 01 F4 makes 500.
            module.beep_time = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
            module.beep_count = data[2];
            ++module.beeps;
            return Answer(Status::kOk);
        case kSetLed:
            if (!wants(1)) {
                return Answer(Status::kWrongLength);
            }
            module.leds = data[0];
            return Answer(Status::kOk);
        case kRfOpen:
            if (!wants(0)) {
                return Answer(Status::kWrongLength);
            }
            module.field_on = true;
            return Answer(Status::kOk);
        case kRfOff:
            if (!wants(0)) {
                return Answer(Status::kWrongLength);
            }
            module.field_on = false;
            if (field) {  // the card loses power
                field->activated = false;
                field->mifare.Deauthenticate();
                field->responder.reset();
            }
            return Answer(Status::kOk);
        case kSlotPowerOn: {
            if (!wants(3)) {
                return Answer(Status::kWrongLength);
            }
            SamSlot* slot = Slot(data[2]);  // the two option bytes are not used
            if (slot == nullptr) {
                return Answer(Status::kBadParameter);
            }
            if (!slot->card) {
                return Answer(Status::kNoSamCard);
            }
            slot->powered = true;
            // Built anew on each power-on, so nothing of an earlier session with the card remains.
            slot->responder.emplace(!slot->card->t1, SamFileContent(data[2]));
            // The answer starts with the protocol, 0 for T=0 and 1 for T=1, followed by the ATR.
            std::vector<std::uint8_t> out{static_cast<std::uint8_t>(slot->card->t1 ? 1 : 0)};
            out.insert(out.end(), slot->card->atr.begin(), slot->card->atr.end());
            Reply reply = Answer(Status::kOk, out);
            // Only a successful power-on takes this time; the refusals above keep the ordinary
            // processing time.
            reply.delay = power_on;
            return reply;
        }
        case kSlotPowerOff: {
            if (!wants(1)) {
                return Answer(Status::kWrongLength);
            }
            SamSlot* slot = Slot(data[0]);
            if (slot == nullptr) {
                return Answer(Status::kBadParameter);
            }
            slot->powered = false;  // an empty or unpowered slot is simply off
            slot->responder.reset();
            return Answer(Status::kOk);
        }
        case kActivate: {
            if (!wants(2)) {
                return Answer(Status::kWrongLength);
            }
            // High byte first, in milliseconds: 05 DC is 1500.
            const auto search_ms = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
            if (!module.field_on) {
                return Answer(Status::kFieldOff);
            }
            // A card already there is answered at once whatever the search time, even if it was
            // activated before.
            if (field) {
                return Activate();
            }
            if (search_ms == 0) {
                return Answer(Status::kNoCard);
            }
            search = Search{};
            if (search_ms != kSearchForever) {
                // Counted from the end of the command's last byte; the processing time plays no
                // part.
                search->deadline = at + std::chrono::milliseconds(search_ms);
            }
            search->effects = effects;
            return std::nullopt;  // answered when a card comes, or at the deadline
        }
        case kSendApdu:
            // At least the slot byte is needed, which SendApdu reads without a test of its own.
            if (data.empty()) {
                return Answer(Status::kWrongLength);
            }
            return SendApdu(data);
        case kAuthKey:
        case kReadBlock:
        case kWriteBlock:
        case kSetValue:
        case kReadValue:
        case kOperValue:
            return MifareCommand(command, data);
        default:
            return Answer(Status::kUnknownCommand);
    }
}

// Needs a card in `field`. Activating again starts over: authentication is lost and the responder
// is replaced.
Reply Engine::State::Activate() {
    field->activated = true;
    field->mifare.Deauthenticate();
    field->responder.reset();
    const ContactlessCard& card = field->card;
    if (!IsMifare(card.kind)) {
        field->responder.emplace(false, CardFileContent(card.uid));
    }
    // Type code, UID length, UID, then the length and bytes of `extra` if there are some. UID
    // 1A2B3C4D without extra gives the type, 04, 1A 2B 3C 4D. Prepare keeps both lengths within a
    // byte.
    std::vector<std::uint8_t> out{card.type_code, static_cast<std::uint8_t>(card.uid.size())};
    out.insert(out.end(), card.uid.begin(), card.uid.end());
    if (!card.extra.empty()) {
        out.push_back(static_cast<std::uint8_t>(card.extra.size()));
        out.insert(out.end(), card.extra.begin(), card.extra.end());
    }
    return Answer(Status::kOk, out);
}

Reply Engine::State::SendApdu(std::span<const std::uint8_t> data) {
    const std::uint8_t slot_byte = data[0];
    const std::span<const std::uint8_t> apdu = data.subspan(1);
    // The first byte chooses the target and the rest is the APDU. The field is handled apart
    // because its card needs activation, where a SAM needs power.
    if (slot_byte == kSlotField) {
        if (const Status ready = ActivatedCardStatus(); ready != Status::kOk) {
            return Answer(ready);
        }
        if (!field->responder) {
            return Answer(Status::kNotIsoDep);
        }
        return Answer(Status::kOk, field->responder->Process(apdu));
    }
    SamSlot* slot = Slot(slot_byte);
    if (slot == nullptr) {
        return Answer(Status::kBadParameter);
    }
    if (!slot->card) {
        return Answer(Status::kNoSamCard);
    }
    if (!slot->powered) {
        return Answer(Status::kSlotNotPowered);
    }
    return Answer(Status::kOk, slot->responder->Process(apdu));
}

// Checks length, then parameter, then card state, then card kind. A malformed command thus gets
// the same status whether or not a card is present.
Reply Engine::State::MifareCommand(std::uint16_t command, std::span<const std::uint8_t> data) {
    std::size_t want = 0;
    switch (command) {
        case kAuthKey:
            // Key type, 4 bytes of UID, 6 bytes of key and the block, which comes last in
            // data[11].
            want = 12;
            break;
        case kWriteBlock:
            // The block number and its 16 bytes.
            want = 17;
            break;
        case kSetValue:
            want = 5;
            break;
        case kOperValue:
            // Operation, block, 4 bytes of value and the last block number handed to Operate.
            want = 7;
            break;
        default:
            want = 1;  // read block, read value
            break;
    }
    if (data.size() != want) {
        return Answer(Status::kWrongLength);
    }
    if ((command == kAuthKey && data[0] != kAuthKeyA && data[0] != kAuthKeyB) ||
        (command == kOperValue && data[0] != kIncrement && data[0] != kDecrement &&
         data[0] != kRestore)) {
        return Answer(Status::kBadParameter);
    }
    if (const Status ready = ActivatedCardStatus(); ready != Status::kOk) {
        return Answer(ready);
    }
    if (!IsMifare(field->card.kind)) {
        return Answer(Status::kNotMifare);
    }
    MifareClassic& card = field->mifare;
    switch (command) {
        case kAuthKey:
            return Answer(card.Authenticate(data[0] == kAuthKeyB, data.subspan(1, 4),
                                            field->card.uid, data[11], data.subspan(5, 6)));
        case kReadBlock: {
            Block block{};
            const Status s = card.Read(data[0], &block);
            // The block goes out only after a successful read; a refusal carries the status alone.
            return s == Status::kOk ? Answer(s, block) : Answer(s);
        }
        case kWriteBlock:
            return Answer(card.Write(data[0], data.subspan(1, 16)));
        case kSetValue:
            return Answer(card.SetValue(data[0], LittleEndian32(data.subspan(1, 4))));
        case kReadValue: {
            std::int32_t value = 0;
            const Status s = card.ReadValue(data[0], &value);
            if (s != Status::kOk) {
                return Answer(s);
            }
            // Made unsigned for the shifts. Low byte first, the reverse of LittleEndian32: -2 goes
            // out as FE FF FF FF.
            const auto raw = static_cast<std::uint32_t>(value);
            const std::uint8_t out[4] = {
                static_cast<std::uint8_t>(raw), static_cast<std::uint8_t>(raw >> 8),
                static_cast<std::uint8_t>(raw >> 16), static_cast<std::uint8_t>(raw >> 24)};
            return Answer(s, out);
        }
        default: {  // kOperValue
            using Operation = MifareClassic::ValueOperation;
            // The parameter check above let three values through, so the last alternative can only
            // be kRestore.
            const Operation operation = data[0] == kIncrement   ? Operation::kIncrement
                                        : data[0] == kDecrement ? Operation::kDecrement
                                                                : Operation::kRestore;
            return Answer(
                card.Operate(operation, data[1], LittleEndian32(data.subspan(2, 4)), data[6]));
        }
    }
}

// Applies the faults in a fixed order: status, BCC, cut, noise, then silence. Each step works on
// the result of the one before, so moving one changes what goes out on the line.
void Engine::State::Schedule(std::vector<std::uint8_t> frame, Time ready, const Effects& effects,
                             std::optional<std::uint32_t> new_rate) {
    // The replacement carries no data, whatever the command had produced.
    if (effects.status) {
        frame = AnswerFrame(*effects.status, {});
    }
    if (effects.bad_bcc) {
        // The BCC is the last byte but one, before ETX. Flipping all its bits makes it differ for
        // any value; this has to happen before the cut moves the end.
        frame[frame.size() - 2] ^= 0xFF;
    }
    std::optional<std::size_t> cut = effects.cut;
    if (effects.random_cut) {
        cut = RandomCut(*effects.random_cut, frame.size());  // an answer is 7 bytes or more
    }
    // A cut as long as the answer or longer leaves it whole.
    if (cut && *cut < frame.size()) {
        frame.resize(*cut);
    }
    if (effects.noise > 0) {
        std::vector<std::uint8_t> noise(effects.noise);
        if (effects.noise_start) {
            // Random noise starts from its own draw, so that its bytes repeat with the seed.
            std::uint8_t state = *effects.noise_start;
            FillNoise(noise, state);
        } else {
            FillNoise(noise, noise_seed);
        }
        // Added after the cut, so noise does not count towards it: cut 3 with noise 2 sends 5
        // bytes.
        frame.insert(frame.begin(), noise.begin(), noise.end());
    }
    // Comes before the frame may be cleared, so silent answers are recorded as well.
    if (effects.random != 0) {
        RecordRandomFaults(effects, cut);
    }
    if (effects.silent || (effects.hang_up && !cut)) {
        frame.clear();  // a hang-up stands in for the answer, unless part of it goes out first
    }
    ready += effects.late;
    // An answer waits until the one before it has left the line.
    const Time start = std::max(ready, tx_free);
    Time end = start;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Worked out from the start for each byte, so rounding does not add up. At 9600 the third
        // byte ends 3125000 ns after the start. Without pacing all bytes are due at once.
        end = pacing ? start + ByteTimes(static_cast<std::int64_t>(i) + 1, line_rate) : start;
        tx.push_back({end, frame[i], line_rate, false});
    }
    tx_free = end;
    if (effects.hang_up) {
        // Queued behind the bytes that are still to go out, so a cut answer is sent before the
        // line closes.
        tx.push_back({end, 0, line_rate, true});
    }
    if (new_rate) {
        // Takes effect when the last byte ends. It is set even if a fault silenced or replaced the
        // answer.
        rate_switch = {end, *new_rate};
    }
}

void Engine::State::CardEntered(Time at) {
    // Without a running search the card simply lies in the field until kActivate comes.
    if (!search || !field || !module.field_on) {
        return;
    }
    const Effects effects = search->effects;
    search.reset();
    Reply reply = Activate();
    Schedule(std::move(reply.frame), at + reply.delay, effects);
}

namespace {

// Checks a card and gives a Mifare card without memory its factory memory. False: the module
// cannot hold this card (nothing is changed).
bool Prepare(ContactlessCard& card) {
    // UID and `extra` have one length byte each, hence 255. The 5 other bytes of the body are the
    // status pair, the type code and these two lengths.
    if (card.uid.empty() || card.uid.size() > 255 || card.extra.size() > 255 ||
        card.uid.size() + card.extra.size() > kMaxBodyLength - 5) {
        return false;  // the activation answer would not fit a frame
    }
    if (!IsMifare(card.kind)) {
        // Other kinds have no block memory here, so a card that brings some is refused.
        return card.memory.empty();
    }
    const bool k1 = card.kind == CardKind::kMifareClassic1K;
    const bool k2 = card.kind == CardKind::kMifareClassic2K;
    const std::size_t size = k1 ? 1024 : k2 ? 2048 : 4096;
    if ((card.uid.size() != 4 && card.uid.size() != 7) ||
        (!card.memory.empty() && card.memory.size() != size)) {
        return false;
    }
    if (card.memory.empty()) {
        // The factory memory takes SAK and ATQA from `extra` where given, so that it agrees with
        // what activation reports: 00 04 08 gives ATQA 0x0004 and SAK 0x08. Otherwise the kind
        // decides.
        const std::uint8_t sak = card.extra.size() >= 3 ? card.extra[2]
                                 : k1                   ? 0x08
                                 : k2                   ? 0x19
                                                        : 0x18;
        const std::uint16_t atqa =
            card.extra.size() >= 2
                ? static_cast<std::uint16_t>((card.extra[0] << 8) | card.extra[1])
                : (k1 || k2 ? 0x0004 : 0x0002);
        // The size is passed in blocks of 16 bytes, 64 for a 1K card. Memory that came with the
        // card is left as it is.
        card.memory = FactoryMemory(static_cast<int>(size / 16), card.uid, sak, atqa);
    }
    return true;
}

}  // namespace

// Replaces the card in the field, and the new one starts without activation. A refused card leaves
// the old one there. A running search is not answered here; that takes a call of CardEntered.
bool Engine::State::Place(ContactlessCard card) {
    if (!Prepare(card)) {
        return false;
    }
    field = std::make_unique<CardInField>(std::move(card));
    return true;
}

// ---- Engine -----------------------------------------------------------------------------------

Engine::Engine(EngineOptions options) : state_(std::make_unique<State>(std::move(options))) {
    State& s = *state_;
    s.pacing = s.options.pacing;
    s.processing = s.options.processing_time;
    s.power_on = s.options.power_on_time;
    // Cut to fit the length byte of the GetDvcInfo answer, where SetVersionText would refuse.
    s.version_text = s.options.version_text.substr(0, 255);
    if (s.options.field_card) {
        s.Place(*s.options.field_card);
    }
    s.sams[0].card = s.options.sam1;
    s.sams[1].card = s.options.sam2;
    // Settings that fail the check are dropped, which leaves random faults at their default.
    SetRandomFaults(s.options.random_faults);
    s.PowerUp();
}

// Defaulted here and not in the class, because State is a complete type only from this point on.
Engine::~Engine() = default;
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;

void Engine::Receive(std::span<const std::uint8_t> bytes, Time at, std::uint32_t host_rate) {
    State& s = *state_;
    // Brings the line rate up to date before it is compared with the host's.
    s.Advance(at);
    for (std::uint8_t byte : bytes) {
        // A host rate of 0 turns the comparison off. Lost bytes are counted but take up no time on
        // the line.
        if (host_rate != 0 && host_rate != s.line_rate) {
            ++s.module.lost_bytes;  // framing errors at the module's rate
            continue;
        }
        // Each byte starts when the one before has ended: two bytes handed over together at 115200
        // are received 86805 and 173610 ns later.
        const Time received = s.pacing ? std::max(at, s.rx_free) + ByteTimes(1, s.line_rate) : at;
        s.rx_free = received;
        s.rx.push_back({received, byte});
    }
    // Without pacing the new bytes are due right now, and this call handles them.
    s.Advance(at);
}

LineOutput Engine::Transmit(Time now, std::uint32_t host_rate) {
    State& s = *state_;
    s.Advance(now);
    LineOutput out;
    while (!s.tx.empty() && s.tx.front().at <= now) {
        const State::TxItem item = s.tx.front();
        s.tx.pop_front();
        if (item.hang_up) {
            out.hang_up = true;
            // Empties the queue, so nothing behind the hang-up is sent; `item` was copied for that
            // reason.
            s.DropLine();
            break;
        }
        // Compared with the rate the byte was sent at, which may no longer be the module's rate.
        if (host_rate != 0 && host_rate != item.rate) {
            ++s.module.lost_bytes;
            continue;
        }
        out.bytes.push_back(item.byte);
    }
    return out;
}

// Tells the caller when to come back. It looks at the four sources of Advance and the output
// queue, so a new kind of event has to be added in both places. Empty when nothing is pending.
std::optional<Time> Engine::NextDue() const {
    const State& s = *state_;
    std::optional<Time> next;
    auto consider = [&](Time t) {
        if (!next || t < *next) {
            next = t;
        }
    };
    if (!s.tx.empty()) {
        consider(s.tx.front().at);
    }
    if (!s.rx.empty()) {
        consider(s.rx.front().at);
    }
    if (s.arrival) {
        consider(s.arrival->first);
    }
    if (s.search && s.search->deadline) {
        consider(*s.search->deadline);
    }
    if (s.rate_switch) {
        consider(s.rate_switch->first);
    }
    return next;
}

bool Engine::PlaceCard(ContactlessCard card, Time now) {
    State& s = *state_;
    s.Advance(now);
    if (!s.Place(std::move(card))) {
        return false;
    }
    // After the check, so a refused card does not cancel an arrival.
    s.arrival.reset();
    s.CardEntered(now);
    return true;
}

std::optional<ContactlessCard> Engine::RemoveCard(Time now) {
    State& s = *state_;
    s.Advance(now);
    // Cancels the arrival even if the field turns out to be empty.
    s.arrival.reset();
    if (!s.field) {
        return std::nullopt;
    }
    // Moved out before the field is cleared, and its memory, with whatever was written to it, goes
    // with it.
    ContactlessCard card = std::move(s.field->card);
    s.field.reset();
    return card;
}

bool Engine::PlaceCardAfter(Duration delay, ContactlessCard card, Time now) {
    State& s = *state_;
    s.Advance(now);
    // Checked now, so that a bad card is refused here and not lost silently at its arrival.
    if (!Prepare(card)) {
        return false;
    }
    // The card in the field stays there until then.
    s.arrival = {now + delay, std::move(card)};
    return true;
}

std::optional<ContactlessCard> Engine::FieldCard() const {
    if (!state_->field) {
        return std::nullopt;
    }
    return state_->field->card;
}

std::optional<std::array<std::uint8_t, 16>> Engine::ReadBlock(int block) const {
    const State& s = *state_;
    // Reads the memory directly, without activation or authentication. On a 1K card block 63
    // starts at 1008 and is given; block 64 would start at 1024 and is refused.
    if (!s.field || !IsMifare(s.field->card.kind) || block < 0 ||
        static_cast<std::size_t>(block) * 16 >= s.field->card.memory.size()) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> out{};
    std::copy_n(s.field->card.memory.begin() + block * 16, 16, out.begin());
    return out;
}

bool Engine::SetSam(std::uint8_t slot, std::optional<SamCard> card) {
    SamSlot* target = state_->Slot(slot);
    // Taking a card out skips the ATR check; an inserted card needs an ATR of 1 to 93 bytes.
    if (target == nullptr || (card && (card->atr.empty() || card->atr.size() > 93))) {
        return false;
    }
    target->card = std::move(card);
    // Any change of card leaves the slot off until the next kSlotPowerOn.
    target->powered = false;
    target->responder.reset();
    return true;
}

SamState Engine::Sam(std::uint8_t slot) const {
    SamState out;
    const SamSlot* target = state_->Slot(slot);
    // An unknown slot gives the default state, as the return type has no room for an error.
    if (target == nullptr) {
        return out;
    }
    out.present = target->card.has_value();
    out.powered = target->powered;
    // While the slot is off there is no responder, and these two fields keep their defaults.
    if (target->responder) {
        out.selected = target->responder->Selected();
        out.apdus = target->responder->Count();
    }
    return out;
}

void Engine::SetFault(const Fault& fault) {
    std::vector<Fault>& list = fault.persistent ? state_->persistent : state_->once;
    // Replaces a fault of the same kind for the same command in its list, so silent for 0246 and
    // silent for 0247 can both wait. The new fault goes to the end and is applied last.
    std::erase_if(
        list, [&](const Fault& f) { return f.kind == fault.kind && f.command == fault.command; });
    list.push_back(fault);
}

// Random faults are a separate setting and go on.
void Engine::ClearFaults() {
    state_->once.clear();
    state_->persistent.clear();
}

bool Engine::SetRandomFaults(const RandomFaults& faults) {
    if (!CheckRandomFaults(faults)) {
        return false;
    }
    state_->random = faults;
    // Seeding starts the sequence again even if the settings have not changed. The counters and
    // the log are kept.
    state_->random_source.seed(faults.seed);
    return true;
}

RandomFaults Engine::RandomFaultSettings() const {
    return state_->random;
}

const std::vector<RandomFaultRecord>& Engine::RandomFaultLog() const {
    return state_->random_log;
}

bool Engine::SetVersionText(std::string text) {
    if (text.size() > 255) {
        return false;
    }
    state_->version_text = std::move(text);
    return true;
}

// Applies to answers made from now on; those already queued keep their times.
void Engine::SetProcessingTime(Duration processing, Duration power_on) {
    state_->processing = processing;
    state_->power_on = power_on;
}

void Engine::SetPacing(bool on) {
    // Bytes already queued keep the times they were given.
    state_->pacing = on;
}

std::uint32_t Engine::LineRate() const {
    return state_->line_rate;
}

ModuleState Engine::Module() const {
    return state_->module;
}

const std::vector<ReceivedFrame>& Engine::ReceivedFrames() const {
    return state_->received;
}

void Engine::ClearReceivedFrames() {
    state_->received.clear();
}

void Engine::Restart(Time now) {
    // Commands received before the restart are still carried out, although answers not yet handed
    // out are then dropped.
    state_->Advance(now);
    state_->PowerUp();
}

void Engine::LineDropped(Time now) {
    state_->Advance(now);
    // The module itself keeps running: activation, powered slots and the line rate survive the
    // loss of the line.
    state_->DropLine();
}

}  // namespace varnok::sim
