/*
 * Plays the module's side of an exchange and turns command results into text that tests can
 * compare. Exchange logs the command it was given, picks a reply and copies that into the caller's
 * answer buffer, so a test can look at both directions afterwards. The Render overloads give each
 * kind of answer value a textual form, and Is checks an error together with its status pair.
 */
#include "core_fake.h"

#include <algorithm>
#include <cstdio>

namespace varnok::test {

Received ScriptedModule::Exchange(std::span<const std::uint8_t> command,
                                  std::span<std::uint8_t, kFrameSize> answer,
                                  const ExchangeTiming& timing) {
    const Bytes sent(command.begin(), command.end());
    // The fill check has to run before the copy below writes to the answer; a single byte left
    // over from an earlier exchange makes the flag false.
    exchanges_.push_back(
        {sent, timing.command, timing.deadline,
         std::all_of(answer.begin(), answer.end(), [](std::uint8_t b) { return b == 0x01; })});
    Reply reply;
    // Queued replies go first, one per exchange; the function is asked only once the queue is
    // empty.
    if (!script_.empty()) {
        reply = std::move(script_.front());
        script_.pop_front();
    } else if (module_) {
        reply = module_(sent);
    } else if (kind_ == Kind::kFramed) {
        reply.error = Error::kNoAnswer;
    }  // a raw receive that got nothing stores nothing and says nothing

    // Bytes beyond this room are dropped, and a shorter reply leaves the rest of the buffer as it
    // was.
    const std::size_t room = kind_ == Kind::kFramed ? answer.size() : timing.command->receive_size;
    const std::size_t stored = std::min(reply.bytes.size(), room);
    std::copy_n(reply.bytes.begin(), stored, answer.begin());
    if (kind_ == Kind::kRaw) {
        return {reply.error, 0, 0, false};
    }
    // The reported length is not cut to what was stored: a 300-byte reply stores 272 bytes but
    // reports 300 unless the script sets a length.
    return {reply.error, reply.length.value_or(reply.bytes.size()), reply.noise, true};
}

namespace {

std::string Show(const std::uint8_t* bytes, std::size_t count) {
    return hextext::Show(Bytes(bytes, bytes + count));
}

}  // namespace

std::string Render(const VersionInfo& value) {
    return "data " + Show(value.module_data.data(), value.module_data.size()) + " text(" +
           std::to_string(value.text_length) + ") " + std::string(value.Text());
}

std::string Render(const PowerOnAnswer& value) {
    const auto atr = value.Atr();
    return "length " + std::to_string(value.length) + " protocol " +
           std::to_string(value.Protocol()) + " atr " + Show(atr.data(), atr.size());
}

std::string Render(const CardAnswer& value) {
    const auto uid = value.Uid();
    const auto extra = value.Extra();
    std::string out = "type " + Show(&value.type, 1) + " uid " + Show(uid.data(), uid.size());
    if (value.has_extra) {
        out += " extra(" + std::to_string(value.extra_length) + ") " +
               Show(extra.data(), extra.size());
    } else {
        out += " no extra";
        // A length left behind without the extra flag is spelled out, so it fails a text
        // comparison instead of going unnoticed.
        if (value.extra_length != 0) {
            out += " but extra_length " + std::to_string(value.extra_length);
        }
    }
    return out;
}

std::string Render(const ApduAnswer& value) {
    const auto bytes = value.Bytes();
    return "(" + std::to_string(value.length) + ") " + Show(bytes.data(), bytes.size());
}

std::string Render(const Block& value) {
    return Show(value.data(), value.size());
}

std::string Render(std::int32_t value) {
    return std::to_string(value);
}

::testing::AssertionResult Is(const Result& result, Error error, std::uint16_t status) {
    if (result.error == error && result.status == status) {
        return ::testing::AssertionSuccess();
    }
    char pair[8];
    std::snprintf(pair, sizeof pair, "%04X", result.status);
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", status);
    return ::testing::AssertionFailure()
           << "got \"" << ErrorText(result.error) << "\" status " << pair << ", expected \""
           << ErrorText(error) << "\" status " << wanted;
}

}  // namespace varnok::test
