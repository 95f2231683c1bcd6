// Random faults: their settings' limits, reading and writing them as the command line and the
// console give them, and the draw of one command's faults.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <utility>

#include "random_faults.h"
#include "text.h"
#include "varnok_sim.h"

namespace varnok::sim {

namespace {

// Turns the text settings of random faults into checked numbers, prints such settings back as
// text, and draws the faults of one command from them. ParseRandomFaults splits the text, fills a
// RandomFaults and ends with CheckRandomFaults, whose limits are also what DrawFaults needs, since
// its range arithmetic has no checks of its own. The names of kinds go through FaultKindName both
// ways, so printed names can be read again. The one state carried from draw to draw is the random
// engine that the caller passes to DrawFaults.
constexpr std::uint32_t kLateLimitMs = 600000;  // as a fixed late fault
constexpr std::uint32_t kNoiseLimit = 1000;     // as a fixed noise fault

// A draw as a number in [0, 1), from its top 53 bits: below p with probability p exactly as far
// as a double can say, so 0 never fires and 1 always does.
double Unit(std::uint64_t draw) {
    // The 53 bits left by the shift fit a double exactly, so nothing rounds up to 1.0; a draw of
    // 2^63 becomes 2^52 * 2^-53 = 0.5.
    return static_cast<double>(draw >> 11) * 0x1.0p-53;
}

// A draw as a number from `low` to `high`; the bias of the modulo is below 2^-40 for the ranges
// used here.
std::uint64_t InRange(std::uint64_t draw, std::uint64_t low, std::uint64_t high) {
    // Both ends are included: draw 17 over 5 to 9 gives 5 + 17 % 5 = 7. `low` must not exceed
    // `high`, or the unsigned difference wraps and may leave a divisor of 0.
    return low + draw % (high - low + 1);
}

// Matches the layout that RandomDraw::Has reads; a kind numbered 8 or more would be lost in the
// cast to 8 bits.
constexpr std::uint8_t Bit(Fault::Kind kind) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
}

// The constant false lets a bool function return the call itself; functions returning an optional
// call it and then return nullopt. A null `error` drops the message.
bool Fail(std::string* error, std::string message) {
    if (error != nullptr) {
        *error = std::move(message);
    }
    return false;
}

bool IsProbability(double p) {
    return p >= 0 && p <= 1;  // false for NaN as well
}

std::optional<double> ParseProbability(std::string_view text) {
    double p = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), p);
    // from_chars stops at the first character it cannot use, so "0.5x" succeeds with `end` one
    // short of the text's end. It also reads "nan" and "inf", which the range check turns away.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !IsProbability(p)) {
        return std::nullopt;
    }
    return p;
}

std::optional<Fault::Kind> KindOf(std::string_view name) {
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        const auto kind = static_cast<Fault::Kind>(k);
        if (FaultKindName(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

// Used in messages only; KindOf does not consult it, so a new kind has to be added here by hand.
const char kKindList[] = "silent, late, cut, noise, bcc, status, hangup";

// Items separated by commas, empty ones included ("a,,b" has three).
std::vector<std::string_view> Items(std::string_view text) {
    std::vector<std::string_view> items;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a comma the count is npos, which takes the rest of the text. The views point
        // into the caller's text and must not outlive it.
        items.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) {
            return items;
        }
        // After a trailing comma the text is empty and the next round adds one more empty item:
        // "a," gives "a" and "".
        text.remove_prefix(comma + 1);
    }
}

// A whole number from `low` to `high` for the field `what`; false with the reason otherwise.
bool ParseField(const std::string& text, const char* what, std::uint32_t low, std::uint32_t high,
                std::uint32_t* out, std::string* error) {
    // An empty text means the field was not given: `*out` keeps its default and that is no error.
    if (text.empty()) {
        return true;
    }
    const auto value = ParseNumber(text);
    if (!value || *value < low || *value > high) {
        return Fail(error, std::string(what) + " takes a whole number from " + std::to_string(low) +
                               " to " + std::to_string(high) + ", not \"" + text + "\"");
    }
    *out = *value;
    return true;
}

std::string Number(double p) {
    char buffer[32];
    // Without a precision to_chars writes the shortest text that reads back as the same double, so
    // 0.0025 stays "0.0025".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, p);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(p);
}

}  // namespace

bool RandomFaults::Active() const {
    if (one_fault > 0) {
        return true;
    }
    for (double p : each_kind) {
        if (p > 0) {
            return true;
        }
    }
    return false;
}

// Stops at the first broken rule and leaves `error` alone on success. ParseRandomFaults calls it
// last, because rules between two fields can be judged only when all are set.
bool CheckRandomFaults(const RandomFaults& faults, std::string* error) {
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        if (!IsProbability(faults.each_kind[k])) {
            return Fail(error, "the probability of " +
                                   std::string(FaultKindName(static_cast<Fault::Kind>(k))) +
                                   " must be from 0 to 1");
        }
    }
    if (!IsProbability(faults.one_fault)) {
        return Fail(error, "the probability of one fault must be from 0 to 1");
    }
    bool any_kind = false;
    for (bool marked : faults.one_fault_kinds) {
        any_kind = any_kind || marked;
    }
    // With no kind marked, DrawFaults would have an empty list to pick the single fault's kind
    // from. At probability 0 that pick is not reached, so missing marks are allowed.
    if (faults.one_fault > 0 && !any_kind) {
        return Fail(error, "one fault of which kind? No kind is marked");
    }
    // Together the three tests give 1 <= min <= max <= limit. The limit is spelled out in the
    // message too and has to be changed there with the constant.
    if (faults.late_min_ms < 1 || faults.late_max_ms > kLateLimitMs ||
        faults.late_min_ms > faults.late_max_ms) {
        return Fail(error, "late answers: from late-min " + std::to_string(faults.late_min_ms) +
                               " to late-max " + std::to_string(faults.late_max_ms) +
                               " ms; both from 1 to 600000, the first not above the second");
    }
    // A noise_max of 0 would make DrawFaults ask for a number from 1 to 0, a modulo by zero.
    if (faults.noise_max < 1 || faults.noise_max > kNoiseLimit) {
        return Fail(error, "noise-max takes 1 to 1000 bytes");
    }
    return true;
}

std::optional<RandomFaults> ParseRandomFaults(const RandomFaultText& text, std::string* error) {
    RandomFaults faults;
    if (text.spec.empty()) {
        Fail(error, "random faults need a probability P or a list KIND=P[,KIND=P...]");
        return std::nullopt;
    }
    bool bare = false;
    std::array<bool, kFaultKindCount> given{};
    for (const std::string_view item : Items(text.spec)) {
        // An item such as KIND=0.01 splits at its first '='. The value is judged before the name,
        // so a bad number under an unknown kind is reported as a bad number.
        const std::size_t equals = item.find('=');
        const std::string_view value =
            equals == std::string_view::npos ? item : item.substr(equals + 1);
        const auto p = ParseProbability(value);
        if (!p) {
            Fail(error, "\"" + std::string(item) +
                            "\": a probability is a number from 0 to 1 (e.g. 0.0025), as P or "
                            "KIND=P, items separated by commas");
            return std::nullopt;
        }
        if (equals == std::string_view::npos) {
            // `bare` is kept apart from one_fault > 0 so that a bare 0 also counts as given, both
            // for a second one and for the kinds below.
            if (bare) {
                Fail(error, "more than one bare probability in \"" + text.spec + "\"");
                return std::nullopt;
            }
            bare = true;
            faults.one_fault = *p;
            continue;
        }
        const std::string_view name = item.substr(0, equals);
        const auto kind = KindOf(name);
        if (!kind) {
            Fail(error, "unknown fault kind \"" + std::string(name) + "\" (" + kKindList + ")");
            return std::nullopt;
        }
        const auto k = static_cast<std::size_t>(*kind);
        // Looking at each_kind instead would miss a repeat after KIND=0.
        if (given[k]) {
            Fail(error, "\"" + std::string(name) + "\" is given twice");
            return std::nullopt;
        }
        given[k] = true;
        faults.each_kind[k] = *p;
    }
    if (!text.kinds.empty()) {
        if (!bare) {
            Fail(error, "kinds go with a bare probability P (e.g. 0.0025), not with KIND=P");
            return std::nullopt;
        }
        // The default marks are cleared first, so the list alone decides, and a mark found set
        // below can only come from a repeated name.
        faults.one_fault_kinds.fill(false);
        for (const std::string_view name : Items(text.kinds)) {
            const auto kind = KindOf(name);
            if (!kind) {
                Fail(error, "unknown fault kind \"" + std::string(name) + "\" in kinds (" +
                                kKindList + ")");
                return std::nullopt;
            }
            bool& marked = faults.one_fault_kinds[static_cast<std::size_t>(*kind)];
            if (marked) {
                Fail(error, "\"" + std::string(name) + "\" is given twice in kinds");
                return std::nullopt;
            }
            marked = true;
        }
    }
    faults.seed = SeedFromClock();
    if (!text.seed.empty()) {
        // The seed uses all 64 bits, more than ParseNumber takes. For an unsigned target
        // from_chars refuses a minus sign, and a number too large comes back as an error.
        const auto [end, ec] =
            std::from_chars(text.seed.data(), text.seed.data() + text.seed.size(), faults.seed);
        if (ec != std::errc() || end != text.seed.data() + text.seed.size()) {
            Fail(error, "the seed is a whole number from 0 to 18446744073709551615, not \"" +
                            text.seed + "\"");
            return std::nullopt;
        }
    }
    // Each field is held to its own limits here; a late-min above late-max, given or default, is
    // found by CheckRandomFaults.
    if (!ParseField(text.late_min, "late-min", 1, kLateLimitMs, &faults.late_min_ms, error) ||
        !ParseField(text.late_max, "late-max", 1, kLateLimitMs, &faults.late_max_ms, error) ||
        !ParseField(text.noise_max, "noise-max", 1, kNoiseLimit, &faults.noise_max, error)) {
        return std::nullopt;
    }
    if (!text.status.empty()) {
        const auto pair = text.status.size() == 4 ? ParseHex(text.status) : std::nullopt;
        if (!pair) {
            Fail(error, "the status is two hex bytes, e.g. EF00, not \"" + text.status + "\"");
            return std::nullopt;
        }
        faults.status = static_cast<std::uint16_t>(((*pair)[0] << 8) | (*pair)[1]);
    }
    if (!CheckRandomFaults(faults, error)) {
        return std::nullopt;
    }
    return faults;
}

// Lists the kinds with a probability above 0 first, then the bare probability, then the other
// settings. Inactive settings are just "off", without their seed and limits.
std::string RandomFaultsText(const RandomFaults& faults) {
    if (!faults.Active()) {
        return "off";
    }
    std::string spec;
    auto add = [&](const std::string& item) { spec += (spec.empty() ? "" : ",") + item; };
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        if (faults.each_kind[k] > 0) {
            add(std::string(FaultKindName(static_cast<Fault::Kind>(k))) + "=" +
                Number(faults.each_kind[k]));
        }
    }
    std::string kinds;
    if (faults.one_fault > 0) {
        add(Number(faults.one_fault));
        bool all = true;
        for (std::size_t k = 0; k < kFaultKindCount; ++k) {
            if (faults.one_fault_kinds[k]) {
                kinds += (kinds.empty() ? "" : ",") +
                         std::string(FaultKindName(static_cast<Fault::Kind>(k)));
            } else {
                all = false;
            }
        }
        // All kinds marked is written as no list at all.
        if (all) {
            kinds.clear();
        }
    }
    char status[8];
    std::snprintf(status, sizeof status, "%04X", static_cast<unsigned>(faults.status));
    return spec + (kinds.empty() ? "" : " kinds " + kinds) + " seed " +
           std::to_string(faults.seed) + " late-min " + std::to_string(faults.late_min_ms) +
           " late-max " + std::to_string(faults.late_max_ms) + " noise-max " +
           std::to_string(faults.noise_max) + " status " + status;
}

// The clock seed is stored in the settings and printed by RandomFaultsText, so a run can be
// repeated by giving that number.
std::uint64_t SeedFromClock() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

RandomDraw DrawFaults(const RandomFaults& faults, std::mt19937_64& source) {
    // A draw per kind, then one each for the single fault, its kind and the amounts.
    enum Draw : std::size_t {
        kKinds = 0,
        // With seven kinds the slots are 0 to 6 for the kinds, 7 for the single fault and 12 for
        // kNoiseStart, so 13 numbers are taken. Another slot shifts what an existing seed gives to
        // later commands.
        kOneFault = kKinds + kFaultKindCount,
        kOneFaultKind,
        kLate,
        kCut,
        kNoiseCount,
        kNoiseStart,
    };
    std::array<std::uint64_t, kNoiseStart + 1> draws;
    // All numbers are taken before the first decision, so no branch below can change how far the
    // source moves.
    for (std::uint64_t& draw : draws) {
        draw = source();
    }
    RandomDraw drawn;
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        if (Unit(draws[kKinds + k]) < faults.each_kind[k]) {
            drawn.kinds |= Bit(static_cast<Fault::Kind>(k));
        }
    }
    if (Unit(draws[kOneFault]) < faults.one_fault) {
        // The marked kinds are packed to the front: with kinds 1 and 3 marked and a draw of 5,
        // index 5 % 2 = 1 picks kind 3. If that bit is already set, the single fault adds nothing.
        std::array<Fault::Kind, kFaultKindCount> listed;
        std::size_t count = 0;
        for (std::size_t k = 0; k < kFaultKindCount; ++k) {
            if (faults.one_fault_kinds[k]) {
                listed[count++] = static_cast<Fault::Kind>(k);
            }
        }
        drawn.kinds |= Bit(listed[InRange(draws[kOneFaultKind], 0, count - 1)]);
    }
    if (drawn.Has(Fault::Kind::kLateAnswer)) {
        drawn.late = std::chrono::milliseconds(
            InRange(draws[kLate], faults.late_min_ms, faults.late_max_ms));
    }
    // Kept as drawn, because the answer's size is not known here; RandomCut reduces it later.
    drawn.cut = draws[kCut];
    if (drawn.Has(Fault::Kind::kNoise)) {
        drawn.noise = InRange(draws[kNoiseCount], 1, faults.noise_max);
        drawn.noise_start = static_cast<std::uint8_t>(draws[kNoiseStart]);
    }
    return drawn;
}

// For 10 bytes and a draw of 25 it gives 1 + 25 % 9 = 8. A size of 1 would be a modulo by zero.
std::size_t RandomCut(std::uint64_t draw, std::size_t size) {
    return InRange(draw, 1, size - 1);
}

}  // namespace varnok::sim
