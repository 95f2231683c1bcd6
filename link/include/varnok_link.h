// varnok_link: the driver core on a serial line. LineTransport is the framed transport of
// varnok_core.h over a SerialLine of varnok_line.h; ModuleLink opens a line by path and holds
// the line, the transport and a Module together, which is what a host of one module needs.
//
// How an exchange runs:
//   1. When the last exchange on this line ended without its complete answer, the answer may
//      still be on its way. Before anything is sent the line settles: what arrives is read and
//      dropped until the line has been quiet for the inter-byte time-out, and, when nothing at
//      all of that answer came, until the late-answer grace after its deadline has passed or a
//      whole frame (the late answer) has gone by. An answer that comes later than its deadline
//      plus the grace cannot be told from the next command's and is the one thing not caught.
//   2. Unread input is dropped; the command frame is written and drained.
//   3. The answer frame is read as soon as its last byte is in (ReceiveFrame), its first byte
//      due by the command's deadline.
#ifndef VARNOK_LINK_H
#define VARNOK_LINK_H

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "varnok_core.h"
#include "varnok_line.h"

namespace varnok {

struct LinkOptions {
    // How long after a command's deadline its late answer is still waited for before the next
    // command goes out. Default 500 ms.
    std::chrono::milliseconds late_answer_grace{500};
};

class LineTransport final : public Transport {
public:
    explicit LineTransport(SerialLine& line, LinkOptions options = {}) noexcept;
    ~LineTransport() = default;

    Received Exchange(std::span<const std::uint8_t> command,
                      std::span<std::uint8_t, kFrameSize> answer,
                      const ExchangeTiming& timing) override;

    SerialLine& line() { return *line_; }

private:
    SerialLine* line_;
    LinkOptions options_;
    // The last exchange's answer did not come whole.
    bool unsettled_ = false;
    bool nothing_came_ = false;                      // ... and not a byte of it came
    SerialLine::Clock::time_point answer_due_by_{};  // its deadline plus the grace
    Frame scratch_{};                                // where a late answer is read, to be dropped
};

// The core's error for a line error.
Error ErrorOf(LineError error);

// One module on one line.
class ModuleLink {
public:
    // Opens `path` at `rate`; null with the cause and its text (e.g. "/dev/ttyUSB0: Permission
    // denied") when the line does not open.
    static std::unique_ptr<ModuleLink> Open(const std::string& path, std::uint32_t rate,
                                            LineError* error, std::string* reason,
                                            Deadlines deadlines = {}, LinkOptions options = {});

    Module& module() { return module_; }
    SerialLine& line() { return *line_; }

private:
    ModuleLink(std::unique_ptr<SerialLine> line, Deadlines deadlines, LinkOptions options);
    std::unique_ptr<SerialLine> line_;
    LineTransport transport_;
    Module module_;
};

}  // namespace varnok

#endif  // VARNOK_LINK_H
