// One module as pcscd sees it: a reader with three slots on one serial line.
//
//   slot 0  the contactless field (module slot FF)
//   slot 1  SAM1 (module slot 10)
//   slot 2  SAM2 (module slot 11)
//
// The reader owns the line and a presence monitor: one thread that sends at most one probe
// every 220 ms, in the order field, SAM1, field, SAM2 (at most 4.5 commands a second; a change
// is seen within 440 ms in the field and 880 ms in a SAM slot), and that looks for the module
// again every 500 ms while there is none: after the line died or fell out of step, and when no
// module answered at pcscd's start (the readers are there all the same, their slots empty).
// pcscd learns of changes through WaitForChange (its polling thread with a time-out), and
// Present answers from what the monitor saw, without a command.
//
// The probes never disturb a card an application holds:
//   field, no activated card   Active_ICCard with search time 0 (an activation: nobody holds a
//                              card that is not there yet, or another card)
//   field, Mifare Classic      Send_APDU to slot FF with no APDU: the module refuses it (E2 04)
//                              without a word to the card, so the authenticated sector stays
//   field, ISO-DEP card        a Mifare block read: refused (E3 08) without a word to the card
//   SAM, unpowered             Send_APDU with no APDU: E1 02 a card, E1 01 none
//   SAM, powered               no probe (any command would reach the card and could break a
//                              61 XX / GET RESPONSE pair); its removal shows at its next APDU,
//                              and so does a module that restarted (E1 02: the card is there
//                              but lost its power): that card is reported removed once and
//                              present again, so that pcscd powers it up for the next connect
// E2 01, E2 02 or E2 03 to a field probe means the activated card left (E2 03: another card is
// there now), so the slot reports the card absent once before the next card.
//
// Threads: every call may come from any thread; commands go out one at a time. Present,
// WaitForChange and StopWaiting never wait for the line.
#ifndef VARNOK_PCSC_MODULE_READER_H
#define VARNOK_PCSC_MODULE_READER_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "device_name.h"
#include "varnok_link.h"
#include "varnok_reader.h"

namespace varnok::pcsc {

inline constexpr int kSlotCount = 3;
inline constexpr int kFieldSlot = 0;
inline constexpr std::size_t kMaxAtr = 33;  // pcsc-lite's MAX_ATR_SIZE

// How a call ended; the driver's entry points turn it into their IFD_* code in one place.
enum class Outcome : std::uint8_t {
    kOk,
    kNoCard,       // no card (or it left, or another card is there now)
    kCardReset,    // the card lost its power under the application (the module restarted)
    kPowerFailed,  // the card did not come up (the module refused)
    kLineDown,     // no line, or no proper answer on it
    kRefused,      // the module answered with an error status
    kTooLong,      // the answer does not fit the caller's buffer
    kBadArgument,  // an APDU the module cannot carry
    kNotOffered,   // a protocol the card does not offer
};

class Reader {
public:
    // Opens the line of `name` and looks for the module on it (at the rate `name` gives, or
    // the rate that answers), switching its antenna on; logs which rate answered. When the
    // device does not open or no module answers, logs why and gives the reader all the same,
    // its slots empty, and its monitor looks for the module every 500 ms. Blocks for about
    // 70 ms when the module answers, and up to 1.3 s when none does.
    static std::unique_ptr<Reader> Open(const DeviceName& name, int index);
    ~Reader();  // stops the monitor (waits for a probe under way, at most its deadline)
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // pcscd opens and closes each slot's channel; the first probe of a slot runs at its open,
    // so that pcscd's first question gets the truth. CloseSlot: true when no slot is open.
    void OpenSlot(int slot);
    bool CloseSlot(int slot);

    // The slot's card as last seen. A card that left is reported absent once even when another
    // card came since.
    bool Present(int slot);
    // Blocks until the slot's state changed, StopWaiting, or `timeout`.
    void WaitForChange(int slot, std::chrono::milliseconds timeout);
    // Ends the slot's wait under way, or else its next one, at once. pcscd calls it to stop its
    // polling thread, and also after a disconnect so that the thread waits again with another
    // time-out: it wakes one wait and is not a lasting state.
    void StopWaiting(int slot);

    // Power up (or reset): the ATR into `atr` (kMaxAtr bytes), its length into `*length`.
    Outcome PowerUp(int slot, std::span<std::uint8_t, kMaxAtr> atr, std::size_t* length);
    Outcome PowerDown(int slot);
    // The ATR of the last power-up (0 bytes after a power-down).
    std::size_t CachedAtr(int slot, std::span<std::uint8_t, kMaxAtr> atr);
    // `mask`: 1 T=0, 2 T=1.
    Outcome SetProtocol(int slot, unsigned long mask);
    // One APDU; for slot 0 a class-FF command is the reader's own. `*length` is the answer's
    // length (0 unless kOk).
    Outcome Transmit(int slot, std::span<const std::uint8_t> command,
                     std::span<std::uint8_t> answer, std::size_t* length);

    const DeviceName& device() const { return device_; }

private:
    struct Slot {
        bool open = false;
        bool present = false;
        bool absent_once = false;  // a removal pcscd has not been told of yet
        bool changed = false;      // wakes WaitForChange
        bool wake = false;         // StopWaiting came: the next wait returns at once
        bool powered = false;
        std::uint8_t protocol = 0;  // SAM: 0 T=0, 1 T=1
        std::size_t atr_length = 0;
        std::array<std::uint8_t, kMaxAtr> atr{};
    };

    Reader(const DeviceName& name, int index, std::unique_ptr<ModuleLink> link,
           std::string last_failure);

    // All below with line_mutex_ held.
    void Probe(int slot);
    void ProbeField();
    void ProbeSam(int slot);
    // Looks for the module; called by the monitor without line_mutex_, which it takes only to
    // put the new line in place.
    void TryReopen();
    // A command failed without a proper answer: a hang-up closes the line (reopened by the
    // monitor); three failures in a row report every card absent.
    void LineFailed(Error error);
    void Succeeded() { failures_ = 0; }
    // One APDU to `module_slot`: the outcome when the exchange decides it (the answer copied,
    // the line down, an APDU the module cannot carry), else null with the module's refusal in
    // `*refusal`, which only the slot can judge.
    std::optional<Outcome> SendApdu(std::uint8_t module_slot, std::span<const std::uint8_t> command,
                                    std::span<std::uint8_t> answer, std::size_t* length,
                                    Result* refusal);
    Outcome TransmitField(std::span<const std::uint8_t> command, std::span<std::uint8_t> answer,
                          std::size_t* length);

    // With state_mutex_ taken inside.
    void SetPresent(int slot, bool present);
    void ReportSwap(int slot);
    void SetPowered(int slot, bool powered, std::span<const std::uint8_t> atr = {},
                    std::uint8_t protocol = 0);
    bool IsPowered(int slot);
    bool IsOpen(int slot);

    void Monitor();

    const DeviceName device_;
    const int index_;

    std::mutex line_mutex_;  // one command at a time; guards everything from here to state_mutex_
    std::unique_ptr<ModuleLink> link_;  // null while the line is down; set by the monitor only
    int failures_ = 0;
    std::chrono::steady_clock::time_point next_reopen_{};
    std::string last_failure_;      // why the module was not found the last time it was looked for
    bool field_activated_ = false;  // the module holds an activation of field_card_
    reader::ContactlessCard field_card_;
    reader::KeyStore keys_;

    std::mutex state_mutex_;
    std::condition_variable state_changed_;
    std::array<Slot, kSlotCount> slots_{};
    bool stopping_ = false;

    std::thread monitor_;
};

}  // namespace varnok::pcsc

#endif  // VARNOK_PCSC_MODULE_READER_H
