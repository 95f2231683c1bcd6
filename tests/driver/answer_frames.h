// Answer frames as a module sends them, and byte runs, for the driver's and the core's tests.
#ifndef VARNOK_TESTS_ANSWER_FRAMES_H
#define VARNOK_TESTS_ANSWER_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnok::test {

// A well-formed answer: STX, LEN = 2 + data size (big-endian), the two status bytes, the data,
// BCC over the body, ETX.
std::vector<std::uint8_t> AnswerFrame(std::uint8_t status1, std::uint8_t status2,
                                      const std::vector<std::uint8_t>& data);

// An answer whose LEN field says `len` whatever follows: STX, LEN, status 00 00, the data; for
// answers no module would send.
std::vector<std::uint8_t> AnswerWithLen(std::uint16_t len, const std::vector<std::uint8_t>& data);

// `count` bytes first, first + 1, ... (wrapping at 256).
std::vector<std::uint8_t> Sequence(std::size_t count, std::uint8_t first = 0);

}  // namespace varnok::test

#endif
