/*
 * Builds answers byte by byte: AnswerFrame derives LEN and checksum from its input, while
 * AnswerWithLen writes the LEN it is given and ends after the data, with no BCC or ETX.
 */
#include "answer_frames.h"

namespace varnok::test {

std::vector<std::uint8_t> AnswerFrame(std::uint8_t status1, std::uint8_t status2,
                                      const std::vector<std::uint8_t>& data) {
    // Counts the status bytes but not BCC or ETX: five data bytes give LEN 00 07.
    const std::size_t len = 2 + data.size();
    std::vector<std::uint8_t> out = {0x02, static_cast<std::uint8_t>(len >> 8),
                                     static_cast<std::uint8_t>(len), status1, status2};
    out.insert(out.end(), data.begin(), data.end());
    std::uint8_t bcc = 0;
    // Index 3 skips STX and LEN; status 00 00 with data 90 01 gives BCC 91.
    for (std::size_t i = 3; i < out.size(); ++i) {
        bcc ^= out[i];
    }
    out.push_back(bcc);
    out.push_back(0x03);
    return out;
}

std::vector<std::uint8_t> AnswerWithLen(std::uint16_t len, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out = {0x02, static_cast<std::uint8_t>(len >> 8),
                                     static_cast<std::uint8_t>(len), 0x00, 0x00};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint8_t> Sequence(std::size_t count, std::uint8_t first) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The cast does the wrapping: first 0xF0 yields 0x00 at i = 16.
        out[i] = static_cast<std::uint8_t>(first + i);
    }
    return out;
}

}  // namespace varnok::test
